// The streamed reading against the view reading: every fixture, the rule answers and thousands of
// mutated answers, each body fed whole, byte by byte, in pieces of 7 and 4096 bytes and in random
// pieces, must give the same result, the same paths with the same values in the same order, and
// the same hits. And what only a reading of arriving bytes has: paths handed over before the body
// ends, paths that wait for their hits, a transfer that fails, a visitor that stops it, the budget.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "answer_fixtures.h"
#include "answer_types.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxIOUtils.h"
#include "navindex/ZUNNavIndexV2StreamedReading.h"
#include "reading_comparison.h"
#include "rule_answers.h"
#include "streamed_reading_comparison.h"

namespace {

using kuvtest::HResultIs;

constexpr queryType kReadings[] = {NavIndexQuery3D, NavIndexQueryBoundingBox,
                                   NavIndexQueryMatchingLengths};

// Piece sizes that a random split of a body of size bytes takes, from one byte to a tenth of it.
std::vector<std::size_t> RandomPieces(std::size_t size, std::mt19937& random) {
  std::vector<std::size_t> pieces;
  const std::size_t largest = std::max<std::size_t>(size / 10, 2);
  for (std::size_t fed = 0; fed < size;) {
    pieces.push_back(1 + random() % largest);
    fed += pieces.back();
  }
  return pieces;
}

// The body read by the view reading and by the streamed reading fed in each of the splits (and
// random ones), by every reading: the same result, paths and hits.
void ExpectSameAsTheView(const std::string& body, std::mt19937& random, bool everySplit = true) {
  const std::vector<std::string> probes = navtest::ProbedIds(body);
  std::vector<std::vector<std::size_t>> splits;
  if (everySplit) splits = {{}, {1}, {7}, {4096}};
  splits.push_back(RandomPieces(body.size(), random));
  for (const queryType type : kReadings) {
    const navtest::Seen view = navtest::ReadView(body, type, probes);
    for (const std::vector<std::size_t>& pieces : splits) {
      const navtest::Seen streamed = navtest::ReadStreamed(body, type, probes, pieces);
      ASSERT_TRUE(navtest::SameBits(view, streamed))
          << "reading " << type << ", pieces " << pieces.size() << " from "
          << (pieces.empty() ? 0 : pieces[0]) << ", result " << view.result << " / "
          << streamed.result << ", paths " << view.paths.size() << " / " << streamed.paths.size()
          << ", hits " << view.hits.size() << " / " << streamed.hits.size() << "\n"
          << body.substr(0, 2000);
    }
  }
}

TEST(StreamedReading, ReadsEveryFixtureAndRuleAsTheViewReadingInEverySplit) {
  const navtest::DeclaredTypes types;
  const kuvtest::NotificationRecorder notifications;
  std::mt19937 random(20270104);
  for (const char* name : navtest::kAnswerFixtures) {
    SCOPED_TRACE(name);
    ExpectSameAsTheView(navtest::AnswerFixture(name), random);
  }
  for (const char* answer : navtest::kRuleAnswers) {
    SCOPED_TRACE(answer);
    ExpectSameAsTheView(answer, random);
  }
}

// What the splitter alone decides: where the top level's members and the results' elements end
// (strings, escapes, nesting), which "results" and "errors" count, and what is no JSON text.
TEST(StreamedReading, SplitsTheTopLevelAsTheViewReadingReadsIt) {
  const navtest::DeclaredTypes types;
  const kuvtest::NotificationRecorder notifications;
  const std::string deep = std::string(1022, '[') + std::string(1022, ']');
  const std::string tooDeep = std::string(1023, '[') + std::string(1023, ']');
  const std::string answers[] = {
      R"( {"before":{"a":["]","}",{"x":"\"]"}]},"results":[{"resourceid":"A\\\"]"},)"
      R"({"Path":["A\\\"]"]} , {"resourceid":"B","pqmvvs":"u\u005d"}, {"Path":["A\\\"]","B"]}] } )",
      R"({"errors":[{"code":"OTHER"}],"results":[{"resourceid":"A"},{"Path":["A"]}]})",
      R"({"results":[{"resourceid":"A"}],"errors":[{"code":"INVALID_CONFIG","reason":"x:y"}]})",
      R"({"errors":[{"code":"INVALID_CONFIG","reason":"x:y"}],"results":[]})",
      R"({"errors":7,"errors":[{"code":"INVALID_CONFIG","reason":"x:y"}]})",
      R"({"res\u0075lts":[{"resourceid":"A"},{"Path":["A"]}]})",
      R"({"results":null,"results":[{"resourceid":"A"},{"Path":["A"]}]})",
      R"({"results":[1,true,null,-0.5e3,"s",[],{}]})",
      R"({"results":[{"resourceid":"A"},{"Path":["A"]}]} {})",
      R"({"results":[{"resourceid":"A"},{"Path":["A"]},]})",
      R"({"results":[{"resourceid":"A"} {"Path":["A"]}]})",
      R"({"results":[{"resourceid":"A"},{"Path":["A"]}],})",
      R"({"results":[{"resourceid":"A"},{"Path":["A"]}]"x":1})",
      R"({"results":[tru]})",
      R"({"results":[1 2]})",
      R"({"results":[{"resourceid":"A\x"}]})",
      "{\"results\":[{\"resourceid\":\"A\xff\"},{\"Path\":[\"A\"]}]}",
      "{\"k\xff\":1,\"results\":[{\"resourceid\":\"A\"}]}",
      "\xEF\xBB\xBF{\"results\":[{\"resourceid\":\"A\"}]}",
      R"({"results":[{"resourceid":"A"},{"Path":["A"]},)" + deep + "]}",
      R"({"results":[{"resourceid":"A"},{"Path":["A"]},)" + tooDeep + "]}",
      R"({"other":)" + deep + "[]" + R"(,"results":[{"resourceid":"A"}]})",
      R"({"other":[)" + deep + R"(],"results":[{"resourceid":"A"}]})",
      // A backslash in the last 64 bytes of a piece, inside a value.
      "{\"errors\":[{\"code\":\"INVALID_9\",\"pqmwms\":\"xe:\",\"A\":\"12\",\"pqmvvs\":\"u2\",\xdb"
      "\xd3"
      "\xdd"
      "\x8f"
      "qowms\"},\"r'''''''\\\\\\_\\\"PalogicaCONFIG\",\"e):no indexC}]o ind|mx\"}]}",
      "",
      "   ",
      "7",
      "[{\"results\":[]}]",
      "{}",
      "{\"results\":[{\"resourceid\":\"A\"}]",
  };
  std::mt19937 random(7);
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer.substr(0, 200));
    ExpectSameAsTheView(answer, random);
  }
}

