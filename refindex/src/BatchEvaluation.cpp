// Selections are sorted vectors of occurrence indices. Filters are evaluated while they are read,
// each restricting what the ones before it left; spatial filters ask the root's index first and
// test its candidates exactly.
#include "BatchEvaluation.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "RequestReading.h"
#include "refindex/QueryLanguage.h"

namespace refindex {

namespace {

using Occurrences = std::vector<Occurrence>;

// A set of occurrence indices of one root, sorted, or every occurrence.
struct Selection {
  // When this is set, items stays empty and says nothing about the set, so code that reads items
  // has to look at all first. It spares writing out a list as long as the occurrence table for a
  // selection that nothing has restricted yet.
  bool all = false;
  std::vector<std::uint32_t> items;

  static Selection Everything() {
    Selection selection;
    selection.all = true;
    return selection;
  }
};

// Calls visit(index) for each occurrence of within, in index order.
template <class Visit>
void ForEach(const Selection& within, std::size_t count, Visit&& visit) {
  if (within.all) {
    for (std::uint32_t i = 0; i < count; ++i) visit(i);
  } else {
    for (std::uint32_t i : within.items) visit(i);
  }
}

// Visiting goes in ascending order and only appends, so the result is sorted without a sort of its
// own. The result is an explicit list even when keep accepts every occurrence: all is never set
// here.
template <class Keep>
Selection Restrict(const Selection& within, std::size_t count, Keep&& keep) {
  Selection kept;
  ForEach(within, count, [&](std::uint32_t i) {
    if (keep(i)) kept.items.push_back(i);
  });
  return kept;
}

// The fields that a query text reads of an object.
class ObjectFields final : public QueryFields {
public:
  // Only a reference is kept, and Field returns views into the object's own strings, so the object
  // must outlive both this adapter and what Field returned. MatchSequence makes one as a temporary
  // for the length of a single Matches call.
  explicit ObjectFields(const StructureObject& object) : object_(object) {}
  std::optional<std::string_view> Field(std::string_view name) const override {
    // The three built-in names are tried first, so an attribute that is itself called "label" or
    // "type" cannot be reached through a query. These three have a value on every object, possibly
    // an empty one; an unknown attribute has none, and a term on it does not match.
    if (name == "physicalid") return object_.physicalId;
    if (name == "label") return object_.label;
    if (name == "type") return object_.type;
    if (const std::string* value = object_.Attribute(name)) return *value;
    return std::nullopt;
  }

private:
  const StructureObject& object_;
};

enum class Mode { Intersect, Inside };

// A missing mode and an empty text both mean Intersect. Any other unknown text ends in Refuse,
// which this function relies on not to return, as there is no value to give back after it.
Mode ReadMode(const KUVOmxAny& filter, const std::string& where) {
  const auto mode = Optional(filter, "intersection_mode");
  if (!mode) return Mode::Intersect;
  const std::string at = Member(where, "intersection_mode");
  const std::string_view text = RequireString(*mode, at);
  if (text.empty() || text == "intersect") return Mode::Intersect;
  if (text == "inside") return Mode::Inside;
  Refuse(at, "unknown intersection mode \"" + std::string(text) + "\"");
}

// The one member of a filter or processor object: its name and value.
std::pair<std::string, KUVOmxAny> OnlyMember(const KUVOmxAny& object, const std::string& where,
                                             std::string_view what) {
  // An empty object and one with two members are both refused, so a filter such as {"all": 1,
  // "and": {}} is an error and not a choice that depends on member order.
  if (!object.IsMap() || object.Size() != 1)
    Refuse(where, "expected an object with one " + std::string(what));
  auto items = object.MapItems();
  KUVOmxKeyString key;
  KUVOmxAny value;
  items.nextItem(key, value);
  return {std::string(key.view()), value};
}

// A batch's aggregation processors, each given at most once, with where each stands.
struct Processors {
  // The place is kept with the value because a processor is carried out long after it is read, and
  // its error messages must still name its position in the request.
  struct Given {
    std::optional<KUVOmxAny> value;
    std::string where;
  };
  Given wrap;
  Given ray;
  Given truncate;
};

// Sorts the list into one slot per kind, so the order in which a request lists its processors has
// no effect: Evaluate applies them in its own fixed order. Without the list, all three slots stay
// empty.
Processors ReadProcessors(const KUVOmxAny& batch, const std::string& where) {
  Processors read;
  const auto processors = Optional(batch, "aggregation_processors");
  if (!processors) return read;
  const std::string listWhere = Member(where, "aggregation_processors");
  RequireArray(*processors, listWhere);
  // Arrays of the platform's any type are indexed from 1 to Size(), here and in the other loops
  // over request lists, so the position handed to Element is 1-based too.
  for (int i = 1; i <= processors->Size(); ++i) {
    const std::string at = Element(listWhere, i);
    auto [name, value] = OnlyMember((*processors)[i], at, "processor");
    Processors::Given* slot = name == "wrap"       ? &read.wrap
                              : name == "ray"      ? &read.ray
                              : name == "truncate" ? &read.truncate
                                                   : nullptr;
    if (!slot) Refuse(at, "unknown processor \"" + name + "\"");
    if (slot->value) Refuse(at, "processor \"" + name + "\" given twice");
    slot->value = value;
    slot->where = Member(at, name);
  }
  return read;
}

class BatchEvaluator {
public:
  // Holds references only, so structure and root must outlive the evaluator. root must be one of
  // structure's own, because its occurrences are numbers into that structure's reference and
  // instance tables.
  BatchEvaluator(const ProductStructure& structure, const Root& root)
      : structure_(structure), root_(root), occurrences_(root.occurrences) {}

