#pragma once
// The reference index service over HTTP/1.1: POST /qvservlet/<service>, answered by an
// IndexService. A few I/O threads accept, read and write every connection; the selection and the
// writing of answers run on a pool of worker threads, so that a long query never holds up I/O and
// an idle or slow connection costs a small buffer, not a thread. Binds to 127.0.0.1 unless told
// otherwise. docs/REFERENCE_SERVICE.md states each limit and what a client meets at it.
#include <cstddef>
#include <memory>
#include <string>

#include "refindex/IndexService.h"

namespace refindex {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port
  // Threads that accept, read and write connections: the hardware threads, at most 8.
  std::size_t ioThreads = DefaultIoThreads();
  // Threads that select and write answers.
  std::size_t threads = 8;
  // Bodies above this are refused with 413: at once from their Content-Length, as they arrive
  // when chunked.
  std::size_t maxBodyBytes = std::size_t{16} << 20;
  // A request line and header fields above this are refused with 431.
  std::size_t maxHeaderBytes = std::size_t{64} << 10;
  // The whole request header must arrive within this time of its first byte (408 otherwise).
  double headerTimeoutSeconds = 10.0;
  // After its first bodyGraceSeconds, a body must have arrived at bodyMinBytesPerSecond on
  // average since its start (408 otherwise).
  double bodyGraceSeconds = 10.0;
  std::size_t bodyMinBytesPerSecond = 1024;
  // A connection with no request under way is closed after this time.
  double keepAliveTimeoutSeconds = 30.0;
  // A client that takes none of its answer for this long loses its connection.
  double sendTimeoutSeconds = 30.0;
  // Connections beyond this are answered 503 and closed.
  std::size_t maxConnections = 10000;
  // What one answer may hold in memory beyond the selection: the piece being sent and the next.
  std::size_t answerPieceBytes = std::size_t{64} << 10;
  // On Stop, answers under way get this long to finish before their connections are closed.
  double drainSeconds = 2.0;

  static std::size_t DefaultIoThreads();
};

class ReferenceServer {
public:
  ReferenceServer(std::shared_ptr<const ProductStructure> structure, ServerOptions options = {});
  ~ReferenceServer();  // stops the server
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  // Binds, listens with the system's largest backlog and starts answering on threads of its own.
  // false, with the reason, when the address cannot be bound.
  bool Start(std::string& error);
  // Stops accepting, lets answers under way finish for up to drainSeconds, closes every
  // connection and joins the server's threads. The port can be bound again at once.
  void Stop();

  int Port() const noexcept { return port_; }
  // "http://host:port", the base address to give the client as its "Url".
  std::string BaseUrl() const;
  const IndexService& Service() const noexcept { return service_; }

private:
  struct Http;
  IndexService service_;
  ServerOptions options_;
  std::unique_ptr<Http> http_;
  int port_ = -1;
};

}  // namespace refindex
