/*
 * Checks a description of references and of the instances that place them in one another, and
 * turns it into tables for look-up. Build takes the objects, indexes their ids, links the
 * instances and rules out cycles; the children-first order then yields boxes and occurrence
 * counts, and each root is unfolded into an occurrence table and a spatial index. A step that
 * fails fills the error text and Build returns null. The id index holds views of the id strings
 * inside the object tables, so those tables must not grow or change ids once it is filled.
 */
#include "refindex/ProductStructure.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "JsonText.h"

namespace refindex {

namespace {

// Names an entry for an error message, counting from 0 as the vectors do: Describe("instances", 2,
// "I7") gives "instances[2] (I7)". Without an id the bracketed part is left out.
std::string Describe(std::string_view collection, std::size_t position, std::string_view id) {
  std::string text(collection);
  text.append("[").append(std::to_string(position)).append("]");
  if (!id.empty()) text.append(" (").append(id).append(")");
  return text;
}

bool Finite(const KUVMathPoint& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

std::string MatrixText(const KUVMathTransformation& matrix) {
  std::string text;
  char buffer[32];
  for (double coefficient : matrix.Coefficients()) {
    if (!text.empty()) text.push_back(',');
    // to_chars writes the shortest digits that read back to the same double and adds no
    // terminating zero, so the end it returns bounds the append. 32 bytes hold the longest such
    // double.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, coefficient);
    text.append(buffer, written.ptr);
  }
  return text;
}

// Checks the names of an object's attributes and sorts them for look-up.
bool SortAttributes(Attributes& attributes, std::string& error) {
  std::stable_sort(attributes.begin(), attributes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Sorting has put equal names side by side, so comparing each with its predecessor finds every
  // duplicate. StructureObject::Attribute relies on the same order for its binary search.
  for (std::size_t i = 1; i < attributes.size(); ++i) {
    if (attributes[i].first == attributes[i - 1].first) {
      error = "attributes: \"" + attributes[i].first + "\" given twice";
      return false;
    }
  }
  return true;
}

using IdIndex = std::unordered_map<std::string_view, ProductStructure::ObjectRef>;

// The members that references and instances share, checked and taken from the description.
bool FillObject(StructureObject& object, std::string&& id, std::string&& type, std::string&& label,
                Attributes&& attributes, std::string_view where, std::string& error) {
  if (id.empty()) {
    error = std::string(where) + ": physicalid: required";
    return false;
  }
  if (id.find('/') != std::string::npos) {
    error = std::string(where) + ": physicalid: holds \"/\", which a path could not name";
    return false;
  }
  if (type.empty()) {
    error = std::string(where) + ": type: required";
    return false;
  }
  // The id is moved into the object first, because the JSON form and the fallback label are both
  // made from the object's copy; the id parameter is not to be read after this.
  object.physicalId = std::move(id);
  json::AppendString(object.jsonId, object.physicalId);
  object.type = std::move(type);
  object.label = label.empty() ? object.physicalId : std::move(label);
  object.attributes = std::move(attributes);
  std::string attributeError;
  if (!SortAttributes(object.attributes, attributeError)) {
    error = std::string(where) + ": " + attributeError;
    return false;
  }
  return true;
}

bool TakeReferences(std::vector<StructureDescription::Reference>& given,
                    std::vector<Reference>& references, std::string& error) {
  references.reserve(given.size());
  for (std::size_t i = 0; i < given.size(); ++i) {
    auto& description = given[i];
    // The text is built before FillObject moves the id out of the description, so later messages
    // for this entry can still name it.
    const std::string where = Describe("references", i, description.physicalId);
    Reference& reference = references.emplace_back();
    if (!FillObject(reference, std::move(description.physicalId), std::move(description.type),
                    std::move(description.label), std::move(description.attributes), where, error))
      return false;
    if (description.box) {
      const Box& box = *description.box;
      // Finiteness is tested before the order of the corners: each comparison with a NaN is false,
      // so a box holding one would pass the min-above-max test. Equal corners are allowed, which
      // admits a flat box or a single point.
      if (!Finite(box.min) || !Finite(box.max)) {
        error = where + ": box: expected finite numbers";
        return false;
      }
      if (box.min.x > box.max.x || box.min.y > box.max.y || box.min.z > box.max.z) {
        error = where + ": box: min above max";
        return false;
      }
    }
    reference.ownBox = description.box;
  }
  return true;
}

// The instances' own members; their parent and child are linked once every id is known.
bool TakeInstances(std::vector<StructureDescription::Instance>& given,
                   std::vector<Instance>& instances, std::string& error) {
  instances.reserve(given.size());
  for (std::size_t i = 0; i < given.size(); ++i) {
    auto& description = given[i];
    const std::string where = Describe("instances", i, description.physicalId);
    Instance& instance = instances.emplace_back();
    if (!FillObject(instance, std::move(description.physicalId), std::move(description.type),
                    std::move(description.label), std::move(description.attributes), where, error))
      return false;
    // The coefficients are checked before the matrix is stored and turned into text, so neither
    // the boxes computed from it nor the text that Fetch can answer holds an infinity or a NaN.
    for (double coefficient : description.matrix.Coefficients()) {
      if (!std::isfinite(coefficient)) {
        error = where + ": matrix: expected 12 finite numbers";
        return false;
      }
    }
    instance.matrix = description.matrix;
    instance.matrixText = MatrixText(instance.matrix);
  }
  return true;
}

// Every physical id, unique over references and instances together.
bool IndexIds(const std::vector<Reference>& references, const std::vector<Instance>& instances,
              IdIndex& byId, std::string& error) {
  byId.reserve(references.size() + instances.size());
  for (std::uint32_t i = 0; i < references.size(); ++i) {
    // The key is a view of the id inside the table, not a copy, which is why indexing waits until
    // both tables are complete. emplace leaves an existing entry alone and reports false, which
    // reveals a repeated id.
    if (!byId.emplace(references[i].physicalId, ProductStructure::ObjectRef{false, i}).second) {
      error = Describe("references", i, references[i].physicalId) + ": physicalid: given twice";
      return false;
    }
  }
  for (std::uint32_t i = 0; i < instances.size(); ++i) {
    if (!byId.emplace(instances[i].physicalId, ProductStructure::ObjectRef{true, i}).second) {
      error = Describe("instances", i, instances[i].physicalId) + ": physicalid: given twice";
      return false;
    }
  }
  return true;
}

std::optional<std::uint32_t> FindReference(const IdIndex& byId, const std::string& id) {
  const auto it = byId.find(id);
  // An id that belongs to an instance counts as not found, since parents, children and roots must
  // all be references.
  if (it == byId.end() || it->second.isInstance) return std::nullopt;
  return it->second.index;
}

// Each instance's parent and child, by the ids the description gives; each reference's list of
// the instances placed under it, in file order.
bool LinkInstances(const std::vector<StructureDescription::Instance>& given, const IdIndex& byId,
                   std::vector<Reference>& references, std::vector<Instance>& instances,
                   std::string& error) {
  for (std::uint32_t i = 0; i < instances.size(); ++i) {
    const auto& description = given[i];
    // The id is read from the instance table because TakeInstances has moved it out of the
    // description. The parent and child ids are still in the description, and both lists run in
    // the same order, so index i means the same instance in each.
    const std::string where = Describe("instances", i, instances[i].physicalId);
    const auto parent = FindReference(byId, description.parent);
    if (!parent) {
      error = where + ": parent: no reference \"" + description.parent + "\"";
      return false;
    }
    const auto child = FindReference(byId, description.child);
    if (!child) {
      error = where + ": child: no reference \"" + description.child + "\"";
      return false;
    }
    instances[i].parent = *parent;
    instances[i].child = *child;
    references[*parent].instances.push_back(i);
  }
  return true;
}

// The references in post-order of a depth-first walk over the reference graph, children before
// their parents; nullopt, with the instance named, when an edge leads back to a reference still
// open: a cycle.
std::optional<std::vector<std::uint32_t>> ChildrenFirst(const std::vector<Reference>& references,
                                                        const std::vector<Instance>& instances,
                                                        std::string& error) {
  enum class State : std::uint8_t { New, Open, Done };
  std::vector<State> state(references.size(), State::New);
  // An explicit stack replaces recursion, so a deeply nested structure uses heap memory and not
  // the call stack.
  std::vector<std::pair<std::uint32_t, std::size_t>> stack;  // reference, next child position
  std::vector<std::uint32_t> order;
  order.reserve(references.size());
  for (std::uint32_t start = 0; start < references.size(); ++start) {
    // Starting from every reference still new also covers those that no root reaches, so a cycle
    // anywhere in the description is found. If A places B and C, and B places C, the order is C,
    // B, A.
    if (state[start] != State::New) continue;
    stack.emplace_back(start, 0);
    state[start] = State::Open;
    while (!stack.empty()) {
      auto& [current, next] = stack.back();
      const Reference& reference = references[current];
      if (next < reference.instances.size()) {
        // The position is advanced before a child is pushed: emplace_back can move the stack's
        // elements, after which current and next no longer refer to valid entries. Nothing below
        // the push uses them before the loop takes them afresh.
        const std::uint32_t instanceIndex = reference.instances[next++];
        const std::uint32_t child = instances[instanceIndex].child;
        if (state[child] == State::Open) {
          error = Describe("instances", instanceIndex, instances[instanceIndex].physicalId) +
                  ": child: \"" + references[child].physicalId + "\" is its own ancestor";
          return std::nullopt;
        }
        // A child already done is passed over, so a reference placed in many parents is walked and
        // listed once.
        if (state[child] == State::New) {
          state[child] = State::Open;
          stack.emplace_back(child, 0);
        }
        continue;
      }
      order.push_back(current);
      state[current] = State::Done;
      stack.pop_back();
    }
  }
  return order;
}

// Each reference's box: its own, grown by the placed boxes of its children, which the order gives
// before it.
void ComputeBoxes(const std::vector<std::uint32_t>& childrenFirst,
                  const std::vector<Instance>& instances, std::vector<Reference>& references) {
  for (std::uint32_t current : childrenFirst) {
    Reference& reference = references[current];
    reference.box = reference.ownBox;
    for (std::uint32_t instanceIndex : reference.instances) {
      const Instance& instance = instances[instanceIndex];
      // A child with no box of its own or below it adds nothing, and a reference for which this
      // holds throughout keeps an empty box. A child's box is in the child's own coordinates, so
      // the instance's matrix has to place it before it can be enclosed.
      const auto& childBox = references[instance.child].box;
      if (!childBox) continue;
      const Box placed = PlaceBox(instance.matrix, *childBox);
      if (reference.box) {
        reference.box->Enclose(placed);
      } else {
        reference.box = placed;
      }
    }
  }
}

// The occurrences under each reference (itself included), saturated just above the cap, so that
// counting cannot overflow.
std::vector<std::size_t> CountOccurrences(const std::vector<std::uint32_t>& childrenFirst,
                                          const std::vector<Reference>& references,
                                          const std::vector<Instance>& instances,
                                          std::size_t maxOccurrences) {
  const std::size_t saturated = maxOccurrences + 1;
  std::vector<std::size_t> below(references.size(), 0);
  for (std::uint32_t current : childrenFirst) {
    std::size_t count = 1;
    for (std::uint32_t instanceIndex : references[current].instances)
      count = std::min(saturated, count + below[instances[instanceIndex].child]);
    below[current] = count;
  }
  return below;
}

// The roots, each a reference given once, with at most maxOccurrences occurrences over all.
bool TakeRoots(std::vector<StructureDescription::Root>& given, const IdIndex& byId,
               const std::vector<std::size_t>& below, std::size_t maxOccurrences,
               std::vector<Root>& roots, std::string& error) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    auto& description = given[i];
    const std::string where = Describe("roots", i, description.physicalId);
    const auto reference = FindReference(byId, description.physicalId);
    if (!reference) {
      error = where + ": physicalid: no reference \"" + description.physicalId + "\"";
      return false;
    }
    for (const Root& earlier : roots) {
      if (earlier.reference == *reference) {
        error = where + ": physicalid: given twice";
        return false;
      }
    }
    // The total runs over all roots, so parts that two roots share count for each of them. With a
    // cap of 10, two roots of 6 give min(11, 12) = 11, and the second is refused.
    total = std::min(maxOccurrences + 1, total + below[*reference]);
    if (total > maxOccurrences) {
      error = where + ": more than " + std::to_string(maxOccurrences) +
              " occurrences in all, the cap that serve's --max-occurrences sets";
      return false;
    }
    Root& root = roots.emplace_back();
    root.reference = *reference;
    root.securityContexts = std::move(description.securityContexts);
  }
  if (roots.empty()) {
    error = "roots: at least one root is required";
    return false;
  }
  return true;
}

// Which objects occur under which roots, as bits: root r of object o is bit r % 64 of word
// o * rootWords + r / 64, the objects numbered references first, then instances.
struct RootMarks {
  std::vector<std::uint64_t>& words;
  std::size_t rootWords;
  std::size_t root;

