#pragma once
// Synthetic answers of the index service, of a fixed shape so that figures compare across runs,
// and the processor the benchmarks read them with.
#include <cstddef>
#include <string>

#include "navindex/ZUNINAVIndexV2Processor.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"

namespace navbench {

// N hits (ids of 32 hex characters, references and instances alternating, a matrix text, half
// of them rotations of 17 significant digits, representation addresses and stamps), then N
// instance paths of depth 4 naming random hits.
std::string Make3DAnswer(std::size_t hits);
// The same hits with a bounding box in place of the representation members.
std::string MakeBoxAnswer(std::size_t hits);
// An attribute-fetch answer: hits / 10 results of one item with 10 attribute entries each.
std::string MakeFetchAnswer(std::size_t hits);

// Hostile answers of about the given size, each the densest of one kind of value that a reading
// keeps: what the worst case of reading memory is measured on.
// {"results":[0,0,...]}: small numbers, the most values per byte of the generic parse.
std::string MakeDenseNumbers(std::size_t bytes);
// The smallest hits with distinct ids ({"resourceid":"1a"}), a record each in the 3D reading.
std::string MakeMinimalHits(std::size_t bytes);
// The smallest instance paths ({"Path":["a"]}), one processor call each.
std::string MakeMinimalPaths(std::size_t bytes);
// The smallest fetch entries ({"format":"attribute","value":"v"}), a text each in the id list.
std::string MakeMinimalAttributes(std::size_t bytes);

// The library's 3D query of the root "ROOT" at the address the application arguments give, its
// answer read with the view reading into answer; false when the query or the reading failed.
bool QueryRootWithViewReading(ZUNNavIndexV2AnswerView& answer);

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

// Counts the ids of the paths it is shown.
class CountingVisitor : public ZUNNavIndexV2PathVisitor {
public:
  HRESULT VisitPath(const ZUNNavIndexV2PathView& path) override {
    calls += static_cast<long long>(path.ids.size());
    return S_OK;
  }
  long long calls = 0;
};

// What a processor that places parts reads of each path: every element's matrix coefficients and
// corners, summed so that the compiler keeps the reads, and the count of ids.
inline double SumOfCorners(const KUVMathPoint& minCorner, const KUVMathPoint& maxCorner) {
  return minCorner.x + minCorner.y + minCorner.z + maxCorner.x + maxCorner.y + maxCorner.z;
}

inline double SumOfCoefficients(const ZUNNavIndexV2Coefficients& coefficients) {
  double sum = 0.0;
  for (const double coefficient : coefficients) sum += coefficient;
  return sum;
}

class ReadingVisitor : public ZUNNavIndexV2PathVisitor {
public:
  HRESULT VisitPath(const ZUNNavIndexV2PathView& path) override {
    calls += static_cast<long long>(path.ids.size());
    for (const ZUNNavIndexV2Coefficients* matrix : path.matrices)
      sink += SumOfCoefficients(*matrix);
    for (std::size_t at = 0; at < path.minCorners.size(); ++at)
      sink += SumOfCorners(path.minCorners[at], path.maxCorners[at]);
    return S_OK;
  }
  long long calls = 0;
  double sink = 0.0;
};

}  // namespace navbench
