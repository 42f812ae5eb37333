/*
 * Plays a fixed script of network faults to each client that connects over loopback, and offers
 * helpers to compress test data and to count the process's sockets and threads. The constructor
 * opens a wake pipe and a listening socket, then starts a thread that accepts and serves one
 * connection at a time: read the request, play the steps, close. Waiting for a client goes through
 * one poll helper that also watches the pipe, so the destructor can end it early. A mutex guards
 * the counters and request lines that the test reads meanwhile.
 */
#include "fault_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace navtest {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest wait for a request to come in, or for the client to take bytes, before giving up on it.
constexpr milliseconds kPatience{5000};
// 1 MiB. A read that reaches this size ends as if the client had gone, which bounds the memory one
// client can take.
constexpr std::size_t kLargestRequest = std::size_t{1} << 20;

// Done lets the script go on. The other two end the connection, but only ClientGone counts it as
// ended; Stopped means the server is being destroyed.
enum class Outcome { Done, ClientGone, Stopped };

// The lower bound matters: poll takes a negative time as forever, so a deadline already past must
// give 0, which makes poll return at once. The upper bound limits one wait to a minute.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// Header names match in any case. The casts are needed because tolower is undefined for negative
// char values, and texts of different length compare as unequal.
bool SameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The Content-Length of a request head, 0 without one.
std::size_t ContentLength(std::string_view head) {
  constexpr std::string_view kName = "content-length:";
  // Starts at the first line break, so the request line itself is never taken for a header.
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
       at = head.find("\r\n", at + 2)) {
    // The last header has no line break behind it, as the head is cut before the blank line. The
    // inner find then gives npos, and substr shortens the huge length to the rest of the text.
    const std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    if (line.size() > kName.size() && SameText(line.substr(0, kName.size()), kName))
      return static_cast<std::size_t>(std::strtoull(line.data() + kName.size(), nullptr, 10));
  }
  return 0;
}

}  // namespace

// Shared by the server thread and the test's thread. The script, descriptors and port are set
// before the thread starts and need no lock; connections, ended and requestLines change while it
// runs and are used only under the mutex.
struct FaultServer::State {
  FaultScript script;
  int listenFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  int port = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable idle;
  std::size_t connections = 0;
  // Lags behind connections while one is being served; equal counts mean idle. A connection cut
  // off by the stop is never added.
  std::size_t ended = 0;
  std::vector<std::string> requestLines;

  void Run();
  void Serve(int fd);
  Outcome ReadRequest(int fd, std::string& head);
  // Sets reset once it has closed fd itself, so that the caller does not close it again.
  Outcome Play(int fd, const FaultStep& step, bool& reset);
  Outcome SendAll(int fd, std::string_view bytes);
  // Waits for events on fd (or the stop), at most until deadline; false on a time-out.
  bool Wait(int fd, short events, Clock::time_point deadline, Outcome& outcome);
  // Lets time pass without writing, watching for the client to go.
  Outcome Quiet(int fd, Clock::time_point until);
};

bool FaultServer::State::Wait(int fd, short events, Clock::time_point deadline, Outcome& outcome) {
  while (true) {
    // Built anew on each round. The byte in the wake pipe is never read, so once written it stays
    // visible and ends every later wait too.
    pollfd watched[2] = {{fd, events, 0}, {wakeRead, POLLIN, 0}};
    const int ready = poll(watched, 2, RemainingMs(deadline));
    // A signal only restarts the poll. The time left is worked out again from the fixed deadline,
    // so signals do not lengthen the wait.
    if (ready < 0 && errno == EINTR) continue;
    if (stopping.load() || (ready > 0 && watched[1].revents != 0)) {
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

// Here a time-out is the good result: the client stayed for the whole pause. Bytes it sends
// meanwhile are read and dropped, since otherwise poll would report them again at once and the
// loop would spin.
Outcome FaultServer::State::Quiet(int fd, Clock::time_point until) {
  char scrap[512];
  while (Clock::now() < until) {
    Outcome outcome = Outcome::Done;
    if (!Wait(fd, POLLIN, until, outcome)) return Outcome::Done;
    if (outcome != Outcome::Done) return outcome;
    const ssize_t got = recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
    // A recv of 0 is the client's orderly close. EAGAIN and EINTR only mean that nothing was read
    // this time.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return Outcome::ClientGone;
  }
  return Outcome::Done;
}

Outcome FaultServer::State::SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process. MSG_DONTWAIT leaves the waiting to Wait, where a stop is
    // noticed.
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN) return Outcome::ClientGone;
    // The socket buffer is full. Each such wait gets a new deadline, so the limit applies to one
    // stall and not to the whole send.
    Outcome outcome = Outcome::Done;
    // A client that takes nothing for this long is as good as gone.
    if (!Wait(fd, POLLOUT, Clock::now() + kPatience, outcome)) return Outcome::ClientGone;
    if (outcome != Outcome::Done) return outcome;
  }
  return Outcome::Done;
}

