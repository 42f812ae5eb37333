// The index of a parsed document's children: look-ups by position in containers whose children
// take more than a word each (the tape gives only each value's end), built on the first such
// look-up. Readings that walk every child never need it.
#include <algorithm>
#include <new>

#include "navindex/KUVOmxJsonView.h"

namespace kuv_json_detail {
namespace {

// One pass over the tape: every container's children are listed, in order, where firstChild
// says; a container's run is filled when it is met, so a child is listed once.
void Build(const Document& document, Document::Index& index) {
  const auto words = static_cast<std::uint32_t>(document.tapeWords);
  index.firstChild.assign(words, 0);
  index.children.reserve(words);
  // The last word closes the root.
  for (std::uint32_t at = 1; at + 1 < words;) {
    if (!document.IsContainer(at)) {
      // A scalar, a key, or a container's end word.
      at = document.Type(at) == ']' || document.Type(at) == '}' ? at + 1 : document.After(at);
      continue;
    }
    const bool map = document.Type(at) == '{';
    const auto first = static_cast<std::uint32_t>(index.children.size());
    index.firstChild[at] = first;
    const std::uint32_t end = document.End(at);
    for (std::uint32_t child = at + 1; child < end; child = document.After(child)) {
      if (map) ++child;  // past the key, to its value
      index.children.push_back(child);
    }
    const auto count = static_cast<std::uint32_t>(index.children.size()) - first;
    if (count >= kSaturatedCount) index.counts.emplace_back(at, count);
    // Into the container: its children are scanned by this same loop.
    ++at;
  }
  index.built = true;
}

const Document::Index* IndexOf(const Document& document) noexcept {
  try {
    std::call_once(document.indexOnce, [&document] {
      try {
        Build(document, document.index);
      } catch (const std::bad_alloc&) {
        // Memory is short: no index, and every look-up walks.
        document.index = Document::Index();
      }
    });
  } catch (...) {
    return nullptr;
  }
  return document.index.built ? &document.index : nullptr;
}

}  // namespace

std::uint32_t IndexedChild(const Document& document, std::uint32_t container,
                           std::uint32_t offset) noexcept {
  if (const Document::Index* index = IndexOf(document))
    return index->children[index->firstChild[container] + offset];
  const bool map = document.Type(container) == '{';
  std::uint32_t child = container + (map ? 2 : 1);
  for (std::uint32_t step = 0; step < offset; ++step)
    child = document.After(child) + (map ? 1 : 0);
  return child;
}

std::uint32_t IndexedCount(const Document& document, std::uint32_t container) noexcept {
  if (const Document::Index* index = IndexOf(document)) {
    const auto found = std::lower_bound(
        index->counts.begin(), index->counts.end(), container,
        [](const std::pair<std::uint32_t, std::uint32_t>& entry, std::uint32_t at) {
          return entry.first < at;
        });
    if (found != index->counts.end() && found->first == container) return found->second;
  }
  const bool map = document.Type(container) == '{';
  const std::uint32_t end = document.End(container);
  std::uint32_t count = 0;
  for (std::uint32_t child = container + 1; child < end; ++count)
    child = document.After(child + (map ? 1 : 0));
  return count;
}

}  // namespace kuv_json_detail
