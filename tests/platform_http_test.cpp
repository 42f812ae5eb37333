// The platform's HTTP client against a loopback server, and the objects and stream helpers around
// it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "KUVTestRawHttpServer.h"
#include "loopback_server.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxIOUtils.h"
#include "navindex/KUVOmxJson.h"

namespace {

using kuvtest::BodyOf;
using kuvtest::HResultIs;
using kuvtest::MakePost;
using kuvtest::ReadAll;
using kuvtest::Ref;
using navtest::Answer;
using navtest::LoopbackServer;

// Installs a header hook for the length of a scope. The hook is process-wide, and the destructor
// sets an empty one instead of restoring an earlier one, so two of these should not be nested.
class ScopedHook {
public:
  explicit ScopedHook(KUVOmxHttpHeaderHook hook) { KUVOmxHttpSetHeaderHook(std::move(hook)); }
  ~ScopedHook() { KUVOmxHttpSetHeaderHook({}); }
  ScopedHook(const ScopedHook&) = delete;
  ScopedHook& operator=(const ScopedHook&) = delete;
};

// Removes a trace or progress hook when a test is done with it.
class ScopedWatchers {
public:
  ScopedWatchers() = default;
  // The constructor installs nothing: tests declare this object first and set their hooks
  // afterwards. The hooks capture locals by reference, so no exchange may run once those locals
  // are gone while a hook is still set.
  ~ScopedWatchers() {
    KUVOmxHttpSetTraceHook({});
    KUVOmxHttpSetProgressHook({});
  }
  ScopedWatchers(const ScopedWatchers&) = delete;
  ScopedWatchers& operator=(const ScopedWatchers&) = delete;
};

// The environment's proxies while a case runs: these for http and https addresses (nullopt:
// none), no other and no exemption.
kuvtest::ScopedEnv OnlyProxies(const std::optional<std::string>& http,
                               const std::optional<std::string>& https) {
  return kuvtest::ScopedEnv({{"http_proxy", http},
                             {"https_proxy", https},
                             {"HTTPS_PROXY", std::nullopt},
                             {"all_proxy", std::nullopt},
                             {"ALL_PROXY", std::nullopt},
                             {"no_proxy", std::nullopt},
                             {"NO_PROXY", std::nullopt}});
}

// A port on loopback where nothing listens.
int ClosedPort() {
  // The server takes a port when it is constructed and gives it up when the function returns,
  // after the number has been read. What the caller gets is a port that was valid a moment ago and
  // now refuses connections.
  const LoopbackServer gone;
  return gone.Port();
}

// Bytes that do not compress, so that the announced length is the length of the answer.
std::string Incompressible(std::size_t size) {
  // A linear congruential generator with a fixed start gives the same bytes in every run. The top
  // eight bits of the state are used because the low bits of such a generator repeat after short
  // periods; the unsigned arithmetic wraps by definition.
  std::string bytes(size, '\0');
  unsigned state = 12345;
  for (char& byte : bytes) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  return bytes;
}

// The result starts as E_UNEXPECTED so that an outcome nobody filled in cannot pass for a success.
// The response stays empty when the exchange fails.
struct Outcome {
  HRESULT hr = E_UNEXPECTED;
  Ref<KUVOmxHttpResponse> response;
};

// Runs one request through a client that lives only for this call. Execute hands back a response
// carrying one reference, which the smart pointer adopts without adding another; on failure the
// pointer is still null and so is the outcome's response.
Outcome Execute(KUVOmxHttpRequest& request) {
  Ref<KUVOmxDefaultHttpClient> client(new KUVOmxDefaultHttpClient());
  KUVOmxHttpResponse* response = nullptr;
  Outcome outcome;
  outcome.hr = client->Execute(&request, response);
  outcome.response.reset(response);
  return outcome;
}

// The temporary post lives until the end of the full expression, so the request is valid for the
// whole of Execute and is released right after it.
Outcome Post(const std::string& url, const std::string& body) {
  return Execute(*MakePost(url, body));
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The cast drops the fraction, so an overrun of 399.9 ms counts as 399 and passes a bound of less
// than 400.
long long MillisecondsBetween(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration_cast<milliseconds>(end - start).count();
}

// What a server on 127.0.0.1 answers every request with when it answers slowly: its head at
// once, then a body of bytes, piece bytes at a time, one piece every interval; the connection
// closes after the answer.
kuvtest::RawScript DripScript(std::size_t bytes, std::size_t piece, milliseconds interval) {
  return {kuvtest::RawStep::Send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Connection: close\r\nContent-Length: " +
                                 std::to_string(bytes) + "\r\n\r\n"),
          kuvtest::RawStep::Drip(std::string(bytes, 'd'), interval, piece)};
}

// 2000 bytes/s, above the default low-speed limit and DripSettings', for as long as a test lasts
// (1 MiB takes more than 8 minutes; a larger announced length would only make the client reserve
// more).
constexpr std::size_t kDripForever = std::size_t{1} << 20;
constexpr std::size_t kDripPiece = 100;
constexpr milliseconds kDripInterval{50};

// A low-speed limit of 1000 bytes/s over 1 s: it ends a stalled exchange, not a dripping one.
void DripSettings(KUVOmxHttpSettings& s) {
  // A drip of 2000 bytes/s stays above this limit and there is no total time limit, so in the
  // tests that use these settings the deadline is what ends an endless answer.
  s.lowSpeedLimitBytesPerSecond = 1000;
  s.lowSpeedTimeSeconds = 1;
  s.totalTimeoutMs = 0;
}

// Sets the abort check for a test and removes it at the end.
class ScopedAbortCheck {
public:
  // An empty check is accepted and stands for none: the cancellation test passes one for the cases
  // that cancel through a token.
  explicit ScopedAbortCheck(KUVOmxHttpAbortCheck check) {
    KUVOmxHttpSetAbortCheck(std::move(check));
  }
  ~ScopedAbortCheck() { KUVOmxHttpSetAbortCheck({}); }
  ScopedAbortCheck(const ScopedAbortCheck&) = delete;
  ScopedAbortCheck& operator=(const ScopedAbortCheck&) = delete;
};

TEST(HttpClient, PostArrivesWithBodyHeadersAndHookHeaders) {
  LoopbackServer server;
  server.SetAnswer("/query", Answer{200, R"({"answer":42})"});
  std::string hookUri;
  // Declared after the string it writes to, so it is destroyed first and the hook is gone before
  // its captured reference is. The hook gets the full address with its query and can append to the
  // headers that are about to be sent.
  const ScopedHook hook(
      [&](const KUVUnicodeString& uri, std::vector<KUVOmxHttpMessage::Header>& headers) {
        hookUri = uri.str();
        headers.emplace_back("Authorization", "Bearer not-for-logs");
      });

  const std::string url = server.Url("/query?tenant=t1");
  auto post = MakePost(url, R"({"question":1})");
  ASSERT_THAT(post->AddHeader(KUVOmxHttpConstants::s.CONTENT_TYPE,
                              KUVOmxHttpContentType::CreateApplicationJson().ToString()),
              HResultIs(S_OK));
  ASSERT_THAT(post->AddHeader(KUVOmxHttpConstants::s.ACCEPT,
                              KUVUnicodeString(std::string("application/json"))),
              HResultIs(S_OK));
  // Headers reach the server from two sources, those added to the message and those appended by
  // the hook. The checks below look for both on the one recorded request.
  const Outcome outcome = Execute(*post);

  ASSERT_THAT(outcome.hr, HResultIs(S_OK));
  EXPECT_EQ(outcome.response->GetStatusLine().GetStatusCode(), 200);
  EXPECT_EQ(BodyOf(*outcome.response), R"({"answer":42})");
  EXPECT_EQ(hookUri, url);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const navtest::RecordedRequest& request = requests.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/query");
  EXPECT_EQ(request.query, "tenant=t1");
  EXPECT_EQ(request.body, R"({"question":1})");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("Accept"), "application/json");
  EXPECT_EQ(request.Header("Authorization"), "Bearer not-for-logs");
  // The client offers gzip by itself, without a header from the caller. That is why the size tests
  // use bytes that do not compress.
  EXPECT_NE(request.Header("Accept-Encoding").find("gzip"), std::string::npos);
  // With an Expect header the client would hold the body back until the server agreed to take it
  // or a wait ran out.
  EXPECT_FALSE(request.HasHeader("Expect"));
}

// A request with another method, to see that the client sends the request's own.
class PutRequest final : public KUVOmxHttpEntityEnclosingRequest {
public:
  explicit PutRequest(const std::string& uri)
      : KUVOmxHttpEntityEnclosingRequest("PUT", KUVUnicodeString(uri)) {}

private:
  // Requests are counted by reference and delete themselves in Release, so the destructor is
  // private: one on the stack, or an outside delete, does not compile.
  ~PutRequest() override = default;
};

TEST(HttpClient, SendsTheRequestMethodAndAnyEntity) {
  LoopbackServer server;
  const std::string answer(100000, 'r');
  server.SetDefaultAnswer(Answer{200, answer, "application/octet-stream"});
  const Outcome first = Post(server.Url("/first"), "{}");
  ASSERT_THAT(first.hr, HResultIs(S_OK));

  // The answer's own entity, which is not a text entity, becomes the next request's body.
  Ref<PutRequest> put(new PutRequest(server.Url("/second")));
  // The entity is now shared by the first response and the new request; SetEntity counts its own
  // reference, so either may go first. An entity received from the network has to serve as a body
  // just as well as one made from a text.
  put->SetEntity(first.response->GetEntity());
  ASSERT_THAT(Execute(*put).hr, HResultIs(S_OK));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "PUT");
  // Comparing inside EXPECT_TRUE keeps the 100000 bytes out of the message when they differ.
  EXPECT_TRUE(requests[1].body == answer);
  // Nothing claims a type the request did not give.
  EXPECT_FALSE(requests[1].HasHeader("Content-Type"));
}

// Getting any HTTP answer is a success of Execute, even 404 or 500; callers have to look at the
// status themselves. Each case has its own path, so an answer cannot be mistaken for that of
// another case.
TEST(HttpClient, EveryStatusIsAResponse) {
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {
      {200, R"({"records":[1,2,3]})"},
      {201, "created"},
      {204, ""},
      {301, "moved"},
      {404, "not here"},
      {500, "broken"},
  };
  LoopbackServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/status" + std::to_string(c.status);
    Answer answer{c.status, c.body, "text/plain"};
    // Every answer carries a Location, so the 301 really invites the client elsewhere. The check
    // after the loop proves that nobody went there.
    answer.headers = {{"Location", server.Url("/elsewhere")}};
    server.SetAnswer(path, answer);
    const Outcome outcome = Post(server.Url(path), "{}");
    ASSERT_THAT(outcome.hr, HResultIs(S_OK));
    EXPECT_EQ(outcome.response->GetStatusLine().GetStatusCode(), c.status);
    EXPECT_EQ(BodyOf(*outcome.response), c.body);
  }
  for (const auto& request : server.Requests()) EXPECT_NE(request.path, "/elsewhere");
}

