#pragma once
// One client connection of the reference server, driven by the one I/O thread whose event loop
// it belongs to: it waits for a request, reads its header and body within the server's
// limits, has a worker select and write the answer, and sends the answer's pieces as the client
// takes them. A connection that waits costs its buffers, never a thread.
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "refindex/AnswerStream.h"
#include "refindex/IndexService.h"
#include "refindex/ReferenceServer.h"

namespace refindex {

class Connection;

// What the connections of one server share: the service, its limits, the worker pool and the
// table of open connections that Stop goes through.
struct ConnectionContext {
  ConnectionContext(const IndexService& answering, const ServerOptions& limits);

  std::size_t OpenCount();

  const IndexService& service;
  const ServerOptions& options;
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::condition_variable closed;  // notified whenever a connection ends
  std::unordered_map<Connection*, std::weak_ptr<Connection>> open;

  // Last: tasks it still holds end their connections while the table above is there.
  boost::asio::thread_pool workers;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
  Connection(boost::asio::ip::tcp::socket socket, ConnectionContext& context);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Serves requests until the client, a limit or the server's stop ends the connection.
  void Start();
  // Answers status with a JSON error and closes, before any request is read: the server has
  // no room for the connection.
  void Refuse(int status, std::string_view message);
  // The server stops: a connection waiting for a request closes now, one under way after its
  // answer.
  void Stopping();
  // Ends the connection whatever it is doing.
  void Close();
  // The connection's event loop: Stopping and Close run on it.
  boost::asio::any_io_executor Executor() { return socket_.get_executor(); }

private:
  using Clock = std::chrono::steady_clock;

  void Register();
  void SetDeadline(Clock::time_point deadline);
  void WatchDeadline();

  void WaitForRequest();
  void ReadHeader();
  void OnHeader(boost::beast::error_code error);
  void ReadBody();
  void OnBody(boost::beast::error_code error, std::size_t bytes);
  // Answers a read that failed: the refusal the error calls for, or a quiet close.
  void OnReadError(boost::beast::error_code error);
  void Dispatch();

  void OnFirstPiece(int status, std::string piece, bool more);
  void Produce();
  void OnPiece(std::string piece, bool more);
  void SendNext();
  void OnSent(boost::beast::error_code error, bool last);
  void AfterAnswer();

  // Writes a whole answer, head (with the extra fields) and body in one write, then goes on or
  // closes.
  void SendWhole(int status, std::string body, std::string_view fields);
  void SendRefusal(int status, std::string body);
  void Linger();
  void Discard();

  ConnectionContext& context_;
  boost::asio::ip::tcp::socket socket_;  // its executor is the connection's event loop
  boost::asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timedOut_ = false;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  bool waiting_ = false;  // for a request's first byte, or lingering: a stop closes at once
  bool closed_ = false;
  bool keepAlive_ = false;
  Clock::time_point bodyStart_;
  std::size_t bodyBytes_ = 0;

  // The answer under way: its stream, the piece being sent and the next one.
  std::shared_ptr<AnswerStream> answer_;
  bool chunked_ = false;
  std::string head_;
  std::string sizeLine_;
  std::string sending_;
  std::string next_;
  std::string spare_;
  bool nextReady_ = false;
  bool nextMore_ = false;
  bool writing_ = false;
};

}  // namespace refindex
