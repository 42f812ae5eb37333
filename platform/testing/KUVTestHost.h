#pragma once
// Scoped host configuration for tests and examples: each helper sets one piece of the platform
// and puts back what was there when it goes out of scope. Also the small pieces tests share:
// holding references, reading bodies, naming result codes, comparing JSON values (the checks
// built on them, which need GoogleTest, are in KUVTestMatchers.h).
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "navindex/KUVAssert.h"
#include "navindex/KUVConnection.h"
#include "navindex/KUVDialogs.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxJson.h"
#include "navindex/KUVPLMID.h"
#include "navindex/KUVResult.h"
#include "navindex/KUVSystem.h"
#include "navindex/KUVTime.h"

namespace kuvtest {

// Releases the reference a Ref holds.
struct Releaser {
  void operator()(KUVBaseUnknown* object) const { object->Release(); }
};
// Holds one reference to a platform object and releases it at the end.
template <typename T>
using Ref = std::unique_ptr<T, Releaser>;

// Sets (or, with nullopt, unsets) environment variables; puts the old values back at the end.
class ScopedEnv {
public:
  using Change = std::pair<std::string, std::optional<std::string>>;
  ScopedEnv(const char* name, std::optional<std::string> value);
  explicit ScopedEnv(std::initializer_list<Change> changes);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::vector<Change> previous_;  // in the order set
};

// Whether an environment variable has this value (with null: is unset).
bool EnvironmentIs(const char* name, const char* value);

// Puts the HTTP client's settings back at the end as they were at the start.
class ScopedHttpSettings {
public:
  ScopedHttpSettings() : saved_(KUVOmxHttpSettings::Get()) {}
  // Uses these settings meanwhile.
  explicit ScopedHttpSettings(const KUVOmxHttpSettings& settings) : ScopedHttpSettings() {
    KUVOmxHttpSettings::Set(settings);
  }
  ~ScopedHttpSettings() { KUVOmxHttpSettings::Set(saved_); }
  ScopedHttpSettings(const ScopedHttpSettings&) = delete;
  ScopedHttpSettings& operator=(const ScopedHttpSettings&) = delete;

  // Changes the current settings with change(KUVOmxHttpSettings&).
  template <typename Change>
  void Apply(Change change) {
    KUVOmxHttpSettings settings = KUVOmxHttpSettings::Get();
    change(settings);
    KUVOmxHttpSettings::Set(settings);
  }

private:
  KUVOmxHttpSettings saved_;
};

// Replaces the application arguments; clears them at the end.
class ScopedArguments {
public:
  explicit ScopedArguments(std::vector<HLMSysApplicationArguments::Argument> arguments);
  ScopedArguments(std::initializer_list<HLMSysApplicationArguments::Argument> arguments)
      : ScopedArguments(std::vector<HLMSysApplicationArguments::Argument>(arguments)) {}
  ~ScopedArguments();
  ScopedArguments(const ScopedArguments&) = delete;
  ScopedArguments& operator=(const ScopedArguments&) = delete;
};

// Registers a connection service holding the given instances; unregisters it at the end.
class ScopedConnection {
public:
  struct Instance {
    HRESULT status = S_OK;
    std::optional<std::string> securityContext;  // nullopt: parameter not set
    std::optional<std::string> user;
    bool hasParameters = true;
  };
  explicit ScopedConnection(const std::vector<Instance>& instances);
  // One connected instance with these parameters.
  ScopedConnection(const std::string& securityContext, const std::string& user);
  ~ScopedConnection();
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;

  KUVPLMConnectionService* Service() const { return service_; }

private:
  KUVPLMConnectionService* service_;
};

// Records the assertion hook's reports instead of printing them.
class AssertionRecorder {
public:
  struct Report {
    std::string file;
    int line;
    std::string message;
  };
  AssertionRecorder();
  ~AssertionRecorder();
  AssertionRecorder(const AssertionRecorder&) = delete;
  AssertionRecorder& operator=(const AssertionRecorder&) = delete;

  const std::vector<Report>& Reports() const { return *reports_; }

private:
  std::shared_ptr<std::vector<Report>> reports_;
  KUVAssertionHandler previous_;
};

// Records the notifications shown to the user instead of printing them.
class NotificationRecorder {
public:
  NotificationRecorder();
  ~NotificationRecorder();
  NotificationRecorder(const NotificationRecorder&) = delete;
  NotificationRecorder& operator=(const NotificationRecorder&) = delete;

  const std::vector<KUVNotification>& Notifications() const { return *notifications_; }

private:
  std::shared_ptr<std::vector<KUVNotification>> notifications_;
  KUVNotificationSink previous_;
};

// Fixes the platform clock at an instant; restores the system clock at the end.
class ScopedClock {
public:
  explicit ScopedClock(std::chrono::system_clock::time_point instant);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

// The instant of a local date and time (in the machine's time zone).
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second);

// A simple identifier with this physical id (and the given type name, if any).
KUVPLMID_Simple MakeSimple(const std::string& physicalId, const std::string& typeName = "");
KUVPLMID MakeId(const std::string& physicalId, const std::string& typeName = "");
// An instance path of these physical ids, root first.
KUVPLMID MakePath(std::initializer_list<std::string> physicalIds);
KUVListValKUVPLMID MakeIdList(std::initializer_list<KUVPLMID> ids);
// A list of these texts, in this order.
KUVListValKUVUnicodeString MakeTextList(std::initializer_list<const char*> texts);

// A POST to url with body as its text entity.
Ref<KUVOmxHttpPost> MakePost(const std::string& url, const std::string& body);

// A stream over a body held in memory, as the platform's entities give one, with a reference for
// the caller.
KUVIOmxInputStream* StreamOver(const std::string& body);

// What is left of a stream, read with KUVOmxIOUtils::ReadBytes: the reading's result, the text,
// and whether the zero padding the platform promises follows it (true when nothing was read).
struct StreamText {
  HRESULT result = E_UNEXPECTED;
  std::string text;
  bool zeroPadded = false;
};
StreamText ReadStream(KUVIOmxInputStream& stream);

// Whether two texts are the same but for the case of ASCII letters, whatever the locale (as
// header names compare).
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;

// The name of a result code of the platform (S_OK, E_FAIL, KUV_E_JSON_SYNTAX ...), or its
// 32 bits as 0x%08X.
std::string ResultName(HRESULT code);

// Whether the members of a JSON map must come in the same order for two maps to be the same.
enum class MemberOrder { Matters, Ignored };
// The same JSON value: numbers by value whatever their kind (a double written as 5 reads back as
// an integer; two integers exactly), strings byte by byte, arrays element by element, maps
// member by member.
bool SameJson(const KUVOmxAny& a, const KUVOmxAny& b, MemberOrder order);

}  // namespace kuvtest