  BatchResult Evaluate(const KUVOmxAny& batch, const std::string& where);

private:
  // Each Select function returns a subset of within, sorted, and all can be set in the result only
  // when it was set in within. Chained filters and the and_not case depend on this. depth counts
  // the nesting of "and" and "and_not".
  Selection Select(const KUVOmxAny& filter, const std::string& where, const Selection& within,
                   int depth);
  Selection SelectAnd(const KUVOmxAny& value, const std::string& where, const Selection& within,
                      int depth);
  Selection SelectPrefix(const KUVOmxAny& value, const std::string& where, const Selection& within);
  Selection SelectSequence(const KUVOmxAny& value, const std::string& where,
                           const Selection& within);
  Selection SelectSphere(const KUVOmxAny& value, const std::string& where, const Selection& within);
  Selection SelectBox(const KUVOmxAny& value, const std::string& where, const Selection& within);
  Selection SelectShape(const KUVOmxAny& value, const std::string& where, const Selection& within);
  Selection SelectFrustum(const KUVOmxAny& value, const std::string& where,
                          const Selection& within);

  // Geometric occurrences of within whose world box meets region and passes exact.
  template <class Exact>
  Selection Spatial(const Selection& within, const Box& region, Exact&& exact) const;

  // The occurrence that a physical-id path names, or nullopt when it names none in this root.
  std::optional<std::uint32_t> ResolvePath(const KUVOmxAny& path, const std::string& where) const;
  // The occurrences that a list of {"physical_id_path": [...]} objects names, sorted.
  std::vector<std::uint32_t> ResolvePaths(const KUVOmxAny& paths, const std::string& where) const;
  // Which references (and, when asked, instances) every query of a sequence matches.
  struct Matches {
    // One entry per reference of the structure, nonzero where it matches. instances has the same
    // form for instances, but is left empty when they are not to count, which is how Hold tells
    // the two cases apart.
    std::vector<char> references;
    std::vector<char> instances;

    // Whether the occurrence ends at a matching reference or, when instances count, is placed by
    // a matching instance.
    bool Hold(const Occurrence& occurrence) const {
      // The root occurrence is placed by no instance and carries kNone, which must be ruled out
      // before it is used as a subscript. It can therefore hold only through its reference.
      return references[occurrence.reference] ||
             (!instances.empty() && occurrence.instance != Occurrence::kNone &&
              instances[occurrence.instance]);
    }
  };
  Matches MatchSequence(const KUVOmxAny& sequence, const std::string& where,
                        bool withInstances) const;

  // Keeps the occurrences of selected at most distance levels below an occurrence that isPrefix
  // holds for (the occurrence itself included).
  template <class IsPrefix>
  Selection KeepNear(const Selection& selected, std::int64_t distance, IsPrefix&& isPrefix) const;

  // The geometric occurrences that a ray processor's ray meets, sorted, and the parameter at which
  // it enters each.
  struct RayMeeting {
    Selection met;
    std::vector<std::pair<double, std::uint32_t>> entries;  // entry parameter, occurrence
  };
  RayMeeting MeetRay(const KUVOmxAny& ray, const std::string& where) const;
  Selection Wrap(const KUVOmxAny& wrap, const std::string& where, const Selection& selected) const;
  // What a truncate processor keeps of selected, and the matches whose lengths the paths list
  // when it asks for them.
  struct Truncation {
    Selection kept;
    std::optional<Matches> lengthsOf;
  };
  Truncation Truncate(const KUVOmxAny& truncate, const std::string& where,
                      const Selection& selected) const;
  // The occurrences of selected that the ray met, nearest first; at equal distance, in path order.
  static std::vector<std::uint32_t> InRayOrder(
      std::vector<std::pair<double, std::uint32_t>> entries,
      const std::vector<std::uint32_t>& selected);
  // For each occurrence, the lengths of its shorter prefixes that end at a match, shortest first.
  std::vector<std::vector<std::uint32_t>> MatchingLengths(
      const std::vector<std::uint32_t>& selected, const Matches& matches) const;

