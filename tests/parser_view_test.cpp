// The view reading against the classic parser: every answer fixture, answers that walk the
// readings' rules, and thousands of mutated answers are read both ways, and both must see the same
// result, the same paths with the same values in the same order, and the same hits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "answer_fixtures.h"
#include "answer_types.h"
#include "reading_comparison.h"
#include "rule_answers.h"

namespace {

using kuvtest::HResultIs;

constexpr queryType kReadings[] = {NavIndexQuery3D, NavIndexQueryBoundingBox,
                                   NavIndexQueryMatchingLengths};

using navtest::AnswerFixture;
using navtest::DeclaredTypes;

void ExpectSameBothWays(const std::string& body) {
  const std::vector<std::string> probes = navtest::ProbedIds(body);
  for (const queryType type : kReadings) {
    const navtest::Seen classic = navtest::ReadClassic(body, type, probes);
    const navtest::Seen view = navtest::ReadView(body, type, probes);
    ASSERT_TRUE(navtest::SameBits(classic, view))
        << "reading " << type << ", result " << classic.result << " / " << view.result << ", paths "
        << classic.paths.size() << " / " << view.paths.size() << ", hits " << classic.hits.size()
        << " / " << view.hits.size() << "\n"
        << body.substr(0, 2000);
  }
}

TEST(AnswerView, ReadsEveryFixtureAndRuleAsTheClassicParser) {
  const DeclaredTypes types;
  const kuvtest::NotificationRecorder notifications;
  for (const char* name : navtest::kAnswerFixtures) {
    SCOPED_TRACE(name);
    ExpectSameBothWays(AnswerFixture(name));
  }
  for (const char* answer : navtest::kRuleAnswers) {
    SCOPED_TRACE(answer);
    ExpectSameBothWays(answer);
  }
}

// An answer of many more hits than paths (the view reading sizes its table by the results), and
// ids given again far apart, in other blocks of hits, with other addresses: the first stays.
TEST(AnswerView, ReadsAnswersOfHitsAloneAsTheClassicParser) {
  const DeclaredTypes types;
  std::string body = R"({"results":[)";
  for (int hit = 0; hit < 700; ++hit) {
    body += R"({"resourceid":"H)" + std::to_string(hit) + R"(","pqmvvs":"u)" + std::to_string(hit) +
            R"("},)";
  }
  for (int again = 0; again < 700; again += 7) {
    body += R"({"resourceid":"H)" + std::to_string(again) + R"(","pqmvvs":"again"},)";
  }
  body += R"({"Path":["H0","H350","H699"]}]})";
  ExpectSameBothWays(body);
}

// Deterministic mutations of the fixtures and rule answers: bytes flipped, slices removed,
// doubled or moved, and the answers' own tokens inserted where they change the structure.
TEST(AnswerView, ReadsMutatedAnswersAsTheClassicParser) {
  const DeclaredTypes types;
  const kuvtest::NotificationRecorder notifications;
  const std::vector<std::string> seeds = navtest::RuleAnswerSeeds();
  std::mt19937 random(20261224);
  for (int round = 0; round < 3000; ++round) {
    const std::string body = navtest::MutatedAnswer(seeds, random);
    SCOPED_TRACE(round);
    ExpectSameBothWays(body);
    if (HasFatalFailure()) return;
  }
}

// The answer is move-only and owns what its views point into; reading again lets go of the last
// answer; the visitor's failure ends the walk.
TEST(AnswerView, ViewsLiveWithTheAnswerAndAFailingVisitorStopsTheWalk) {
  const std::string body =
      R"({"results":[{"resourceid":"A","pqmvvs":"u","pqmwms":"3"},{"Path":["A"]},{"Path":["A"]}]})";
  KUVIOmxInputStream* stream = kuvtest::StreamOver(body);
  ZUNNavIndexV2AnswerView first;
  ASSERT_THAT(first.Read(stream, NavIndexQuery3D), HResultIs(S_OK));
  EXPECT_EQ(stream, nullptr);
  const ZUNNavIndexV2HitView* hit = first.FindHit("A");
  ASSERT_NE(hit, nullptr);
  ZUNNavIndexV2AnswerView moved(std::move(first));
  EXPECT_EQ(moved.FindHit("A"), hit);
  EXPECT_EQ(hit->url, "u");
  EXPECT_EQ(hit->timeStamp, 3);
  EXPECT_EQ(moved.HitCount(), 1u);

  class Stopping : public ZUNNavIndexV2PathVisitor {
  public:
    HRESULT VisitPath(const ZUNNavIndexV2PathView&) override { return ++calls, E_INVALIDARG; }
    int calls = 0;
  } stopping;
  EXPECT_THAT(moved.ForEachPath(stopping), HResultIs(E_INVALIDARG));
  EXPECT_EQ(stopping.calls, 1);

  KUVIOmxInputStream* broken = kuvtest::StreamOver("{");
  EXPECT_THAT(moved.Read(broken, NavIndexQuery3D), HResultIs(KUV_E_JSON_SYNTAX));
  EXPECT_EQ(moved.FindHit("A"), nullptr);
  EXPECT_EQ(moved.HitCount(), 0u);
}

}  // namespace
