// Fuzzes the receiving side of the HTTP client: the input is the whole answer that a server on
// 127.0.0.1 sends (status line, headers, chunked, compressed or cut bodies), or up to three of
// them for as many exchanges in a row on one thread (a transfer handle and its connections are
// reused from one to the next), which KUVOmxDefaultHttpClient::Execute reads with short
// time-outs and a small size cap. Each Execute must
// end in time, without a crash or a leak, and keep what KUVOmxHttp.h promises: one Sent and one
// Done for the exchange with the same status and error as the result, one finished progress call,
// a response only on success with a body within the cap and zero padding after it, and a one-line
// account of a failure.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "KUVTestRawHttpServer.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxIOUtils.h"
#include "navindex/KUVOmxJson.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutMs = 1000;
constexpr long kTotalTimeoutMs = 2000;
// The longest Execute may take: the total time-out and room for a loaded machine.
constexpr auto kLongestExecute = std::chrono::milliseconds(kTotalTimeoutMs + 3000);
// An input holds up to three answers, one per exchange, between them this line.
constexpr std::string_view kNextAnswer = "\r\n--next answer--\r\n";
constexpr std::size_t kMostExchanges = 3;
// Small, so that compressed bodies reach it from inputs of a few kilobytes.
constexpr long long kMaxResponseBytes = 64 << 10;
// After "HTTP <status>: ", at most 200 bytes of the body's account and "..." when it is cut.
constexpr std::size_t kLongestBodyAccount = 200 + 3;

std::string lastError;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "http receive: %s (last error: %s)\n", what, lastError.c_str());
  std::abort();
}

// What the hooks saw during one Execute.
struct Watched {
  int sent = 0;
  int done = 0;
  int finished = 0;
  int doneStatus = -1;
  long long doneBytes = -1;
  std::string doneError;
};
Watched watched;

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
      point = byte & 0x1Fu;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      point = byte & 0x0Fu;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      point = byte & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      point = (point << 6) | (next & 0x3Fu);
    }
    const std::uint32_t least = length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u;
    if (point < least || point > 0x10FFFFu || (point >= 0xD800u && point <= 0xDFFFu)) return false;
    i += length;
  }
  return true;
}

// It keeps no request lines: a run reads millions of requests.
kuvtest::RawHttpServer& Server() {
  static kuvtest::RawHttpServer server({}, {.keepRequestLines = false});
  return server;
}

void Setup() {
  KUVOmxHttpSettings settings;
  settings.connectTimeoutMs = kConnectTimeoutMs;
  settings.lowSpeedLimitBytesPerSecond = 1;
  settings.lowSpeedTimeSeconds = 1;
  settings.totalTimeoutMs = kTotalTimeoutMs;
  settings.maxResponseBytes = kMaxResponseBytes;
  KUVOmxHttpSettings::Set(settings);
  KUVOmxHttpSetTraceHook([](const KUVOmxHttpExchange& exchange) {
    if (exchange.phase == KUVOmxHttpExchange::Phase::Sent) {
      ++watched.sent;
      return;
    }
    ++watched.done;
    watched.doneStatus = exchange.status;
    watched.doneBytes = exchange.responseBytes;
    watched.doneError = exchange.error;
  });
  KUVOmxHttpSetProgressHook([](const KUVOmxHttpProgress& progress) {
    if (progress.finished) ++watched.finished;
  });
  Server();
}

