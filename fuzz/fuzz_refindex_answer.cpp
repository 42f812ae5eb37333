// Fuzzes the reference service's request handling over the bundled sample: the input is a service
// name, a security context and a body, one line each for the first two (the body is the rest).
// Every answer must have a status the service documents and a body that is a JSON object; an
// error's body holds its message as the string "error".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "navindex/KUVOmxJson.h"
#include "refindex/IndexService.h"
#include "refindex/ProductStructure.h"
#include "refindex/SampleStructure.h"

namespace {

[[noreturn]] void Fail(const char* what, const refindex::ServiceAnswer& answer) {
  std::fprintf(stderr, "reference service: %s (status %d, body %.300s)\n", what, answer.status,
               answer.body.c_str());
  std::abort();
}

const refindex::IndexService& Service() {
  static const refindex::IndexService service = [] {
    std::string error;
    std::shared_ptr<const refindex::ProductStructure> structure =
        refindex::ProductStructure::Load(refindex::SampleStructureText(), "sample", error);
    if (!structure) {
      std::fprintf(stderr, "the sample does not load: %s\n", error.c_str());
      std::abort();
    }
    return refindex::IndexService(std::move(structure));
  }();
  return service;
}

// The text up to the next line feed (all of it without one); text keeps what follows.
std::string_view NextLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Service();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view service = NextLine(input);
  const std::string_view securityContext = NextLine(input);
  const refindex::ServiceAnswer answer = Service().Answer(service, securityContext, input);

  switch (answer.status) {
    case 200:
    case 400:
    case 404:
    case 413:
    case 503:
      break;
    default:
      Fail("undocumented status", answer);
  }
  KUVOmxAny document;
  if (KUVOmxJson::parse(KUVOmxUTF8String(std::string_view(answer.body)), document) != S_OK)
    Fail("the body is not JSON", answer);
  if (!document.IsMap()) Fail("the body is not an object", answer);
  if (answer.status != 200) {
    KUVOmxAny message;
    if (document.MapGetValue("error", message) != S_OK || !message.IsString())
      Fail("an error without its message", answer);
  }
  return 0;
}
