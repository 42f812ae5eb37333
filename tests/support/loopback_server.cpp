/*
 * Runs an httplib server on its own thread and answers each request with a handler chosen by exact
 * path. The constructor routes the request methods it registers to State::Serve, binds a port,
 * starts the thread and returns once the server is running. Serve records the request and picks
 * its handler under the mutex that the setters and getters also take, so a test can change answers
 * while requests arrive. The destructor first wakes waiting requests, then stops the server and
 * joins the thread.
 */
#include "loopback_server.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "KUVTestHost.h"
#include "accepted_connections.h"

namespace navtest {

namespace {

// The longest an answer marked never holds its request; after that Serve goes on and sends the
// answer all the same.
constexpr std::chrono::seconds kLongestHold{30};
constexpr std::chrono::seconds kStartWait{5};
constexpr std::size_t kChunkBytes = 64 << 10;

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (kuvtest::EqualsNoCase(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return kuvtest::EqualsNoCase(header.first, name); });
}

// The server thread and the route callbacks hold a reference to this object, so it must keep its
// address and outlive the thread; the destructor joins before state_ is freed.
struct LoopbackServer::State {
  httplib::Server server;
  std::thread thread;
  int port = -1;
  std::string baseUrl;

  mutable std::mutex mutex;
  std::condition_variable stopping;
  bool stopped = false;
  std::map<std::string, Handler> handlers;
  Handler fallback = [](const RecordedRequest&) {
    return Answer{404, "no answer set for this path", "text/plain"};
  };
  std::vector<RecordedRequest> requests;
  // Requests on a reused connection come from the same client port, so three requests over one
  // connection add a single entry.
  std::set<int> remotePorts;

  void Serve(const httplib::Request& request, httplib::Response& response);
};

void LoopbackServer::State::Serve(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  if (const auto mark = request.target.find('?'); mark != std::string::npos)
    recorded.query = request.target.substr(mark + 1);
  recorded.params.insert(request.params.begin(), request.params.end());
  recorded.headers.assign(request.headers.begin(), request.headers.end());
  recorded.body = request.body;
  recorded.remotePort = request.remote_port;

  // The handler is copied under the lock but called after it is released: it may then call
  // Requests() or SetHandler() itself without deadlock, and a slow one does not hold up other
  // requests.
  Handler handler;
  {
    const std::lock_guard lock(mutex);
    requests.push_back(recorded);
    remotePorts.insert(request.remote_port);
    const auto found = handlers.find(request.path);
    handler = found != handlers.end() ? found->second : fallback;
  }
  Answer answer = handler(recorded);

  if (answer.never || answer.delay.count() > 0) {
    std::unique_lock lock(mutex);
    // The predicate makes a stop that came before the wait count too, and keeps a spurious wakeup
    // from ending the delay early.
    stopping.wait_for(lock, answer.never ? kLongestHold : answer.delay, [this] { return stopped; });
  }
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  if (answer.chunked) {
    // The provider runs after Serve has returned, so the lambda must share ownership of the body.
    auto body = std::make_shared<const std::string>(std::move(answer.body));
    response.set_chunked_content_provider(
        answer.contentType, [body](std::size_t offset, httplib::DataSink& sink) {
          // A body of 100000 bytes goes out as 65536 and then 34464; the call at offset 100000
          // ends the stream. An empty body ends at the first call.
          if (offset < body->size())
            return sink.write(body->data() + offset, std::min(kChunkBytes, body->size() - offset));
          sink.done();
          return true;
        });
  } else {
    response.set_content(answer.body, answer.contentType);
  }
}

LoopbackServer::LoopbackServer() : state_(std::make_unique<State>()) {
  State& state = *state_;
  const auto serve = [&state](const httplib::Request& request, httplib::Response& response) {
    state.Serve(request, response);
  };
  const std::string everything = ".*";
  state.server.Get(everything, serve);
  state.server.Post(everything, serve);
  state.server.Put(everything, serve);
  state.server.Patch(everything, serve);
  state.server.Delete(everything, serve);
  state.server.Options(everything, serve);
  // Many requests per connection, so that tests see the client reuse one.
  state.server.set_keep_alive_max_count(1000);
  // httplib writes headers and body apart; without this, delayed acknowledgements slow every
  // answer on a reused connection.
  state.server.set_tcp_nodelay(true);
  state.server.set_read_timeout(2);
  state.server.set_write_timeout(2);

  state.port = state.server.bind_to_any_port("127.0.0.1");
  if (state.port <= 0) throw std::runtime_error("the loopback server cannot bind a port");
  state.baseUrl = "http://127.0.0.1:" + std::to_string(state.port);
  state.thread = std::thread([&state] { state.server.listen_after_bind(); });

  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (!state.server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!state.server.is_running()) {
    state.server.stop();
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // would terminate the process.
    state.thread.join();
    throw std::runtime_error("the loopback server does not listen");
  }
}

LoopbackServer::~LoopbackServer() {
  {
    // Set under the mutex, so that a request between testing the flag and going to sleep cannot
    // miss the notification.
    const std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  state_->stopping.notify_all();
  state_->server.stop();
  ShutDownAcceptedConnections(state_->port);
  state_->thread.join();
}

const std::string& LoopbackServer::BaseUrl() const {
  return state_->baseUrl;
}

int LoopbackServer::Port() const {
  return state_->port;
}

void LoopbackServer::SetAnswer(const std::string& path, Answer answer) {
  SetHandler(path, [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void LoopbackServer::SetHandler(const std::string& path, Handler handler) {
  const std::lock_guard lock(state_->mutex);
  state_->handlers[path] = std::move(handler);
}

void LoopbackServer::SetDefaultAnswer(Answer answer) {
  SetDefaultHandler([answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void LoopbackServer::SetDefaultHandler(Handler handler) {
  const std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  const std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t LoopbackServer::ConnectionCount() const {
  const std::lock_guard lock(state_->mutex);
  return state_->remotePorts.size();
}

}  // namespace navtest