// A post with an empty entity and a post with no entity at all must look the same to the server:
// method POST and an explicit length of 0. Without the length header some servers would wait for a
// body or refuse the request.
TEST(HttpClient, EmptyBodyIsPosted) {
  LoopbackServer server;
  server.SetDefaultAnswer(Answer{200, "{}"});
  for (const bool withEntity : {true, false}) {
    SCOPED_TRACE(withEntity);
    Ref<KUVOmxHttpPost> post =
        withEntity
            ? MakePost(server.Url("/empty"), "")
            : Ref<KUVOmxHttpPost>(new KUVOmxHttpPost(KUVUnicodeString(server.Url("/empty"))));
    ASSERT_THAT(Execute(*post).hr, HResultIs(S_OK));
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // The server keeps the requests of both rounds, so the last one is the one just sent.
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().Header("Content-Length"), "0");
    EXPECT_EQ(requests.back().body, "");
  }
}

// When no HTTP answer comes, Execute returns E_FAIL, puts a one-line reason in the last error and
// leaves the caller's response pointer as it was. The cases go from addresses that cannot be used,
// over a scheme that is not allowed, to a port that refuses the connection.
TEST(HttpClient, NoHttpAnswerFailsAndLeavesTheResponse) {
  const std::string closedPort = std::to_string(ClosedPort());
  const std::string closedUrl = "http://127.0.0.1:" + closedPort + "/query";
  LoopbackServer server;
  server.SetDefaultAnswer(Answer{200, "{}"});
  // The address without its scheme. The ftp case points at a server that does listen, so its
  // failure comes from the scheme and not from a missing listener.
  const std::string hostAndPort = server.BaseUrl().substr(std::strlen("http://"));
  struct Case {
    std::string url;
    std::string named;  // a part of the reason
  };
  const Case cases[] = {
      {"", "scheme and a host"},
      {hostAndPort + "/query", "scheme and a host"},
      {"/query", "scheme and a host"},
      {"http:///query", ""},  // curl takes "query" for the host
      {"ftp://" + hostAndPort + "/query", "ftp"},
      {closedUrl, "127.0.0.1 port " + closedPort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The Execute helper starts from a null response and could not show whether the pointer was
    // left alone, so the client is called directly with a response already in place.
    Ref<KUVOmxDefaultHttpClient> client(new KUVOmxDefaultHttpClient());
    auto post = MakePost(c.url, "{}");
    const Ref<KUVOmxHttpResponse> untouched(new KUVOmxHttpResponse(0, nullptr));
    KUVOmxHttpResponse* response = untouched.get();
    EXPECT_THAT(client->Execute(post.get(), response), HResultIs(E_FAIL));
    EXPECT_EQ(response, untouched.get());
    const std::string error = KUVOmxHttpGetLastError().str();
    EXPECT_FALSE(error.empty());
    // For the case whose reason is not fixed the expected part is empty, and an empty text is
    // found in any string, so only the checks for a non-empty single line count there.
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  EXPECT_TRUE(server.Requests().empty());
}

// The server takes the request and stays silent. Each case leaves one limit to end the wait: less
// than 1000 bytes/s for 1 s, or 300 ms in total with the low-speed limit switched off, and the
// reason has to name the limit that struck.
TEST(HttpClient, UnansweredRequestEndsAtTheConfiguredLimit) {
  struct Case {
    const char* name;
    void (*limit)(KUVOmxHttpSettings&);
    const char* named;  // a part of the reason
  };
  const Case cases[] = {
      {"low speed",
       [](KUVOmxHttpSettings& s) {
         s.lowSpeedLimitBytesPerSecond = 1000, s.lowSpeedTimeSeconds = 1;
       },
       "too slow"},
      {"total time",
       [](KUVOmxHttpSettings& s) { s.lowSpeedLimitBytesPerSecond = 0, s.totalTimeoutMs = 300; },
       "timed out after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case makes the count of one request exact, which also shows that a
    // timed-out request is not sent again.
    LoopbackServer server;
    Answer never{200, "{}"};
    never.never = true;
    server.SetDefaultAnswer(never);
    kuvtest::ScopedHttpSettings settings;
    settings.Apply(c.limit);
    EXPECT_THAT(Post(server.Url("/stalled"), "{}").hr, HResultIs(E_FAIL));
    EXPECT_EQ(server.Requests().size(), 1u);
    const std::string error = KUVOmxHttpGetLastError().str();
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// How long after the thread's deadline or a cancellation an exchange may still run: the client
// looks every 50 ms, the rest is room for a loaded machine.
constexpr milliseconds kStopBound{200};
// Together with the bound above this allows 400 ms between the moment an exchange should stop and
// its return.
constexpr milliseconds kSchedulingSlack{200};

// Answers for the stops: at /late the first byte comes after 5 s, at /quick at once.
void AnswerLateAndQuick(LoopbackServer& server) {
  Answer late{200, "{}"};
  late.delay = milliseconds(5000);
  server.SetAnswer("/late", late);
  server.SetAnswer("/quick", Answer{200, R"({"quick":true})"});
}

TEST(HttpStop, DeadlineEndsTheExchangeWhereverItIs) {
  LoopbackServer server;
  AnswerLateAndQuick(server);
  kuvtest::RawHttpServer dripping(DripScript(kDripForever, kDripPiece, kDripInterval));
  // 3000 bytes at 2000 bytes/s: over the low-speed limit all the way.
  kuvtest::RawHttpServer drip(DripScript(3000, kDripPiece, kDripInterval));
  struct Case {
    const char* name;
    std::string url;
    std::optional<milliseconds> deadline;  // from the start; none: no deadline
    HRESULT expected;
    std::string error;
  };
  const Case cases[] = {
      {"answer drips", dripping.Url("/drip"), milliseconds(500), E_FAIL, "deadline passed"},
      {"first byte late", server.Url("/late"), milliseconds(400), E_FAIL, "deadline passed"},
      {"answer in time", server.Url("/quick"), milliseconds(5000), S_OK, ""},
      {"no deadline: a drip arrives whole", drip.Url("/drip"), std::nullopt, S_OK, ""},
  };
  kuvtest::ScopedHttpSettings settings;
  settings.Apply(DripSettings);
  long long latest = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start = Clock::now();
    std::optional<KUVOmxHttpScopedDeadline> deadline;
    if (c.deadline) deadline.emplace(start + *c.deadline);
    const Outcome outcome = Post(c.url, "{}");
    const Clock::time_point end = Clock::now();
    EXPECT_THAT(outcome.hr, HResultIs(c.expected));
    EXPECT_EQ(KUVOmxHttpGetLastError().str(), c.error);
    if (c.expected == S_OK) continue;
    EXPECT_GE(end, start + *c.deadline);
    const long long overrun = MillisecondsBetween(start + *c.deadline, end);
    latest = std::max(latest, overrun);
    EXPECT_LT(overrun, (kStopBound + kSchedulingSlack).count());
  }
  EXPECT_EQ(dripping.RequestCount(), 1U);
  EXPECT_EQ(drip.RequestCount(), 1U);
  RecordProperty("latestEndAfterTheDeadlineMs", std::to_string(latest));
}

TEST(HttpStop, CancellationEndsTheExchangeWhereverItIs) {
  LoopbackServer server;
  AnswerLateAndQuick(server);
  kuvtest::RawHttpServer dripping(DripScript(kDripForever, kDripPiece, kDripInterval));
  enum class By { Token, AbortCheck };
  // Not a multiple of the client's 50 ms between looks, so that the wait for the next look counts.
  constexpr milliseconds kAfter{330};
  struct Case {
    const char* name;
    By by;
    std::string url;
    std::optional<milliseconds> after;  // from the start; none: before the exchange starts
  };
  const Case cases[] = {
      {"token, first byte late", By::Token, server.Url("/late"), kAfter},
      {"token, answer drips", By::Token, dripping.Url("/drip"), kAfter},
      {"abort check, first byte late", By::AbortCheck, server.Url("/late"), kAfter},
      {"abort check, answer drips", By::AbortCheck, dripping.Url("/drip"), kAfter},
      {"token, before the start", By::Token, server.Url("/late"), std::nullopt},
      {"abort check, before the start", By::AbortCheck, server.Url("/late"), std::nullopt},
  };
  // The default settings: their low-speed limit (1024 bytes/s over 30 s) ends neither exchange.
  const kuvtest::ScopedHttpSettings settings{KUVOmxHttpSettings()};
  const ScopedWatchers watchers;
  long long latest = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KUVOmxHttpCancel token;
    std::atomic<bool> aborted{false};
    std::optional<KUVOmxHttpScopedCancel> watch;
    if (c.by == By::Token) watch.emplace(token);
    const ScopedAbortCheck check(c.by == By::AbortCheck
                                     ? KUVOmxHttpAbortCheck([&aborted] { return aborted.load(); })
                                     : nullptr);
    const auto cancel = [&] {
      if (c.by == By::Token) {
        token.Request();
      } else {
        aborted = true;
      }
    };
    std::vector<KUVOmxHttpExchange> done;
    KUVOmxHttpSetTraceHook([&done](const KUVOmxHttpExchange& exchange) {
      if (exchange.phase == KUVOmxHttpExchange::Phase::Done) done.push_back(exchange);
    });
    const std::size_t requestsBefore = server.Requests().size() + dripping.RequestCount();

    const Clock::time_point start = Clock::now();
    Clock::time_point cancelled = start;
    std::thread canceller;
    if (c.after) {
      canceller = std::thread([&] {
        std::this_thread::sleep_for(*c.after);
        cancelled = Clock::now();
        cancel();
      });
    } else {
      cancel();
    }
    const Outcome outcome = Post(c.url, "{}");
    const Clock::time_point end = Clock::now();
    if (canceller.joinable()) canceller.join();

    EXPECT_THAT(outcome.hr, HResultIs(E_FAIL));
    EXPECT_EQ(KUVOmxHttpGetLastError().str(), "cancelled");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].error, "cancelled");
    EXPECT_GE(end, cancelled);
    const long long overrun = MillisecondsBetween(cancelled, end);
    latest = std::max(latest, overrun);
    EXPECT_LT(overrun, (kStopBound + kSchedulingSlack).count());
    const std::size_t requestsAfter = server.Requests().size() + dripping.RequestCount();
    // Nothing is sent for an exchange cancelled before it starts.
    EXPECT_EQ(requestsAfter - requestsBefore, c.after ? 1u : 0u);

    // Withdrawn, the cancellation leaves the thread's next exchange alone.
    token.Reset();
    aborted = false;
    const Outcome next = Post(server.Url("/quick"), "{}");
    ASSERT_THAT(next.hr, HResultIs(S_OK)) << KUVOmxHttpGetLastError().str();
    EXPECT_EQ(BodyOf(*next.response), R"({"quick":true})");
    EXPECT_TRUE(KUVOmxHttpGetLastError().IsEmpty());
  }
  RecordProperty("latestEndAfterTheCancellationMs", std::to_string(latest));
}

// Deadlines and cancellation scopes are kept for each thread and undone in reverse order. Scoped
// deadlines combine to the earliest, and scoped tokens combine so that a request on any of them
// counts.
TEST(HttpStop, DeadlinesAndTokensBelongToTheirThreadAndScope) {
  const Clock::time_point never = Clock::time_point::max();
  EXPECT_EQ(KUVOmxHttpGetThreadDeadline(), never);
  const Clock::time_point soon = Clock::now() + milliseconds(60000);
  {
    const KUVOmxHttpScopedDeadline outer(soon);
    EXPECT_EQ(KUVOmxHttpGetThreadDeadline(), soon);
    {
      // A callee cannot extend its caller's bound, only tighten it.
      const KUVOmxHttpScopedDeadline later(soon + milliseconds(1000));
      EXPECT_EQ(KUVOmxHttpGetThreadDeadline(), soon);
      const KUVOmxHttpScopedDeadline earlier(soon - milliseconds(1000));
      EXPECT_EQ(KUVOmxHttpGetThreadDeadline(), soon - milliseconds(1000));
    }
    EXPECT_EQ(KUVOmxHttpGetThreadDeadline(), soon);
    // A new thread starts with no deadline, even while the thread that made it is inside a scope;
    // work handed to another thread needs a deadline set there.
    std::thread([&] { EXPECT_EQ(KUVOmxHttpGetThreadDeadline(), never); }).join();
  }
  EXPECT_EQ(KUVOmxHttpGetThreadDeadline(), never);
  // The plain setter replaces the value without comparing, so it can also loosen or remove a
  // deadline, which a scope cannot do.
  KUVOmxHttpSetThreadDeadline(soon);
  EXPECT_EQ(KUVOmxHttpGetThreadDeadline(), soon);
  KUVOmxHttpSetThreadDeadline(never);
  EXPECT_EQ(KUVOmxHttpGetThreadDeadline(), never);

  KUVOmxHttpCancel outerToken;
  KUVOmxHttpCancel innerToken;
  EXPECT_FALSE(KUVOmxHttpScopedCancel::Requested());
  {
    const KUVOmxHttpScopedCancel outer(outerToken);
    {
      const KUVOmxHttpScopedCancel inner(innerToken);
      EXPECT_FALSE(KUVOmxHttpScopedCancel::Requested());
      // The scopes around the innermost are watched too.
      outerToken.Request();
      EXPECT_TRUE(KUVOmxHttpScopedCancel::Requested());
      std::thread([] { EXPECT_FALSE(KUVOmxHttpScopedCancel::Requested()); }).join();
      // The outer token is withdrawn first, so that the next check can be true only because of the
      // inner one.
      outerToken.Reset();
      innerToken.Request();
      EXPECT_TRUE(KUVOmxHttpScopedCancel::Requested());
    }
    // The inner token is still requested, but its scope has ended and it is no longer watched.
    EXPECT_FALSE(KUVOmxHttpScopedCancel::Requested());
  }
  // A requested token has no effect on a thread that has no scope watching it.
  outerToken.Request();
  EXPECT_FALSE(KUVOmxHttpScopedCancel::Requested());
}

TEST(HttpClient, ZeroMeansNoTimeLimitAndTheDefaultSizeCap) {
  const std::string body = Incompressible(300000);
  LoopbackServer server;
  // Silent for longer than the 1 s of the low-speed limits below.
  Answer late{200, body, "application/octet-stream"};
  late.delay = milliseconds(1300);
  server.SetAnswer("/late", late);
  server.SetAnswer("/now", Answer{200, body, "application/octet-stream"});
  struct Case {
    const char* name;
    void (*settings)(KUVOmxHttpSettings&);  // from a low-speed limit of 1000 bytes/s over 1 s
    const char* path;
  };
  const Case cases[] = {
      {"low-speed time", [](KUVOmxHttpSettings& s) { s.lowSpeedTimeSeconds = 0; }, "/late"},
      {"low-speed limit", [](KUVOmxHttpSettings& s) { s.lowSpeedLimitBytesPerSecond = 0; },
       "/late"},
      {"total time", [](KUVOmxHttpSettings& s) { s.totalTimeoutMs = 0; }, "/now"},
      {"connect time", [](KUVOmxHttpSettings& s) { s.connectTimeoutMs = 0; }, "/now"},
      {"size cap", [](KUVOmxHttpSettings& s) { s.maxResponseBytes = 0; }, "/now"},
      {"every one", [](KUVOmxHttpSettings& s) { s = {0, 0, 0, 0, 0, 0, "", ""}; }, "/late"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kuvtest::ScopedHttpSettings settings;
    settings.Apply([&c](KUVOmxHttpSettings& s) {
      s.lowSpeedLimitBytesPerSecond = 1000;
      s.lowSpeedTimeSeconds = 1;
      c.settings(s);
    });
    const Outcome outcome = Post(server.Url(c.path), "{}");
    ASSERT_THAT(outcome.hr, HResultIs(S_OK)) << KUVOmxHttpGetLastError().str();
    EXPECT_TRUE(BodyOf(*outcome.response) == body);
  }
}

// Every request names the client and its HTTP library, unless a setting or a header of the
// request's own names another; a setting that would break the header line fails the request.
TEST(HttpClient, UserAgentNamesTheClientUnlessSetOtherwise) {
  LoopbackServer server;
  server.SetDefaultAnswer(Answer{200, "{}"});
  const std::string library = KUVOmxHttpClientVersion();
  EXPECT_THAT(library, testing::MatchesRegex("libcurl/[0-9]+\\.[0-9]+\\.[0-9]+"));
  const std::string breaking = "navindex-batch/1\r\nX-Injected: 1";
  struct Case {
    const char* name;
    std::string setting;
    std::string header;  // a User-Agent header of the header hook, none when empty
    std::string seen;    // by the server (a regular expression); empty: nothing reaches it
  };
  const Case cases[] = {
      {"default", "", "", "navindex/[0-9]+\\.[0-9]+\\.[0-9]+ " + library},
      {"setting", "navindex-batch/1 (nightly)", "", "navindex-batch/1 \\(nightly\\)"},
      {"header of the host's own", "navindex-batch/1", "portal/7", "portal/7"},
      {"setting with a line break", breaking, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kuvtest::ScopedHttpSettings settings;
    settings.Apply([&c](KUVOmxHttpSettings& s) { s.userAgent = c.setting; });
    const ScopedHook hook(
        [&c](const KUVUnicodeString&, std::vector<KUVOmxHttpMessage::Header>& headers) {
          if (!c.header.empty()) headers.emplace_back("User-Agent", c.header);
        });
    const std::size_t before = server.Requests().size();
    const HRESULT hr = Post(server.Url("/agent"), "{}").hr;
    const std::vector<navtest::RecordedRequest> requests = server.Requests();
    if (c.seen.empty()) {
      EXPECT_THAT(hr, HResultIs(E_FAIL));
      EXPECT_EQ(KUVOmxHttpGetLastError().str(),
                "the User-Agent setting holds a line break or a NUL");
      EXPECT_EQ(requests.size(), before);
      continue;
    }
    ASSERT_THAT(hr, HResultIs(S_OK)) << KUVOmxHttpGetLastError().str();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_THAT(requests.back().Header("User-Agent"), testing::MatchesRegex(c.seen));
  }
}

TEST(HttpClient, EachExchangeOfAThreadGoesToItsAddressWithItsOwnHeaders) {
  // More servers than a thread keeps addresses of, asked in turn, twice around, with header lines
  // and a User-Agent that change from request to request or stay.
  constexpr int kServers = 6;
  std::vector<std::unique_ptr<LoopbackServer>> servers;
  for (int i = 0; i < kServers; ++i) {
    servers.push_back(std::make_unique<LoopbackServer>());
    servers.back()->SetDefaultAnswer(Answer{200, "{}"});
  }
  struct Case {
    const char* name;
    bool withoutScheme;  // the server's address without "http://"
    std::string round;   // the header hook's X-Round
    std::string agent;   // the User-Agent setting, the default when empty
    HRESULT expected;
  };
  const Case cases[] = {
      {"first time around", false, "1", "", S_OK},
      {"the same headers again", false, "1", "", S_OK},
      {"other headers", false, "2", "", S_OK},
      {"another User-Agent", false, "2", "navindex-batch/2", S_OK},
      {"the default User-Agent again", false, "2", "", S_OK},
      {"a known address without its scheme", true, "2", "", E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kuvtest::ScopedHttpSettings settings;
    settings.Apply([&c](KUVOmxHttpSettings& s) { s.userAgent = c.agent; });
    const ScopedHook hook(
        [&c](const KUVUnicodeString&, std::vector<KUVOmxHttpMessage::Header>& headers) {
          headers.emplace_back("X-Round", c.round);
        });
    for (int i = 0; i < kServers; ++i) {
      LoopbackServer& server = *servers[static_cast<std::size_t>(i)];
      const std::size_t before = server.Requests().size();
      const std::string path = "/server-" + std::to_string(i);
      const std::string url = server.Url(path);
      const HRESULT hr = Post(c.withoutScheme ? url.substr(url.find("//") + 2) : url, "{}").hr;
      ASSERT_THAT(hr, HResultIs(c.expected)) << KUVOmxHttpGetLastError().str();
      const std::vector<navtest::RecordedRequest> requests = server.Requests();
      if (FAILED(c.expected)) {
        EXPECT_EQ(KUVOmxHttpGetLastError().str(), "the address needs a scheme and a host");
        EXPECT_EQ(requests.size(), before);
        continue;
      }
      ASSERT_EQ(requests.size(), before + 1);
      EXPECT_EQ(requests.back().path, path);
      EXPECT_EQ(requests.back().Header("X-Round"), c.round);
      EXPECT_EQ(
          requests.back().Header("User-Agent").rfind(c.agent.empty() ? "navindex/" : c.agent, 0),
          0u);
    }
  }
}

// Each Post makes and drops a client of its own, so the connection that is reused belongs to the
// thread and not to the client object.
TEST(HttpClient, SequentialRequestsOnOneThreadReuseTheConnection) {
  LoopbackServer server;
  server.SetDefaultAnswer(Answer{200, "{}"});
  // A thread of its own: its connection cache starts empty.
  std::thread([&] {
    for (int i = 0; i < 3; ++i) EXPECT_THAT(Post(server.Url("/again"), "{}").hr, HResultIs(S_OK));
  }).join();
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

// The server echoes body and path, and every request has a different body, from 0 to 2 in the
// first thread up to 30 to 32 in the fourth. An answer that reached the wrong thread would
// therefore differ from what that thread expects.
TEST(HttpClient, ThreadsGetTheirOwnAnswers) {
  LoopbackServer server;
  server.SetDefaultHandler([](const navtest::RecordedRequest& request) {
    return Answer{200, request.body + request.path};
  });
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&server, t] {
      for (int i = 0; i < 3; ++i) {
        const std::string body = std::to_string(t * 10 + i);
        const Outcome outcome = Post(server.Url("/t"), body);
        ASSERT_THAT(outcome.hr, HResultIs(S_OK));
        EXPECT_EQ(BodyOf(*outcome.response), body + "/t");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// The cap is inclusive: 300000 bytes pass and 300001 fail. A sized answer announces its length in
// advance, while a chunked one does not, so the client also has to count as the bytes arrive; the
// last case goes on far beyond the cap.
TEST(HttpClient, AnswerOverTheSizeCapFails) {
  struct Case {
    bool chunked;
    std::size_t bytes;
    HRESULT expected;
  };
  constexpr std::size_t kCap = 300000;
  const Case cases[] = {
      {false, kCap, S_OK},      {false, kCap + 1, E_FAIL}, {true, kCap, S_OK},
      {true, kCap + 1, E_FAIL}, {true, 20 * kCap, E_FAIL},
  };
  LoopbackServer server;
  kuvtest::ScopedHttpSettings settings;
  settings.Apply([](KUVOmxHttpSettings& s) { s.maxResponseBytes = kCap; });
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.chunked ? "chunked " : "sized ") << c.bytes);
    const std::string body = Incompressible(c.bytes);
    Answer answer{200, body, "application/octet-stream"};
    answer.chunked = c.chunked;
    server.SetDefaultAnswer(answer);
    const Outcome outcome = Post(server.Url("/large"), "{}");
    EXPECT_THAT(outcome.hr, HResultIs(c.expected));
    if (outcome.hr == S_OK) {
      EXPECT_TRUE(BodyOf(*outcome.response) == body);
      // A success also clears the last error, so the reason of a case that failed before does not
      // linger.
      EXPECT_TRUE(KUVOmxHttpGetLastError().IsEmpty());
    } else {
      EXPECT_EQ(KUVOmxHttpGetLastError().str(), "the answer is larger than 300000 bytes");
    }
  }
}

TEST(HttpClient, CompressedAnswerArrivesDecoded) {
  LoopbackServer server;
  std::string body = "[";
  for (int i = 0; i < 20000; ++i) body += R"({"id":)" + std::to_string(i) + "},";
  // The comma after the last record becomes the closing bracket, which makes the text a valid
  // array.
  body.back() = ']';
  server.SetDefaultAnswer(Answer{200, body});
  const Outcome outcome = Post(server.Url("/records"), "{}");
  ASSERT_THAT(outcome.hr, HResultIs(S_OK));
  EXPECT_TRUE(BodyOf(*outcome.response) == body);
  // The entity's length counts the decoded text, the number of bytes a reader will get, and not
  // what was sent over the connection.
  EXPECT_EQ(outcome.response->GetEntity()->GetContentLength(), static_cast<long long>(body.size()));
}

// The account names what a person can act on: a JSON message, an HTML page's title or heading
// with its type and size, where a redirect points, or else the body's first bytes.
TEST(HttpClient, AnswerOtherThan2xxIsExplainedInTheLastError) {
  const std::string notFound =
      "<!DOCTYPE html>\n<html>\n  <head><title>Not Found</title></head>\n  <body><h1>Not "
      "Found</h1>\n" +
      std::string(300, 'x') + "</body></html>";
  const std::string titled =
      "<!doctype html><html><head><TITLE lang=\"en\">\n  502 Bad\n\tGateway &amp; more\n"
      "</TITLE></head><body><h1>Other</h1></body></html>";
  const std::string headed =
      "<html><body><header>the site</header><h3 class=\"big\">No <em>route</em> to "
      "&lt;index&gt; &quot;caf&#233;&quot; &#x41;&#66; &bogus; a < b</h3><h1>later</h1>"
      "</body></html>";
  const std::string emptyTitle = "<html><title> </title><h2>Gateway timeout</h2></html>";
  const std::string bare = "<html><body><p>upstream went away</p></body></html>";
  const std::string sniffed = "\n  <HTML><HEAD><TITLE>Maintenance</TITLE></HEAD></HTML>";
  const std::string gatewayJson = R"({"error":"index is rebuilding","code":17})";
  const auto sized = [](const std::string& page, const char* type) {
    return " (" + std::string(type) + ", " + std::to_string(page.size()) + " bytes)";
  };
  LoopbackServer server;
  struct Case {
    int status;
    std::string body;
    std::string contentType;
    std::string location;  // the answer's Location, none when empty
    std::string error;
  };
  const Case cases[] = {
      {500, gatewayJson, "application/json", "", "HTTP 500: index is rebuilding"},
      {400, R"({"message":"unknown tenant"})", "application/json", "", "HTTP 400: unknown tenant"},
      {422, R"({"error":{"code":3},"message":"bad filter"})", "application/json", "",
       "HTTP 422: bad filter"},
      // A JSON message wins over the page type an answer claims.
      {500, gatewayJson, "text/html", "", "HTTP 500: index is rebuilding"},
      {404, notFound, "text/html", "", "HTTP 404: Not Found" + sized(notFound, "text/html")},
      {502, titled, "text/html", "",
       "HTTP 502: 502 Bad Gateway & more" + sized(titled, "text/html")},
      // No title: the first heading, <header> being none; the type without its parameters.
      {502, headed, "Text/HTML; charset=utf-8", "",
       "HTTP 502: No route to <index> \"caf\xC3\xA9\" AB &bogus; a < b" +
           sized(headed, "Text/HTML")},
      {504, emptyTitle, "text/html", "",
       "HTTP 504: Gateway timeout" + sized(emptyTitle, "text/html")},
      {502, bare, "text/html", "", "HTTP 502" + sized(bare, "text/html")},
      // Known as a page by its start, whatever its type says.
      {503, sniffed, "text/plain", "", "HTTP 503: Maintenance" + sized(sniffed, "text/plain")},
      {502, "  bad\x01gateway\xff\r\n\tretry \n", "text/plain", "",
       "HTTP 502: bad gateway\xEF\xBF\xBD retry"},
      // A two-byte character that would end past the 200th byte is left out whole.
      {409, std::string(199, 'a') + "\xC3\xA9" + "tail", "text/plain", "",
       "HTTP 409: " + std::string(199, 'a') + "..."},
      {503, "", "application/json", "", "HTTP 503"},
      {301, "moved", "text/plain", "", "HTTP 301: moved"},
      // Taken relative to the request's address, without its query.
      {301, "moved", "text/plain", "/elsewhere?ticket=t1",
       "HTTP 301: moved to " + server.Url("/elsewhere")},
      {308, notFound, "text/html", "https://user:pw@index.example:8443/next?ticket=t1#part",
       "HTTP 308: moved to https://index.example:8443/next"},
      // 300 and 304 are no redirects the client could have followed.
      {300, "choose", "text/plain", "/a", "HTTP 300: choose"},
      {200, R"({"error":"not an error"})", "application/json", "", ""},
      {204, "", "application/json", "", ""},
  };
  const ScopedHook hook(
      [](const KUVUnicodeString&, std::vector<KUVOmxHttpMessage::Header>& headers) {
        headers.emplace_back("Authorization", "Bearer header-secret");
      });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Answer answer{c.status, c.body, c.contentType};
    if (!c.location.empty()) answer.headers.emplace_back("Location", c.location);
    server.SetDefaultAnswer(answer);
    const Outcome outcome = Post(server.Url("/explained"), R"({"secret":"request-secret"})");
    ASSERT_THAT(outcome.hr, HResultIs(S_OK));
    EXPECT_EQ(outcome.response->GetStatusLine().GetStatusCode(), c.status);
    const std::string error = KUVOmxHttpGetLastError().str();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find("secret"), std::string::npos);
  }
}

// An exchange that is sent gives two records, Sent with the request's data and Done with the
// outcome. Request bodies are filled in only when asked for, and header values appear in no field
// that is checked. An address refused before sending gives no record.
TEST(HttpTrace, SentThenDoneWithSizesStatusAndBodyOnlyWhenAsked) {
  LoopbackServer server;
  const std::string answer = R"({"records":[1,2,3]})";
  server.SetAnswer("/ok", Answer{200, answer});
  const std::string broken = R"({"error":"index is rebuilding"})";
  server.SetAnswer("/broken", Answer{500, broken});
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/ok";
  struct Case {
    const char* name;
    std::string url;
    bool withBodies;
    int status;  // of the Done record; -1: nothing is sent, so nothing is traced
    long long responseBytes;
    std::string error;  // "*": any reason
    long long cap = 0;  // the size cap, 0: the default
  };
  const Case cases[] = {
      {"without bodies", server.Url("/ok?tenant=t1"), false, 200,
       static_cast<long long>(answer.size()), ""},
      {"with bodies", server.Url("/ok"), true, 200, static_cast<long long>(answer.size()), ""},
      {"error status", server.Url("/broken"), true, 500, static_cast<long long>(broken.size()),
       "HTTP 500: index is rebuilding"},
      // The answer began, so its status is known, but the exchange failed.
      {"over the size cap", server.Url("/ok"), false, 200, 0, "the answer is larger than 10 bytes",
       10},
      {"no answer", closed, false, 0, 0, "*"},
      {"address refused before sending", "/ok", true, -1, 0, "*"},
  };
  const ScopedHook headerHook(
      [](const KUVUnicodeString&, std::vector<KUVOmxHttpMessage::Header>& headers) {
        headers.emplace_back("Authorization", "Bearer header-secret");
      });
  const ScopedWatchers watchers;
  const std::string body = R"({"question":"where"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kuvtest::ScopedHttpSettings settings;
    // The answer has 19 bytes, so a cap of 10 makes the exchange fail after its head has arrived:
    // status 200 is known, but no response bytes are reported.
    if (c.cap > 0) settings.Apply([&c](KUVOmxHttpSettings& s) { s.maxResponseBytes = c.cap; });
    std::vector<KUVOmxHttpExchange> seen;
    KUVOmxHttpSetTraceHook(
        [&seen](const KUVOmxHttpExchange& exchange) { seen.push_back(exchange); }, c.withBodies);
    auto post = MakePost(c.url, body);
    ASSERT_THAT(post->AddHeader(KUVUnicodeString(std::string("X-Tenant")),
                                KUVUnicodeString(std::string("tenant-secret"))),
                HResultIs(S_OK));
    const HRESULT hr = Execute(*post).hr;
    const std::string lastError = KUVOmxHttpGetLastError().str();
    // With nothing sent there are no records to look at, so the rest of the round is skipped.
    if (c.status < 0) {
      EXPECT_THAT(hr, HResultIs(E_FAIL));
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(seen.size(), 2u);
    for (const KUVOmxHttpExchange& exchange : seen) {
      EXPECT_EQ(exchange.method, "POST");
      EXPECT_EQ(exchange.uri, c.url);
      EXPECT_EQ(exchange.requestBytes, static_cast<long long>(body.size()));
      EXPECT_EQ(exchange.requestBody, c.withBodies ? body : "");
      for (const std::string* text :
           {&exchange.method, &exchange.uri, &exchange.requestBody, &exchange.error}) {
        EXPECT_EQ(text->find("header-secret"), std::string::npos);
        EXPECT_EQ(text->find("tenant-secret"), std::string::npos);
      }
    }
    const KUVOmxHttpExchange& sent = seen[0];
    EXPECT_EQ(sent.phase, KUVOmxHttpExchange::Phase::Sent);
    EXPECT_EQ(sent.status, 0);
    EXPECT_EQ(sent.error, "");
    const KUVOmxHttpExchange& done = seen[1];
    EXPECT_EQ(done.phase, KUVOmxHttpExchange::Phase::Done);
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.responseBytes, c.responseBytes);
    EXPECT_GE(done.seconds, 0.0);
    // The trace and the thread's last error must tell the same reason, also for a status such as
    // 500 where the call itself succeeds.
    EXPECT_EQ(done.error, lastError);
    // A status above zero means an answer came, which counts as success unless the case sets a
    // size cap that the answer exceeds.
    EXPECT_THAT(hr, HResultIs(c.status > 0 && c.cap == 0 ? S_OK : E_FAIL));
    if (c.error == "*") {
      EXPECT_FALSE(done.error.empty());
    } else {
      EXPECT_EQ(done.error, c.error);
    }
  }

  // Removed, it sees nothing more.
  std::size_t calls = 0;
  KUVOmxHttpSetTraceHook([&calls](const KUVOmxHttpExchange&) { ++calls; });
  // An empty function removes the hook, and the request after it must leave the counter at zero.
  KUVOmxHttpSetTraceHook({});
  ASSERT_THAT(Post(server.Url("/ok"), body).hr, HResultIs(S_OK));
  EXPECT_EQ(calls, 0u);
}

// A redirect is not followed: Done tells where it points, without its query, fragment or user.
// Connections: a new one for the first exchange, the same one again for the next.
TEST(HttpTrace, DoneTellsRedirectsAndTheConnectionsOpened) {
  LoopbackServer server;
  Answer moved{302, "moved", "text/plain"};
  moved.headers.emplace_back("Location",
                             "http://user:pw@index.example:8080/elsewhere?token=t#part");
  server.SetAnswer("/moved", moved);
  server.SetAnswer("/ok", Answer{200, "{}"});
  const ScopedWatchers watchers;
  std::vector<KUVOmxHttpExchange> done;
  KUVOmxHttpSetTraceHook([&done](const KUVOmxHttpExchange& exchange) {
    if (exchange.phase == KUVOmxHttpExchange::Phase::Done) done.push_back(exchange);
  });
  ASSERT_THAT(Post(server.Url("/moved"), "{}").hr, HResultIs(S_OK));
  ASSERT_THAT(Post(server.Url("/ok"), "{}").hr, HResultIs(S_OK));
  // Two requests give exactly two finished records, so the redirect caused no third exchange.
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].status, 302);
  // User, password, query and fragment may carry secrets and are cut from the traced address;
  // scheme, host, port and path remain.
  EXPECT_EQ(done[0].redirectTo, "http://index.example:8080/elsewhere");
  EXPECT_EQ(done[0].connectionsOpened, 1);
  EXPECT_EQ(done[1].redirectTo, "");
  EXPECT_EQ(done[1].connectionsOpened, 0);
}

