#include "refindex/ReferenceServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "JsonText.h"
#include "refindex/AcceptedConnections.h"

namespace refindex {

std::size_t ServerOptions::DefaultIoThreads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

struct ReferenceServer::Http {
  httplib::Server server;
  std::thread thread;
};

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
  auto http = std::make_unique<Http>();
  httplib::Server& server = http->server;
  server.set_payload_max_length(options_.maxBodyBytes);
  // Small answers leave at once rather than after the peer's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  // A client asking many small questions keeps its connection for a while (httplib's default is
  // a new one every 5 requests).
  server.set_keep_alive_max_count(100);
  // httplib compresses every JSON answer in the best encoding the client offers, brotli at its
  // slowest setting: seconds per megabyte, far more than the answer costs to make, and nothing to
  // gain on the loopback the service is for. It answers uncompressed by not seeing the offer.
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
    const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const std::size_t threads = std::max<std::size_t>(1, options_.threads);
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.Post(
      R"(/qvservlet/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        const ServiceAnswer answer = service_.Answer(
            request.matches[1].str(), request.get_param_value("SecurityContext"), request.body);
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
      });
  // The server's own refusals (an unknown address, a body above the bound) get a JSON body too.
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    const std::string message = response.status == 413   ? "request body above the bound"
                                : response.status == 404 ? "no such service"
                                                         : "request refused";
    response.set_content(json::ErrorBody(message), "application/json");
  });
  const int port = options_.port == 0
                       ? server.bind_to_any_port(options_.host)
                       : (server.bind_to_port(options_.host, options_.port) ? options_.port : -1);
  if (port < 0) {
    error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port);
    return false;
  }
  port_ = port;
  // The socket already listens: connections made before the loop runs wait in its backlog.
  http->thread = std::thread([&server] { server.listen_after_bind(); });
  // Stopping a server whose loop has not begun would be lost: wait for the loop, boundedly.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  http_ = std::move(http);
  if (!http_->server.is_running()) {
    Stop();
    error = "the server does not start answering";
    return false;
  }
  return true;
}

void ReferenceServer::Stop() {
  if (!http_) return;
  http_->server.stop();
  ShutDownAcceptedConnections(port_);
  if (http_->thread.joinable()) http_->thread.join();
  http_.reset();
}

std::string ReferenceServer::BaseUrl() const {
  const bool v6 = options_.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port_);
}

}  // namespace refindex