  const ProductStructure& structure_;
  const Root& root_;
  const Occurrences& occurrences_;
};

// region must cover every box that exact could accept: exact sees only boxes that meet region, so
// a region that is too small loses results, while one that is too large only costs more exact
// tests.
template <class Exact>
Selection BatchEvaluator::Spatial(const Selection& within, const Box& region, Exact&& exact) const {
  // The switch between the two ways lies at one eighth of the root's occurrences. With 8000
  // occurrences, 1000 items left by earlier filters are tested one by one (1000 * 8 is not above
  // 8000), and 1001 items go through the index.
  Selection selected;
  // A few occurrences left by earlier filters are tested directly; otherwise the index narrows
  // the whole root down to the boxes that meet the region.
  if (within.all || within.items.size() * 8 > occurrences_.size()) {
    std::vector<std::uint32_t> candidates;
    root_.index.Meeting(region, candidates);
    // The index gives its numbers in no order. Sorting serves both set_intersection, which needs
    // two sorted inputs, and the rule that a selection's items are sorted.
    std::sort(candidates.begin(), candidates.end());
    if (!within.all) {
      std::vector<std::uint32_t> both;
      std::set_intersection(candidates.begin(), candidates.end(), within.items.begin(),
                            within.items.end(), std::back_inserter(both));
      candidates.swap(both);
    }
    for (std::uint32_t i : candidates) {
      if (exact(occurrences_[i].worldBox)) selected.items.push_back(i);
    }
  } else {
    for (std::uint32_t i : within.items) {
      const Occurrence& occurrence = occurrences_[i];
      // The index holds geometric occurrences only, so this branch has to ask for geometric itself
      // to give the same answer. An assembly that merely has geometry below it has a world box
      // too, and would otherwise be selected here but not by the index.
      if (occurrence.geometric && Intersects(occurrence.worldBox, region) &&
          exact(occurrence.worldBox))
        selected.items.push_back(i);
    }
  }
  return selected;
}

// Walks down the occurrence table from the root, one id at a time. The first id must be the root
// reference's; each later one names an instance directly below the current occurrence, or repeats
// the reference just reached. With instance i placing A under R, the paths R, i and R, i, A name
// the same occurrence. An empty path names none.
std::optional<std::uint32_t> BatchEvaluator::ResolvePath(const KUVOmxAny& path,
                                                         const std::string& where) const {
  RequireArray(path, where);
  const auto& references = structure_.References();
  const auto& instances = structure_.Instances();
  std::optional<std::uint32_t> current;
  bool afterInstance = false;
  for (int i = 1; i <= path.Size(); ++i) {
    const std::string_view id = RequireString(path[i], Element(where, i));
    if (!current) {
      if (i > 1 || id != references[root_.reference].physicalId) return std::nullopt;
      current = 0;
      continue;
    }
    const Occurrence& occurrence = occurrences_[*current];
    // After an instance, the reference it places may be named or left out.
    if (afterInstance && id == references[occurrence.reference].physicalId) {
      // Naming the reference does not move down a level, and it is accepted once per instance:
      // with the flag cleared, the next id has to be that of an instance below.
      afterInstance = false;
      continue;
    }
    std::optional<std::uint32_t> child;
    // The first child follows its parent directly in pre-order, and each next child starts where
    // the subtree of the one before ends. If the current occurrence is 0 with subtreeEnd 6 and its
    // children are 1 (end 4) and 4 (end 6), c takes the values 1 and 4 and the loop ends at 6,
    // without touching the deeper occurrences 2, 3 and 5.
    for (std::uint32_t c = *current + 1; c < occurrence.subtreeEnd;
         c = occurrences_[c].subtreeEnd) {
      if (instances[occurrences_[c].instance].physicalId == id) {
        child = c;
        break;
      }
    }
    if (!child) return std::nullopt;
    current = child;
    afterInstance = true;
  }
  return current;
}

// A well-formed path that names nothing in this root is left out without an error, so the result
// may be shorter than the list, or empty. Callers search the result with binary_search or fold it
// into ranges, which is why it is sorted and freed of duplicates here.
std::vector<std::uint32_t> BatchEvaluator::ResolvePaths(const KUVOmxAny& paths,
                                                        const std::string& where) const {
  RequireArray(paths, where);
  std::vector<std::uint32_t> resolved;
  for (int i = 1; i <= paths.Size(); ++i) {
    const std::string at = Element(where, i);
    const KUVOmxAny entry = paths[i];
    RequireObject(entry, at, {"physical_id_path"});
    const std::string pathWhere = Member(at, "physical_id_path");
    if (const auto occurrence = ResolvePath(Required(entry, "physical_id_path", at), pathWhere))
      resolved.push_back(*occurrence);
  }
  std::sort(resolved.begin(), resolved.end());
  resolved.erase(std::unique(resolved.begin(), resolved.end()), resolved.end());
  return resolved;
}

BatchEvaluator::Matches BatchEvaluator::MatchSequence(const KUVOmxAny& sequence,
                                                      const std::string& where,
                                                      bool withInstances) const {
  RequireArray(sequence, where);
  const auto& references = structure_.References();
  const auto& instances = structure_.Instances();
  Matches matches;
  // An empty sequence names nothing.
  const char initial = sequence.Size() > 0 ? 1 : 0;
  // Every entry starts as a match and each query can only clear it, so what remains has matched
  // all queries of the sequence. Starting at 0 for an empty sequence keeps it from matching
  // everything.
  matches.references.assign(references.size(), initial);
  if (withInstances) matches.instances.assign(instances.size(), initial);
  for (int i = 1; i <= sequence.Size(); ++i) {
    const std::string at = Element(where, i);
    const KUVOmxAny entry = sequence[i];
    RequireObject(entry, at, {"uql"});
    const std::string queryWhere = Member(at, "uql");
    const std::string_view text = RequireString(Required(entry, "uql", at), queryWhere);
    std::string error;
    const auto query = Query::Parse(text, error);
    if (!query) Refuse(queryWhere, error);
    // Each reference is matched once, however many occurrences it has.
    for (std::size_t r = 0; r < references.size(); ++r) {
      if (matches.references[r])
        matches.references[r] = query->Matches(ObjectFields(references[r])) ? 1 : 0;
    }
    // The bound is the size of the match table, not of the structure's instances: the table is
    // empty when instances were not asked for, and the loop then does nothing.
    for (std::size_t n = 0; n < matches.instances.size(); ++n) {
      if (matches.instances[n])
        matches.instances[n] = query->Matches(ObjectFields(instances[n])) ? 1 : 0;
    }
  }
  return matches;
}

// Climbs from each selected occurrence through its parents, at most distance steps, and keeps it
// at the first one that isPrefix accepts. With distance 1, an occurrence at depth 3 is kept if it
// or its parent at depth 2 is accepted; with distance 0, only if it is accepted itself.
template <class IsPrefix>
Selection BatchEvaluator::KeepNear(const Selection& selected, std::int64_t distance,
                                   IsPrefix&& isPrefix) const {
  return Restrict(selected, occurrences_.size(), [&](std::uint32_t i) {
    std::uint32_t at = i;
    for (std::int64_t up = 0; up <= distance; ++up) {
      if (isPrefix(at)) return true;
      at = occurrences_[at].parent;
      // The climb ends at the root, so even a huge distance costs no more steps than the
      // occurrence is deep, and kNone is never used as a subscript.
      if (at == Occurrence::kNone) return false;
    }
    return false;
  });
}

// Dispatches on the filter's single member name. A batch's own filter has depth 0 and "and" and
// "and_not" add one for what they hold; the limit is checked before anything is read, which bounds
// the recursion on a deeply nested request.
Selection BatchEvaluator::Select(const KUVOmxAny& filter, const std::string& where,
                                 const Selection& within, int depth) {
  if (depth > kMaxFilterDepth)
    Refuse(where, "filters nested deeper than " + std::to_string(kMaxFilterDepth));
  const auto [name, value] = OnlyMember(filter, where, "filter");
  const std::string at = Member(where, name);
  if (name == "all") {
    if (!RequireFlag(value, at)) Refuse(at, "expected 1 or true");
    return within;
  }
  if (name == "and") return SelectAnd(value, at, within, depth);
  if (name == "and_not") {
    RequireObject(value, at, {"left", "right"});
    // The right side is evaluated within the left's result, so it looks only at occurrences that
    // could be removed. With left {2, 5, 9} and a right side that keeps 5 of these, {2, 9}
    // remains.
    const Selection left =
        Select(Required(value, "left", at), Member(at, "left"), within, depth + 1);
    const Selection right =
        Select(Required(value, "right", at), Member(at, "right"), left, depth + 1);
    Selection kept;
    ForEach(left, occurrences_.size(), [&](std::uint32_t i) {
      // right can be every occurrence only if left was as well, since a filter never widens what
      // it is given; nothing is then left to keep.
      if (right.all) return;
      if (!std::binary_search(right.items.begin(), right.items.end(), i)) kept.items.push_back(i);
    });
    return kept;
  }
  if (name == "prefix_filter") return SelectPrefix(value, at, within);
  if (name == "sequence_filter") return SelectSequence(value, at, within);
  if (name == "sphere_filter") return SelectSphere(value, at, within);
  if (name == "box_filter") return SelectBox(value, at, within);
  if (name == "shape_by_ref_filter") return SelectShape(value, at, within);
  if (name == "in_frustum") return SelectFrustum(value, at, within);
  Refuse(where, "unknown filter \"" + name + "\"");
}

Selection BatchEvaluator::SelectAnd(const KUVOmxAny& value, const std::string& where,
                                    const Selection& within, int depth) {
  RequireObject(value, where, {"filters"});
  const std::string listWhere = Member(where, "filters");
  const KUVOmxAny filters = Required(value, "filters", where);
  RequireArray(filters, listWhere);
  // Every filter restricts what the ones before it left, so the spatial ones, answered by the
  // index, go first, then the prefixes; the order of a conjunction does not change its result.
  auto rank = [&](int position) {
    // A malformed filter is ranked last and not refused here; Select reports it with its place
    // when its turn comes.
    const KUVOmxAny filter = filters[position];
    if (!filter.IsMap() || filter.Size() != 1) return 2;
    auto items = filter.MapItems();
    KUVOmxKeyString key;
    KUVOmxAny member;
    items.nextItem(key, member);
    const std::string_view kind = key.view();
    if (kind == "sphere_filter" || kind == "box_filter" || kind == "shape_by_ref_filter" ||
        kind == "in_frustum")
      return 0;
    return kind == "prefix_filter" ? 1 : 2;
  };
  // Positions are sorted, not the filters, so messages still name a filter's place in the request.
  // For a sequence, a prefix and a sphere filter in this order, the positions become 3, 2, 1. An
  // empty list leaves within unchanged.
  std::vector<int> order(static_cast<std::size_t>(filters.Size()));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i) + 1;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rank(a) < rank(b); });
  Selection selected = within;
  for (int position : order)
    selected = Select(filters[position], Element(listWhere, position), selected, depth + 1);
  return selected;
}

