// The HTTP client over libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "KUVOmxHttp.h"
#include "KUVOmxHttpMemory.h"

namespace {

using Headers = std::vector<KUVOmxHttpMessage::Header>;

// curl_global_init is not thread-safe and must run once; a function-local static is both. There
// is no matching cleanup: per-thread handles may still be closing when the process exits.
bool CurlReady() {
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  return started == CURLE_OK;
}

// One easy handle per thread. Reset between requests, a handle keeps its connection cache, so
// requests made on the same thread reuse their connections.
class ThreadHandle {
public:
  ThreadHandle() = default;
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
  ~ThreadHandle() {
    if (curl_) curl_easy_cleanup(curl_);
  }

  CURL* Get() {
    if (!curl_) curl_ = curl_easy_init();
    return curl_;
  }

  // libcurl writes the detail of a failure here; it never holds a header or a body.
  char error[CURL_ERROR_SIZE] = {};
  std::string lastError;

private:
  CURL* curl_ = nullptr;
};

thread_local ThreadHandle tThread;

// Holds the header hook; requests take a copy of the pointer and call the hook without the lock.
struct HookStore {
  std::mutex mutex;
  std::shared_ptr<const KUVOmxHttpHeaderHook> hook;
};

HookStore& TheHookStore() {
  static HookStore store;
  return store;
}

std::shared_ptr<const KUVOmxHttpHeaderHook> CurrentHook() {
  HookStore& store = TheHookStore();
  const std::lock_guard lock(store.mutex);
  return store.hook;
}

// The answer's body, grown in a malloc'd buffer that the response entity then takes over.
struct Sink {
  CURL* curl = nullptr;
  std::size_t limit = 0;
  char* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  bool sized = false;
  bool tooLarge = false;
  bool outOfMemory = false;

  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { std::free(data); }

  bool Reserve(std::size_t wanted) noexcept {
    char* grown = static_cast<char*>(std::realloc(data, wanted));
    if (!grown) return false;
    data = grown;
    capacity = wanted;
    return true;
  }

  // Gives up the buffer, trimmed when growth left much of it unused, with KUVOmxJson::kPadding
  // zero bytes after the body when memory allows (padded tells), so that it is parsed in place.
  char* Take(bool& padded) noexcept {
    constexpr std::size_t kPadding = KUVOmxJson::kPadding;
    padded = false;
    if (size == 0) {
      std::free(data);
    } else if (capacity < size + kPadding || capacity - size - kPadding > size / 8) {
      padded = Reserve(size + kPadding);
    } else {
      padded = true;
    }
    if (padded) std::memset(data + size, 0, kPadding);
    char* taken = size == 0 ? nullptr : data;
    data = nullptr;
    size = capacity = 0;
    return taken;
  }
};

constexpr std::size_t kLeastGrowth = std::size_t{64} << 10;

std::size_t OnBody(char* bytes, std::size_t one, std::size_t count, void* user) noexcept {
  Sink& sink = *static_cast<Sink*>(user);
  const std::size_t n = one * count;
  if (!sink.sized) {
    // The announced length (of the encoded body when compressed) is a good first size.
    sink.sized = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0 &&
        static_cast<unsigned long long>(announced) <= sink.limit) {
      sink.Reserve(static_cast<std::size_t>(announced));
    }
  }
  // Returning less than n aborts the transfer: the only way to stop a chunked body in time.
  if (n > sink.limit - sink.size) {
    sink.tooLarge = true;
    return 0;
  }
  if (n > sink.capacity - sink.size) {
    const std::size_t wanted =
        std::min(sink.limit, std::max({sink.size + n, sink.capacity * 2, kLeastGrowth}));
    if (!sink.Reserve(wanted)) {
      sink.outOfMemory = true;
      return 0;
    }
  }
  std::memcpy(sink.data + sink.size, bytes, n);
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
    if (name.empty() || !IsHeaderText(name) || name.find(':') != std::string::npos || !IsHeaderText(value)) {
      return false;
    }
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    Append(list, line.c_str());
  }
  return true;
}