// The body of a response: its length as announced and read, and zero bytes after it.
void CheckBody(KUVOmxHttpEntity& entity) {
  const long long length = entity.GetContentLength();
  Require(length >= 0 && length <= kMaxResponseBytes, "a body beyond the size cap");
  Require(length == watched.doneBytes, "the body's length is not the one traced");

  KUVIOmxInputStream* stream = nullptr;
  Require(SUCCEEDED(entity.GetContent(stream)) && stream != nullptr, "no stream over the body");
  char* bytes = nullptr;
  long long read = 0;
  Require(SUCCEEDED(KUVOmxIOUtils::ReadBytes(stream, bytes, read)), "the body cannot be read");
  stream->Release();
  Require(read == length, "the body read is not as long as announced");
  if (bytes != nullptr) {
    for (std::size_t i = 0; i < KUVOmxJson::kPadding; ++i)
      Require(bytes[static_cast<std::size_t>(read) + i] == 0, "no zero padding after the body");
  }

  // The body parsed in place, as the library parses answers, reads as a copy of it does.
  KUVOmxAny copied;
  const HRESULT expected = KUVOmxJson::parse(
      KUVOmxUTF8String(bytes != nullptr ? bytes : "", bytes != nullptr ? read : 0), copied);
  std::free(bytes);
  KUVIOmxInputStream* inPlace = nullptr;
  Require(SUCCEEDED(entity.GetContent(inPlace)) && inPlace != nullptr,
          "no second stream over the body");
  KUVOmxAny document;
  HRESULT reading = E_UNEXPECTED;
  const HRESULT parsed = KUVOmxIOUtils::ParseJson(inPlace, document, reading);
  Require(inPlace == nullptr && reading == S_OK && parsed == expected,
          "the body parsed in place does not read as its copy");
  if (parsed == S_OK)
    Require(KUVOmxJson::ToString(document) == KUVOmxJson::ToString(copied),
            "the body parsed in place is not its copy");
}

// One exchange, held to the promises of KUVOmxHttp.h.
void Exchange() {
  watched = Watched{};

  auto* request = new KUVOmxHttpPost(KUVUnicodeString(Server().BaseUrl() + "/receive"));
  auto* body = new KUVOmxHttpStringEntity(KUVUnicodeString("{}"));
  request->SetEntity(body);
  body->Release();
  auto* client = new KUVOmxDefaultHttpClient(0);
  KUVOmxHttpResponse* response = nullptr;
  const Clock::time_point start = Clock::now();
  const HRESULT result = client->Execute(request, response);
  Require(Clock::now() - start < kLongestExecute, "Execute took longer than its time-outs");
  client->Release();
  request->Release();

  lastError = KUVOmxHttpGetLastError().str();
  const std::string& error = lastError;
  Require(watched.sent == 1 && watched.done == 1 && watched.finished == 1,
          "not one Sent, one Done and one finished progress call");
  Require(watched.doneError == error, "the traced error is not the last error");
  Require(error.find_first_of("\r\n") == std::string::npos, "the last error is not one line");
  if (FAILED(result)) {
    Require(response == nullptr && !error.empty(),
            "a failure with a response or without its reason");
    return;
  }

  Require(result == S_OK && response != nullptr, "a success without a response");
  const int status = response->GetStatusLine().GetStatusCode();
  // Any status, as libcurl reads it: its lenient reading of an odd status line ("HTTP/200 OK")
  // can give one below 100, even 0, which callers take for what it is, an answer other than 2xx.
  Require(status == watched.doneStatus, "the status is not the traced one");
  if (status >= 200 && status <= 299) {
    Require(error.empty(), "a 2xx answer with a last error");
  } else {
    const std::string prefix = "HTTP " + std::to_string(status);
    Require(error.compare(0, prefix.size(), prefix) == 0,
            "the account does not start with HTTP <status>");
    Require(error.size() <= prefix.size() + 2 + kLongestBodyAccount && IsValidUtf8(error),
            "the account of the answer is too long or not UTF-8");
  }
  KUVOmxHttpEntity* entity = response->GetEntity();
  Require(entity != nullptr, "a response without an entity");
  CheckBody(*entity);
  response->Release();
}

// The answers of an input, at most kMostExchanges.
std::vector<std::string_view> Answers(std::string_view input) {
  std::vector<std::string_view> answers;
  for (;;) {
    const std::size_t end =
        answers.size() + 1 < kMostExchanges ? input.find(kNextAnswer) : std::string_view::npos;
    answers.push_back(input.substr(0, end));
    if (end == std::string_view::npos) return answers;
    input.remove_prefix(end + kNextAnswer.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> answers =
      Answers(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<kuvtest::RawScript> scripts;
  for (const std::string_view answer : answers)
    scripts.push_back({kuvtest::RawStep::Send(std::string(answer))});
  Server().SetScripts(std::move(scripts));
  // A thread of its own: the client keeps a transfer handle and connections per thread, so that
  // what an input's exchanges meet depends on that input alone.
  std::thread exchanges([&answers] {
    for (std::size_t i = 0; i < answers.size(); ++i) Exchange();
  });
  exchanges.join();
  return 0;
}
