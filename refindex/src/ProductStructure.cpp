/*
 * Checks a described product structure and turns it into read-only tables for look-up by id,
 * visibility tests and spatial queries. Build works in passes that depend on each other: objects,
 * the id map, parent and child links, a cycle check that also computes boxes, occurrence counts,
 * and finally one occurrence table for each root. References form a graph in which a part can be
 * used many times; the occurrence tables unfold it into a tree. The query methods rely on the
 * order and bit layout that Build leaves behind.
 */
#include "refindex/ProductStructure.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "JsonText.h"

namespace refindex {

namespace {

// Names an entry for error messages, such as "instances[3] (abc)"; the position counts from 0, and
// the parentheses are left out when the id is empty.
std::string Describe(std::string_view collection, std::size_t position, std::string_view id) {
  std::string text(collection);
  text.append("[").append(std::to_string(position)).append("]");
  if (!id.empty()) text.append(" (").append(id).append(")");
  return text;
}

bool Finite(const KUVMathPoint& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Joins the coefficients with commas, each in the shortest form that reads back to the same
// double. That form takes at most 24 characters, so the buffer cannot run out.
std::string MatrixText(const KUVMathTransformation& matrix) {
  std::string text;
  char buffer[32];
  for (double coefficient : matrix.Coefficients()) {
    if (!text.empty()) text.push_back(',');
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, coefficient);
    text.append(buffer, written.ptr);
  }
  return text;
}

// Checks the names of an object's attributes and sorts them for look-up.
bool SortAttributes(Attributes& attributes, std::string& error) {
  // Sorting brings equal names next to each other, so comparing neighbours finds every duplicate.
  // StructureObject::Attribute needs the same order for its binary search.
  std::stable_sort(attributes.begin(), attributes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < attributes.size(); ++i) {
    if (attributes[i].first == attributes[i - 1].first) {
      error = "attributes: \"" + attributes[i].first + "\" given twice";
      return false;
    }
  }
  return true;
}

}  // namespace

// Binary search that is correct only after SortAttributes has run. The pointer returned refers
// into this object; null means there is no such attribute, which differs from an attribute with an
// empty value.
const std::string* StructureObject::Attribute(std::string_view name) const noexcept {
  const auto it = std::lower_bound(
      attributes.begin(), attributes.end(), name,
      [](const auto& attribute, std::string_view key) { return attribute.first < key; });
  return it != attributes.end() && it->first == name ? &it->second : nullptr;
}

// An empty list opens the root to every context. Otherwise the match is exact: a root listing "A"
// and "B" is visible to "B" but not to "b" or to an empty context.
bool Root::VisibleTo(std::string_view securityContext) const noexcept {
  return securityContexts.empty() || std::find(securityContexts.begin(), securityContexts.end(),
                                               securityContext) != securityContexts.end();
}

// Returns null and describes the first problem in error when the description breaks a rule; on
// success error is left as it was. The description is taken by value because its strings are moved
// into the structure.
std::unique_ptr<const ProductStructure> ProductStructure::Build(StructureDescription description,
                                                                std::string& error) {
  std::unique_ptr<ProductStructure> structure(new ProductStructure());
  structure->indexDate_ = description.indexDate;
  auto& references = structure->references_;
  auto& instances = structure->instances_;
  auto& byId = structure->byId_;
  // kNone marks an absent parent or instance in an occurrence, so no real index may reach it.
  if (description.references.size() + description.instances.size() >= Occurrence::kNone) {
    error = "too many objects";
    return nullptr;
  }

  // Objects first, so that instances can name references given after them.
  references.reserve(description.references.size());
  instances.reserve(description.instances.size());
  // Fills the part that references and instances have in common. The arguments are moved from, so
  // the caller builds the where text first, while the id is still in the description.
  auto fillObject = [&](StructureObject& object, std::string&& id, std::string&& type,
                        std::string&& label, Attributes&& attributes, std::string_view where) {
    if (id.empty()) {
      error = std::string(where) + ": physicalid: required";
      return false;
    }
    if (type.empty()) {
      error = std::string(where) + ": type: required";
      return false;
    }
    object.physicalId = std::move(id);
    // The quoted and escaped id is prepared once here, so writers of answers can copy it as it is.
    json::AppendString(object.jsonId, object.physicalId);
    object.type = std::move(type);
    // Falls back to the id already stored in the object, since the id parameter has been moved
    // from by now.
    object.label = label.empty() ? object.physicalId : std::move(label);
    object.attributes = std::move(attributes);
    std::string attributeError;
    if (!SortAttributes(object.attributes, attributeError)) {
      error = std::string(where) + ": " + attributeError;
      return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < description.references.size(); ++i) {
    auto& given = description.references[i];
    const std::string where = Describe("references", i, given.physicalId);
    Reference& reference = references.emplace_back();
    if (!fillObject(reference, std::move(given.physicalId), std::move(given.type),
                    std::move(given.label), std::move(given.attributes), where))
      return nullptr;
    if (given.box) {
      const Box& box = *given.box;
      // This test must come before the min and max comparison: comparisons with NaN are false, so
      // a NaN box would pass that one. A flat box with min equal to max is accepted.
      if (!Finite(box.min) || !Finite(box.max)) {
        error = where + ": box: expected finite numbers";
        return nullptr;
      }
      if (box.min.x > box.max.x || box.min.y > box.max.y || box.min.z > box.max.z) {
        error = where + ": box: min above max";
        return nullptr;
      }
    }
    reference.ownBox = given.box;
  }
  for (std::size_t i = 0; i < description.instances.size(); ++i) {
    auto& given = description.instances[i];
    const std::string where = Describe("instances", i, given.physicalId);
    Instance& instance = instances.emplace_back();
    if (!fillObject(instance, std::move(given.physicalId), std::move(given.type),
                    std::move(given.label), std::move(given.attributes), where))
      return nullptr;
    for (double coefficient : given.matrix.Coefficients()) {
      if (!std::isfinite(coefficient)) {
        error = where + ": matrix: expected 12 finite numbers";
        return nullptr;
      }
    }
    instance.matrix = given.matrix;
    instance.matrixText = MatrixText(instance.matrix);
  }
  // References and instances share one map, so an id must be unique across both kinds. An instance
  // with the id of a reference is refused in the second loop.
  byId.reserve(references.size() + instances.size());
  for (std::uint32_t i = 0; i < references.size(); ++i) {
    if (!byId.emplace(references[i].physicalId, ObjectRef{false, i}).second) {
      error = Describe("references", i, references[i].physicalId) + ": physicalid: given twice";
      return nullptr;
    }
  }
  for (std::uint32_t i = 0; i < instances.size(); ++i) {
    if (!byId.emplace(instances[i].physicalId, ObjectRef{true, i}).second) {
      error = Describe("instances", i, instances[i].physicalId) + ": physicalid: given twice";
      return nullptr;
    }
  }
  // An id that belongs to an instance counts as not found, because parents, children and roots
  // must be references.
  auto findReference = [&](const std::string& id) -> std::optional<std::uint32_t> {
    const auto it = byId.find(id);
    if (it == byId.end() || it->second.isInstance) return std::nullopt;
    return it->second.index;
  };
  for (std::uint32_t i = 0; i < instances.size(); ++i) {
    // The first pass moved the id, type, label and attributes out of this entry but left parent
    // and child, so those two are still readable; the id is taken from the stored instance.
    const auto& given = description.instances[i];
    const std::string where = Describe("instances", i, instances[i].physicalId);
    const auto parent = findReference(given.parent);
    if (!parent) {
      error = where + ": parent: no reference \"" + given.parent + "\"";
      return nullptr;
    }
    const auto child = findReference(given.child);
    if (!child) {
      error = where + ": child: no reference \"" + given.child + "\"";
      return nullptr;
    }
    instances[i].parent = *parent;
    instances[i].child = *child;
    // Instances are listed under their parent in the order of the description, and the occurrence
    // tables later follow that order.
    references[*parent].instances.push_back(i);
  }

  // Depth-first over the reference graph: an edge back to a reference still open is a cycle.
  // Leaving a reference in post-order gives each box after the boxes of its children.
  enum class State : std::uint8_t { New, Open, Done };
  std::vector<State> state(references.size(), State::New);
  // An explicit stack keeps deep structures from exhausting the call stack.
  std::vector<std::pair<std::uint32_t, std::size_t>> stack;  // reference, next child position
  for (std::uint32_t start = 0; start < references.size(); ++start) {
    if (state[start] != State::New) continue;
    stack.emplace_back(start, 0);
    state[start] = State::Open;
    while (!stack.empty()) {
      // Both names refer into the stack, and emplace_back below may move its elements. That is why
      // next is advanced before the push and neither name is used after it.
      auto& [current, next] = stack.back();
      Reference& reference = references[current];
      if (next < reference.instances.size()) {
        const std::uint32_t instanceIndex = reference.instances[next++];
        const std::uint32_t child = instances[instanceIndex].child;
        // With A holding B and B holding A, A is still Open when B's instance is followed, so this
        // is reported. A part used twice is no cycle: the second time it is Done and is simply
        // passed over.
        if (state[child] == State::Open) {
          error = Describe("instances", instanceIndex, instances[instanceIndex].physicalId) +
                  ": child: \"" + references[child].physicalId + "\" is its own ancestor";
          return nullptr;
        }
        if (state[child] == State::New) {
          state[child] = State::Open;
          stack.emplace_back(child, 0);
        }
        continue;
      }
      // Reached once all children are Done, so their boxes are final. The result covers the
      // reference's own box and its children's, in the reference's own coordinates; it stays empty
      // when nothing below has a box.
      reference.box = reference.ownBox;
      for (std::uint32_t instanceIndex : reference.instances) {
        const Instance& instance = instances[instanceIndex];
        const auto& childBox = references[instance.child].box;
        if (!childBox) continue;
        const Box placed = PlaceBox(instance.matrix, *childBox);
        if (reference.box) {
          reference.box->Enclose(placed);
        } else {
          reference.box = placed;
        }
      }
      state[current] = State::Done;
      stack.pop_back();
    }
  }

  // Occurrences under each reference, saturated above the cap so that counting cannot overflow.
  const std::size_t saturated = kMaxOccurrences + 1;
  // Each count includes the reference itself. If A holds B twice and B holds C twice, C has 1, B
  // has 1 + 1 + 1 = 3 and A has 1 + 3 + 3 = 7.
  std::vector<std::size_t> below(references.size(), 0);
  {
    // This walk has no cycle test: it relies on the pass above having refused cycles, and on the
    // stack having been left empty.
    std::vector<std::uint32_t> order;  // post-order again: children before parents
    order.reserve(references.size());
    std::fill(state.begin(), state.end(), State::New);
    for (std::uint32_t start = 0; start < references.size(); ++start) {
      if (state[start] != State::New) continue;
      stack.emplace_back(start, 0);
      state[start] = State::Open;
      while (!stack.empty()) {
        auto& [current, next] = stack.back();
        if (next < references[current].instances.size()) {
          const std::uint32_t child = instances[references[current].instances[next++]].child;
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
    for (std::uint32_t current : order) {
      std::size_t count = 1;
      for (std::uint32_t instanceIndex : references[current].instances)
        count = std::min(saturated, count + below[instances[instanceIndex].child]);
      below[current] = count;
    }
  }

  auto& roots = structure->roots_;
  std::size_t total = 0;
  for (std::size_t i = 0; i < description.roots.size(); ++i) {
    auto& given = description.roots[i];
    const std::string where = Describe("roots", i, given.physicalId);
    const auto reference = findReference(given.physicalId);
    if (!reference) {
      error = where + ": physicalid: no reference \"" + given.physicalId + "\"";
      return nullptr;
    }
    for (const Root& earlier : roots) {
      // Comparing indices is enough, since ids are unique. A root may still lie below another
      // root; its occurrences then count under both.
      if (earlier.reference == *reference) {
        error = where + ": physicalid: given twice";
        return nullptr;
      }
    }
    // The cap holds for all roots together and is checked before any occurrence table is
    // allocated, so a small description that unfolds enormously is refused cheaply.
    total = std::min(saturated, total + below[*reference]);
    if (total > kMaxOccurrences) {
      error = where + ": more than " + std::to_string(kMaxOccurrences) + " occurrences in all";
      return nullptr;
    }
    Root& root = roots.emplace_back();
    root.reference = *reference;
    root.securityContexts = std::move(given.securityContexts);
  }
  if (roots.empty()) {
    error = "roots: at least one root is required";
    return nullptr;
  }

  // The occurrence table of each root, depth first, with the world placement along the stack.
  structure->rootWords_ = (roots.size() + 63) / 64;
  structure->rootsOf_.assign((references.size() + instances.size()) * structure->rootWords_, 0);
  for (std::size_t r = 0; r < roots.size(); ++r) {
    Root& root = roots[r];
    auto& occurrences = root.occurrences;
    occurrences.reserve(below[root.reference]);
    // Records that the object occurs under root r. With 2 words to a row, object 5 and root 70 set
    // bit 6 of word 5 * 2 + 1 = 11.
    auto mark = [&](std::size_t object) {
      structure->rootsOf_[object * structure->rootWords_ + r / 64] |= std::uint64_t{1} << (r % 64);
    };
    struct Level {
      std::uint32_t occurrence;
      std::size_t next;
      KUVMathTransformation world;
    };
    std::vector<Level> levels;
    // Appends one occurrence and opens its level. Since an occurrence is added on the way down, a
    // parent always has a lower index than its children, and its depth is known when theirs is
    // computed.
    auto enter = [&](std::uint32_t parent, std::uint32_t instanceIndex,
                     std::uint32_t referenceIndex, const KUVMathTransformation& world) {
      const auto index = static_cast<std::uint32_t>(occurrences.size());
      Occurrence& occurrence = occurrences.emplace_back();
      occurrence.parent = parent;
      occurrence.instance = instanceIndex;
      occurrence.reference = referenceIndex;
      occurrence.depth = parent == Occurrence::kNone ? 0 : occurrences[parent].depth + 1;
      const Reference& reference = references[referenceIndex];
      // geometric tells whether the reference has a box of its own, hasBox whether it or anything
      // below it has one. An assembly without its own box can thus have hasBox but not geometric.
      occurrence.geometric = reference.ownBox.has_value();
      if (reference.box) {
        occurrence.hasBox = true;
        occurrence.worldBox = PlaceBox(world, *reference.box);
      }
      mark(referenceIndex);
      if (instanceIndex != Occurrence::kNone) mark(references.size() + instanceIndex);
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
        // enter pushes onto levels and may move its elements, so level must not be used after this
        // call. The world matrix is held in a local for the same reason.
        enter(level.occurrence, instanceIndex, instance.child, world);
        continue;
      }
      // The descendants are all appended by now, so the subtree is the index range from the
      // occurrence up to, but not including, subtreeEnd. For a root holding a and b, with c under
      // a, the order is root, a, c, b and the ends are 4, 3, 3, 4.
      occurrences[level.occurrence].subtreeEnd = static_cast<std::uint32_t>(occurrences.size());
      levels.pop_back();
    }
    root.bounds = references[root.reference].box;
    std::vector<std::pair<Box, std::uint32_t>> boxes;
    for (std::uint32_t i = 0; i < occurrences.size(); ++i) {
      // A geometric occurrence is sure to have its worldBox filled, because the reference's box
      // starts from its own box. The index carries occurrence numbers, so the table must not be
      // reordered afterwards.
      if (occurrences[i].geometric) boxes.emplace_back(occurrences[i].worldBox, i);
    }
    root.index.Build(std::move(boxes));
  }
  return structure;
}

std::optional<ProductStructure::ObjectRef> ProductStructure::Find(
    std::string_view physicalId) const {
  const auto it = byId_.find(physicalId);
  if (it == byId_.end()) return std::nullopt;
  return it->second;
}

// Does no range check: the ref has to come from Find on this same structure.
const StructureObject& ProductStructure::Object(ObjectRef ref) const noexcept {
  if (ref.isInstance) return instances_[ref.index];
  return references_[ref.index];
}

// Gives null for an unknown id, for an instance and for a reference that is not a root. It does
// not test visibility, which is left to the caller.
const Root* ProductStructure::FindRoot(std::string_view physicalId) const {
  const auto found = Find(physicalId);
  if (!found || found->isInstance) return nullptr;
  for (const Root& root : roots_) {
    if (root.reference == found->index) return &root;
  }
  return nullptr;
}

// Reads the rows that Build marked, with the same offset for instances: among 40 references,
// instance 2 has row 42. One visible root above the object is enough, and an object that occurs
// under no root is visible to nobody.
bool ProductStructure::ObjectVisibleTo(ObjectRef ref, std::string_view securityContext) const {
  const std::size_t object = ref.isInstance ? references_.size() + ref.index : ref.index;
  for (std::size_t r = 0; r < roots_.size(); ++r) {
    const bool occursUnder = (rootsOf_[object * rootWords_ + r / 64] >> (r % 64)) & 1U;
    if (occursUnder && roots_[r].VisibleTo(securityContext)) return true;
  }
  return false;
}

// Counts a part once for each place it is used under each root, so the sum can far exceed the
// number of objects; Build has kept it within kMaxOccurrences.
std::size_t ProductStructure::OccurrenceCount() const noexcept {
  std::size_t count = 0;
  for (const Root& root : roots_) count += root.occurrences.size();
  return count;
}

}  // namespace refindex
