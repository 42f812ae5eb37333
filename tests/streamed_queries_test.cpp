// The streamed queries against servers on 127.0.0.1: each family sends the bytes its classic query
// sends and reads the answer as the view reading reads the classic query's entity; no answer is
// told apart from the reading's codes; the first path goes to the visitor while the body is still
// to come, and a transfer ended mid-body ends the reading with the documented code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "KUVTestRawHttpServer.h"
#include "answer_types.h"
#include "expected_documents.h"
#include "loopback_server.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxIOUtils.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "navindex/ZUNNavIndexV2StreamedQueries.h"
#include "navindex/ZUNNavIndexViewpoint.h"
#include "reading_comparison.h"

namespace {

using kuvtest::HResultIs;
using kuvtest::MakeId;
using kuvtest::MakeIdList;
using kuvtest::MakePath;
using Classic = ZUNNavIndexV2QueryServices;
using Streamed = ZUNNavIndexV2StreamedQueries;

constexpr const char* kExpandPath = "/qvservlet/progressiveexpand/v2";

// An answer of several pieces of the transfer: placed hits with boxes, paths that name hits from
// far before and from after them (one waits for a hit at the very end), matching lengths.
std::string LargeAnswer() {
  std::string body = R"({"results":[)";
  for (int hit = 0; hit < 1000; ++hit) {
    const std::string n = std::to_string(hit);
    body += R"({"resourceid":"H)" + n + R"(","pqmvvs":"u)" + n +
            R"(","matrixtxt":"1,0,0,0,1,0,0,0,1,)" + n +
            R"(,0,0","boundingbox":{"min":[0,0,0],"max":[1,1,)" + n + "]}},";
    if (hit % 3 == 0) {
      body += R"({"Path":["H0","H)" + n + R"(","H)" + std::to_string(hit + 5) +
              R"("],"matching_lengths":[1,2]},)";
    }
  }
  return body + R"({"Path":["H1","late"]},{"Path":["H2"]},{"resourceid":"late"}]})";
}

// The whole body of an entity, which the caller releases.
std::string BodyOf(KUVOmxHttpEntity* entity) {
  KUVIOmxInputStream* stream = nullptr;
  if (FAILED(entity->GetContent(stream)) || !stream) return {};
  char* buffer = nullptr;
  long long length = 0;
  const HRESULT read = KUVOmxIOUtils::ReadBytes(stream, buffer, length);
  stream->Release();
  if (FAILED(read)) return {};
  std::string body(buffer, static_cast<std::size_t>(length));
  std::free(buffer);
  return body;
}

// What a streamed query came to, in the plain form of the readings' comparison.
navtest::Seen SeenOf(const Streamed::Outcome& outcome, navtest::RecordingVisitor& visitor,
                     const ZUNNavIndexV2StreamedReading& reading,
                     const std::vector<std::string>& probes) {
  navtest::Seen seen;
  seen.result = outcome.result;
  seen.paths = std::move(visitor.paths);
  for (const std::string& probe : probes) {
    if (const ZUNNavIndexV2HitView* found = reading.FindHit(probe))
      seen.hits.push_back(navtest::SeenOf(*found));
  }
  return seen;
}

using ClassicQuery = std::function<KUVOmxHttpEntity*()>;
using StreamedQuery =
    std::function<Streamed::Outcome(ZUNNavIndexV2StreamedReading&, ZUNNavIndexV2PathVisitor&)>;

struct Family {
  const char* name;
  queryType reading;  // the reading the family's answers are read with
  ClassicQuery classic;
  StreamedQuery streamed;
};