Outcome FaultServer::State::ReadRequest(int fd, std::string& head) {
  // One deadline for the whole request, so a client that sends slowly cannot extend it with each
  // byte.
  const Clock::time_point deadline = Clock::now() + kPatience;
  std::string received;
  char buffer[4096];
  while (received.size() < kLargestRequest) {
    const std::size_t end = received.find("\r\n\r\n");
    // The body has to arrive as well. With the blank line found at 40 and a Content-Length of 12,
    // the request is complete at 40 + 4 + 12 = 56 bytes. Only the head is handed back.
    if (end != std::string::npos &&
        received.size() >= end + 4 + ContentLength(std::string_view(received).substr(0, end))) {
      head = received.substr(0, end);
      return Outcome::Done;
    }
    Outcome outcome = Outcome::Done;
    if (!Wait(fd, POLLIN, deadline, outcome)) return Outcome::ClientGone;
    if (outcome != Outcome::Done) return outcome;
    const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return Outcome::ClientGone;
    if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
  }
  return Outcome::ClientGone;
}

Outcome FaultServer::State::Play(int fd, const FaultStep& step, bool& reset) {
  switch (step.kind) {
    case FaultStep::Kind::Send:
      return SendAll(fd, step.bytes);
    case FaultStep::Kind::Drip:
      // The pause follows each byte, the last one included: 5 bytes with a pause of 20 ms take
      // about 100 ms. Pausing through Quiet notices a client that leaves in between.
      for (const char byte : step.bytes) {
        if (const Outcome sent = SendAll(fd, std::string_view(&byte, 1)); sent != Outcome::Done)
          return sent;
        if (const Outcome quiet = Quiet(fd, Clock::now() + step.pause); quiet != Outcome::Done)
          return quiet;
      }
      return Outcome::Done;
    case FaultStep::Kind::Flood:
      // Sends whole copies, so the total can pass kFloodBytes by less than one copy. Empty bytes
      // end it at once, as sent would never grow.
      for (std::size_t sent = 0; sent < FaultStep::kFloodBytes && !step.bytes.empty();
           sent += step.bytes.size()) {
        if (const Outcome outcome = SendAll(fd, step.bytes); outcome != Outcome::Done)
          return outcome;
      }
      return Outcome::Done;
    case FaultStep::Kind::Hold:
      return Quiet(fd, Clock::now() + FaultStep::kLongestHold);
    case FaultStep::Kind::Reset: {
      // Lingering switched on with a time of 0 makes close drop the connection with a reset
      // instead of the orderly end.
      const linger abort{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      close(fd);
      reset = true;
      return Outcome::Done;
    }
  }
  return Outcome::Done;
}

void FaultServer::State::Serve(int fd) {
  {
    // Counted before the request is read, so that WaitUntilIdle sees a connection that is still
    // being served.
    const std::lock_guard lock(mutex);
    ++connections;
  }
  // Every write leaves at once, so that a drip is a drip.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  std::string head;
  Outcome outcome = ReadRequest(fd, head);
  bool reset = false;
  if (outcome == Outcome::Done) {
    {
      const std::lock_guard lock(mutex);
      requestLines.push_back(head.substr(0, head.find("\r\n")));
    }
    // Each connection plays the script from its first step; nothing carries over from the one
    // before.
    for (const FaultStep& step : script) {
      outcome = Play(fd, step, reset);
      if (outcome != Outcome::Done || reset) break;
    }
  }
  if (!reset) {
    // Bytes left unread would turn the close into a reset.
    char scrap[512];
    while (recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
    close(fd);
  }
  // A connection cut short by the stop did not end by itself.
  if (outcome == Outcome::Stopped) return;
  {
    const std::lock_guard lock(mutex);
    ++ended;
  }
  idle.notify_all();
}

// Serving happens on this same thread, so further clients wait in the listen queue until the
// current one is finished.
void FaultServer::State::Run() {
  while (!stopping.load()) {
    pollfd watched[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    const int ready = poll(watched, 2, 1000);
    if (stopping.load() || (ready > 0 && watched[1].revents != 0)) break;
    if (ready <= 0 || (watched[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Serve(fd);
  }
}

FaultServer::FaultServer(FaultScript script) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.script = std::move(script);
  int wake[2];
  // Non-blocking, so that the destructor's write to the pipe cannot hang.
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("the fault server cannot make its pipe");
  state.wakeRead = wake[0];
  state.wakeWrite = wake[1];

  // A constructor that throws gets no destructor call, so the descriptors opened so far are closed
  // here by hand.
  const auto fail = [&state](const char* why) {
    if (state.listenFd >= 0) close(state.listenFd);
    close(state.wakeRead);
    close(state.wakeWrite);
    throw std::runtime_error(why);
  };
  state.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state.listenFd < 0) fail("the fault server cannot make a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reads back; servers running
  // side by side do not collide.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (bind(state.listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(state.listenFd, 16) != 0 ||
      getsockname(state.listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    fail("the fault server cannot listen");
  }
  state.port = ntohs(address.sin_port);
  // Started last, when every field it reads is set. The reference stays valid because the state
  // lives on the heap until the destructor has joined the thread.
  state.thread = std::thread([&state] { state.Run(); });
}

// The order counts: flag, wake byte, join, and only then the closes. Closing earlier would take
// away descriptors the thread still polls, and their numbers could be reused.
FaultServer::~FaultServer() {
  state_->stopping.store(true);
  const char wake = 'x';
  [[maybe_unused]] const ssize_t written = write(state_->wakeWrite, &wake, 1);
  state_->thread.join();
  close(state_->listenFd);
  close(state_->wakeRead);
  close(state_->wakeWrite);
}

int FaultServer::Port() const {
  return state_->port;
}

std::string FaultServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

std::size_t FaultServer::ConnectionCount() const {
  const std::lock_guard lock(state_->mutex);
  return state_->connections;
}

std::vector<std::string> FaultServer::RequestLines() const {
  const std::lock_guard lock(state_->mutex);
  return state_->requestLines;
}

// Also true when nothing has connected yet, since 0 equals 0, so it does not wait for a first
// connection. On a time-out it returns whether the counts match at that moment.
bool FaultServer::WaitUntilIdle(std::chrono::milliseconds wait) const {
  std::unique_lock lock(state_->mutex);
  return state_->idle.wait_for(lock, wait, [this] { return state_->ended == state_->connections; });
}

std::string Gzip(std::string_view bytes) {
  z_stream stream{};
  // 16 over the window bits asks for the gzip wrapper.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib cannot start a gzip stream");
  // deflateBound gives the largest possible size, so a single deflate call with Z_FINISH is
  // enough; the string is cut to the real length afterwards.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib cannot finish the gzip stream");
  return out;
}

// Tries each open descriptor of the process; those that are not sockets fail both calls and are
// skipped. The break counts a socket once even if both its ends match. With client and server in
// one process, an open connection gives 3: the listening socket, the accepted one and the
// client's.
std::size_t SocketsOnPort(int port) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    for (const auto name : {&getsockname, &getpeername}) {
      sockaddr_in address{};
      socklen_t size = sizeof address;
      if (name(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
          address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// Linux lists one entry per thread here, the main thread included. Using the error code keeps a
// failed listing from throwing; the count then stops at what was seen.
std::size_t ThreadCount() {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace navtest
