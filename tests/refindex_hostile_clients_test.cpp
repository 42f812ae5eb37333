// The reference service under the clients a network brings: each hostile client ends in its
// status, or in the close of its connection, while a normal request is answered beside it and
// after it; and the server stops with connections of every kind open.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "raw_http_connection.h"
#include "refindex/ReferenceServer.h"
#include "refindex/Synthetic.h"
#include "transport_probes.h"

namespace {

using navtest::RawHttpConnection;
using navtest::RawResponse;
using Wait = RawHttpConnection::Wait;

constexpr Wait kConnectWait{5000};
constexpr Wait kSendWait{3000};
// Far above every limit the servers here are given: a wait that ends is a fault.
constexpr Wait kAnswerWait{10000};
constexpr Wait kTricklePause{100};
constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = kKiB * kKiB;

constexpr const char* kDatePath = "/qvservlet/indexingdate?SecurityContext=";
constexpr const char* kDateBody = R"({"select_service":1})";
// The whole synthetic structure with its paths: tens of megabytes, far more than the sockets hold.
constexpr const char* kWholeExpand =
    R"({"batch":{"expands":[{"root":{"physical_id":"SYNTH.ROOT"},"filter":{"all":1}}]},)"
    R"("outputs":{"select_object":["physicalid"]}})";

// Limits short enough that every case ends within a few seconds.
refindex::ServerOptions ShortLimits() {
  refindex::ServerOptions options;
  options.ioThreads = 2;
  options.threads = 4;
  options.maxBodyBytes = 256 * kKiB;
  options.headerTimeoutSeconds = 1.0;
  options.bodyGraceSeconds = 1.0;
  options.bodyMinBytesPerSecond = 1024;
  options.keepAliveTimeoutSeconds = 2.0;
  options.sendTimeoutSeconds = 1.0;
  return options;
}

std::string Head(const std::string& path, const std::string& fields) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         fields + "\r\n";
}

