// The progressive-expand query end to end: the request posted to a loopback index service, and
// what comes back to the caller for each kind of answer.
#include <gtest/gtest.h>

#include <string>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "loopback_server.h"
#include "navindex/KUVApplicationFrame.h"
#include "query_services_access.h"

namespace {

using kuvtest::BodyOf;
using kuvtest::MakeId;
using kuvtest::MakeIdList;
using kuvtest::MakePath;

// Runs expand queries through ZUNNavIndexV2QueryServices against a local server and looks at both
// ends: the entity handed back and the requests the server recorded. The fixture points the Url
// argument at that server, so a test only sets the answer for this path, runs the query and
// compares. A query that succeeds gives an entity the test must release; one that fails gives
// null.
constexpr const char* kExpandPath = "/qvservlet/progressiveexpand/v2";

class ExpandPost : public testing::Test {
protected:
  // Must stay the first member: arguments_ below calls BaseUrl() while it is being constructed,
  // and members are destroyed in reverse order, so the Url argument goes before the server does.
  navtest::LoopbackServer server_;
  // Holds the time still, so text that depends on it is the same in the posted document and in the
  // one a test builds afterwards.
  kuvtest::ScopedClock clock_{kuvtest::LocalTime(2025, 2, 3, 14, 5, 9)};
  kuvtest::ScopedConnection connection_{"SC", "U"};
  kuvtest::ScopedArguments arguments_{{"Url", server_.BaseUrl()}, {"tenant", "T"}};
};

TEST_F(ExpandPost, PostsTheDocumentToTheExpandService) {
  server_.SetAnswer(kExpandPath, {200, R"({"results":[]})"});
  int busy = 0;
  // The hook captures a local by reference, so it is replaced right after the query, before the
  // first ASSERT that could leave the test early.
  KUVApplicationFrame::SetBusyCursorHook([&busy] { ++busy; });
  const KUVListValKUVPLMID roots = MakeIdList({MakePath({"P1", "P2"})});

  KUVOmxHttpEntity* entity = ZUNNavIndexV2QueryServices::Query3DQuorviV2(roots, 0, nullptr);
  KUVApplicationFrame::SetBusyCursorHook({});

  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->RefCount(), 1u);  // the caller's release is the last one
  EXPECT_EQ(BodyOf(entity), R"({"results":[]})");
  entity->Release();
  // One query calls the hook exactly once.
  EXPECT_EQ(busy, 1);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const navtest::RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, kExpandPath);
  // SC comes from connection_ and T from the tenant argument; the order of the parameters is part
  // of the check.
  EXPECT_EQ(request.query, "output_format=qvjson&SecurityContext=SC&tenant=T");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("Accept"), "application/json");

  // Built from the same arguments as the query and compared as text, so member order and spacing
  // count too. The content the builders write is not spelled out here.
  KUVOmxJsonObject expected;
  QueryServices::AddBatchToObject(roots, 0, nullptr, expected);
  QueryServices::AddOutputsToObject(expected);
  EXPECT_EQ(request.body, expected.ToString().str());
}

// Success is exactly 200: 201 and 204 give null as well, while a 200 with an empty body still
// gives an entity, whose body is empty.
TEST_F(ExpandPost, OnlyStatus200GivesAnEntity) {
  struct Case {
    int status;
    const char* body;
    bool entity;
  };
  const Case cases[] = {{200, "{\"results\":[1]}", true},
                        {200, "", true},
                        {201, "{}", false},
                        {204, "", false},
                        {301, "", false},
                        {404, "nope", false},
                        {500, "{}", false}};
  for (const Case& c : cases) {
    navtest::Answer answer(c.status, c.body);
    // The target lies on the same server, so a followed redirect would leave a request for
    // /elsewhere in the log that the last loop reads.
    if (c.status == 301) answer.headers = {{"Location", server_.Url("/elsewhere")}};
    server_.SetAnswer(kExpandPath, answer);
    KUVOmxHttpEntity* entity =
        ZUNNavIndexV2QueryServices::Query3DQuorviV2(MakeIdList({MakeId("R")}), 0, nullptr);
    EXPECT_EQ(entity != nullptr, c.entity) << c.status;
    if (entity) {
      EXPECT_EQ(BodyOf(entity), c.body);
      entity->Release();
    }
  }
  // The redirect was not followed.
  for (const auto& request : server_.Requests()) EXPECT_EQ(request.path, kExpandPath);
}

TEST_F(ExpandPost, AddressWithoutHostGivesNull) {
  // Takes the place of the fixture's arguments for this test, leaving the tenant but no Url.
  const kuvtest::ScopedArguments noUrl({{"tenant", "T"}});
  EXPECT_EQ(ZUNNavIndexV2QueryServices::Query3DQuorviV2(MakeIdList({MakeId("R")}), 0, nullptr),
            nullptr);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ExpandPost, SequentialQueriesReuseOneConnection) {
  server_.SetAnswer(kExpandPath, {200, "{}"});
  for (int i = 0; i < 3; ++i) {
    KUVOmxHttpEntity* entity =
        ZUNNavIndexV2QueryServices::Query3DQuorviV2(MakeIdList({MakeId("R")}), 0, nullptr);
    ASSERT_NE(entity, nullptr);
    // Each answer is released before the next query starts, so the three requests never overlap
    // and one connection can serve them all.
    entity->Release();
  }
  EXPECT_EQ(server_.Requests().size(), 3u);
  EXPECT_EQ(server_.ConnectionCount(), 1u);
}

TEST_F(ExpandPost, SilentServerAndOversizedAnswerGiveNull) {
  // Starts from the current settings so that just these three values change. They stay in force
  // for both halves of the test.
  KUVOmxHttpSettings settings = KUVOmxHttpSettings::Get();
  settings.lowSpeedLimitBytesPerSecond = 1000;
  settings.lowSpeedTimeSeconds = 1;
  settings.maxResponseBytes = 1000;
  const kuvtest::ScopedHttpSettings scoped(settings);

  navtest::Answer silent(200, "{}");
  // The low speed limit has to end this query: no bytes arrive, which is below 1000 per second for
  // the one second allowed.
  silent.never = true;
  server_.SetAnswer(kExpandPath, silent);
  EXPECT_EQ(ZUNNavIndexV2QueryServices::Query3DQuorviV2(MakeIdList({MakeId("R")}), 0, nullptr),
            nullptr);

  // The body is 5002 bytes against a limit of 1000. With a length the excess can be seen from the
  // header; a chunked answer announces no total, so the limit must also hold while bytes arrive.
  for (const bool chunked : {false, true}) {
    navtest::Answer large(200, "[" + std::string(5000, ' ') + "]");
    large.chunked = chunked;
    server_.SetAnswer(kExpandPath, large);
    EXPECT_EQ(ZUNNavIndexV2QueryServices::Query3DQuorviV2(MakeIdList({MakeId("R")}), 0, nullptr),
              nullptr)
        << (chunked ? "chunked" : "with length");
  }
}

}  // namespace
