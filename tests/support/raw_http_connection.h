#pragma once
// A raw TCP client on 127.0.0.1 for tests of an HTTP server under clients that misbehave: it sends
// exactly the bytes a test gives it, when the test says, and reads what comes back. The socket
// never blocks: every wait is a poll bounded by the wait its caller gives.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace navtest {

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // without its chunk framing, when chunked

  // The first value of a header (names compare without case), or empty.
  std::string Header(std::string_view name) const;
};

class RawHttpConnection {
public:
  using Wait = std::chrono::milliseconds;

  RawHttpConnection() = default;
  ~RawHttpConnection();  // closes
  RawHttpConnection(RawHttpConnection&& other) noexcept;
  RawHttpConnection& operator=(RawHttpConnection&& other) noexcept;
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  // Connects to 127.0.0.1:port within wait. receiveBufferBytes above 0 sets the socket's receive
  // buffer first, so that a client that does not read soon stops taking bytes.
  bool Connect(int port, Wait wait, int receiveBufferBytes = 0);
  // Sends all of bytes within wait: false when the peer has closed or reset the connection, or
  // the wait ends first.
  bool Send(std::string_view bytes, Wait wait);
  // One response read within wait: its status line, its headers and its body, framed by its
  // Content-Length, its chunks or the close of the connection. nullopt when no whole response
  // has come by then; what has come stays for the next call (see Pending()).
  std::optional<RawResponse> ReadResponse(Wait wait);
  // Reads until at least bytes bytes wait in Pending(), within wait.
  bool ReceiveAtLeast(std::size_t bytes, Wait wait);
  // Waits within wait for the peer to close the connection (in order or by a reset); what it
  // still sends meanwhile goes to Pending().
  bool WaitForClose(Wait wait);
  // Tells the peer that nothing more comes, and goes on reading.
  void ShutdownWrite();
  void Close();

  // The bytes received that no response has taken.
  const std::string& Pending() const noexcept { return received_; }

private:
  using Clock = std::chrono::steady_clock;

  // Reads what the socket holds once it is readable, before deadline: false when nothing came
  // by then (or the connection has ended before).
  bool ReceiveBefore(Clock::time_point deadline);
  // The whole response at the start of received_, taken out of it; nullopt while incomplete.
  std::optional<RawResponse> TakeResponse();

  int fd_ = -1;
  bool peerClosed_ = false;
  std::string received_;
};

}  // namespace navtest
