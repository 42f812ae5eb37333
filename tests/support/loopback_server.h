#pragma once
// An HTTP server on 127.0.0.1 for end-to-end tests: started by the constructor on an ephemeral
// port, stopped by the destructor. It records every request and answers each path the way the
// test says.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace navtest {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;                               // the raw text after '?', or empty
  std::multimap<std::string, std::string> params;  // the query, decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remotePort = -1;

  // The first value of a header (names compare without case), or empty.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct Answer {
  Answer() = default;
  Answer(int status_, std::string body_, std::string contentType_ = "application/json")
      : status(status_), body(std::move(body_)), contentType(std::move(contentType_)) {}

  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // further response headers
  std::chrono::milliseconds delay{0};  // waits this long before answering (cut short by the stop)
  bool never = false;                  // holds the request until the server stops (at most 30 s)
  bool chunked = false;                // sends the body in chunks, without a Content-Length
};

class LoopbackServer {
public:
  using Handler = std::function<Answer(const RecordedRequest&)>;

  // Throws std::runtime_error when the server cannot listen within a few seconds.
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& BaseUrl() const;
  std::string Url(std::string_view path) const { return BaseUrl() + std::string(path); }
  int Port() const;

  // Answers for one path (any method), and for every path without one (404 until set).
  void SetAnswer(const std::string& path, Answer answer);
  void SetHandler(const std::string& path, Handler handler);
  void SetDefaultAnswer(Answer answer);
  void SetDefaultHandler(Handler handler);

  // Every request so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  // The distinct client connections seen so far.
  std::size_t ConnectionCount() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace navtest
