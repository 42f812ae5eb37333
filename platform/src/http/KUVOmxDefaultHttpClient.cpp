// The HTTP client over libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../json/KUVOmxJsonBuffers.h"
#include "KUVOmxHttpBudget.h"
#include "KUVOmxHttpLastError.h"
#include "KUVOmxHttpMemory.h"
#include "KUVOmxHttpReports.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxIOUtils.h"

namespace {

using Headers = std::vector<KUVOmxHttpMessage::Header>;
using kuv::http::EqualsNoCase;

// curl_global_init is not thread-safe and must run once; a function-local static is both. There
// is no matching cleanup: per-thread handles may still be closing when the process exits.
bool CurlReady() {
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  return started == CURLE_OK;
}

using Clock = KUVOmxHttpClock;

// What bounds the exchanges of a thread: its deadline and the innermost cancel scope, which links
// to the ones around it.
struct ThreadBounds {
  Clock::time_point deadline = Clock::time_point::max();
  const KUVOmxHttpScopedCancel* cancels = nullptr;
};

thread_local ThreadBounds tBounds;

struct TraceHook {
  KUVOmxHttpTraceHook hook;
  bool withBodies = false;
};

// Holds the hooks; each exchange takes a copy of the pointers and calls the hooks without the
// lock, so a hook may be replaced while another thread is in the middle of an exchange.
struct HookStore {
  std::mutex mutex;
  std::shared_ptr<const KUVOmxHttpHeaderHook> header;
  std::shared_ptr<const TraceHook> trace;
  std::shared_ptr<const KUVOmxHttpProgressHook> progress;
  std::shared_ptr<const KUVOmxHttpAbortCheck> abort;
};

HookStore& TheHookStore() {
  static HookStore store;
  return store;
}

template <typename T>
std::shared_ptr<const T> CurrentHook(std::shared_ptr<const T> HookStore::*member) {
  HookStore& store = TheHookStore();
  const std::lock_guard lock(store.mutex);
  return store.*member;
}

template <typename T>
void SetHook(std::shared_ptr<const T> HookStore::*member, std::shared_ptr<const T> held) {
  HookStore& store = TheHookStore();
  const std::lock_guard lock(store.mutex);
  // The old hook goes after the lock, in held: its destructor may be anything.
  (store.*member).swap(held);
}

// The trace and progress hooks only watch: what they throw must not change the exchange.
template <typename Hook, typename Report>
void CallWatcher(const Hook& hook, const Report& report) noexcept {
  try {
    hook(report);
  } catch (...) {
  }
}

// Where the answer's body goes as it arrives: grown in a buffer of the JSON layer's pool that the
// response entity then takes over (and gives back to the pool when the answer goes), or, for a 2xx
// answer of an exchange with a consumer, to the consumer.
struct Sink {
  CURL* curl = nullptr;
  std::size_t limit = 0;  // the size cap, on the decoded body
  long long budget = 0;   // the answer memory budget of the exchange
  std::size_t held = 0;   // the most that a body held may grow to: the cap, or the budget's share
  KUVOmxHttpBodyConsumer* consumer = nullptr;
  bool keepHead = false;  // for the trace, when the body goes to the consumer
  kuv_json_detail::GrowingText text;
  std::size_t size = 0;   // held
  std::size_t given = 0;  // to the consumer
  std::string head;       // the first bytes given to the consumer, when kept
  bool started = false;
  bool streaming = false;  // the body goes to the consumer
  bool tooLarge = false;
  bool outOfMemory = false;
  std::size_t refusedAt = 0;  // the size that passed the budget, 0 when none did
  HRESULT consumerCode = S_OK;
  std::string consumerReason;

  std::string_view View() const noexcept { return {text.Data(), size}; }
  std::string_view Head() const noexcept { return streaming ? std::string_view(head) : View(); }
  std::size_t Decoded() const noexcept { return streaming ? given : size; }
};

constexpr std::size_t kLeastGrowth = std::size_t{64} << 10;

// At the body's first bytes, when the status is known: where the body goes, and for a body held,
// a first size.
void StartBody(Sink& sink) noexcept {
  sink.started = true;
  long status = 0;
  curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
  sink.streaming = sink.consumer && status >= 200 && status <= 299;
  if (sink.streaming) return;
  // The announced length (of the encoded body when compressed) is a good first size.
  curl_off_t announced = -1;
  if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced > 0 && static_cast<unsigned long long>(announced) <= sink.held) {
    sink.text.Reserve(static_cast<std::size_t>(announced), 0);
  }
}

std::size_t GiveToConsumer(Sink& sink, const char* bytes, std::size_t n) noexcept {
  if (sink.keepHead && sink.head.size() < KUVOmxHttpExchange::kResponseHeadBytes) {
    // Reserved before the transfer: the append stays within the capacity.
    sink.head.append(bytes, std::min(n, KUVOmxHttpExchange::kResponseHeadBytes - sink.head.size()));
  }
  sink.given += n;
  sink.consumerCode = sink.consumer->Consume(bytes, n);
  if (FAILED(sink.consumerCode)) {
    // The last error is empty while the exchange runs: what is there now is the consumer's own
    // account of its failure (the answer memory budget's, say).
    sink.consumerReason = kuv::http::TakeLastError();
    return 0;
  }
  return n;
}

std::size_t OnBody(char* bytes, std::size_t one, std::size_t count, void* user) noexcept {
  Sink& sink = *static_cast<Sink*>(user);
  const std::size_t n = one * count;
  if (!sink.started) StartBody(sink);
  // Returning less than n aborts the transfer: the only way to stop a chunked body in time.
  if (n > sink.limit - sink.Decoded()) {
    sink.tooLarge = true;
    return 0;
  }
  if (sink.streaming) return GiveToConsumer(sink, bytes, n);
  if (n > sink.held - sink.size) {
    // Under the cap: the budget's share is what was passed.
    sink.refusedAt = sink.size + n;
    return 0;
  }
  const std::size_t capacity = sink.text.Capacity();
  if (n > capacity - sink.size) {
    const std::size_t wanted =
        std::min(sink.held, std::max({sink.size + n, capacity * 2, kLeastGrowth}));
    if (!sink.text.Reserve(wanted, sink.size)) {
      sink.outOfMemory = true;
      return 0;
    }
  }
  std::memcpy(sink.text.Data() + sink.size, bytes, n);
  sink.size += n;
  return n;
}

