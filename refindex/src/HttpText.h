#pragma once
// The few pieces of HTTP text the reference server writes and reads itself: the head of an
// answer, chunk framing and the address's percent-encoding.
#include <cstddef>
#include <string>
#include <string_view>

namespace refindex::http_text {

enum class Framing { kLength, kChunked, kUntilClose };

// "HTTP/1.1 <status> <reason>" and the answer's fields, up to the empty line. contentLength is
// read only with Framing::kLength; fields are further lines, each ending in CRLF.
std::string AnswerHead(int status, Framing framing, std::size_t contentLength, bool close,
                       std::string_view fields);

// The size line that opens a chunk of size bytes: hexadecimal digits and CRLF.
std::string ChunkSizeLine(std::size_t size);

// %XX sequences decoded; with plusIsSpace (a query's values), '+' too. A '%' not followed by two
// hexadecimal digits stays as it is.
std::string DecodePercent(std::string_view text, bool plusIsSpace);

// The decoded value of the first `name=` pair of a query ("a=1&b=2"); empty when it has none.
std::string QueryValue(std::string_view query, std::string_view name);

}  // namespace refindex::http_text
