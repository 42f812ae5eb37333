#pragma once
// A TCP server on 127.0.0.1 for the fuzz targets that go through the HTTP client: it reads each
// request and answers it with bytes the target chose, written as they are (status line, headers
// and body: whatever the target wants the client to receive), then closes the connection.
//
// Every wait is bounded, so that a client that stops reading or writing cannot hold the server.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace navfuzz {

class RawResponder {
public:
  // Aborts when it cannot listen: a fuzz target cannot run without it.
  RawResponder();
  ~RawResponder();
  RawResponder(const RawResponder&) = delete;
  RawResponder& operator=(const RawResponder&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& BaseUrl() const noexcept { return baseUrl_; }

  // The bytes every connection accepted from now on is answered with.
  void SetAnswer(std::string_view bytes);
  // The answers of the connections accepted from now on, in turn: the first connection gets the
  // first, and so on; those after the last get the last (none at all: the empty answer).
  void SetAnswers(const std::vector<std::string_view>& answers);
  // The head and body of the last request read in full.
  std::string LastRequest() const;

private:
  void Serve();
  void Answer(int connection);

  int listener_ = -1;
  std::string baseUrl_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
  std::string lastRequest_;
  // The server thread's buffers, kept between connections: allocations that outlive an input
  // would make libFuzzer suspect a leak after each one.
  std::string request_;
  std::string sending_;
  std::thread thread_;
};

}  // namespace navfuzz
