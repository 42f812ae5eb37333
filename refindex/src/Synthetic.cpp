/*
 * Generates a product structure of a requested size from a seed: a root, cells laid out on a grid
 * below it, and randomly chosen parts inside the cells. The sizes are settled first, then the
 * references of parts and cells are written, then the cell instances under the root. A single
 * random generator feeds all these steps, so the order and number of draws is part of the result:
 * an added or moved draw changes what follows it for the same seed.
 */
#include "refindex/Synthetic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace refindex {

namespace {

// SplitMix64: small, fast and fully specified, unlike the standard distributions, whose results
// differ between standard libraries.
class Random {
public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high).
  double Uniform(double low, double high) {
    // The shift keeps the top 53 bits, as many as a double holds exactly, and 2^-53 scales them to
    // a fraction below 1.
    return low + (high - low) * static_cast<double>(Next() >> 11) * 0x1.0p-53;
  }
  // bound must not be 0; the callers pass counts of kinds that are at least 1.
  std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }

private:
  std::uint64_t state_;
};

constexpr std::size_t kPartKinds = 1000;
constexpr std::size_t kCellKinds = 100;
constexpr std::size_t kPartsPerCell = 100;
constexpr double kCellSize = 10.0;
constexpr double kCellPitch = 12.0;  // cells on the grid leave a gap between them

Attributes PartAttributes() {
  return {{"typecode", "1"}, {"rx4n:globaltype", "rx4n:Part"}};
}

}  // namespace

StructureDescription SyntheticStructure(std::size_t occurrences, std::uint64_t seed) {
  Random random(seed);
  StructureDescription description;
  description.indexDate = 1766448000;
  description.roots.push_back({"SYNTH.ROOT", {}});
  description.references.push_back(
      {"SYNTH.ROOT", "ProductReference", "Synthetic root", PartAttributes(), std::nullopt});
  // For 0 or 1 the root alone is the answer. Returning here also keeps occurrences - 1 below from
  // wrapping around at 0.
  if (occurrences <= 1) return description;

  // One cell occurrence brings itself and its parts: cells * (1 + parts) + 1 = occurrences.
  const std::size_t partsPerCell =
      std::min(kPartsPerCell, occurrences - 1 > 1 ? occurrences - 2 : std::size_t{0});
  // Rounded down, so the total stays at or below the request: 1000 gives 100 parts per cell, 999 /
  // 101 = 9 cells and 9 * 101 + 1 = 910 occurrences.
  const std::size_t cells = std::max<std::size_t>(1, (occurrences - 1) / (1 + partsPerCell));
  const std::size_t partKinds =
      std::min(kPartKinds, std::max<std::size_t>(1, cells * partsPerCell));
  const std::size_t cellKinds = std::min(kCellKinds, cells);

  for (std::size_t p = 0; p < partKinds; ++p) {
    const std::string id = "SYNTH.PART." + std::to_string(p);
    Attributes attributes = PartAttributes();
    attributes.emplace_back("3dthbvvs", "files/synth/part-" + std::to_string(p) + ".glb");
    attributes.emplace_back("3dthbwms", "1766400000");
    const double sx = random.Uniform(0.1, 1.0);
    const double sy = random.Uniform(0.1, 1.0);
    const double sz = random.Uniform(0.1, 1.0);
    description.references.push_back({id, "ProductReference", "Part " + std::to_string(p),
                                      std::move(attributes), Box{{0, 0, 0}, {sx, sy, sz}}});
  }
  for (std::size_t c = 0; c < cellKinds; ++c) {
    const std::string cellId = "SYNTH.CELL." + std::to_string(c);
    description.references.push_back(
        {cellId, "ProductReference", "Cell " + std::to_string(c), PartAttributes(), std::nullopt});
    for (std::size_t n = 0; n < partsPerCell; ++n) {
      std::array<double, 12> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
      // Offsets stay below 9 and part sides below 1, so a part does not stick out of its cell of
      // side 10.
      matrix[9] = random.Uniform(0, kCellSize - 1);
      matrix[10] = random.Uniform(0, kCellSize - 1);
      matrix[11] = random.Uniform(0, kCellSize - 1);
      description.instances.push_back({cellId + ".P" + std::to_string(n),
                                       "ProductInstance",
                                       "",
                                       {},
                                       cellId,
                                       "SYNTH.PART." + std::to_string(random.Below(partKinds)),
                                       KUVMathTransformation(matrix)});
    }
  }
  // Cells on a square grid in x and y, in layers along z; every fourth one turned a quarter about
  // z.
  const auto side = static_cast<std::size_t>(std::ceil(std::cbrt(static_cast<double>(cells))));
  // side is the cube root rounded up, so side layers are enough. With 30 cells side is 4, and cell
  // 21 gets column 1, row 1, layer 1.
  for (std::size_t c = 0; c < cells; ++c) {
    const std::size_t column = c % side;
    const std::size_t row = (c / side) % side;
    const std::size_t layer = c / (side * side);
    const double x = static_cast<double>(column) * kCellPitch;
    const double y = static_cast<double>(row) * kCellPitch;
    const double z = static_cast<double>(layer) * kCellPitch;
    std::array<double, 12> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z};
    // The turn sends x to y and y to -x, which moves the cell's footprint to x from -10 to 0;
    // adding kCellSize brings it back onto its own grid square.
    if (c % 4 == 3) matrix = {0, 1, 0, -1, 0, 0, 0, 0, 1, x + kCellSize, y, z};
    description.instances.push_back({"SYNTH.ROOT.C" + std::to_string(c),
                                     "ProductInstance",
                                     "",
                                     {},
                                     "SYNTH.ROOT",
                                     "SYNTH.CELL." + std::to_string(random.Below(cellKinds)),
                                     KUVMathTransformation(matrix)});
  }
  return description;
}

}  // namespace refindex