// Deterministic mutations of the fixtures and rule answers, each fed in random pieces and in
// pieces of 7 bytes.
TEST(StreamedReading, ReadsMutatedAnswersAsTheViewReading) {
  const navtest::DeclaredTypes types;
  const kuvtest::NotificationRecorder notifications;
  const std::vector<std::string> seeds = navtest::RuleAnswerSeeds();
  std::mt19937 random(20261224);
  std::mt19937 pieces(1);
  for (int round = 0; round < 3000; ++round) {
    const std::string body = navtest::MutatedAnswer(seeds, random);
    SCOPED_TRACE(round);
    ExpectSameAsTheView(body, pieces, false);
    if (HasFatalFailure()) return;
  }
}

// An answer larger than a batch of results, whose paths name hits from far before and from after
// them: the same as the view reading, in pieces of every size.
TEST(StreamedReading, ReadsLargeAnswersWithLateHitsAsTheViewReading) {
  const navtest::DeclaredTypes types;
  std::string body = R"({"results":[)";
  for (int hit = 0; hit < 3000; ++hit) {
    body += R"({"resourceid":"H)" + std::to_string(hit) + R"(","pqmvvs":"u)" + std::to_string(hit) +
            R"(","matrixtxt":"1,0,0,0,1,0,0,0,1,)" + std::to_string(hit) +
            R"(,0,0","boundingbox":{"min":[0,0,0],"max":[1,1,)" + std::to_string(hit) + "]}},";
    if (hit % 3 == 0) {
      body += R"({"Path":["H0","H)" + std::to_string(hit) + R"(","H)" + std::to_string(hit + 5) +
              R"("],"matching_lengths":[1]},)";
    }
  }
  body += R"({"Path":["H1","late"]},{"Path":["H2"]},{"resourceid":"late"}]})";
  std::mt19937 random(3);
  ExpectSameAsTheView(body, random);
}

// Records the paths it is shown, by their first id, and can fail at a given call.
class ListingVisitor : public ZUNNavIndexV2PathVisitor {
public:
  HRESULT VisitPath(const ZUNNavIndexV2PathView& path) override {
    shown.emplace_back(path.ids.empty() ? "" : path.ids.back());
    return static_cast<int>(shown.size()) == failAt ? E_INVALIDARG : S_OK;
  }
  std::vector<std::string> shown;
  int failAt = 0;
};