Selection BatchEvaluator::SelectPrefix(const KUVOmxAny& value, const std::string& where,
                                       const Selection& within) {
  RequireObject(value, where, {"prefix_path"});
  const std::vector<std::uint32_t> prefixes =
      ResolvePaths(Required(value, "prefix_path", where), Member(where, "prefix_path"));
  // The occurrences below a prefix are one range of the table; nested ranges fold into the outer.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  // In pre-order two subtrees are either nested or disjoint, and prefixes comes sorted, so
  // comparing with the last range is enough. Prefixes 2 (end 7), 4 (end 6) and 9 (end 12) give the
  // ranges [2, 7) and [9, 12).
  for (std::uint32_t prefix : prefixes) {
    if (!ranges.empty() && prefix < ranges.back().second) continue;
    ranges.emplace_back(prefix, occurrences_[prefix].subtreeEnd);
  }
  if (ranges.size() == 1 && ranges[0].first == 0) return within;  // the root's own path
  // The ranges are disjoint and ascending, so writing them out one after the other yields a sorted
  // selection without testing the rest of the table.
  if (within.all) {
    Selection selected;
    for (const auto& [begin, end] : ranges) {
      for (std::uint32_t i = begin; i < end; ++i) selected.items.push_back(i);
    }
    return selected;
  }
  return Restrict(within, occurrences_.size(), [&](std::uint32_t i) {
    // Finds the first range that starts after i; only the one before it can hold i. With [2, 7)
    // and [9, 12), index 8 falls to the first range and is dropped as 8 is not below 7, while 10
    // falls to the second and is kept. Without ranges, after equals begin and nothing is kept.
    auto after = std::upper_bound(
        ranges.begin(), ranges.end(), i,
        [](std::uint32_t index, const auto& range) { return index < range.first; });
    return after != ranges.begin() && i < std::prev(after)->second;
  });
}

