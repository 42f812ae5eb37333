#pragma once
// UTF-8 decoding steps shared by the platform's texts and its JSON writer.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kuv_utf8 {

// Length in bytes of the well-formed UTF-8 sequence that starts at pos (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when the bytes there are not one.
inline std::size_t ValidSequenceLength(std::string_view text, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::size_t left = text.size() - pos;
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) return 1;
  const auto cont = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return (left >= 2 && cont(pos + 1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(pos + 1) || !cont(pos + 2)) return 0;
    const std::uint8_t b1 = byte(pos + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 > 0x9F) return 0;  // UTF-16 surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(pos + 1) || !cont(pos + 2) || !cont(pos + 3)) return 0;
    const std::uint8_t b1 = byte(pos + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// End of the character that starts at pos: a byte that does not start a valid sequence is a
// character of its own.
inline std::size_t NextCharEnd(std::string_view text, std::size_t pos) noexcept {
  const std::size_t length = ValidSequenceLength(text, pos);
  return pos + (length == 0 ? 1 : length);
}

inline std::size_t CountChars(std::string_view text) noexcept {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos = NextCharEnd(text, pos)) ++count;
  return count;
}

// Byte offset of the character at index chars (the text's size when it has fewer characters).
inline std::size_t ByteOffsetOfChar(std::string_view text, std::size_t chars) noexcept {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < chars && pos < text.size(); ++i) pos = NextCharEnd(text, pos);
  return pos;
}

}  // namespace kuv_utf8