bool IsHeaderText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void Append(Slist& list, const char* line) {
  curl_slist* longer = curl_slist_append(list.get(), line);
  if (!longer) throw std::bad_alloc();
  (void)list.release();
  list.reset(longer);
}

// "Name: value" lines; an empty value is sent as "Name;", curl's way of sending it empty.
bool AppendHeaders(Slist& list, const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || !IsHeaderText(name) || name.find(':') != std::string::npos ||
        !IsHeaderText(value)) {
      return false;
    }
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    Append(list, line.c_str());
  }
  return true;
}

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Parses an address that names its scheme and its host (given back as curl normalised it: IPv4
// in dotted form, IPv6 shortest and in brackets); curl would otherwise guess both.
Url ParseUrl(const std::string& text, std::string& hostName) {
  Url url(curl_url());
  if (!url) throw std::bad_alloc();
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
  char* host = nullptr;
  const bool hasHost =
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  if (hasHost) hostName = host;
  curl_free(host);
  return hasHost ? std::move(url) : nullptr;
}

// An address as ParseUrl read and checked it.
struct ParsedAddress {
  std::string text;
  Url url;
  std::string host;
};
using SharedAddress = std::shared_ptr<const ParsedAddress>;

// The last few addresses of the thread's exchanges, the latest first, so that a host's next
// query to the same service neither parses nor checks its address again. Each exchange holds a
// reference of its own: a hook may make requests on the thread meanwhile.
class AddressCache {
public:
  // The address read from text, null when it names no scheme or host.
  SharedAddress Find(const std::string& text) {
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
      if ((*kept)->text != text) continue;
      std::rotate(kept_.begin(), kept, kept + 1);
      return kept_.front();
    }
    std::string host;
    Url url = ParseUrl(text, host);
    if (!url) return nullptr;
    auto parsed =
        std::make_shared<const ParsedAddress>(ParsedAddress{text, std::move(url), std::move(host)});
    if (kept_.size() == kKept) kept_.pop_back();
    kept_.insert(kept_.begin(), parsed);
    return parsed;
  }

private:
  static constexpr std::size_t kKept = 4;
  std::vector<SharedAddress> kept_;
};

thread_local AddressCache tAddresses;

// localhost, 127.0.0.0/8 and ::1, in the forms ParseUrl gives.
bool IsLoopbackHost(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (EqualsNoCase(host, "localhost") || host == "[::1]") return true;
  if (host.substr(0, 4) != "127.") return false;
  // A name such as 127.example is not an address.
  return std::count(host.begin(), host.end(), '.') == 3 &&
         std::all_of(host.begin(), host.end(),
                     [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// A part of a parsed address, "" when it has none.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  std::string value;
  if (curl_url_get(url, part, &text, flags) == CURLUE_OK && text) value = text;
  curl_free(text);
  return value;
}

// Where a redirect points, without what may carry a secret: scheme, host, port and path.
std::string RedirectTarget(CURL* curl) {
  char* location = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) return {};
  Url url(curl_url());
  if (!url) throw std::bad_alloc();
  if (curl_url_set(url.get(), CURLUPART_URL, location, 0) != CURLUE_OK) return {};
  for (const CURLUPart dropped : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS,
                                  CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
    curl_url_set(url.get(), dropped, nullptr, 0);
  }
  return UrlPart(url.get(), CURLUPART_URL);
}

// The proxy that libcurl takes from the environment for an address of this scheme, looked up as
// libcurl does it ("" when none): http_proxy in lower case only, the others in either case, then
// all_proxy.
std::string EnvironmentProxy(const std::string& scheme) {
  const std::string lower = scheme + "_proxy";
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& name : {lower, scheme == "http" ? lower : upper, std::string("all_proxy"),
                                  std::string("ALL_PROXY")}) {
    if (const char* value = std::getenv(name.c_str()); value && *value) return value;
  }
  return {};
}