// A path goes as soon as the pieces fed hold its result and the hits of its ids; one whose hit is
// still to come waits, and those after it wait with it, until the hit comes or the body ends.
TEST(StreamedReading, HandsEachPathOverAsSoonAsItsHitsHaveCome) {
  const navtest::DeclaredTypes types;
  struct Piece {
    const char* bytes;
    std::vector<std::string> shownAfter;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<std::string> shownAtFinish;
  };
  const Case cases[] = {
      {"hits first",
       {{R"({"results":[{"resourceid":"A"},{"resourceid":"B"},{"Path":["A"]})", {"A"}},
        {R"(,{"Path":["A","B"]})", {"A", "B"}},
        {"]}", {"A", "B"}}},
       {"A", "B"}},
      {"a hit after its path",
       {{R"({"results":[{"resourceid":"A"},{"Path":["A","B"]},{"Path":["A"]})", {}},
        {R"(,{"resourceid":"B"})", {"B", "A"}},
        {"]}", {"B", "A"}}},
       {"B", "A"}},
      {"an id no hit names",
       {{R"({"results":[{"resourceid":"A"},{"Path":["A","Z"]},{"Path":["A"]})", {}}, {"]}", {}}},
       {"A", "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListingVisitor visitor;
    ZUNNavIndexV2StreamedReading reading;
    ASSERT_THAT(reading.Begin(NavIndexQuery3D, visitor), HResultIs(S_OK));
    for (const Piece& piece : c.pieces) {
      ASSERT_THAT(reading.Feed(piece.bytes, std::strlen(piece.bytes)), HResultIs(S_OK));
      EXPECT_EQ(visitor.shown, piece.shownAfter) << piece.bytes;
    }
    EXPECT_THAT(reading.Finish(), HResultIs(S_OK));
    EXPECT_EQ(visitor.shown, c.shownAtFinish);
  }
}

// How a reading ends other than by a whole body: the transfer's failure, the visitor's, the
// budget; and that an ended reading says so to every later call.
TEST(StreamedReading, EndsWithTheTransfersOrTheVisitorsFailureOrTheBudget) {
  const navtest::DeclaredTypes types;
  const std::string body =
      R"({"results":[{"resourceid":"A"},{"Path":["A"]},{"Path":["A"]},{"Path":["A"]}]})";
  const std::string half = body.substr(0, body.size() / 2);

  ListingVisitor visitor;
  ZUNNavIndexV2StreamedReading reading;
  EXPECT_THAT(reading.Feed("{", 1), HResultIs(E_UNEXPECTED));
  ASSERT_THAT(reading.Begin(NavIndexQuery3D, visitor), HResultIs(S_OK));
  ASSERT_THAT(reading.Feed(half.data(), half.size()), HResultIs(S_OK));
  EXPECT_THAT(reading.Fail(E_POINTER), HResultIs(E_POINTER));
  EXPECT_EQ(reading.HitCount(), 0u);
  EXPECT_THAT(reading.Feed("]}", 2), HResultIs(E_POINTER));
  EXPECT_THAT(reading.Finish(), HResultIs(E_POINTER));

  // The visitor's failure ends the reading at once, as it ends the view reading's walk.
  ListingVisitor stopping;
  stopping.failAt = 2;
  ASSERT_THAT(reading.Begin(NavIndexQuery3D, stopping), HResultIs(S_OK));
  EXPECT_THAT(navtest::FeedInPieces(reading, body, {1}), HResultIs(E_INVALIDARG));
  EXPECT_EQ(stopping.shown.size(), 2u);
  EXPECT_NE(reading.FindHit("A"), nullptr);
  EXPECT_THAT(reading.Finish(), HResultIs(E_INVALIDARG));
  ZUNNavIndexV2AnswerView view;
  KUVIOmxInputStream* stream = kuvtest::StreamOver(body);
  ASSERT_THAT(view.Read(stream, NavIndexQuery3D), HResultIs(S_OK));
  ListingVisitor viewStopping;
  viewStopping.failAt = 2;
  EXPECT_THAT(view.ForEachPath(viewStopping), HResultIs(E_INVALIDARG));
  EXPECT_EQ(viewStopping.shown, stopping.shown);

  // A finished reading takes no more bytes; its hits stay, also when it is moved.
  ListingVisitor all;
  ASSERT_THAT(reading.Begin(NavIndexQuery3D, all), HResultIs(S_OK));
  EXPECT_THAT(navtest::FeedInPieces(reading, body, {}), HResultIs(S_OK));
  const ZUNNavIndexV2HitView* hit = reading.FindHit("A");
  ZUNNavIndexV2StreamedReading moved(std::move(reading));
  EXPECT_EQ(moved.FindHit("A"), hit);
  EXPECT_THAT(moved.Feed("x", 1), HResultIs(E_UNEXPECTED));
  EXPECT_THAT(moved.Finish(), HResultIs(E_UNEXPECTED));

  // Under a budget smaller than a result at the parse's cost, both readings refuse the answer.
  kuvtest::ScopedHttpSettings settings;
  settings.Apply([](KUVOmxHttpSettings& s) {
    s.answerMemoryBudgetBytes = 20 * KUVOmxIOUtils::kWorstBytesPerAnswerByte;
  });
  const std::vector<std::string> probes = navtest::ProbedIds(body);
  const navtest::Seen viewSeen = navtest::ReadView(body, NavIndexQuery3D, probes);
  EXPECT_THAT(viewSeen.result, HResultIs(E_OUTOFMEMORY));
  for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{}, {1}, {7}}) {
    EXPECT_TRUE(
        navtest::SameBits(viewSeen, navtest::ReadStreamed(body, NavIndexQuery3D, probes, pieces)));
  }
}

}  // namespace
