/*
 * Parses two JSON texts into value trees and walks both trees together, so texts that differ only
 * in spacing, member order or number spelling still match. The walk is recursive and gives up at
 * the first difference. Its verdict becomes a gtest result whose failure message carries the raw
 * texts.
 */
#include "json_matchers.h"

#include "KUVOmxJson.h"

namespace navtest {
namespace {

bool Equal(const KUVOmxAny& a, const KUVOmxAny& b) {
  using Kind = KUVOmxAny::Kind;
  const bool aNumber = a.GetKind() == Kind::Integer || a.GetKind() == Kind::Double;
  const bool bNumber = b.GetKind() == Kind::Integer || b.GetKind() == Kind::Double;
  // Numbers are settled before the kinds are compared, so an Integer 1 equals a Double 1.0 instead
  // of failing the kind check below.
  if (aNumber && bNumber) {
    double x = 0;
    double y = 0;
    a.GetDouble(x);
    b.GetDouble(y);
    return x == y;
  }
  if (a.GetKind() != b.GetKind()) return false;
  switch (a.GetKind()) {
    case Kind::Null:
      return true;
    case Kind::Boolean: {
      bool x = false;
      bool y = false;
      a.GetBoolean(x);
      b.GetBoolean(y);
      return x == y;
    }
    case Kind::String:
      return a.StringView() == b.StringView();
    case Kind::Array:
      if (a.Size() != b.Size()) return false;
      // Elements are numbered from 1 to Size() inclusive.
      for (int i = 1; i <= a.Size(); ++i)
        if (!Equal(a[i], b[i])) return false;
      return true;
    case Kind::Map: {
      // With the sizes already equal, looking up the members of a in b is enough: a key that only
      // b has leaves some key of a unmatched.
      if (a.Size() != b.Size()) return false;
      auto items = a.MapItems();
      KUVOmxKeyString key;
      KUVOmxAny value;
      while (SUCCEEDED(items.nextItem(key, value))) {
        KUVOmxAny other;
        if (FAILED(b.MapGetValue(key, other)) || !Equal(value, other)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

testing::AssertionResult JsonEquivalent(const std::string& actual, const std::string& expected) {
  KUVOmxAny a;
  KUVOmxAny b;
  if (FAILED(KUVOmxJson::parse(KUVOmxUTF8String(actual), a)))
    return testing::AssertionFailure() << "not valid JSON: " << actual;
  if (FAILED(KUVOmxJson::parse(KUVOmxUTF8String(expected), b)))
    return testing::AssertionFailure() << "expected text is not valid JSON: " << expected;
  if (!Equal(a, b)) return testing::AssertionFailure() << actual << "\n  differs from\n" << expected;
  return testing::AssertionSuccess();
}

}  // namespace navtest
