#pragma once
// The platform's HTTP client: requests, entities, content streams and the client that executes a
// request over the network (libcurl). Every object here is reference-counted (KUVBaseUnknown).
//
// Thread safety: requests may be made on any threads at once. Connections, the deadline, the cancel
// scopes and the last error are the calling thread's own (per-thread); the settings and the hooks
// are process-wide, each guarded by a lock.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "navindex/KUVBaseUnknown.h"
#include "navindex/KUVOmxHttpBodyConsumer.h"
#include "navindex/KUVOmxJson.h"
#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVResult.h"
#include "navindex/KUVText.h"

// A readable byte stream.
// Thread safety: one thread at a time per stream (it keeps a read position); distinct streams,
// also over one body, are independent.
class KUV_PLATFORM_API KUVIOmxInputStream : public KUVBaseUnknown {
public:
  // The state query: 0 when the stream can be read, non-zero otherwise.
  virtual int GetState() const noexcept = 0;
  // Reads up to capacity bytes; read = 0 at the end. A negative code on failure.
  virtual HRESULT Read(char* buffer, long long capacity, long long& read) noexcept = 0;
  // Bytes left to read, or -1 when unknown.
  virtual long long Remaining() const noexcept = 0;

protected:
  ~KUVIOmxInputStream() override;
};

// A request or response body.
// Thread safety (the platform's entities): any thread; calls may overlap: the body never changes
// and each GetContent gives a stream of its own.
class KUV_PLATFORM_API KUVOmxHttpEntity : public KUVBaseUnknown {
public:
  // A new stream over the whole body, with a reference for the caller (stream null on failure).
  virtual HRESULT GetContent(KUVIOmxInputStream*& stream) noexcept = 0;
  virtual long long GetContentLength() const noexcept = 0;

protected:
  ~KUVOmxHttpEntity() override;
};

// A body made from text. Thread safety: any thread; calls may overlap (see KUVOmxHttpEntity).
class KUV_PLATFORM_API KUVOmxHttpStringEntity : public KUVOmxHttpEntity {
public:
  explicit KUVOmxHttpStringEntity(const KUVUnicodeString& text);
  // Takes the text over: the padding goes after it in its own buffer (no copy when the buffer
  // has room for it), so that a request written into a string is sent from there.
  explicit KUVOmxHttpStringEntity(std::string text);
  HRESULT GetContent(KUVIOmxInputStream*& stream) noexcept override;
  long long GetContentLength() const noexcept override;
  std::string_view Text() const noexcept;

private:
  ~KUVOmxHttpStringEntity() override;
  struct Body;
  Body* body_;
};

// Thread safety: one thread at a time while headers are added (not locked); reading them may
// overlap once nobody adds any.
class KUV_PLATFORM_API KUVOmxHttpMessage : public KUVBaseUnknown {
public:
  using Header = std::pair<std::string, std::string>;
  HRESULT AddHeader(const KUVUnicodeString& name, const KUVUnicodeString& value);
  const std::vector<Header>& GetHeaders() const noexcept { return headers_; }

protected:
  ~KUVOmxHttpMessage() override;

private:
  std::vector<Header> headers_;
};

// Thread safety: built (SetServiceName, AddHeader, SetEntity) on one thread at a time, without
// locks; Execute only reads it.
class KUV_PLATFORM_API KUVOmxHttpRequest : public KUVOmxHttpMessage {
public:
  void SetServiceName(const KUVUnicodeString& name) { service_ = name; }
  const KUVUnicodeString& GetServiceName() const noexcept { return service_; }
  const KUVUnicodeString& GetUri() const noexcept { return uri_; }
  const char* GetMethod() const noexcept { return method_; }

protected:
  KUVOmxHttpRequest(const char* method, const KUVUnicodeString& uri) : method_(method), uri_(uri) {}
  ~KUVOmxHttpRequest() override;

private:
  const char* method_;
  KUVUnicodeString uri_;
  KUVUnicodeString service_;
};

