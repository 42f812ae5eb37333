// The account of an answer whose status is not 2xx (see KUVOmxHttpGetLastError): what a person
// reading the last error can act on, in one line.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "../KUVUtf8.h"
#include "KUVOmxHttpReports.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxJson.h"

namespace {

constexpr std::size_t kAccountBytes = 200;
// A larger body is not parsed for a message, and a page is searched for its title or heading
// only this far: its first bytes tell as much.
constexpr std::size_t kMessageBodyLimit = std::size_t{64} << 10;
constexpr std::string_view kBlanks = " \t\r\n\f";

// Whitespace and the control characters (C0, DEL, C1, the line and paragraph separators), which
// would break the line or hide what follows.
bool IsBlank(std::string_view character) {
  const auto byte = [&character](std::size_t i) {
    return static_cast<unsigned char>(character[i]);
  };
  switch (character.size()) {
    case 1:
      return byte(0) <= 0x20 || byte(0) == 0x7F;
    case 2:
      return byte(0) == 0xC2 && byte(1) < 0xA0;
    case 3:
      return character == "\xE2\x80\xA8" || character == "\xE2\x80\xA9";
    default:
      return false;
  }
}

// text as one line of at most limit bytes: blanks run together as one space (none at
// either end), invalid UTF-8 as U+FFFD, cut between characters and then ended with "...".
std::string OneLine(std::string_view text, std::size_t limit = kAccountBytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string line;
  bool blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = kuv_utf8::ValidSequenceLength(text, pos);
    const std::string_view character = length == 0 ? kReplacement : text.substr(pos, length);
    pos += length == 0 ? 1 : length;
    if (IsBlank(character)) {
      blank = true;
      continue;
    }
    const bool space = blank && !line.empty();
    blank = false;
    if (line.size() + (space ? 1 : 0) + character.size() > limit) return line + "...";
    if (space) line += ' ';
    line += character;
  }
  return line;
}

// The text of a string member "error", or else "message", of a JSON object; empty otherwise.
std::string MessageOf(std::string_view body) {
  const std::size_t start = body.find_first_not_of(" \t\r\n");
  if (body.size() > kMessageBodyLimit || start == std::string_view::npos || body[start] != '{')
    return {};
  KUVOmxAny document;
  if (FAILED(KUVOmxJson::parse(KUVOmxUTF8String(body), document)) || !document.IsMap()) return {};
  for (const char* key : {"error", "message"}) {
    KUVOmxAny member;
    if (document.MapGetValue(key, member) == S_OK && member.IsString()) {
      std::string line = OneLine(member.StringView());
      if (!line.empty()) return line;
    }
  }
  return {};
}

// --- HTML pages (a proxy's or a gateway's, mostly) ---

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The media type of a Content-Type value, without its parameters or the blanks around it.
std::string_view MediaType(std::string_view contentType) {
  contentType = contentType.substr(0, contentType.find(';'));
  const std::size_t start = contentType.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  return contentType.substr(start, contentType.find_last_not_of(kBlanks) + 1 - start);
}

// Whether lower (in lower case) starts with the tag name, ended there as a tag name ends.
bool StartsWithTag(std::string_view lower, std::string_view name) {
  if (lower.substr(0, name.size()) != name) return false;
  return lower.size() == name.size() || lower[name.size()] == '>' || lower[name.size()] == '/' ||
         kBlanks.find(lower[name.size()]) != std::string_view::npos;
}

bool IsHtml(std::string_view mediaType, std::string_view lowerBody) {
  if (kuv::http::EqualsNoCase(mediaType, "text/html")) return true;
  const std::size_t start = lowerBody.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return false;
  lowerBody.remove_prefix(start);
  return StartsWithTag(lowerBody, "<!doctype html") || StartsWithTag(lowerBody, "<html");
}

// Where an element's content lies in a page: from begin to end, the element's start tag at open.
struct Span {
  std::size_t open = std::string_view::npos;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The first element named name (in lower case) of the page in lower case that is closed; a span
// whose open is npos when there is none.
Span FirstElement(std::string_view lower, std::string_view name) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "<" + std::string(name).
  std::string start(1, '<');
  start.append(name);
  std::string close("</");
  close.append(name);
  for (std::size_t open = lower.find(start); open != std::string_view::npos;
       open = lower.find(start, open + 1)) {
    if (!StartsWithTag(lower.substr(open), start)) continue;  // <header> is no <h...>
    const std::size_t begin = lower.find('>', open + start.size());
    if (begin == std::string_view::npos) break;
    const std::size_t end = lower.find(close, begin + 1);
    if (end == std::string_view::npos) break;
    return {open, begin + 1, end};
  }
  return {};
}

