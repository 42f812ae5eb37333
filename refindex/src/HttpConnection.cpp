#include "HttpConnection.h"

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cstdint>
#include <limits>
#include <utility>

#include "HttpText.h"
#include "JsonText.h"

namespace refindex {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::beast::error_code;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view kServicePrefix = "/qvservlet/";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kChunkEnd = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";
// After a refusal the client may still be sending: what arrives is read and dropped for this
// long, so that the refusal reaches it instead of the reset a close over unread bytes sends.
constexpr std::chrono::seconds kLinger{1};
// What a connection reads at a time while it waits for a request or lingers.
constexpr std::size_t kReadBytes = 4096;

// A limit in seconds as a clock span; beyond a few decades is as good as none.
std::chrono::steady_clock::duration Span(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e9)));
}

bool IsParseError(const error_code& error) {
  return &error.category() == &http::make_error_code(http::error::bad_method).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

}  // namespace

ConnectionContext::ConnectionContext(const IndexService& answering, const ServerOptions& limits)
    : service(answering), options(limits), workers(std::max<std::size_t>(1, limits.threads)) {}

std::size_t ConnectionContext::OpenCount() {
  const std::lock_guard lock(mutex);
  return open.size();
}

Connection::Connection(tcp::socket socket, ConnectionContext& context)
    : context_(context), socket_(std::move(socket)), timer_(socket_.get_executor()) {
  error_code ignored;
  // Small answers leave at once rather than after the peer's delayed acknowledgement.
  socket_.set_option(tcp::no_delay(true), ignored);
  timer_.expires_at(Clock::time_point::max());
}

Connection::~Connection() {
  {
    const std::lock_guard lock(context_.mutex);
    context_.open.erase(this);
  }
  context_.closed.notify_all();
}

void Connection::Register() {
  const std::lock_guard lock(context_.mutex);
  context_.open.emplace(this, weak_from_this());
}

void Connection::Start() {
  Register();
  net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    self->WatchDeadline();
    self->WaitForRequest();
  });
}

void Connection::Refuse(int status, std::string_view message) {
  Register();
  net::dispatch(socket_.get_executor(),
                [self = shared_from_this(), status, body = json::ErrorBody(message)]() mutable {
                  self->WatchDeadline();
                  self->SendRefusal(status, std::move(body));
                });
}

void Connection::Stopping() {
  if (closed_) return;
  keepAlive_ = false;
  if (waiting_) Close();
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  timer_.cancel();
}

// One timer per connection watches whichever deadline its current step has: a step moves the
// deadline, and the timer, when it fires, either cancels the step or waits on to the new one.
void Connection::SetDeadline(Clock::time_point deadline) {
  deadline_ = deadline;
  if (deadline < timer_.expiry()) timer_.expires_at(deadline);  // the pending wait ends, aborted
}

void Connection::WatchDeadline() {
  timer_.async_wait([self = shared_from_this()](error_code error) {
    if (self->closed_) return;
    if (!error && Clock::now() >= self->deadline_) {
      self->timedOut_ = true;
      self->deadline_ = Clock::time_point::max();
      error_code ignored;
      self->socket_.cancel(ignored);
    }
    self->timer_.expires_at(self->deadline_);
    self->WatchDeadline();
  });
}

void Connection::WaitForRequest() {
  if (closed_) return;
  if (context_.stopping) return Linger();
  if (buffer_.size() > 0) return ReadHeader();  // the next request came with the last one
  waiting_ = true;
  SetDeadline(Clock::now() + Span(context_.options.keepAliveTimeoutSeconds));
  socket_.async_read_some(buffer_.prepare(kReadBytes),
                          [self = shared_from_this()](error_code error, std::size_t bytes) {
                            self->waiting_ = false;
                            if (error || self->closed_) return self->Close();
                            self->buffer_.commit(bytes);
                            self->ReadHeader();
                          });
}

void Connection::ReadHeader() {
  const ServerOptions& options = context_.options;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(options.maxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
  parser_->body_limit(options.maxBodyBytes);
  SetDeadline(Clock::now() + Span(options.headerTimeoutSeconds));
  http::async_read_header(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](error_code error, std::size_t) { self->OnHeader(error); });
}