Selection BatchEvaluator::SelectSequence(const KUVOmxAny& value, const std::string& where,
                                         const Selection& within) {
  RequireObject(value, where, {"sequence"});
  const Matches matches =
      MatchSequence(Required(value, "sequence", where), Member(where, "sequence"), false);
  // The queries were run once per reference, so each occurrence costs only a lookup. Instances are
  // not matched here: an occurrence is kept for the reference it ends at, not for the instance
  // that places it.
  return Restrict(within, occurrences_.size(), [&](std::uint32_t i) {
    return matches.references[occurrences_[i].reference] != 0;
  });
}

Selection BatchEvaluator::SelectSphere(const KUVOmxAny& value, const std::string& where,
                                       const Selection& within) {
  RequireObject(value, where, {"center", "radius", "intersection_mode"});
  const KUVMathPoint center =
      RequireTriple(Required(value, "center", where), Member(where, "center"), RequireNumber);
  const double radius = RequireNumber(Required(value, "radius", where), Member(where, "radius"));
  if (radius < 0) Refuse(Member(where, "radius"), "negative radius");
  const Mode mode = ReadMode(value, where);
  // The cube around the sphere is what the index is asked for; the exact test then removes what
  // lies in its corners. For radius 5 around the origin, a box whose nearest point is (4, 4, 0)
  // meets the cube but is about 5.66 away, and is dropped.
  const Box region{{center.x - radius, center.y - radius, center.z - radius},
                   {center.x + radius, center.y + radius, center.z + radius}};
  return Spatial(within, region, [&](const Box& box) {
    return mode == Mode::Inside ? FarthestDistance(center, box) <= radius
                                : Distance(center, box) <= radius;
  });
}

Selection BatchEvaluator::SelectBox(const KUVOmxAny& value, const std::string& where,
                                    const Selection& within) {
  RequireObject(value, where,
                {"corner_min", "corner_max", "transformation_matrix", "intersection_mode"});
  const KUVMathPoint low = RequireTriple(Required(value, "corner_min", where),
                                         Member(where, "corner_min"), RequireNumber);
  const KUVMathPoint high = RequireTriple(Required(value, "corner_max", where),
                                          Member(where, "corner_max"), RequireNumber);
  KUVMathTransformation placement;
  if (const auto matrix = Optional(value, "transformation_matrix"))
    placement = RequireMatrix(*matrix, Member(where, "transformation_matrix"));
  const Mode mode = ReadMode(value, where);
  std::string error;
  const auto volume = OrientedBox::Make(low, high, placement, error);
  if (!volume) Refuse(where, error);
  // The index can only be asked for the axis-aligned box around the volume, which for a rotated
  // one is larger than the volume itself. A square of side 2 turned by 45 degrees reaches 1.41
  // along each axis, yet the point (1.3, 1.3) within those bounds lies outside it.
  return Spatial(within, volume->Bounds(), [&](const Box& box) {
    return mode == Mode::Inside ? volume->Contains(box) : volume->Intersects(box);
  });
}

