/*
 * Speaks HTTP over a non-blocking socket by collecting received bytes in one buffer and cutting
 * whole responses off its front. Each public call with a wait turns it into a single deadline,
 * which its loops share however often they poll. ReadResponse alternates TakeResponse, which only
 * parses the buffer, with ReceiveBefore, which only fills it. The flag for a closed peer links the
 * two: it ends a body that has no length and stops further reading. Connect must succeed before
 * bytes can be sent or received.
 */
#include "raw_http_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "KUVTestHost.h"

namespace navtest {

namespace {

using Clock = std::chrono::steady_clock;

// The wait of poll until deadline, in milliseconds (0 once it has passed).
int PollTimeout(Clock::time_point deadline) {
  // Clamped at 0 because poll takes a negative timeout as no limit. A wait above 60000 ms is
  // served in several rounds by PollBefore.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// Whether fd is ready for events before deadline.
bool PollBefore(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, PollTimeout(deadline));
    // Poll also reports errors and hang-ups here, so true means only that the next socket call
    // will not wait; that call tells what happened.
    if (ready > 0) return true;
    // A timeout can come before the deadline, through the 60000 ms cap or because part of a
    // millisecond was rounded down; the loop then polls again.
    if (ready == 0 && Clock::now() >= deadline) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The chunked body at the start of bytes: its length in bytes (trailer included) and its data,
// or nullopt while it is not all there.
std::optional<std::pair<std::size_t, std::string>> ChunkedBody(std::string_view bytes) {
  // For "4\r\nWiki\r\n0\r\n\r\n" the size line ends at 1, the data starts at 3 and the next size
  // line at 9; the zero chunk moves at to 12, the blank line to 14, and the result is 14 with
  // "Wiki".
  std::string data;
  std::size_t at = 0;
  for (;;) {
    const std::size_t lineEnd = bytes.find("\r\n", at);
    if (lineEnd == std::string_view::npos) return std::nullopt;
    std::size_t size = 0;
    // Parsing stops at the first character that is not a hex digit, so a chunk extension is
    // ignored: "1a;x" gives 26.
    const auto parsed = std::from_chars(bytes.data() + at, bytes.data() + lineEnd, size, 16);
    if (parsed.ec != std::errc()) return std::nullopt;
    at = lineEnd + 2;
    if (size == 0) break;
    if (bytes.size() < at + size + 2) return std::nullopt;
    data.append(bytes.substr(at, size));
    at += size + 2;
  }
  // The trailer's fields, then the blank line.
  for (;;) {
    const std::size_t lineEnd = bytes.find("\r\n", at);
    if (lineEnd == std::string_view::npos) return std::nullopt;
    const bool blank = lineEnd == at;
    at = lineEnd + 2;
    if (blank) return std::make_pair(at, std::move(data));
  }
}

}  // namespace

std::string RawResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (kuvtest::EqualsNoCase(key, name)) return value;
  }
  return {};
}

RawHttpConnection::~RawHttpConnection() {
  Close();
}

RawHttpConnection::RawHttpConnection(RawHttpConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      peerClosed_(other.peerClosed_),
      received_(std::move(other.received_)) {}

RawHttpConnection& RawHttpConnection::operator=(RawHttpConnection&& other) noexcept {
  // Without this test, assigning a connection to itself would close its socket and drop its
  // pending bytes.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    peerClosed_ = other.peerClosed_;
    received_ = std::move(other.received_);
  }
  return *this;
}

bool RawHttpConnection::Connect(int port, Wait wait, int receiveBufferBytes) {
  Close();
  const Clock::time_point deadline = Clock::now() + wait;
  // Close-on-exec keeps the socket out of programs the process starts; a copy there would hold the
  // connection open after Close().
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (receiveBufferBytes > 0)
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno == EINPROGRESS && PollBefore(fd_, POLLOUT, deadline)) {
    int error = 0;
    socklen_t size = sizeof error;
    // A refused connection also makes the socket writable, so only SO_ERROR tells success from
    // failure.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return true;
  }
  Close();
  return false;
}