// Thread safety: as KUVOmxHttpRequest (SetEntity is not locked).
class KUV_PLATFORM_API KUVOmxHttpEntityEnclosingRequest : public KUVOmxHttpRequest {
public:
  // The request keeps its own reference to the entity (and releases the one it held before).
  void SetEntity(KUVOmxHttpEntity* entity) noexcept;
  KUVOmxHttpEntity* GetEntity() const noexcept { return entity_; }

protected:
  using KUVOmxHttpRequest::KUVOmxHttpRequest;
  ~KUVOmxHttpEntityEnclosingRequest() override;

private:
  KUVOmxHttpEntity* entity_ = nullptr;
};

// A POST request. Thread safety: as KUVOmxHttpRequest.
class KUV_PLATFORM_API KUVOmxHttpPost : public KUVOmxHttpEntityEnclosingRequest {
public:
  explicit KUVOmxHttpPost(const KUVUnicodeString& uri);

private:
  ~KUVOmxHttpPost() override;
};

// Thread safety: a plain value.
class KUV_PLATFORM_API KUVOmxHttpStatusLine {
public:
  explicit KUVOmxHttpStatusLine(int code = 0) noexcept : code_(code) {}
  int GetStatusCode() const noexcept { return code_; }

private:
  int code_;
};

// Thread safety: any thread; calls may overlap (nothing changes once the client has made it).
class KUV_PLATFORM_API KUVOmxHttpResponse : public KUVOmxHttpMessage {
public:
  KUVOmxHttpResponse(int statusCode, KUVOmxHttpEntity* entity) noexcept;  // takes over entity
  const KUVOmxHttpStatusLine& GetStatusLine() const noexcept { return status_; }
  // The body, or null; the response keeps the reference (AddRef to keep it longer).
  KUVOmxHttpEntity* GetEntity() const noexcept { return entity_; }

private:
  ~KUVOmxHttpResponse() override;
  KUVOmxHttpStatusLine status_;
  KUVOmxHttpEntity* entity_;
};

// Thread safety: a plain value.
class KUV_PLATFORM_API KUVOmxHttpContentType {
public:
  static KUVOmxHttpContentType CreateApplicationJson();
  KUVUnicodeString ToString() const { return text_; }

private:
  explicit KUVOmxHttpContentType(KUVUnicodeString text) : text_(std::move(text)) {}
  KUVUnicodeString text_;
};

// Header names. Thread safety: constants, read on any thread.
class KUV_PLATFORM_API KUVOmxHttpConstants {
public:
  const KUVUnicodeString CONTENT_TYPE{"Content-Type"};
  const KUVUnicodeString ACCEPT{"Accept"};
  static const KUVOmxHttpConstants s;
};

// Transport settings of the HTTP client. Each starts from its default, or from the environment
// variable named beside it when that is set (read once, at first use): the numbers when it is a
// whole decimal number of at least 0, the texts when it is not empty. 0 means the same set here
// or in the environment: no limit for the time limits and the low-speed limit, the default for
// the size cap. A negative value set here counts as 0.
// Thread safety: Get and Set on any thread; calls may overlap (a lock guards the settings). Each
// exchange takes the settings in force when it starts, each reading of an answer the budget in
// force then; a Set applies from the next ones on.
struct KUV_PLATFORM_API KUVOmxHttpSettings {
  static constexpr long long kDefaultMaxResponseBytes = 2LL << 30;
  static constexpr long long kNoAnswerMemoryBudget = std::numeric_limits<long long>::max();
  static constexpr long long kFallbackAnswerMemoryBudget = 4LL << 30;