  void Mark(std::size_t object) const {
    // The one must be 64 bits wide, as a shift of a plain int could not reach the upper bits. With
    // 70 roots there are 2 words to an object: root 69 of object 3 is bit 5 of word 3 * 2 + 1 = 7.
    // Marking twice changes nothing.
    words[object * rootWords + root / 64] |= std::uint64_t{1} << (root % 64);
  }
};

// The occurrence table of a root, depth first, with the world placement along the stack.
void ListOccurrences(Root& root, std::size_t count, const std::vector<Reference>& references,
                     const std::vector<Instance>& instances, const RootMarks& marks) {
  auto& occurrences = root.occurrences;
  // The count is exact and not saturated, since TakeRoots has refused any root above the cap. The
  // table therefore fills without being reallocated.
  occurrences.reserve(count);
  struct Level {
    std::uint32_t occurrence;
    std::size_t next;
    KUVMathTransformation world;
  };
  std::vector<Level> levels;
  auto enter = [&](std::uint32_t parent, std::uint32_t instanceIndex, std::uint32_t referenceIndex,
                   const KUVMathTransformation& world) {
    const auto index = static_cast<std::uint32_t>(occurrences.size());
    Occurrence& occurrence = occurrences.emplace_back();
    occurrence.parent = parent;
    occurrence.instance = instanceIndex;
    occurrence.reference = referenceIndex;
    // The parent was entered earlier, so its depth is already known; the root has no parent and
    // gets 0.
    occurrence.depth = parent == Occurrence::kNone ? 0 : occurrences[parent].depth + 1;
    const Reference& reference = references[referenceIndex];
    // Geometric means that the reference has a box of its own. hasBox is wider: it is also set
    // when only something below has one, and worldBox covers the whole subtree.
    occurrence.geometric = reference.ownBox.has_value();
    if (reference.box) {
      occurrence.hasBox = true;
      occurrence.worldBox = PlaceBox(world, *reference.box);
    }
    marks.Mark(referenceIndex);
    if (instanceIndex != Occurrence::kNone) marks.Mark(references.size() + instanceIndex);
    levels.push_back({index, 0, world});
  };
  enter(Occurrence::kNone, Occurrence::kNone, root.reference, KUVMathTransformation());
  while (!levels.empty()) {
    Level& level = levels.back();
    const Reference& reference = references[occurrences[level.occurrence].reference];
    if (level.next < reference.instances.size()) {
      const std::uint32_t instanceIndex = reference.instances[level.next++];
      const Instance& instance = instances[instanceIndex];
      // The instance nearest the root is applied last: world = parent world * own matrix.
      const KUVMathTransformation world = level.world * instance.matrix;
      // The world placement passed here is a local copy and not the one inside the level, because
      // entering pushes onto levels and can move its elements. For the same reason level is not
      // used again before the loop fetches it anew.
      enter(level.occurrence, instanceIndex, instance.child, world);
      continue;
    }
    // All descendants have been appended by now, directly behind the occurrence, so its subtree is
    // the range from its own index up to but excluding subtreeEnd. If root 0 has children 1 and 3,
    // and 1 has child 2, then subtreeEnd is 3 for occurrence 1 and 4 for the root.
    occurrences[level.occurrence].subtreeEnd = static_cast<std::uint32_t>(occurrences.size());
    levels.pop_back();
  }
}

// The root's bounds and its spatial index of the geometric occurrences' world boxes.
void IndexGeometry(Root& root, const std::vector<Reference>& references) {
  root.bounds = references[root.reference].box;
  const std::vector<Occurrence>& occurrences = root.occurrences;
  root.index.Build(static_cast<std::uint32_t>(occurrences.size()),
                   [&occurrences](std::uint32_t i) -> const Box* {
                     // A geometric occurrence has its worldBox filled, because ComputeBoxes starts
                     // from the reference's own box. Null is given for occurrences that only group
                     // others.
                     return occurrences[i].geometric ? &occurrences[i].worldBox : nullptr;
                   });
}

}  // namespace

const std::string* StructureObject::Attribute(std::string_view name) const noexcept {
  const auto it = std::lower_bound(
      attributes.begin(), attributes.end(), name,
      [](const auto& attribute, std::string_view key) { return attribute.first < key; });
  // lower_bound yields the first name not less than the one sought, which may be a different name
  // or the end, so both are tested. The pointer leads into the object and is valid only as long as
  // its attributes stay unchanged.
  return it != attributes.end() && it->first == name ? &it->second : nullptr;
}

bool Root::VisibleTo(std::string_view securityContext) const noexcept {
  // A root that lists no contexts is visible to everyone; otherwise the context must equal one of
  // the listed ones exactly.
  return securityContexts.empty() || std::find(securityContexts.begin(), securityContexts.end(),
                                               securityContext) != securityContexts.end();
}

std::size_t ProductStructure::MaxOccurrencesFor(std::uint64_t physicalMemoryBytes) noexcept {
  // Half of the memory is allowed for occurrences, and the divisions round down. The minimum is
  // taken in 64 bits, before the result is narrowed to size_t.
  const std::uint64_t count = physicalMemoryBytes / 2 / kBytesPerOccurrence;
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, kLargestMaxOccurrences));
}

