// The platform's JSON layer: writer, parser, value semantics and typed access.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "navindex/KUVAssert.h"
#include "navindex/KUVOmxJson.h"
#include "navindex/KUVOmxJsonView.h"

namespace {

using kuvtest::HResultIs;
using kuvtest::MemberOrder;
using kuvtest::SameJson;
using Kind = KUVOmxAny::Kind;

// A refused text is reported as a failure, but the test goes on with a null value, since EXPECT
// does not end it. Callers that index into the result then fail a second time further down, so the
// first report is the one to read.
KUVOmxAny Parse(std::string_view text) {
  KUVOmxAny value;
  EXPECT_THAT(KUVOmxJson::parse(KUVOmxUTF8String(text), value), HResultIs(S_OK)) << text;
  return value;
}

std::string Text(const KUVOmxAny& value) {
  return KUVOmxJson::ToString(value);
}

KUVOmxAny String(std::string_view text) {
  return KUVOmxAny(KUVUnicodeString(text));
}

// Wraps the innermost text in depth pairs: Nested(2, "[", "1", "]") gives [[1]]. An innermost text
// that is itself a container adds one more level to the document than depth says.
std::string Nested(int depth, const char* open, const char* innermost, const char* close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += innermost;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// The writer puts one U+FFFD (EF BF BD) in place of each byte that is not part of a valid
// sequence, not one for the whole broken sequence. The cut-off E2 82 therefore becomes two
// replacements and the encoded surrogate ED A0 80 three, while a quote that follows a cut-off
// sequence is still escaped as a quote.
TEST(JsonWriter, StringsAreEscapedAndInvalidUtf8Replaced) {
  struct Case {
    const char* name;
    std::string input;
    std::string written;  // between the quotes
  };
  const Case cases[] = {
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
      {"short escapes", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"other control characters", std::string("\0\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
      {"slash and DEL untouched", "a/b\x7f", "a/b\x7f"},
      {"valid multi-byte kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"edges of the valid ranges", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
       "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
      {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
      {"overlong two bytes", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong three bytes", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"never a lead byte", "\xF5\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated at the end", "x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated before ASCII", "\xF0\x9F\x98\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\\\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text is given without its quotes, so that the same bytes can be checked as a
    // value and again as a key below.
    const std::string written = Text(String(c.input));
    EXPECT_EQ(written, "\"" + c.written + "\"");
    // Keys go through the same escaping, and the result is always valid JSON.
    KUVOmxAny map;
    map.MapPut(KUVOmxKeyString(c.input), KUVOmxAny(1));
    EXPECT_EQ(Text(map), "{" + written + ":1}");
    // The text is read back for its kind alone. Where bytes were replaced, the string read cannot
    // equal the input.
    EXPECT_EQ(Parse(written).GetKind(), Kind::String);
  }
}

// A double with a whole value inside the 64-bit range is written as plain digits: 5.0 as 5, and
// 1.2345678901234568e18 as the exact 1234567890123456768. Outside that range, -4.44e19 keeps its
// exponent. Negative zero keeps its sign, and NaN and the infinities become null because JSON has
// no number for them.
TEST(JsonWriter, NumbersAreExactAndShortest) {
  struct Case {
    KUVOmxAny value;
    const char* written;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {KUVOmxAny(0), "0"},
      {KUVOmxAny(-17), "-17"},
      {KUVOmxAny(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {KUVOmxAny(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {Parse("18446744073709551615"), "18446744073709551615"},
      {KUVOmxAny(1.5), "1.5"},
      {KUVOmxAny(5.0), "5"},
      {KUVOmxAny(0.1), "0.1"},
      {KUVOmxAny(1e300), "1e+300"},
      {KUVOmxAny(-4.4444444444444459e19), "-4.444444444444446e+19"},  // not an integer text
      {KUVOmxAny(1.2345678901234568e18), "1234567890123456768"},
      {KUVOmxAny(-0.0), "-0"},
      {KUVOmxAny(std::nan("")), "null"},
      {KUVOmxAny(inf), "null"},
      {KUVOmxAny(-inf), "null"},
      {KUVOmxAny(true), "true"},
      {KUVOmxAny(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.value), c.written);

  // Doubles at the edges: the smallest subnormal and normal values, the largest finite one, and
  // values at and beyond the 64-bit integer range. 9007199254740993.0 is 2^53 + 1, which a double
  // cannot hold, so the value tested is really 2^53.
  for (const double d : {0.1, 1.0 / 3, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                         -123456.789, 9007199254740993.0, 0x1p63, -0x1p64}) {
    const std::string written = Text(KUVOmxAny(d));
    double back = 0;
    std::from_chars(written.data(), written.data() + written.size(), back);
    // Comparing bits is stricter than comparing with ==, which would let a zero of the wrong sign
    // pass.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << written;
    // A whole number such as 2^53 is read back as an integer, so this also requires that an
    // integer and a double of the same value count as the same JSON.
    EXPECT_TRUE(SameJson(Parse(written), KUVOmxAny(d), MemberOrder::Matters)) << written;
  }
}

// Putting an existing key changes its value, and its type if need be, but not its place. "b"
// starts as a string and ends as 1 << 40 = 1099511627776, still ahead of "a". New keys go to the
// end, and a parsed object follows the same rules as a built one.
TEST(JsonWriter, MembersKeepInsertionOrderAndReplaceInPlace) {
  KUVOmxJsonObject inner;
  inner.PutString("s", "t");
  KUVOmxJsonArray list;
  list.PutInteger(1).PutString("two").PutJsonObject(KUVOmxJsonObject()).PutDouble(0.5);
  KUVOmxJsonObject object;
  object.PutString("b", "first").PutInteger("a", 2).PutJsonObject("o", inner);
  object.PutJsonArray("l", list);
  object.PutLong("b", 1LL << 40).PutDouble("z", 2.0);
  EXPECT_EQ(object.ToString().str(),
            R"({"b":1099511627776,"a":2,"o":{"s":"t"},"l":[1,"two",{},0.5],"z":2})");

  KUVOmxJsonObject parsed(Parse(R"({"z":1,"y":{"x":[true,null]},"w":"v"})"));
  parsed.PutInteger("y", 3).PutString("new", "n").PutInteger("z", 0);
  EXPECT_EQ(parsed.ToString().str(), R"({"z":0,"y":3,"w":"v","new":"n"})");
}

// Positions count from 1. With three elements, 1 to 3 replace and 4 (length + 1) appends, while 5,
// 9, 0 and -1 are refused: the array stays as it was and an assertion is reported. The puts with a
// position return no failure code that these cases could check, hence the recorder.
TEST(JsonArray, PutPositionsReplaceAppendOrAreRefused) {
  struct Case {
    const char* name;
    std::function<void(KUVOmxJsonArray&)> put;
    const char* expected;
    bool refused;
  };
  const Case cases[] = {
      {"replace first", [](KUVOmxJsonArray& a) { a.PutInteger(1, 9); }, "[9,20,30]", false},
      {"replace last", [](KUVOmxJsonArray& a) { a.PutString(3, "s"); }, R"([10,20,"s"])", false},
      {"append after last", [](KUVOmxJsonArray& a) { a.PutDouble(4, 0.5); }, "[10,20,30,0.5]",
       false},
      {"append object", [](KUVOmxJsonArray& a) { a.PutJsonObject(4, KUVOmxJsonObject()); },
       "[10,20,30,{}]", false},
      {"beyond the end", [](KUVOmxJsonArray& a) { a.PutInteger(5, 9); }, "[10,20,30]", true},
      {"position 0", [](KUVOmxJsonArray& a) { a.PutValue(0, KUVOmxAny(9)); }, "[10,20,30]", true},
      {"negative", [](KUVOmxJsonArray& a) { a.PutString(-1, "s"); }, "[10,20,30]", true},
      {"object beyond", [](KUVOmxJsonArray& a) { a.PutJsonObject(9, KUVOmxJsonObject()); },
       "[10,20,30]", true},
  };
  // Built and parsed arrays are both tried, because a parsed one starts out as a view of its
  // document and has to become the program's own before it can change.
  for (const bool parsed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (parsed ? " (parsed)" : " (built)"));
      KUVOmxJsonArray array;
      if (parsed) {
        array = KUVOmxJsonArray(Parse("[10,20,30]"));
      } else {
        array.PutInteger(10).PutInteger(20).PutInteger(30);
      }
      // Created after the array has been filled, so that a report found in it comes from the put
      // under test and not from the setup.
      const kuvtest::AssertionRecorder recorder;
      c.put(array);
      EXPECT_EQ(array.ToString().str(), c.expected);
      EXPECT_EQ(!recorder.Reports().empty(), c.refused);
    }
  }
}

// Null turns into an array on append and into a map on put, while other values of the wrong kind
// refuse with E_FAIL. Resize is more lenient: it turns even the scalar 4 into an array and fills
// new places with null. A change that fails leaves the value as it was, which is why the text is
// compared in the failing cases too.
TEST(JsonAny, ChangesFollowTheirRules) {
  struct Case {
    const char* name;
    KUVOmxAny start;
    std::function<HRESULT(KUVOmxAny&)> change;
    HRESULT result;
    const char* after;
  };
  const auto append = [](KUVOmxAny& v) { return v.Append(KUVOmxAny(7)); };
  const auto put = [](KUVOmxAny& v) { return v.MapPut("k", KUVOmxAny(7)); };
  // The last two cases pass the value to itself. What goes in is its state before the change, so
  // [1] becomes [1,[1]] and the empty map gets an empty map as its member. A value that held
  // itself would send the writer round without end.
  const Case cases[] = {
      {"append to null", KUVOmxAny(), append, S_OK, "[7]"},
      {"append to parsed array", Parse("[1]"), append, S_OK, "[1,7]"},
      {"append to a string", String("s"), append, E_FAIL, R"("s")"},
      {"append to a map", KUVOmxAny::EmptyMap(), append, E_FAIL, "{}"},
      {"put into null", KUVOmxAny(), put, S_OK, R"({"k":7})"},
      {"put replaces", Parse(R"({"a":1,"k":2,"b":3})"), put, S_OK, R"({"a":1,"k":7,"b":3})"},
      {"put into an array", KUVOmxAny::EmptyArray(), put, E_FAIL, "[]"},
      {"resize shorter", Parse("[1,2,3]"), [](KUVOmxAny& v) { return v.Resize(1); }, S_OK, "[1]"},
      {"resize longer", Parse("[1]"), [](KUVOmxAny& v) { return v.Resize(3); }, S_OK,
       "[1,null,null]"},
      {"resize a scalar", KUVOmxAny(4), [](KUVOmxAny& v) { return v.Resize(2); }, S_OK,
       "[null,null]"},
      {"resize negative", Parse("[1]"), [](KUVOmxAny& v) { return v.Resize(-1); }, E_INVALIDARG,
       "[1]"},
      {"set inside", Parse("[1,2]"), [](KUVOmxAny& v) { return v.Set(2, KUVOmxAny(false)); }, S_OK,
       "[1,false]"},
      {"set past the end", Parse("[1,2]"), [](KUVOmxAny& v) { return v.Set(3, KUVOmxAny()); },
       E_INVALIDARG, "[1,2]"},
      {"set position 0", Parse("[1,2]"), [](KUVOmxAny& v) { return v.Set(0, KUVOmxAny()); },
       E_INVALIDARG, "[1,2]"},
      {"append itself", Parse("[1]"), [](KUVOmxAny& v) { return v.Append(v); }, S_OK, "[1,[1]]"},
      {"put itself", KUVOmxAny::EmptyMap(), [](KUVOmxAny& v) { return v.MapPut("me", v); }, S_OK,
       R"({"me":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are const, so the change is made on a copy of the starting value.
    KUVOmxAny value = c.start;
    EXPECT_THAT(c.change(value), HResultIs(c.result));
    EXPECT_EQ(Text(value), c.after);
  }
}

// Copies may share their contents until one is changed, so each kind of change has to detach the
// copy first. Both origins are tried with every change, since a built value and a parsed one are
// held differently.
TEST(JsonAny, ChangingACopyNeverChangesTheOriginal) {
  KUVOmxAny built;
  built.MapPut("list", Parse("[1,2]"));
  built.MapPut("name", String("n"));
  const std::vector<std::pair<const char*, KUVOmxAny>> originals = {
      {"built", built}, {"parsed", Parse(R"({"list":[1,2],"name":"n"})")}};
  const std::vector<std::pair<const char*, std::function<void(KUVOmxAny&)>>> changes = {
      {"put", [](KUVOmxAny& v) { v.MapPut("name", KUVOmxAny(1)); }},
      {"resize", [](KUVOmxAny& v) { v.Resize(0); }},
      {"change a nested copy",
       [](KUVOmxAny& v) {
         // A member that was read out is a value of its own: setting its first element gives [9,2]
         // in this list, and the copied map shows it after the list is put back. The original must
         // keep [1,2] at both levels.
         KUVOmxAny list;
         v.MapGetValue("list", list);
         list.Set(1, KUVOmxAny(9));
         v.MapPut("list", list);
       }},
  };
  for (const auto& [origin, original] : originals) {
    for (const auto& [what, change] : changes) {
      SCOPED_TRACE(std::string(origin) + ": " + what);
      KUVOmxAny copy = original;
      change(copy);
      EXPECT_EQ(Text(original), R"({"list":[1,2],"name":"n"})");
      // The results of the changes are not looked at above. Without this check, a change that did
      // nothing would pass as one that left the original alone.
      EXPECT_NE(Text(copy), Text(original));
    }
  }
}

TEST(JsonObject, PutOnAViewOfAParsedMapLeavesTheDocumentAlone) {
  const KUVOmxAny root = Parse(R"({"s":"text","m":{"k":[1,2]}})");
  KUVOmxJsonObject view(root);
  // The first put gives the object its own list of members. The document that root still refers to
  // must not gain "n".
  view.PutInteger("n", 1);

  EXPECT_EQ(Text(root), R"({"s":"text","m":{"k":[1,2]}})");
  EXPECT_EQ(view.ToString().str(), R"({"s":"text","m":{"k":[1,2]},"n":1})");
  // Members it did not touch still point into the document: no copy was made of them.
  KUVOmxAny viewed, original;
  ASSERT_THAT(view.GetValue("s", viewed), HResultIs(S_OK));
  ASSERT_THAT(root.MapGetValue("s", original), HResultIs(S_OK));
  // The addresses are compared, not the texts: a copied string would have equal text as well, but
  // other bytes in memory.
  EXPECT_EQ(viewed.StringView().data(), original.StringView().data());
}

// The parser is stricter than the writer: invalid UTF-8 inside a string is refused, not replaced.
// Also refused are a byte order mark, a number beyond the range of a double (1e400) and anything
// but white space after the value, including a NUL. That last case needs its explicit length of 4,
// or the string would end before the NUL.
TEST(JsonParse, RefusesWhatIsNotJsonAndLeavesTheValueAlone) {
  const std::string cases[] = {
      "",
      " ",
      "{",
      "[1,]",
      R"({"a":})",
      R"({"a" 1})",
      "{'a':1}",
      "01",
      "1 2",
      "[1]x",
      "nul",
      "NaN",
      R"("abc)",
      "\"a\x01\"",
      "\"\xFF\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      R"("\x")",
      "[1e400]",
      "\xEF\xBB\xBF{}",
      std::string("[0]\0", 4),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // A value that no parse of these texts could give, so that finding 42 afterwards shows the
    // failed parse did not clear or half fill its output.
    KUVOmxAny value(42);
    EXPECT_THAT(KUVOmxJson::parse(KUVOmxUTF8String(text), value), HResultIs(KUV_E_JSON_SYNTAX));
    std::int64_t untouched = 0;
    EXPECT_THAT(value.GetInteger(untouched), HResultIs(S_OK));
    EXPECT_EQ(untouched, 42);
  }
}

// The depth counts arrays and maps together, the innermost one included, and scalars add nothing:
// 1023 brackets around {} make 1024 levels and pass, as do 1024 brackets around 1. The texts of
// 100000 levels must come back as a syntax error without exhausting the stack, whether their
// brackets are closed or not.
TEST(JsonParse, NestingIsLimitedTo1024) {
  struct Case {
    std::string text;
    HRESULT result;
  };
  const Case cases[] = {
      {Nested(1024, "[", "", "]"), S_OK},
      {Nested(1024, "[", "1", "]"), S_OK},
      {Nested(1024, R"({"a":)", "1", "}"), S_OK},
      {Nested(1023, "[", "{}", "]"), S_OK},
      {Nested(1025, "[", "", "]"), KUV_E_JSON_SYNTAX},
      {Nested(1025, "[", "1", "]"), KUV_E_JSON_SYNTAX},
      {Nested(1025, R"({"a":)", "{}", "}"), KUV_E_JSON_SYNTAX},
      {Nested(100000, "[", "", "]"), KUV_E_JSON_SYNTAX},
      {std::string(100000, '['), KUV_E_JSON_SYNTAX},
  };
  for (const Case& c : cases) {
    // The start and the size are enough to name a case. The whole text could be 100000 brackets.
    SCOPED_TRACE(c.text.substr(0, 12) + "... of " + std::to_string(c.text.size()));
    KUVOmxAny value;
    ASSERT_THAT(KUVOmxJson::parse(KUVOmxUTF8String(c.text), value), HResultIs(c.result));
    if (c.result == S_OK) {
      // The accepted texts have no white space, so writing them back gives the same bytes. This
      // also takes the writer down to the full 1024 levels.
      EXPECT_EQ(Text(value), c.text);
    }
  }
}

TEST(JsonParse, ArraysBeyondTheParsersCountKeepEveryElement) {
  // The parser counts a container's elements up to 2^24 - 1; past that they are counted anew.
  constexpr int kElements = 0xFFFFFF + 2;
  // Four elements are written here, the loop adds kElements - 4 zeros and the 7 comes last, which
  // makes kElements + 1 = 16777218, three more than the parser's count can express. The containers
  // at the front make counting anew skip whole values and not single entries.
  std::string text = R"([[],1.5,{"a":[1]},"s")";
  for (int i = 4; i < kElements; ++i) text += ",0";
  text += ",7]";
  const KUVOmxAny root = Parse(text);
  const KUVOmxView view(root);
  ASSERT_EQ(view.Size(), kElements + 1);
  EXPECT_TRUE(view[1].IsArray());
  EXPECT_EQ(view[3].Find("a").Size(), 1);
  EXPECT_EQ(view[4].StringView(), "s");
  std::int64_t last = 0;
  // The last element is reached by its position, so a count that stopped at the limit would fail
  // here as well as in Size.
  EXPECT_THAT(view[kElements + 1].GetInteger(last), HResultIs(S_OK));
  EXPECT_EQ(last, 7);
}

// Children of varied sizes: an array's and a map's, whose positions the tape does not give.
std::string VariedContainers(int count, int salt) {
  std::string array = "[";
  std::string map = "{";
  // With salt 1 the elements begin 11, {"v":"21"}, [31,[]], under the keys k11, k21, k31 in the
  // map. Each number occurs once in a container, so a look-up that lands on a neighbour shows up
  // in the text. Salts 1 and 2 give texts of equal length that differ in every number.
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i * 10 + salt);
    const std::string element = i % 3 == 0   ? "[" + n + ",[]]"
                                : i % 3 == 1 ? n
                                             : R"({"v":")" + n + R"("})";
    array += (i > 1 ? "," : "") + element;
    map += (i > 1 ? R"(,"k)" : R"("k)") + n + R"(":)" + element;
  }
  return R"({"array":)" + array + R"(],"map":)" + map + "}}";
}

// The walk from start to end gives the expected elements, and look-ups by position must agree with
// it in whatever order they come. The orders try steady steps in both directions, long strides and
// small jumps back and forth, so that a place remembered from one look-up cannot mislead the next.
TEST(JsonParse, LookUpsByPositionFindWhatTheWalkFindsInAnyOrder) {
  constexpr int kCount = 40;
  std::vector<int> forward(kCount);
  for (int i = 0; i < kCount; ++i) forward[static_cast<std::size_t>(i)] = i + 1;
  std::vector<int> backward(forward.rbegin(), forward.rend());
  // Takes 1, 8, 15 and so on to 36, then starts over at 2: each position comes up once, with a
  // long jump back between the rounds.
  std::vector<int> strided;
  for (int start = 1; start <= 7; ++start) {
    for (int i = start; i <= kCount; i += 7) strided.push_back(i);
  }
  std::vector<int> nearBy{1, 2, 9, 3, 12, 11, 30, 31, 33, 2};
  // A later document of the same shape, maybe at the same place, is not read through the first's.
  for (const int salt : {1, 2}) {
    SCOPED_TRACE(salt);
    const KUVOmxAny root = Parse(VariedContainers(kCount, salt));
    const KUVOmxAny array = root[1];
    const KUVOmxAny map = root[2];
    // Collects the elements without using positions, so the expected texts do not depend on the
    // look-ups being tested.
    const auto walk = [](const KUVOmxAny& container) {
      std::vector<std::string> walked;
      KUVOmxView(container).ForEachElement(
          [&walked](const KUVOmxView& element) { walked.push_back(Text(element.ToAny())); });
      return walked;
    };
    const std::vector<std::string> elements = walk(array);
    const std::vector<std::string> values = walk(map);
    ASSERT_EQ(elements.size(), static_cast<std::size_t>(kCount));
    // The map's values were built from the same texts as the array's elements, so one list of
    // expected texts serves both containers.
    ASSERT_EQ(values, elements);
    for (const std::vector<int>* order : {&forward, &backward, &strided, &nearBy}) {
      // The two containers in turn, each through a refilled value and a view.
      KUVOmxAny element;
      KUVOmxAny value;
      for (const int position : *order) {
        SCOPED_TRACE(position);
        const std::string& expected = elements[static_cast<std::size_t>(position - 1)];
        array.GetElement(position, element);
        map.GetElement(position, value);
        EXPECT_EQ(Text(element), expected);
        EXPECT_EQ(Text(value), expected);
        EXPECT_EQ(Text(KUVOmxView(array)[position].ToAny()), expected);
        EXPECT_EQ(KUVOmxView(map).KeyAt(position), "k" + std::to_string(position * 10 + salt));
      }
    }
  }
}

TEST(JsonParse, PaddedTextIsReadInPlaceAndNeverReferenced) {
  const std::string json = R"({"key":"value","list":["a","b"]})";
  // The length passed to the parser leaves the padding out, but the bytes must be there: the
  // parser may read past the end of the text.
  std::string buffer = json + std::string(KUVOmxJson::kPadding, ' ');
  KUVOmxAny value;
  ASSERT_THAT(KUVOmxJson::parse(KUVOmxUTF8String(buffer.data(), static_cast<long long>(json.size()),
                                                 KUVOmxUTF8String::Padded{}),
                                value),
              HResultIs(S_OK));
  // Overwrites the text and its padding within the same memory. Had the value kept a pointer into
  // the buffer, the comparison below would read x's.
  buffer.assign(buffer.size(), 'x');
  EXPECT_EQ(Text(value), json);
}

// A value taken from a document keeps that document's memory alive, and a string_view lasts as
// long as some such value does. Here name holds on for nameView, and list for its own elements,
// after root has gone.
TEST(JsonParse, ViewsOutliveTheirRootAndLaterParses) {
  KUVOmxAny name;
  std::string_view nameView;
  KUVOmxJsonArray list;
  {
    const KUVOmxAny root = Parse(R"({"items":[{"name":"alpha"},{"name":"beta"}],"n":[1.5,"x"]})");
    ASSERT_THAT(root[1][2].MapGetValue("name", name), HResultIs(S_OK));
    nameView = name.StringView();
    list = KUVOmxJsonArray(root[2]);
  }
  std::string other = "[";
  // The later documents are large and have names of their own, so memory handed out again too
  // early would be overwritten with other text and the checks at the end would see it.
  for (int i = 0; i < 20000; ++i) other += R"({"name":"overwritten ", "v":[1,2,3]},)";
  other += "0]";
  // Each parse takes the buffers the one before gave back, growing and shrinking.
  const std::string otherText = Text(Parse(other));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Text(Parse(other)), otherText);
    EXPECT_EQ(Text(Parse(R"(["s",2])")), R"(["s",2])");
  }

  EXPECT_EQ(nameView, "beta");
  EXPECT_EQ(KUVUnicodeString(name).str(), "beta");
  KUVUnicodeString text;
  EXPECT_THAT(list.GetString(2, text), HResultIs(S_OK));
  EXPECT_EQ(text.str(), "x");
}

TEST(JsonView, ReadsParsedValuesAsTheValuesDo) {
  const KUVOmxAny root = Parse(
      R"([7, 9223372036854775808, 2.5, "s", true, null, [1,2], {"a":1,"b":[],"a":"second"}])");
  const KUVOmxView view(root);
  ASSERT_EQ(view.Size(), 8);
  // Positions 0 and 9 lie outside the eight elements. There the value and the view must both
  // answer as null, and Exists is what tells such a place from a JSON null.
  for (int position = 0; position <= 9; ++position) {
    SCOPED_TRACE(position);
    const KUVOmxAny value = root[position];
    const KUVOmxView element = view[position];
    EXPECT_EQ(element.GetKind(), value.GetKind());
    EXPECT_EQ(element.Exists(), position >= 1 && position <= 8);
    EXPECT_EQ(element.Size(), value.Size());
    EXPECT_EQ(element.StringView(), value.StringView());
    // Both outputs start at -1, so the comparison also holds the two getters to the same behaviour
    // when they fail: neither may write to its output if the other does not.
    std::int64_t integers[2] = {-1, -1};
    double reals[2] = {-1, -1};
    EXPECT_EQ(element.GetInteger(integers[0]), value.GetInteger(integers[1]));
    EXPECT_EQ(element.GetDouble(reals[0]), value.GetDouble(reals[1]));
    EXPECT_EQ(integers[0], integers[1]);
    EXPECT_EQ(reals[0], reals[1]);
  }
  // Members: keys in order, the first of repeated keys found, a JSON null exists.
  const KUVOmxView map = view[8];
  EXPECT_EQ(map.KeyAt(2), "b");
  EXPECT_EQ(map.KeyAt(4), "");
  std::int64_t first = 0;
  EXPECT_THAT(map.Find("a").GetInteger(first), HResultIs(S_OK));
  EXPECT_EQ(first, 1);
  EXPECT_FALSE(map.Find("c").Exists());
  // The walk over members: every one in order, repeated keys too; nothing for other values.
  std::vector<std::pair<std::string, Kind>> walked;
  // The array and the string must add nothing, which leaves the three members of the map, with "a"
  // twice.
  for (const KUVOmxView& walkedView : {map, view[7], view[4]}) {
    walkedView.ForEachMember([&walked](std::string_view key, const KUVOmxView& value) {
      walked.emplace_back(key, value.GetKind());
    });
  }
  const std::vector<std::pair<std::string, Kind>> members{
      {"a", Kind::Integer}, {"b", Kind::Array}, {"a", Kind::String}};
  EXPECT_EQ(walked, members);
  // An absent element also has the kind Null, so IsNull alone would not show that position 6 is
  // there.
  EXPECT_TRUE(view[6].Exists() && view[6].IsNull());
  // Values built by the program and scalars have no view; an owning value outlives the root.
  const KUVOmxAny built = KUVOmxAny::EmptyArray();
  const KUVOmxAny scalar = root[1];
  EXPECT_FALSE(KUVOmxView(built).Exists());
  EXPECT_FALSE(KUVOmxView(scalar).Exists());
  KUVOmxAny kept;
  {
    const KUVOmxAny other = Parse(R"({"k":["kept"]})");
    // ToAny turns the view into a value that owns its share of the document. A bare view would be
    // left dangling when other goes out of scope.
    kept = KUVOmxView(other).Find("k").ToAny();
  }
  EXPECT_EQ(kept[1].StringView(), "kept");
}

// Kind and getter are not the same question. 9223372036854775808 is 2^63, one past the 64-bit
// signed range: its kind is Integer, yet GetInteger fails and GetDouble succeeds. Integers can be
// read as doubles, but 2.5 cannot be read as an integer and a boolean is not a number.
TEST(JsonAny, GettersAnswerOnlyForTheirKind) {
  const KUVOmxAny root =
      Parse(R"([7, 9223372036854775808, 2.5, "s", true, null, [1,2], {"a":1,"b":[]}])");
  struct Case {
    int position;
    Kind kind;
    bool integer, real, boolean;
    int size;
    const char* text;
  };
  const Case cases[] = {
      {1, Kind::Integer, true, true, false, 0, ""},  {2, Kind::Integer, false, true, false, 0, ""},
      {3, Kind::Double, false, true, false, 0, ""},  {4, Kind::String, false, false, false, 0, "s"},
      {5, Kind::Boolean, false, false, true, 0, ""}, {6, Kind::Null, false, false, false, 0, ""},
      {7, Kind::Array, false, false, false, 2, ""},  {8, Kind::Map, false, false, false, 2, ""},
      {9, Kind::Null, false, false, false, 0, ""},  // past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    const KUVOmxAny value = root[c.position];
    std::int64_t integer = -1;
    double real = -1;
    bool boolean = false;
    EXPECT_EQ(value.GetKind(), c.kind);
    EXPECT_EQ(SUCCEEDED(value.GetInteger(integer)), c.integer);
    EXPECT_EQ(SUCCEEDED(value.GetDouble(real)), c.real);
    EXPECT_EQ(SUCCEEDED(value.GetBoolean(boolean)), c.boolean);
    // A getter that fails must not have touched its output, so callers can set a default
    // beforehand.
    EXPECT_TRUE(c.integer || integer == -1);
    EXPECT_TRUE(c.real || real == -1);
    EXPECT_EQ(value.Size(), c.size);
    EXPECT_EQ(KUVUnicodeString(value).str(), c.text);
    EXPECT_EQ(value.StringView(), c.text);
  }
  double big = 0;
  root[2].GetDouble(big);
  // 2^63 is a power of two and so exact as a double, which makes the plain comparison right.
  EXPECT_EQ(big, 9223372036854775808.0);
  // A map's positions give its member values in order.
  EXPECT_EQ(Text(root[8][2]), "[]");
  EXPECT_TRUE(root[8][3].IsNull());
}

TEST(JsonObject, GettersFailForAbsentKeysAndOtherKinds) {
  const KUVOmxJsonObject object(
      Parse(R"({"i":5,"big":18446744073709551615,"d":2.5,"s":"t","o":{},"a":[],"n":null})"));
  struct Case {
    const char* key;
    bool isLong, isDouble, isString, isObject, isArray;
  };
  const Case cases[] = {
      {"i", true, true, false, false, false},   {"big", false, true, false, false, false},
      {"d", false, true, false, false, false},  {"s", false, false, true, false, false},
      {"o", false, false, false, true, false},  {"a", false, false, false, false, true},
      {"n", false, false, false, false, false}, {"absent", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    long long integer = -1;
    double real = -1;
    KUVUnicodeString text("untouched");
    KUVOmxJsonObject inner;
    // Filled with one member because "o" is empty in the document: a size of 1 afterwards means
    // untouched, 0 means refilled. The array below is marked in the same way against the empty
    // "a".
    inner.PutInteger("mark", 1);
    KUVOmxJsonArray array;
    array.PutInteger(1);
    EXPECT_EQ(SUCCEEDED(object.GetLong(c.key, integer)), c.isLong);
    EXPECT_EQ(SUCCEEDED(object.GetDouble(c.key, real)), c.isDouble);
    EXPECT_EQ(SUCCEEDED(object.GetString(c.key, text)), c.isString);
    EXPECT_EQ(SUCCEEDED(object.GetJsonObject(c.key, inner)), c.isObject);
    EXPECT_EQ(SUCCEEDED(object.GetJsonArray(c.key, array)), c.isArray);
    EXPECT_TRUE(c.isLong || integer == -1);
    EXPECT_TRUE(c.isDouble || real == -1);
    EXPECT_TRUE(c.isString || text.str() == "untouched");
    EXPECT_TRUE(c.isObject || inner.Size() == 1);
    EXPECT_TRUE(c.isArray || array.Length() == 1);
  }
}

// One object refilled from element after element, as a reading loops over an answer's results.
TEST(JsonArray, GetJsonObjectRefillsOneObjectInPlace) {
  KUVOmxJsonObject object;
  KUVOmxJsonObject first;
  long long value = 0;
  // Gives -1 when "a" is absent or not an integer, so a lost element cannot pass for one of the
  // values expected.
  auto a = [&value](const KUVOmxJsonObject& from) {
    return SUCCEEDED(from.GetLong("a", value)) ? value : -1;
  };
  {
    const KUVOmxJsonArray results(Parse(R"([{"a":1},2,{"a":3}])"));
    ASSERT_THAT(results.GetJsonObject(1, object), HResultIs(S_OK));
    // Taken before the object is refilled. The copy must stay on element 1 while the object moves
    // on, which is checked after the array has gone.
    first = object;
    // What is not an object leaves the object as it was.
    const struct {
      int position;
      HRESULT result;
      long long a;
    } steps[] = {{2, E_FAIL, 1}, {3, S_OK, 3}, {0, E_FAIL, 3}, {4, E_FAIL, 3}, {1, S_OK, 1}};
    // The object starts at 1. Position 2 is a number and leaves it so, 3 brings in 3, positions 0
    // and 4 are outside the array and keep 3, and 1 goes back to the first element.
    for (const auto& step : steps) {
      SCOPED_TRACE(step.position);
      EXPECT_EQ(results.GetJsonObject(step.position, object), step.result);
      EXPECT_EQ(a(object), step.a);
    }
    // An object changed in between (now the program's own) is refilled all the same.
    object.PutInteger("b", 2);
    ASSERT_THAT(results.GetJsonObject(3, object), HResultIs(S_OK));
    EXPECT_EQ(a(object), 3);
    // A size of 1 shows that "b" is gone: refilling replaces the object and does not merge into
    // it.
    EXPECT_EQ(object.Size(), 1);
  }
  // A copy keeps its own element, and both outlive the array they came from.
  EXPECT_EQ(a(first), 1);
  EXPECT_EQ(a(object), 3);
  // The array is a temporary that ends with this statement, so the object has to keep the document
  // alive by itself.
  ASSERT_THAT(KUVOmxJsonArray(Parse(R"([{"a":4}])")).GetJsonObject(1, object), HResultIs(S_OK));
  EXPECT_EQ(a(object), 4);
  KUVOmxJsonArray built;
  built.PutJsonObject(KUVOmxJsonObject().PutInteger("a", 7));
  ASSERT_THAT(built.GetJsonObject(1, object), HResultIs(S_OK));
  EXPECT_EQ(a(object), 7);
  EXPECT_THAT(built.GetJsonObject(2, object), HResultIs(E_FAIL));
  EXPECT_EQ(a(object), 7);
}

// A number outside the 32-bit range is refused and not cut down to fit. So are 1.0, though its
// value is whole, because it was written as a double, and the string "1". In each refusal the
// output keeps its 12.
TEST(JsonArray, GetIntegerTakesOnlyThe32BitRange) {
  const KUVOmxJsonArray array(
      Parse(R"([2147483647, -2147483648, 2147483648, -2147483649, 1.0, "1"])"));
  const struct {
    int position;
    bool accepted;
    int value;
  } cases[] = {{1, true, 2147483647}, {2, true, -2147483647 - 1},
               {3, false, 12},        {4, false, 12},
               {5, false, 12},        {6, false, 12},
               {7, false, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    int value = 12;
    EXPECT_EQ(SUCCEEDED(array.GetInteger(c.position, value)), c.accepted);
    EXPECT_EQ(value, c.value);
  }
  double real = 0;
  EXPECT_THAT(array.GetDouble(5, real), HResultIs(S_OK));
  EXPECT_EQ(real, 1.0);
}

TEST(JsonMap, IteratorAndKeyValueBlockReadMembersInOrder) {
  const KUVOmxAny map = Parse(R"({"b":1,"a":"x","c":null})");
  std::string seen;
  KUVOmxKeyString key;
  KUVOmxAny value;
  auto items = map.MapItems();
  // The iterator reports its end by failing, so this loop relies on the failure to stop, and the
  // check of what was seen is what proves that no member was missed.
  while (SUCCEEDED(items.nextItem(key, value))) {
    seen += std::string(key.view()) + "=" + Text(value) + ";";
  }
  EXPECT_EQ(seen, R"(b=1;a="x";c=null;)");
  EXPECT_EQ(key.view(), "c");  // the final E_FAIL left the outputs alone
  KUVOmxAny scalar(3);
  EXPECT_THAT(scalar.MapItems().nextItem(key, value), HResultIs(E_FAIL));

  KUVOmxKeyValueBlock block;
  ASSERT_THAT(map >> block, HResultIs(S_OK));
  ASSERT_THAT(block.GetValue("a", value), HResultIs(S_OK));
  EXPECT_EQ(value.StringView(), "x");
  EXPECT_THAT(block.GetValue("z", value), HResultIs(E_FAIL));
  EXPECT_THAT(scalar >> block, HResultIs(E_FAIL));
  // "a" was found a moment ago: reading a value that is not a map empties the block, unlike the
  // getters above, which leave their outputs alone when they fail.
  EXPECT_THAT(block.GetValue("a", value), HResultIs(E_FAIL));
}

// Each file is parsed twice, from a copied text and in place, and the two must agree in their
// result and in their value. What was accepted is then written and parsed again and must come back
// the same, with its members in the same order.
TEST(JsonParse, TestSuiteCorpusAndRoundTrip) {
  const std::filesystem::path corpus = NAVINDEX_TESTDATA_DIR "/JSONTestSuite";
  ASSERT_TRUE(std::filesystem::is_directory(corpus));
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(name);
    // Binary mode keeps the bytes as they are. Translated line ends would change what some files
    // test.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    KUVOmxAny value;
    const HRESULT copied = KUVOmxJson::parse(KUVOmxUTF8String(text), value);
    // The in-place path gives the same answer.
    std::string padded = text + std::string(KUVOmxJson::kPadding, '\0');
    KUVOmxAny inPlace;
    EXPECT_EQ(KUVOmxJson::parse(KUVOmxUTF8String(padded.data(), static_cast<long long>(text.size()),
                                                 KUVOmxUTF8String::Padded{}),
                                inPlace),
              copied);
    // In this suite the first letter of a name gives the expected outcome: y must be accepted and
    // n refused. For the rest either answer will do, but it has to be one of these two codes and
    // not some other error.
    switch (name[0]) {
      case 'y':
        ASSERT_THAT(copied, HResultIs(S_OK));
        break;
      case 'n':
        ASSERT_THAT(copied, HResultIs(KUV_E_JSON_SYNTAX));
        break;
      default:
        ASSERT_TRUE(copied == S_OK || copied == KUV_E_JSON_SYNTAX);
        break;
    }
    if (copied != S_OK) continue;
    EXPECT_TRUE(SameJson(value, inPlace, MemberOrder::Matters));
    KUVOmxAny again;
    ASSERT_THAT(KUVOmxJson::parse(KUVOmxUTF8String(Text(value)), again), HResultIs(S_OK))
        << Text(value);
    EXPECT_TRUE(SameJson(value, again, MemberOrder::Matters)) << Text(value);
  }
}

}  // namespace
