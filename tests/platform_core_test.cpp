// Texts, lists, math, identifiers, arguments and time of the platform layer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unordered_map>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "navindex/KUVMath.h"
#include "navindex/KUVPLMID.h"
#include "navindex/KUVSystem.h"
#include "navindex/KUVText.h"
#include "navindex/KUVTime.h"

namespace {

using kuvtest::HResultIs;

// Compare tells three grades of likeness: 2 for the same text, 1 when the texts differ in ASCII
// letter case alone, 0 for everything else. A shared beginning is no match, so "Sphere" gives 0,
// and case folding does not reach accented letters, so "é" against "É" is 0 as well. Code that
// tests for 2 is case-sensitive, while code that tests for non-zero is not.
TEST(UnicodeString, CompareGivesTwoOnlyForIdenticalTexts) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {{"SphereQuery", "SphereQuery", 2},
                        {"SphereQuery", "spherequery", 1},
                        {"SphereQuery", "Sphere", 0},
                        {"", "", 2},
                        {"é", "É", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(KUVUnicodeString(c.a).Compare(c.b), c.expected) << c.a << c.b;
}

// The text has 11 characters in 13 bytes, since each accented letter takes two in UTF-8. The colon
// is character 5 but byte 6, so an index counted in bytes would show up in the checks that follow.
TEST(UnicodeString, PositionsCountCharactersNotBytes) {
  const KUVUnicodeString text("h\xC3\xA9llo:w\xC3\xB6rld");  // "héllo:wörld"
  EXPECT_EQ(text.GetLengthInChar(), 11);
  EXPECT_EQ(text.SearchSubString(":", 0, 1), 5);
  // A length beyond the end is clipped: from character 6 there are five characters left, and
  // asking for 100 returns just those.
  EXPECT_EQ(text.SubString(6, 100), KUVUnicodeString("w\xC3\xB6rld"));
  EXPECT_EQ(text.SubString(1, 1), KUVUnicodeString("\xC3\xA9"));
  // The start is a character position too. Character 6 is the one after the colon, so nothing is
  // found; a start taken as a byte offset would land on the colon itself and find it.
  EXPECT_EQ(text.SearchSubString(":", 6, 1), -1);
  EXPECT_EQ(text.SearchSubString("x", 0, 1), -1);
  // A stray byte is a character of its own.
  EXPECT_EQ(KUVUnicodeString("a\xFF"
                             "b")
                .GetLengthInChar(),
            3);
}

// The whole text must be one signed decimal number that fits 32 bits. Leading blanks, trailing
// letters, a lone or doubled sign, fractions and hexadecimal are refused rather than read as far
// as they go.
TEST(UnicodeString, ConvertToNumReadsOnlyWholeDecimal32BitNumbers) {
  struct Case {
    const char* text;
    HRESULT result;
    int value;
  };
  // The smallest value is written as -2147483647 - 1 because the literal 2147483648 does not fit
  // an int. That same number as text is one above the largest int and has to fail instead of
  // wrapping to a negative value.
  const Case cases[] = {{"1234", S_OK, 1234},
                        {"-17", S_OK, -17},
                        {"+5", S_OK, 5},
                        {"2147483647", S_OK, 2147483647},
                        {"-2147483648", S_OK, -2147483647 - 1},
                        {"2147483648", E_FAIL, 0},
                        {"12abc", E_FAIL, 0},
                        {" 12", E_FAIL, 0},
                        {"", E_FAIL, 0},
                        {"+", E_FAIL, 0},
                        {"+-3", E_FAIL, 0},
                        {"1.5", E_FAIL, 0},
                        {"0x10", E_FAIL, 0}};
  for (const Case& c : cases) {
    // Starting from 99 shows that the call writes in both outcomes: a failed conversion sets the
    // value to 0 and does not keep what the caller had there.
    int value = 99;
    EXPECT_THAT(KUVUnicodeString(c.text).ConvertToNum(&value, "%d"), HResultIs(c.result)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// The recorder is created before the list is used so that it collects the assertion reports. The
// two valid reads leave it empty; positions 3 and 0 then add one report each and still return an
// empty text, so a wrong position is reported without ending the program.
TEST(Lists, PositionsCountFromOneAndOutOfRangeIsReported) {
  kuvtest::AssertionRecorder assertions;
  KUVListValKUVUnicodeString list;
  list.Append("a");
  list.Append("b");
  EXPECT_EQ(list.Size(), 2);
  EXPECT_EQ(list[1], KUVUnicodeString("a"));
  EXPECT_EQ(list[2], KUVUnicodeString("b"));
  EXPECT_TRUE(assertions.Reports().empty());
  EXPECT_TRUE(list[3].IsEmpty());
  EXPECT_TRUE(list[0].IsEmpty());
  EXPECT_EQ(assertions.Reports().size(), 2u);
}

// A quarter turn about z: the x axis goes to y and the y axis to -x. Its matrix is not
// symmetric, so reading the coefficients row by row instead of column by column would turn the
// other way.
const double kQuarterTurnZ[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 20, 30};

// The twelve coefficients are the images of the x, y and z axes, three numbers each, followed by
// the translation. For the point (1,0,0) the first column gives (0,1,0), and adding (10,20,30)
// makes (10,21,30).
TEST(MathTransformation, CoefficientsAreColumnsThenTranslation) {
  const KUVMathTransformation turn(kQuarterTurnZ);
  const KUVMathPoint image = turn * KUVMathPoint(1, 0, 0);
  EXPECT_EQ(image, KUVMathPoint(10, 21, 30));
  EXPECT_EQ(turn * KUVMathPoint(0, 1, 0), KUVMathPoint(9, 20, 30));
  // A vector is a direction and takes the turn without the translation, so the result is (0,1,0)
  // where the point with the same coordinates gave (10,21,30).
  EXPECT_EQ(turn * KUVMathVector(1, 0, 0), KUVMathVector(0, 1, 0));

  double read[12] = {};
  turn.GetCoef(read, 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(read[i], kQuarterTurnZ[i]);

  // A default-built transformation is the identity. SetCoef then replaces all of it, which makes
  // it equal to one constructed from the same array.
  KUVMathTransformation set;
  EXPECT_EQ(set * KUVMathPoint(1, 2, 3), KUVMathPoint(1, 2, 3));
  set.SetCoef(kQuarterTurnZ, 12);
  EXPECT_EQ(set, turn);
}

TEST(MathTransformation, CompositionAppliesTheRightOperandFirst) {
  // A pure shift of 5 along x and a pure turn do not commute, so the two orders give different
  // points and a swapped composition cannot go unnoticed.
  const double move[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 0, 0};
  const double turnOnly[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0};
  const KUVMathTransformation translate(move);
  const KUVMathTransformation turn(turnOnly);
  const KUVMathPoint p(1, 0, 0);
  EXPECT_EQ((turn * translate) * p, turn * (translate * p));  // (6,0,0) turned: (0,6,0)
  EXPECT_EQ((turn * translate) * p, KUVMathPoint(0, 6, 0));
  // In this order the point is turned first, from (1,0,0) to (0,1,0), and then shifted to (5,1,0).
  EXPECT_EQ((translate * turn) * p, KUVMathPoint(5, 1, 0));
  // 9 + 16 + 144 is 169, whose root is exactly 13, so the doubles can be compared without a
  // tolerance.
  EXPECT_EQ(KUVMathPoint(0, 0, 0).DistanceTo(KUVMathPoint(3, 4, 12)), 13.0);
}

// One table covers a simple identifier, a path of three and the null identifier. A path has no
// physical id of its own and gives an empty text. For the null identifier IsComplex succeeds with
// 0, but IsSimple fails while its flag still reads 1, so a caller has to check the result before
// the flag.
TEST(PLMID, SimpleAndPathIdentifiers) {
  const KUVPLMID simple = kuvtest::MakeId("P1");
  const KUVPLMID path = kuvtest::MakePath({"R", "I1", "I2"});
  struct Case {
    const KUVPLMID* id;
    unsigned char complex;
    HRESULT simpleResult;
    unsigned char simpleFlag;
    int size;
    const char* physicalId;
  };
  const Case cases[] = {{&simple, 0, S_OK, 1, 1, "P1"},
                        {&path, 1, S_OK, 0, 3, ""},
                        {&KUVPLMID_Null, 0, E_FAIL, 1, 0, ""}};
  for (const Case& c : cases) {
    // 7 is neither of the two answers, so a call that returned S_OK without writing the flag would
    // be noticed.
    unsigned char complex = 7;
    EXPECT_THAT(c.id->IsComplex(complex), HResultIs(S_OK));
    EXPECT_EQ(complex, c.complex);
    unsigned char flag = 1;
    KUVPLMID_Simple elementary;
    EXPECT_EQ(c.id->IsSimple(flag, elementary), c.simpleResult);
    EXPECT_EQ(flag, c.simpleFlag);
    EXPECT_EQ(c.id->Size(), c.size);
    EXPECT_EQ(c.id->GetPhysicalId().ToString(), c.physicalId);
  }

  KUVListValKUVPLMID elements;
  ASSERT_THAT(path.GetElementaryPath(elements), HResultIs(S_OK));
  ASSERT_EQ(elements.Size(), 3);
  EXPECT_EQ(elements[1], kuvtest::MakeId("R"));
  EXPECT_EQ(elements[3].GetPhysicalId().ToString(), "I2");
  // A failed call leaves the caller's list as it was: it still holds the three elements of the
  // path read before.
  EXPECT_THAT(KUVPLMID_Null.GetElementaryPath(elements), HResultIs(E_FAIL));
  EXPECT_EQ(elements.Size(), 3);
}

TEST(PLMID, GeneratedIdentifierCarriesItsIds) {
  const unsigned char byte = 1;
  KUVPLMTypeId type;
  ASSERT_THAT(KUVPLMTypeH("ProductReference", KUVPLMRepositoryName_Null).GetPLMTypeId(type),
              HResultIs(S_OK));
  // An empty type name is refused, and the type filled by the call before stays intact: it goes
  // into the identifier below, whose type name is still ProductReference.
  EXPECT_THAT(KUVPLMTypeH("", KUVPLMRepositoryName_Null).GetPLMTypeId(type), HResultIs(E_FAIL));
  KUVPLMID_Simple id;
  ASSERT_THAT(KUVPLMID_Simple_Builder::GeneratePLMID(
                  KUVPLMRepositoryName("PLM1"), KUVPLMID_RepositoryLocation(1, &byte), type,
                  KUVPLMID_Any::Of("PH"), KUVPLMID_Any::Of("MA"), KUVPLMID_Any::Of("LO"), id),
              HResultIs(S_OK));
  KUVUnicodeString text;
  EXPECT_THAT(id.GetPhysicalIdAsString(text), HResultIs(S_OK));
  EXPECT_EQ(text, KUVUnicodeString("PH"));
  EXPECT_EQ(id.GetMajorId().ToString(), "MA");
  EXPECT_EQ(id.GetTypeId().TypeName(), "ProductReference");

  // With a default location and three null ids no identifier is built, and the output object stays
  // null.
  KUVPLMID_Simple untouched;
  EXPECT_THAT(KUVPLMID_Simple_Builder::GeneratePLMID(
                  KUVPLMRepositoryName("PLM1"), KUVPLMID_RepositoryLocation(), type,
                  KUVPLMID_Any_Null, KUVPLMID_Any_Null, KUVPLMID_Any_Null, untouched),
              HResultIs(E_INVALIDARG));
  EXPECT_TRUE(untouched.IsNull());
}

// Hash and equality go by content: the second Of("A") is a separate object, yet it finds the first
// one's entry and overwrites 1 with 3. An empty text becomes the null id, so the two cannot be
// told apart as keys.
TEST(PLMID, AnyKeysHashMaps) {
  std::unordered_map<KUVPLMID_Any, int> map;
  map[KUVPLMID_Any::Of("A")] = 1;
  map[KUVPLMID_Any::Of("B")] = 2;
  map[KUVPLMID_Any::Of("A")] = 3;
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(KUVPLMID_Any::Of("A")), 3);
  EXPECT_TRUE(KUVPLMID_Any::Of("").IsNull());
  EXPECT_EQ(KUVPLMID_Any::Of(""), KUVPLMID_Any_Null);
}

TEST(PLMID, IdentifierFromTextsSharesItsAllocationWithItsIds) {
  const unsigned char byte = 1;
  const KUVPLMRepositoryName repository("PLM1");
  const KUVPLMID_RepositoryLocation location(1, &byte);
  const std::string physical = "0123456789ABCDEF0123456789ABCDEF";
  KUVPLMID_Any kept;
  {
    KUVPLMID_Simple id;
    ASSERT_THAT(KUVPLMID_Simple_Builder::GeneratePLMIDFromTexts(
                    repository, location, KUVPLMTypeId("ProductInstance"), physical, "", "LO", id),
                HResultIs(S_OK));
    EXPECT_EQ(id.GetPhysicalId().ToString(), physical);
    // An empty major id is accepted and reads back as null. Of the three texts it is the physical
    // id that must not be empty, as the last case of this test shows.
    EXPECT_TRUE(id.GetMajorId().IsNull());
    EXPECT_EQ(id.GetTypeId().TypeName(), "ProductInstance");
    // The same identifier built from separate ids must compare equal, so equality rests on the
    // contents and not on how the memory is laid out.
    KUVPLMID_Simple same;
    ASSERT_THAT(
        KUVPLMID_Simple_Builder::GeneratePLMID(
            repository, location, KUVPLMTypeId("ProductInstance"), KUVPLMID_Any::OfText(physical),
            KUVPLMID_Any_Null, KUVPLMID_Any::OfText("LO"), same),
        HResultIs(S_OK));
    EXPECT_EQ(id, same);
    // This copy is the one id that leaves the scope. When the identifier is destroyed, the copy
    // has to keep the shared memory alive for its text to be readable below.
    kept = id.GetLogicalId();
  }
  // The id outlives its identifier; the identifier's memory goes with the last of them.
  EXPECT_EQ(kept.ToString(), "LO");
  kept = KUVPLMID_Any::OfText("other");
  EXPECT_EQ(kept.ToString(), "other");

  // Physical ids of every length find their place in the block, whether it can put them in the
  // control block's cache line or not.
  for (const std::size_t length : {1, 7, 8, 31, 32, 33, 40, 41, 64, 200}) {
    // The lengths step across the edges 7 to 8, 31 to 33 and 40 to 41. All three ids are read back
    // each time, because a physical id put in the wrong place would overwrite or shift its
    // neighbours.
    const std::string text(length, 'P');
    KUVPLMID_Simple id;
    ASSERT_THAT(KUVPLMID_Simple_Builder::GeneratePLMIDFromTexts(
                    repository, location, KUVPLMTypeId(), text, "MA", "LO", id),
                HResultIs(S_OK));
    EXPECT_EQ(id.GetPhysicalId().ToString(), text);
    EXPECT_EQ(id.GetMajorId().ToString(), "MA");
    EXPECT_EQ(id.GetLogicalId().ToString(), "LO");
  }

  KUVPLMID_Simple untouched;
  EXPECT_THAT(KUVPLMID_Simple_Builder::GeneratePLMIDFromTexts(repository, location, KUVPLMTypeId(),
                                                              "", "MA", "LO", untouched),
              HResultIs(E_INVALIDARG));
  EXPECT_TRUE(untouched.IsNull());
}

TEST(PLMTypes, IsKindOfFollowsDeclaredParents) {
  // The registry is shared by the whole process, so the test empties it both before and after:
  // earlier declarations must not change the answers here, and these must not reach later tests.
  KUVPLMTypeRegistry::Reset();
  // The core relation serves as a parent right after the reset, so it is known without being
  // declared. Other parents have to be declared first, which is why "Orphan" fails; an empty
  // parent starts a separate root.
  ASSERT_THAT(KUVPLMTypeRegistry::DeclareType("ProductInstance", PLMType_CoreRelation),
              HResultIs(S_OK));
  ASSERT_THAT(KUVPLMTypeRegistry::DeclareType("MyInstance", "ProductInstance"), HResultIs(S_OK));
  ASSERT_THAT(KUVPLMTypeRegistry::DeclareType("ProductReference", ""), HResultIs(S_OK));
  EXPECT_THAT(KUVPLMTypeRegistry::DeclareType("Orphan", "Unknown"), HResultIs(E_INVALIDARG));
  // Accepting this would close a loop, from the core relation over MyInstance and ProductInstance
  // back to the core relation, and a walk up the parents would not end.
  EXPECT_THAT(KUVPLMTypeRegistry::DeclareType(PLMType_CoreRelation, "MyInstance"),
              HResultIs(E_INVALIDARG));

  struct Case {
    const char* type;
    HRESULT expected;
  };
  // A known type of another kind gives S_FALSE, which SUCCEEDED also accepts, so callers must
  // compare with S_OK. An undeclared or empty type gives E_FAIL instead. MyInstance reaches the
  // core relation in two steps, through ProductInstance.
  const Case cases[] = {{"MyInstance", S_OK},         {"ProductInstance", S_OK},
                        {PLMType_CoreRelation, S_OK}, {"ProductReference", S_FALSE},
                        {"NeverDeclared", E_FAIL},    {"", E_FAIL}};
  for (const Case& c : cases) {
    const KUVPLMTypeDescriptor descriptor(KUVPLMTypeH(c.type, KUVPLMRepositoryName_Null));
    EXPECT_THAT(descriptor.IsKindOf(PLMType_CoreRelation), HResultIs(c.expected)) << c.type;
  }
  KUVPLMTypeRegistry::Reset();
}

// Both spellings are taken, a name followed by its value and a name joined to it by "=", with one
// dash or two. The bare "word" belongs to no option and is passed over. The arguments are
// process-wide, so the test clears them at its end.
TEST(ApplicationArguments, CommandLineAndOccurrences) {
  const char* argv[] = {"navindex", "-Url", "http://host", "--tenant=T1", "word", "-tenant", "T2"};
  EXPECT_THAT(HLMSysApplicationArguments::SetFromCommandLine(7, argv), HResultIs(S_OK));
  int occurrence = 0;
  int count = 0;
  KUVUnicodeString value;
  EXPECT_THAT(HLMSysTSGetArg("Url", occurrence, count, value), HResultIs(S_OK));
  EXPECT_EQ(value, KUVUnicodeString("http://host"));
  KUVSysTSUnicodeString tenant;
  // The occurrence asked for counts from zero, and count returns how many there are. Occurrence 1
  // of "tenant" is therefore the second one, T2, although the two were spelled differently.
  occurrence = 1;
  EXPECT_THAT(HLMSysTSGetArg("tenant", occurrence, count, tenant), HResultIs(S_OK));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(tenant.str(), "T2");
  occurrence = 0;
  KUVUnicodeString untouched("keep");
  EXPECT_THAT(HLMSysTSGetArg("absent", occurrence, count, untouched), HResultIs(E_FAIL));
  EXPECT_EQ(untouched, KUVUnicodeString("keep"));

  // An option at the end with no value makes the whole command line fail.
  const char* dangling[] = {"navindex", "-Url"};
  EXPECT_THAT(HLMSysApplicationArguments::SetFromCommandLine(2, dangling), HResultIs(E_INVALIDARG));
  HLMSysApplicationArguments::Clear();
  EXPECT_THAT(HLMSysTSGetArg("Url", occurrence, count, value), HResultIs(E_FAIL));
}

TEST(Time, ConvertToStringUsesTheSettableClock) {
  // The clock is fixed at 14:05:09 on 3 February 2025, so the expected text is exact and also
  // shows that each field is padded with zeros.
  const kuvtest::ScopedClock clock(kuvtest::LocalTime(2025, 2, 3, 14, 5, 9));
  const KUVTime now = KUVTime::GetCurrentLocalTime();
  EXPECT_EQ(now.ConvertToString("%Y%m%d_%H%M%S", KUVTz(1)), KUVUnicodeString("20250203_140509"));
  EXPECT_TRUE(now.ConvertToString("", KUVTz(1)).IsEmpty());
}

TEST(Time, UtcSelector) {
  // At second 0 the UTC text is the same on every machine, whatever its time zone, so a selector
  // that fell back to local time would differ wherever the zone is not UTC.
  const KUVTime epoch{std::chrono::system_clock::from_time_t(0)};
  EXPECT_EQ(epoch.ConvertToString("%Y-%m-%d %H:%M:%S", KUVTz(KUVTz::kUtc)),
            KUVUnicodeString("1970-01-01 00:00:00"));
}

// The result-code matcher of the testing library: its messages name the codes.
TEST(ResultCodes, MatcherMessagesNameTheCodes) {
  struct Case {
    HRESULT code;
    const char* name;
  };
  const Case cases[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_FAIL, "E_FAIL"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {KUV_E_JSON_SYNTAX, "KUV_E_JSON_SYNTAX"},
      // Codes without a name: eight hexadecimal digits, upper case.
      {static_cast<HRESULT>(0x8000FFFEu), "0x8000FFFE"},
      {2, "0x00000002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kuvtest::ResultName(c.code), c.name);
    const testing::Matcher<HRESULT> matcher = HResultIs(c.code);
    EXPECT_TRUE(matcher.Matches(c.code));
    EXPECT_EQ(testing::DescribeMatcher<HRESULT>(matcher), std::string("is ") + c.name);
    EXPECT_EQ(testing::DescribeMatcher<HRESULT>(matcher, true), std::string("is not ") + c.name);
    // Any code other than the expected one will do for the mismatch; S_OK steps in when E_FAIL
    // itself is being tested.
    const HRESULT other = c.code == E_FAIL ? S_OK : E_FAIL;
    testing::StringMatchResultListener listener;
    EXPECT_FALSE(matcher.MatchAndExplain(other, &listener));
    EXPECT_EQ(listener.str(), "which is " + kuvtest::ResultName(other));
  }
}

}  // namespace
