#pragma once
// A raw-socket HTTP server on 127.0.0.1 for fault tests: it reads each request and then plays a
// script on the connection (bytes at once or one at a time, silence, a reset), so that a test
// decides every byte the client sees and how the connection ends. One connection at a time, on a
// thread of its own; every wait is bounded and cut short when the server stops.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace navtest {

struct FaultStep {
  enum class Kind {
    Send,   // the bytes at once
    Drip,   // the bytes one at a time, pause apart
    Flood,  // the bytes over and over while the client takes them (at most kFloodBytes)
    Hold,   // nothing more until the client closes (at most kLongestHold)
    Reset,  // ends the connection with a reset (SO_LINGER 0) instead of a close
  };
  Kind kind = Kind::Send;
  std::string bytes;
  std::chrono::milliseconds pause{0};

  static FaultStep Send(std::string bytes) { return {Kind::Send, std::move(bytes), {}}; }
  static FaultStep Drip(std::string bytes, std::chrono::milliseconds pause) {
    return {Kind::Drip, std::move(bytes), pause};
  }
  static FaultStep Flood(std::string bytes) { return {Kind::Flood, std::move(bytes), {}}; }
  static FaultStep Hold() { return {Kind::Hold, {}, {}}; }
  static FaultStep Reset() { return {Kind::Reset, {}, {}}; }

  static constexpr std::size_t kFloodBytes = std::size_t{64} << 20;
  static constexpr std::chrono::seconds kLongestHold{30};
};
using FaultScript = std::vector<FaultStep>;

class FaultServer {
public:
  // Plays script on every connection once its request is read, then closes the connection (a
  // Reset step ends it at once). Throws std::runtime_error when it cannot listen.
  explicit FaultServer(FaultScript script);
  // Stops: cuts every wait short, closes every socket and joins the thread.
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  int Port() const;
  // "http://127.0.0.1:PORT" and path.
  std::string Url(std::string_view path) const;

  // The connections accepted so far.
  std::size_t ConnectionCount() const;
  // The request line of every request read so far ("POST /path?query HTTP/1.1").
  std::vector<std::string> RequestLines() const;
  // Whether every connection accepted so far has ended by itself (its script done, or its client
  // gone) within wait: one that the client leaves open at a hold stays until the server stops.
  bool WaitUntilIdle(std::chrono::milliseconds wait) const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// The gzip form of bytes (zlib, best compression).
std::string Gzip(std::string_view bytes);

// The sockets open in this process whose local or remote IPv4 port is port: the listening
// socket, connections accepted on it and connections made to it.
std::size_t SocketsOnPort(int port);

// The threads of this process.
std::size_t ThreadCount();

}  // namespace navtest
