// Fuzzes the index-date reading: ZUNNavIndexV2QueryServices::GetLastIndexUpdateDate asks a server
// on 127.0.0.1 that answers 200 with the input as its body. The operation must give the date
// exactly when the body is JSON whose "EXPAND" object holds an integer "allvaultsacl" (read with
// the platform's parse and getters, as documented), and otherwise fail with the caller's value
// left alone; the request must be the one the service expects.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KUVTestHost.h"
#include "KUVTestRawHttpServer.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxJson.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"

namespace {

// What the caller's variable holds before the call: a failure must leave it.
constexpr unsigned long long kUntouched = 0xA5A5A5A5A5A5A5A5ull;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "index date: %s\n", what);
  std::abort();
}

// It keeps no request lines: a run reads millions of requests.
kuvtest::RawHttpServer& Server() {
  static kuvtest::RawHttpServer server({}, {.keepRequestLines = false});
  return server;
}

// The documented reading of the answer: false when it holds no date.
bool ExpectedDate(std::string_view body, unsigned long long& date) {
  KUVOmxAny document;
  if (FAILED(KUVOmxJson::parse(KUVOmxUTF8String(body), document))) return false;
  KUVOmxJsonObject expand;
  long long value = 0;
  if (FAILED(KUVOmxJsonObject(document).GetJsonObject("EXPAND", expand)) ||
      FAILED(expand.GetLong("allvaultsacl", value)))
    return false;
  date = static_cast<unsigned long long>(value);
  return true;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KUVOmxHttpSettings settings;
  settings.connectTimeoutMs = 1000;
  settings.lowSpeedLimitBytesPerSecond = 1;
  settings.lowSpeedTimeSeconds = 1;
  settings.totalTimeoutMs = 2000;
  KUVOmxHttpSettings::Set(settings);
  // For the whole run: the arguments are put back only when the process ends.
  static const kuvtest::ScopedArguments arguments{{"Url", Server().BaseUrl()}};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Server().SetScript({kuvtest::RawStep::Send(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(size) + "\r\nConnection: close\r\n\r\n" + std::string(body))});

  unsigned long long date = kUntouched;
  const HRESULT result = ZUNNavIndexV2QueryServices::GetLastIndexUpdateDate(date);

  const std::string request = Server().LastRequest();
  if (request.rfind("POST /qvservlet/indexingdate?SecurityContext=preferred HTTP/1.1\r\n", 0) !=
          0 ||
      !EndsWith(request, "\r\n\r\n{\"select_service\":[\"EXPAND\"]}"))
    Fail("not the index-date request");

  unsigned long long expected = kUntouched;
  if (ExpectedDate(body, expected)) {
    if (result != S_OK) Fail("a date in the answer, but the operation failed");
    if (date != expected) Fail("not the date of the answer");
  } else {
    if (SUCCEEDED(result)) Fail("no date in the answer, but the operation succeeded");
    if (date != kUntouched) Fail("a failure changed the caller's value");
  }
  return 0;
}
