#pragma once
// The product structure that the reference index service answers from: references, the
// instances that place one reference under another, and the indexed roots, each with the table of
// its occurrences and a spatial index over their world boxes. Built once, immutable afterwards:
// requests on any number of threads read it without locks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "navindex/KUVMath.h"
#include "refindex/Geometry.h"
#include "refindex/SpatialIndex.h"

namespace refindex {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// What a structure is made of, before it is checked and indexed: what the data file holds, or
// what the synthetic generator makes.
struct StructureDescription {
  struct Reference {
    std::string physicalId;
    std::string type;
    std::string label;  // empty: the physical id
    Attributes attributes;
    std::optional<Box> box;  // the reference's own geometry, in its coordinates
  };
  struct Instance {
    std::string physicalId;
    std::string type;
    std::string label;
    Attributes attributes;
    std::string parent;  // reference ids
    std::string child;
    KUVMathTransformation matrix;
  };
  struct Root {
    std::string physicalId;
    std::vector<std::string> securityContexts;  // empty: every context sees the root
  };

  std::int64_t indexDate = 0;
  std::vector<Reference> references;
  std::vector<Instance> instances;
  std::vector<Root> roots;
};

// A reference or an instance, as the answers show it.
struct StructureObject {
  std::string physicalId;
  std::string type;
  std::string label;
  Attributes attributes;  // sorted by name
  // The physical id as a JSON string, quotes included, written once at load: answers repeat it
  // on every path that passes the object.
  std::string jsonId;

  // An attribute's value, or nullptr.
  const std::string* Attribute(std::string_view name) const noexcept;
};

struct Reference : StructureObject {
  std::optional<Box> ownBox;
  // The box of all geometry at and below this reference, in its coordinates; none when there is
  // no geometry below it.
  std::optional<Box> box;
  std::vector<std::uint32_t> instances;  // the instances placed under it, in file order
};

struct Instance : StructureObject {
  std::uint32_t parent = 0;  // reference indices
  std::uint32_t child = 0;
  KUVMathTransformation matrix;
  std::string matrixText;  // 12 shortest round-trip numbers, comma-separated
};

// One path from a root down to a reference. The occurrences of a root are stored in depth-first
// pre-order, so that the occurrences below one are the range [its index, subtreeEnd).
struct Occurrence {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  std::uint32_t parent = kNone;    // occurrence index; kNone for the root occurrence
  std::uint32_t instance = kNone;  // the instance that ends the path; kNone for the root
  std::uint32_t reference = 0;
  std::uint32_t depth = 0;  // instances along the path
  std::uint32_t subtreeEnd = 0;
  bool geometric = false;  // its reference has geometry of its own
  bool hasBox = false;     // there is geometry at or below it: worldBox holds its box
  Box worldBox;
};

struct Root {
  std::uint32_t reference = 0;
  std::vector<std::string> securityContexts;
  std::vector<Occurrence> occurrences;
  std::optional<Box> bounds;  // of every occurrence's geometry
  SpatialIndex index;         // geometric occurrences by world box

  // Whether a request made with this security context may see the root.
  bool VisibleTo(std::string_view securityContext) const noexcept;
};

class ProductStructure {
public:
  // A structure may have at most maxOccurrences occurrences over all its roots: repeated
  // sub-assemblies multiply, and a small file must not be able to ask for more memory than the
  // machine has. The default takes half the physical memory at the measured memory of a loaded
  // occurrence (docs/REFERENCE_SERVICE.md); no cap goes beyond what occurrence numbers can hold.
  static constexpr std::size_t kBytesPerOccurrence = 149;
  static constexpr std::size_t kLargestMaxOccurrences = Occurrence::kNone - 1;
  static std::size_t MaxOccurrencesFor(std::uint64_t physicalMemoryBytes) noexcept;
  // MaxOccurrencesFor this machine's physical memory.
  static std::size_t DefaultMaxOccurrences() noexcept;

  // Checks and indexes a description. nullptr, with a message naming the object and the field in
  // error, when it is not sound.
  static std::unique_ptr<const ProductStructure> Build(
      StructureDescription description, std::string& error,
      std::size_t maxOccurrences = DefaultMaxOccurrences());
  // Reads the data file format (docs/REFERENCE_SERVICE.md). source names the text in messages.
  static std::unique_ptr<const ProductStructure> Load(
      std::string_view json, std::string_view source, std::string& error,
      std::size_t maxOccurrences = DefaultMaxOccurrences());

  std::int64_t IndexDate() const noexcept { return indexDate_; }
  const std::vector<Reference>& References() const noexcept { return references_; }
  const std::vector<Instance>& Instances() const noexcept { return instances_; }
  const std::vector<Root>& Roots() const noexcept { return roots_; }

  // A reference or instance by physical id.
  struct ObjectRef {
    bool isInstance = false;
    std::uint32_t index = 0;
  };
  std::optional<ObjectRef> Find(std::string_view physicalId) const;
  const StructureObject& Object(ObjectRef ref) const noexcept;
  // The root whose reference has this physical id, or nullptr.
  const Root* FindRoot(std::string_view physicalId) const;
  // Whether a request made with this security context may see the object: it occurs under a
  // root that the context sees.
  bool ObjectVisibleTo(ObjectRef ref, std::string_view securityContext) const;

  std::size_t OccurrenceCount() const noexcept;

  // What the library's fixed filter cannot keep for want of an attribute: the references without
  // "typecode", or with a typecode of 0 or 1 but no "rx4n:globaltype", which its expand and ray
  // queries never answer. Their number and first five ids, as a warning's text; empty when none.
  std::string FilterAttributesWarning() const;

private:
  ProductStructure() = default;

  std::int64_t indexDate_ = 0;
  std::vector<Reference> references_;
  std::vector<Instance> instances_;
  std::vector<Root> roots_;
  std::unordered_map<std::string_view, ObjectRef> byId_;  // views into the objects' ids
  // Per object (references, then instances), the roots it occurs under, as bits (root i: bit i
  // of word i / 64).
  std::vector<std::uint64_t> rootsOf_;
  std::size_t rootWords_ = 0;
};

}  // namespace refindex