TEST(HttpRedaction, AnAddressLosesOnlyItsPassword) {
  struct Case {
    std::string address;
    std::string shown;
  };
  const Case cases[] = {
      {"http://user:s3cret@index.example:8080/navindex?tenant=t1#part",
       "http://user:***@index.example:8080/navindex?tenant=t1#part"},
      {"https://user@index.example/navindex", "https://user@index.example/navindex"},
      {"http://user:@index.example/", "http://user:@index.example/"},
      {"http://:s3cret@index.example", "http://:***@index.example"},
      // The user information ends at the authority's last '@'.
      {"http://user:s3c@ret@index.example/", "http://user:***@index.example/"},
      {"HTTPS://user:s3cret@[::1]:8443/x", "HTTPS://user:***@[::1]:8443/x"},
      // An '@' after the authority is no user's.
      {"https://index.example/navindex?mail=a:b@c", "https://index.example/navindex?mail=a:b@c"},
      {"https://index.example#a:b@c", "https://index.example#a:b@c"},
      // Without a scheme the address starts with its authority, as libcurl reads it.
      {"user:s3cret@index.example:8080/navindex", "user:***@index.example:8080/navindex"},
      {"//user:s3cret@index.example/", "//user:***@index.example/"},
      {"/qvservlet/query?a:b@c", "/qvservlet/query?a:b@c"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(KUVOmxHttpRedactedAddress(c.address), c.shown);
  }
}

// The server is sent the address's user and password, and no report of any exchange shows the
// password: not the trace (Sent and Done), not the last error, also where the server's own
// answer quotes an address with it.
TEST(HttpRedaction, ThePasswordOfTheAddressIsSentButNeverReported) {
  LoopbackServer server;
  server.SetAnswer("/ok", Answer{200, "{}"});
  server.SetAnswer("/broken", Answer{502, R"({"error":"no answer from http://user:s3cret@)"
                                          R"(127.0.0.1/upstream"})"});
  Answer moved{301, "moved", "text/plain"};
  moved.headers.emplace_back("Location", "/elsewhere?ticket=t1");
  server.SetAnswer("/moved", moved);
  const auto withPassword = [](int port, const std::string& path) {
    return "http://user:s3cret@127.0.0.1:" + std::to_string(port) + path;
  };
  const auto shown = [](int port, const std::string& path) {
    return "http://user:***@127.0.0.1:" + std::to_string(port) + path;
  };
  const int closed = ClosedPort();
  struct Case {
    const char* name;
    int port;
    std::string path;
    HRESULT hr;
    std::string error;  // "*": any reason
    std::string redirectTo;
  };
  const Case cases[] = {
      {"success", server.Port(), "/ok?tenant=t1", S_OK, "", ""},
      {"server error", server.Port(), "/broken", S_OK,
       "HTTP 502: no answer from http://user:***@127.0.0.1/upstream", ""},
      {"redirect", server.Port(), "/moved", S_OK, "HTTP 301: moved to " + server.Url("/elsewhere"),
       server.Url("/elsewhere")},
      {"refused connection", closed, "/ok", E_FAIL, "*", ""},
  };
  const ScopedWatchers watchers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KUVOmxHttpExchange> seen;
    KUVOmxHttpSetTraceHook(
        [&seen](const KUVOmxHttpExchange& exchange) { seen.push_back(exchange); }, true);
    const std::size_t before = server.Requests().size();
    const HRESULT hr = Post(withPassword(c.port, c.path), "{}").hr;
    const std::string error = KUVOmxHttpGetLastError().str();
    EXPECT_THAT(hr, HResultIs(c.hr));
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    if (c.error == "*") {
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_EQ(error, c.error);
    }
    ASSERT_EQ(seen.size(), 2u);
    for (const KUVOmxHttpExchange& exchange : seen) {
      EXPECT_EQ(exchange.uri, shown(c.port, c.path));
      for (const std::string* text :
           {&exchange.uri, &exchange.requestBody, &exchange.error, &exchange.redirectTo}) {
        EXPECT_EQ(text->find("s3cret"), std::string::npos) << *text;
      }
    }
    EXPECT_EQ(seen[1].error, error);
    EXPECT_EQ(seen[1].redirectTo, c.redirectTo);
    if (c.port == server.Port()) {
      const std::vector<navtest::RecordedRequest> requests = server.Requests();
      ASSERT_EQ(requests.size(), before + 1);
      // "user:s3cret" in base64.
      EXPECT_EQ(requests.back().Header("Authorization"), "Basic dXNlcjpzM2NyZXQ=");
    }
  }
}

