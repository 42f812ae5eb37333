// Look-ups by position in containers whose children take more than a word each (the tape gives
// only each value's end): a look-up just after one of the thread's last few steps on from there,
// so that loops over positions cost a step each; any other goes through an index of the
// document's children, built on the first such look-up. Readings that walk every child never need
// either.
#include <algorithm>
#include <array>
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
      at += OwnWords(document.Type(at));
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

// Where a thread's look-up in a container stopped. The serial tells a document from a later one
// at the same address.
struct Cursor {
  const Document* document = nullptr;
  std::uint64_t serial = 0;
  std::uint32_t container = 0;
  std::uint32_t offset = 0;
  std::uint32_t child = 0;
  std::uint64_t used = 0;
};

// A few, for loops inside loops; the least recently used one is replaced.
struct Cursors {
  std::array<Cursor, 4> cursors;
  std::uint64_t clock = 0;
};
thread_local Cursors tCursors;

// Look-ups at most this far past a cursor, or from the first child, step there.
constexpr std::uint32_t kSteps = 8;

std::uint32_t Step(const Document& document, bool map, std::uint32_t child,
                   std::uint32_t steps) noexcept {
  for (std::uint32_t step = 0; step < steps; ++step) child = document.After(child) + (map ? 1 : 0);
  return child;
}

}  // namespace

std::uint32_t IndexedChild(const Document& document, std::uint32_t container,
                           std::uint32_t offset) noexcept {
  const bool map = document.Type(container) == '{';
  Cursors& cursors = tCursors;
  Cursor* oldest = cursors.cursors.data();
  for (Cursor& cursor : cursors.cursors) {
    if (cursor.document == &document && cursor.serial == document.serial &&
        cursor.container == container && cursor.offset <= offset &&
        offset - cursor.offset <= kSteps) {
      cursor.child = Step(document, map, cursor.child, offset - cursor.offset);
      cursor.offset = offset;
      cursor.used = ++cursors.clock;
      return cursor.child;
    }
    if (cursor.used < oldest->used) oldest = &cursor;
  }
  // Near the first child a few steps cost less than the index; without memory for it, a walk.
  const Document::Index* index = offset <= kSteps ? nullptr : IndexOf(document);
  const std::uint32_t child = index ? index->children[index->firstChild[container] + offset]
                                    : Step(document, map, container + (map ? 2 : 1), offset);
  *oldest = {&document, document.serial, container, offset, child, ++cursors.clock};
  return child;
}

std::uint32_t IndexedCount(const Document& document, std::uint32_t container) noexcept {
  if (const Document::Index* index = IndexOf(document)) {
    const auto found = std::lower_bound(index->counts.begin(), index->counts.end(), container,
                                        [](const std::pair<std::uint32_t, std::uint32_t>& entry,
                                           std::uint32_t at) { return entry.first < at; });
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
