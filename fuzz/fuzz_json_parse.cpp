// Fuzzes KUVOmxJson::parse and the writer: any bytes are parsed or refused without a crash, both
// input paths agree, and whatever parses is written as JSON that parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "navindex/KUVOmxJson.h"

namespace {

HRESULT ParseText(std::string_view text, KUVOmxAny& value) {
  return KUVOmxJson::parse(KUVOmxUTF8String(text), value);
}

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  KUVOmxAny copied;
  const HRESULT result = ParseText(text, copied);
  Require(result == S_OK || result == KUV_E_JSON_SYNTAX);

  std::vector<char> padded(size + KUVOmxJson::kPadding);
  if (size != 0) std::memcpy(padded.data(), data, size);
  KUVOmxAny inPlace;
  Require(KUVOmxJson::parse(KUVOmxUTF8String(padded.data(), static_cast<long long>(size),
                                             KUVOmxUTF8String::Padded{}),
                            inPlace) == result);
  if (result != S_OK) return 0;

  const std::string first = KUVOmxJson::ToString(copied);
  Require(KUVOmxJson::ToString(inPlace) == first);
  KUVOmxAny again;
  Require(ParseText(first, again) == S_OK);
  // One round may still change a number's form (the double -0.0 is written -0, which reads back
  // as the integer 0); from then on the text is stable.
  const std::string second = KUVOmxJson::ToString(again);
  KUVOmxAny third;
  Require(ParseText(second, third) == S_OK);
  Require(KUVOmxJson::ToString(third) == second);
  return 0;
}