std::size_t ProductStructure::DefaultMaxOccurrences() noexcept {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 when it cannot tell a value; the largest cap then applies. Otherwise both
  // factors are widened before they are multiplied, so the product is not limited to the range of
  // long.
  if (pages <= 0 || pageSize <= 0) return kLargestMaxOccurrences;
  return MaxOccurrencesFor(static_cast<std::uint64_t>(pages) *
                           static_cast<std::uint64_t>(pageSize));
}

std::unique_ptr<const ProductStructure> ProductStructure::Build(StructureDescription description,
                                                                std::string& error,
                                                                std::size_t maxOccurrences) {
  maxOccurrences = std::min(maxOccurrences, kLargestMaxOccurrences);
  std::unique_ptr<ProductStructure> structure(new ProductStructure());
  structure->indexDate_ = description.indexDate;
  auto& references = structure->references_;
  auto& instances = structure->instances_;
  // Object positions are 32-bit and kNone marks the absence of one, so the count has to stay below
  // it for positions and marker never to coincide.
  if (description.references.size() + description.instances.size() >= Occurrence::kNone) {
    error = "too many objects";
    return nullptr;
  }
  // Objects first, so that instances can name references given after them.
  if (!TakeReferences(description.references, references, error) ||
      !TakeInstances(description.instances, instances, error) ||
      !IndexIds(references, instances, structure->byId_, error) ||
      !LinkInstances(description.instances, structure->byId_, references, instances, error))
    return nullptr;
  const auto childrenFirst = ChildrenFirst(references, instances, error);
  if (!childrenFirst) return nullptr;
  ComputeBoxes(*childrenFirst, instances, references);
  const std::vector<std::size_t> below =
      CountOccurrences(*childrenFirst, references, instances, maxOccurrences);
  auto& roots = structure->roots_;
  if (!TakeRoots(description.roots, structure->byId_, below, maxOccurrences, roots, error))
    return nullptr;
  // What the description still holds is not needed any more: not beside the tables and trees.
  description = {};

  // Rounded up to whole words of 64 roots: 64 roots need 1 word for each object, 65 need 2.
  structure->rootWords_ = (roots.size() + 63) / 64;
  structure->rootsOf_.assign((references.size() + instances.size()) * structure->rootWords_, 0);
  for (std::size_t r = 0; r < roots.size(); ++r) {
    const RootMarks marks{structure->rootsOf_, structure->rootWords_, r};
    // The occurrences must be listed before IndexGeometry runs, as it reads their world boxes. The
    // roots vector no longer grows here, so position r stays the root's bit number for
    // ObjectVisibleTo.
    ListOccurrences(roots[r], below[roots[r].reference], references, instances, marks);
    IndexGeometry(roots[r], references);
  }
  return structure;
}