bool HasHeader(const Headers& headers, std::string_view wanted) {
  return std::any_of(headers.begin(), headers.end(), [wanted](const KUVOmxHttpMessage::Header& header) {
    return std::equal(header.first.begin(), header.first.end(), wanted.begin(), wanted.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
  });
}

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Parses an address that names its scheme and its host; curl would otherwise guess both.
Url ParseUrl(const std::string& text) {
  Url url(curl_url());
  if (!url) throw std::bad_alloc();
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
  char* host = nullptr;
  const bool hasHost = curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  curl_free(host);
  return hasHost ? std::move(url) : nullptr;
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

// Resets the handle after a transfer, so it keeps no pointer into this call's buffers.
struct ResetAfter {
  CURL* curl;
  ~ResetAfter() { curl_easy_reset(curl); }
};

HRESULT Fail(const std::string& why) {
  tThread.lastError = why;
  return E_FAIL;
}

HRESULT Perform(KUVOmxHttpRequest& request, KUVOmxHttpResponse*& response) {
  tThread.lastError.clear();
  if (!CurlReady()) return Fail("libcurl could not be initialised");
  const Url url = ParseUrl(request.GetUri().str());
  if (!url) return Fail("the address needs a scheme and a host");

  Headers extra;
  if (const auto hook = CurrentHook()) (*hook)(request.GetUri(), extra);
  Slist headers;
  if (!AppendHeaders(headers, request.GetHeaders()) || !AppendHeaders(headers, extra)) {
    return Fail("a header name or value is not valid");
  }
  // Without this, curl holds larger bodies back for a second waiting for "100 Continue".
  Append(headers, "Expect:");
  // curl would label the body as a form; without a type of the request's own, it goes untyped.
  if (!HasHeader(request.GetHeaders(), "Content-Type") && !HasHeader(extra, "Content-Type")) {
    Append(headers, "Content-Type:");
  }

  Body body;
  if (const HRESULT hr = ReadBody(request, body); FAILED(hr)) return hr;

  // Only now the thread's handle is taken: the hook and the entity above may themselves have
  // made requests on this thread.
  CURL* curl = tThread.Get();
  if (!curl) return Fail("libcurl could not make a handle");
  const ResetAfter reset{curl};

  const KUVOmxHttpSettings settings = KUVOmxHttpSettings::Get();
  Sink sink;
  sink.curl = curl;
  sink.limit = settings.maxResponseBytes > 0 ? static_cast<std::size_t>(settings.maxResponseBytes) : 0;

  tThread.error[0] = '\0';
  Options options(curl);
  options.Set(CURLOPT_ERRORBUFFER, tThread.error);
  options.Set(CURLOPT_CURLU, url.get());
  options.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  options.Set(CURLOPT_NOSIGNAL, 1L);
  options.Set(CURLOPT_FOLLOWLOCATION, 0L);
  options.Set(CURLOPT_TCP_KEEPALIVE, 1L);
  if (settings.connectTimeoutMs > 0) options.Set(CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
  if (settings.lowSpeedLimitBytesPerSecond > 0 && settings.lowSpeedTimeSeconds > 0) {
    options.Set(CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimitBytesPerSecond);
    options.Set(CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTimeSeconds);
  }
  if (settings.totalTimeoutMs > 0) options.Set(CURLOPT_TIMEOUT_MS, settings.totalTimeoutMs);
  options.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  options.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caBundlePath.empty()) options.Set(CURLOPT_CAINFO, settings.caBundlePath.c_str());
  // "" offers every encoding this libcurl can decode.
  options.Set(CURLOPT_ACCEPT_ENCODING, "");
  options.Set(CURLOPT_HTTPHEADER, headers.get());
  options.Set(CURLOPT_POST, 1L);
  options.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size));
  options.Set(CURLOPT_POSTFIELDS, body.data);
  if (std::strcmp(request.GetMethod(), "POST") != 0) options.Set(CURLOPT_CUSTOMREQUEST, request.GetMethod());
  // Refuses an announced length over the cap before any of the body arrives.
  options.Set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
  options.Set(CURLOPT_WRITEFUNCTION, &OnBody);
  options.Set(CURLOPT_WRITEDATA, &sink);
  if (options.Code() != CURLE_OK) return Fail(curl_easy_strerror(options.Code()));

  const CURLcode code = curl_easy_perform(curl);
  if (sink.outOfMemory) return E_OUTOFMEMORY;
  if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    return Fail("the answer is larger than " + std::to_string(sink.limit) + " bytes");
  }
  if (code != CURLE_OK) return Fail(tThread.error[0] ? tThread.error : curl_easy_strerror(code));

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  const std::size_t size = sink.size;
  bool padded = false;
  char* received = sink.Take(padded);
  KUVOmxHttpEntity* entity = kuv::http::NewBufferEntity(received, size, padded);
  if (!entity) return E_OUTOFMEMORY;
  auto* answer = new (std::nothrow) KUVOmxHttpResponse(static_cast<int>(status), entity);
  if (!answer) {
    entity->Release();
    return E_OUTOFMEMORY;
  }
  response = answer;
  return S_OK;
}

}  // namespace

void KUVOmxHttpSetHeaderHook(KUVOmxHttpHeaderHook hook) {
  std::shared_ptr<const KUVOmxHttpHeaderHook> held;
  try {
    if (hook) held = std::make_shared<const KUVOmxHttpHeaderHook>(std::move(hook));
  } catch (const std::bad_alloc&) {
    // Out of memory: requests go without the hook's headers, which the server will refuse.
  }
  HookStore& store = TheHookStore();
  const std::lock_guard lock(store.mutex);
  store.hook.swap(held);
}

KUVUnicodeString KUVOmxHttpGetLastError() { return KUVUnicodeString(tThread.lastError); }

KUVOmxDefaultHttpClient::KUVOmxDefaultHttpClient(int /*options*/) {}

KUVOmxDefaultHttpClient::~KUVOmxDefaultHttpClient() = default;

HRESULT KUVOmxDefaultHttpClient::Execute(KUVOmxHttpRequest* request, KUVOmxHttpResponse*& response) {
  if (!request) return E_POINTER;
  try {
    return Perform(*request, response);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    // A header hook that throws fails its request.
    return E_FAIL;
  }
}
