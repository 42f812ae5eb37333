// The HTTP client's body as it arrives: handed to a consumer piece by piece, and counted against
// the size cap and the answer memory budget while it comes, against raw-socket servers on
// 127.0.0.1 that decide every byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "KUVTestRawHttpServer.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxHttpBodyConsumer.h"
#include "navindex/KUVOmxIOUtils.h"
#include "transport_probes.h"

namespace {

using kuvtest::BodyOf;
using kuvtest::HResultIs;
using kuvtest::RawScript;
using kuvtest::RawStep;
using kuvtest::Ref;
using std::chrono::milliseconds;

constexpr milliseconds kSettle{2000};

// Keeps what it is given, or only counts it; fails with failWith once it holds stopAfter bytes;
// requests cancel (when set) at its first piece.
class Recorder final : public KUVOmxHttpBodyConsumer {
public:
  HRESULT Consume(const char* bytes, std::size_t size) noexcept override {
    ++calls;
    given += size;
    if (keep) body.append(bytes, size);
    if (cancel) cancel->Request();
    return given >= stopAfter ? failWith : S_OK;
  }

  bool keep = true;
  std::size_t stopAfter = static_cast<std::size_t>(-1);
  HRESULT failWith = S_OK;
  KUVOmxHttpCancel* cancel = nullptr;
  std::string body;
  std::size_t given = 0;
  int calls = 0;
};

// Removes the trace hook when a test is done with it.
class ScopedTrace {
public:
  explicit ScopedTrace(std::vector<KUVOmxHttpExchange>& done) {
    KUVOmxHttpSetTraceHook([&done](const KUVOmxHttpExchange& exchange) {
      if (exchange.phase == KUVOmxHttpExchange::Phase::Done) done.push_back(exchange);
    });
  }
  ~ScopedTrace() { KUVOmxHttpSetTraceHook({}); }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;
};

struct Outcome {
  HRESULT hr = E_UNEXPECTED;
  Ref<KUVOmxHttpResponse> response;
};

// One exchange with the server, the body to consumer when there is one.
Outcome Post(const kuvtest::RawHttpServer& server, Recorder* consumer) {
  const Ref<KUVOmxHttpPost> post = kuvtest::MakePost(server.Url("/answer"), "{}");
  Ref<KUVOmxDefaultHttpClient> client(new KUVOmxDefaultHttpClient());
  KUVOmxHttpResponse* response = nullptr;
  Outcome outcome;
  outcome.hr = consumer ? client->Execute(post.get(), response, *consumer)
                        : client->Execute(post.get(), response);
  outcome.response.reset(response);
  return outcome;
}

std::string Head(int status, const std::string& fields) {
  return "HTTP/1.1 " + std::to_string(status) + " Answer\r\n" + fields +
         "Connection: close\r\n\r\n";
}

RawScript Sized(const std::string& body, const std::string& fields = "") {
  return {RawStep::Send(
      Head(200, fields + "Content-Length: " + std::to_string(body.size()) + "\r\n") + body)};
}

std::string Chunked(const std::string& body, std::size_t piece) {
  std::string text;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    text += size + part + "\r\n";
  }
  return text + "0\r\n\r\n";
}

// A body of many lines, that compresses and that tells where a piece went missing or moved.
std::string Lines(int count) {
  std::string body = "[";
  for (int i = 0; i < count; ++i) body += R"({"line":)" + std::to_string(i) + "},";
  body.back() = ']';
  return body;
}

