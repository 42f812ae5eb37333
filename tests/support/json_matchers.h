#pragma once
// Comparisons of JSON texts for tests: as parsed values where member order does not matter.
#include <gtest/gtest.h>

#include <string>

namespace navtest {

// Success when both texts are valid JSON with equal values (map members compared by key,
// whatever their order; numbers by value).
testing::AssertionResult JsonEquivalent(const std::string& actual, const std::string& expected);

}  // namespace navtest
