#include "JsonLine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "navindex/KUVOmxJson.h"

namespace navindex {

namespace {

// Room for any number to_chars writes.
constexpr std::size_t kNumberRoom = 32;

// The bytes the platform's writer copies as they are: printable ASCII but the quote and the
// backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (std::size_t c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Below this, an integral double's shortest form is its digits (1e6 is written "1e+06").
constexpr double kPlainIntegers = 1e5;

}  // namespace

JsonLine::JsonLine(OutputBuffer& out, std::string_view kind) : out_(out) {
  out_.Append("{\"kind\":");
  Text(kind);
}

void JsonLine::Key(std::string_view key) {
  // Keys are this program's own plain names: written as they are, in one piece.
  char* room = out_.Reserve(key.size() + 4);
  room[0] = ',';
  room[1] = '"';
  key.copy(room + 2, key.size());
  room[key.size() + 2] = '"';
  room[key.size() + 3] = ':';
  out_.Commit(key.size() + 4);
}

void JsonLine::Text(std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(),
                                 [](char c) { return kPlain[static_cast<unsigned char>(c)]; });
  if (plain && text.size() + 2 <= OutputBuffer::kCapacity) {
    char* room = out_.Reserve(text.size() + 2);
    room[0] = '"';
    text.copy(room + 1, text.size());
    room[text.size() + 1] = '"';
    out_.Commit(text.size() + 2);
    return;
  }
  if (plain) {
    out_.Append('"');
    out_.Append(text);
    out_.Append('"');
    return;
  }
  // Escapes and the replacement of bytes that are not UTF-8 are the platform writer's: rare in
  // ids and addresses, and so left to it.
  out_.Append(KUVOmxJson::ToString(KUVOmxAny(KUVUnicodeString(text))));
}

void JsonLine::Number(double value) {
  // Zero is the most common coordinate of all (a box not given is written as zeros).
  if (value == 0 && !std::signbit(value)) {
    out_.Append('0');
    return;
  }
  if (!std::isfinite(value)) {
    out_.Append("null");
    return;
  }
  // The shortest form that reads back to the same double, with an exponent from 2^63 on (a run
  // of digits that long reads as an integer too large to hold), as the platform writes doubles.
  char* room = out_.Reserve(kNumberRoom);
  // Most coordinates and coefficients are small integers: written as integers, which is faster
  // and gives the same digits (-0 is left to the general form, which keeps its sign).
  if (std::fabs(value) < kPlainIntegers && value == std::trunc(value) &&
      (value != 0 || !std::signbit(value))) {
    const auto integer = static_cast<int>(value);
    out_.Commit(
        static_cast<std::size_t>(std::to_chars(room, room + kNumberRoom, integer).ptr - room));
    return;
  }
  const auto written = std::fabs(value) < 0x1p63 ? std::to_chars(room, room + kNumberRoom, value)
                                                 : std::to_chars(room, room + kNumberRoom, value,
                                                                 std::chars_format::scientific);
  out_.Commit(static_cast<std::size_t>(written.ptr - room));
}

void JsonLine::Triple(const KUVMathPoint& point) {
  if (point.x == 0 && point.y == 0 && point.z == 0 && !std::signbit(point.x) &&
      !std::signbit(point.y) && !std::signbit(point.z)) {
    out_.Append("[0,0,0]");
    return;
  }
  out_.Append('[');
  Number(point.x);
  out_.Append(',');
  Number(point.y);
  out_.Append(',');
  Number(point.z);
  out_.Append(']');
}

JsonLine& JsonLine::String(std::string_view key, std::string_view value) {
  Key(key);
  Text(value);
  return *this;
}

JsonLine& JsonLine::Integer(std::string_view key, long long value) {
  Key(key);
  char* room = out_.Reserve(kNumberRoom);
  out_.Commit(static_cast<std::size_t>(std::to_chars(room, room + kNumberRoom, value).ptr - room));
  return *this;
}

JsonLine& JsonLine::Unsigned(std::string_view key, unsigned long long value) {
  Key(key);
  char* room = out_.Reserve(kNumberRoom);
  out_.Commit(static_cast<std::size_t>(std::to_chars(room, room + kNumberRoom, value).ptr - room));
  return *this;
}

JsonLine& JsonLine::Boolean(std::string_view key, bool value) {
  Key(key);
  out_.Append(value ? "true" : "false");
  return *this;
}

JsonLine& JsonLine::Null(std::string_view key) {
  Key(key);
  out_.Append("null");
  return *this;
}

JsonLine& JsonLine::Strings(std::string_view key, std::span<const std::string_view> values) {
  Key(key);
  out_.Append('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out_.Append(',');
    Text(values[i]);
  }
  out_.Append(']');
  return *this;
}

JsonLine& JsonLine::Numbers(std::string_view key, std::span<const double> values) {
  Key(key);
  out_.Append('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out_.Append(',');
    Number(values[i]);
  }
  out_.Append(']');
  return *this;
}

JsonLine& JsonLine::Point(std::string_view key, const KUVMathPoint& point) {
  Key(key);
  Triple(point);
  return *this;
}

JsonLine& JsonLine::Points(std::string_view key, std::span<const KUVMathPoint> points) {
  Key(key);
  // Paths of the 3D reading have no boxes: all their corners are zeros, written in one copy.
  static constexpr std::string_view kZeros = "[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0],";
  constexpr std::size_t kZeroBytes = 8;  // "[0,0,0],"
  if (points.size() * kZeroBytes <= kZeros.size() &&
      std::all_of(points.begin(), points.end(), [](const KUVMathPoint& p) {
        return p.x == 0 && p.y == 0 && p.z == 0 && !std::signbit(p.x) && !std::signbit(p.y) &&
               !std::signbit(p.z);
      })) {
    out_.Append('[');
    if (!points.empty()) out_.Append(kZeros.substr(0, points.size() * kZeroBytes - 1));
    out_.Append(']');
    return *this;
  }
  out_.Append('[');
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) out_.Append(',');
    Triple(points[i]);
  }
  out_.Append(']');
  return *this;
}

void JsonLine::End() {
  out_.Append("}\n");
}

}  // namespace navindex