// A 2xx body reaches the consumer whole and in order, however it comes over the wire, and nothing
// of it is held; the trace and the progress hook see it as without a consumer.
TEST(HttpBodyConsumer, GetsExactlyTheBodyInOrderHoweverItComes) {
  const std::string body = Lines(20000);
  const std::string small = Lines(400);
  struct Case {
    const char* name;
    std::string body;
    RawScript script;
  };
  const Case cases[] = {
      {"sized", body, Sized(body)},
      {"chunked",
       body,
       {RawStep::Send(Head(200, "Transfer-Encoding: chunked\r\n") + Chunked(body, 1000))}},
      {"gzip", body, Sized(navtest::Gzip(body), "Content-Encoding: gzip\r\n")},
      {"gzip, chunked",
       body,
       {RawStep::Send(Head(200, "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") +
                      Chunked(navtest::Gzip(body), 333))}},
      {"many small writes",
       small,
       {RawStep::Send(Head(200, "Content-Length: " + std::to_string(small.size()) + "\r\n")),
        RawStep::Drip(small, milliseconds(1), 7)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kuvtest::RawHttpServer server(c.script);
    std::vector<KUVOmxHttpExchange> done;
    const ScopedTrace trace(done);
    std::vector<KUVOmxHttpProgress> finished;
    KUVOmxHttpSetProgressHook([&finished](const KUVOmxHttpProgress& progress) {
      if (progress.finished) finished.push_back(progress);
    });
    Recorder consumer;
    const Outcome outcome = Post(server, &consumer);
    KUVOmxHttpSetProgressHook({});

    ASSERT_THAT(outcome.hr, HResultIs(S_OK)) << KUVOmxHttpGetLastError().str();
    EXPECT_TRUE(consumer.body == c.body) << consumer.body.size() << " of " << c.body.size();
    EXPECT_EQ(outcome.response->GetStatusLine().GetStatusCode(), 200);
    ASSERT_NE(outcome.response->GetEntity(), nullptr);
    EXPECT_EQ(outcome.response->GetEntity()->GetContentLength(), 0);
    EXPECT_EQ(KUVOmxHttpGetLastError().str(), "");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].responseBytes, static_cast<long long>(c.body.size()));
    EXPECT_EQ(done[0].responseHead, c.body.substr(0, KUVOmxHttpExchange::kResponseHeadBytes));
    EXPECT_EQ(done[0].error, "");
    EXPECT_EQ(finished.size(), 1u);
  }
}

// A consumer's failure ends the transfer at once: the server, which would flood 64 MiB, sees the
// client close after the first piece; Execute fails and says so, the consumer keeps its code.
TEST(HttpBodyConsumer, FailureEndsTheTransferAtOnce) {
  kuvtest::RawHttpServer server({RawStep::Send(Head(200, "Content-Length: 1000000000\r\n")),
                                 RawStep::Flood(std::string(4096, 'a'))});
  std::vector<KUVOmxHttpExchange> done;
  const ScopedTrace trace(done);
  Recorder consumer;
  consumer.stopAfter = 1;
  consumer.failWith = E_OUTOFMEMORY;
  const Outcome outcome = Post(server, &consumer);

  EXPECT_THAT(outcome.hr, HResultIs(E_FAIL));
  EXPECT_EQ(outcome.response, nullptr);
  const std::string why = "the body consumer stopped the transfer (0x8007000E)";
  EXPECT_EQ(KUVOmxHttpGetLastError().str(), why);
  EXPECT_EQ(consumer.calls, 1);
  EXPECT_EQ(consumer.body, std::string(consumer.given, 'a'));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, 200);
  EXPECT_EQ(done[0].error, why);
  EXPECT_EQ(done[0].responseBytes, static_cast<long long>(consumer.given));
  EXPECT_TRUE(server.WaitUntilIdle(kSettle));
}

// An answer other than 2xx is held, as without a consumer, so that its account is the same; the
// consumer hears nothing of it.
TEST(HttpBodyConsumer, AnswerOtherThan2xxIsHeldAndExplained) {
  const std::string offline = R"({"error":"index offline"})";
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {500, offline, "HTTP 500: index offline"},
      {404, "", "HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    kuvtest::RawHttpServer server(
        {RawStep::Send(Head(c.status, "Content-Type: application/json\r\nContent-Length: " +
                                          std::to_string(c.body.size()) + "\r\n") +
                       c.body)});
    Recorder consumer;
    const Outcome outcome = Post(server, &consumer);
    ASSERT_THAT(outcome.hr, HResultIs(S_OK));
    EXPECT_EQ(outcome.response->GetStatusLine().GetStatusCode(), c.status);
    EXPECT_EQ(BodyOf(*outcome.response), c.body);
    EXPECT_EQ(KUVOmxHttpGetLastError().str(), c.error);
    EXPECT_EQ(consumer.calls, 0);
  }
}

