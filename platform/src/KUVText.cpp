/*
 * Implements a UTF-8 string whose lengths and positions count characters while its storage counts
 * bytes. Positions are turned into byte offsets by walking from the start, so their cost grows
 * with the text. A byte that starts no valid sequence counts as one character.
 */
#include "navindex/KUVText.h"

#include <charconv>
#include <cstring>

#include "KUVUtf8.h"

KUVUnicodeString::KUVUnicodeString(const char* utf8) : text_(utf8 ? utf8 : "") {}

// Returns 2 for identical bytes, 1 when only the case of ASCII letters differs and 0 otherwise:
// "Abc" against "aBC" gives 1.
int KUVUnicodeString::Compare(const KUVUnicodeString& other) const noexcept {
  if (text_ == other.text_) return 2;
  // Folding ASCII case never changes the byte length, so texts of different sizes cannot match.
  if (text_.size() != other.text_.size()) return 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(text_[i]) != lower(other.text_[i])) return 0;
  }
  return 1;
}

KUVUnicodeString& KUVUnicodeString::Append(const KUVUnicodeString& tail) {
  text_ += tail.text_;
  return *this;
}

int KUVUnicodeString::GetLengthInChar() const noexcept {
  return static_cast<int>(kuv_utf8::CountChars(text_));
}

KUVUnicodeString KUVUnicodeString::SubString(int start, int count) const {
  if (start < 0) {
    // The part before the text uses up some of the count: start -2 with count 5 becomes start 0
    // with count 3.
    count += start;
    start = 0;
  }
  if (count <= 0) return {};
  const std::size_t begin = kuv_utf8::ByteOffsetOfChar(text_, static_cast<std::size_t>(start));
  std::size_t end = begin;
  // Stops at the end of the text, so a count that is too large yields just the rest.
  for (int i = 0; i < count && end < text_.size(); ++i) end = kuv_utf8::NextCharEnd(text_, end);
  return KUVUnicodeString(text_.substr(begin, end - begin));
}

int KUVUnicodeString::SearchSubString(const KUVUnicodeString& what, int start, int mode) const {
  if (mode != kFirstOccurrence || start < 0) return -1;
  const std::size_t from = kuv_utf8::ByteOffsetOfChar(text_, static_cast<std::size_t>(start));
  if (from > text_.size()) return -1;
  const std::size_t found = text_.find(what.text_, from);
  if (found == std::string::npos) return -1;
  // The match is a byte offset; counting the characters before it gives the index that SubString
  // expects.
  return static_cast<int>(kuv_utf8::CountChars(std::string_view(text_).substr(0, found)));
}

HRESULT KUVUnicodeString::ConvertToNum(int* value, const char* format) const {
  if (value == nullptr) return E_INVALIDARG;
  *value = 0;
  // "%d" is the sole format accepted; with any other, value is already 0.
  if (format == nullptr || std::strcmp(format, "%d") != 0) return E_FAIL;
  const char* first = text_.data();
  const char* last = first + text_.size();
  // from_chars takes a leading '-' but not '+'.
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
  int parsed = 0;
  const auto [end, error] = std::from_chars(first, last, parsed, 10);
  // The whole text must be a number within int's range, so "12a", " 12" and the empty text fail
  // and leave value at 0.
  if (error != std::errc() || end != last || first == last) return E_FAIL;
  *value = parsed;
  return S_OK;
}

KUVUnicodeString operator+(const KUVUnicodeString& a, const KUVUnicodeString& b) {
  KUVUnicodeString result(a);
  result.Append(b);
  return result;
}