// Whether no_proxy (else NO_PROXY) may exempt the host from the proxy, read as libcurl reads it:
// "*", or an entry that is the host or a domain it is in (a leading dot or not). An address
// range (an entry with a '/') counts as exempting, so that a direct attempt is never called one
// to the proxy.
bool ProxyMayBeSkipped(std::string_view host) {
  const char* list = std::getenv("no_proxy");
  if (!list || !*list) list = std::getenv("NO_PROXY");
  if (!list || !*list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (entry == "*" || entry.find('/') != std::string_view::npos) return true;
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (entry.empty() || entry.size() > host.size()) continue;
    const std::string_view tail = host.substr(host.size() - entry.size());
    if (EqualsNoCase(tail, entry) &&
        (tail.size() == host.size() || host[host.size() - entry.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// The environment's proxy that an exchange with this address goes to rather than to the server,
// "" when none: one is set for the address's scheme and does not exempt the host. The loopback
// is always reached directly.
std::string ProxyOf(CURLU* address, const std::string& host) {
  if (IsLoopbackHost(host) || ProxyMayBeSkipped(host)) return {};
  return EnvironmentProxy(UrlPart(address, CURLUPART_SCHEME));
}

// Whether an HTTP proxy was handed the request itself: an http address (an https one goes
// through a tunnel) and a proxy that is not a SOCKS one (which only relays the server's answer).
bool SentToHttpProxy(CURLU* address, const std::string& host) {
  if (UrlPart(address, CURLUPART_SCHEME) != "http") return false;
  const std::string proxy = ProxyOf(address, host);
  return !proxy.empty() && !EqualsNoCase(std::string_view(proxy).substr(0, 5), "socks");
}

// A proxy's 407, through a tunnel or not.
constexpr const char* kProxyWantsCredentials = "proxy: it asks for credentials (HTTP 407)";

// libcurl's account of a failed transfer, with what a host acts on in front of it: "TLS: " for
// the failures of TLS, "proxy: " for those of the proxy.
std::string TransferError(CURL* curl, CURLcode code, const char* detail, CURLU* address,
                          const std::string& host) {
  std::string why = detail && *detail ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS: the handshake failed: " + why;
    case CURLE_PEER_FAILED_VERIFICATION:
      return "TLS: the server's certificate is not trusted: " + why;
    case CURLE_SSL_CACERT_BADFILE:
      return "TLS: the CA bundle cannot be read: " + why;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return "TLS: " + why;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy: its name cannot be resolved: " + why;
    case CURLE_PROXY:
      return "proxy: " + why;
    default:
      break;
  }
  long tunnelStatus = 0;
  if (curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus) == CURLE_OK &&
      tunnelStatus >= 300) {
    if (tunnelStatus == 407) return kProxyWantsCredentials;
    return "proxy: it refused the tunnel (HTTP " + std::to_string(tunnelStatus) + "): " + why;
  }
  if (code == CURLE_COULDNT_CONNECT && !ProxyOf(address, host).empty())
    return "proxy: no connection to it: " + why;
  return why;
}

// The request's body: the text of a text entity as it is, any other entity read once.
struct Body {
  const char* data = "";
  std::size_t size = 0;
  std::unique_ptr<char, decltype(&std::free)> owned{nullptr, &std::free};
};

HRESULT ReadBody(KUVOmxHttpRequest& request, Body& body) {
  auto* enclosing = dynamic_cast<KUVOmxHttpEntityEnclosingRequest*>(&request);
  KUVOmxHttpEntity* entity = enclosing ? enclosing->GetEntity() : nullptr;
  if (!entity) return S_OK;
  if (auto* text = dynamic_cast<KUVOmxHttpStringEntity*>(entity)) {
    body.data = text->Text().data();
    body.size = text->Text().size();
    return S_OK;
  }
  KUVIOmxInputStream* stream = nullptr;
  HRESULT hr = entity->GetContent(stream);
  if (FAILED(hr)) return hr;
  char* bytes = nullptr;
  long long length = 0;
  hr = KUVOmxIOUtils::ReadBytes(stream, bytes, length);
  stream->Release();
  if (FAILED(hr)) return hr;
  body.owned.reset(bytes);
  body.data = bytes;
  body.size = static_cast<std::size_t>(length);
  return S_OK;
}

bool HasHeader(const Headers& headers, std::string_view wanted) {
  return std::any_of(headers.begin(), headers.end(),
                     [wanted](const KUVOmxHttpMessage::Header& header) {
                       return EqualsNoCase(header.first, wanted);
                     });
}

// Records the first option that libcurl refuses.
class Options {
public:
  explicit Options(CURL* curl) noexcept : curl_(curl) {}
  template <typename T>
  void Set(CURLoption option, T value) noexcept {
    if (code_ == CURLE_OK) code_ = curl_easy_setopt(curl_, option, value);
  }
  CURLcode Code() const noexcept { return code_; }

private:
  CURL* curl_;
  CURLcode code_ = CURLE_OK;
};

// The options that every exchange of a thread sets alike while the settings stay the same: set
// once on a model handle that each exchange's handle is copied from (see ThreadHandle::Fresh).
struct FixedOptions {
  long connectTimeoutMs = 0;
  long lowSpeedLimitBytesPerSecond = 0;
  long lowSpeedTimeSeconds = 0;
  long totalTimeoutMs = 0;
  curl_off_t maxFileSize = 0;  // the size cap, refused when announced
  std::string caBundlePath;

  bool operator==(const FixedOptions&) const = default;
};

// One multi handle per thread, and a fresh easy handle for each request, copied from a model
// handle of the thread's that holds the fixed options. The multi handle, which drives each
// transfer so that it can be stopped between two polls, keeps the connection cache, so requests
// made on the same thread reuse their connections.
class ThreadHandle {
public:
  ThreadHandle() = default;
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
  ~ThreadHandle() {
    // The easy handle is never left in the multi handle, which closes the cached connections.
    if (multi_) curl_multi_cleanup(multi_);
    if (curl_) curl_easy_cleanup(curl_);
    if (model_) curl_easy_cleanup(model_);
  }

  // A handle for the next transfer with the fixed options set, null when libcurl makes none;
  // code tells an option that libcurl refused. A copy of the model starts with none of the state
  // of a transfer before (see ResetAfter), only its options.
  CURL* Fresh(const FixedOptions& fixed, CURLcode& code) {
    code = CURLE_OK;
    if (!model_ || !(fixed_ == fixed)) {
      if (model_) curl_easy_cleanup(model_);
      model_ = curl_easy_init();
      if (!model_) return nullptr;
      code = SetFixedOptions(model_, fixed);
      if (code != CURLE_OK) {
        // Not kept: the next request tries again, and fails alike while the settings stay.
        curl_easy_cleanup(model_);
        model_ = nullptr;
        return nullptr;
      }
      fixed_ = fixed;
    }
    if (!curl_) curl_ = curl_easy_duphandle(model_);
    return curl_;
  }
  // Lets the easy handle of a finished transfer go: the next request gets a fresh one.
  void Release(CURL* used) noexcept {
    if (used != curl_) return;
    curl_easy_cleanup(curl_);
    curl_ = nullptr;
  }
  CURLM* Multi() {
    if (!multi_) multi_ = curl_multi_init();
    return multi_;
  }

  // libcurl writes the detail of a failure here; it never holds a header or a body.
  char error[CURL_ERROR_SIZE] = {};
  // Set while curl_easy_perform runs: the handle is busy, so the progress hook cannot make a
  // request on this thread.
  bool inTransfer = false;

private:
  CURLcode SetFixedOptions(CURL* curl, const FixedOptions& fixed) {
    Options options(curl);
    options.Set(CURLOPT_ERRORBUFFER, error);
    options.Set(CURLOPT_PROTOCOLS_STR, "http,https");
    options.Set(CURLOPT_NOSIGNAL, 1L);
    options.Set(CURLOPT_FOLLOWLOCATION, 0L);
    options.Set(CURLOPT_TCP_KEEPALIVE, 1L);
    if (fixed.connectTimeoutMs > 0) options.Set(CURLOPT_CONNECTTIMEOUT_MS, fixed.connectTimeoutMs);
    if (fixed.lowSpeedLimitBytesPerSecond > 0 && fixed.lowSpeedTimeSeconds > 0) {
      options.Set(CURLOPT_LOW_SPEED_LIMIT, fixed.lowSpeedLimitBytesPerSecond);
      options.Set(CURLOPT_LOW_SPEED_TIME, fixed.lowSpeedTimeSeconds);
    }
    if (fixed.totalTimeoutMs > 0) options.Set(CURLOPT_TIMEOUT_MS, fixed.totalTimeoutMs);
    options.Set(CURLOPT_SSL_VERIFYPEER, 1L);
    options.Set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!fixed.caBundlePath.empty()) options.Set(CURLOPT_CAINFO, fixed.caBundlePath.c_str());
    // "" offers every encoding this libcurl can decode.
    options.Set(CURLOPT_ACCEPT_ENCODING, "");
    options.Set(CURLOPT_POST, 1L);
    options.Set(CURLOPT_MAXFILESIZE_LARGE, fixed.maxFileSize);
    options.Set(CURLOPT_WRITEFUNCTION, &OnBody);
    return options.Code();
  }

  CURL* curl_ = nullptr;
  CURL* model_ = nullptr;
  FixedOptions fixed_;
  CURLM* multi_ = nullptr;
};

thread_local ThreadHandle tThread;

// Lets the handle go after a transfer, so that nothing of it reaches the next one: neither a
// pointer into this call's buffers nor libcurl's own state, which a reset does not clear all of
// (libcurl 7.88 keeps a pointer to the last header of the transfer before and follows it, freed,
// when the next answer opens with a folded header line). The connections stay with the multi
// handle.
struct ResetAfter {
  CURL* curl;
  ~ResetAfter() { tThread.Release(curl); }
};

// Takes the easy handle out of the multi handle after a transfer; in the middle of one, that
// closes its connection, which is then never reused half read.
struct RemoveAfter {
  CURLM* multi;
  CURL* curl;
  ~RemoveAfter() { curl_multi_remove_handle(multi, curl); }
};

// Making why may throw std::bad_alloc; Execute then reports the failure as out of memory.
HRESULT Fail(std::string why) {
  kuv::http::SetLastError(std::move(why));
  return E_FAIL;
}

// --- Progress ---

// The most often the progress hook is called; curl calls back at every turn of its loop.
constexpr Clock::duration kProgressInterval = std::chrono::milliseconds(100);

double SecondsBetween(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

long long AnnouncedBytes(CURL* curl) {
  curl_off_t announced = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK ||
      announced < 0)
    return -1;
  return static_cast<long long>(announced);
}

struct ProgressWatch {
  const KUVOmxHttpProgressHook* hook = nullptr;
  CURL* curl = nullptr;
  Clock::time_point sent;
  Clock::time_point lastCall;
};

int OnProgress(void* user, curl_off_t /*downTotal*/, curl_off_t downNow, curl_off_t /*upTotal*/,
               curl_off_t /*upNow*/) noexcept {
  ProgressWatch& watch = *static_cast<ProgressWatch*>(user);
  const Clock::time_point now = Clock::now();
  if (now - watch.lastCall < kProgressInterval) return 0;
  watch.lastCall = now;
  KUVOmxHttpProgress report;
  report.receivedBytes = static_cast<long long>(downNow);
  // downTotal is 0 both for an empty answer and for one of unknown length.
  report.expectedBytes = AnnouncedBytes(watch.curl);
  report.seconds = SecondsBetween(watch.sent, now);
  CallWatcher(*watch.hook, report);
  return 0;
}

// --- Deadline and cancellation ---

// The longest a transfer waits for its sockets before it looks again: kStopPollInterval with a
// deadline, a cancel token or an abort check in force (so that a stop comes well within 200 ms);
// else kProgressInterval with a progress hook (which then hears of a silent server too); else
// kIdlePollInterval, the wait of libcurl's own loop, as only libcurl's timers matter then. libcurl
// shortens each wait to its own next timer.
constexpr Clock::duration kStopPollInterval = std::chrono::milliseconds(50);
constexpr Clock::duration kIdlePollInterval = std::chrono::milliseconds(1000);

constexpr const char* kCancelled = "cancelled";
constexpr const char* kDeadlinePassed = "deadline passed";

// What may end an exchange early, taken when it starts.
struct Stops {
  const KUVOmxHttpAbortCheck* abortCheck = nullptr;
  Clock::time_point deadline = Clock::time_point::max();
  bool watched = false;  // a token, the check or a deadline

  // The reason to stop now, or null.
  const char* Reason(Clock::time_point now) const noexcept {
    if (!watched) return nullptr;
    if (KUVOmxHttpScopedCancel::Requested()) return kCancelled;
    if (abortCheck && Aborted(*abortCheck)) return kCancelled;
    if (now >= deadline) return kDeadlinePassed;
    return nullptr;
  }

private:
  static bool Aborted(const KUVOmxHttpAbortCheck& check) noexcept {
    try {
      return check();
    } catch (...) {
      return false;
    }
  }
};

// The wait for the next poll, in whole milliseconds, rounded up so that the deadline has come
// when a wait until it ends.
int PollWait(const Stops& stops, Clock::duration interval, Clock::time_point now) {
  Clock::duration wait = interval;
  if (stops.deadline != Clock::time_point::max()) wait = std::min(wait, stops.deadline - now);
  if (wait <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

// now + timeout, without going past the end of the clock.
Clock::time_point FromNow(std::chrono::milliseconds timeout) noexcept {
  const Clock::time_point now = Clock::now();
  if (timeout >=
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
    return Clock::time_point::max();
  return now + timeout;
}

// Runs the transfer of curl on the thread's multi handle until it is over or a stop comes. code
// is the transfer's result when it is over; the reason to stop otherwise; a multi handle's
// failure is in error.
const char* Drive(CURLM* multi, CURL* curl, const Stops& stops, Clock::duration interval,
                  CURLcode& code, std::string& error) {
  code = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode step = curl_multi_perform(multi, &running);
    if (step == CURLM_OK && running == 0) break;
    const Clock::time_point now = Clock::now();
    if (const char* reason = stops.Reason(now)) return reason;
    if (step == CURLM_OK)
      step = curl_multi_poll(multi, nullptr, 0, PollWait(stops, interval, now), nullptr);
    if (step != CURLM_OK) {
      error = curl_multi_strerror(step);
      return nullptr;
    }
  }
  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
  }
  return nullptr;
}

// --- The exchange ---

struct ResponseReleaser {
  void operator()(KUVOmxHttpResponse* response) const noexcept { response->Release(); }
};

// What a sent exchange came to.
struct Outcome {
  HRESULT hr = E_FAIL;
  std::unique_ptr<KUVOmxHttpResponse, ResponseReleaser> response;
  std::string error;
  int status = 0;
  long long responseBytes = 0;  // decoded, as the entity holds them
  long long receivedBytes = 0;  // over the wire, for the progress hook
  long long expectedBytes = -1;
  int connectionsOpened = 0;
  std::string redirectTo;
  // For the trace: the answer's Content-Type and first bytes.
  std::string contentType;
  std::string responseHead;
};

constexpr const char* kOutOfMemory = "out of memory for the answer";

// "navindex/<version> libcurl/<version>", what an empty User-Agent setting stands for.
const std::string& DefaultUserAgent() {
  static const std::string agent =
      std::string("navindex/") + KUV_NAVINDEX_VERSION + " " + KUVOmxHttpClientVersion();
  return agent;
}

// The fixed options of the exchanges under these settings (see ThreadHandle::Fresh).
FixedOptions FixedOptionsOf(const KUVOmxHttpSettings& settings, std::size_t limit) {
  FixedOptions fixed;
  fixed.connectTimeoutMs = settings.connectTimeoutMs;
  fixed.lowSpeedLimitBytesPerSecond = settings.lowSpeedLimitBytesPerSecond;
  fixed.lowSpeedTimeSeconds = settings.lowSpeedTimeSeconds;
  fixed.totalTimeoutMs = settings.totalTimeoutMs;
  // Refuses an announced length over the cap before any of the body arrives.
  fixed.maxFileSize = static_cast<curl_off_t>(limit);
  fixed.caBundlePath = settings.caBundlePath;
  return fixed;
}

// The options of the exchange beyond the fixed ones: where it goes, what is sent, where the
// answer goes, who watches it arrive.
void SetExchangeOptions(Options& options, const KUVOmxHttpRequest& request, CURLU* url,
                        const std::string& host, const curl_slist* headers, const Body& body,
                        Sink& sink, ProgressWatch& watch) {
  options.Set(CURLOPT_CURLU, url);
  // A proxy from the environment cannot reach this machine's loopback, and no_proxy often fails
  // to name it. "" overrides the environment; a handle copied from the model has curl's default
  // (the environment's proxy and no_proxy).
  if (IsLoopbackHost(host)) options.Set(CURLOPT_PROXY, "");
  options.Set(CURLOPT_HTTPHEADER, headers);
  options.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size));
  options.Set(CURLOPT_POSTFIELDS, body.data);
  if (std::strcmp(request.GetMethod(), "POST") != 0)
    options.Set(CURLOPT_CUSTOMREQUEST, request.GetMethod());
  options.Set(CURLOPT_WRITEDATA, &sink);
  // Only with a hook: without one, curl skips its progress calls altogether.
  if (watch.hook) {
    options.Set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    options.Set(CURLOPT_XFERINFODATA, &watch);
    options.Set(CURLOPT_NOPROGRESS, 0L);
  }
}

// How a transfer ended on the multi handle (see Drive).
struct DriveEnd {
  CURLcode code = CURLE_OK;       // the transfer's result, when it is over
  const char* stopped = nullptr;  // the reason it was stopped early, if it was
  std::string error;              // a failure of the multi handle
};

// Drives the transfer, looking as often as its watchers need (see kStopPollInterval); the
// thread's handle counts as busy meanwhile.
DriveEnd Run(CURLM* multi, CURL* curl, const Stops& stops, bool progressWatched) {
  const Clock::duration interval = stops.watched     ? kStopPollInterval
                                   : progressWatched ? kProgressInterval
                                                     : kIdlePollInterval;
  DriveEnd end;
  tThread.inTransfer = true;
  end.stopped = Drive(multi, curl, stops, interval, end.code, end.error);
  tThread.inTransfer = false;
  return end;
}

// What a transfer tells however it ended: the status (returned as libcurl gives it), the
// connections it opened, where a redirect points, the bytes received and announced.
long TakeFacts(CURL* curl, const Sink& sink, Outcome& outcome) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  outcome.status = static_cast<int>(status);
  long connects = 0;
  if (curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK)
    outcome.connectionsOpened = static_cast<int>(connects);
  if (status >= 300 && status <= 399) outcome.redirectTo = RedirectTarget(curl);
  outcome.responseBytes =
      static_cast<long long>(sink.refusedAt > 0 ? sink.refusedAt : sink.Decoded());
  curl_off_t received = 0;
  if (curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK) {
    outcome.receivedBytes = static_cast<long long>(received);
  }
  outcome.expectedBytes = AnnouncedBytes(curl);
  return status;
}

