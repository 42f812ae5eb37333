#pragma once
// What request documents are compared with: the fixed label of a test's clock and user, the texts
// every expand request holds, and a fixture that fixes clock and user.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "KUVTestHost.h"

namespace navtest {

// The label of every batch built under LabelledRequestTest.
inline const std::string kLabel = "Classification-U-20250203_140509";
// The fixed exclusion term of the AND filter, and the standard output selection.
inline const std::string kExclusion =
    R"json({"and_not":{"left":{"all":1},"right":{"sequence_filter":{"sequence":[{"uql":"NOT (((typecode:0 OR typecode:1) AND (rx4n_58_globaltype:\"rx4n:Document\" OR rx4n_58_globaltype:\"rx4n:Part\")) OR (typecode:2))"}]}}}})json";
inline const std::string kStandardOutputs =
    R"({"select_object":["physicalid","majorid","logicalid","rx4n:type","matrixtxt","3dthbvvs","3dthbwms","pqmvvs","pqmwms"],"select_relation":["physicalid","majorid","logicalid","rx4n:type","matrixtxt"],"format":"entity_relation_occurrence","hits":{"predefined_computation":["thumbnail_3d_fallback_pqm"]}})";

// Replaces $LABEL, $EXCL and $OUT in an expected text.
inline std::string Fill(std::string text) {
  const std::pair<std::string, std::string> substitutions[] = {
      {"$LABEL", kLabel}, {"$EXCL", kExclusion}, {"$OUT", kStandardOutputs}};
  for (const auto& [name, value] : substitutions) {
    for (auto at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  }
  return text;
}

// Fixes the clock at 2025-02-03 14:05:09 and connects user U with security context SC.
class LabelledRequestTest : public testing::Test {
protected:
  kuvtest::ScopedClock clock_{kuvtest::LocalTime(2025, 2, 3, 14, 5, 9)};
  kuvtest::ScopedConnection connection_{"SC", "U"};
};

}  // namespace navtest