// The body being given, a cancellation (here the consumer's own) or the deadline ends the
// exchange as without a consumer; what the consumer got is a prefix.
TEST(HttpBodyConsumer, CancellationAndDeadlineEndTheBodyAsItComes) {
  // 100 bytes every 50 ms, for longer than any test lasts.
  const std::string endless(std::size_t{1} << 20, 'd');
  kuvtest::RawHttpServer server(
      {RawStep::Send(Head(200, "Content-Length: " + std::to_string(endless.size()) + "\r\n")),
       RawStep::Drip(endless, milliseconds(50), 100)});
  enum class By { Token, Deadline };
  struct Case {
    const char* name;
    By by;
    const char* error;
  };
  const Case cases[] = {{"token", By::Token, "cancelled"},
                        {"deadline", By::Deadline, "deadline passed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KUVOmxHttpCancel token;
    const KUVOmxHttpScopedCancel watch(token);
    const KUVOmxHttpScopedDeadline deadline(c.by == By::Deadline ? milliseconds(300)
                                                                 : milliseconds(60000));
    Recorder consumer;
    if (c.by == By::Token) consumer.cancel = &token;
    const Outcome outcome = Post(server, &consumer);
    EXPECT_THAT(outcome.hr, HResultIs(E_FAIL));
    EXPECT_EQ(KUVOmxHttpGetLastError().str(), c.error);
    EXPECT_GE(consumer.calls, 1);
    EXPECT_EQ(consumer.body, endless.substr(0, consumer.body.size()));
  }
  EXPECT_TRUE(server.WaitUntilIdle(kSettle));
}

// The answers that never end, or end far larger than they came over the wire.
struct Flood {
  const char* name;
  RawScript script;
};

std::vector<Flood> Floods() {
  const std::string chunk = "1000\r\n" + std::string(0x1000, ' ') + "\r\n";
  // 64 MiB of zeros, 64 KiB on the wire.
  const std::string bomb = navtest::Gzip(std::string(std::size_t{64} << 20, '\0'));
  return {
      {"endless chunked",
       {RawStep::Send(Head(200, "Transfer-Encoding: chunked\r\n")), RawStep::Flood(chunk)}},
      {"gzip bomb", Sized(bomb, "Content-Encoding: gzip\r\n")},
  };
}

constexpr long long kBudget = 64LL << 20;
// What a budget of 64 MiB admits of an answer held, counted at its worst cost per byte.
constexpr long long kShare = kBudget / KUVOmxIOUtils::kWorstBytesPerAnswerByte;
// The most that one piece of the transfer adds (libcurl hands at most 16 KiB at a time).
constexpr long long kPiece = 64 << 10;

std::string Refusal(long long bytes, long long budget) {
  return "the answer of " + std::to_string(bytes) + " bytes could take up to 22 times that to " +
         "read, above the answer memory budget of " + std::to_string(budget) +
         " bytes (NAVINDEX_ANSWER_MEMORY_BUDGET_BYTES)";
}

// A body held stops as soon as it would pass the budget at its worst cost per byte, near
// budget / 22 and far before its end: the response then holds none of it, tells its size, and a
// reading refuses it with the budget's words, as it refuses a whole answer of that size.
TEST(HttpAnswerBudget, HeldBodyStopsAtTheBudget) {
  kuvtest::ScopedHttpSettings settings;
  settings.Apply([](KUVOmxHttpSettings& s) { s.answerMemoryBudgetBytes = kBudget; });
  for (const Flood& flood : Floods()) {
    SCOPED_TRACE(flood.name);
    kuvtest::RawHttpServer server(flood.script);
    std::vector<KUVOmxHttpExchange> done;
    const ScopedTrace trace(done);
    const Outcome outcome = Post(server, nullptr);

    ASSERT_THAT(outcome.hr, HResultIs(S_OK)) << KUVOmxHttpGetLastError().str();
    EXPECT_EQ(outcome.response->GetStatusLine().GetStatusCode(), 200);
    KUVOmxHttpEntity* entity = outcome.response->GetEntity();
    ASSERT_NE(entity, nullptr);
    const long long reached = entity->GetContentLength();
    EXPECT_GT(reached, kShare);
    EXPECT_LE(reached, kShare + kPiece);
    const std::string why = Refusal(reached, kBudget);
    EXPECT_EQ(KUVOmxHttpGetLastError().str(), why);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].error, why);
    EXPECT_EQ(done[0].responseBytes, reached);
    EXPECT_TRUE(server.WaitUntilIdle(kSettle));

    KUVIOmxInputStream* stream = nullptr;
    ASSERT_THAT(entity->GetContent(stream), HResultIs(S_OK));
    KUVOmxAny document;
    HRESULT read = E_UNEXPECTED;
    EXPECT_THAT(KUVOmxIOUtils::ParseJson(stream, document, read), HResultIs(E_OUTOFMEMORY));
    EXPECT_THAT(read, HResultIs(S_OK));
    EXPECT_EQ(KUVOmxHttpGetLastError().str(), why);
  }
}