Selection BatchEvaluator::SelectShape(const KUVOmxAny& value, const std::string& where,
                                      const Selection& within) {
  RequireObject(value, where,
                {"shape_object", "transformation_matrix", "distance", "intersection_mode"});
  const std::string shapeWhere = Member(where, "shape_object");
  const KUVOmxAny shape = Required(value, "shape_object", where);
  RequireObject(shape, shapeWhere, {"physical_id"});
  const std::string_view shapeId =
      RequireString(Required(shape, "physical_id", shapeWhere), Member(shapeWhere, "physical_id"));
  KUVMathTransformation placement;
  if (const auto matrix = Optional(value, "transformation_matrix"))
    placement = RequireMatrix(*matrix, Member(where, "transformation_matrix"));
  const double distance =
      RequireNumber(Required(value, "distance", where), Member(where, "distance"));
  if (distance < 0) Refuse(Member(where, "distance"), "negative distance");
  const Mode mode = ReadMode(value, where);

  // The shape's occurrences in this root: those ending at it, or placed by it.
  std::vector<std::uint32_t> shapeOccurrences;
  // An id that the structure does not know leaves the list empty and the filter selects nothing;
  // it is not an error. The list is filled in ascending order, which set_difference needs further
  // down.
  if (const auto object = structure_.Find(shapeId)) {
    for (std::uint32_t i = 0; i < occurrences_.size(); ++i) {
      const Occurrence& occurrence = occurrences_[i];
      const bool isShape = object->isInstance ? occurrence.instance == object->index
                                              : occurrence.reference == object->index;
      if (isShape) shapeOccurrences.push_back(i);
    }
  }
  Selection selected;
  for (std::uint32_t s : shapeOccurrences) {
    // hasBox is asked for, not geometric: a sub-assembly without geometry of its own can serve as
    // the shape through the box of all that lies below it. With no geometry at all there is
    // nothing to measure a distance from.
    if (!occurrences_[s].hasBox) continue;
    const Box shapeBox = PlaceBox(placement, occurrences_[s].worldBox);
    const Box grown = shapeBox.Grown(distance);
    // The grown box is larger than the set of points within distance, because its corners lie
    // farther out. With distance 3, a box that is 3 off on two axes touches the grown box but is
    // 4.24 away, so Intersect drops it. Inside asks only that the box lies within the grown box.
    const Selection near = Spatial(within, grown, [&](const Box& box) {
      return mode == Mode::Inside ? Within(box, grown) : Distance(box, shapeBox) <= distance;
    });
    selected.items.insert(selected.items.end(), near.items.begin(), near.items.end());
  }
  // Several occurrences of the shape may have the same neighbours, so the joined lists hold
  // duplicates and are out of order until this point.
  std::sort(selected.items.begin(), selected.items.end());
  selected.items.erase(std::unique(selected.items.begin(), selected.items.end()),
                       selected.items.end());
  // Other occurrences only: the shape does not select itself.
  std::vector<std::uint32_t> others;
  // Every occurrence of the shape is removed, also one found close to another of them. Occurrences
  // below the shape are not in the list and stay selected if they pass the test.
  std::set_difference(selected.items.begin(), selected.items.end(), shapeOccurrences.begin(),
                      shapeOccurrences.end(), std::back_inserter(others));
  selected.items.swap(others);
  return selected;
}

Selection BatchEvaluator::SelectFrustum(const KUVOmxAny& value, const std::string& where,
                                        const Selection& within) {
  RequireObject(value, where,
                {"screen_width_px", "screen_height_px", "eye_position", "sight", "up", "angle",
                 "pixel_culling"});
  auto number = [&](const char* key) {
    return RequireNumberText(Required(value, key, where), Member(where, key));
  };
  auto triple = [&](const char* key) {
    return RequireTriple(Required(value, key, where), Member(where, key), RequireNumberText);
  };
  const double width = number("screen_width_px");
  const double height = number("screen_height_px");
  const KUVMathPoint eye = triple("eye_position");
  const KUVMathPoint sight = triple("sight");
  const KUVMathPoint up = triple("up");
  const double angle = number("angle");
  double culling = 0.0;
  if (Optional(value, "pixel_culling")) culling = number("pixel_culling");
  // Must come before the ratio is formed below, which divides by height.
  if (width <= 0 || height <= 0) Refuse(where, "the screen's width and height must be above 0");
  std::string error;
  const auto frustum = Frustum::Make(eye, {sight.x, sight.y, sight.z}, {up.x, up.y, up.z}, angle,
                                     width / height, error);
  if (!frustum) Refuse(where, error);
  // Checked only after the whole filter has been read, so that a bad request is refused for a root
  // without geometry too.
  if (!root_.bounds) return {};
  // No far plane: the pyramid is cut where the farthest corner of the root's geometry lies.
  const double length = std::sqrt(sight.x * sight.x + sight.y * sight.y + sight.z * sight.z);
  // Each corner's offset from the eye is projected on the sight and divided by the sight's length,
  // which Frustum::Make has ensured is not zero. For an eye at the origin, a sight of (0, 0, 2)
  // and a corner at z = 10, this gives 20 / 2 = 10.
  double depth = 0.0;
  for (int corner = 0; corner < 8; ++corner) {
    const Box& bounds = *root_.bounds;
    // The three bits of corner choose the max or min side for x, y and z, so 0 to 7 runs through
    // all eight corners: 5 is max x, min y, max z.
    const KUVMathPoint p((corner & 4) ? bounds.max.x : bounds.min.x,
                         (corner & 2) ? bounds.max.y : bounds.min.y,
                         (corner & 1) ? bounds.max.z : bounds.min.z);
    depth = std::max(
        depth,
        ((p.x - eye.x) * sight.x + (p.y - eye.y) * sight.y + (p.z - eye.z) * sight.z) / length);
  }
  // All geometry lies behind the eye or level with it, so the pyramid can show none of it.
  if (depth <= 0) return {};
  // A culling of 0 or less, or none given, turns the size test off. Otherwise a box of diagonal 1
  // at depth 100 on a screen 1000 pixels high, with a half-angle tangent of 0.5, measures 1000 /
  // (2 * 100 * 0.5) = 10 pixels and passes a culling of 10. A box whose centre is not in front of
  // the eye counts as infinitely large and is not culled by size.
  return Spatial(within, frustum->Bounds(depth), [&](const Box& box) {
    return !frustum->Excludes(box) &&
           (culling <= 0 || frustum->ProjectedSize(box, height) >= culling);
  });
}