// The character code as UTF-8; U+FFFD for one that is no character (NUL, a surrogate, beyond
// U+10FFFF).
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  const auto byte = [&out](std::uint32_t bits) { out += static_cast<char>(bits); };
  if (code < 0x80) {
    byte(code);
  } else if (code < 0x800) {
    byte(0xC0 | (code >> 6));
    byte(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    byte(0xE0 | (code >> 12));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  } else {
    byte(0xF0 | (code >> 18));
    byte(0x80 | ((code >> 12) & 0x3F));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  }
}

// Appends what the entity named name (between '&' and ';') stands for; false for one that is not
// known, which then stays as it is.
bool AppendEntity(std::string& out, std::string_view name) {
  constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  for (const auto& [entity, text] : kNamed) {
    if (name == entity) {
      out += text;
      return true;
    }
  }
  if (name.size() < 2 || name[0] != '#') return false;
  name.remove_prefix(1);
  int base = 10;
  if (name[0] == 'x' || name[0] == 'X') {
    base = 16;
    name.remove_prefix(1);
  }
  std::uint32_t code = 0;
  const char* end = name.data() + name.size();
  const auto [stop, error] = std::from_chars(name.data(), end, code, base);
  if (name.empty() || error != std::errc{} || stop != end) return false;
  AppendUtf8(out, code);
  return true;
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The text of an element's content: its tags left out, its entities decoded.
std::string TextOf(std::string_view content) {
  constexpr std::size_t kLongestEntity = 10;  // "#x10FFFF" and a little
  std::string text;
  for (std::size_t pos = 0; pos < content.size();) {
    const char c = content[pos];
    const char next = pos + 1 < content.size() ? content[pos + 1] : '\0';
    // A '<' starts a tag only before a letter, '/', '!' or '?'; otherwise it is text.
    if (c == '<' && (IsAsciiLetter(next) || next == '/' || next == '!' || next == '?')) {
      const std::size_t close = content.find('>', pos);
      if (close == std::string_view::npos) break;
      pos = close + 1;
      continue;
    }
    if (c == '&') {
      const std::size_t semicolon = content.find(';', pos + 1);
      if (semicolon != std::string_view::npos && semicolon - pos <= kLongestEntity &&
          AppendEntity(text, content.substr(pos + 1, semicolon - pos - 1))) {
        pos = semicolon + 1;
        continue;
      }
    }
    text += c;
    ++pos;
  }
  return OneLine(text);
}

// A page's title, or else its first heading (h1 to h6), as one line; empty without either.
std::string HeadingOf(std::string_view page, std::string_view lower) {
  if (const Span title = FirstElement(lower, "title"); title.open != std::string_view::npos) {
    std::string text = TextOf(page.substr(title.begin, title.end - title.begin));
    if (!text.empty()) return text;
  }
  Span first;
  for (const std::string_view level : {"h1", "h2", "h3", "h4", "h5", "h6"}) {
    const Span heading = FirstElement(lower, level);
    if (heading.open < first.open) first = heading;
  }
  if (first.open == std::string_view::npos) return {};
  return TextOf(page.substr(first.begin, first.end - first.begin));
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string KUVOmxHttpDescribeBody(std::string_view head, std::string_view contentType,
                                   long long bytes) {
  if (bytes <= 0) return "an empty body";
  const std::string_view page = head.substr(0, kMessageBodyLimit);
  const std::string lower = LowerAscii(page);
  const std::string_view mediaType = MediaType(contentType);
  const bool html = IsHtml(mediaType, lower);
  // The type comes from the answer's header: one short line of valid UTF-8 too. With it, the
  // whole text stays within one account's length.
  constexpr std::size_t kLongestType = 60;
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string&&.
  std::string tail(1, '(');
  tail.append(!mediaType.empty() ? OneLine(mediaType, kLongestType)
                                 : std::string(html ? "text/html" : "no type"));
  tail.append(", ").append(std::to_string(bytes)).append(" bytes)");
  std::string text =
      OneLine(html ? HeadingOf(page, lower) : std::string(page), kAccountBytes - tail.size() - 1);
  if (!text.empty()) text += ' ';
  return text.append(tail);
}

std::string kuv::http::StatusAccount(const StatusFacts& answer) {
  std::string account = "HTTP " + std::to_string(answer.status);
  if (IsRedirect(answer.status) && !answer.redirectTo.empty()) {
    // The target comes from the answer: one line of valid UTF-8, cut like a body's text.
    std::string moved("moved to ");
    moved.append(answer.redirectTo);
    return account.append(": ").append(OneLine(moved));
  }
  if (answer.body.empty()) return account;
  if (std::string message = MessageOf(answer.body); !message.empty())
    return account + ": " + message;
  const std::string_view page = answer.body.substr(0, kMessageBodyLimit);
  if (IsHtml(MediaType(answer.contentType), LowerAscii(page))) {
    const std::string described = KUVOmxHttpDescribeBody(
        answer.body, answer.contentType, static_cast<long long>(answer.body.size()));
    return account + (described.front() == '(' ? " " : ": ") + described;
  }
  if (std::string line = OneLine(answer.body); !line.empty()) account += ": " + line;
  return account;
}
