#pragma once
// Writing JSON text straight into a string: the answers of the service can hold millions of
// values, so nothing is built as a tree first.
#include <array>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

namespace refindex::json {

// The bytes a JSON string cannot hold as they are: controls, the quote and the backslash.
inline constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// Appends text as a JSON string, quotes included. Runs of plain characters are copied at once.
inline void AppendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kNeedsEscape[c]) continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

// Appends a finite number in its shortest form that reads back to the same double.
inline void AppendNumber(std::string& out, double value) {
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, written.ptr);
}

inline void AppendNumber(std::string& out, long long value) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, written.ptr);
}

// {"error": message}: what every refused request answers.
inline std::string ErrorBody(std::string_view message) {
  std::string body = "{\"error\":";
  AppendString(body, message);
  body.push_back('}');
  return body;
}

}  // namespace refindex::json