std::optional<ProductStructure::ObjectRef> ProductStructure::Find(
    std::string_view physicalId) const {
  const auto it = byId_.find(physicalId);
  if (it == byId_.end()) return std::nullopt;
  return it->second;
}

const StructureObject& ProductStructure::Object(ObjectRef ref) const noexcept {
  if (ref.isInstance) return instances_[ref.index];
  return references_[ref.index];
}

const Root* ProductStructure::FindRoot(std::string_view physicalId) const {
  const auto found = Find(physicalId);
  // The id of an instance or of a reference that is not a root gives null, just as an unknown id
  // does.
  if (!found || found->isInstance) return nullptr;
  for (const Root& root : roots_) {
    if (root.reference == found->index) return &root;
  }
  return nullptr;
}

bool ProductStructure::ObjectVisibleTo(ObjectRef ref, std::string_view securityContext) const {
  // Must number objects as ListOccurrences marks them, instances after all references: with 10
  // references, instance 4 is object 14. An object that occurs under no root has no bit set and is
  // visible to nobody.
  const std::size_t object = ref.isInstance ? references_.size() + ref.index : ref.index;
  for (std::size_t r = 0; r < roots_.size(); ++r) {
    const bool occursUnder = (rootsOf_[object * rootWords_ + r / 64] >> (r % 64)) & 1U;
    if (occursUnder && roots_[r].VisibleTo(securityContext)) return true;
  }
  return false;
}