// The edge is the reading's own: a body that the budget admits at its worst cost arrives whole, one
// byte more stops.
TEST(HttpAnswerBudget, TheEdgeIsTheReadingsOwn) {
  const std::string body = Lines(5000);
  const long long edge =
      static_cast<long long>(body.size()) * KUVOmxIOUtils::kWorstBytesPerAnswerByte;
  kuvtest::RawHttpServer server(Sized(body));
  for (const long long budget : {edge, edge - 1}) {
    SCOPED_TRACE(budget);
    kuvtest::ScopedHttpSettings settings;
    settings.Apply([budget](KUVOmxHttpSettings& s) { s.answerMemoryBudgetBytes = budget; });
    const Outcome outcome = Post(server, nullptr);
    ASSERT_THAT(outcome.hr, HResultIs(S_OK));
    const long long length = outcome.response->GetEntity()->GetContentLength();
    if (budget == edge) {
      EXPECT_TRUE(BodyOf(*outcome.response) == body);
      EXPECT_EQ(KUVOmxHttpGetLastError().str(), "");
    } else {
      EXPECT_LE(length, static_cast<long long>(body.size()));
      EXPECT_EQ(KUVOmxHttpGetLastError().str(), Refusal(length, budget));
    }
  }
}

// Given to a consumer, the body is bounded by the size cap alone, counted as decoded: the budget
// is for what the consumer keeps.
TEST(HttpAnswerBudget, ConsumerIsBoundByTheCapAlone) {
  constexpr long long kCap = 8LL << 20;
  const std::vector<Flood> floods = Floods();
  const Flood& endless = floods[0];
  const Flood& bomb = floods[1];
  struct Case {
    const Flood& flood;
    long long cap;
    HRESULT result;
  };
  const Case cases[] = {
      {bomb, KUVOmxHttpSettings::kDefaultMaxResponseBytes, S_OK},
      {bomb, kCap, E_FAIL},
      {endless, kCap, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flood.name << ", cap " << c.cap);
    kuvtest::ScopedHttpSettings settings;
    settings.Apply([&c](KUVOmxHttpSettings& s) {
      s.answerMemoryBudgetBytes = kBudget;
      s.maxResponseBytes = c.cap;
    });
    kuvtest::RawHttpServer server(c.flood.script);
    Recorder consumer;
    consumer.keep = false;
    const Outcome outcome = Post(server, &consumer);
    EXPECT_THAT(outcome.hr, HResultIs(c.result));
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(KUVOmxHttpGetLastError().str(), "");
      EXPECT_EQ(consumer.given, std::size_t{64} << 20);
    } else {
      EXPECT_EQ(KUVOmxHttpGetLastError().str(),
                "the answer is larger than " + std::to_string(c.cap) + " bytes");
      EXPECT_GT(consumer.given, static_cast<std::size_t>(kShare));
      EXPECT_LE(consumer.given, static_cast<std::size_t>(c.cap));
    }
    EXPECT_TRUE(server.WaitUntilIdle(kSettle));
  }
}

}  // namespace
