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

const char* const kFixtures[] = {"expand_3d.json", "bounding_box.json", "errors.json",
                                 "fetch.json"};

// Answers that walk the rules one at a time: repeated hits and ids, paths through unknown and
// repeated ids, long paths, refused and absent matrices, half boxes, matching lengths beyond and
// at zero, non-object results, representation choices, empty and odd answers.
const char* const kRuleAnswers[] = {
    R"({"results":[{"resourceid":"A","matrixtxt":"1,0,0,0,1,0,0,0,1,5,6,7","3dthbvvs":"u1",)"
    R"("3dthbwms":"12","pqmvvs":"u2","pqmwms":"9"},{"resourceid":"A","pqmvvs":"later"},)"
    R"({"resourceid":"B","rx4n:type":"ProductInstance","pqmvvs":"u3","pqmwms":"x"},)"
    R"({"Path":["A","B"]},{"Path":["A","Z","B"]},{"Path":["A","B","A"]},{"Path":["Z"]},)"
    R"({"Path":[]},{"Path":["A",1]},7,"text",{"resourceid":""},{"Path":["B","A"]}]})",
    R"({"results":[{"resourceid":"C","matrixtxt":"1,2,3"},{"resourceid":"D","matrixtxt":"x"},)"
    R"({"resourceid":"E","rx4n:type":"ProductReference"},{"Path":["C","D","E"]}]})",
    R"({"results":[{"resourceid":"P","boundingbox":{"min":[0,0,0],"max":[1,2,3]}},)"
    R"({"resourceid":"Q","boundingbox":{"min":[0,0,0]}},{"resourceid":"R","boundingbox":)"
    R"({"min":[0,"a",0],"max":[1,1,1]}},{"resourceid":"S","boundingbox":[1,2]},)"
    R"({"Path":["P","Q","R","S"],"matching_lengths":[0,2,9,-1,"3",1.5]},{"Path":["S","P"]}]})",
    R"({"results":[{"resourceid":"T","thumbnail_3d":"cloud","3dthbvvs":"t","3dthbwms":""},)"
    R"({"Path":["T"]},{"resourceid":"T","resourceid":"U"},{"Path":["U","T"],"Path":["T"]}]})",
    R"({"results":[{"resourceid":"L0"},{"Path":["L0","L1","L2","L3","L4","L5","L6","L7","L8",)"
    R"("L9","L10","L11","L12","L13","L14","L15","L16","L0"]},{"Path":["L1","L2","L3","L4",)"
    R"("L5","L6","L7","L8","L9","L10","L11","L12","L13","L14","L15","L16","L0"]}]})",
    R"({"results":[]})",
    R"({"results":{}})",
    R"({"errors":[{"code":"INVALID_CONFIG","reason":"where:no index"}]})",
    R"({"errors":[]})",
    R"([])",
    R"("results")",
    R"({"results":[{"resourceid":"V"}],"results":[{"resourceid":"W"}]})",
    R"({"results":[{"resourceid":"N","matrixtxt":"1e999,0,0,0,1,0,0,0,1,0,0,0"},{"Path":["N"]}]})",
    R"({"results":[)",
    // Ids of the slot's inline length, one longer, and long ones alike but for their last byte.
    R"({"results":[{"resourceid":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},{"resourceid":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxa"},)"
    R"({"resourceid":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0123456789abcde1"},)"
    R"({"resourceid":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0123456789abcde2"},)"
    R"({"Path":["xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx","xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxa",)"
    R"("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0123456789abcde1",)"
    R"("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0123456789abcde2"]},{"Path":["xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0123456789abcde3",)"
    R"("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0123456789abcde1"]}]})",
    // An empty id hashes as a free slot is marked.
    R"({"results":[{"resourceid":"A"},{"Path":["","A"]},{"Path":[""]}]})",
};

TEST(AnswerView, ReadsEveryFixtureAndRuleAsTheClassicParser) {
  const DeclaredTypes types;
  const kuvtest::NotificationRecorder notifications;
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    ExpectSameBothWays(AnswerFixture(name));
  }
  for (const char* answer : kRuleAnswers) {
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
  std::vector<std::string> seeds;
  for (const char* name : kFixtures) seeds.push_back(AnswerFixture(name));
  for (const char* answer : kRuleAnswers) seeds.emplace_back(answer);
  const std::string tokens[] = {",",
                                "[",
                                "]",
                                "{",
                                "}",
                                "\"",
                                R"("Path":)",
                                "1",
                                "null",
                                R"("A")",
                                ":",
                                R"("resourceid":)",
                                R"("matching_lengths":[1,0])"};
  std::mt19937 random(20261224);
  for (int round = 0; round < 3000; ++round) {
    std::string body = seeds[random() % std::size(seeds)];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int edit = 0; edit < edits && !body.empty(); ++edit) {
      const std::size_t at = random() % body.size();
      const std::size_t span = 1 + random() % 16;
      switch (random() % 5) {
        case 0:
          body[at] = static_cast<char>(body[at] ^ (1 << (random() % 7)));
          break;
        case 1:
          body.erase(at, span);
          break;
        case 2:
          body.insert(at, body.substr(at, span));
          break;
        case 3:
          body.insert(random() % body.size(), body.substr(at, span));
          break;
        default:
          body.insert(at, tokens[random() % std::size(tokens)]);
          break;
      }
    }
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