BatchEvaluator::RayMeeting BatchEvaluator::MeetRay(const KUVOmxAny& ray,
                                                   const std::string& where) const {
  RequireObject(ray, where, {"origin", "direction"});
  const KUVMathPoint origin =
      RequireTriple(Required(ray, "origin", where), Member(where, "origin"), RequireNumberText);
  const KUVMathPoint d = RequireTriple(Required(ray, "direction", where),
                                       Member(where, "direction"), RequireNumberText);
  const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Written as a negated comparison so that a length that is not a number is refused as well as
  // zero.
  if (!(length > 0)) Refuse(Member(where, "direction"), "zero vector");
  RayMeeting meeting;
  if (!root_.bounds) return meeting;
  // A segment long enough to leave the root's geometry stands for the ray in the index.
  const double reach = FarthestDistance(origin, *root_.bounds) / length + 1.0;
  // reach is counted in lengths of the direction, which is not normalised. With the farthest
  // corner 100 away and a direction of length 2, it is 100 / 2 + 1 = 51, so the segment ends 102
  // from the origin, past all geometry.
  const KUVMathPoint end(origin.x + d.x * reach, origin.y + d.y * reach, origin.z + d.z * reach);
  std::vector<std::uint32_t> met;
  root_.index.Meeting(origin, end, met);
  for (std::uint32_t i : met) {
    // Tests the candidate against the ray itself and obtains the entry parameter. All parameters
    // are measured in the same direction vector, so they can be compared with each other when the
    // answer is put in ray order.
    if (const auto entry = RayEntry(origin, {d.x, d.y, d.z}, occurrences_[i].worldBox))
      meeting.entries.emplace_back(*entry, i);
  }
  for (const auto& [t, i] : meeting.entries) meeting.met.items.push_back(i);
  // The filters and binary searches that follow need met sorted by occurrence. entries keeps the
  // index's order until InRayOrder sorts it by distance.
  std::sort(meeting.met.items.begin(), meeting.met.items.end());
  return meeting;
}

Selection BatchEvaluator::Wrap(const KUVOmxAny& wrap, const std::string& where,
                               const Selection& selected) const {
  RequireObject(wrap, where, {"density", "sub_assemblies"});
  const std::int64_t density =
      RequireInteger(Required(wrap, "density", where), Member(where, "density"));
  if (density < 0) Refuse(Member(where, "density"), "negative density");
  // Without sub-assemblies the root occurrence is the only top, so density is simply the greatest
  // depth kept: 2 keeps depths 0, 1 and 2. A list that is given but names nothing in this root
  // replaces that default and keeps nothing.
  std::vector<std::uint32_t> tops{0};
  if (const auto subAssemblies = Optional(wrap, "sub_assemblies"))
    tops = ResolvePaths(*subAssemblies, Member(where, "sub_assemblies"));
  return KeepNear(selected, density,
                  [&](std::uint32_t i) { return std::binary_search(tops.begin(), tops.end(), i); });
}

BatchEvaluator::Truncation BatchEvaluator::Truncate(const KUVOmxAny& truncate,
                                                    const std::string& where,
                                                    const Selection& selected) const {
  RequireObject(truncate, where,
                {"prefix_filter", "sequence_filter", "max_distance_from_prefix",
                 "compute_matching_subpaths_lengths", "match_only_refs"});
  const auto prefix = Optional(truncate, "prefix_filter");
  const auto sequence = Optional(truncate, "sequence_filter");
  // The two has_value results are equal when both filters are given and when neither is, and both
  // cases are refused.
  if (prefix.has_value() == sequence.has_value())
    Refuse(where, "expected either \"prefix_filter\" or \"sequence_filter\"");
  std::int64_t distance = 0;
  if (const auto given = Optional(truncate, "max_distance_from_prefix")) {
    distance = RequireInteger(*given, Member(where, "max_distance_from_prefix"));
    if (distance < 0) Refuse(Member(where, "max_distance_from_prefix"), "negative distance");
  }
  bool computeLengths = false;
  if (const auto flag = Optional(truncate, "compute_matching_subpaths_lengths"))
    computeLengths = RequireFlag(*flag, Member(where, "compute_matching_subpaths_lengths"));
  bool onlyReferences = true;
  if (const auto flag = Optional(truncate, "match_only_refs"))
    onlyReferences = RequireFlag(*flag, Member(where, "match_only_refs"));
  Truncation truncation;
  if (prefix) {
    const std::string prefixWhere = Member(where, "prefix_filter");
    RequireObject(*prefix, prefixWhere, {"prefix_path"});
    const std::vector<std::uint32_t> tops = ResolvePaths(
        Required(*prefix, "prefix_path", prefixWhere), Member(prefixWhere, "prefix_path"));
    truncation.kept = KeepNear(selected, distance, [&](std::uint32_t i) {
      return std::binary_search(tops.begin(), tops.end(), i);
    });
    return truncation;  // no lengths: they count matches, which a prefix truncation has none of
  }
  const std::string sequenceWhere = Member(where, "sequence_filter");
  RequireObject(*sequence, sequenceWhere, {"sequence"});
  // Instances take part only when match_only_refs is given as false; otherwise their table stays
  // empty and Hold looks at references alone.
  Matches matches = MatchSequence(Required(*sequence, "sequence", sequenceWhere),
                                  Member(sequenceWhere, "sequence"), !onlyReferences);
  truncation.kept =
      KeepNear(selected, distance, [&](std::uint32_t i) { return matches.Hold(occurrences_[i]); });
  // The matches may be moved away only now, because the lambda passed to KeepNear above reads them
  // by reference.
  if (computeLengths) truncation.lengthsOf = std::move(matches);
  return truncation;
}

