#pragma once
// Synthetic answers of the index service, of a fixed shape so that figures compare across runs,
// and the processor the benchmarks read them with.
#include <cstddef>
#include <string>

#include "ZUNINAVIndexV2Processor.h"

namespace navbench {

// N hits (ids of 32 hex characters, references and instances alternating, a matrix text, half
// of them rotations of 17 significant digits, representation addresses and stamps), then N
// instance paths of depth 4 naming random hits.
std::string Make3DAnswer(std::size_t hits);
// The same hits with a bounding box in place of the representation members.
std::string MakeBoxAnswer(std::size_t hits);
// An attribute-fetch answer: hits / 10 results of one item with 10 attribute entries each.
std::string MakeFetchAnswer(std::size_t hits);

// Counts the paths it is given, and keeps nothing.
class CountingProcessor : public ZUNINAVIndexV2Processor {
public:
  HRESULT ProcessPath(KUVListValKUVPLMID&, KUVRawCollPV&, int&, KUVUnicodeString&, int&,
                      KUVUnicodeString&, KUVListValKUVMathPoint&,
                      KUVListValKUVMathPoint&) override {
    ++calls;
    return S_OK;
  }
  long long calls = 0;
};

}  // namespace navbench
