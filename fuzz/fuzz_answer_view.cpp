// Fuzzes the view reading against the classic parser: any body is read both ways by every
// reading, and both must see the same result, paths and hits (tests/support/reading_comparison.h);
// a difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "answer_types.h"
#include "navindex/KUVDialogs.h"
#include "reading_comparison.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The types the answers name, for the whole run.
  static const navtest::DeclaredTypes types;
  // Error answers are shown to nobody.
  KUVSetNotificationSink([](const KUVNotification&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> probes = navtest::ProbedIds(body);
  for (const queryType type : {NavIndexQuery3D, NavIndexQueryBoundingBox}) {
    if (!navtest::SameBits(navtest::ReadClassic(body, type, probes),
                           navtest::ReadView(body, type, probes))) {
      std::fprintf(stderr, "the view reading (type %d) differs from the classic one\n", type);
      std::abort();
    }
  }
  return 0;
}