std::vector<std::uint32_t> BatchEvaluator::InRayOrder(
    std::vector<std::pair<double, std::uint32_t>> entries,
    const std::vector<std::uint32_t>& selected) {
  // Pairs compare by entry parameter first and occurrence index second, and index order is path
  // order. Entries (2.5, 7), (1.0, 9) and (2.5, 3) become 9, 3, 7; with 9 no longer selected, the
  // answer is 3, 7. selected must still be sorted by index when it is passed in.
  std::sort(entries.begin(), entries.end());
  std::vector<std::uint32_t> ordered;
  ordered.reserve(selected.size());
  for (const auto& [t, i] : entries) {
    if (std::binary_search(selected.begin(), selected.end(), i)) ordered.push_back(i);
  }
  return ordered;
}

std::vector<std::vector<std::uint32_t>> BatchEvaluator::MatchingLengths(
    const std::vector<std::uint32_t>& selected, const Matches& matches) const {
  std::vector<std::vector<std::uint32_t>> lengths(selected.size());
  for (std::size_t n = 0; n < selected.size(); ++n) {
    // Starts at the parent, so the occurrence's own full path is not among its lengths, even when
    // it ends at a match.
    for (std::uint32_t at = occurrences_[selected[n]].parent; at != Occurrence::kNone;
         at = occurrences_[at].parent) {
      const Occurrence& occurrence = occurrences_[at];
      // A path alternates references and instances and starts and ends with a reference, so depth
      // instances make 2 * depth + 1 elements: at depth 2 there are two instances and three
      // references, 5 in all.
      if (matches.Hold(occurrence)) lengths[n].push_back(2 * occurrence.depth + 1);
    }
    // The climb meets the longest prefix first; reversing puts the shortest first.
    std::reverse(lengths[n].begin(), lengths[n].end());
  }
  return lengths;
}

BatchResult BatchEvaluator::Evaluate(const KUVOmxAny& batch, const std::string& where) {
  // The processors are read first: a ray decides which occurrences the filter looks at.
  const Processors processors = ReadProcessors(batch, where);
  // The steps run in a fixed order: ray, filter, wrap, truncate. Each narrows what the one before
  // left, and without a ray the filter starts from every occurrence.
  RayMeeting ray;
  Selection candidates = Selection::Everything();
  if (processors.ray.value) {
    ray = MeetRay(*processors.ray.value, processors.ray.where);
    candidates = ray.met;
  }
  Selection selected = candidates;
  if (const auto filter = Optional(batch, "filter"))
    selected = Select(*filter, Member(where, "filter"), candidates, 0);
  if (processors.wrap.value)
    selected = Wrap(*processors.wrap.value, processors.wrap.where, selected);
  std::optional<Matches> lengthsOf;
  if (processors.truncate.value) {
    Truncation truncation =
        Truncate(*processors.truncate.value, processors.truncate.where, selected);
    selected = std::move(truncation.kept);
    lengthsOf = std::move(truncation.lengthsOf);
  }

  BatchResult result;
  result.root = &root_;
  // If nothing has restricted the selection, it is still only marked as everything and its items
  // are empty, so the indices are written out here for the result.
  if (selected.all) {
    result.occurrences.resize(occurrences_.size());
    for (std::uint32_t i = 0; i < occurrences_.size(); ++i) result.occurrences[i] = i;
  } else {
    result.occurrences = std::move(selected.items);
  }
  if (processors.ray.value)
    result.occurrences = InRayOrder(std::move(ray.entries), result.occurrences);
  // Has to follow the ray ordering, because entry n of the lengths belongs to entry n of
  // occurrences as they now stand.
  if (lengthsOf) result.matchingLengths = MatchingLengths(result.occurrences, *lengthsOf);
  return result;
}

}  // namespace

// The result keeps a pointer to root, so root must stay alive as long as the result is used. where
// is the batch's place in the request and begins the places named in error messages.
BatchResult EvaluateBatch(const ProductStructure& structure, const Root& root,
                          const KUVOmxAny& batch, const std::string& where) {
  return BatchEvaluator(structure, root).Evaluate(batch, where);
}

}  // namespace refindex