bool RawHttpConnection::Send(std::string_view bytes, Wait wait) {
  const Clock::time_point deadline = Clock::now() + wait;
  while (fd_ >= 0 && !bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would by default end the test process.
    const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!PollBefore(fd_, POLLOUT, deadline)) return false;
    } else {
      return false;  // the peer has closed or reset the connection
    }
  }
  return bytes.empty();
}

// Polls once, then drains the socket until it would block. A close returns true as well, so that
// the caller looks at the buffer again; the next call then returns false, which ends the caller's
// loop.
bool RawHttpConnection::ReceiveBefore(Clock::time_point deadline) {
  if (fd_ < 0 || peerClosed_ || !PollBefore(fd_, POLLIN, deadline)) return false;
  char buffer[64 * 1024];
  bool received = false;
  for (;;) {
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) {
      received_.append(buffer, static_cast<std::size_t>(got));
      received = true;
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return received;
    } else {
      peerClosed_ = true;  // an orderly close, or a reset
      return true;
    }
  }
}

// Nothing leaves received_ until the response is complete, so each call parses from the start
// again and an early return loses no bytes.
std::optional<RawResponse> RawHttpConnection::TakeResponse() {
  const std::size_t headEnd = received_.find("\r\n\r\n");
  if (headEnd == std::string::npos || received_.rfind("HTTP/", 0) != 0) return std::nullopt;
  const std::string_view head(received_.data(), headEnd);
  RawResponse response;
  std::size_t lineEnd = head.find("\r\n");
  const std::string_view statusLine = head.substr(0, lineEnd);
  const std::size_t space = statusLine.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::from_chars(statusLine.data() + space + 1, statusLine.data() + statusLine.size(),
                  response.status);
  while (lineEnd != std::string_view::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    // On the last line lineEnd is npos, and the oversized count makes substr run to the end of
    // head.
    const std::string_view line = head.substr(start, lineEnd - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    response.headers.emplace_back(Trimmed(line.substr(0, colon)), Trimmed(line.substr(colon + 1)));
  }

  const std::string_view rest = std::string_view(received_).substr(headEnd + 4);
  std::size_t length = 0;
  const std::string contentLength = response.Header("Content-Length");
  if (response.Header("Transfer-Encoding").find("chunked") != std::string::npos) {
    auto chunked = ChunkedBody(rest);
    if (!chunked) return std::nullopt;
    length = chunked->first;
    response.body = std::move(chunked->second);
  } else if (!contentLength.empty()) {
    std::from_chars(contentLength.data(), contentLength.data() + contentLength.size(), length);
    if (rest.size() < length) return std::nullopt;
    response.body.assign(rest.substr(0, length));
  } else if (response.status / 100 == 1 || response.status == 204 || response.status == 304) {
    // These statuses carry no body, so a 100 is returned at once and the final response behind it
    // stays for the next call.
    length = 0;
  } else {
    if (!peerClosed_) return std::nullopt;  // the body lasts until the close
    length = rest.size();
    response.body.assign(rest);
  }
  // Bytes past this response stay as the start of the next one. head and rest point into
  // received_, so everything needed from them must be copied before the erase.
  received_.erase(0, headEnd + 4 + length);
  return response;
}

std::optional<RawResponse> RawHttpConnection::ReadResponse(Wait wait) {
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    // Tried before any receiving, so a response already in the buffer is returned even with a wait
    // of 0.
    if (auto response = TakeResponse()) return response;
    if (!ReceiveBefore(deadline)) return std::nullopt;
  }
}

bool RawHttpConnection::ReceiveAtLeast(std::size_t bytes, Wait wait) {
  const Clock::time_point deadline = Clock::now() + wait;
  while (received_.size() < bytes) {
    if (!ReceiveBefore(deadline)) return false;
  }
  return true;
}

bool RawHttpConnection::WaitForClose(Wait wait) {
  const Clock::time_point deadline = Clock::now() + wait;
  while (!peerClosed_) {
    // False here means the deadline passed with the peer still open, or that there is no socket.
    if (!ReceiveBefore(deadline)) return peerClosed_;
  }
  return true;
}

void RawHttpConnection::ShutdownWrite() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void RawHttpConnection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  peerClosed_ = false;
  // Bytes not yet taken are dropped too, so a later Connect starts with an empty buffer.
  received_.clear();
}

}  // namespace navtest
