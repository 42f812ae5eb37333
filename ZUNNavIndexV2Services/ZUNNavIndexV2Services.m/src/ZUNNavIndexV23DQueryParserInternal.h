#pragma once
// Shared by the parser's source files and the view reading.
#include "navindex/KUVOmxJson.h"
#include "navindex/KUVResult.h"

namespace zun_navindex {

// The source name under which the parser reports developer diagnostics.
inline constexpr const char* kParserSource =
    "ZUNNavIndexV2Services.m/src/ZUNNavIndexV23DQueryParser";

// The most memory one record of a hit takes beyond the texts it copies: the record (296 bytes),
// its identifier's block, and its share of the look-up table, which holds 2 to 4 slots of 32 bytes
// per record and, while it grows, the old slots beside the new ones. bench/peak_memory measures
// about 610 for the smallest distinct hits. The view reading's hits take less.
inline constexpr long long kWorstBytesPerRecord = 640;

// What the classic box reading's copy of a path cut to a matching length takes: an element of 32
// bytes for each id kept, and the array with its entry in the path list. Counted before each copy
// is made, so that many lengths over a long path cannot take memory beyond the budget.
inline constexpr long long kBytesPerCutElement = 32;
inline constexpr long long kBytesPerCutPath = 128;

// Reads the first error of an "errors" answer: an INVALID_CONFIG one with a reason is shown to
// the user (the part of the reason after its first colon). Always S_OK.
HRESULT ShowErrorAnswer(const KUVOmxJsonObject& error);

}  // namespace zun_navindex