// Whether the transfer failed before an answer could be handed on (a stop, the multi handle,
// memory, the size cap, the consumer, libcurl's own failure), with the reason in outcome. An answer
// that the budget refused was stopped on purpose: it is handed on.
bool TransferFailed(CURL* curl, DriveEnd& end, const Sink& sink, CURLU* url,
                    const std::string& host, Outcome& outcome) {
  if (end.stopped) {
    outcome.error = end.stopped;
    return true;
  }
  if (!end.error.empty()) {
    outcome.error = std::move(end.error);
    return true;
  }
  if (sink.outOfMemory) {
    outcome.hr = E_OUTOFMEMORY;
    outcome.error = kOutOfMemory;
    return true;
  }
  if (sink.tooLarge || end.code == CURLE_FILESIZE_EXCEEDED) {
    outcome.error = "the answer is larger than " + std::to_string(sink.limit) + " bytes";
    return true;
  }
  if (FAILED(sink.consumerCode)) {
    char why[64];
    std::snprintf(why, sizeof why, "the body consumer stopped the transfer (0x%08X)",
                  static_cast<unsigned>(sink.consumerCode));
    outcome.error = sink.consumerReason.empty() ? std::string(why) : sink.consumerReason;
    return true;
  }
  if (sink.refusedAt > 0) return false;
  if (end.code != CURLE_OK) {
    outcome.error = TransferError(curl, end.code, tThread.error, url, host);
    return true;
  }
  return false;
}

