// The readings of attribute-fetch answers: ParseQuerytoPLMIDs' texts, and the entries with their
// positions that ParseQueryToAttributeValues gives, held to the texts on every answer fixture, on
// the rule answers and on generated odd answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "answer_fixtures.h"
#include "navindex/KUVOmxJsonView.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"

namespace {

using kuvtest::HResultIs;

using navtest::AnswerFixture;
using navtest::MakeParser;
using navtest::ParserPtr;

// No expected texts are listed for these fixtures: both readings only have to agree on each, so a
// name added here needs no further data.
const char* const kFixtures[] = {"fetch.json", "expand_3d.json", "bounding_box.json",
                                 "errors.json"};

// Format and value are pasted in without JSON escaping, so neither may hold a quote or a
// backslash. Entry("attribute", "A") gives {"format":"attribute","value":"A"}.
std::string Entry(const char* format, const char* value) {
  return std::string(R"({"format":")") + format + R"(","value":")" + value + "\"}";
}

// The answers that walk the texts' reading rule by rule, with what it appends after "earlier".
struct RuleCase {
  const char* name;
  std::string body;
  HRESULT result;
  // Can be filled even when result is E_FAIL: what was read before the failing part stays in the
  // list.
  std::vector<std::string> values;
};

// The cases tie the result code to the end of the answer and not to the number of texts. An empty
// "attributes" array gives S_OK with no text, while an answer whose last result is empty gives
// E_FAIL although "A" was already appended.
const std::vector<RuleCase>& RuleCases() {
  // Static, so the table is built on the first call and the reference stays valid for both tests
  // that loop over it.
  static const std::vector<RuleCase> cases = {
      {"formats and empty values",
       R"({"results":[[{"attributes":[)" + Entry("attribute", "A") + "," + Entry("attribute", "") +
           "," + Entry("other", "B") + "]}]]}",
       S_OK,
       {"A"}},
      {"results in order",
       R"({"results":[[{"attributes":[)" + Entry("attribute", "X") + R"(]}],[{"attributes":[)" +
           Entry("attribute", "Y") + "]}]]}",
       S_OK,
       {"X", "Y"}},
      {"repeated value",
       R"({"results":[[{"attributes":[)" + Entry("attribute", "earlier") + "," +
           Entry("attribute", "earlier") + "]}]]}",
       S_OK,
       {"earlier", "earlier"}},
      {"results anywhere at the top",
       R"({"errors":[],"x":{"results":1},"results":[[{"attributes":[)" + Entry("attribute", "A") +
           "]}]]}",
       S_OK,
       {"A"}},
      {"result as an object",
       R"({"results":[{"o1":{"attributes":[)" + Entry("attribute", "A") + "]}}]}",
       S_OK,
       {"A"}},
      {"items and entries that are not objects",
       R"({"results":[[3,{"attributes":[4,)" + Entry("attribute", "A") + "]}]]}",
       S_OK,
       {"A"}},
      {"attributes without value", R"({"results":[[{"attributes":[]}]]})", S_OK, {}},
      {"only errors", R"({"errors":[{"reason":"C:x","code":"INVALID_CONFIG"}]})", E_FAIL, {}},
      {"empty results", R"({"results":[]})", E_FAIL, {}},
      {"results of another kind", R"({"results":"A"})", E_FAIL, {}},
      {"last result empty",
       R"({"results":[[{"attributes":[)" + Entry("attribute", "A") + "]}],[]]}",
       E_FAIL,
       {"A"}},
      {"last result of items that are not objects",
       R"({"results":[[{"attributes":[)" + Entry("attribute", "A") + R"(]}],[3,"x"]]})",
       E_FAIL,
       {"A"}},
      {"last item without attributes",
       R"({"results":[[{"attributes":[)" + Entry("attribute", "A") + R"(]},{"x":1}]]})",
       E_FAIL,
       {"A"}},
      {"malformed", R"({"results":[)", KUV_E_JSON_SYNTAX, {}},
  };
  return cases;
}

struct Texts {
  // A start value that no rule case expects, so it cannot pass for a result of the parser.
  HRESULT result = E_UNEXPECTED;
  std::vector<std::string> values;
};

Texts ReadTexts(const std::string& body) {
  KUVListValKUVUnicodeString values;
  Texts texts;
  // Each reading makes its own parser from the body, so nothing one reading leaves in a parser can
  // reach the other.
  texts.result = MakeParser(body)->ParseQuerytoPLMIDs(values);
  for (const KUVUnicodeString& value : values) texts.values.push_back(value.str());
  return texts;
}

// An entry as gtest prints it: result, item and attribute positions, and the value.
using Placed = std::tuple<int, int, int, std::string>;

std::vector<Placed> PlacedOf(const std::vector<ZUNNavIndexV2AttributeValue>& values) {
  std::vector<Placed> placed;
  for (const ZUNNavIndexV2AttributeValue& value : values) {
    placed.emplace_back(value.resultPosition, value.itemPosition, value.attributePosition,
                        value.value.str());
  }
  return placed;
}

struct Entries {
  HRESULT result = E_UNEXPECTED;
  std::vector<Placed> values;
};

Entries ReadEntries(const std::string& body) {
  std::vector<ZUNNavIndexV2AttributeValue> values;
  const HRESULT result = MakeParser(body)->ParseQueryToAttributeValues(values);
  return {result, PlacedOf(values)};
}

// Both readings of body: the same result code; the entries' values that are not empty are the
// texts, in their order; the entries come in answer order, and the positions of each lead, read
// one by one in the parsed answer, to an entry of format "attribute" with its value.
void ExpectSameReadings(const std::string& body) {
  const Texts texts = ReadTexts(body);
  const Entries entries = ReadEntries(body);
  EXPECT_THAT(entries.result, HResultIs(texts.result));
  std::vector<std::string> given;
  for (const Placed& entry : entries.values) {
    // The texts leave out empty values but the entries keep them. For the values "A" and "" under
    // format "attribute" there are two entries and one text, so the empty one is dropped before
    // comparing.
    if (!std::get<3>(entry).empty()) given.push_back(std::get<3>(entry));
  }
  EXPECT_EQ(given, texts.values);

  KUVOmxAny document;
  // The body is parsed a second time here, apart from the parser under test, so that the positions
  // are checked against the answer itself. A body that is not valid JSON has nothing to look up
  // and must have given no entries at all, not even for the part before the break.
  if (FAILED(KUVOmxJson::parse(KUVOmxUTF8String(body.data(), static_cast<long long>(body.size())),
                               document))) {
    EXPECT_TRUE(entries.values.empty());
    return;
  }
  const KUVOmxView results = KUVOmxView(document).Find("results");
  // Positions count from 1, so 0, 0, 0 lies before any valid entry and the first one passes the
  // order check.
  Placed last{0, 0, 0, ""};
  for (const Placed& entry : entries.values) {
    const auto [result, item, attribute, value] = entry;
    // The tuples compare result first, then item, then attribute: 1, 2, 5 comes before 2, 1, 1.
    // The comparison is strict, so an entry given twice fails too.
    EXPECT_LT(std::tie(std::get<0>(last), std::get<1>(last), std::get<2>(last)),
              std::tie(result, item, attribute));
    last = entry;
    // The positions are used as indexes just as they are, with no 1 subtracted: the view has to
    // count from 1 as the parser does, and count the members of an object like the elements of an
    // array.
    const KUVOmxView found = results[result][item].Find("attributes")[attribute];
    EXPECT_TRUE(found.IsMap()) << result << "/" << item << "/" << attribute;
    EXPECT_EQ(found.Find("format").StringView(), "attribute");
    // An entry whose value is missing or a number is given with an empty text, so this also needs
    // the view to return an empty string for such a value.
    EXPECT_EQ(found.Find("value").StringView(), value);
  }
}

// A random answer of the shapes both readings must take alike: "results", results, their items
// and "attributes" as arrays, objects, scalars, absent or given twice; items and entries that are
// not objects; formats and values of every kind, absent or given twice.
std::string OddAnswer(std::mt19937& random) {
  // Gives 0 to choices - 1; choices must not be 0. All draws come from one generator, so adding or
  // moving a pick changes all answers generated after it.
  const auto pick = [&random](unsigned choices) { return random() % choices; };
  // elements as an array, or now and then as the values of an object.
  const auto container = [&](const std::vector<std::string>& elements) {
    const bool object = pick(4) == 0;
    std::string text = object ? "{" : "[";
    for (std::size_t at = 0; at < elements.size(); ++at) {
      if (at > 0) text += ",";
      // The index makes the keys differ (k0, k1, ...), so no duplicate keys arise here; those are
      // added on purpose further down.
      if (object) text += "\"k" + std::to_string(at) + "\":";
      text += elements[at];
    }
    return text + (object ? "}" : "]");
  };
  const auto entry = [&]() -> std::string {
    if (pick(8) == 0) return pick(2) == 0 ? "4" : R"("attribute")";
    static const char* const kFormats[] = {R"("attribute")", R"("file")", R"("Attribute")", "1"};
    static const char* const kValues[] = {R"("V")", R"("")", "7", "null", R"("a b")", R"("V")"};
    std::vector<std::string> members;
    // Three times in four the format is "attribute" at once, otherwise one of the four is drawn,
    // which may be "attribute" again: 13 in 16 together. This keeps enough entries that count
    // among the odd ones.
    if (pick(6) != 0)
      members.push_back(R"("format":)" + std::string(kFormats[pick(4) ? 0 : pick(4)]));
    if (pick(5) != 0) members.push_back(R"("value":)" + std::string(kValues[pick(6)]));
    // Drawn apart from the first "value", so it can be the only one or a duplicate; the shuffle
    // below decides which of two comes first.
    if (pick(10) == 0) members.push_back(R"("value":"second")");
    if (pick(3) == 0) members.emplace_back(R"("extra":[1])");
    std::shuffle(members.begin(), members.end(), random);
    std::string text = "{";
    for (std::size_t at = 0; at < members.size(); ++at) text += (at ? "," : "") + members[at];
    return text + "}";
  };
  const auto item = [&]() -> std::string {
    if (pick(7) == 0) return pick(2) == 0 ? "5" : "[]";
    std::string text = "{";
    // The trailing comma is valid only because each branch of the switch appends another member.
    if (pick(3) == 0) text += R"("x":1,)";
    switch (pick(7)) {
      case 0:
        return text + R"("y":2})";
      case 1:
        return text + R"("attributes":"A"})";
      default: {
        std::vector<std::string> entries(pick(5));
        for (std::string& one : entries) one = entry();
        text += R"("attributes":)" + container(entries);
        // The repeated key holds a text of its own, so readings that chose different duplicates
        // would differ in their texts.
        if (pick(10) == 0) text += R"(,"attributes":[{"format":"attribute","value":"second"}])";
        return text + "}";
      }
    }
  };
  const auto result = [&]() -> std::string {
    if (pick(9) == 0) return pick(2) == 0 ? R"("r")" : "[]";
    std::vector<std::string> items(pick(4));
    for (std::string& one : items) one = item();
    return container(items);
  };
  std::string results;
  switch (pick(12)) {
    case 0:
      results = R"("results":"A")";
      break;
    case 1:
      results = R"("other":[])";
      break;
    default: {
      std::vector<std::string> all(pick(6));
      for (std::string& one : all) one = result();
      results = R"("results":)" + container(all);
      // This entry has no value, so it would show as an entry with an empty text but add nothing
      // to the texts.
      if (pick(10) == 0) results += R"(,"results":[[{"attributes":[{"format":"attribute"}]}]])";
    }
  }
  return pick(3) == 0 ? R"({"errors":[],)" + results + "}" : "{" + results + "}";
}

TEST(ParserFetch, CollectsAttributeValuesInAnswerOrder) {
  for (const RuleCase& c : RuleCases()) {
    const kuvtest::NotificationRecorder notifications;
    const ParserPtr parser = MakeParser(c.body);
    KUVListValKUVUnicodeString values;
    // Shows that the parser appends to the caller's list and does not clear it. With the case
    // "repeated value" the list ends as three times "earlier", so duplicates are kept as well.
    values.Append("earlier");
    EXPECT_THAT(parser->ParseQuerytoPLMIDs(values), HResultIs(c.result)) << c.name;
    std::vector<std::string> expected{"earlier"};
    expected.insert(expected.end(), c.values.begin(), c.values.end());
    std::vector<std::string> actual;
    for (const KUVUnicodeString& value : values) actual.push_back(value.str());
    EXPECT_EQ(actual, expected) << c.name;
    EXPECT_TRUE(notifications.Notifications().empty()) << c.name;
    // Reading a fetch answer must leave no parsed object behind, so the lookup on the same parser
    // fails in each case, including those that gave S_OK.
    KUVPLMID_Any id = KUVPLMID_Any::Of("P1");
    ZUNNavIndexV23DParsedObject* object = nullptr;
    EXPECT_THAT(parser->GetParsed3DObject(id, object), HResultIs(E_FAIL)) << c.name;
  }
}

TEST(ParserFetchEntries, ReadEveryAnswerAsTheTexts) {
  const kuvtest::NotificationRecorder notifications;
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    ExpectSameReadings(AnswerFixture(name));
  }
  for (const RuleCase& c : RuleCases()) {
    SCOPED_TRACE(c.name);
    ExpectSameReadings(c.body);
  }
  // The fixed seed makes a failing round come back on the next run; the trace below prints its
  // body.
  std::mt19937 random(20261231);
  for (int round = 0; round < 3000; ++round) {
    const std::string body = OddAnswer(random);
    SCOPED_TRACE(body);
    ExpectSameReadings(body);
    // Stops at the first failing round instead of printing thousands. HasFailure covers the whole
    // test, so a failure in the fixtures or rule cases above also ends this loop after one round.
    if (HasFailure()) return;
  }
  EXPECT_TRUE(notifications.Notifications().empty());
}