void Connection::OnHeader(error_code error) {
  if (closed_) return;
  if (error) return OnReadError(error);
  bodyStart_ = Clock::now();
  bodyBytes_ = 0;
  const auto expect = parser_->get()[http::field::expect];
  if (!boost::beast::iequals(expect, "100-continue") || parser_->is_done()) return ReadBody();
  // The client waits for a word before it sends its body.
  SetDeadline(Clock::now() + Span(context_.options.sendTimeoutSeconds));
  net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                   [self = shared_from_this()](error_code written, std::size_t) {
                     if (written || self->closed_) return self->Close();
                     self->bodyStart_ = Clock::now();
                     self->ReadBody();
                   });
}

void Connection::ReadBody() {
  if (parser_->is_done()) return Dispatch();
  // The body must keep up a minimum average rate once its grace time has passed: the deadline
  // for its next bytes is when what has arrived falls below that rate.
  const ServerOptions& options = context_.options;
  const double rate = static_cast<double>(std::max<std::size_t>(options.bodyMinBytesPerSecond, 1));
  const double allowed =
      std::max(options.bodyGraceSeconds, static_cast<double>(bodyBytes_ + 1) / rate);
  SetDeadline(bodyStart_ + Span(allowed));
  http::async_read_some(socket_, buffer_, *parser_,
                        [self = shared_from_this()](error_code error, std::size_t bytes) {
                          self->OnBody(error, bytes);
                        });
}

void Connection::OnBody(error_code error, std::size_t bytes) {
  if (closed_) return;
  if (error) return OnReadError(error);
  bodyBytes_ += bytes;
  ReadBody();
}

void Connection::OnReadError(error_code error) {
  if (timedOut_) return SendRefusal(408, json::ErrorBody("request not received in time"));
  if (error == http::error::header_limit)
    return SendRefusal(431, json::ErrorBody("request header above the bound"));
  if (error == http::error::body_limit)
    return SendRefusal(413, json::ErrorBody("request body above the bound"));
  if (IsParseError(error))
    return SendRefusal(400, json::ErrorBody("malformed request: " + error.message()));
  Close();  // the client went away
}

void Connection::Dispatch() {
  http::request<http::string_body> request = parser_->release();
  parser_.reset();
  keepAlive_ = request.keep_alive() && !context_.stopping;
  chunked_ = request.version() >= 11;
  const std::string_view target(request.target().data(), request.target().size());
  const std::size_t queryAt = target.find('?');
  const std::string_view path = target.substr(0, queryAt);
  if (path.substr(0, kServicePrefix.size()) != kServicePrefix ||
      path.size() == kServicePrefix.size())
    return SendWhole(404, json::ErrorBody("no such service"), "");
  if (request.method() != http::verb::post)
    return SendWhole(405, json::ErrorBody("only POST is answered"), "Allow: POST\r\n");
  std::string service = http_text::DecodePercent(path.substr(kServicePrefix.size()), false);
  std::string securityContext = http_text::QueryValue(
      queryAt == std::string_view::npos ? std::string_view() : target.substr(queryAt + 1),
      "SecurityContext");
  // The worker may take long: no deadline runs while the answer is made.
  SetDeadline(Clock::time_point::max());
  net::post(context_.workers, [self = shared_from_this(), service = std::move(service),
                               securityContext = std::move(securityContext),
                               body = std::move(request.body())]() mutable {
    int status = 503;
    std::shared_ptr<AnswerStream> stream;
    std::string piece;
    bool more = false;
    try {
      StreamedAnswer answer = self->context_.service.Respond(service, securityContext, body);
      body = std::string();
      status = answer.status;
      stream = std::move(answer.body);
      more = stream->WriteSome(piece, self->context_.options.answerPieceBytes);
    } catch (const std::bad_alloc&) {
      // Nothing is sent yet: the client learns why it gets no answer.
      status = 503;
      stream.reset();
      more = false;
      piece = json::ErrorBody("out of memory");
    }
    net::post(self->socket_.get_executor(),
              [self, status, piece = std::move(piece), more, stream = std::move(stream)]() mutable {
                self->answer_ = std::move(stream);
                self->OnFirstPiece(status, std::move(piece), more);
              });
  });
}

