// The reference index service's query language: which objects a query selects, and which texts
// it refuses and where.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "refindex/QueryLanguage.h"

namespace {

using refindex::Query;

// An object for the queries to run against, its fields held in a map. The transparent comparator
// std::less<> lets Field look up a string_view without first building a std::string.
struct Object : refindex::QueryFields {
  Object(std::string object_name, std::map<std::string, std::string, std::less<>> object_fields)
      : name(std::move(object_name)), fields(std::move(object_fields)) {}

  // A missing field gives nullopt, while a field holding an empty text gives an empty view, and
  // the queries tell the two apart: label:"" selects "other", whose label is empty, but not
  // "bare", which has no label. The view points into the map, so it lasts no longer than the
  // object's entry.
  std::optional<std::string_view> Field(std::string_view field) const override {
    const auto it = fields.find(field);
    if (it == fields.end()) return std::nullopt;
    return std::string_view(it->second);
  }

  std::string name;
  std::map<std::string, std::string, std::less<>> fields;
};

// Built on first use and then only read. The objects differ so that a rule can be told from its
// opposite: "doc" and "other" share typecode 0 but not the type, while "bare" lacks label and
// typecode and has a field named NOT that collides with the keyword.
const std::vector<Object>& Objects() {
  static const std::vector<Object> objects = {
      {"doc",
       {{"physicalid", "P1"},
        {"label", "Front Wheel"},
        {"type", "ProductReference"},
        {"typecode", "0"},
        {"rx4n:globaltype", "rx4n:Document"}}},
      {"part",
       {{"physicalid", "P2"},
        {"label", R"(frame "A" \ left)"},
        {"type", "ProductReference"},
        {"typecode", "1"},
        {"rx4n:globaltype", "rx4n:Part"}}},
      {"rep",
       {{"physicalid", "P3"},
        {"label", "Frame"},
        {"type", "ProductRepresentation"},
        {"typecode", "2"}}},
      {"other",
       {{"physicalid", "P4"},
        {"label", ""},
        {"type", "ProductInstance"},
        {"typecode", "0"},
        {"rx4n:globaltype", "rx4n:Other"},
        {"ns:sub:name", "v"}}},
      {"bare",
       {{"physicalid", "P5"}, {"type", "ProductReference"}, {"NOT", "yes"}, {"path", R"(C:\tmp)"}}},
  };
  return objects;
}

using Names = std::set<std::string>;

// Runs the query on each object and collects the names of those that match. As a set, the result
// compares with the expected names whatever their order.
Names Selected(const Query& query) {
  Names names;
  for (const auto& object : Objects())
    if (query.Matches(object)) names.insert(object.name);
  return names;
}

// The library's fixed sequence filter (ZUNNavIndexV2QueryServices_Filters.cpp).
constexpr const char* kFixedFilter =
    R"(NOT (((typecode:0 OR typecode:1) AND (rx4n_58_globaltype:"rx4n:Document" OR )"
    R"(rx4n_58_globaltype:"rx4n:Part")) OR (typecode:2)))";

struct Selection {
  std::string text;
  Names selected;
};

// A row passes when its text parses and selects exactly the named objects, so selecting too much
// fails just as selecting too little does.
TEST(QueryLanguage, SelectsObjects) {
  // The second row cuts the four characters "NOT " off the fixed filter, so it must select the
  // complement of the first. A field ends at the first ':', so ns:sub:name:v asks for a field ns,
  // which no object has. For precedence, typecode:2 OR type:ProductReference typecode:0 joins the
  // last two terms first, giving "doc", and then adds "rep"; with the OR in parentheses,
  // typecode:0 removes "rep" again.
  const std::vector<Selection> table = {
      {kFixedFilter, {"other", "bare"}},
      {std::string(kFixedFilter).substr(4), {"doc", "part", "rep"}},
      {"", {}},
      {" \t\r\n ", {}},
      {"physicalid:P1", {"doc"}},
      {"typecode:0", {"doc", "other"}},
      // Implicit and explicit AND.
      {"typecode:0 typecode:1", {}},
      {"type:ProductReference typecode:0", {"doc"}},
      {"type:ProductReference AND typecode:1", {"part"}},
      {"(typecode:0)(type:ProductReference)", {"doc"}},
      // AND binds tighter than OR; parentheses override.
      {"typecode:2 OR type:ProductReference typecode:0", {"doc", "rep"}},
      {"typecode:0 AND typecode:1 OR typecode:2", {"rep"}},
      {"(typecode:2 OR type:ProductReference) typecode:0", {"doc"}},
      {"typecode:0 AND (typecode:1 OR typecode:2)", {}},
      // NOT, also of a missing field.
      {"NOT typecode:0", {"part", "rep", "bare"}},
      {"NOT NOT typecode:0", {"doc", "other"}},
      {"NOT(typecode:0)", {"part", "rep", "bare"}},
      {"typecode:0 AND NOT rx4n_58_globaltype:rx4n:Document", {"other"}},
      // Line breaks and tabs are blanks.
      {"typecode:0\r\nOR\ttypecode:2\n", {"doc", "rep", "other"}},
      {"type:ProductReference\n\ntypecode:1", {"part"}},
      // Quoted values: blanks, escapes, parentheses, the empty value.
      {R"(label:"Front Wheel")", {"doc"}},
      {R"(label:"frame \"A\" \\ left")", {"part"}},
      {R"((label:"Frame"))", {"rep"}},
      {R"(label:"")", {"other"}},
      {R"x(label:"(Frame)")x", {}},
      {R"(path:"C:\\tmp")", {"bare"}},
      // Unquoted values keep ':' and backslashes.
      {"rx4n_58_globaltype:rx4n:Part", {"part"}},
      {R"(path:C:\tmp)", {"bare"}},
      // Field names are decoded, every "_58_" a ':'.
      {"ns_58_sub_58_name:v", {"other"}},
      {"ns:sub:name:v", {}},
      // Values, field names and keywords are case-sensitive.
      {"label:Frame", {"rep"}},
      {"label:frame", {}},
      {R"(label:"front wheel")", {}},
      {"Label:Frame", {}},
      // Keywords are whole tokens not followed by ':'.
      {"NOT:yes", {"bare"}},
      {"NOT NOT:yes", {"doc", "part", "rep", "other"}},
      {"NOTtypecode:2", {}},
      {"type:NOT", {}},
  };
  for (const auto& row : table) {
    std::string error;
    const auto query = Query::Parse(row.text, error);
    // This check is fatal because the query is dereferenced right after it.
    ASSERT_TRUE(query) << row.text << ": " << error;
    EXPECT_EQ(Selected(*query), row.selected) << row.text;
  }
}

// The error is compared whole, position included, so a change of wording in the parser has to be
// made here too.
struct Refusal {
  std::string text;
  std::string error;
};

TEST(QueryLanguage, RefusesMalformedTexts) {
  // Positions count characters from 0, a line break as one. In typecode:0) the first ten
  // characters are 0 to 9, so the ')' is at 10; when something is missing at the end, the position
  // is the length of the text. An unterminated value is reported at its opening quote, 6 after
  // label:, and an unknown escape at its backslash. Keywords in another case are read as fields,
  // which is why "or" fails for want of a ':'.
  const std::vector<Refusal> table = {
      {"(typecode:0 OR typecode:1", "expected ')' at 25"},
      {"((typecode:0)", "expected ')' at 13"},
      {"abc def", "expected ':' after field at 3"},
      {"typecode :0", "expected ':' after field at 8"},
      {"typecode:0 or typecode:1", "expected ':' after field at 13"},
      {"Not typecode:0", "expected ':' after field at 3"},
      {R"(label:"abc)", "unterminated quoted value at 6"},
      {R"(label:"abc\")", "unterminated quoted value at 6"},
      {R"(label:"abc\)", "unterminated quoted value at 6"},
      {R"(label:"a\nb")", R"(unknown escape '\n' in quoted value at 8)"},
      {R"(label:"x"y)", "expected a blank, '(' or ')' after value at 9"},
      {R"(label:x"y")", "expected a blank, '(' or ')' after value at 7"},
      {"typecode:0)", "unexpected ')' at 10"},
      {"typecode:0\n)", "unexpected ')' at 11"},
      {")", "unexpected ')' at 0"},
      {"()", "unexpected ')' at 1"},
      {"typecode:0 OR", "expected a term at 13"},
      {"OR typecode:0", "expected a term at 0"},
      {"typecode:0 AND AND typecode:1", "expected a term at 15"},
      {"NOT", "expected a term at 3"},
      {"typecode:0 NOT", "expected a term at 14"},
      {"typecode:0 (", "expected a term at 12"},
      {R"(typecode:0 "x")", "expected a term at 11"},
      {"typecode:", "expected a value after ':' at 9"},
      {"typecode: x", "expected a value after ':' at 9"},
      {"(typecode:)", "expected a value after ':' at 10"},
      {":x", "expected a field before ':' at 0"},
  };
  for (const auto& row : table) {
    std::string error;
    EXPECT_FALSE(Query::Parse(row.text, error)) << row.text;
    EXPECT_EQ(error, row.error) << row.text;
  }
}

std::string Repeat(std::string_view part, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text.append(part);
  return text;
}

// Parentheses and NOT draw on one common depth, and exactly kMaxDepth of them may be open at once.
TEST(QueryLanguage, BoundsNesting) {
  constexpr std::size_t kMax = Query::kMaxDepth;
  const std::string parens = Repeat("(", kMax) + "typecode:2" + Repeat(")", kMax);
  // An even number of NOTs cancels out, so the two NOT rows select "rep" only while both kMax and
  // kMax / 2 are even, that is, while kMaxDepth is a multiple of 4. With an odd number they would
  // select the other four objects.
  const std::vector<Selection> accepted = {
      {parens, {"rep"}},
      {parens + " OR " + parens, {"rep"}},  // depth counts what is open, not what was
      {Repeat("NOT ", kMax) + "typecode:2", {"rep"}},
      {Repeat("NOT (", kMax / 2) + "typecode:2" + Repeat(")", kMax / 2), {"rep"}},
  };
  for (const auto& row : accepted) {
    std::string error;
    const auto query = Query::Parse(row.text, error);
    ASSERT_TRUE(query) << error;
    EXPECT_EQ(Selected(*query), row.selected);
  }
  const std::string deeper = "query nested deeper than " + std::to_string(kMax) + " at ";
  // The position is that of the first opening too many. The kMax allowed parentheses fill 0 to
  // kMax - 1, so the next is at kMax; "NOT " takes 4 characters and "NOT (" takes 5, hence the
  // factors. The last row never closes its million parentheses, yet the bound is reported and not
  // a missing ')', so the parser must stop at the bound.
  const std::vector<Refusal> refused = {
      {Repeat("(", kMax + 1) + "typecode:2" + Repeat(")", kMax + 1), deeper + std::to_string(kMax)},
      {Repeat("NOT ", kMax + 1) + "typecode:2", deeper + std::to_string(4 * kMax)},
      {Repeat("NOT (", kMax / 2) + "NOT typecode:2" + Repeat(")", kMax / 2),
       deeper + std::to_string(5 * (kMax / 2))},
      {Repeat("(", 1000000), deeper + std::to_string(kMax)},
  };
  for (const auto& row : refused) {
    std::string error;
    EXPECT_FALSE(Query::Parse(row.text, error));
    EXPECT_EQ(error, row.error);
  }
}

// A chain of terms side by side is not nesting, so its length must not run into the depth bound,
// whether it is joined by OR, by AND or by blanks.
TEST(QueryLanguage, ParsesLongFlatChains) {
  constexpr std::size_t kTerms = 100000;
  std::string any;
  // The numbers start at 3 because the objects use typecodes 0, 1 and 2. The terms typecode:3 to
  // typecode:100002 therefore match nothing, and "rep" is selected only if the very last term is
  // reached.
  for (std::size_t i = 0; i < kTerms; ++i)
    any.append("typecode:").append(std::to_string(i + 3)).append(" OR ");
  any.append("typecode:2");
  // The repeated term keeps "doc", "part" and "bare", and the closing NOT takes "doc" out. "bare"
  // stays because it has no typecode at all.
  const std::string all = Repeat("type:ProductReference AND ", kTerms) + "NOT typecode:0";
  const std::vector<Selection> table = {
      {any, {"rep"}},
      {all, {"part", "bare"}},
      {Repeat("type:ProductReference ", kTerms), {"doc", "part", "bare"}},
  };
  for (const auto& row : table) {
    std::string error;
    const auto query = Query::Parse(row.text, error);
    ASSERT_TRUE(query) << error;
    EXPECT_EQ(Selected(*query), row.selected);
  }
}

TEST(QueryLanguage, MovesAndClearsError) {
  // A successful parse has to empty the error text, so that a message left from an earlier call
  // isn't taken for a new one.
  std::string error = "stale";
  auto parsed = Query::Parse("typecode:2", error);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(error, "");
  Query query = std::move(*parsed);
  EXPECT_EQ(Selected(query), Names({"rep"}));
  auto other = Query::Parse("typecode:1", error);
  ASSERT_TRUE(other);
  // Move assignment replaces a query already in use: the selection must change from "rep" to
  // "part", with nothing left of the old condition.
  query = std::move(*other);
  EXPECT_EQ(Selected(query), Names({"part"}));
}

}  // namespace