// The answer of docs/WIRE_FORMAT.md to three ids (BIKE, TIRE and the unknown NOPE) and the
// predicates "rx4n:label", "typecode" and "3dthbvvs".
TEST(ParserFetchEntries, PositionsNameTheIdAndThePredicate) {
  const std::string body =
      R"({"results": [)"
      R"([{"attributes": [{"format": "attribute", "value": "Bicycle"}, {"format": "attribute", "value": "1"}, {"format": "attribute", "value": ""}]}],)"
      R"([{"attributes": [{"format": "attribute", "value": "Tire"}, {"format": "attribute", "value": "1"}, {"format": "attribute", "value": "files/tire.glb"}]}],)"
      R"([{"attributes": []}])"
      R"(]})";
  const ParserPtr parser = MakeParser(body);
  std::vector<ZUNNavIndexV2AttributeValue> values;
  // An entry already in the list has to stay in front, with its own positions untouched.
  values.push_back({9, 9, 9, KUVUnicodeString("earlier")});
  ASSERT_THAT(parser->ParseQueryToAttributeValues(values), HResultIs(S_OK));
  // The third id is unknown to the index: it gets no entry.
  const std::vector<Placed> expected = {{9, 9, 9, "earlier"},
                                        {1, 1, 1, "Bicycle"},
                                        {1, 1, 2, "1"},
                                        {1, 1, 3, ""},
                                        {2, 1, 1, "Tire"},
                                        {2, 1, 2, "1"},
                                        {2, 1, 3, "files/tire.glb"}};
  // The result position gives the id and the attribute position the predicate: 2, 1, 3 is the
  // third predicate of the second id. The empty value at 1, 1, 3 is kept, so a predicate without a
  // value can still be told apart.
  EXPECT_EQ(PlacedOf(values), expected);
}