std::size_t ProductStructure::OccurrenceCount() const noexcept {
  std::size_t count = 0;
  for (const Root& root : roots_) count += root.occurrences.size();
  return count;
}

std::string ProductStructure::FilterAttributesWarning() const {
  constexpr std::size_t kIdsShown = 5;
  std::size_t count = 0;
  std::string ids;
  for (const Reference& reference : references_) {
    const std::string* typecode = reference.Attribute("typecode");
    const bool needsGlobalType = typecode && (*typecode == "0" || *typecode == "1");
    // A reference passes when it has a typecode, and for "0" or "1" an rx4n:globaltype as well; a
    // typecode of "2" passes alone.
    if (typecode && (!needsGlobalType || reference.Attribute("rx4n:globaltype"))) continue;
    // The count goes on after the fifth id, so with 7 such references the text gives the number 7,
    // five ids and an ellipsis.
    if (count < kIdsShown) ids.append(count == 0 ? "" : ", ").append(reference.physicalId);
    ++count;
  }
  if (count == 0) return {};
  if (count > kIdsShown) ids.append(", ...");
  return std::to_string(count) + (count == 1 ? " reference has" : " references have") +
         " no typecode or rx4n:globaltype (" + ids + "): the filter the library sends leaves " +
         (count == 1 ? "it" : "them") + " out";
}

}  // namespace refindex
