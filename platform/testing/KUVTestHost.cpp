/*
 * Sets process-wide state for the length of a scope, and builds and compares the values that tests
 * work with. Constructors of the scoped types install an environment, arguments, a connection
 * service, a handler or a clock, and their destructors undo it. The environment, the assertion
 * handler and the notification sink get back what they had before, so nested scopes must end in
 * reverse order. Arguments, connection service and clock are cleared instead, whatever was set
 * earlier. The remaining functions keep no state: they make ids, lists, requests and streams, read
 * a stream back, and name or compare results.
 */
#include "KUVTestHost.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "navindex/KUVOmxIOUtils.h"

namespace kuvtest {

namespace {

// No value removes the variable, while an empty string leaves it set but empty; callers can tell
// the two apart through getenv.
void PutEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value)
    : ScopedEnv({Change(name, std::move(value))}) {}

ScopedEnv::ScopedEnv(std::initializer_list<Change> changes) {
  for (const auto& [name, value] : changes) {
    // The old value is copied into a string before PutEnv runs, because setenv may invalidate the
    // pointer getenv returned. With A unset and the changes A=1, A=2, previous_ holds (A, none),
    // then (A, "1").
    const char* old = std::getenv(name.c_str());
    previous_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    PutEnv(name, value);
  }
}

ScopedEnv::~ScopedEnv() {
  // Backwards, so that a variable changed twice gets its first value back.
  for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) PutEnv(it->first, it->second);
}

// A null value asks that the variable be unset; an empty string matches only a variable that is
// set and empty.
bool EnvironmentIs(const char* name, const char* value) {
  const char* actual = std::getenv(name);
  if (!value) return actual == nullptr;
  return actual != nullptr && std::string(actual) == value;
}

ScopedArguments::ScopedArguments(std::vector<HLMSysApplicationArguments::Argument> arguments) {
  HLMSysApplicationArguments::Set(std::move(arguments));
}

ScopedArguments::~ScopedArguments() {
  HLMSysApplicationArguments::Clear();
}

ScopedConnection::ScopedConnection(const std::vector<Instance>& instances)
    : service_(new KUVPLMConnectionService()) {
  for (const Instance& wanted : instances) {
    // Stays null for an instance without parameters, which is why the release below is guarded.
    // With parameters, an absent security context or user is left unset rather than set to empty
    // text.
    KUVPLMConnectionParameters* parameters = nullptr;
    if (wanted.hasParameters) {
      parameters = new KUVPLMConnectionParameters();
      if (wanted.securityContext)
        parameters->SetParameterValue(SECURITY_CONTEXT, KUVUnicodeString(*wanted.securityContext));
      if (wanted.user) parameters->SetParameterValue(AUTHENT_USER, KUVUnicodeString(*wanted.user));
    }
    auto* instance = new KUVPLMConnectionInstance(wanted.status, parameters);
    service_->AddInstance(instance);
    // Drops the reference that new gave, after the service has been handed the instance; the
    // parameters follow the same pattern. The reference to service_ itself is kept until the
    // destructor.
    instance->Release();
    if (parameters) parameters->Release();
  }
  KUVPLMComponentServices::SetConnectionService(service_);
}

ScopedConnection::ScopedConnection(const std::string& securityContext, const std::string& user)
    : ScopedConnection(std::vector<Instance>{{S_OK, securityContext, user, true}}) {}

ScopedConnection::~ScopedConnection() {
  // Unregistered before the release, so that the component services are not left with a service
  // whose last reference may just have gone.
  KUVPLMComponentServices::SetConnectionService(nullptr);
  service_->Release();
}

AssertionRecorder::AssertionRecorder() : reports_(std::make_shared<std::vector<Report>>()) {
  // The handler captures a shared pointer to the reports rather than this, so a copy of the
  // handler that outlives the recorder still writes to a live vector.
  previous_ =
      KUVSetAssertionHandler([reports = reports_](const char* file, int line, const char* message) {
        reports->push_back({file, line, message});
      });
}

AssertionRecorder::~AssertionRecorder() {
  KUVSetAssertionHandler(std::move(previous_));
}

NotificationRecorder::NotificationRecorder()
    : notifications_(std::make_shared<std::vector<KUVNotification>>()) {
  previous_ =
      KUVSetNotificationSink([notifications = notifications_](const KUVNotification& shown) {
        notifications->push_back(shown);
      });
}

NotificationRecorder::~NotificationRecorder() {
  KUVSetNotificationSink(std::move(previous_));
}

ScopedClock::ScopedClock(std::chrono::system_clock::time_point instant) {
  // The instant is captured by value and returned on each call, so time stands still for the
  // scope.
  KUVTime::SetClock([instant] { return instant; });
}

ScopedClock::~ScopedClock() {
  KUVTime::SetClock({});
}

// Reads the parts in the process's local time zone. For March 2024, tm_year is 124 and tm_mon is
// 2; tm_isdst of -1 leaves it to mktime to decide whether daylight saving applies.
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

// Repository name and the one-byte location are fixed, so ids from different calls vary only by
// physical id and type name.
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

KUVListValKUVUnicodeString MakeTextList(std::initializer_list<const char*> texts) {
  KUVListValKUVUnicodeString list;
  for (const char* text : texts) list.Append(KUVUnicodeString(text));
  return list;
}

