#include "refindex/ReferenceServer.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <climits>
#include <exception>
#include <thread>
#include <vector>

#include "HttpConnection.h"

namespace refindex {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::size_t ServerOptions::DefaultIoThreads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

struct ReferenceServer::Http {
  Http(const IndexService& service, const ServerOptions& options);

  void Accept();
  // Runs fn on every open connection's executor.
  template <typename Fn>
  void ForEachOpen(Fn fn);
  // Waits until no connection is open or the deadline has passed; true when none is.
  bool WaitForNoneOpen(std::chrono::steady_clock::time_point deadline);

  // Declared first, destroyed last: connections that handlers still hold end by leaving it.
  ConnectionContext context;
  // One event loop per I/O thread, each run by its thread alone: a connection's handlers run
  // where its socket's events arrive, with no hand-over between I/O threads and no strand.
  std::vector<std::unique_ptr<net::io_context>> loops;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> running;
  std::size_t nextLoop = 0;  // the loop the next connection goes to
  tcp::acceptor acceptor;    // on the first loop
  net::steady_timer retry;   // after a failed accept
  std::vector<std::thread> threads;
};

namespace {

std::vector<std::unique_ptr<net::io_context>> MakeLoops(std::size_t count) {
  std::vector<std::unique_ptr<net::io_context>> loops;
  for (std::size_t i = 0; i < std::max<std::size_t>(1, count); ++i)
    loops.push_back(std::make_unique<net::io_context>(1));
  return loops;
}

}  // namespace

ReferenceServer::Http::Http(const IndexService& service, const ServerOptions& options)
    : context(service, options),
      loops(MakeLoops(options.ioThreads)),
      acceptor(*loops.front()),
      retry(*loops.front()) {
  for (const auto& loop : loops) running.push_back(net::make_work_guard(*loop));
}

void ReferenceServer::Http::Accept() {
  net::io_context& loop = *loops[nextLoop];
  nextLoop = (nextLoop + 1) % loops.size();
  acceptor.async_accept(loop, [this](boost::system::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted || context.stopping) return;
    if (error) {
      // Out of file descriptors, mostly: try again shortly instead of spinning.
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](boost::system::error_code waited) {
        if (!waited) Accept();
      });
      return;
    }
    const bool full = context.OpenCount() >= context.options.maxConnections;
    auto connection = std::make_shared<Connection>(std::move(socket), context);
    if (full) {
      connection->Refuse(503, "too many connections");
    } else {
      connection->Start();
    }
    Accept();
  });
}

template <typename Fn>
void ReferenceServer::Http::ForEachOpen(Fn fn) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    const std::lock_guard lock(context.mutex);
    for (const auto& entry : context.open) {
      if (auto connection = entry.second.lock()) open.push_back(std::move(connection));
    }
  }
  for (auto& connection : open) {
    net::post(connection->Executor(), [connection, fn] { fn(*connection); });
  }
}

bool ReferenceServer::Http::WaitForNoneOpen(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(context.mutex);
  return context.closed.wait_until(lock, deadline, [this] { return context.open.empty(); });
}

ReferenceServer::ReferenceServer(std::shared_ptr<const ProductStructure> structure,
                                 ServerOptions options)
    : service_(std::move(structure)), options_(std::move(options)) {}

ReferenceServer::~ReferenceServer() {
  Stop();
}

bool ReferenceServer::Start(std::string& error) {
  if (http_) {
    error = "already started";
    return false;
  }
  auto http = std::make_unique<Http>(service_, options_);
  boost::system::error_code failed;
  tcp::resolver resolver(*http->loops.front());
  const auto endpoints =
      resolver.resolve(options_.host, std::to_string(options_.port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, failed);
  if (!failed && endpoints.empty()) failed = net::error::host_not_found;
  if (!failed) {
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    tcp::acceptor& acceptor = http->acceptor;
    acceptor.open(endpoint.protocol(), failed);
    // A server stopped a moment ago leaves connections in TIME_WAIT: its port binds again.
    if (!failed) acceptor.set_option(tcp::acceptor::reuse_address(true), failed);
    if (!failed) acceptor.bind(endpoint, failed);
    // The kernel cuts the backlog to its own maximum (net.core.somaxconn).
    if (!failed) acceptor.listen(INT_MAX, failed);
    if (!failed) port_ = acceptor.local_endpoint(failed).port();
  }
  if (failed) {
    error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": " +
            failed.message();
    return false;
  }
  http->Accept();
  for (const auto& loop : http->loops) {
    http->threads.emplace_back([&io = *loop] {
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception&) {
          // A handler ran out of memory: its connection is lost, the others go on.
        }
      }
    });
  }
  http_ = std::move(http);
  return true;
}

void ReferenceServer::Stop() {
  if (!http_) return;
  Http& http = *http_;
  http.context.stopping = true;
  net::post(http.acceptor.get_executor(), [&http] {
    boost::system::error_code ignored;
    http.acceptor.close(ignored);
    http.retry.cancel();
  });
  // Connections waiting for a request close now; answers under way get the drain time.
  http.ForEachOpen([](Connection& connection) { connection.Stopping(); });
  const auto drained = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(std::max(options_.drainSeconds, 0.0)));
  if (!http.WaitForNoneOpen(drained)) {
    http.ForEachOpen([](Connection& connection) { connection.Close(); });
    // A worker still writing a piece holds its connection until it hands the piece over.
    http.WaitForNoneOpen(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }
  for (const auto& loop : http.loops) loop->stop();
  for (std::thread& thread : http.threads) thread.join();
  http.context.workers.join();
  http_.reset();
}

std::string ReferenceServer::BaseUrl() const {
  const bool v6 = options_.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port_);
}

}  // namespace refindex