// Elements the reading leaves out still take their positions; objects in place of arrays are
// counted by their members.
TEST(ParserFetchEntries, SkippedElementsKeepTheirPositions) {
  struct Case {
    const char* name;
    std::string body;
    HRESULT result;
    std::vector<Placed> entries;
  };
  // In the first case the number 3 is item 1, so the object is item 2. Within it, 4 and the "file"
  // entry take positions 1 and 2 without giving entries, the missing value and the 7 give empty
  // texts at 3 and 4, and "A" stands at 5. In the second case "b" is the second member, hence
  // result 2, "x" its item 1 and "q" attribute 2.
  const Case cases[] = {
      {"items, entries and formats left out",
       R"({"results":[[3,{"attributes":[4,)" + Entry("file", "F") + R"(,{"format":"attribute"},)" +
           R"({"format":"attribute","value":7},)" + Entry("attribute", "A") + "]}]]}",
       S_OK,
       {{1, 2, 3, ""}, {1, 2, 4, ""}, {1, 2, 5, "A"}}},
      {"objects in place of arrays",
       R"({"results":{"a":[],"b":{"x":{"attributes":{"p":)" + Entry("other", "B") + R"(,"q":)" +
           Entry("attribute", "V") + "}}}}}",
       S_OK,
       {{2, 1, 2, "V"}}},
      {"entries before a failure stay",
       R"({"results":[[{"attributes":[)" + Entry("attribute", "") + R"(]},{"x":1}]]})",
       E_FAIL,
       {{1, 1, 1, ""}}},
  };
  for (const Case& c : cases) {
    const Entries entries = ReadEntries(c.body);
    EXPECT_THAT(entries.result, HResultIs(c.result)) << c.name;
    EXPECT_EQ(entries.values, c.entries) << c.name;
  }
}

}  // namespace