// The families' queries with the same arguments both ways.
class FamilyQueries {
public:
  std::vector<Family> All() {
    return {
        {"expand", NavIndexQuery3D, [this] { return Classic::Query3DQuorviV2(roots_, 2, nullptr); },
         [this](ZUNNavIndexV2StreamedReading& r, ZUNNavIndexV2PathVisitor& v) {
           return Streamed::Query3DQuorviV2(roots_, 2, nullptr, r, v);
         }},
        {"ray", NavIndexQuery3D,
         [this] { return Classic::QueryRayQuorviV2(roots_, direction_, origin_, nullptr); },
         [this](ZUNNavIndexV2StreamedReading& r, ZUNNavIndexV2PathVisitor& v) {
           return Streamed::QueryRayQuorviV2(roots_, direction_, origin_, nullptr, r, v);
         }},
        {"volumic", NavIndexQuery3D,
         [this] {
           return Classic::QueryVolumicOnQuorviV2(roots_, {1, 2, 3}, 5, "M", {0, 0, 0}, {1, 1, 1},
                                                  placement_, MakeId("SH"), 2, nullptr,
                                                  "ZoneQuery");
         },
         [this](ZUNNavIndexV2StreamedReading& r, ZUNNavIndexV2PathVisitor& v) {
           return Streamed::QueryVolumicOnQuorviV2(roots_, {1, 2, 3}, 5, "M", {0, 0, 0}, {1, 1, 1},
                                                   placement_, MakeId("SH"), 2, nullptr,
                                                   "ZoneQuery", r, v);
         }},
        {"refresh visualisation", NavIndexQuery3D,
         [this] { return Classic::QueryRefreshVisuQuorviV2(roots_, &viewpoint_, nullptr); },
         [this](ZUNNavIndexV2StreamedReading& r, ZUNNavIndexV2PathVisitor& v) {
           return Streamed::QueryRefreshVisuQuorviV2(roots_, &viewpoint_, nullptr, r, v);
         }},
        {"explore in context", NavIndexQueryMatchingLengths,
         [this] { return Classic::QueryExploreInContextQuorviV2(MakeId("R"), ids_, nullptr); },
         [this](ZUNNavIndexV2StreamedReading& r, ZUNNavIndexV2PathVisitor& v) {
           return Streamed::QueryExploreInContextQuorviV2(MakeId("R"), ids_, nullptr, r, v);
         }},
    };
  }

private:
  KUVListValKUVPLMID roots_ = MakeIdList({MakePath({"P1", "P2"}), MakeId("S")});
  KUVMathVector direction_{0, 0, -1};
  KUVMathPoint origin_{0, 0, 1000};
  KUVMathTransformation placement_;
  ZUNNavIndexViewpoint viewpoint_;
  KUVListValKUVUnicodeString ids_ = [] {
    KUVListValKUVUnicodeString ids;
    ids.Append("A1");
    ids.Append("B 2");
    return ids;
  }();
};

class StreamedQueries : public navtest::LabelledRequestTest {
protected:
  void SetUp() override {
    if (std::getenv("WBXNav_CloudOnPremise")) GTEST_SKIP() << "needs WBXNav_CloudOnPremise unset";
  }

  navtest::DeclaredTypes types_;
  FamilyQueries families_;
};

// Each family, both ways against one server that answers in many pieces: the same request, and
// the streamed reading's result, paths and hits are the view reading's of the classic entity.
TEST_F(StreamedQueries, SendTheClassicRequestAndReadItsAnswerAsTheViewReading) {
  navtest::LoopbackServer server;
  navtest::Answer answer{200, LargeAnswer()};
  answer.chunked = true;
  server.SetAnswer(kExpandPath, answer);
  const kuvtest::ScopedArguments arguments{{"Url", server.BaseUrl()}, {"tenant", "T"}};

  for (const Family& family : families_.All()) {
    SCOPED_TRACE(family.name);
    KUVOmxHttpEntity* entity = family.classic();
    ASSERT_NE(entity, nullptr);
    const std::string body = BodyOf(entity);
    entity->Release();
    const std::vector<std::string> probes = navtest::ProbedIds(body);
    const navtest::Seen view = navtest::ReadView(body, family.reading, probes);
    ASSERT_THAT(view.result, HResultIs(S_OK));
    ASSERT_FALSE(view.paths.empty());

    navtest::RecordingVisitor visitor;
    ZUNNavIndexV2StreamedReading reading;
    const Streamed::Outcome outcome = family.streamed(reading, visitor);
    EXPECT_TRUE(outcome.answered);
    EXPECT_TRUE(navtest::SameBits(view, SeenOf(outcome, visitor, reading, probes)))
        << "result " << outcome.result << ", paths " << view.paths.size();

    const std::vector<navtest::RecordedRequest> requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    const navtest::RecordedRequest& sent = requests[requests.size() - 2];
    const navtest::RecordedRequest& streamedSent = requests.back();
    EXPECT_EQ(streamedSent.method, sent.method);
    EXPECT_EQ(streamedSent.path, kExpandPath);
    EXPECT_EQ(streamedSent.query, sent.query);
    EXPECT_EQ(streamedSent.body, sent.body);
    for (const char* header : {"Content-Type", "Accept"})
      EXPECT_EQ(streamedSent.Header(header), sent.Header(header)) << header;
  }
}

