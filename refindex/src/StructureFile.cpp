// Reading the data file into a structure description: every member checked for its type, unknown
// members refused (a misspelt "matrix" must not silently become the identity).
#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "navindex/KUVOmxJson.h"
#include "refindex/ProductStructure.h"

namespace refindex {

namespace {

using Kind = KUVOmxAny::Kind;

// Collects the first error, prefixed with where it was found.
class FileReader {
public:
  // Keeps a reference, so the string must outlive the reader. Load passes its local problem text
  // here and adds the source name afterwards.
  explicit FileReader(std::string& error) : error_(error) {}

  // The false result lets a caller write "return Fail(...)". The text is overwritten, not appended
  // to, so the first error survives because callers stop at the first false. Fail("roots",
  // "required") gives "roots: required", and an empty where leaves out the prefix.
  bool Fail(std::string_view where, std::string_view message) {
    error_.assign(where);
    if (!where.empty()) error_.append(": ");
    error_.append(message);
    return false;
  }

  // Refuses members other than the known ones.
  bool OnlyMembers(const KUVOmxAny& object, std::string_view where,
                   std::initializer_list<std::string_view> known) {
    auto items = object.MapItems();
    KUVOmxKeyString key;
    KUVOmxAny value;
    while (items.nextItem(key, value) == S_OK) {
      if (std::find(known.begin(), known.end(), key.view()) == known.end())
        return Fail(where, "unknown member \"" + std::string(key.view()) + "\"");
    }
    return true;
  }

  // A member that must be a string (required) or may be absent (then empty).
  bool Text(const KUVOmxAny& object, const char* key, std::string_view where, bool required,
            std::string& out) {
    // An absent optional member leaves out as it was, which is empty for a freshly added item.
    KUVOmxAny value;
    if (object.MapGetValue(key, value) != S_OK)
      return required ? Fail(where, std::string(key) + ": required") : true;
    if (!value.IsString()) return Fail(where, std::string(key) + ": expected a string");
    out.assign(value.StringView());
    // A required member that is present but empty is refused with the same message as a missing
    // one, while an optional member may be an empty string.
    if (required && out.empty()) return Fail(where, std::string(key) + ": required");
    return true;
  }

  // Sets no error text, so the caller must call Fail with a message that fits its member. The
  // array length must equal count exactly, out needs room for count values, and a failure midway
  // leaves the earlier ones written.
  bool Numbers(const KUVOmxAny& value, std::size_t count, double* out) {
    if (!value.IsArray() || value.Size() != static_cast<int>(count)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      // Elements are numbered from 1 here, so out[0] is filled from value[1].
      if (value[static_cast<int>(i) + 1].GetDouble(out[i]) != S_OK || !std::isfinite(out[i]))
        return false;
    }
    return true;
  }

  // Absent attributes are accepted and add nothing. Values must be strings, so a number such as 5
  // is refused rather than converted, and pairs are appended in the order the map yields them.
  bool AttributeMap(const KUVOmxAny& object, std::string_view where, Attributes& out) {
    KUVOmxAny map;
    if (object.MapGetValue("attributes", map) != S_OK) return true;
    if (!map.IsMap()) return Fail(where, "attributes: expected an object");
    auto items = map.MapItems();
    KUVOmxKeyString key;
    KUVOmxAny value;
    while (items.nextItem(key, value) == S_OK) {
      if (!value.IsString())
        return Fail(where, "attributes: \"" + std::string(key.view()) + "\": expected a string");
      out.emplace_back(std::string(key.view()), std::string(value.StringView()));
    }
    return true;
  }

  bool Reference(const KUVOmxAny& object, std::string_view collectionWhere,
                 StructureDescription::Reference& out) {
    if (!object.IsMap()) return Fail(collectionWhere, "expected an object");
    std::string where(collectionWhere);
    // The id is read before the other members so that later errors can name the object. A third
    // reference without a type is reported as "references[2] (ID): type: required", with its own
    // id in place of ID, while a missing id leaves just the position.
    if (!Text(object, "physicalid", where, true, out.physicalId)) return false;
    where.append(" (").append(out.physicalId).append(")");
    if (!OnlyMembers(object, where, {"physicalid", "type", "label", "attributes", "box"}) ||
        !Text(object, "type", where, true, out.type) ||
        !Text(object, "label", where, false, out.label) ||
        !AttributeMap(object, where, out.attributes))
      return false;
    KUVOmxAny box;
    if (object.MapGetValue("box", box) == S_OK) {
      KUVOmxAny min;
      KUVOmxAny max;
      double low[3];
      double high[3];
      // Exactly two members with both min and max found leaves no room for an unknown one, so
      // OnlyMembers is not needed for the box.
      if (!box.IsMap() || box.Size() != 2 || box.MapGetValue("min", min) != S_OK ||
          box.MapGetValue("max", max) != S_OK || !Numbers(min, 3, low) || !Numbers(max, 3, high))
        return Fail(where,
                    "box: expected {\"min\": [x, y, z], \"max\": [x, y, z]} with finite numbers");
      out.box = Box{{low[0], low[1], low[2]}, {high[0], high[1], high[2]}};
    }
    return true;
  }

