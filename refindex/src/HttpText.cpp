/*
 * Builds the text that goes out ahead of an answer's body and takes apart the query that came in,
 * as functions on strings that share no state. None of the functions reports an error: a malformed
 * percent escape is kept as text, and a name the query lacks gives an empty value.
 */
#include "HttpText.h"

#include <charconv>
// Beast's status header writes to std::ostream without including its header.
#include <boost/beast/http/status.hpp>
#include <ostream>

namespace refindex::http_text {

std::string AnswerHead(int status, Framing framing, std::size_t contentLength, bool close,
                       std::string_view fields) {
  const auto reason = boost::beast::http::obsolete_reason(
      static_cast<boost::beast::http::status>(static_cast<unsigned>(status)));
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head.append(reason.data(), reason.size());
  head.append("\r\nContent-Type: application/json\r\n");
  // kUntilClose matches neither branch: with no length or chunk field written, the body ends where
  // the connection does.
  if (framing == Framing::kLength) {
    head.append("Content-Length: " + std::to_string(contentLength) + "\r\n");
  } else if (framing == Framing::kChunked) {
    head.append("Transfer-Encoding: chunked\r\n");
  }
  if (close) head.append("Connection: close\r\n");
  head.append(fields);
  head.append("\r\n");
  return head;
}

std::string ChunkSizeLine(std::size_t size) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, size, 16).ptr;
  std::string line(digits, end);
  line.append("\r\n");
  return line;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string DecodePercent(std::string_view text, bool plusIsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "a%4" the '%' fails this test and is copied. "%41"
    // becomes 'A' (4 * 16 + 1 = 65), and the loop then skips its two digits.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(plusIsSpace && text[i] == '+' ? ' ' : text[i]);
  }
  return decoded;
}

std::string QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // The name is compared with the raw, undecoded query and '=' must follow it at once, so for
    // the name "a" neither "ab=1" nor a bare "a" matches.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=')
      return DecodePercent(pair.substr(name.size() + 1), true);
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace refindex::http_text
