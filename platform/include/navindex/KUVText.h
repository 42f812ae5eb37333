#pragma once
// Texts of the platform. KUVUnicodeString holds UTF-8; its character positions and lengths count
// Unicode code points (a byte that is not valid UTF-8 counts as one character). KUVString is the
// narrow text, also UTF-8 here, so a round trip between the two never changes a character.
//
// Thread safety: texts are plain values, as std::string: const use may overlap on any threads, a
// change excludes every other use of that text.
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVResult.h"

class KUV_PLATFORM_API KUVUnicodeString {
public:
  KUVUnicodeString() = default;
  KUVUnicodeString(
      const char* utf8);  // NOLINT(google-explicit-constructor): literals read naturally
  KUVUnicodeString(std::string utf8) noexcept : text_(std::move(utf8)) {}  // NOLINT
  KUVUnicodeString(std::string_view utf8) : text_(utf8) {}                 // NOLINT

  // 2 when both texts are identical (byte for byte), 1 when they differ only in ASCII letter case,
  // 0 otherwise. Callers treat only 2 as a match.
  int Compare(const KUVUnicodeString& other) const noexcept;

  // Replaces the text, keeping its buffer when it is large enough.
  KUVUnicodeString& Assign(std::string_view utf8) {
    text_.assign(utf8);
    return *this;
  }

  KUVUnicodeString& Append(const KUVUnicodeString& tail);
  KUVUnicodeString& operator+=(const KUVUnicodeString& tail) { return Append(tail); }

  // Number of characters (code points).
  int GetLengthInChar() const noexcept;
  bool IsEmpty() const noexcept { return text_.empty(); }

  // The characters [start, start + count), 0-based; clipped to the text.
  KUVUnicodeString SubString(int start, int count) const;

  // Search modes of SearchSubString.
  static constexpr int kFirstOccurrence = 1;
  // Character position (0-based) of the first occurrence of what at or after start, or -1 when
  // there is none. Mode kFirstOccurrence is the only search mode; any other mode finds nothing.
  int SearchSubString(const KUVUnicodeString& what, int start = 0,
                      int mode = kFirstOccurrence) const;

  // Reads the whole text as a number in the given scanf-like format; only "%d" is known: a
  // decimal 32-bit signed integer with an optional sign and nothing else. Anything else sets
  // *value to 0 and returns E_FAIL.
  HRESULT ConvertToNum(int* value, const char* format = "%d") const;

  // The UTF-8 bytes, NUL-terminated; valid until the text changes.
  const char* ConvertToChar() const noexcept { return text_.c_str(); }
  const char* CastToCharPtr() const noexcept { return text_.c_str(); }

  const std::string& str() const noexcept { return text_; }
  std::string_view view() const noexcept { return text_; }

  friend bool operator==(const KUVUnicodeString&, const KUVUnicodeString&) = default;
  friend auto operator<=>(const KUVUnicodeString&, const KUVUnicodeString&) = default;

private:
  std::string text_;
};

KUV_PLATFORM_API KUVUnicodeString operator+(const KUVUnicodeString& a, const KUVUnicodeString& b);

// The text type of application arguments.
class KUV_PLATFORM_API KUVSysTSUnicodeString : public KUVUnicodeString {
public:
  using KUVUnicodeString::KUVUnicodeString;
  KUVSysTSUnicodeString() = default;
  explicit KUVSysTSUnicodeString(const KUVUnicodeString& text) : KUVUnicodeString(text) {}
};

// Narrow text (UTF-8 on this platform).
class KUV_PLATFORM_API KUVString {
public:
  KUVString() = default;
  KUVString(const char* text) : text_(text ? text : "") {}  // NOLINT(google-explicit-constructor)
  explicit KUVString(std::string text) noexcept : text_(std::move(text)) {}

  const char* CastToCharPtr() const noexcept { return text_.c_str(); }
  int GetLengthInChar() const noexcept { return static_cast<int>(text_.size()); }
  bool IsEmpty() const noexcept { return text_.empty(); }
  const std::string& str() const noexcept { return text_; }

  friend bool operator==(const KUVString&, const KUVString&) = default;

private:
  std::string text_;
};
