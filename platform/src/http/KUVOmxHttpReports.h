#pragma once
// What the HTTP client tells of an exchange in words: the account of an answer whose status is
// not 2xx, and the addresses it names, without their passwords.
#include <cstddef>
#include <string>
#include <string_view>

namespace kuv::http {

// Compares ASCII letters without case, whatever the locale.
inline bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An answer whose status is not 2xx, as far as its account needs it.
struct StatusFacts {
  long status = 0;
  std::string_view body;         // as decoded
  std::string_view contentType;  // the Content-Type header's value, "" without one
  std::string_view redirectTo;   // where a redirect points (scheme, host, port, path), or ""
};

// The account that KUVOmxHttpGetLastError gives of such an answer (see there): "HTTP 503" alone,
// or "HTTP 500: " and a line that tells what the answer says.
std::string StatusAccount(const StatusFacts& answer);

// text with the password of every address in it ("scheme://user:password@host...") replaced
// as KUVOmxHttpRedactedAddress replaces it.
std::string RedactedAddresses(std::string_view text);

}  // namespace kuv::http
