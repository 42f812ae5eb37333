#pragma once
// `navindex serve`: the reference index service as a program of its own, over the bundled
// sample, a data file or a synthetic structure.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "refindex/ProductStructure.h"
#include "refindex/ReferenceServer.h"

namespace refindex {

struct ServeOptions {
  std::string dataFile;                  // empty: the bundled sample
  std::optional<std::size_t> synthetic;  // about this many occurrences, instead of a file
  std::uint64_t seed = 1;                // of the synthetic structure
  // Larger structures are refused: by default what half the machine's memory holds.
  std::size_t maxOccurrences = ProductStructure::DefaultMaxOccurrences();
  ServerOptions server;
};

// The structure the options name (a data file of "-": standard input), or nullptr with the
// reason in error.
std::shared_ptr<const ProductStructure> LoadStructure(const ServeOptions& options,
                                                      std::string& error);

// One line per root: its physical id and its number of occurrences.
void PrintRoots(const ProductStructure& structure, std::ostream& out);

// Serves structure until SIGINT or SIGTERM, after printing the address it listens on and the
// roots it serves; first raises the open-descriptor limit toward what options.maxConnections
// needs. On the signal, answers under way get options.drainSeconds to finish. The exit status:
// 0 after a signal, 1 when it cannot listen on the address.
int Serve(std::shared_ptr<const ProductStructure> structure, const ServerOptions& options,
          std::ostream& out, std::ostream& err);

}  // namespace refindex
