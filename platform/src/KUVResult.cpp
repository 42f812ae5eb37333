/*
 * Turns result codes into a symbolic name or a short text. Both lookups share one linear search of
 * a constant table, so a row added there serves both, and each has its own fallback for a code
 * without a row.
 */
#include "navindex/KUVResult.h"

#include <array>
#include <cstdio>

#include "navindex/KUVOmxJson.h"

namespace {

struct Known {
  HRESULT code;
  std::string_view name;
  std::string_view text;
};

constexpr std::array kKnown = {
    Known{S_OK, "S_OK", "success"},
    Known{S_FALSE, "S_FALSE", "success, with nothing to do or nothing found"},
    Known{E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    Known{E_NOINTERFACE, "E_NOINTERFACE", "the object does not have that interface"},
    Known{E_POINTER, "E_POINTER", "a required pointer is null"},
    Known{E_FAIL, "E_FAIL", "failed (the thread's HTTP last error tells more after a query)"},
    Known{E_UNEXPECTED, "E_UNEXPECTED", "unexpected failure"},
    Known{E_OUTOFMEMORY, "E_OUTOFMEMORY",
          "out of memory, or an answer above the answer memory budget"},
    Known{E_INVALIDARG, "E_INVALIDARG", "an argument is not valid"},
    Known{KUV_E_JSON_SYNTAX, "KUV_E_JSON_SYNTAX", "the text is not valid JSON"},
};

// The pointer leads into a table with static storage, so the views that callers take from it stay
// valid; null means the code has no row.
const Known* Find(HRESULT result) noexcept {
  for (const Known& known : kKnown) {
    if (known.code == result) return &known;
  }
  return nullptr;
}

}  // namespace

std::string KUVResultName(HRESULT result) {
  if (const Known* known = Find(result)) return std::string(known->name);
  char hex[16];
  // The unsigned cast prints a negative code as its bit pattern, and short values are padded: 26
  // becomes 0x0000001A.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
  return hex;
}

std::string_view KUVResultText(HRESULT result) noexcept {
  const Known* known = Find(result);
  return known ? known->text : "unknown result code";
}
