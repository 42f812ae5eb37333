#include "KUVTestHost.h"

#include <cstdlib>
#include <ctime>
#include <memory>

namespace kuvtest {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) previous_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedArguments::ScopedArguments(std::vector<HLMSysApplicationArguments::Argument> arguments) {
  HLMSysApplicationArguments::Set(std::move(arguments));
}

ScopedArguments::~ScopedArguments() { HLMSysApplicationArguments::Clear(); }

ScopedConnection::ScopedConnection(const std::vector<Instance>& instances)
    : service_(new KUVPLMConnectionService()) {
  for (const Instance& wanted : instances) {
    KUVPLMConnectionParameters* parameters = nullptr;
    if (wanted.hasParameters) {
      parameters = new KUVPLMConnectionParameters();
      if (wanted.securityContext)
        parameters->SetParameterValue(SECURITY_CONTEXT, KUVUnicodeString(*wanted.securityContext));
      if (wanted.user) parameters->SetParameterValue(AUTHENT_USER, KUVUnicodeString(*wanted.user));
    }
    auto* instance = new KUVPLMConnectionInstance(wanted.status, parameters);
    service_->AddInstance(instance);
    instance->Release();
    if (parameters) parameters->Release();
  }
  KUVPLMComponentServices::SetConnectionService(service_);
}

ScopedConnection::ScopedConnection(const std::string& securityContext, const std::string& user)
    : ScopedConnection(std::vector<Instance>{{S_OK, securityContext, user, true}}) {}

ScopedConnection::~ScopedConnection() {
  KUVPLMComponentServices::SetConnectionService(nullptr);
  service_->Release();
}

AssertionRecorder::AssertionRecorder() : reports_(std::make_shared<std::vector<Report>>()) {
  previous_ = KUVSetAssertionHandler([reports = reports_](const char* file, int line,
                                                          const char* message) {
    reports->push_back({file, line, message});
  });
}

AssertionRecorder::~AssertionRecorder() { KUVSetAssertionHandler(std::move(previous_)); }

NotificationRecorder::NotificationRecorder()
    : notifications_(std::make_shared<std::vector<KUVNotification>>()) {
  previous_ = KUVSetNotificationSink(
      [notifications = notifications_](const KUVNotification& shown) {
        notifications->push_back(shown);
      });
}

NotificationRecorder::~NotificationRecorder() { KUVSetNotificationSink(std::move(previous_)); }

ScopedClock::ScopedClock(std::chrono::system_clock::time_point instant) {
  KUVTime::SetClock([instant] { return instant; });
}

ScopedClock::~ScopedClock() { KUVTime::SetClock({}); }

std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

KUVPLMID_Simple MakeSimple(const std::string& physicalId, const std::string& typeName) {
  KUVPLMTypeId typeId;
  KUVPLMTypeH(KUVUnicodeString(typeName), KUVPLMRepositoryName_Null).GetPLMTypeId(typeId);
  const unsigned char location = 1;
  KUVPLMID_Simple simple;
  KUVPLMID_Simple_Builder::GeneratePLMID(
      KUVPLMRepositoryName("PLM1"), KUVPLMID_RepositoryLocation(1, &location), typeId,
      KUVPLMID_Any::Of(KUVUnicodeString(physicalId)), KUVPLMID_Any_Null, KUVPLMID_Any_Null, simple);
  return simple;
}

KUVPLMID MakeId(const std::string& physicalId, const std::string& typeName) {
  return KUVPLMID(MakeSimple(physicalId, typeName));
}

KUVPLMID MakePath(std::initializer_list<std::string> physicalIds) {
  KUVPLMID path;
  for (const std::string& id : physicalIds) path.Append(MakeSimple(id));
  return path;
}

KUVListValKUVPLMID MakeIdList(std::initializer_list<KUVPLMID> ids) {
  KUVListValKUVPLMID list;
  for (const KUVPLMID& id : ids) list.Append(id);
  return list;
}

KUVIOmxInputStream* StreamOver(const std::string& body) {
  auto* entity = new KUVOmxHttpStringEntity(KUVUnicodeString(body));
  KUVIOmxInputStream* stream = nullptr;
  entity->GetContent(stream);
  entity->Release();
  return stream;
}

}  // namespace kuvtest
