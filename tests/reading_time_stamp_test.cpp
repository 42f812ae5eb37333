// A hit's time stamp is read in place; these tests hold that reading against the platform's
// KUVUnicodeString::ConvertToNum, whose accept and reject rules it has to keep.
#include <gtest/gtest.h>

#include <string>

#include "navindex/KUVText.h"
#include "reading/ZUNNavIndexV2ResultMembers.h"

namespace {

int ConvertToNumReading(const std::string& text) {
  int value = 0;
  if (!text.empty()) KUVUnicodeString(text).ConvertToNum(&value, "%d");
  return value;
}

TEST(ReadingTimeStamp, ReadsAsConvertToNumDoes) {
  struct Case {
    const char* text;
    int value;
  };
  const Case cases[] = {
      {"1700000000", 1700000000},
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"+5", 5},
      {"-17", -17},
      {"2147483647", 2147483647},
      {"+2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", 0},   // one past int
      {"-2147483649", 0},  // one below it
      {"99999999999999999999999", 0},
      {"0000000000000000000000000042", 42},  // leading zeros are no overflow
      {"-0000000000000000000002147483648", -2147483647 - 1},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"+-3", 0},
      {"-+3", 0},
      {"++3", 0},
      {"--3", 0},
      {" 12", 0},
      {"12 ", 0},
      {"12abc", 0},
      {"1.5", 0},
      {"1e3", 0},
      {"0x10", 0},
      {"1/2", 0},  // the characters just below and above the digits
      {"1:2", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zun_navindex::TimeStamp(c.text), c.value) << c.text;
    EXPECT_EQ(zun_navindex::TimeStamp(c.text), ConvertToNumReading(c.text)) << c.text;
  }
  // A text that ends at the view's end and not at a NUL: the bytes after it are not read.
  const std::string longer = "12345x";
  EXPECT_EQ(zun_navindex::TimeStamp(std::string_view(longer).substr(0, 5)), 12345);
}

}  // namespace