// An HTTPS server on loopback with the tests' own certificate: self-signed for 127.0.0.1, made
// for these tests only (tests/fixtures/tls).
class TlsServer {
public:
  // The server answers every POST with an empty JSON object. The port is bound before the thread
  // starts, so it is known to the caller, and the constructor waits up to about five seconds for
  // the server to run, so that a test does not begin, or the destructor stop it, before it is up.
  TlsServer() : server_(kCertificate.c_str(), kKey.c_str()) {
    server_.Post(".*", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("{}", "application/json");
    });
    // One request per connection: a kept connection would hold the stop for its idle time.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int wait = 0; wait < 5000 && !server_.is_running(); ++wait)
      std::this_thread::sleep_for(milliseconds(1));
  }
  ~TlsServer() {
    // stop makes the listening call return, which ends the thread; joining first would wait for
    // good.
    server_.stop();
    thread_.join();
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/ok"; }

  static inline const std::string kCertificate =
      std::string(NAVINDEX_TESTDATA_DIR) + "/tls/loopback-cert.pem";
  static inline const std::string kKey =
      std::string(NAVINDEX_TESTDATA_DIR) + "/tls/loopback-key.pem";

private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

// Each failure of TLS or of the proxy says which it is, in front of libcurl's account; the
// certificate named by the CA bundle setting is trusted.
TEST(HttpDiagnostics, TlsAndProxyFailuresSayWhichTheyAre) {
  TlsServer tls;
  LoopbackServer plain;
  plain.SetDefaultAnswer(Answer{200, "{}"});
  kuvtest::RawHttpServer refusingProxy(
      {kuvtest::RawStep::Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")});
  const std::string closedProxy = "http://127.0.0.1:" + std::to_string(ClosedPort());
  struct Case {
    const char* name;
    std::string url;
    std::string caBundle;
    std::optional<std::string> httpProxy, httpsProxy;
    std::string error;  // the start of the last error; empty: the exchange succeeds
  };
  const Case cases[] = {
      {"certificate not trusted",
       tls.Url(),
       "",
       {},
       {},
       "TLS: the server's certificate is not trusted: "},
      {"certificate trusted through the CA bundle", tls.Url(), TlsServer::kCertificate, {}, {}, ""},
      {"CA bundle cannot be read",
       tls.Url(),
       "/nonexistent/bundle.pem",
       {},
       {},
       "TLS: the CA bundle cannot be read: "},
      {"TLS spoken to a plain server",
       "https://127.0.0.1:" + std::to_string(plain.Port()) + "/ok",
       "",
       {},
       {},
       "TLS: the handshake failed: "},
      {"proxy unreachable",
       "http://index.invalid:8080/ok",
       "",
       closedProxy,
       {},
       "proxy: no connection to it: "},
      {"proxy refuses the tunnel",
       "https://index.invalid/ok",
       "",
       {},
       refusingProxy.Url(""),
       "proxy: it refused the tunnel (HTTP 403): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kuvtest::ScopedEnv proxies = OnlyProxies(c.httpProxy, c.httpsProxy);
    kuvtest::ScopedHttpSettings settings;
    settings.Apply([&c](KUVOmxHttpSettings& s) { s.caBundlePath = c.caBundle; });
    const HRESULT hr = Post(c.url, "{}").hr;
    const std::string error = KUVOmxHttpGetLastError().str();
    if (c.error.empty()) {
      EXPECT_THAT(hr, HResultIs(S_OK));
      EXPECT_EQ(error, "");
    } else {
      EXPECT_THAT(hr, HResultIs(E_FAIL));
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
  }
}

// Hooks are swapped as fast as possible while another thread makes 30 requests. The counter goes
// up at Sent and down at Done, so it ends at zero only if both records of an exchange go to the
// same hook, or neither does.
TEST(HttpTrace, HooksCanBeReplacedWhileAnotherThreadRequests) {
  LoopbackServer server;
  server.SetDefaultAnswer(Answer{200, "{}"});
  const ScopedWatchers watchers;
  std::atomic<bool> done{false};
  // The hook runs on the requesting thread while this thread keeps installing new ones, so the
  // counter they share is atomic.
  std::atomic<int> exchanges{0};
  std::thread requests([&] {
    for (int i = 0; i < 30; ++i) EXPECT_THAT(Post(server.Url("/busy"), "{}").hr, HResultIs(S_OK));
    done = true;
  });
  // Each exchange keeps the hook it started with, so Sent and Done come in pairs.
  for (int round = 0; !done && round < 100000; ++round) {
    KUVOmxHttpSetTraceHook([&exchanges](const KUVOmxHttpExchange& exchange) {
      exchanges += exchange.phase == KUVOmxHttpExchange::Phase::Sent ? 1 : -1;
    });
    KUVOmxHttpSetProgressHook(round % 2 ? KUVOmxHttpProgressHook([](const KUVOmxHttpProgress&) {})
                                        : nullptr);
    KUVOmxHttpSetTraceHook({});
  }
  // The last exchange has to be over before the counter is compared; until then a Sent may still
  // lack its Done.
  requests.join();
  EXPECT_EQ(exchanges, 0);
}

TEST(HttpProgress, CalledWhileAnAnswerComesAndLastWhenItIsIn) {
  const std::string body = Incompressible(200000);
  LoopbackServer server;
  Answer slow{200, body, "application/octet-stream"};
  // The answer stays away longer than the second within which curl calls back, so at least one
  // call comes during the wait, before the finished one.
  slow.delay = std::chrono::milliseconds(1500);
  server.SetAnswer("/slow", slow);
  server.SetAnswer("/quick", Answer{200, body, "application/octet-stream"});
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/slow";
  struct Case {
    const char* name;
    std::string url;
    bool callsBefore;    // curl calls back at least once a second while it waits
    long long received;  // in the finished call
  };
  const Case cases[] = {
      {"slow answer", server.Url("/slow"), true, static_cast<long long>(body.size())},
      {"quick answer", server.Url("/quick"), false, static_cast<long long>(body.size())},
      {"no answer", closed, false, 0},
  };
  const ScopedWatchers watchers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KUVOmxHttpProgress> calls;
    KUVOmxHttpSetProgressHook(
        [&calls](const KUVOmxHttpProgress& progress) { calls.push_back(progress); });
    const HRESULT hr = Post(c.url, "{}").hr;
    EXPECT_THAT(hr, HResultIs(c.received > 0 ? S_OK : E_FAIL));
    ASSERT_FALSE(calls.empty());
    if (c.callsBefore) {
      EXPECT_GE(calls.size(), 2u);
    }
    // Starting from zero lets the loop check the first call too: it must come about 100 ms after
    // sending. The bound is 0.099 and not 0.1 to leave room for rounding.
    double seconds = 0.0;
    long long received = 0;
    // Every call but the last is looked at here. The sum is on the left because size() - 1 would
    // wrap around for an empty list.
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
      EXPECT_FALSE(calls[i].finished);
      // Calls are at least 100 ms apart, the first 100 ms after sending.
      EXPECT_GE(calls[i].seconds, seconds + 0.099);
      EXPECT_GE(calls[i].receivedBytes, received);
      seconds = calls[i].seconds;
      received = calls[i].receivedBytes;
    }
    const KUVOmxHttpProgress& last = calls.back();
    EXPECT_TRUE(last.finished);
    EXPECT_GE(last.seconds, seconds);
    EXPECT_EQ(last.receivedBytes, c.received);
    // The expected size is -1 when no answer came. The finished call itself is made all the same,
    // so a progress display can be closed after a failure.
    EXPECT_EQ(last.expectedBytes, c.received > 0 ? c.received : -1);
  }
}

// An exception from a watcher is swallowed and the watcher is kept: the trace hook is called for
// Done although it threw at Sent, and the progress hook is called again after its first throw. The
// caller sees an ordinary success.
TEST(HttpProgress, WatchersThatThrowDoNotChangeTheExchange) {
  LoopbackServer server;
  Answer slow{200, R"({"answer":42})"};
  slow.delay = std::chrono::milliseconds(1200);
  server.SetDefaultAnswer(slow);
  const ScopedWatchers watchers;
  int traced = 0;
  int progressed = 0;
  KUVOmxHttpSetTraceHook([&traced](const KUVOmxHttpExchange&) {
    ++traced;
    throw std::runtime_error("trace watcher");
  });
  KUVOmxHttpSetProgressHook([&progressed](const KUVOmxHttpProgress&) {
    ++progressed;
    throw std::runtime_error("progress watcher");
  });
  const Outcome outcome = Post(server.Url("/watched"), "{}");
  ASSERT_THAT(outcome.hr, HResultIs(S_OK));
  EXPECT_EQ(BodyOf(*outcome.response), R"({"answer":42})");
  EXPECT_EQ(traced, 2);
  EXPECT_GE(progressed, 2);
}

// The hook sends a request of its own from each progress call. During the transfer the inner
// request is refused with E_FAIL; in the finished call it succeeds, and the outer answer arrives
// unharmed in both cases.
TEST(HttpProgress, NoRequestFromInsideATransfer) {
  LoopbackServer server;
  Answer slow{200, R"({"answer":42})"};
  slow.delay = std::chrono::milliseconds(1200);
  server.SetAnswer("/outer", slow);
  server.SetAnswer("/inner", Answer{200, "{}"});
  const ScopedWatchers watchers;
  struct Inner {
    bool finished;
    HRESULT hr;
  };
  std::vector<Inner> inner;
  bool nested = false;
  KUVOmxHttpSetProgressHook([&](const KUVOmxHttpProgress& progress) {
    // The inner requests have progress calls of their own.
    if (nested) return;
    nested = true;
    // Whether this call is the finished one is stored beside the result, because the expected
    // result depends on it.
    inner.push_back({progress.finished, Post(server.Url("/inner"), "{}").hr});
    nested = false;
  });
  const Outcome outcome = Post(server.Url("/outer"), "{}");
  ASSERT_THAT(outcome.hr, HResultIs(S_OK));
  EXPECT_EQ(BodyOf(*outcome.response), R"({"answer":42})");
  // The reasons of the refused inner requests must not be left behind as the error of the outer
  // one.
  EXPECT_TRUE(KUVOmxHttpGetLastError().IsEmpty());
  // The thread's handle is in use until the finished call, which comes after the transfer.
  ASSERT_GE(inner.size(), 2u);
  for (const Inner& call : inner) EXPECT_THAT(call.hr, HResultIs(call.finished ? S_OK : E_FAIL));
  EXPECT_TRUE(inner.back().finished);
  // One outer request and the inner one from the finished call. The refused ones did not reach the
  // server.
  EXPECT_EQ(server.Requests().size(), 2u);
}

// Each server answers with a text of its own, so the body tells which way a request went. Loopback
// addresses must bypass the proxy even though no exception is listed in the environment, while any
// other name has to go through it.
TEST(HttpProxy, LoopbackIsReachedDirectlyWhateverTheEnvironmentSays) {
  LoopbackServer server;
  server.SetDefaultAnswer(Answer{200, "direct", "text/plain"});
  LoopbackServer proxy;
  proxy.SetDefaultAnswer(Answer{200, "through the proxy", "text/plain"});
  const kuvtest::ScopedEnv environment({
      {"http_proxy", proxy.BaseUrl()},
      {"HTTPS_PROXY", proxy.BaseUrl()},
      {"ALL_PROXY", proxy.BaseUrl()},
      {"HTTP_PROXY", std::nullopt},
      {"https_proxy", std::nullopt},
      {"all_proxy", std::nullopt},
      {"no_proxy", std::nullopt},
      {"NO_PROXY", std::nullopt},
  });
  kuvtest::ScopedHttpSettings settings;
  // Short limits, so that a request that took a wrong way fails the test within seconds instead of
  // holding it up.
  settings.Apply([](KUVOmxHttpSettings& s) {
    s.connectTimeoutMs = 2000;
    s.totalTimeoutMs = 5000;
  });
  const std::string port = std::to_string(server.Port());
  struct Case {
    std::string url;
    std::string answer;
  };
  // One thread's handle for all: what the loopback case sets must not stay for the next.
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/direct", "direct"},
      {"http://localhost:" + port + "/direct", "direct"},
      // A name that is never resolved here: the proxy is asked for it.
      {"http://navindex.invalid/proxied", "through the proxy"},
      {"http://127.0.0.1:" + port + "/direct", "direct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Outcome outcome = Post(c.url, "{}");
    ASSERT_THAT(outcome.hr, HResultIs(S_OK)) << KUVOmxHttpGetLastError().str();
    EXPECT_EQ(BodyOf(*outcome.response), c.answer);
  }
  // Three loopback requests went directly and the one with the other name went to the proxy. The
  // last case repeats the first to show that the handle has gone back to the direct way after
  // using a proxy.
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(proxy.Requests().size(), 1u);

  // ::1, where nothing listens here: refused directly, not handed to the proxy.
  const Outcome ipv6 = Post("http://[::1]:" + port + "/direct", "{}");
  EXPECT_THAT(ipv6.hr, HResultIs(E_FAIL));
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

// A stream that hands out its bytes in pieces of a given size and tells a given remaining size.
// A proxy that asks for credentials fails the exchange as a proxy failure, in one wording whether
// it was sent the request itself or asked for a tunnel; a 407 of a server reached directly is an
// answer like any other. The proxy is sent the user and password of its address, which no report
// shows.
TEST(HttpProxy, AProxyThatAsksForCredentialsFailsAndItsPasswordIsNeverShown) {
  const std::string deniedPage =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<html><head>\n"
      "<meta type=\"copyright\" content=\"the proxy's own\">\n"
      "<title>ERROR: Cache Access Denied</title>\n</head><body id=\"ERR_CACHE_ACCESS_DENIED\">\n"
      "<h1>ERROR</h1>\n<h2>Cache Access Denied.</h2>\n</body></html>\n";
  Answer denied{407, deniedPage, "text/html;charset=utf-8"};
  denied.headers.emplace_back("Proxy-Authenticate", "Basic realm=\"proxy\"");
  LoopbackServer demandingProxy;
  demandingProxy.SetDefaultAnswer(denied);
  LoopbackServer passingProxy;
  passingProxy.SetDefaultAnswer(Answer{200, "through the proxy", "text/plain"});
  LoopbackServer direct;
  direct.SetDefaultAnswer(denied);
  kuvtest::RawHttpServer demandingTunnel({kuvtest::RawStep::Send(
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
      "Content-Length: 0\r\n\r\n")});
  const auto withPassword = [](int port) {
    return "http://puser:psecret@127.0.0.1:" + std::to_string(port);
  };
  const std::string wantsCredentials = "proxy: it asks for credentials (HTTP 407)";
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> httpProxy, httpsProxy;
    const LoopbackServer* proxy;  // the proxy that is sent the request, if one is
    HRESULT hr;
    int status;         // of the trace's Done: 0 when no answer of the server came
    std::string error;  // the last error's start
  };
  const Case cases[] = {
      {"proxy sent the request",
       "http://navindex.invalid/q",
       withPassword(demandingProxy.Port()),
       {},
       &demandingProxy,
       E_FAIL,
       0,
       wantsCredentials},
      {"proxy asked for a tunnel",
       "https://navindex.invalid/q",
       {},
       withPassword(demandingTunnel.Port()),
       nullptr,
       E_FAIL,
       0,
       wantsCredentials},
      {"server reached directly",
       direct.Url("/q"),
       withPassword(demandingProxy.Port()),
       {},
       nullptr,
       S_OK,
       407,
       "HTTP 407: ERROR: Cache Access Denied (text/html, " + std::to_string(deniedPage.size()) +
           " bytes)"},
      {"proxy passes the answer on",
       "http://navindex.invalid/q",
       withPassword(passingProxy.Port()),
       {},
       &passingProxy,
       S_OK,
       200,
       ""},
      {"no connection to the proxy",
       "http://navindex.invalid/q",
       withPassword(ClosedPort()),
       {},
       nullptr,
       E_FAIL,
       0,
       "proxy: no connection to it: "},
  };
  kuvtest::ScopedHttpSettings settings;
  settings.Apply([](KUVOmxHttpSettings& s) {
    s.connectTimeoutMs = 2000;
    s.totalTimeoutMs = 5000;
  });
  const ScopedWatchers watchers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kuvtest::ScopedEnv proxies = OnlyProxies(c.httpProxy, c.httpsProxy);
    std::vector<KUVOmxHttpExchange> seen;
    KUVOmxHttpSetTraceHook(
        [&seen](const KUVOmxHttpExchange& exchange) { seen.push_back(exchange); }, true);
    const std::size_t before = c.proxy ? c.proxy->Requests().size() : 0;
    const Outcome outcome = Execute(*MakePost(c.url, "{}"));
    const std::string error = KUVOmxHttpGetLastError().str();
    EXPECT_THAT(outcome.hr, HResultIs(c.hr));
    EXPECT_EQ(outcome.response == nullptr, FAILED(c.hr));
    if (c.error == wantsCredentials || c.error.empty()) {
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].status, c.status);
    EXPECT_EQ(seen[1].error, error);
    for (const KUVOmxHttpExchange& exchange : seen) {
      EXPECT_EQ(exchange.uri, c.url);
      for (const std::string* text : {&exchange.uri, &exchange.error, &exchange.redirectTo}) {
        EXPECT_EQ(text->find("psecret"), std::string::npos) << *text;
      }
    }
    if (c.proxy) {
      const std::vector<navtest::RecordedRequest> requests = c.proxy->Requests();
      ASSERT_EQ(requests.size(), before + 1);
      // "puser:psecret" in base64.
      EXPECT_EQ(requests.back().Header("Proxy-Authorization"), "Basic cHVzZXI6cHNlY3JldA==");
    }
  }
  // A server reached directly is never sent the proxy's credentials.
  ASSERT_EQ(direct.Requests().size(), 1u);
  EXPECT_FALSE(direct.Requests()[0].HasHeader("Proxy-Authorization"));
}

// A stream that hands out its bytes in pieces of a given size and tells a given remaining size.
class PiecedStream final : public KUVIOmxInputStream {
public:
  // The size it tells, its state and its read result are set apart from the bytes it holds, so a
  // test can build streams that misreport their length, are not readable or fail on reading.
  PiecedStream(std::string bytes, long long told, std::size_t piece, int state, HRESULT readResult)
      : bytes_(std::move(bytes)),
        told_(told),
        piece_(piece),
        state_(state),
        readResult_(readResult) {}

  int GetState() const noexcept override { return state_; }
  HRESULT Read(char* buffer, long long capacity, long long& read) noexcept override {
    read = 0;
    if (FAILED(readResult_)) return readResult_;
    // A read gives the smallest of the piece size, the room in the buffer and what is left. At the
    // end that is zero bytes with S_OK, which is how a reader learns that the stream is used up.
    const std::size_t count =
        std::min({piece_, static_cast<std::size_t>(capacity), bytes_.size() - position_});
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    read = static_cast<long long>(count);
    return S_OK;
  }
  // The told size stays the same however much has been read, so a reader that trusted it alone
  // would go wrong.
  long long Remaining() const noexcept override { return told_; }

private:
  ~PiecedStream() override = default;
  std::string bytes_;
  long long told_;
  std::size_t piece_;
  int state_;
  HRESULT readResult_;
  std::size_t position_ = 0;
};

// The told size is no more than a hint: the reader must go on when it is unknown or too small, as
// with 5000 bytes announced as 10, and must put short reads together.
TEST(ReadBytes, ReadsWhatIsLeftFollowedByZeroPadding) {
  struct Case {
    const char* name;
    std::size_t size;
    long long told;  // -1: unknown
    std::size_t piece;
  };
  const Case cases[] = {
      {"known size", 1000, 1000, 1000},
      {"known size in pieces", 100000, 100000, 7},
      {"unknown size", 1 << 20, -1, 7777},
      {"size told too small", 5000, 10, 4096},
      {"empty", 0, 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, 'x');
    // The letters repeat every 26 bytes, and the piece sizes that split the text are no multiples
    // of 26, so a piece that is lost, doubled or misplaced shifts the pattern and is noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    Ref<KUVIOmxInputStream> stream(new PiecedStream(bytes, c.told, c.piece, 0, S_OK));
    EXPECT_TRUE(ReadAll(*stream) == bytes);
  }

  Ref<KUVOmxHttpStringEntity> entity(
      new KUVOmxHttpStringEntity(KUVUnicodeString(std::string("header:body"))));
  KUVIOmxInputStream* stream = nullptr;
  ASSERT_THAT(entity->GetContent(stream), HResultIs(S_OK));
  Ref<KUVIOmxInputStream> held(stream);
  char skipped[7];
  long long read = 0;
  // The seven characters of "header:" are taken off first, so that reading begins in the middle of
  // the stream: four bytes remain and only those are returned.
  ASSERT_THAT(stream->Read(skipped, 7, read), HResultIs(S_OK));
  EXPECT_EQ(stream->Remaining(), 4);
  EXPECT_EQ(ReadAll(*stream), "body");
}

TEST(ReadBytes, FailureLeavesBufferAndLength) {
  struct Case {
    const char* name;
    KUVIOmxInputStream* stream;
  };
  const Case cases[] = {
      {"no stream", nullptr},
      {"stream not readable", new PiecedStream("abc", 3, 3, 1, S_OK)},
      {"read fails", new PiecedStream("abc", 3, 3, 0, E_FAIL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char sentinel = 0;
    // The buffer points at a local variable so that a failed call can be seen to leave the pointer
    // and the length untouched, with nothing for the caller to free.
    char* buffer = &sentinel;
    long long length = 77;
    EXPECT_LT(KUVOmxIOUtils::ReadBytes(c.stream, buffer, length), 0);
    EXPECT_EQ(buffer, &sentinel);
    EXPECT_EQ(length, 77);
    // ReadBytes does not take over the stream, so the test still owns its reference. ParseJson
    // differs in this: it releases the stream and sets the caller's pointer to null.
    if (c.stream) c.stream->Release();
  }
}

// ParseJson gives two results: whether the stream could be read, and whether the text could be
// parsed. A broken text reads with S_OK and fails only in parsing, while a read error or a missing
// stream shows up in both.
TEST(ParseJson, ReadsEveryStreamAndLetsItGo) {
  struct Case {
    const char* name;
    KUVIOmxInputStream* stream;
    HRESULT read;
    HRESULT parsed;
  };
  // A body in memory, read in place from where its stream stands.
  Ref<KUVOmxHttpStringEntity> entity(
      new KUVOmxHttpStringEntity(KUVUnicodeString(std::string(R"(--{"a":["text",2]})"))));
  KUVIOmxInputStream* inMemory = nullptr;
  ASSERT_THAT(entity->GetContent(inMemory), HResultIs(S_OK));
  char skipped[2];
  long long skippedCount = 0;
  // The two dashes are not JSON, so the parse succeeds only if it begins where the stream stands
  // and not at the start of the body.
  ASSERT_THAT(inMemory->Read(skipped, 2, skippedCount), HResultIs(S_OK));
  Ref<KUVOmxHttpStringEntity> broken(
      new KUVOmxHttpStringEntity(KUVUnicodeString(std::string("{"))));
  KUVIOmxInputStream* notJson = nullptr;
  ASSERT_THAT(broken->GetContent(notJson), HResultIs(S_OK));
  // The streams alone hold the bodies now: once parsed, nothing does.
  entity.reset();
  broken.reset();
  const Case cases[] = {
      {"body in memory", inMemory, S_OK, S_OK},
      {"other stream", new PiecedStream(R"({"a":["text",2]})", -1, 3, 0, S_OK), S_OK, S_OK},
      {"not JSON", notJson, S_OK, KUV_E_JSON_SYNTAX},
      {"read fails", new PiecedStream("{}", 2, 2, 0, E_UNEXPECTED), E_UNEXPECTED, E_UNEXPECTED},
      {"no stream", nullptr, E_POINTER, E_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One more reference, to see that the function lets the caller's go.
    if (c.stream) c.stream->AddRef();
    // The call sets its argument to null, so it gets a copy and the table's pointer stays usable
    // for the count and the final release.
    KUVIOmxInputStream* stream = c.stream;
    KUVOmxAny document;
    // S_FALSE is expected in no case, so a call that forgot to write the read result would be
    // noticed.
    HRESULT read = S_FALSE;
    EXPECT_THAT(KUVOmxIOUtils::ParseJson(stream, document, read), HResultIs(c.parsed));
    EXPECT_THAT(read, HResultIs(c.read));
    EXPECT_EQ(stream, nullptr);
    if (!c.stream) continue;
    // One reference is left, the one added above, which proves that the caller's was released
    // exactly once, after failures as well.
    EXPECT_EQ(c.stream->RefCount(), 1u);
    c.stream->Release();
    if (FAILED(c.parsed)) {
      EXPECT_TRUE(document.IsNull());
      continue;
    }
    // The document does not need the body, which is gone.
    KUVOmxAny items;
    ASSERT_THAT(document.MapGetValue("a", items), HResultIs(S_OK));
    // Positions in the array count from one, so 1 is the text and not the number. The stream has
    // been released by now, so the view has to point into the document itself.
    EXPECT_EQ(items[1].StringView(), "text");
  }
}

// The budget counts an answer at the worst cost per byte: an answer one byte above what the
// budget admits is refused before it is parsed, whatever kind of stream brings it, and the last
// error names the setting; one at the edge parses.
TEST(ParseJson, AnswerAboveTheMemoryBudgetIsRefusedBeforeParsing) {
  // The text has 98 bytes: six before the 90 letters and two after.
  const std::string atTheEdge = R"({"a":")" + std::string(90, 'x') + R"("})";
  kuvtest::ScopedHttpSettings settings;
  settings.Apply([&atTheEdge](KUVOmxHttpSettings& s) {
    // The budget is exactly the cost of those 98 bytes at the worst rate. One more byte exceeds
    // it, and since that byte is a blank after a valid document, the size is the only reason to
    // refuse.
    s.answerMemoryBudgetBytes =
        static_cast<long long>(atTheEdge.size()) * KUVOmxIOUtils::kWorstBytesPerAnswerByte;
  });
  struct Case {
    const char* name;
    std::string body;
    bool inMemory;
    HRESULT parsed;
  };
  const Case cases[] = {
      {"at the edge, in memory", atTheEdge, true, S_OK},
      {"at the edge, other stream", atTheEdge, false, S_OK},
      {"one byte above, in memory", atTheEdge + " ", true, E_OUTOFMEMORY},
      {"one byte above, other stream", atTheEdge + " ", false, E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KUVIOmxInputStream* stream = nullptr;
    if (c.inMemory) {
      // The entity goes at the end of this block, and the stream keeps the body alive by itself.
      Ref<KUVOmxHttpStringEntity> entity(new KUVOmxHttpStringEntity(KUVUnicodeString(c.body)));
      ASSERT_THAT(entity->GetContent(stream), HResultIs(S_OK));
    } else {
      // Of unknown length: measured once read.
      stream = new PiecedStream(c.body, -1, 16, 0, S_OK);
    }
    KUVOmxAny document;
    HRESULT read = S_FALSE;
    EXPECT_THAT(KUVOmxIOUtils::ParseJson(stream, document, read), HResultIs(c.parsed));
    // Reading succeeds even for the refused answers; the budget is reported through the other
    // result. The stream is released either way.
    EXPECT_THAT(read, HResultIs(S_OK));
    EXPECT_EQ(stream, nullptr);
    if (SUCCEEDED(c.parsed)) {
      EXPECT_TRUE(document.IsMap());
    } else {
      EXPECT_TRUE(document.IsNull());
      EXPECT_THAT(KUVOmxHttpGetLastError().str(),
                  testing::HasSubstr("above the answer memory budget of"));
      EXPECT_THAT(KUVOmxHttpGetLastError().str(),
                  testing::HasSubstr("NAVINDEX_ANSWER_MEMORY_BUDGET_BYTES"));
    }
  }
}

TEST(HttpObjects, RequestHoldsItsEntityAndStreamsOutliveIt) {
  auto* first = new KUVOmxHttpStringEntity(KUVUnicodeString(std::string("first")));
  auto* second = new KUVOmxHttpStringEntity(KUVUnicodeString(std::string("second")));
  auto* post = new KUVOmxHttpPost(KUVUnicodeString(std::string("http://127.0.0.1/")));
  post->SetEntity(first);
  // Setting the same entity again must leave the count at two, one for the test and one for the
  // post. Releasing the old reference without taking the new one would free the entity too early.
  post->SetEntity(first);
  EXPECT_EQ(first->RefCount(), 2u);
  post->SetEntity(second);
  EXPECT_EQ(first->RefCount(), 1u);
  EXPECT_EQ(second->RefCount(), 2u);
  // The pointer is lent, not counted: once the post is gone, the count is back to the test's own
  // reference.
  EXPECT_EQ(post->GetEntity(), second);
  EXPECT_EQ(post->Release(), 0u);
  EXPECT_EQ(first->Release(), 0u);

  KUVIOmxInputStream* stream = nullptr;
  ASSERT_THAT(second->GetContent(stream), HResultIs(S_OK));
  // The open stream does not hold the entity itself, and yet its bytes stay readable after the
  // entity is destroyed.
  EXPECT_EQ(second->RefCount(), 1u);
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_EQ(ReadAll(*stream), "second");
  EXPECT_EQ(stream->Release(), 0u);
}

// Three owners are let go one after another: the client at the end of the block, then the
// response, then the entity. The stream taken from the entity must still give the whole body.
TEST(HttpObjects, ResponseEntityCanBeKeptLongerThanTheResponse) {
  LoopbackServer server;
  server.SetDefaultAnswer(Answer{200, R"({"kept":true})"});
  KUVOmxHttpResponse* response = nullptr;
  {
    Ref<KUVOmxDefaultHttpClient> client(new KUVOmxDefaultHttpClient());
    ASSERT_THAT(client->Execute(MakePost(server.Url("/keep"), "{}").get(), response),
                HResultIs(S_OK));
  }
  EXPECT_EQ(response->RefCount(), 1u);
  KUVOmxHttpEntity* entity = response->GetEntity();
  // GetEntity adds no reference, so the test takes its own: one for the response and one for
  // itself. Without it, releasing the response would destroy the entity as well.
  EXPECT_EQ(entity->AddRef(), 2u);
  EXPECT_EQ(response->Release(), 0u);
  KUVIOmxInputStream* stream = nullptr;
  ASSERT_THAT(entity->GetContent(stream), HResultIs(S_OK));
  EXPECT_EQ(entity->Release(), 0u);
  EXPECT_EQ(ReadAll(*stream), R"({"kept":true})");
  EXPECT_EQ(stream->Release(), 0u);
}

TEST(HttpObjects, NamesAndHeaderChecks) {
  EXPECT_EQ(KUVOmxHttpContentType::CreateApplicationJson().ToString().str(), "application/json");
  EXPECT_EQ(KUVOmxHttpConstants::s.CONTENT_TYPE.str(), "Content-Type");
  EXPECT_EQ(KUVOmxHttpConstants::s.ACCEPT.str(), "Accept");

  struct Case {
    std::string name;
    std::string value;
    HRESULT expected;
  };
  // A line break in a value would let it start a header of its own, and a colon in a name would
  // move the point where the value begins, so both are refused, as is an empty name. An empty
  // value is allowed.
  const Case cases[] = {
      {"X-Tenant", "t1", S_OK},          {"X-Empty", "", S_OK},
      {"", "v", E_INVALIDARG},           {"X-Split", "a\r\nInjected: yes", E_INVALIDARG},
      {"X-Bad:Name", "v", E_INVALIDARG},
  };
  Ref<KUVOmxHttpPost> post(new KUVOmxHttpPost(KUVUnicodeString(std::string("http://127.0.0.1/"))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(post->AddHeader(KUVUnicodeString(c.name), KUVUnicodeString(c.value)),
                HResultIs(c.expected));
  }
  // Refused headers are not kept: of the five only the two valid ones are there, in the order they
  // were added.
  ASSERT_EQ(post->GetHeaders().size(), 2u);
  EXPECT_EQ(post->GetHeaders()[1], KUVOmxHttpMessage::Header("X-Empty", ""));
}

TEST(HttpSettings, EnvironmentOverridesValidDefaultsOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: the settings read the environment at their first use only.
  EXPECT_EXIT(
      {
        setenv("NAVINDEX_HTTP_CONNECT_TIMEOUT_MS", "2500", 1);
        setenv("NAVINDEX_HTTP_LOW_SPEED_LIMIT", "fast", 1);
        setenv("NAVINDEX_HTTP_LOW_SPEED_TIME", "-3", 1);
        setenv("NAVINDEX_HTTP_TIMEOUT_MS", "12x", 1);
        setenv("NAVINDEX_HTTP_MAX_RESPONSE_BYTES", "1048576", 1);
        setenv("NAVINDEX_HTTP_CA_BUNDLE", "/etc/navindex/ca.pem", 1);
        setenv("NAVINDEX_HTTP_USER_AGENT", "navindex-batch/1 (nightly)", 1);
        const KUVOmxHttpSettings first = KUVOmxHttpSettings::Get();
        setenv("NAVINDEX_HTTP_CONNECT_TIMEOUT_MS", "99", 1);
        const KUVOmxHttpSettings defaults;
        const bool ok = first.connectTimeoutMs == 2500 &&
                        first.lowSpeedLimitBytesPerSecond == defaults.lowSpeedLimitBytesPerSecond &&
                        first.lowSpeedTimeSeconds == defaults.lowSpeedTimeSeconds &&
                        first.totalTimeoutMs == defaults.totalTimeoutMs &&
                        first.maxResponseBytes == 1048576 &&
                        first.caBundlePath == "/etc/navindex/ca.pem" &&
                        first.userAgent == "navindex-batch/1 (nightly)" &&
                        KUVOmxHttpSettings::Get().connectTimeoutMs == 2500;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(HttpSettings, ZeroFromTheEnvironmentMeansWhatItMeansFromCode) {
  // Exits 0 when the zeros are taken and an exchange that a limit of nothing would end succeeds.
  const auto child = [] {
    for (const char* name : {"NAVINDEX_HTTP_CONNECT_TIMEOUT_MS", "NAVINDEX_HTTP_LOW_SPEED_TIME",
                             "NAVINDEX_HTTP_TIMEOUT_MS", "NAVINDEX_HTTP_MAX_RESPONSE_BYTES"})
      setenv(name, "0", 1);
    // The low-speed limit keeps a real value while its time is zero. The pair has to mean no
    // limit; taken literally, it would end the exchange during the silence of 1.3 s.
    setenv("NAVINDEX_HTTP_LOW_SPEED_LIMIT", "1000", 1);
    const KUVOmxHttpSettings read = KUVOmxHttpSettings::Get();
    if (read.connectTimeoutMs != 0 || read.lowSpeedTimeSeconds != 0 || read.totalTimeoutMs != 0 ||
        read.maxResponseBytes != 0 || read.lowSpeedLimitBytesPerSecond != 1000) {
      std::cerr << "the zeros were not taken\n";
      // The exit codes tell the failures apart: 1 when the settings were not read as zeros, 2 when
      // they were but the exchange did not bring its answer. The message goes to the error stream,
      // which is what the parent can show.
      std::exit(1);
    }
    // Silent for longer than a low-speed time of 1 s allows, larger than a cap of nothing.
    const std::string body = Incompressible(300000);
    LoopbackServer server;
    Answer late{200, body, "application/octet-stream"};
    late.delay = milliseconds(1300);
    server.SetDefaultAnswer(late);
    const Outcome outcome = Post(server.Url("/late"), "{}");
    if (outcome.hr != S_OK || BodyOf(*outcome.response) != body) {
      std::cerr << "no answer: " << KUVOmxHttpGetLastError().str() << '\n';
      std::exit(2);
    }
    std::exit(0);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: the settings read the environment at their first use only.
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

}  // namespace