  // NAVINDEX_HTTP_CONNECT_TIMEOUT_MS. 0: none of the client's own (libcurl's built-in 300 s and
  // the system's TCP limits still end a connection attempt).
  long connectTimeoutMs = 10000;
  // NAVINDEX_HTTP_LOW_SPEED_LIMIT, NAVINDEX_HTTP_LOW_SPEED_TIME: an exchange slower than the limit
  // for that long is ended. Either 0: no low-speed limit.
  long lowSpeedLimitBytesPerSecond = 1024;
  long lowSpeedTimeSeconds = 30;
  // NAVINDEX_HTTP_TIMEOUT_MS: the longest one exchange may take. 0: no total limit (the default:
  // a large answer on a slow link takes long; see KUVOmxHttpScopedDeadline for a bound a host
  // sets for its own calls).
  long totalTimeoutMs = 0;
  // NAVINDEX_HTTP_MAX_RESPONSE_BYTES: larger answers are refused, counted on the body as decoded
  // while it arrives (also when it goes to a body consumer). 0: kDefaultMaxResponseBytes.
  long long maxResponseBytes = kDefaultMaxResponseBytes;
  // NAVINDEX_ANSWER_MEMORY_BUDGET_BYTES: the memory that reading one answer may take, the body
  // included; an answer that would go beyond it at the worst is refused before its memory is
  // taken (see KUVOmxIOUtils::WithinAnswerBudget, navindex/KUVOmxIOUtils.h). The client counts it
  // while a body it holds arrives, and stops the transfer as soon as the body would pass it (see
  // KUVOmxDefaultHttpClient::Execute). 0: the default, DefaultAnswerMemoryBudget();
  // kNoAnswerMemoryBudget: no budget.
  long long answerMemoryBudgetBytes = 0;
  // NAVINDEX_HTTP_CA_BUNDLE (empty: the system store).
  std::string caBundlePath;
  // NAVINDEX_HTTP_USER_AGENT: the User-Agent of every request. Empty: "navindex/<version>
  // libcurl/<version>" (the project's version and KUVOmxHttpClientVersion's). A User-Agent header
  // of the request or of the header hook replaces it. One with CR, LF or NUL fails every request
  // before it is sent.
  std::string userAgent;
  // NAVINDEX_KEPT_MEMORY_CAP_BYTES: the most that reading answers keeps warm between answers, by
  // all threads together (the parsers' touched marks, the tapes, string buffers and bodies the
  // JSON layer pools, the view reading's spare storage), so that the next large answer fills
  // memory already touched. What an answer leaves beyond it is given back to the system when the
  // answer goes. 0: the default, DefaultKeptMemoryCap(AnswerMemoryBudget()); 1 keeps nothing.
  long long keptMemoryCapBytes = 0;

  static KUVOmxHttpSettings Get();
  static void Set(const KUVOmxHttpSettings& settings);
  // The budget that 0 stands for: three quarters of the machine's physical memory (18 GB of
  // 24 GB: a 1,000,000-hit answer of about 700 MB stays within it even counted at the worst
  // cost per byte), or kFallbackAnswerMemoryBudget where the system does not tell its memory.
  static long long DefaultAnswerMemoryBudget() noexcept;
  // The budget in force: answerMemoryBudgetBytes, or the default for 0 (or less).
  long long AnswerMemoryBudget() const noexcept;
  // The kept-memory cap that 0 stands for under a budget: the smaller of
  // kDefaultKeptMemoryCeiling and a sixteenth of the budget, so that a desktop host does not hold
  // a share of a budget sized on most of the machine's memory.
  static constexpr long long kDefaultKeptMemoryCeiling = 256LL << 20;
  static long long DefaultKeptMemoryCap(long long budget) noexcept;
  // The cap in force: keptMemoryCapBytes, or the default for 0 (or less) under the budget in force.
  long long KeptMemoryCap() const noexcept;
};

// Lets a host add request headers (an authentication token, a session cookie ...) to every
// request: called with the request's address, it appends name/value pairs. The values are never
// logged. An empty hook removes it. The address is the request's own, a password in it included:
// it is there for the host's decisions, not for a report (to show it, see
// KUVOmxHttpRedactedAddress).
//
// Thread safety of this hook and of the trace, progress and abort hooks below: process-wide, set
// from any thread at any time (a lock guards them). Each exchange takes the hooks in force when it
// starts and calls them on its own thread without locks, so a hook may run on several threads at
// once when requests are made on several; one replaced meanwhile still serves the exchanges that
// took it.
using KUVOmxHttpHeaderHook = std::function<void(const KUVUnicodeString& uri,
                                                std::vector<KUVOmxHttpMessage::Header>& headers)>;