// The body of the response: the one held, taken over without a copy (empty when it went to the
// consumer), or for an answer that the budget refused, one that tells its size and reads nothing.
KUVOmxHttpEntity* ResponseBody(Sink& sink) noexcept {
  if (sink.refusedAt > 0)
    return new (std::nothrow) kuv::http::RefusedEntity(static_cast<long long>(sink.refusedAt));
  return kuv::http::NewBufferEntity(sink.text.Take(sink.size), sink.size);
}

// Hands a received answer on as the response, unless its status says that no answer of the
// server came: the account of a status other than 2xx (or of the budget's refusal), the trace's
// look at the body, and the body.
void HandOverAnswer(CURL* curl, long status, Sink& sink, CURLU* url, const std::string& host,
                    bool traced, Outcome& outcome) {
  // libcurl passes a status line it cannot read as status 0: no answer to hand on as one.
  if (status < 100 || status > 599) {
    outcome.error = "the answer has no valid HTTP status (" + std::to_string(status) + ")";
    return;
  }
  // A plain proxy's 407 fails as one through a tunnel does, and is traced alike: no answer of
  // the server came.
  if (status == 407 && SentToHttpProxy(url, host)) {
    outcome.status = 0;
    outcome.responseBytes = 0;
    outcome.error = kProxyWantsCredentials;
    return;
  }
  const char* contentType = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) != CURLE_OK || !contentType)
    contentType = "";
  // The caller decides what a status means; the account is there for whoever reports it. The
  // budget's refusal is the reading's: it is told at the reading too, in the same words.
  if (sink.refusedAt > 0)
    outcome.error =
        kuv::http::RefusalOf(static_cast<long long>(sink.refusedAt), 0, sink.budget).text;
  else if (status < 200 || status > 299)
    outcome.error =
        kuv::http::StatusAccount({status, sink.View(), contentType, outcome.redirectTo});
  if (traced) {
    outcome.contentType = contentType;
    outcome.responseHead = sink.Head().substr(0, KUVOmxHttpExchange::kResponseHeadBytes);
  }
  KUVOmxHttpEntity* entity = ResponseBody(sink);
  auto* answer = entity ? new (std::nothrow) KUVOmxHttpResponse(outcome.status, entity) : nullptr;
  if (!answer) {
    if (entity) entity->Release();
    outcome.hr = E_OUTOFMEMORY;
    outcome.error = kOutOfMemory;
    return;
  }
  outcome.response.reset(answer);
  outcome.hr = S_OK;
}

