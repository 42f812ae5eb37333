// Fuzzes the streamed reading against the view reading: the input's first bytes tell how the body
// is cut into pieces, the rest is the body; both readings, by every reading, must see the same
// result, paths and hits (tests/support/streamed_reading_comparison.h); a difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "answer_types.h"
#include "navindex/KUVDialogs.h"
#include "reading_comparison.h"
#include "streamed_reading_comparison.h"

namespace {

// Up to this many leading bytes give piece sizes (a byte of 0 ends them): sizes 1 to 255, the
// last one taken again to the end of the body; no size, the body in one piece.
constexpr std::size_t kMostPieceBytes = 8;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The types the answers name, for the whole run.
  static const navtest::DeclaredTypes types;
  // Error answers are shown to nobody.
  KUVSetNotificationSink([](const KUVNotification&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::size_t> pieces;
  std::size_t at = 0;
  for (; at < size && at < kMostPieceBytes && data[at] != 0; ++at) pieces.push_back(data[at]);
  if (at < size && at < kMostPieceBytes) ++at;  // the 0 that ended the sizes
  const std::string body(reinterpret_cast<const char*>(data) + at, size - at);
  const std::vector<std::string> probes = navtest::ProbedIds(body);
  for (const queryType type : {NavIndexQuery3D, NavIndexQueryBoundingBox}) {
    if (!navtest::SameBits(navtest::ReadView(body, type, probes),
                           navtest::ReadStreamed(body, type, probes, pieces))) {
      std::fprintf(stderr,
                   "the streamed reading (type %d, %zu piece sizes) differs from the view\n", type,
                   pieces.size());
      std::abort();
    }
  }
  return 0;
}
