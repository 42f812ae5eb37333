#pragma once
// A generated structure of a chosen size, for load tests and benchmarks: the root SYNTH.ROOT
// places cells on a grid, every cell places parts. The same size and seed give the same
// structure on every machine.
#include <cstddef>
#include <cstdint>

#include "refindex/ProductStructure.h"

namespace refindex {

// About occurrences occurrences (at least 1: the root alone), under one root "SYNTH.ROOT".
StructureDescription SyntheticStructure(std::size_t occurrences, std::uint64_t seed = 1);

}  // namespace refindex