void Connection::OnFirstPiece(int status, std::string piece, bool more) {
  if (closed_) return;
  if (!more) return SendWhole(status, std::move(piece), "");
  // A client of HTTP/1.0 knows no chunks: its answer ends with the connection.
  if (!chunked_) keepAlive_ = false;
  head_ = http_text::AnswerHead(
      status, chunked_ ? http_text::Framing::kChunked : http_text::Framing::kUntilClose, 0,
      !keepAlive_, "");
  next_ = std::move(piece);
  nextMore_ = true;
  nextReady_ = true;
  SendNext();
}

void Connection::Produce() {
  std::string piece = std::move(spare_);
  piece.clear();
  net::post(context_.workers, [self = shared_from_this(), piece = std::move(piece)]() mutable {
    bool more = false;
    bool failed = false;
    try {
      more = self->answer_->WriteSome(piece, self->context_.options.answerPieceBytes);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    net::post(self->socket_.get_executor(),
              [self, piece = std::move(piece), more, failed]() mutable {
                // An answer cut short ends its connection: the client sees it incomplete.
                if (failed) return self->Close();
                self->OnPiece(std::move(piece), more);
              });
  });
}

void Connection::OnPiece(std::string piece, bool more) {
  if (closed_) return;
  next_ = std::move(piece);
  nextMore_ = more;
  nextReady_ = true;
  SendNext();
}

// One piece is sent while the worker writes the next: the answer holds two pieces at most, and
// a client that stops reading stops the worker too.
void Connection::SendNext() {
  if (writing_ || !nextReady_) return;
  std::swap(sending_, next_);
  nextReady_ = false;
  const bool last = !nextMore_;
  std::array<net::const_buffer, 5> buffers;
  std::size_t count = 0;
  if (!head_.empty()) buffers[count++] = net::buffer(head_);
  if (!chunked_) {
    buffers[count++] = net::buffer(sending_);
  } else {
    if (!sending_.empty()) {
      sizeLine_ = http_text::ChunkSizeLine(sending_.size());
      buffers[count++] = net::buffer(sizeLine_);
      buffers[count++] = net::buffer(sending_);
      buffers[count++] = net::buffer(kChunkEnd.data(), kChunkEnd.size());
    }
    if (last) buffers[count++] = net::buffer(kLastChunk.data(), kLastChunk.size());
  }
  writing_ = true;
  SetDeadline(Clock::now() + Span(context_.options.sendTimeoutSeconds));
  net::async_write(socket_, std::array<net::const_buffer, 5>(buffers),
                   [self = shared_from_this(), last](error_code error, std::size_t) {
                     self->OnSent(error, last);
                   });
  if (!last) Produce();
}

void Connection::OnSent(error_code error, bool last) {
  writing_ = false;
  if (error || closed_) return Close();
  head_.clear();
  spare_ = std::move(sending_);
  if (last) return AfterAnswer();
  SendNext();
}

void Connection::AfterAnswer() {
  // An idle connection keeps no answer buffers.
  answer_.reset();
  head_ = std::string();
  sending_ = std::string();
  next_ = std::string();
  spare_ = std::string();
  if (!keepAlive_ || context_.stopping) return Linger();
  WaitForRequest();
}

void Connection::SendWhole(int status, std::string body, std::string_view fields) {
  head_ =
      http_text::AnswerHead(status, http_text::Framing::kLength, body.size(), !keepAlive_, fields);
  sending_ = std::move(body);
  SetDeadline(Clock::now() + Span(context_.options.sendTimeoutSeconds));
  const std::array<net::const_buffer, 2> buffers{net::buffer(head_), net::buffer(sending_)};
  net::async_write(socket_, buffers, [self = shared_from_this()](error_code error, std::size_t) {
    if (error || self->closed_) return self->Close();
    self->AfterAnswer();
  });
}

void Connection::SendRefusal(int status, std::string body) {
  keepAlive_ = false;
  parser_.reset();
  SendWhole(status, std::move(body), "");
}

void Connection::Linger() {
  if (closed_) return;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  waiting_ = true;
  SetDeadline(Clock::now() + kLinger);
  buffer_.clear();
  Discard();
}

void Connection::Discard() {
  socket_.async_read_some(buffer_.prepare(kReadBytes),
                          [self = shared_from_this()](error_code error, std::size_t) {
                            if (error || self->closed_) return self->Close();
                            self->Discard();
                          });
}

}  // namespace refindex
