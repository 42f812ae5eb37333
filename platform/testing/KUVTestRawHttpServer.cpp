#include "KUVTestRawHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "KUVTestHost.h"

namespace kuvtest {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A request above this is not read further (the clients' are a few kilobytes at most).
constexpr std::size_t kLargestRequest = std::size_t{1} << 20;
// What the one-request server keeps of its buffers between connections: a fuzz target's run
// would otherwise allocate them anew for every input.
constexpr std::size_t kKeptBytes = std::size_t{64} << 10;
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

enum class Outcome { Done, ClientGone, Stopped };

// The wait of poll until deadline, in milliseconds; -1 for none.
int PollTimeout(Clock::time_point deadline) {
  if (deadline == kNoDeadline) return -1;
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// The Content-Length of a request head, 0 without one; above kLargestRequest, kLargestRequest
// (the request can then never be read in full).
std::size_t ContentLength(std::string_view head) {
  constexpr std::string_view kName = "content-length:";
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    const std::size_t start = at + 2;
    at = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (line.size() <= kName.size() || !EqualsNoCase(line.substr(0, kName.size()), kName)) continue;
    std::string_view value = line.substr(kName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    std::size_t length = 0;
    std::from_chars(value.data(), value.data() + value.size(), length);
    return std::min(length, kLargestRequest);
  }
  return 0;
}

// The length of the request at the start of bytes (head, blank line and body), or 0 while it is
// not all there.
std::size_t CompleteRequest(std::string_view bytes) {
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return 0;
  const std::size_t length = end + 4 + ContentLength(bytes.substr(0, end));
  return bytes.size() >= length ? length : 0;
}

// One accepted connection: reading requests and playing steps on it, every wait watching the
// server's stop.
class Connection {
public:
  Connection(int fd, int wakeFd, const std::atomic<bool>& stopping, std::string& pending)
      : fd_(fd), wakeFd_(wakeFd), stopping_(stopping), pending_(pending) {
    // Every write leaves at once, so that a drip is a drip and an answer is not held back.
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads until pending starts with a whole request, whose length it gives. Without a deadline
  // for the first byte when waitForever, else within kPatience; the rest within kPatience.
  Outcome ReadRequest(bool waitForever, std::size_t& length);
  Outcome Play(const RawStep& step);
  bool WasReset() const noexcept { return reset_; }
  // Closes the connection (unless a reset did), after taking what the client sent beyond the
  // request: bytes left unread would turn the close into a reset.
  void Close() noexcept;

private:
  // Waits for events (or the stop) until deadline; false on a time-out.
  bool Wait(short events, Clock::time_point deadline, Outcome& outcome);
  // Lets time pass without writing, watching for the client to go.
  Outcome Quiet(Clock::time_point until);
  Outcome SendAll(std::string_view bytes);
  Outcome Drip(const RawStep& step);
  Outcome Flood(const RawStep& step);
  void ResetNow() noexcept;

  int fd_;
  int wakeFd_;
  const std::atomic<bool>& stopping_;
  std::string& pending_;
  bool reset_ = false;
};

bool Connection::Wait(short events, Clock::time_point deadline, Outcome& outcome) {
  while (true) {
    pollfd watched[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = poll(watched, 2, PollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (stopping_.load() || (ready > 0 && watched[1].revents != 0)) {
      outcome = Outcome::Stopped;
      return true;
    }
    if (ready <= 0) return false;
    // A hang-up while waiting to write means the client is gone; while waiting to read, recv
    // tells.
    outcome = (events & POLLOUT) != 0 && (watched[0].revents & (POLLERR | POLLHUP)) != 0
                  ? Outcome::ClientGone
                  : Outcome::Done;
    return true;
  }
}

Outcome Connection::Quiet(Clock::time_point until) {
  char scrap[512];
  while (Clock::now() < until) {
    Outcome outcome = Outcome::Done;
    if (!Wait(POLLIN, until, outcome)) return Outcome::Done;
    if (outcome != Outcome::Done) return outcome;
    const ssize_t got = recv(fd_, scrap, sizeof scrap, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return Outcome::ClientGone;
  }
  return Outcome::Done;
}

Outcome Connection::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN) return Outcome::ClientGone;
    Outcome outcome = Outcome::Done;
    // A client that takes nothing for this long is as good as gone.
    if (!Wait(POLLOUT, Clock::now() + RawHttpServer::kPatience, outcome))
      return Outcome::ClientGone;
    if (outcome != Outcome::Done) return outcome;
  }
  return Outcome::Done;
}

Outcome Connection::ReadRequest(bool waitForever, std::size_t& length) {
  Clock::time_point deadline =
      waitForever && pending_.empty() ? kNoDeadline : Clock::now() + RawHttpServer::kPatience;
  char buffer[16384];
  while (pending_.size() < kLargestRequest) {
    length = CompleteRequest(pending_);
    if (length > 0) return Outcome::Done;
    Outcome outcome = Outcome::Done;
    if (!Wait(POLLIN, deadline, outcome)) return Outcome::ClientGone;
    if (outcome != Outcome::Done) return outcome;
    const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return Outcome::ClientGone;
    if (got > 0) {
      pending_.append(buffer, static_cast<std::size_t>(got));
      // Once a request has begun, the rest of it is waited for as long as any request.
      if (deadline == kNoDeadline) deadline = Clock::now() + RawHttpServer::kPatience;
    }
  }
  return Outcome::ClientGone;
}

Outcome Connection::Drip(const RawStep& step) {
  const std::string_view bytes = step.bytes;
  for (std::size_t at = 0; at < bytes.size(); at += step.piece) {
    if (const Outcome sent = SendAll(bytes.substr(at, step.piece)); sent != Outcome::Done)
      return sent;
    if (const Outcome quiet = Quiet(Clock::now() + step.pause); quiet != Outcome::Done)
      return quiet;
  }
  return Outcome::Done;
}

Outcome Connection::Flood(const RawStep& step) {
  for (std::size_t sent = 0; sent < RawStep::kFloodBytes && !step.bytes.empty();
       sent += step.bytes.size()) {
    if (const Outcome outcome = SendAll(step.bytes); outcome != Outcome::Done) return outcome;
  }
  return Outcome::Done;
}

void Connection::ResetNow() noexcept {
  const linger abort{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd_);
  reset_ = true;
}

Outcome Connection::Play(const RawStep& step) {
  switch (step.kind) {
    case RawStep::Kind::Send:
      return SendAll(step.bytes);
    case RawStep::Kind::Drip:
      return Drip(step);
    case RawStep::Kind::Flood:
      return Flood(step);
    case RawStep::Kind::Hold:
      return Quiet(Clock::now() + RawStep::kLongestHold);
    case RawStep::Kind::Reset:
      ResetNow();
      return Outcome::Done;
  }
  return Outcome::Done;
}

void Connection::Close() noexcept {
  if (reset_) return;
  char scrap[512];
  while (recv(fd_, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
  }
  close(fd_);
}

}  // namespace

struct RawHttpServer::State {
  RawServerOptions options;
  int listenFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  int port = -1;
  std::string baseUrl;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  // Of a keep-alive server. Only the acceptor adds to it; the destructor joins them after it.
  std::vector<std::thread> connectionThreads;
  // The reading buffer of a one-request server, kept from one connection to the next.
  std::string pending;

  mutable std::mutex mutex;
  mutable std::condition_variable idle;
  // Never null; shared with the connections that play them, so that a change does not wait.
  std::shared_ptr<const std::vector<RawScript>> scripts;
  std::size_t nextScript = 0;
  std::size_t connections = 0;
  std::size_t ended = 0;
  std::size_t requests = 0;
  std::vector<std::string> requestLines;
  std::string lastRequest;

  void Accept();
  void Serve(int fd, std::string& buffer);
  // Records a request read in full and gives the script it gets (null: none), which scriptsHeld
  // keeps alive.
  const RawScript* Take(std::string_view request,
                        std::shared_ptr<const std::vector<RawScript>>& scriptsHeld);
};

const RawScript* RawHttpServer::State::Take(
    std::string_view request, std::shared_ptr<const std::vector<RawScript>>& scriptsHeld) {
  const std::lock_guard lock(mutex);
  ++requests;
  lastRequest.assign(request);
  if (options.keepRequestLines) requestLines.emplace_back(request.substr(0, request.find("\r\n")));
  scriptsHeld = scripts;
  if (scripts->empty()) return nullptr;
  const std::size_t turn = std::min(nextScript++, scripts->size() - 1);
  return &(*scripts)[turn];
}

void RawHttpServer::State::Serve(int fd, std::string& buffer) {
  {
    const std::lock_guard lock(mutex);
    ++connections;
  }
  buffer.clear();
  Connection connection(fd, wakeRead, stopping, buffer);
  const bool keepAlive = options.connections == RawConnections::KeepAlive;
  Outcome outcome = Outcome::Done;
  do {
    std::size_t length = 0;
    outcome = connection.ReadRequest(keepAlive, length);
    if (outcome != Outcome::Done) break;
    std::shared_ptr<const std::vector<RawScript>> scriptsHeld;
    const RawScript* script = Take(std::string_view(buffer).substr(0, length), scriptsHeld);
    buffer.erase(0, length);
    for (std::size_t step = 0; script && step < script->size(); ++step) {
      outcome = connection.Play((*script)[step]);
      if (outcome != Outcome::Done || connection.WasReset()) break;
    }
  } while (keepAlive && outcome == Outcome::Done && !connection.WasReset());
  connection.Close();
  // A connection cut short by the stop did not end by itself.
  if (outcome == Outcome::Stopped) return;
  {
    const std::lock_guard lock(mutex);
    ++ended;
  }
  idle.notify_all();
}

void RawHttpServer::State::Accept() {
  while (!stopping.load()) {
    pollfd watched[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    const int ready = poll(watched, 2, -1);
    if (stopping.load() || (ready > 0 && watched[1].revents != 0)) break;
    if (ready <= 0 || (watched[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (options.connections == RawConnections::KeepAlive) {
      connectionThreads.emplace_back([this, fd] {
        std::string buffer;
        Serve(fd, buffer);
      });
    } else {
      Serve(fd, pending);
    }
  }
}

RawHttpServer::RawHttpServer(RawScript script, RawServerOptions options)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.options = options;
  state.scripts = std::make_shared<const std::vector<RawScript>>(1, std::move(script));
  state.pending.reserve(kKeptBytes);
  state.lastRequest.reserve(kKeptBytes);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("the raw server cannot make its pipe");
  state.wakeRead = wake[0];
  state.wakeWrite = wake[1];

  const auto fail = [&state](const char* why) {
    if (state.listenFd >= 0) close(state.listenFd);
    close(state.wakeRead);
    close(state.wakeWrite);
    throw std::runtime_error(why);
  };
  state.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state.listenFd < 0) fail("the raw server cannot make a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (bind(state.listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(state.listenFd, 16) != 0 ||
      getsockname(state.listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    fail("the raw server cannot listen");
  }
  state.port = ntohs(address.sin_port);
  state.baseUrl = "http://127.0.0.1:" + std::to_string(state.port);
  state.acceptor = std::thread([&state] { state.Accept(); });
}

RawHttpServer::~RawHttpServer() {
  state_->stopping.store(true);
  // Every wait of the server's threads watches the pipe: one byte ends them all.
  const char wake = 'x';
  [[maybe_unused]] const ssize_t written = write(state_->wakeWrite, &wake, 1);
  state_->acceptor.join();
  for (std::thread& connection : state_->connectionThreads) connection.join();
  close(state_->listenFd);
  close(state_->wakeRead);
  close(state_->wakeWrite);
}

void RawHttpServer::SetScript(RawScript script) {
  std::vector<RawScript> scripts;
  scripts.push_back(std::move(script));
  SetScripts(std::move(scripts));
}

void RawHttpServer::SetScripts(std::vector<RawScript> scripts) {
  auto held = std::make_shared<const std::vector<RawScript>>(std::move(scripts));
  const std::lock_guard lock(state_->mutex);
  // The scripts before go after the lock, in held.
  state_->scripts.swap(held);
  state_->nextScript = 0;
}

int RawHttpServer::Port() const {
  return state_->port;
}

const std::string& RawHttpServer::BaseUrl() const {
  return state_->baseUrl;
}

std::string RawHttpServer::Url(std::string_view path) const {
  return state_->baseUrl + std::string(path);
}

std::size_t RawHttpServer::ConnectionCount() const {
  const std::lock_guard lock(state_->mutex);
  return state_->connections;
}

std::size_t RawHttpServer::RequestCount() const {
  const std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<std::string> RawHttpServer::RequestLines() const {
  const std::lock_guard lock(state_->mutex);
  return state_->requestLines;
}

std::string RawHttpServer::LastRequest() const {
  const std::lock_guard lock(state_->mutex);
  return state_->lastRequest;
}

bool RawHttpServer::WaitUntilIdle(std::chrono::milliseconds wait) const {
  std::unique_lock lock(state_->mutex);
  return state_->idle.wait_for(lock, wait, [this] { return state_->ended == state_->connections; });
}

}  // namespace kuvtest