  // Follows the same order as Reference, id first. Here parent and child are checked just for
  // being non-empty strings; whether they name known references is not looked at in this step.
  bool Instance(const KUVOmxAny& object, std::string_view collectionWhere,
                StructureDescription::Instance& out) {
    if (!object.IsMap()) return Fail(collectionWhere, "expected an object");
    std::string where(collectionWhere);
    if (!Text(object, "physicalid", where, true, out.physicalId)) return false;
    where.append(" (").append(out.physicalId).append(")");
    if (!OnlyMembers(object, where,
                     {"physicalid", "type", "label", "attributes", "parent", "child", "matrix"}) ||
        !Text(object, "type", where, true, out.type) ||
        !Text(object, "label", where, false, out.label) ||
        !AttributeMap(object, where, out.attributes) ||
        !Text(object, "parent", where, true, out.parent) ||
        !Text(object, "child", where, true, out.child))
      return false;
    KUVOmxAny matrix;
    // Without a matrix member the description keeps its default; a matrix that is present must be
    // complete, since a wrong length or a non-finite number is refused.
    if (object.MapGetValue("matrix", matrix) == S_OK) {
      std::array<double, KUVMathTransformation::kCoefficientCount> coefficients{};
      if (!Numbers(matrix, coefficients.size(), coefficients.data()))
        return Fail(where, "matrix: expected 12 finite numbers");
      out.matrix = KUVMathTransformation(coefficients);
    }
    return true;
  }

  // Absent security_contexts and an empty array both leave the list empty, and PrintRoots then
  // prints no "seen by" part for such a root.
  bool Root(const KUVOmxAny& object, std::string_view collectionWhere,
            StructureDescription::Root& out) {
    if (!object.IsMap()) return Fail(collectionWhere, "expected an object");
    std::string where(collectionWhere);
    if (!Text(object, "physicalid", where, true, out.physicalId)) return false;
    where.append(" (").append(out.physicalId).append(")");
    if (!OnlyMembers(object, where, {"physicalid", "security_contexts"})) return false;
    KUVOmxAny contexts;
    if (object.MapGetValue("security_contexts", contexts) == S_OK) {
      if (!contexts.IsArray())
        return Fail(where, "security_contexts: expected an array of strings");
      for (int i = 1; i <= contexts.Size(); ++i) {
        const KUVOmxAny context = contexts[i];
        if (!context.IsString())
          return Fail(where, "security_contexts: expected an array of strings");
        out.securityContexts.emplace_back(context.StringView());
      }
    }
    return true;
  }

  // Reads one top-level array, with read being the FileReader method for a single item. A missing
  // array is an error just when required, and an empty one is accepted in either case.
  template <class Item, class Read>
  bool Collection(const KUVOmxAny& document, const char* key, bool required, std::vector<Item>& out,
                  Read read) {
    KUVOmxAny array;
    if (document.MapGetValue(key, array) != S_OK) return required ? Fail(key, "required") : true;
    if (!array.IsArray()) return Fail(key, "expected an array");
    out.reserve(static_cast<std::size_t>(array.Size()));
    KUVOmxAny element;
    for (int i = 1; i <= array.Size(); ++i) {
      array.GetElement(i, element);
      // GetElement counts from 1 but messages count from 0, as JSON readers expect: i = 3 in
      // "instances" is reported as "instances[2]".
      const std::string where = std::string(key) + "[" + std::to_string(i - 1) + "]";
      // The item is added first and filled in place, so a failure leaves a half-read item at the
      // end of out. That does no harm because Load drops the whole description on failure.
      if (!(this->*read)(element, where, out.emplace_back())) return false;
    }
    return true;
  }

private:
  std::string& error_;
};

}  // namespace

// Checks run from the outside in: valid JSON, an object, known members, the date, the three
// collections, and then Build on the finished description. The first failure returns null with
// error set to the source name followed by the problem; on success this function itself leaves
// error alone.
std::unique_ptr<const ProductStructure> ProductStructure::Load(std::string_view json,
                                                               std::string_view source,
                                                               std::string& error) {
  std::string problem;
  // Captures by reference, so it reads problem as it stands when called, after the reader or Build
  // has filled it in.
  auto fail = [&]() -> std::unique_ptr<const ProductStructure> {
    error = std::string(source) + ": " + problem;
    return nullptr;
  };
  KUVOmxAny document;
  if (KUVOmxJson::parse(KUVOmxUTF8String(json), document) != S_OK) {
    problem = "not valid JSON";
    return fail();
  }
  FileReader reader(problem);
  StructureDescription description;
  // Must come before OnlyMembers, which walks the document as a map without testing its kind.
  if (!document.IsMap()) {
    reader.Fail("", "expected a JSON object");
    return fail();
  }
  if (!reader.OnlyMembers(document, "", {"index_date", "references", "instances", "roots"}))
    return fail();
  KUVOmxAny date;
  if (document.MapGetValue("index_date", date) == S_OK &&
      date.GetInteger(description.indexDate) != S_OK) {
    reader.Fail("index_date", "expected an integer");
    return fail();
  }
  // The || chain stops at the first collection that fails, so a later one cannot overwrite its
  // message. Instances may be missing, but references and roots may not.
  if (!reader.Collection(document, "references", true, description.references,
                         &FileReader::Reference) ||
      !reader.Collection(document, "instances", false, description.instances,
                         &FileReader::Instance) ||
      !reader.Collection(document, "roots", true, description.roots, &FileReader::Root))
    return fail();
  // Build writes its own errors into problem as well, so they get the same source prefix as
  // reading errors. The description is moved from and must not be used after this.
  auto structure = Build(std::move(description), problem);
  if (!structure) return fail();
  return structure;
}

}  // namespace refindex
