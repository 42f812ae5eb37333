#include "raw_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace navfuzz {

namespace {

using Clock = std::chrono::steady_clock;

// How long one connection may take in all, and the longest single wait in it.
constexpr std::chrono::milliseconds kConnectionTime{3000};
constexpr int kAcceptPollMs = 50;
// A request above this is not read further (the client's are a few hundred bytes).
constexpr std::size_t kMaxRequestBytes = std::size_t{1} << 20;
constexpr std::size_t kKeptBytes = std::size_t{64} << 10;

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::abort();
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for events on fd until the deadline: false on a time-out or an error.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd one{fd, events, 0};
    const int ready = poll(&one, 1, MillisecondsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool SameNameNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The Content-Length of a request head, 0 without one.
std::size_t ContentLength(std::string_view head) {
  constexpr std::string_view kName = "content-length:";
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.size() > kName.size() && SameNameNoCase(line.substr(0, kName.size()), kName)) {
      std::string_view value = line.substr(kName.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      std::size_t length = 0;
      std::from_chars(value.data(), value.data() + value.size(), length);
      return length;
    }
    at = end;
  }
  return 0;
}

}  // namespace

RawResponder::RawResponder() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) Die("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Die("bind");
  if (listen(listener_, 16) != 0) Die("listen");
  socklen_t length = sizeof address;
  if (getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    Die("getsockname");
  baseUrl_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  request_.reserve(kKeptBytes);
  sending_.reserve(kKeptBytes);
  lastRequest_.reserve(kKeptBytes);
  thread_ = std::thread([this] { Serve(); });
}

RawResponder::~RawResponder() {
  stop_ = true;
  thread_.join();
  close(listener_);
}

void RawResponder::SetAnswer(std::string_view bytes) {
  SetAnswers({bytes});
}

void RawResponder::SetAnswers(const std::vector<std::string_view>& answers) {
  const std::lock_guard lock(mutex_);
  answers_.assign(answers.begin(), answers.end());
  next_ = 0;
}

std::string RawResponder::LastRequest() const {
  const std::lock_guard lock(mutex_);
  return lastRequest_;
}

void RawResponder::Serve() {
  while (!stop_) {
    pollfd one{listener_, POLLIN, 0};
    if (poll(&one, 1, kAcceptPollMs) <= 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Answer(connection);
    close(connection);
  }
}

void RawResponder::Answer(int connection) {
  const Clock::time_point deadline = Clock::now() + kConnectionTime;
  // The request in full (head and announced body), so that closing leaves nothing unread: unread
  // bytes would make the close a reset, which could reach the client before the answer.
  request_.clear();
  std::size_t wanted = 0;
  char buffer[16384];
  for (;;) {
    if (wanted == 0) {
      const std::size_t end = request_.find("\r\n\r\n");
      if (end != std::string::npos)
        wanted = end + 4 + ContentLength(std::string_view(request_).substr(0, end));
    }
    if (wanted != 0 && request_.size() >= wanted) break;
    if (request_.size() >= kMaxRequestBytes || !WaitFor(connection, POLLIN, deadline)) return;
    const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request_.append(buffer, static_cast<std::size_t>(got));
  }
  {
    const std::lock_guard lock(mutex_);
    lastRequest_.assign(request_);
    if (answers_.empty()) {
      sending_.clear();
    } else {
      sending_.assign(answers_[std::min(next_, answers_.size() - 1)]);
      ++next_;
    }
  }
  std::size_t sent = 0;
  while (sent < sending_.size()) {
    if (!WaitFor(connection, POLLOUT, deadline)) return;
    const ssize_t put =
        send(connection, sending_.data() + sent, sending_.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    sent += static_cast<std::size_t>(put);
  }
  // The end of the answer for a client that reads to the end of the connection.
  shutdown(connection, SHUT_WR);
}

}  // namespace navfuzz
