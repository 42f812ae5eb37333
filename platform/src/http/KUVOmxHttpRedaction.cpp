// Addresses as the HTTP client reports them: a password in the authority never shown.
#include <algorithm>
#include <string>
#include <string_view>

#include "KUVOmxHttpReports.h"
#include "navindex/KUVOmxHttp.h"

namespace {

constexpr std::string_view kHidden = "***";

// Appends authority ("user:password@host:port") with its password, if it has one, hidden. The
// user information ends at the last '@': a password may hold an '@' of its own.
void AppendRedactedAuthority(std::string& out, std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  const std::size_t colon =
      at == std::string_view::npos ? std::string_view::npos : authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) {
    out += authority;
    return;
  }
  out += authority.substr(0, colon + 1);
  out += kHidden;
  out += authority.substr(at);
}

bool IsSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Where the authority of an address starts: after "scheme://", after a leading "//", or at the
// start of an address that has neither (libcurl, guessing, reads one as host first).
std::size_t AuthorityStart(std::string_view address) {
  const std::size_t mark = address.find("://");
  if (mark != std::string_view::npos && mark > 0) {
    const std::string_view scheme = address.substr(0, mark);
    bool isScheme = true;
    for (const char c : scheme) isScheme = isScheme && IsSchemeCharacter(c);
    if (isScheme) return mark + 3;
  }
  return address.substr(0, 2) == "//" ? 2 : 0;
}

}  // namespace

std::string KUVOmxHttpRedactedAddress(std::string_view address) {
  const std::size_t start = AuthorityStart(address);
  const std::size_t end = std::min(address.find_first_of("/?#", start), address.size());
  std::string redacted(address.substr(0, start));
  AppendRedactedAuthority(redacted, address.substr(start, end - start));
  redacted += address.substr(end);
  return redacted;
}

std::string kuv::http::RedactedAddresses(std::string_view text) {
  // In running text an address also ends at a blank or at a quote or bracket around it.
  constexpr std::string_view kAuthorityEnds = "/?#\"'<>() \t\r\n";
  std::string redacted;
  std::size_t copied = 0;
  for (std::size_t mark = text.find("://"); mark != std::string_view::npos;
       mark = text.find("://", copied)) {
    const std::size_t start = mark + 3;
    const std::size_t end = std::min(text.find_first_of(kAuthorityEnds, start), text.size());
    redacted += text.substr(copied, start - copied);
    AppendRedactedAuthority(redacted, text.substr(start, end - start));
    copied = end;
  }
  redacted += text.substr(copied);
  return redacted;
}