KUV_PLATFORM_API void KUVOmxHttpSetHeaderHook(KUVOmxHttpHeaderHook hook);

// One exchange of the HTTP client, as the trace hook sees it: once when the request is about to be
// sent (phase Sent) and once when it has ended (phase Done).
struct KUV_PLATFORM_API KUVOmxHttpExchange {
  enum class Phase { Sent, Done };
  Phase phase = Phase::Sent;
  std::string method;          // "POST"
  std::string uri;             // the address as sent, its password hidden (see below)
  long long requestBytes = 0;  // size of the request body
  std::string requestBody;     // only when the hook was set with bodies; never headers
  // Done: the HTTP status; 0 when no answer of the server arrived, also when a proxy refused the
  // exchange (a 407 included).
  int status = 0;
  long long responseBytes = 0;  // Done: size of the answer body received
  double seconds = 0.0;         // Done: time the exchange took
  std::string error;            // Done: KUVOmxHttpGetLastError() of this exchange, empty on success
  // Done: where a redirect (a 3xx answer with a Location) points, which the client does not
  // follow: the Location taken relative to the request's address, scheme, host, port and path
  // only (a query or user name in it may carry a secret).
  std::string redirectTo;
  // Done: the connections the exchange opened: 0 when it reused one, 1 for a new one, 2 or more
  // when a reused connection had died and the request was sent again on a new one (a retry).
  int connectionsOpened = 0;
  // Done, when an answer arrived: its Content-Type ("" without one) and its first bytes as
  // decoded (at most kResponseHeadBytes), so that a host can tell what kind of body it got
  // (KUVOmxHttpDescribeBody) without the entity.
  static constexpr std::size_t kResponseHeadBytes = 16384;
  std::string contentType;
  std::string responseHead;
};
using KUVOmxHttpTraceHook = std::function<void(const KUVOmxHttpExchange&)>;
// Calls hook for every exchange of the client (an empty hook removes it). Request bodies are
// handed over only when withBodies is true. Header values are never given to the hook, nor the
// password of an address (uri and error name addresses as KUVOmxHttpRedactedAddress gives them)
// or of a proxy.
//
// An exchange is one Execute that got as far as sending: a request refused before that (an
// address without scheme or host, a header that is not valid, a body that cannot be read) is not
// traced, its reason is only in KUVOmxHttpGetLastError; one that its deadline or a cancellation
// ends before it is sent is (Sent, then Done with that reason). Every Sent is followed by exactly
// one Done on the same thread, also when the exchange fails. Redirects are not followed (Done
// tells where one points) and the only retry is libcurl's own, of a request whose reused
// connection turned out dead (connectionsOpened tells it), so an exchange is one request and one
// answer; status is the answer's even when
// the exchange failed after it began (an answer over the size cap), and responseBytes counts the
// body as decoded: what the response's entity holds, what a body consumer was given, or for an
// answer the budget refused, the size it had come to. responseHead is the body's first bytes in
// every case. status and error tell the same as Execute's result and KUVOmxHttpGetLastError. The
// hook is called on the requesting thread, without locks; it may make requests of its own. What it
// throws is dropped.
KUV_PLATFORM_API void KUVOmxHttpSetTraceHook(KUVOmxHttpTraceHook hook, bool withBodies = false);