// Where the classic query gives null the streamed one is not answered, with kNoAnswer and nothing
// kept; an answer that its reading refuses or finds empty is answered, with the view reading's
// code, even when that code is kNoAnswer's value.
TEST_F(StreamedQueries, TellNoAnswerFromTheReadingsCodes) {
  navtest::LoopbackServer server;
  int closedPort = 0;
  {
    const navtest::LoopbackServer gone;
    closedPort = gone.Port();
  }
  struct Case {
    const char* name;
    navtest::Answer answer;
    bool refused;  // the address is a port where nothing listens
    bool answered;
    HRESULT result;
  };
  const Case cases[] = {
      {"refused connection", {200, R"({"results":[]})"}, true, false, Streamed::kNoAnswer},
      {"service unavailable", {503, ""}, false, false, Streamed::kNoAnswer},
      {"not found, with results",
       {404, R"({"results":[{"resourceid":"A"}]})"},
       false,
       false,
       Streamed::kNoAnswer},
      {"not JSON", {200, "<html>sign in</html>"}, false, true, KUV_E_JSON_SYNTAX},
      {"neither results nor errors", {200, "{}"}, false, true, E_FAIL},
      {"a hit and its path",
       {200, R"({"results":[{"resourceid":"A"},{"Path":["A"]}]})"},
       false,
       true,
       S_OK},
  };
  const Family expand = families_.All().front();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetAnswer(kExpandPath, c.answer);
    const std::string url =
        c.refused ? "http://127.0.0.1:" + std::to_string(closedPort) : server.BaseUrl();
    const kuvtest::ScopedArguments arguments{{"Url", url}, {"tenant", "T"}};

    KUVOmxHttpEntity* entity = expand.classic();
    EXPECT_EQ(entity != nullptr, c.answered);
    if (entity) {
      const std::string body = BodyOf(entity);
      entity->Release();
      EXPECT_THAT(navtest::ReadView(body, NavIndexQuery3D, {}).result, HResultIs(c.result));
    }

    navtest::RecordingVisitor visitor;
    ZUNNavIndexV2StreamedReading reading;
    const Streamed::Outcome outcome = expand.streamed(reading, visitor);
    EXPECT_EQ(outcome.answered, c.answered);
    EXPECT_THAT(outcome.result, HResultIs(c.result));
    if (!c.answered) {
      EXPECT_FALSE(KUVOmxHttpGetLastError().str().empty());
      EXPECT_EQ(reading.HitCount(), 0u);
    }
  }

  // An expand without roots posts nothing, either way (and tells the developer).
  const kuvtest::ScopedArguments arguments{{"Url", server.BaseUrl()}, {"tenant", "T"}};
  const kuvtest::AssertionRecorder reports;
  const std::size_t before = server.Requests().size();
  navtest::RecordingVisitor visitor;
  ZUNNavIndexV2StreamedReading reading;
  const Streamed::Outcome outcome =
      Streamed::Query3DQuorviV2(KUVListValKUVPLMID(), 1, nullptr, reading, visitor);
  EXPECT_FALSE(outcome.answered);
  EXPECT_THAT(outcome.result, HResultIs(Streamed::kNoAnswer));
  EXPECT_EQ(Classic::Query3DQuorviV2(KUVListValKUVPLMID(), 1, nullptr), nullptr);
  EXPECT_EQ(server.Requests().size(), before);
}

// Stops the walk at its first path.
class StoppingVisitor : public ZUNNavIndexV2PathVisitor {
public:
  HRESULT VisitPath(const ZUNNavIndexV2PathView&) override {
    ++paths;
    return E_INVALIDARG;
  }
  int paths = 0;
};