Outcome Transfer(KUVOmxHttpRequest& request, const KUVOmxHttpSettings& settings, CURLU* url,
                 const std::string& host, const curl_slist* headers, const Body& body,
                 KUVOmxHttpBodyConsumer* consumer, const KUVOmxHttpProgressHook* progressHook,
                 const Stops& stops, Clock::time_point sent, bool traced) {
  Outcome outcome;
  // Nothing is sent for an exchange that would end at once.
  if (const char* reason = stops.Reason(Clock::now())) {
    outcome.error = reason;
    return outcome;
  }
  // 0 (or less) is the default cap, never a cap of nothing.
  const auto limit = static_cast<std::size_t>(settings.maxResponseBytes > 0
                                                  ? settings.maxResponseBytes
                                                  : KUVOmxHttpSettings::kDefaultMaxResponseBytes);
  CURLcode refused = CURLE_OK;
  CURL* curl = tThread.Fresh(FixedOptionsOf(settings, limit), refused);
  CURLM* multi = tThread.Multi();
  if (refused != CURLE_OK) {
    outcome.error = curl_easy_strerror(refused);
    return outcome;
  }
  if (!curl || !multi) {
    outcome.error = "libcurl could not make a handle";
    return outcome;
  }
  const ResetAfter reset{curl};

  Sink sink;
  sink.curl = curl;
  sink.limit = limit;
  sink.budget = settings.AnswerMemoryBudget();
  sink.held =
      std::min(sink.limit, static_cast<std::size_t>(kuv::http::AnswerBytesWithin(sink.budget)));
  sink.consumer = consumer;
  sink.keepHead = traced && consumer;
  if (sink.keepHead) sink.head.reserve(KUVOmxHttpExchange::kResponseHeadBytes);
  ProgressWatch watch{progressHook, curl, sent, sent};
  tThread.error[0] = '\0';
  Options options(curl);
  SetExchangeOptions(options, request, url, host, headers, body, sink, watch);
  if (options.Code() != CURLE_OK) {
    outcome.error = curl_easy_strerror(options.Code());
    return outcome;
  }

  if (const CURLMcode added = curl_multi_add_handle(multi, curl); added != CURLM_OK) {
    outcome.error = curl_multi_strerror(added);
    return outcome;
  }
  // The handle stays in the multi handle until the answer is handed on.
  const RemoveAfter remove{multi, curl};
  DriveEnd end = Run(multi, curl, stops, progressHook != nullptr);
  const long status = TakeFacts(curl, sink, outcome);
  if (!TransferFailed(curl, end, sink, url, host, outcome))
    HandOverAnswer(curl, status, sink, url, host, traced, outcome);
  return outcome;
}

