#pragma once
// A raw-socket HTTP server on 127.0.0.1 for tests, fuzz targets and benchmarks: it reads each
// request (its head and the body its Content-Length announces) and then plays a script on the
// connection (bytes at once or piece by piece, a flood, silence, a reset), so that its user
// decides every byte the client sees and how the connection ends, whatever was asked. One server
// serves a fault test (a script per fault), a fuzz target (its input as the answer), and a
// benchmark (a fixed answer on connections kept alive, sent as fast as the socket takes it).
//
// Every wait is bounded (kPatience, RawStep::kLongestHold), but for a kept-alive connection's
// wait for its next request, and every one is cut short when the server stops.
// Thread safety: every member may be called from any thread while the server serves.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kuvtest {

// One thing the server does on a connection once it has read a request.
struct RawStep {
  enum class Kind {
    Send,   // the bytes at once
    Drip,   // the bytes piece bytes at a time, pause after each piece
    Flood,  // the bytes over and over while the client takes them (at most kFloodBytes)
    Hold,   // nothing more until the client closes (at most kLongestHold)
    Reset,  // ends the connection with a reset (SO_LINGER 0) instead of a close
  };
  Kind kind = Kind::Send;
  std::string bytes;
  std::chrono::milliseconds pause{0};
  std::size_t piece = 1;

  static RawStep Send(std::string bytes) { return {Kind::Send, std::move(bytes), {}, 1}; }
  static RawStep Drip(std::string bytes, std::chrono::milliseconds pause, std::size_t piece = 1) {
    return {Kind::Drip, std::move(bytes), pause, piece > 0 ? piece : 1};
  }
  static RawStep Flood(std::string bytes) { return {Kind::Flood, std::move(bytes), {}, 1}; }
  static RawStep Hold() { return {Kind::Hold, {}, {}, 1}; }
  static RawStep Reset() { return {Kind::Reset, {}, {}, 1}; }

  static constexpr std::size_t kFloodBytes = std::size_t{64} << 20;
  static constexpr std::chrono::seconds kLongestHold{30};
};
// What the server does after one request, step by step. Empty: nothing, the request goes
// unanswered (and the connection closes, as it does after every script of a one-request server).
using RawScript = std::vector<RawStep>;

enum class RawConnections {
  // One request on each connection, which closes after its script (a Reset step ends it at
  // once). One connection at a time, served on the server's thread.
  OneRequest,
  // Every request of a connection is read and answered with its script, until the client closes
  // the connection (or a Reset step ends it). Each connection on a thread of its own, since a
  // client keeps its connection open while another client opens one.
  KeepAlive,
};

struct RawServerOptions {
  RawConnections connections = RawConnections::OneRequest;
  // Whether RequestLines keeps the line of every request. A server that serves without end (a
  // fuzz target's, a benchmark's) keeps none, so that its memory does not grow with each request.
  bool keepRequestLines = true;
};

class RawHttpServer {
public:
  // The longest the server waits for a request to come in (but for a kept-alive connection's
  // next one), or for the client to take bytes, before it gives the connection up.
  static constexpr std::chrono::milliseconds kPatience{5000};

  // Listens on an ephemeral port and plays script after every request. Throws std::runtime_error
  // when it cannot listen.
  explicit RawHttpServer(RawScript script = {}, RawServerOptions options = {});
  // Stops: cuts every wait short, closes every socket and joins every thread.
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  // The script of every request read from now on.
  void SetScript(RawScript script);
  // The scripts of the requests read from now on, in turn: the first such request gets the
  // first, and so on; those after the last get the last (none at all: the empty script).
  void SetScripts(std::vector<RawScript> scripts);

  int Port() const;
  // "http://127.0.0.1:PORT"
  const std::string& BaseUrl() const;
  // BaseUrl() and path.
  std::string Url(std::string_view path) const;

  // The connections accepted so far.
  std::size_t ConnectionCount() const;
  // The requests read in full so far.
  std::size_t RequestCount() const;
  // The request line of every request read so far ("POST /path?query HTTP/1.1"), when the
  // options keep them.
  std::vector<std::string> RequestLines() const;
  // The head and body of the last request read, as they came.
  std::string LastRequest() const;
  // Whether every connection accepted so far has ended by itself (its scripts done, or its client
  // gone) within wait: one that the client leaves open at a hold stays until the server stops.
  bool WaitUntilIdle(std::chrono::milliseconds wait) const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kuvtest