std::string Request(const std::string& path, const std::string& body) {
  return Head(path, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
}

std::string Chunk(const std::string& data) {
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

std::string Repeated(const std::string& piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The start of what a connection received, for a failure's message.
std::string Shown(const std::string& bytes) {
  return bytes.size() <= 300 ? bytes : bytes.substr(0, 300) + "...";
}

// The status of the indexing date, asked on a connection of its own; -1 without an answer.
int NormalRequest(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  const httplib::Result result = client.Post(kDatePath, kDateBody, "application/json");
  return result ? result->status : -1;
}

// What remains of a wait that ends at deadline.
Wait Left(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<Wait>(
      std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
}

// How a hostile connection ended, compared as a whole: a refusal reads "STATUS" when it carries
// a JSON error and "Connection: close" and the connection then closes with nothing more; a
// connection closed without an answer reads "no answer". Anything else is named after that.
std::string Ending(RawHttpConnection& connection, const std::optional<RawResponse>& answer,
                   std::chrono::steady_clock::time_point deadline) {
  std::string ending = answer ? std::to_string(answer->status) : "no answer";
  if (answer) {
    const std::string& body = answer->body;
    if (body.rfind("{\"error\":\"", 0) != 0 || body.size() < 2 ||
        body.compare(body.size() - 2, 2, "\"}") != 0)
      ending += ", not a JSON error: " + Shown(body);
    if (answer->Header("Content-Type") != "application/json")
      ending += ", Content-Type: " + answer->Header("Content-Type");
    const std::string closing = answer->Header("Connection");
    if (closing != "close") ending += ", Connection: " + (closing.empty() ? "(none)" : closing);
  }
  if (!connection.WaitForClose(Left(deadline))) ending += ", left open";
  if (!connection.Pending().empty()) ending += ", then: " + Shown(connection.Pending());
  return ending;
}

// Waits, a bounded time, until the sockets of this process on port are count.
bool SocketsOnPortBecome(int port, std::size_t count) {
  for (int i = 0; i < 150; ++i) {
    if (navtest::SocketsOnPort(port) == count) return true;
    std::this_thread::sleep_for(Wait{100});
  }
  return false;
}

class RefindexHostileClients : public testing::Test {
protected:
  static void SetUpTestSuite() {
    std::string error;
    structure_ = refindex::ProductStructure::Build(refindex::SyntheticStructure(200000, 1), error);
    ASSERT_TRUE(structure_) << error;
  }
  static void TearDownTestSuite() { structure_.reset(); }

  void TearDown() override {
    if (server_) server_->Stop();
  }

  void StartServer(const refindex::ServerOptions& options) {
    ASSERT_TRUE(structure_);
    server_ = std::make_unique<refindex::ReferenceServer>(structure_, options);
    std::string error;
    ASSERT_TRUE(server_->Start(error)) << error;
  }

  int Port() const { return server_->Port(); }

  static std::shared_ptr<const refindex::ProductStructure> structure_;
  std::unique_ptr<refindex::ReferenceServer> server_;
};

std::shared_ptr<const refindex::ProductStructure> RefindexHostileClients::structure_;

TEST_F(RefindexHostileClients, EachEndsInItsStatusWhileOthersAreAnswered) {
  struct Case {
    const char* name;
    std::string opening;  // sent at once
    std::string trickle;  // then a byte of it every kTricklePause, until the server answers
    int status;           // 0: the connection is closed without an answer
  };
  const std::string datePath = kDatePath;
  const Case cases[] = {
      {"a header trickled byte by byte", "POST " + datePath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n",
       "X-Slow: " + std::string(60, 's'), 408},
      {"a body trickled byte by byte", Head(datePath, "Content-Length: 100000\r\n"),
       std::string(60, ' '), 408},
      {"a declared 64 MiB body with 1 MiB sent",
       Head(datePath, "Content-Length: " + std::to_string(64 * kMiB) + "\r\n") +
           std::string(kMiB, ' '),
       "", 413},
      {"a chunked body growing above the bound",
       Head(datePath, "Transfer-Encoding: chunked\r\n") +
           Repeated(Chunk(std::string(16 * kKiB, ' ')), 32),
       "", 413},
      {"a malformed request line", "this is not HTTP\r\n\r\n", "", 400},
      {"a 1 MiB header", Head(datePath, "X-Filler: " + std::string(kMiB, 'f') + "\r\n"), "", 431},
      {"a connection that sends nothing", "", "", 0},
  };
  StartServer(ShortLimits());
  // More of each than the server has threads: none of them may hold one.
  constexpr std::size_t kHostile = 10;
  for (const Case& c : cases) {
    std::vector<RawHttpConnection> hostile(kHostile);
    for (RawHttpConnection& connection : hostile) {
      ASSERT_TRUE(connection.Connect(Port(), kConnectWait)) << c.name;
      connection.Send(c.opening, kSendWait);  // the server may refuse before it has it all
    }
    EXPECT_EQ(NormalRequest(Port()), 200) << c.name << ": beside it";

    std::vector<std::optional<RawResponse>> answers(kHostile);
    for (std::size_t at = 0; at < c.trickle.size(); ++at) {
      bool waiting = false;
      for (std::size_t i = 0; i < kHostile; ++i) {
        if (answers[i]) continue;
        waiting = true;
        hostile[i].Send(c.trickle.substr(at, 1), kSendWait);
      }
      if (!waiting) break;
      std::this_thread::sleep_for(kTricklePause);
      for (std::size_t i = 0; i < kHostile; ++i) {
        if (!answers[i]) answers[i] = hostile[i].ReadResponse(Wait{0});
      }
    }
    // One wait for all of them: they are answered at about the same time.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    std::vector<std::string> endings;
    for (std::size_t i = 0; i < kHostile; ++i) {
      if (!answers[i] && c.status != 0) answers[i] = hostile[i].ReadResponse(Left(deadline));
      endings.push_back(Ending(hostile[i], answers[i], deadline));
    }
    const std::string expected = c.status != 0 ? std::to_string(c.status) : "no answer";
    EXPECT_EQ(endings, std::vector<std::string>(kHostile, expected)) << c.name;
    EXPECT_EQ(NormalRequest(Port()), 200) << c.name << ": after it";
  }
}

TEST_F(RefindexHostileClients, ConnectionsBeyondTheMostAreRefused) {
  refindex::ServerOptions options = ShortLimits();
  options.maxConnections = 4;
  options.keepAliveTimeoutSeconds = 30.0;  // the four stay open for the whole test
  StartServer(options);
  const std::string request = Request(kDatePath, kDateBody);
  // Four connections kept alive, each one answered: the server counts every one.
  std::vector<RawHttpConnection> held(options.maxConnections);
  for (RawHttpConnection& connection : held) {
    ASSERT_TRUE(connection.Connect(Port(), kConnectWait));
    ASSERT_TRUE(connection.Send(request, kSendWait));
    const std::optional<RawResponse> answer = connection.ReadResponse(kAnswerWait);
    ASSERT_TRUE(answer) << Shown(connection.Pending());
    ASSERT_EQ(answer->status, 200) << answer->body;
  }

  RawHttpConnection beyond;
  ASSERT_TRUE(beyond.Connect(Port(), kConnectWait));
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  EXPECT_EQ(Ending(beyond, beyond.ReadResponse(kAnswerWait), deadline), "503")
      << "the fifth connection";

  ASSERT_TRUE(held[0].Send(request, kSendWait));
  const std::optional<RawResponse> beside = held[0].ReadResponse(kAnswerWait);
  ASSERT_TRUE(beside) << Shown(held[0].Pending());
  EXPECT_EQ(beside->status, 200) << "beside it: " << beside->body;

  // Once the four have gone, a new connection is served: the server learns of their close on its
  // own time, hence the few tries.
  held.clear();
  int after = -1;
  for (int attempt = 0; attempt < 50 && after != 200; ++attempt) {
    after = NormalRequest(Port());
    if (after != 200) std::this_thread::sleep_for(Wait{100});
  }
  EXPECT_EQ(after, 200) << "after the four closed";
}

TEST_F(RefindexHostileClients, ClientsThatLeaveTheirAnswerLoseOnlyTheirConnection) {
  struct Case {
    const char* name;
    std::size_t readBeforeLeaving;  // bytes of the answer the client takes
    bool closes;                    // whether it then closes its end, or only stops reading
  };
  const Case cases[] = {
      {"a client that never reads its answer", 0, false},
      {"a client that closes half way through its answer", 256 * kKiB, true},
  };
  StartServer(ShortLimits());
  for (const Case& c : cases) {
    RawHttpConnection leaving;
    // A small window: the answer soon fills what the sockets hold.
    ASSERT_TRUE(leaving.Connect(Port(), kConnectWait, 4096)) << c.name;
    ASSERT_TRUE(leaving.Send(Request("/qvservlet/progressiveexpand/v2", kWholeExpand), kSendWait))
        << c.name;
    if (c.readBeforeLeaving > 0) {
      ASSERT_TRUE(leaving.ReceiveAtLeast(c.readBeforeLeaving, kAnswerWait))
          << c.name << ": received " << Shown(leaving.Pending());
    }
    EXPECT_EQ(NormalRequest(Port()), 200) << c.name << ": beside it";
    if (c.closes) leaving.Close();
    // Left: the listening socket, and the client's own end while it keeps it.
    const std::size_t left = c.closes ? 1 : 2;
    EXPECT_TRUE(SocketsOnPortBecome(Port(), left))
        << c.name << ": the server still holds the connection (" << navtest::SocketsOnPort(Port())
        << " sockets on its port)";
    EXPECT_EQ(NormalRequest(Port()), 200) << c.name << ": after it";
  }
}

// Raises this process's limit of open files to the most it may have, and puts it back at the end.
class RaisedFileLimit {
public:
  RaisedFileLimit() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit raised = saved_;
    raised.rlim_cur = raised.rlim_max;
    setrlimit(RLIMIT_NOFILE, &raised);
  }
  ~RaisedFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  RaisedFileLimit(const RaisedFileLimit&) = delete;
  RaisedFileLimit& operator=(const RaisedFileLimit&) = delete;

  static rlim_t Current() {
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    return now.rlim_cur;
  }

private:
  rlimit saved_{};
};

TEST_F(RefindexHostileClients, AThousandIdleConnectionsHoldUpNoRequest) {
  constexpr std::size_t kIdle = 1000;
  const RaisedFileLimit limit;
  // Both ends of every connection are in this process, and a little more.
  if (RaisedFileLimit::Current() < 2 * kIdle + 200) {
    GTEST_SKIP() << "this process may open " << RaisedFileLimit::Current() << " files";
  }
  refindex::ServerOptions options = ShortLimits();
  options.keepAliveTimeoutSeconds = 30.0;  // they stay open for the whole test
  StartServer(options);
  std::vector<RawHttpConnection> idle(kIdle);
  for (std::size_t i = 0; i < kIdle; ++i) {
    ASSERT_TRUE(idle[i].Connect(Port(), kConnectWait)) << "connection " << i;
  }
  EXPECT_EQ(NormalRequest(Port()), 200) << "beside them";
  idle.clear();
  EXPECT_EQ(NormalRequest(Port()), 200) << "after them";
}

TEST_F(RefindexHostileClients, StopEndsEveryConnectionAndFreesThePort) {
  refindex::ServerOptions options;
  options.ioThreads = 2;
  options.threads = 4;
  options.drainSeconds = 2.0;
  // Nothing but the stop ends these connections within the test.
  options.headerTimeoutSeconds = 30.0;
  options.keepAliveTimeoutSeconds = 30.0;
  options.sendTimeoutSeconds = 30.0;
  std::string error;
  auto server = std::make_shared<refindex::ReferenceServer>(structure_, options);
  ASSERT_TRUE(server->Start(error)) << error;
  const int port = server->Port();

  RawHttpConnection idle;
  ASSERT_TRUE(idle.Connect(port, kConnectWait));
  RawHttpConnection midRequest;
  ASSERT_TRUE(midRequest.Connect(port, kConnectWait));
  const std::string request = Request("/qvservlet/progressiveexpand/v2", kWholeExpand);
  ASSERT_TRUE(midRequest.Send(request.substr(0, 40), kSendWait));
  RawHttpConnection answering;
  ASSERT_TRUE(answering.Connect(port, kConnectWait, 4096));
  ASSERT_TRUE(answering.Send(request, kSendWait));
  ASSERT_TRUE(answering.ReceiveAtLeast(64 * kKiB, kAnswerWait)) << Shown(answering.Pending());

  // Stop on a thread of its own, so that a stop that hangs fails the test instead of holding it.
  std::promise<void> stopped;
  std::future<void> done = stopped.get_future();
  std::thread stopping([server, &stopped] {
    server->Stop();
    stopped.set_value();
  });
  if (done.wait_for(Wait{10000}) != std::future_status::ready) {
    stopping.detach();  // it keeps the server alive until Stop returns, if ever
    FAIL() << "Stop has not returned within 10 s";
  }
  stopping.join();

  const struct {
    const char* name;
    RawHttpConnection& connection;
  } open[] = {{"idle", idle}, {"mid-request", midRequest}, {"answer under way", answering}};
  for (const auto& o : open) {
    EXPECT_TRUE(o.connection.WaitForClose(kAnswerWait)) << o.name << ": still open after Stop";
  }

  refindex::ServerOptions again = options;
  again.port = port;
  refindex::ReferenceServer next(structure_, again);
  ASSERT_TRUE(next.Start(error)) << "port " << port << " after Stop: " << error;
  EXPECT_EQ(NormalRequest(port), 200);
  next.Stop();
}

}  // namespace
