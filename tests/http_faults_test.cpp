// Transport faults, each played byte for byte by a raw-socket server on 127.0.0.1, through the
// platform client and through the library's real query path: every one ends within the client's
// limits with the result it should have and a last error that says what happened, leaves no
// socket or thread behind, and the next query on the same thread works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "KUVTestRawHttpServer.h"
#include "loopback_server.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "transport_probes.h"

namespace {

using kuvtest::BodyOf;
using kuvtest::HResultIs;
using kuvtest::RawScript;
using kuvtest::RawStep;
using kuvtest::Ref;
using testing::HasSubstr;
using S = ZUNNavIndexV2QueryServices;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using std::chrono::milliseconds;

constexpr long long kCap = 64 << 10;
// A guard against hangs, well above the second or so that each case takes.
constexpr Seconds kGuard{5.0};
constexpr milliseconds kSettle{2000};

KUVOmxHttpSettings Limits() {
  KUVOmxHttpSettings settings;
  settings.connectTimeoutMs = 2000;
  // curl counts the request body it sent in the speed too: a limit well above the library's
  // request size ends the stalled cases a second after the request, on either path.
  settings.lowSpeedLimitBytesPerSecond = 10000;
  settings.lowSpeedTimeSeconds = 1;
  // No total limit: the low-speed limit alone must end the stalled cases.
  settings.totalTimeoutMs = 0;
  settings.maxResponseBytes = kCap;
  return settings;
}

enum class Match { Exact, Contains };

struct Fault {
  const char* name;
  RawScript script;
  HRESULT clientResult;  // of Execute
  int status;            // of the response Execute gives, 0 without one
  bool entity;           // whether the query gives an entity (it is empty)
  std::string error;     // the last error after both
  Match match;
};

void PrintTo(const Fault& fault, std::ostream* os) {
  *os << fault.name;
}

std::string Repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::vector<Fault> Faults() {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // 20 bytes a second, far under the limit; each drip lasts about 10 s, so a client that ignores
  // the limit fails here and does not hang.
  const milliseconds drip{50};
  const std::string zeros = navtest::Gzip(std::string(std::size_t{1} << 20, '\0'));
  const std::string chunk = "1000\r\n" + std::string(0x1000, ' ') + "\r\n";
  const std::string offline = R"({"error":"index offline"})";
  const std::string gatewayPage =
      "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
      "<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n";
  const std::string larger = "the answer is larger than " + std::to_string(kCap) + " bytes";
  return {
      {"NoAnswer", {RawStep::Hold()}, E_FAIL, 0, false, "Operation too slow", Match::Contains},
      {"ClosedWithoutAnswer", {}, E_FAIL, 0, false, "Empty reply from server", Match::Contains},
      {"NotHttp",
       {RawStep::Send("SSH-2.0-elsewhere\r\n")},
       E_FAIL,
       0,
       false,
       "HTTP/0.9",
       Match::Contains},
      // libcurl takes a status line without a code as status 0.
      {"StatusLineWithoutCode",
       {RawStep::Send("HTTP/200\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")},
       E_FAIL,
       0,
       false,
       "the answer has no valid HTTP status (0)",
       Match::Exact},
      {"HeadersNeverEnd",
       {RawStep::Send(ok + "Content-Type: application/json\r\n"),
        RawStep::Drip(Repeated("X-Wait: 1\r\n", 20), drip)},
       E_FAIL,
       0,
       false,
       "Operation too slow",
       Match::Contains},
      {"HeadersFlood",
       {RawStep::Send(ok), RawStep::Flood("X-Filler: " + std::string(1000, 'f') + "\r\n")},
       E_FAIL,
       0,
       false,
       "Too large response headers",
       Match::Contains},
      {"BodyDrips",
       {RawStep::Send(ok + "Content-Length: 1000\r\n\r\n"),
        RawStep::Drip(std::string(200, ' '), drip)},
       E_FAIL,
       0,
       false,
       "Operation too slow",
       Match::Contains},
      {"BodyShorterThanAnnounced",
       {RawStep::Send(ok + "Content-Length: 100\r\nConnection: close\r\n\r\n0123456789")},
       E_FAIL,
       0,
       false,
       "transfer closed with 90 bytes remaining to read",
       Match::Contains},
      {"ResetMidBody",
       {RawStep::Send(ok + "Content-Length: 10000\r\n\r\n" + std::string(1000, ' ')),
        RawStep::Reset()},
       E_FAIL,
       0,
       false,
       "Connection reset by peer",
       Match::Contains},
      {"ChunkedOverTheCap",
       {RawStep::Send(ok + "Transfer-Encoding: chunked\r\n\r\n"), RawStep::Flood(chunk)},
       E_FAIL,
       0,
       false,
       larger,
       Match::Exact},
      // Under the cap as sent, far over it once inflated.
      {"GzipInflatesOverTheCap",
       {RawStep::Send(ok + "Content-Encoding: gzip\r\nContent-Length: " +
                      std::to_string(zeros.size()) + "\r\nConnection: close\r\n\r\n" + zeros)},
       E_FAIL,
       0,
       false,
       larger,
       Match::Exact},
      {"RedirectNotFollowed",
       {RawStep::Send("HTTP/1.1 302 Found\r\nLocation: http://index.example/elsewhere?ticket=t1"
                      "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved")},
       S_OK,
       302,
       false,
       "HTTP 302: moved to http://index.example/elsewhere",
       Match::Exact},
      // A gateway's page, told by its title, type and size rather than its first bytes.
      {"GatewayPage",
       {RawStep::Send("HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: " +
                      std::to_string(gatewayPage.size()) + "\r\nConnection: close\r\n\r\n" +
                      gatewayPage)},
       S_OK,
       502,
       false,
       "HTTP 502: 502 Bad Gateway (text/html, " + std::to_string(gatewayPage.size()) + " bytes)",
       Match::Exact},
      {"EmptyOk",
       {RawStep::Send(ok + "Content-Length: 0\r\nConnection: close\r\n\r\n")},
       S_OK,
       200,
       true,
       "",
       Match::Exact},
      {"ServerErrorWithBody",
       {RawStep::Send("HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
                      "Content-Length: " +
                      std::to_string(offline.size()) + "\r\nConnection: close\r\n\r\n" + offline)},
       S_OK,
       500,
       false,
       "HTTP 500: index offline",
       Match::Exact},
  };
}

void ExpectLastError(const Fault& fault) {
  const std::string error = KUVOmxHttpGetLastError().str();
  if (fault.match == Match::Exact)
    EXPECT_EQ(error, fault.error);
  else
    EXPECT_THAT(error, HasSubstr(fault.error));
}

std::string Took(Seconds took) {
  std::ostringstream text;
  text.precision(2);
  text << std::fixed << took.count();
  return text.str();
}

// Waits a bounded time for the thread count to come back to count (a joined thread may still be
// listed for a moment).
std::size_t ThreadsSettleAt(std::size_t count) {
  const Clock::time_point deadline = Clock::now() + kSettle;
  std::size_t now = navtest::ThreadCount();
  while (now != count && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
    now = navtest::ThreadCount();
  }
  return now;
}

const std::string kHealthyAnswer = R"({"results":[]})";

class HttpFaults : public testing::TestWithParam<Fault> {
protected:
  void SetUp() override {
    healthy_.SetDefaultAnswer(navtest::Answer{200, kHealthyAnswer});
    // Once before the fault too, so that the counts of threads are taken with everything that
    // serves the healthy query already running.
    ASSERT_NO_FATAL_FAILURE(ExpectHealthyQuery());
  }