Ref<KUVOmxHttpPost> MakePost(const std::string& url, const std::string& body) {
  Ref<KUVOmxHttpPost> post(new KUVOmxHttpPost(KUVUnicodeString(url)));
  auto* entity = new KUVOmxHttpStringEntity(KUVUnicodeString(body));
  post->SetEntity(entity);
  entity->Release();
  return post;
}

KUVIOmxInputStream* StreamOver(const std::string& body) {
  auto* entity = new KUVOmxHttpStringEntity(KUVUnicodeString(body));
  KUVIOmxInputStream* stream = nullptr;
  entity->GetContent(stream);
  // The entity is let go before its stream is returned, so the stream must be able to outlive it.
  entity->Release();
  return stream;
}

StreamText ReadStream(KUVIOmxInputStream& stream) {
  StreamText read;
  char* buffer = nullptr;
  long long length = 0;
  read.result = KUVOmxIOUtils::ReadBytes(&stream, buffer, length);
  // Without a buffer there is no padding to check: the flag is set so that only the result code
  // tells of a failure.
  if (!buffer) {
    read.zeroPadded = true;
    return read;
  }
  read.text.assign(buffer, static_cast<std::size_t>(length));
  // The buffer must hold kPadding bytes past length: with length 5, the text is bytes 0 to 4 and
  // the check starts at byte 5.
  const char* padding = buffer + length;
  read.zeroPadded =
      std::all_of(padding, padding + KUVOmxJson::kPadding, [](char c) { return c == 0; });
  std::free(buffer);
  return read;
}

// Folds ASCII letters only, whatever the locale; passing both ends to std::equal makes texts of
// different lengths unequal.
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&lower](char x, char y) { return lower(x) == lower(y); });
}

std::string ResultName(HRESULT code) {
  switch (code) {
    case S_OK:
      return "S_OK";
    case S_FALSE:
      return "S_FALSE";
    case E_FAIL:
      return "E_FAIL";
    case E_INVALIDARG:
      return "E_INVALIDARG";
    case E_OUTOFMEMORY:
      return "E_OUTOFMEMORY";
    case E_NOINTERFACE:
      return "E_NOINTERFACE";
    case E_POINTER:
      return "E_POINTER";
    case E_UNEXPECTED:
      return "E_UNEXPECTED";
    case E_NOTIMPL:
      return "E_NOTIMPL";
    case KUV_E_JSON_SYNTAX:
      return "KUV_E_JSON_SYNTAX";
    default:
      break;
  }
  // Room for "0x", eight digits and the NUL. The unsigned cast prints a negative code as its bit
  // pattern: -1 gives 0xFFFFFFFF.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, static_cast<std::uint32_t>(code));
  return text;
}

bool SameJson(const KUVOmxAny& a, const KUVOmxAny& b, MemberOrder order) {
  using Kind = KUVOmxAny::Kind;
  const auto isNumber = [](const KUVOmxAny& v) {
    return v.GetKind() == Kind::Integer || v.GetKind() == Kind::Double;
  };
  // Numbers are compared before kinds, so that an integer and a double can be equal. A NaN equals
  // nothing, itself included.
  if (isNumber(a) && isNumber(b)) {
    // The text of an integer is exact also beyond the range of a double's integers.
    if (a.GetKind() == Kind::Integer && b.GetKind() == Kind::Integer)
      return KUVOmxJson::ToString(a) == KUVOmxJson::ToString(b);
    double x = 0;
    double y = 0;
    return SUCCEEDED(a.GetDouble(x)) && SUCCEEDED(b.GetDouble(y)) && x == y;
  }
  // The size check lets the map loop walk only the left side: {"a":1} and {"a":1,"b":2} already
  // differ here.
  if (a.GetKind() != b.GetKind() || a.Size() != b.Size()) return false;
  switch (a.GetKind()) {
    case Kind::Boolean: {
      bool x = false;
      bool y = false;
      return SUCCEEDED(a.GetBoolean(x)) && SUCCEEDED(b.GetBoolean(y)) && x == y;
    }
    case Kind::String:
      return a.StringView() == b.StringView();
    case Kind::Array:
      // Positions in an array count from 1, hence the inclusive upper bound.
      for (int i = 1; i <= a.Size(); ++i) {
        if (!SameJson(a[i], b[i], order)) return false;
      }
      return true;
    case Kind::Map: {
      auto left = a.MapItems();
      auto right = b.MapItems();
      KUVOmxKeyString keyA;
      KUVOmxKeyString keyB;
      KUVOmxAny valueA;
      KUVOmxAny valueB;
      // When order matters, both iterators advance together and keys must match pairwise;
      // otherwise each left key is looked up in b and right stays unused.
      while (SUCCEEDED(left.nextItem(keyA, valueA))) {
        const bool found =
            order == MemberOrder::Matters
                ? SUCCEEDED(right.nextItem(keyB, valueB)) && keyA.view() == keyB.view()
                : SUCCEEDED(b.MapGetValue(keyA, valueB));
        if (!found || !SameJson(valueA, valueB, order)) return false;
      }
      return true;
    }
    // Nulls end here: equal kinds are all there is to compare.
    default:
      return true;
  }
}

}  // namespace kuvtest