// The Sent record of an exchange; false when memory is short for it (the exchange goes untraced).
bool StartTrace(KUVOmxHttpExchange& exchange, const KUVOmxHttpRequest& request, const Body& body,
                bool withBodies) noexcept {
  try {
    exchange.method = request.GetMethod();
    exchange.uri = KUVOmxHttpRedactedAddress(request.GetUri().view());
    exchange.requestBytes = static_cast<long long>(body.size);
    if (withBodies) exchange.requestBody.assign(body.data, body.size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

using SharedLines = std::shared_ptr<const curl_slist>;

// The most that no libcurl holds back for "100 Continue" (the lowest threshold any version had).
constexpr long long kNeverHeldBackBytes = 1024;

// The header lines of the thread's last exchange and what they were made from, kept for the next
// exchange that sends the same headers (nearly every one of a host).
struct HeaderLines {
  Headers request;
  Headers extra;
  std::string userAgent;
  bool mayBeHeldBack = false;
  SharedLines lines;
};

thread_local HeaderLines tLastHeaders;

// The request's headers and the header hook's, the User-Agent unless either gives one, and what
// curl must not add of its own; false when a name or value is not valid. The User-Agent goes
// with them rather than as curl's option, which costs curl several times as much to write. Each
// exchange holds a reference of its own to its lines: a hook may make requests on the thread
// meanwhile.
bool MakeHeaders(const KUVOmxHttpRequest& request, const std::string& userAgent,
                 SharedLines& lines) {
  Headers extra;
  if (const auto hook = CurrentHook(&HookStore::header)) (*hook)(request.GetUri(), extra);
  const auto* enclosing = dynamic_cast<const KUVOmxHttpEntityEnclosingRequest*>(&request);
  const KUVOmxHttpEntity* entity = enclosing ? enclosing->GetEntity() : nullptr;
  const long long length = entity ? entity->GetContentLength() : 0;
  const bool mayBeHeldBack = length < 0 || length > kNeverHeldBackBytes;
  HeaderLines& last = tLastHeaders;
  if (last.lines && last.mayBeHeldBack == mayBeHeldBack && last.userAgent == userAgent &&
      last.request == request.GetHeaders() && last.extra == extra) {
    lines = last.lines;
    return true;
  }
  Slist made;
  if (!AppendHeaders(made, request.GetHeaders()) || !AppendHeaders(made, extra)) return false;
  if (!HasHeader(request.GetHeaders(), "User-Agent") && !HasHeader(extra, "User-Agent"))
    Append(made, ("User-Agent: " + userAgent).c_str());
  // Without this, curl holds larger bodies back for a second waiting for "100 Continue".
  if (mayBeHeldBack) Append(made, "Expect:");
  // curl would label the body as a form; without a type of the request's own, it goes untyped.
  if (!HasHeader(request.GetHeaders(), "Content-Type") && !HasHeader(extra, "Content-Type")) {
    Append(made, "Content-Type:");
  }
  lines = SharedLines(made.release(), SlistDeleter());
  // Dropped first: a copy below that runs out of memory must not leave old lines for new headers.
  last.lines = nullptr;
  last.request = request.GetHeaders();
  last.extra = std::move(extra);
  last.userAgent = userAgent;
  last.mayBeHeldBack = mayBeHeldBack;
  last.lines = lines;
  return true;
}

// What may end the calling thread's exchange early: its deadline, its cancel scopes, the check.
Stops ThreadStops(const KUVOmxHttpAbortCheck* abortCheck) noexcept {
  Stops stops;
  stops.abortCheck = abortCheck;
  stops.deadline = tBounds.deadline;
  stops.watched = abortCheck || tBounds.cancels || stops.deadline != Clock::time_point::max();
  return stops;
}

// The progress hook's last call for an exchange.
void ReportFinished(const KUVOmxHttpProgressHook& hook, const Outcome& outcome,
                    double seconds) noexcept {
  KUVOmxHttpProgress last;
  last.receivedBytes = outcome.receivedBytes;
  last.expectedBytes = outcome.expectedBytes;
  last.seconds = seconds;
  last.finished = true;
  CallWatcher(hook, last);
}

// The trace's Done record of an exchange. Its texts are lent by the outcome rather than copied,
// so that the call cannot fail for memory; the error goes back to the outcome after.
void ReportDone(const KUVOmxHttpTraceHook& hook, KUVOmxHttpExchange& exchange, Outcome& outcome,
                double seconds) noexcept {
  exchange.phase = KUVOmxHttpExchange::Phase::Done;
  exchange.status = outcome.status;
  exchange.responseBytes = outcome.responseBytes;
  exchange.seconds = seconds;
  exchange.connectionsOpened = outcome.connectionsOpened;
  exchange.error.swap(outcome.error);
  exchange.redirectTo.swap(outcome.redirectTo);
  exchange.contentType.swap(outcome.contentType);
  exchange.responseHead.swap(outcome.responseHead);
  CallWatcher(hook, exchange);
  exchange.error.swap(outcome.error);
}

// The exchange of a request that is ready to go, with its watchers: the trace hook before and
// after it, the progress hook's last call. The thread's last error is set only at the end: the
// watchers may have made requests of their own on this thread.
HRESULT RunExchange(KUVOmxHttpRequest& request, const KUVOmxHttpSettings& settings, CURLU* url,
                    const std::string& host, const curl_slist* headers, const Body& body,
                    KUVOmxHttpBodyConsumer* consumer, KUVOmxHttpResponse*& response) {
  // One copy of each watcher for the whole exchange, so Sent and Done go to the same trace hook.
  const auto trace = CurrentHook(&HookStore::trace);
  const auto progress = CurrentHook(&HookStore::progress);
  const auto abortCheck = CurrentHook(&HookStore::abort);
  const Stops stops = ThreadStops(abortCheck.get());
  KUVOmxHttpExchange exchange;
  const bool traced = trace && StartTrace(exchange, request, body, trace->withBodies);
  const Clock::time_point sent = Clock::now();
  // The thread's handle is taken only after this call: the hooks (header, trace) and the entity
  // above may themselves have made requests on this thread.
  if (traced) CallWatcher(trace->hook, exchange);

  Outcome outcome;
  try {
    outcome = Transfer(request, settings, url, host, headers, body, consumer, progress.get(), stops,
                       sent, traced);
    // libcurl's account of a failure may quote an address.
    outcome.error = kuv::http::RedactedAddresses(outcome.error);
  } catch (const std::bad_alloc&) {
    outcome.hr = E_OUTOFMEMORY;
    outcome.error = "out of memory";
  }
  const double seconds = SecondsBetween(sent, Clock::now());
  if (progress) ReportFinished(*progress, outcome, seconds);
  if (traced) ReportDone(trace->hook, exchange, outcome, seconds);
  kuv::http::SetLastError(std::move(outcome.error));
  if (SUCCEEDED(outcome.hr)) response = outcome.response.release();
  return outcome.hr;
}

HRESULT Perform(KUVOmxHttpRequest& request, KUVOmxHttpBodyConsumer* consumer,
                KUVOmxHttpResponse*& response) {
  kuv::http::ClearLastError();
  if (tThread.inTransfer)
    return Fail("no request can be made from inside a transfer on the same thread");
  if (!CurlReady()) return Fail("libcurl could not be initialised");
  const SharedAddress address = tAddresses.Find(request.GetUri().str());
  if (!address) return Fail("the address needs a scheme and a host");

  const KUVOmxHttpSettings settings = KUVOmxHttpSettings::Get();
  if (!IsHeaderText(settings.userAgent))
    return Fail("the User-Agent setting holds a line break or a NUL");
  SharedLines headers;
  if (!MakeHeaders(request, settings.userAgent.empty() ? DefaultUserAgent() : settings.userAgent,
                   headers))
    return Fail("a header name or value is not valid");
  Body body;
  if (const HRESULT hr = ReadBody(request, body); FAILED(hr)) {
    kuv::http::SetLastError(std::string("the request body cannot be read"));
    return hr;
  }
  return RunExchange(request, settings, address->url.get(), address->host, headers.get(), body,
                     consumer, response);
}

// Execute, with what Perform throws turned into its result.
HRESULT Guarded(KUVOmxHttpRequest* request, KUVOmxHttpBodyConsumer* consumer,
                KUVOmxHttpResponse*& response) {
  if (!request) return E_POINTER;
  try {
    return Perform(*request, consumer, response);
  } catch (const std::bad_alloc&) {
    kuv::http::SetLastError("out of memory");
    return E_OUTOFMEMORY;
  } catch (...) {
    // A header hook that throws fails its request.
    kuv::http::SetLastError("the header hook failed");
    return E_FAIL;
  }
}

template <typename T>
std::shared_ptr<const T> Held(T hook) {
  if (!hook) return nullptr;
  return std::make_shared<const T>(std::move(hook));
}

}  // namespace

void KUVOmxHttpSetHeaderHook(KUVOmxHttpHeaderHook hook) {
  std::shared_ptr<const KUVOmxHttpHeaderHook> held;
  try {
    held = Held(std::move(hook));
  } catch (const std::bad_alloc&) {
    // Out of memory: requests go without the hook's headers, which the server will refuse.
  }
  SetHook(&HookStore::header, std::move(held));
}

void KUVOmxHttpSetTraceHook(KUVOmxHttpTraceHook hook, bool withBodies) {
  std::shared_ptr<const TraceHook> held;
  try {
    if (hook) held = std::make_shared<const TraceHook>(TraceHook{std::move(hook), withBodies});
  } catch (const std::bad_alloc&) {
    // Out of memory: exchanges go untraced.
  }
  SetHook(&HookStore::trace, std::move(held));
}

void KUVOmxHttpSetProgressHook(KUVOmxHttpProgressHook hook) {
  std::shared_ptr<const KUVOmxHttpProgressHook> held;
  try {
    held = Held(std::move(hook));
  } catch (const std::bad_alloc&) {
    // Out of memory: exchanges go without progress calls.
  }
  SetHook(&HookStore::progress, std::move(held));
}

void KUVOmxHttpSetAbortCheck(KUVOmxHttpAbortCheck check) {
  std::shared_ptr<const KUVOmxHttpAbortCheck> held;
  try {
    held = Held(std::move(check));
  } catch (const std::bad_alloc&) {
    // Out of memory: exchanges go unchecked.
  }
  SetHook(&HookStore::abort, std::move(held));
}

void KUVOmxHttpSetThreadDeadline(KUVOmxHttpClock::time_point deadline) noexcept {
  tBounds.deadline = deadline;
}

KUVOmxHttpClock::time_point KUVOmxHttpGetThreadDeadline() noexcept {
  return tBounds.deadline;
}

KUVOmxHttpScopedDeadline::KUVOmxHttpScopedDeadline(KUVOmxHttpClock::time_point deadline) noexcept
    : previous_(tBounds.deadline) {
  tBounds.deadline = std::min(previous_, deadline);
}

KUVOmxHttpScopedDeadline::KUVOmxHttpScopedDeadline(std::chrono::milliseconds timeout) noexcept
    : KUVOmxHttpScopedDeadline(FromNow(timeout)) {}

KUVOmxHttpScopedDeadline::~KUVOmxHttpScopedDeadline() {
  tBounds.deadline = previous_;
}

KUVOmxHttpScopedCancel::KUVOmxHttpScopedCancel(const KUVOmxHttpCancel& token) noexcept
    : token_(token), outer_(tBounds.cancels) {
  tBounds.cancels = this;
}

KUVOmxHttpScopedCancel::~KUVOmxHttpScopedCancel() {
  tBounds.cancels = outer_;
}

bool KUVOmxHttpScopedCancel::Requested() noexcept {
  for (const KUVOmxHttpScopedCancel* scope = tBounds.cancels; scope; scope = scope->outer_) {
    if (scope->token_.IsRequested()) return true;
  }
  return false;
}

KUVOmxDefaultHttpClient::KUVOmxDefaultHttpClient(int /*options*/) {}

KUVOmxDefaultHttpClient::~KUVOmxDefaultHttpClient() = default;

KUVOmxHttpBodyConsumer::~KUVOmxHttpBodyConsumer() = default;

HRESULT KUVOmxDefaultHttpClient::Execute(KUVOmxHttpRequest* request,
                                         KUVOmxHttpResponse*& response) {
  return Guarded(request, nullptr, response);
}

HRESULT KUVOmxDefaultHttpClient::Execute(KUVOmxHttpRequest* request, KUVOmxHttpResponse*& response,
                                         KUVOmxHttpBodyConsumer& consumer) {
  return Guarded(request, &consumer, response);
}

std::string KUVOmxHttpClientVersion() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return std::string("libcurl/") + (info && info->version ? info->version : "unknown");
}
