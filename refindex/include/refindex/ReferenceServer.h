#pragma once
// The reference index service over HTTP: POST /qvservlet/<service>, answered by an IndexService
// on the server's pool of threads. Binds to 127.0.0.1 unless told otherwise.
#include <cstddef>
#include <memory>
#include <string>

#include "refindex/IndexService.h"

namespace refindex {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port
  // Bodies above this are refused with 413 before they are read whole.
  std::size_t maxBodyBytes = std::size_t{16} << 20;
  std::size_t threads = 8;
};

class ReferenceServer {
public:
  ReferenceServer(std::shared_ptr<const ProductStructure> structure, ServerOptions options = {});
  ~ReferenceServer();  // stops the server
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  // Binds and starts answering on a thread of its own. false, with the reason, when the address
  // cannot be bound.
  bool Start(std::string& error);
  // Stops answering and joins the server's threads; requests under way finish first.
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