  void ExpectHealthyQuery() {
    const kuvtest::ScopedArguments arguments{{"Url", healthy_.BaseUrl()}};
    KUVOmxHttpEntity* entity = S::Query3DQuorviV2(Roots(), 0, nullptr);
    ASSERT_NE(entity, nullptr) << KUVOmxHttpGetLastError().str();
    EXPECT_EQ(BodyOf(entity), kHealthyAnswer);
    entity->Release();
    EXPECT_EQ(KUVOmxHttpGetLastError().str(), "");
  }

  static KUVListValKUVPLMID Roots() { return kuvtest::MakeIdList({kuvtest::MakeId("BIKE")}); }

  kuvtest::ScopedHttpSettings settings_{Limits()};
  kuvtest::ScopedConnection connection_{"", "tester"};
  navtest::LoopbackServer healthy_;
};

TEST_P(HttpFaults, EndsWithinItsLimitsSaysWhyAndLeavesNothingBehind) {
  const Fault& fault = GetParam();
  const std::size_t threads = navtest::ThreadCount();
  int port = -1;
  {
    kuvtest::RawHttpServer server(fault.script);
    port = server.Port();

    {
      SCOPED_TRACE("through the platform client");
      const Ref<KUVOmxHttpPost> post = kuvtest::MakePost(server.Url("/fault"), "{}");
      Ref<KUVOmxDefaultHttpClient> client(new KUVOmxDefaultHttpClient());
      KUVOmxHttpResponse* answer = nullptr;
      const Clock::time_point start = Clock::now();
      const HRESULT result = client->Execute(post.get(), answer);
      const Seconds took = Clock::now() - start;
      const Ref<KUVOmxHttpResponse> response(answer);

      EXPECT_LT(took, kGuard);
      EXPECT_THAT(result, HResultIs(fault.clientResult));
      if (SUCCEEDED(result)) {
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->GetStatusLine().GetStatusCode(), fault.status);
      } else {
        EXPECT_EQ(response, nullptr);
      }
      ExpectLastError(fault);
      RecordProperty("client_seconds", Took(took));
      RecordProperty("client_error", KUVOmxHttpGetLastError().str());
    }
    {
      SCOPED_TRACE("through the query path");
      const kuvtest::ScopedArguments arguments{{"Url", server.Url("")}};
      const Clock::time_point start = Clock::now();
      KUVOmxHttpEntity* entity = S::Query3DQuorviV2(Roots(), 0, nullptr);
      const Seconds took = Clock::now() - start;

      EXPECT_LT(took, kGuard);
      EXPECT_EQ(entity != nullptr, fault.entity);
      if (entity) {
        EXPECT_EQ(BodyOf(entity), "");
        entity->Release();
      }
      ExpectLastError(fault);
      RecordProperty("query_seconds", Took(took));
      RecordProperty("query_error", KUVOmxHttpGetLastError().str());
    }

    // The client let go of every connection itself: the server did not have to be stopped.
    EXPECT_TRUE(server.WaitUntilIdle(kSettle));
    // One connection and one request for each exchange: nothing retried, no redirect followed.
    EXPECT_EQ(server.ConnectionCount(), 2U);
    const std::vector<std::string> lines = server.RequestLines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_THAT(lines[0], testing::StartsWith("POST /fault HTTP/1.1"));
    EXPECT_THAT(lines[1], testing::StartsWith("POST /qvservlet/"));
  }
  // Neither side keeps a socket, and the server's thread is gone.
  EXPECT_EQ(navtest::SocketsOnPort(port), 0U);
  EXPECT_EQ(ThreadsSettleAt(threads), threads);

  SCOPED_TRACE("the next query on the same thread");
  ExpectHealthyQuery();
}

INSTANTIATE_TEST_SUITE_P(Table, HttpFaults, testing::ValuesIn(Faults()),
                         [](const testing::TestParamInfo<Fault>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
