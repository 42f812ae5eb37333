// The cap on a structure's occurrences: derived from the machine's memory unless serve is told
// otherwise, and a structure above it refused with a message naming the cap and the option.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "refindex/ProductStructure.h"
#include "refindex/Serve.h"

namespace {

using refindex::ProductStructure;

// The machine's memory as the kernel reports it in /proc/meminfo, in bytes.
std::uint64_t MemTotal() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  std::uint64_t kilobytes = 0;
  while (meminfo >> name >> kilobytes) {
    if (name == "MemTotal:") return kilobytes * 1024;
    meminfo.ignore(64, '\n');
  }
  ADD_FAILURE() << "no MemTotal in /proc/meminfo";
  return 0;
}

TEST(RefindexOccurrenceCap, DefaultIsHalfThePhysicalMemoryAtTheMeasuredBytesPerOccurrence) {
  struct Case {
    std::uint64_t memory;
    std::size_t cap;
  };
  const std::vector<Case> cases = {
      {24'000'000'000, 80'536'912},  // 12 GB at 149 bytes
      {1'000'000'000, 3'355'704},
      {297, 0},
      {std::uint64_t{1} << 50, ProductStructure::kLargestMaxOccurrences},  // beyond 32-bit numbers
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProductStructure::MaxOccurrencesFor(c.memory), c.cap) << c.memory;
  EXPECT_EQ(ProductStructure::DefaultMaxOccurrences(),
            ProductStructure::MaxOccurrencesFor(MemTotal()));
  EXPECT_EQ(refindex::ServeOptions().maxOccurrences, ProductStructure::DefaultMaxOccurrences());
}

TEST(RefindexOccurrenceCap, StructuresAboveTheCapAreRefusedWithTheCapAndTheOption) {
  std::string error;
  refindex::ServeOptions synthetic;
  synthetic.synthetic = 5000;
  const auto whole = refindex::LoadStructure(synthetic, error);
  ASSERT_TRUE(whole) << error;
  const std::size_t count = whole->OccurrenceCount();
  const std::string option = " occurrences in all, the cap that serve's --max-occurrences sets";

  struct Case {
    const char* name;
    std::optional<std::size_t> synthetic;  // none: the bundled sample (BIKE 89, PROTO 4)
    std::size_t cap;
    std::string message;  // empty: loaded
  };
  const std::vector<Case> cases = {
      {"synthetic at the cap", 5000, count, ""},
      {"synthetic one above", 5000, count - 1,
       "roots[0] (SYNTH.ROOT): more than " + std::to_string(count - 1) + option},
      {"synthetic far above", 5000, 10, "roots[0] (SYNTH.ROOT): more than 10" + option},
      {"sample at the cap", std::nullopt, 93, ""},
      {"sample's second root above", std::nullopt, 92,
       "bundled sample: roots[1] (PROTO): more than 92" + option},
  };
  for (const Case& c : cases) {
    refindex::ServeOptions options;
    options.synthetic = c.synthetic;
    options.maxOccurrences = c.cap;
    error.clear();
    const auto structure = refindex::LoadStructure(options, error);
    EXPECT_EQ(error, c.message) << c.name;
    EXPECT_EQ(structure != nullptr, c.message.empty()) << c.name;
    if (structure) {
      EXPECT_EQ(structure->OccurrenceCount(), c.cap) << c.name;
    }
  }
}

}  // namespace
