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

// The length of the valid UTF-8 sequence that starts at text[at], 0 when none does.
inline std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The range of the second byte, which also rules out overlong forms and surrogates.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// {"error": message}: what every refused request answers. A message can quote what the client
// sent as it came (the service's name is bytes of the address): a byte that is not UTF-8 is
// written as U+FFFD, so that the body stays JSON.
inline std::string ErrorBody(std::string_view message) {
  std::string valid;
  valid.reserve(message.size());
  for (std::size_t at = 0; at < message.size();) {
    const std::size_t length = Utf8SequenceLength(message, at);
    valid.append(length == 0 ? std::string_view("\xEF\xBF\xBD") : message.substr(at, length));
    at += length == 0 ? 1 : length;
  }
  std::string body = "{\"error\":";
  AppendString(body, valid);
  body.push_back('}');
  return body;
}

}  // namespace refindex::json
