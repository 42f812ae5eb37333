#pragma once
// Shared by the classic parser's source files.
#include <cstddef>
#include <string_view>
#include <vector>

#include "navindex/KUVOmxJson.h"
#include "navindex/KUVOmxJsonView.h"
#include "navindex/KUVResult.h"

namespace zun_navindex {

// The source name under which the parser reports developer diagnostics.
inline constexpr const char* kParserSource =
    "ZUNNavIndexV2Services.m/src/ZUNNavIndexV23DQueryParser";

// The most memory one record of a hit takes beyond the texts it copies: the record (272 bytes),
// its identifier's block, and its share of the look-up table, which holds 2 to 4 slots of 32 bytes
// per record and, while it grows, the old slots beside the new ones. bench/peak_memory measured
// about 610 for the smallest distinct hits with records of 296 bytes. The view reading's hits take
// less.
inline constexpr long long kWorstBytesPerRecord = 640;

// What the classic box reading's copy of a path cut to a matching length takes: an element of 32
// bytes for each id kept, and the array with its entry in the path list. Counted before each copy
// is made, so that many lengths over a long path cannot take memory beyond the budget.
inline constexpr long long kBytesPerCutElement = 32;
inline constexpr long long kBytesPerCutPath = 128;

// The id at a 1-based position of a path the classic reading collected: read in place from the
// answer, or, for a path cut to a matching length (an array the parser built of the answer's
// strings), through element, which the caller reuses; its text stays in the answer all the same.
inline std::string_view PathIdAt(const KUVOmxAny& path, int position, KUVOmxAny& element) {
  const KUVOmxView view(path);
  if (view.IsArray()) return view[position].StringView();
  path.GetElement(position, element);
  return element.StringView();
}

// The classic reading's collected paths, as the path look-ahead reads them.
class ClassicPaths {
public:
  explicit ClassicPaths(const std::vector<KUVOmxAny>& paths) noexcept : paths_(paths) {}
  std::size_t Count() const noexcept { return paths_.size(); }
  int Length(std::size_t at) const noexcept { return paths_[at].Size(); }
  std::string_view IdAt(std::size_t at, int position) const {
    return PathIdAt(paths_[at], position, element_);
  }

private:
  const std::vector<KUVOmxAny>& paths_;
  mutable KUVOmxAny element_;
};

}  // namespace zun_navindex
