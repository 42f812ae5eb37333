// The names and texts of result codes, as hosts print them.
#include <gtest/gtest.h>

#include "navindex/KUVOmxJson.h"
#include "navindex/KUVResult.h"

namespace {

// Checks the name and text lookups over one table: listed codes come back under their constant
// name with a fixed text, and others as 0x plus eight hex digits.
TEST(ResultName, KnownCodesByNameOthersInHex) {
  struct Case {
    HRESULT code;
    const char* name;
    const char* text;
  };
  // The last row is a positive code, so a success by its sign, yet it counts as unknown and is
  // zero-padded.
  const Case cases[] = {
      {S_OK, "S_OK", "success"},
      {E_FAIL, "E_FAIL", "failed (the thread's HTTP last error tells more after a query)"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY",
       "out of memory, or an answer above the answer memory budget"},
      {KUV_E_JSON_SYNTAX, "KUV_E_JSON_SYNTAX", "the text is not valid JSON"},
      {static_cast<HRESULT>(0x80070005u), "0x80070005", "unknown result code"},
      {2, "0x00000002", "unknown result code"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KUVResultName(c.code), c.name);
    EXPECT_EQ(KUVResultText(c.code), c.text) << c.name;
  }
}

}  // namespace
