#pragma once
// Reading request documents: every member checked, every fault a RequestError whose text names
// the member by its path in the document ("batch.expands[0].filter.and.filters[1]: ..."), which
// the service answers as a 400.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "navindex/KUVMath.h"
#include "navindex/KUVOmxJson.h"
#include "refindex/ProductStructure.h"

namespace refindex {

class RequestError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void Refuse(const std::string& where, std::string_view message) {
  throw RequestError(where.empty() ? std::string(message) : where + ": " + std::string(message));
}

inline std::string Member(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : where + "." + std::string(key);
}

inline std::string Element(const std::string& where, int position) {
  return where + "[" + std::to_string(position - 1) + "]";
}

// The members of an object, each required to be one of the known ones.
inline void RequireObject(const KUVOmxAny& value, const std::string& where,
                          std::initializer_list<std::string_view> known) {
  if (!value.IsMap()) Refuse(where, "expected an object");
  auto items = value.MapItems();
  KUVOmxKeyString key;
  KUVOmxAny member;
  while (items.nextItem(key, member) == S_OK) {
    bool isKnown = false;
    for (std::string_view name : known) isKnown = isKnown || name == key.view();
    if (!isKnown) Refuse(where, "unknown member \"" + std::string(key.view()) + "\"");
  }
}

inline std::optional<KUVOmxAny> Optional(const KUVOmxAny& object, const char* key) {
  KUVOmxAny value;
  if (object.MapGetValue(key, value) != S_OK) return std::nullopt;
  return value;
}

inline KUVOmxAny Required(const KUVOmxAny& object, const char* key, const std::string& where) {
  KUVOmxAny value;
  if (object.MapGetValue(key, value) != S_OK) Refuse(Member(where, key), "required");
  return value;
}

inline const KUVOmxAny& RequireArray(const KUVOmxAny& value, const std::string& where) {
  if (!value.IsArray()) Refuse(where, "expected an array");
  return value;
}

inline std::string_view RequireString(const KUVOmxAny& value, const std::string& where) {
  if (!value.IsString()) Refuse(where, "expected a string");
  return value.StringView();
}

// A JSON number. The client writes a value that is not finite as null: refused, by name.
inline double RequireNumber(const KUVOmxAny& value, const std::string& where) {
  double number = 0.0;
  if (value.IsNull()) Refuse(where, "null where a number belongs");
  if (value.GetDouble(number) != S_OK || !std::isfinite(number))
    Refuse(where, "expected a finite number");
  return number;
}

inline std::int64_t RequireInteger(const KUVOmxAny& value, const std::string& where) {
  std::int64_t number = 0;
  if (value.GetInteger(number) != S_OK) Refuse(where, "expected an integer");
  return number;
}

// A JSON string holding a decimal number, as the ray and the frustum are sent.
inline double RequireNumberText(const KUVOmxAny& value, const std::string& where) {
  if (value.IsNull()) Refuse(where, "null where a number belongs");
  const std::string_view text = RequireString(value, where);
  double number = 0.0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (code != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
    Refuse(where, "expected a decimal number in a string, got \"" +
                      std::string(text.substr(0, 40)) + "\"");
  return number;
}

template <class Read>
KUVMathPoint RequireTriple(const KUVOmxAny& value, const std::string& where, Read read) {
  if (!value.IsArray() || value.Size() != 3) Refuse(where, "expected an array of 3 numbers");
  return {read(value[1], Element(where, 1)), read(value[2], Element(where, 2)),
          read(value[3], Element(where, 3))};
}

inline KUVMathTransformation RequireMatrix(const KUVOmxAny& value, const std::string& where) {
  if (!value.IsArray() || value.Size() != KUVMathTransformation::kCoefficientCount)
    Refuse(where, "expected an array of 12 numbers");
  std::array<double, KUVMathTransformation::kCoefficientCount> coefficients{};
  for (int i = 1; i <= KUVMathTransformation::kCoefficientCount; ++i)
    coefficients[static_cast<std::size_t>(i - 1)] = RequireNumber(value[i], Element(where, i));
  return KUVMathTransformation(coefficients);
}

// A flag sent as the integer 1 (or 0), or as a boolean.
inline bool RequireFlag(const KUVOmxAny& value, const std::string& where) {
  bool flag = false;
  if (value.GetBoolean(flag) == S_OK) return flag;
  std::int64_t number = 0;
  if (value.GetInteger(number) == S_OK && (number == 0 || number == 1)) return number == 1;
  Refuse(where, "expected 1, 0, true or false");
}

// A member that an output selection or a fetch predicate names, resolved once per request:
// identifiers default to the physical id, "rx4n:type" and "rx4n:label" come from the type and
// the label, "matrixtxt" is made from an instance's matrix, every other name is an attribute.
class SelectedMember {
public:
  explicit SelectedMember(std::string_view name) : name_(name) {
    if (name == "physicalid")
      kind_ = Kind::PhysicalId;
    else if (name == "rx4n:type")
      kind_ = Kind::Type;
    else if (name == "rx4n:label")
      kind_ = Kind::Label;
    else if (name == "matrixtxt")
      kind_ = Kind::Matrix;
    else if (name == "majorid" || name == "logicalid")
      kind_ = Kind::Identifier;
  }

  const std::string& Name() const noexcept { return name_; }

  // The value of the object (matrixText: an instance's, or nullptr), or nullopt when it has none.
  std::optional<std::string_view> Of(const StructureObject& object,
                                     const std::string* matrixText) const {
    switch (kind_) {
      case Kind::PhysicalId:
        return object.physicalId;
      case Kind::Type:
        return object.type;
      case Kind::Label:
        return object.label;
      case Kind::Matrix:
        if (matrixText) return *matrixText;
        return std::nullopt;
      case Kind::Identifier:
        if (const std::string* given = object.Attribute(name_)) return *given;
        return object.physicalId;
      case Kind::Attribute:
        break;
    }
    if (const std::string* value = object.Attribute(name_)) return *value;
    return std::nullopt;
  }

private:
  enum class Kind { PhysicalId, Type, Label, Matrix, Identifier, Attribute };
  std::string name_;
  Kind kind_ = Kind::Attribute;
};

}  // namespace refindex
