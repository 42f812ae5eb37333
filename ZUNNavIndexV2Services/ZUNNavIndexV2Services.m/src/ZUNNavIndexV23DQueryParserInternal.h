#pragma once
// Shared by the parser's source files.
namespace zun_navindex {

// The source name under which the parser reports developer diagnostics.
inline constexpr const char* kParserSource =
    "ZUNNavIndexV2Services.m/src/ZUNNavIndexV23DQueryParser";

}  // namespace zun_navindex