// How far the answer of an exchange has come, as the progress hook sees it.
struct KUV_PLATFORM_API KUVOmxHttpProgress {
  long long receivedBytes = 0;   // of the answer body so far
  long long expectedBytes = -1;  // the announced length, -1 when unknown
  double seconds = 0.0;          // since the request was sent
  bool finished = false;         // the last call of an exchange: the answer is in (or it failed)
};
using KUVOmxHttpProgressHook = std::function<void(const KUVOmxHttpProgress&)>;
// Calls hook while answers arrive, at most about ten times a second, and once more with finished
// set when the exchange ends. The finished call is made for every exchange (in the trace hook's
// sense), also for one that was quick enough to have had no call before, so a display always
// learns that its exchange is over. An empty hook removes it.
//
// Bytes are counted as they come over the wire: for a compressed answer, receivedBytes and
// expectedBytes count the compressed body (the size the server announces), not the decoded one.
// The calls before the finished one are made from inside the transfer, on the requesting thread:
// there the hook must be quick and cannot make requests on that thread (they fail); the finished
// call comes after the transfer and may. What the hook throws is dropped.
KUV_PLATFORM_API void KUVOmxHttpSetProgressHook(KUVOmxHttpProgressHook hook);

// --- Deadlines and cancellation ---
//
// An exchange has no total time limit by default. A host bounds the exchanges of a thread with a
// deadline, and ends them early with a cancel token or the abort check. An exchange so ended
// fails (Execute gives E_FAIL) with KUVOmxHttpGetLastError "deadline passed" or "cancelled"
// (cancellation wins when both hold); the library's queries then give no answer. Both are looked
// at when the exchange starts (one that would end at once fails before anything is sent, but is
// traced) and at least every 50 ms while it runs: while connecting, while waiting for the first
// byte and while the answer arrives. The connection of an exchange ended early is closed.
//
// Thread safety: the deadline and the cancel scopes are the calling thread's own (per-thread); a
// cancel token may be requested from any thread; the abort check is process-wide.
using KUVOmxHttpClock = std::chrono::steady_clock;

// Every exchange started on the calling thread from now on ends at deadline at the latest (one
// started after it fails at once). KUVOmxHttpClock::time_point::max(), the start value of every
// thread, means none. Thread safety: the calling thread's own state (per-thread).
KUV_PLATFORM_API void KUVOmxHttpSetThreadDeadline(KUVOmxHttpClock::time_point deadline) noexcept;
KUV_PLATFORM_API KUVOmxHttpClock::time_point KUVOmxHttpGetThreadDeadline() noexcept;

// The calling thread's deadline while the object lives: the given one, or the one already in
// force when that is earlier (a callee cannot extend its caller's bound). The deadline in force
// before comes back at the end. Made and destroyed on the thread it bounds, innermost first (as
// a local variable is).
class KUV_PLATFORM_API KUVOmxHttpScopedDeadline {
public:
  explicit KUVOmxHttpScopedDeadline(KUVOmxHttpClock::time_point deadline) noexcept;
  // From now.
  explicit KUVOmxHttpScopedDeadline(std::chrono::milliseconds timeout) noexcept;
  ~KUVOmxHttpScopedDeadline();
  KUVOmxHttpScopedDeadline(const KUVOmxHttpScopedDeadline&) = delete;
  KUVOmxHttpScopedDeadline& operator=(const KUVOmxHttpScopedDeadline&) = delete;

private:
  KUVOmxHttpClock::time_point previous_;
};

// A request to cancel, made from any thread or from a signal handler; the exchanges of the
// threads that watch the token (KUVOmxHttpScopedCancel) then end as "cancelled". It stays
// requested until Reset: exchanges started meanwhile fail at once.
class KUVOmxHttpCancel {
public:
  KUVOmxHttpCancel() noexcept = default;
  KUVOmxHttpCancel(const KUVOmxHttpCancel&) = delete;
  KUVOmxHttpCancel& operator=(const KUVOmxHttpCancel&) = delete;

  // Async-signal-safe: a store to a lock-free atomic, nothing else.
  void Request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  void Reset() noexcept { requested_.store(false, std::memory_order_relaxed); }
  bool IsRequested() const noexcept { return requested_.load(std::memory_order_relaxed); }

private:
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> requested_{false};
};