// The reading's failure while the body arrives (here the visitor's) stops the transfer through the
// consumer: answered, with the code that the view reading's walk gives on the whole answer.
TEST_F(StreamedQueries, StopTheTransferWhenTheReadingFails) {
  navtest::LoopbackServer server;
  navtest::Answer answer{200, LargeAnswer()};
  answer.chunked = true;
  server.SetAnswer(kExpandPath, answer);
  const kuvtest::ScopedArguments arguments{{"Url", server.BaseUrl()}, {"tenant", "T"}};
  const Family expand = families_.All().front();

  StoppingVisitor stopping;
  ZUNNavIndexV2StreamedReading reading;
  const Streamed::Outcome outcome = expand.streamed(reading, stopping);
  EXPECT_TRUE(outcome.answered);
  EXPECT_THAT(outcome.result, HResultIs(E_INVALIDARG));
  EXPECT_EQ(stopping.paths, 1);
  EXPECT_EQ(KUVOmxHttpGetLastError().str(), "the body consumer stopped the transfer (0x80070057)");

  ZUNNavIndexV2AnswerView view;
  KUVIOmxInputStream* stream = kuvtest::StreamOver(answer.body);
  ASSERT_THAT(view.Read(stream, NavIndexQuery3D), HResultIs(S_OK));
  StoppingVisitor viewStopping;
  EXPECT_THAT(view.ForEachPath(viewStopping), HResultIs(outcome.result));

  // Past the answer memory budget: the classic query's entity reads as E_OUTOFMEMORY, and the
  // streamed reading refuses the answer with it while it arrives.
  kuvtest::ScopedHttpSettings settings;
  settings.Apply([](KUVOmxHttpSettings& s) {
    s.answerMemoryBudgetBytes = 1000 * KUVOmxIOUtils::kWorstBytesPerAnswerByte;
  });
  KUVOmxHttpEntity* refused = expand.classic();
  ASSERT_NE(refused, nullptr);
  KUVIOmxInputStream* refusedStream = nullptr;
  ASSERT_THAT(refused->GetContent(refusedStream), HResultIs(S_OK));
  refused->Release();
  EXPECT_THAT(view.Read(refusedStream, NavIndexQuery3D), HResultIs(E_OUTOFMEMORY));
  navtest::RecordingVisitor visitor;
  const Streamed::Outcome overBudget = expand.streamed(reading, visitor);
  EXPECT_TRUE(overBudget.answered);
  EXPECT_THAT(overBudget.result, HResultIs(E_OUTOFMEMORY));
}

// Records the paths it is shown; at the first, whether the answer's last hit had been read, and
// asks for the transfer to be cancelled when it has a token.
class FirstPathVisitor : public ZUNNavIndexV2PathVisitor {
public:
  HRESULT VisitPath(const ZUNNavIndexV2PathView& path) override {
    if (paths.empty()) {
      lastHitReadAtFirstPath = reading != nullptr && reading->FindHit("late") != nullptr;
      if (cancel) cancel->Request();
    }
    paths.emplace_back(path.ids.begin(), path.ids.end());
    return S_OK;
  }
  std::vector<std::vector<std::string>> paths;
  const ZUNNavIndexV2StreamedReading* reading = nullptr;
  KUVOmxHttpCancel* cancel = nullptr;
  bool lastHitReadAtFirstPath = true;
};

// A server that sends the head and the first part of the body and then holds the rest: the first
// path reaches the visitor while the rest has not been sent, and the transfer, ended by a
// cancellation (asked for by the visitor) or by the deadline, ends the query not answered.
TEST_F(StreamedQueries, HandTheFirstPathOverBeforeTheBodyEndsAndEndOnACancelledTransfer) {
  const std::string first = R"({"results":[{"resourceid":"A"},{"resourceid":"B"},)"
                            R"({"Path":["A","B"]},{"Path":["A"]},)";
  const std::string rest = R"({"resourceid":"late"},{"Path":["A","late"]}]})";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(first.size() + rest.size()) + "\r\n\r\n";
  kuvtest::RawHttpServer server({kuvtest::RawStep::Send(head + first), kuvtest::RawStep::Hold()});
  const kuvtest::ScopedArguments arguments{{"Url", server.BaseUrl()}, {"tenant", "T"}};

  struct Case {
    const char* name;
    bool cancelFromTheVisitor;  // else the deadline ends the transfer
    const char* lastError;
  };
  const Case cases[] = {
      {"cancelled", true, "cancelled"},
      {"deadline", false, "deadline passed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KUVOmxHttpCancel token;
    const KUVOmxHttpScopedCancel watched(token);
    const KUVOmxHttpScopedDeadline deadline(c.cancelFromTheVisitor ? std::chrono::seconds(20)
                                                                   : std::chrono::seconds(1));
    ZUNNavIndexV2StreamedReading reading;
    FirstPathVisitor visitor;
    visitor.reading = &reading;
    if (c.cancelFromTheVisitor) visitor.cancel = &token;
    const Streamed::Outcome outcome =
        Streamed::Query3DQuorviV2(MakeIdList({MakeId("A")}), 0, nullptr, reading, visitor);

    EXPECT_FALSE(outcome.answered);
    EXPECT_THAT(outcome.result, HResultIs(Streamed::kNoAnswer));
    EXPECT_EQ(KUVOmxHttpGetLastError().str(), c.lastError);
    EXPECT_FALSE(visitor.lastHitReadAtFirstPath);
    const std::vector<std::vector<std::string>> firstPart = {{"A", "B"}, {"A"}};
    EXPECT_EQ(visitor.paths, firstPart);
    EXPECT_EQ(reading.HitCount(), 0u);
  }
}

}  // namespace