// The calling thread's exchanges watch token while the object lives, together with the tokens of
// the scopes around it on the same thread. The token must outlive the scope, which is made and
// destroyed on the thread that watches, innermost first (as a local variable is).
class KUV_PLATFORM_API KUVOmxHttpScopedCancel {
public:
  explicit KUVOmxHttpScopedCancel(const KUVOmxHttpCancel& token) noexcept;
  ~KUVOmxHttpScopedCancel();
  KUVOmxHttpScopedCancel(const KUVOmxHttpScopedCancel&) = delete;
  KUVOmxHttpScopedCancel& operator=(const KUVOmxHttpScopedCancel&) = delete;

  // Whether a token watched on the calling thread has been requested.
  static bool Requested() noexcept;

private:
  const KUVOmxHttpCancel& token_;
  const KUVOmxHttpScopedCancel* outer_;
};

// A process-wide check, called on the requesting thread when each exchange starts and at least
// every 50 ms while it runs: true ends it as "cancelled". It must be quick and thread-safe (it is
// called on every thread that makes requests, without locks) and cannot make requests (they fail).
// What it throws counts as false. An empty check removes it.
using KUVOmxHttpAbortCheck = std::function<bool()>;
KUV_PLATFORM_API void KUVOmxHttpSetAbortCheck(KUVOmxHttpAbortCheck check);

// Executes requests synchronously. Connections are kept alive and reused between requests made
// on the same thread; TLS peers are verified. Redirects are not followed and nothing is retried:
// an exchange is one request and one answer. Proxies come from the environment (http_proxy,
// https_proxy, all_proxy, no_proxy), except for loopback addresses (localhost, 127.0.0.0/8, ::1),
// which are always reached directly. A user and password in the address are sent to the server
// (basic authentication), those in a proxy's address to the proxy; neither password is ever
// reported. Every request carries the User-Agent of the settings.
// Thread safety: any thread; calls may overlap, also on one client object: it holds no state of
// its own (the handles, the connections and the last error are the calling thread's).
class KUV_PLATFORM_API KUVOmxDefaultHttpClient : public KUVBaseUnknown {
public:
  explicit KUVOmxDefaultHttpClient(int options = 0);
  // S_OK with a response (with a reference for the caller) when an HTTP answer arrived, whatever
  // its status (one other than 2xx also sets KUVOmxHttpGetLastError); E_FAIL (response
  // untouched) for a transport failure, a time-out, an answer larger than the size cap, a proxy
  // that refused the exchange (also with a 407: it asks for credentials), the thread's deadline
  // or a cancellation.
  //
  // The body is held in the response's entity. As it arrives, it is counted against the answer
  // memory budget as a reading would count it (KUVOmxIOUtils::WithinAnswerBudget: the decoded
  // bytes times kWorstBytesPerAnswerByte): as soon as they pass the budget, the transfer stops and
  // its connection is closed, so that the body held never goes beyond budget / 22. Execute then
  // gives S_OK with a response of the answer's status whose entity holds none of the body: its
  // GetContentLength() is the size the body had come to (with the piece that passed the
  // budget) and its stream reads nothing (Remaining() that size, GetState() not 0, Read
  // E_OUTOFMEMORY), so that KUVOmxIOUtils::ParseJson, and every reading of the library, refuses
  // it as it refuses a whole answer of that size: E_OUTOFMEMORY. KUVOmxHttpGetLastError (and the
  // trace's error) is WithinAnswerBudget's text for that size: "the answer of N bytes could take
  // up to 22 times that to read, above the answer memory budget of B bytes
  // (NAVINDEX_ANSWER_MEMORY_BUDGET_BYTES)".
  HRESULT Execute(KUVOmxHttpRequest* request, KUVOmxHttpResponse*& response);

  // As above, but the body of a 2xx answer goes to consumer piece by piece as it arrives (see
  // KUVOmxHttpBodyConsumer) and the response's entity is empty. The size cap counts the decoded
  // bytes given to the consumer; the budget does not (what the consumer keeps is its own to
  // count). The body of an answer of any other status is held in the entity as above (the cap and
  // the budget bound it), so that its account in KUVOmxHttpGetLastError is the same. S_OK once the
  // whole body was given; E_FAIL (response untouched) as above, and when Consume fails: last error
  // "the body consumer stopped the transfer (0x...)" or the consumer's own account (see
  // KUVOmxHttpBodyConsumer::Consume). After a failure, what the consumer was given
  // is a prefix of the body. Cancellation, the deadline, the time and low-speed limits and the
  // hooks (trace, progress) work as without a consumer.
  HRESULT Execute(KUVOmxHttpRequest* request, KUVOmxHttpResponse*& response,
                  KUVOmxHttpBodyConsumer& consumer);

private:
  ~KUVOmxDefaultHttpClient() override;
};

// Why the last Execute on the calling thread failed, as one line: libcurl's account of a
// transport failure or time-out, the size cap, "deadline passed", "cancelled", an address without
// scheme or host, and so on. A failure of TLS starts with "TLS: " (the handshake, a certificate
// that is not trusted, a CA bundle that cannot be read), one of the proxy with "proxy: " (its
// name not resolved, no connection to it, a tunnel it refused). A proxy's 407, through a tunnel
// or to a request sent to it, is "proxy: it asks for credentials (HTTP 407)"; a 407 of a server
// reached directly is a status like any other.
//
// An answer whose status is not 2xx counts as failed here (even though Execute gives it as a
// response): "HTTP 503" alone for an empty body; "HTTP 301: moved to " and where it points (as
// the trace's redirectTo) for a redirect (301, 302, 303, 307, 308) with a Location; else
// "HTTP 500: " and an account of the body, namely
// - the text of a string member "error" (or else "message") of a JSON object;
// - for an HTML page (Content-Type text/html, or a body that starts with "<!DOCTYPE html" or
//   "<html", in any case): its title, or else its first heading (h1 to h6), its tags left out and
//   its entities decoded, then the page's media type and size in bytes, as in
//   "HTTP 502: Bad Gateway (text/html, 157 bytes)", or "HTTP 502 (text/html, 157 bytes)" when it
//   has neither (the type is "text/html" for a page whose answer names none);
// - or else the body's first bytes.
// A text from the body is one line of at most 200 bytes: whitespace and control characters run
// together as one space, invalid UTF-8 as U+FFFD, cut between characters and ended with "..."
// when cut. Empty after a success. Never holds a header, the request body or a password of an
// address (addresses are as KUVOmxHttpRedactedAddress gives them).
// Thread safety: the calling thread's own state (per-thread); other threads never change it.
KUV_PLATFORM_API KUVUnicodeString KUVOmxHttpGetLastError();

// address with the password in its authority, if it has one, replaced by "***":
// "https://user:***@index.example/navindex" for "https://user:secret@index.example/navindex".
// A user without a password and everything but the password stay as they are, byte for byte; an
// address without a scheme is read as starting with its authority. The client reports every
// address so (the trace, the last error); a host shows the addresses it prints itself so. Any
// thread.
KUV_PLATFORM_API std::string KUVOmxHttpRedactedAddress(std::string_view address);

// A body for a person, in one line: an HTML page by its title or first heading (as the last error
// gives it), its media type and size, as "Sign in (text/html, 1234 bytes)"; "an empty body"; or
// else its first bytes, media type and size. head is the body or its first bytes, bytes its whole
// size. Any thread.
KUV_PLATFORM_API std::string KUVOmxHttpDescribeBody(std::string_view head,
                                                    std::string_view contentType, long long bytes);

// The HTTP library the client is built on and its version as loaded, "libcurl/X.Y.Z" (for a
// program's version text, and the default User-Agent). Any thread.
KUV_PLATFORM_API std::string KUVOmxHttpClientVersion();
