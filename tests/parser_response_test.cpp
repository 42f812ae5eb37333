// The response parser: error answers, the hit and path readings of both query kinds and the parsed
// objects (the attribute-fetch readings are in parser_fetch_test.cpp). WBXNav_CloudOnPremise is
// read when the library loads, so the cloud cases run in a process of their own (see
// tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "answer_fixtures.h"
#include "answer_types.h"
#include "navindex/KUVOmxIOUtils.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"

namespace {

using kuvtest::HResultIs;

// GTEST_SKIP returns from the function it stands in, so this macro has to be used directly in a
// test body; in a helper it would leave only the helper and the test would go on. It expands to a
// complete if block, which is why its uses carry no semicolon.
#define REQUIRE_CLOUD(cloud)                                                       \
  if (!kuvtest::EnvironmentIs("WBXNav_CloudOnPremise", (cloud) ? "" : nullptr)) {  \
    GTEST_SKIP() << "needs WBXNav_CloudOnPremise " << ((cloud) ? "set" : "unset"); \
  }

using navtest::MakeParser;
using navtest::ParserPtr;

// A parser over an answer of one hit, P1, with these other members.
ParserPtr MakeHitParser(const std::string& members, queryType type) {
  // The members are spliced in behind the comma after the resourceid, so they must be at least one
  // JSON member without the enclosing braces. For example "pqmvvs":"U" gives one result holding
  // resourceid P1 and pqmvvs U, while an empty text would leave a dangling comma.
  return MakeParser(R"({"results":[{"resourceid":"P1",)" + members + "}]}", nullptr, type);
}

// What one path callback received.
struct PathCall {
  std::vector<std::string> ids;  // physical ids
  std::vector<std::array<double, 12>> matrices;
  // The count as the parser passed it in, recorded before the processor puts its own number there.
  int matrixCount = 0;
  std::string url;
  int timeStamp = 0;
  std::string type;
  // Both corner lists run parallel to ids: one entry for each id passed, with zeros where the
  // element has no box.
  std::vector<KUVMathPoint> minCorners;
  std::vector<KUVMathPoint> maxCorners;
};

// Records each callback by value, so that a test can look at the calls after the parse, when the
// parser has already deleted the matrices it handed over. Setting newCount beforehand makes the
// processor change the count on its way out.
class RecordingProcessor : public ZUNINAVIndexV2Processor {
public:
  HRESULT ProcessPath(KUVListValKUVPLMID& ids, KUVRawCollPV& matrices, int& matrixCount,
                      KUVUnicodeString& url, int& timeStamp, KUVUnicodeString& type,
                      KUVListValKUVMathPoint& minCorners,
                      KUVListValKUVMathPoint& maxCorners) override {
    PathCall call;
    for (const KUVPLMID& id : ids) call.ids.emplace_back(id.GetPhysicalId().ToString());
    // The list holds untyped pointers, so the cast has to name the type the parser stored. Only
    // the coefficients are kept, because the pointers do not outlive the callback.
    for (void* matrix : matrices) {
      call.matrices.push_back(static_cast<KUVMathTransformation*>(matrix)->Coefficients());
    }
    call.matrixCount = matrixCount;
    call.url = url.str();
    call.timeStamp = timeStamp;
    call.type = type.str();
    for (const KUVMathPoint& p : minCorners) call.minCorners.push_back(p);
    for (const KUVMathPoint& p : maxCorners) call.maxCorners.push_back(p);
    calls.push_back(call);
    // This comes after the recording, so the stored call still shows the parser's own count while
    // the parser sees the changed one.
    if (newCount) matrixCount = *newCount;
    return result;
  }

  std::vector<PathCall> calls;
  HRESULT result = S_OK;
  std::optional<int> newCount;  // what the processor leaves in matrixCount
};

// Nine numbers for the 3x3 part and then three for the translation, the same order as in the
// matrix text.
constexpr std::array<double, 12> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
// Differs from the identity only in the last three numbers, so a matrix read from a text cannot be
// mistaken for one supplied because of the hit's type.
constexpr std::array<double, 12> kShift{1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30};

// Drops the result code on purpose: the look-up fails when the parser has no records and succeeds
// without touching the pointer when the id is unknown. Starting from null makes both cases come
// back as null. The tests use the object while the parser lives and do not delete it.
ZUNNavIndexV23DParsedObject* Find(ZUNNavIndexV23DQueryParser& parser, const char* physicalId) {
  KUVPLMID_Any id = KUVPLMID_Any::Of(physicalId);
  ZUNNavIndexV23DParsedObject* object = nullptr;
  parser.GetParsed3DObject(id, object);
  return object;
}

// Turns a null matrix into an empty optional, so that one comparison checks both whether there is
// a matrix and what its coefficients are.
std::optional<std::array<double, 12>> MatrixOf(const ZUNNavIndexV23DParsedObject& object) {
  if (!object.Matrix()) return std::nullopt;
  return object.Matrix()->Coefficients();
}

using navtest::DeclaredTypes;

// ---- Error answers and the top level ----

TEST(ParserErrors, InvalidConfigIsShownOtherErrorsAreNot) {
  struct Case {
    const char* name;
    std::string body;
    HRESULT result;
    // The popup messages expected, in order; an empty list means that nothing may be shown.
    std::vector<std::string> shown;
  };
  // Three outcomes are told apart. A non-empty errors array gives S_OK whether or not anything is
  // shown, an answer with neither results nor errors gives E_FAIL, and a body that cannot be read
  // as JSON gives the syntax code. The message is the code plus the part of the reason after its
  // first colon, so "a:b:c" shows "b:c", a reason without a colon is shown whole and "Config:"
  // leaves nothing to show.
  const Case cases[] = {
      {"invalid config",
       R"({"errors":[{"reason":"Config:Index missing","code":"INVALID_CONFIG"}]})",
       S_OK,
       {"INVALID_CONFIG: Index missing"}},
      {"reason without colon",
       R"({"errors":[{"reason":"Index missing","code":"INVALID_CONFIG"}]})",
       S_OK,
       {"INVALID_CONFIG: Index missing"}},
      {"after the first colon",
       R"({"errors":[{"reason":"a:b:c","code":"INVALID_CONFIG"}]})",
       S_OK,
       {"INVALID_CONFIG: b:c"}},
      {"nothing after the colon",
       R"({"errors":[{"reason":"Config:","code":"INVALID_CONFIG"}]})",
       S_OK,
       {}},
      {"other code",
       R"({"errors":[{"reason":"Config:Index missing","code":"TIMEOUT"}]})",
       S_OK,
       {}},
      {"code in other case", R"({"errors":[{"reason":"C:x","code":"invalid_config"}]})", S_OK, {}},
      {"no reason", R"({"errors":[{"code":"INVALID_CONFIG"}]})", S_OK, {}},
      {"only the first error",
       R"({"errors":[{"reason":"C:one","code":"OTHER"},
                                              {"reason":"C:two","code":"INVALID_CONFIG"}]})",
       S_OK,
       {}},
      {"empty results, errors",
       R"({"results":[],"errors":[{"reason":"C:x","code":"INVALID_CONFIG"}]})",
       S_OK,
       {"INVALID_CONFIG: x"}},
      {"results not an array",
       R"({"results":{"a":1},"errors":[{"reason":"C:x","code":"E"}]})",
       S_OK,
       {}},
      {"error not an object", R"({"errors":[7]})", S_OK, {}},
      {"empty results", R"({"results":[]})", E_FAIL, {}},
      {"empty results and errors", R"({"results":[],"errors":[]})", E_FAIL, {}},
      {"neither", R"({"other":1})", E_FAIL, {}},
      {"not an object", R"([1,2])", E_FAIL, {}},
      {"malformed", R"({"results":[)", KUV_E_JSON_SYNTAX, {}},
      {"not UTF-8",
       "{\"errors\":[{\"reason\":\"C:\xff\",\"code\":\"INVALID_CONFIG\"}]}",
       KUV_E_JSON_SYNTAX,
       {}},
      {"empty body", "", KUV_E_JSON_SYNTAX, {}},
  };
  for (const Case& c : cases) {
    // Made anew for each case and before the parse, so that it holds the popups of this case
    // alone.
    const kuvtest::NotificationRecorder notifications;
    RecordingProcessor processor;
    const ParserPtr parser = MakeParser(c.body, &processor, NavIndexQuery3D);
    EXPECT_THAT(parser->ParseQueryResponse(), HResultIs(c.result)) << c.name;
    std::vector<std::string> shown;
    for (const KUVNotification& n : notifications.Notifications()) {
      shown.push_back(n.message.str());
      EXPECT_EQ(n.name.str(), "POPUP") << c.name;
      EXPECT_EQ(n.style, 0x4000) << c.name;
      EXPECT_TRUE(n.title.IsEmpty()) << c.name;
    }
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_TRUE(processor.calls.empty()) << c.name;
  }
}

TEST(ParserErrors, ErrorAnswersReadNoPaths) {
  RecordingProcessor processor;
  const ParserPtr parser =
      MakeParser(R"({"errors":[{"reason":"x","code":"E"}],"results":[{"Path":["P1"]}],"x":0})",
                 &processor, NavIndexQuery3D);
  // "results" is not empty, so the errors are not looked at and the path is read.
  EXPECT_THAT(parser->ParseQueryResponse(), HResultIs(S_OK));
  // P1 has no record here, yet the path still counts as one call: elements without a record are
  // dropped from the list of ids, not the path itself.
  EXPECT_EQ(processor.calls.size(), 1u);
}

// A stream that cannot be read.
class BrokenStream final : public KUVIOmxInputStream {
public:
  int GetState() const noexcept override { return 0; }
  // Fails with a code of its own, which the test expects to get back unchanged from each reading.
  HRESULT Read(char*, long long, long long& read) noexcept override {
    read = 0;
    return E_UNEXPECTED;
  }
  long long Remaining() const noexcept override { return -1; }

private:
  // A private destructor rules out stack objects and a plain delete, so the stream can only go
  // through Release, as a counted object should.
  ~BrokenStream() override = default;
};

TEST(ParserStream, UnreadableStreamIsReportedToTheDeveloper) {
  // The parser's three ways of reading the stream; each of them has to report the same failure.
  enum class Reading { Answer, Texts, Entries };
  for (const Reading reading : {Reading::Answer, Reading::Texts, Reading::Entries}) {
    const kuvtest::AssertionRecorder assertions;
    auto* stream = new BrokenStream();
    ParserPtr parser(new ZUNNavIndexV23DQueryParser(stream, nullptr, NavIndexQuery3D));
    // The parser holds its own reference, so the test gives up the one from new at once. The
    // parser's is then the last, and the stream goes with it.
    stream->Release();
    KUVListValKUVUnicodeString values;
    // Both output lists start with one entry, so that the checks below can show that a failed
    // reading neither clears nor extends what the caller passed in.
    values.Append("kept");
    std::vector<ZUNNavIndexV2AttributeValue> entries(1);
    const HRESULT result = reading == Reading::Answer ? parser->ParseQueryResponse()
                           : reading == Reading::Texts
                               ? parser->ParseQuerytoPLMIDs(values)
                               : parser->ParseQueryToAttributeValues(entries);
    EXPECT_THAT(result, HResultIs(E_UNEXPECTED));
    EXPECT_EQ(values.Size(), 1);
    EXPECT_EQ(entries.size(), 1u);
    ASSERT_EQ(assertions.Reports().size(), 1u);
    EXPECT_EQ(assertions.Reports()[0].file,
              "ZUNNavIndexV2Services.m/src/ZUNNavIndexV23DQueryParser");
    if (reading == Reading::Answer) {
      // The reported line is a fixed number in the parser's report, checked only for the answer
      // reading; the other two are held to the file name alone.
      EXPECT_EQ(assertions.Reports()[0].line, 117);
    }
  }
  // Without a stream there is nothing to read either.
  const kuvtest::AssertionRecorder assertions;
  // A null stream is accepted by the constructor and comes out only when reading, as E_POINTER
  // together with one report.
  ZUNNavIndexV23DQueryParser parser(nullptr, nullptr, NavIndexQuery3D);
  EXPECT_THAT(parser.ParseQueryResponse(), HResultIs(E_POINTER));
  EXPECT_EQ(assertions.Reports().size(), 1u);
}

TEST(ParserStream, HoldsTheStreamUntilReadAndReadsItOnce) {
  // The stream arrives with one reference that belongs to the test. The counts below are therefore
  // 2 while a parser holds it and 1 otherwise, and the last line of the test gives the remaining
  // one back.
  KUVIOmxInputStream* stream = kuvtest::StreamOver(R"({"results":[{"resourceid":"P1"}]})");
  {
    // Never read: the destructor releases the stream.
    const ZUNNavIndexV23DQueryParser unread(stream, nullptr, NavIndexQuery3D);
    EXPECT_EQ(stream->RefCount(), 2u);
  }
  EXPECT_EQ(stream->RefCount(), 1u);
  const kuvtest::AssertionRecorder assertions;
  ZUNNavIndexV23DQueryParser parser(stream, nullptr, NavIndexQuery3D);
  EXPECT_THAT(parser.ParseQueryResponse(), HResultIs(S_OK));
  // Read whole, the stream is let go at once; a second reading has nothing to read.
  EXPECT_EQ(stream->RefCount(), 1u);
  // The first reading dropped the parser's reference, so this one ends like a parser built without
  // a stream, including the single report.
  EXPECT_THAT(parser.ParseQueryResponse(), HResultIs(E_POINTER));
  EXPECT_EQ(assertions.Reports().size(), 1u);
  // The records belong to the parser and not to the stream: they survive both the release of the
  // stream and the failed second reading.
  EXPECT_NE(Find(parser, "P1"), nullptr);
  stream->Release();
}

// Before any record is made, the results are counted at the most a record takes, beside the
// answer at its worst cost per byte: a budget one byte short of both refuses the answer, one that
// holds both reads it. 640 bytes per result is the reading's worst record.
TEST(ParserStream, ResultsBeyondTheMemoryBudgetAreRefusedBeforeAnyRecord) {
  const std::string body = R"({"results":[{"resourceid":"P1"},{"resourceid":"P2"}]})";
  // The body has 53 bytes and two results, so this is 53 times the worst cost per byte plus 1280.
  // The 640 has to follow the parser's own figure for a record; if that changes, both the refused
  // and the accepted budget here shift.
  const long long needed =
      static_cast<long long>(body.size()) * KUVOmxIOUtils::kWorstBytesPerAnswerByte + 2 * 640;
  for (const queryType type : {NavIndexQuery3D, NavIndexQueryBoundingBox}) {
    // The two budgets are one byte apart, which pins the limit itself: exactly the needed amount
    // is still accepted.
    for (const long long budget : {needed - 1, needed}) {
      SCOPED_TRACE(budget);
      kuvtest::ScopedHttpSettings settings;
      settings.Apply([budget](KUVOmxHttpSettings& s) { s.answerMemoryBudgetBytes = budget; });
      const ParserPtr parser = MakeParser(body, nullptr, type);
      if (budget < needed) {
        EXPECT_THAT(parser->ParseQueryResponse(), HResultIs(E_OUTOFMEMORY));
        // No record for the first result shows that the refusal came before the records were
        // built, not halfway through them.
        EXPECT_EQ(Find(*parser, "P1"), nullptr);
        // The code alone could come from another budget check, so the text is searched for the
        // words that belong to the count of records.
        EXPECT_NE(KUVOmxHttpGetLastError().str().find("bytes for its records, above the answer "
                                                      "memory budget"),
                  std::string::npos)
            << KUVOmxHttpGetLastError().str();
      } else {
        EXPECT_THAT(parser->ParseQueryResponse(), HResultIs(S_OK));
        EXPECT_NE(Find(*parser, "P2"), nullptr);
      }
    }
  }
}

// Each matching length copies the first elements of its path: many lengths over a long path
// are counted before each copy, so that a few kilobytes of answer cannot take unbounded memory.
TEST(ParserStream, CutPathsBeyondTheMemoryBudgetAreRefusedBeforeTheyAreCopied) {
  // Two hundred elements, "L0" to "L199", with a comma before each but the first. None of them has
  // a record, so the calls arrive without ids and the test is about their number and the memory
  // only.
  std::string path;
  for (int level = 0; level < 200; ++level)
    path += (level ? ",\"L" : "\"L") + std::to_string(level) + "\"";
  std::string lengths;
  // Two thousand lengths of 200 each ask for a copy of the whole path, 400,000 elements from a
  // body of roughly 9,300 bytes.
  for (int cut = 0; cut < 2000; ++cut) lengths += (cut ? ",200" : "200");
  const std::string body =
      R"({"results":[{"Path":[)" + path + R"(],"matching_lengths":[)" + lengths + "]}]}";
  struct Case {
    long long budget;
    HRESULT result;
    std::size_t paths;
  };
  // One mebibyte cannot hold 400,000 copied elements, and the refusal comes before even the uncut
  // path is delivered, hence no calls. Without a budget there are 2001: the path itself and one
  // for each of the 2000 lengths.
  const Case cases[] = {{1 << 20, E_OUTOFMEMORY, 0},
                        {KUVOmxHttpSettings::kNoAnswerMemoryBudget, S_OK, 2001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    kuvtest::ScopedHttpSettings settings;
    settings.Apply([&c](KUVOmxHttpSettings& s) { s.answerMemoryBudgetBytes = c.budget; });
    RecordingProcessor processor;
    const ParserPtr parser = MakeParser(body, &processor, NavIndexQueryBoundingBox);
    EXPECT_THAT(parser->ParseQueryResponse(), HResultIs(c.result));
    EXPECT_EQ(processor.calls.size(), c.paths);
  }
}

TEST(ParserObjectModel, AnswersInterfaceQueriesAndCopiesOnlyTheBase) {
  ParserPtr parser = MakeParser("{}", nullptr, NavIndexQuery3D);
  void* found = nullptr;
  // A successful query adds a reference, which the test has to give back; the count of 2 below
  // shows it, and the Release after it restores 1.
  ASSERT_THAT(parser->QueryInterface(IID_ZUNINAVIndexV2Parser, &found), HResultIs(S_OK));
  EXPECT_EQ(found, static_cast<ZUNINAVIndexV2Parser*>(parser.get()));
  EXPECT_EQ(parser->RefCount(), 2u);
  parser->Release();
  ASSERT_THAT(parser->QueryInterface(IID_KUVBaseUnknown, &found), HResultIs(S_OK));
  parser->Release();
  const KUVIID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_THAT(parser->QueryInterface(other, &found), HResultIs(E_NOINTERFACE));
  // The pointer still held the parser from the query before, so a null here shows that a refused
  // query clears it.
  EXPECT_EQ(found, nullptr);

  // The look-up by name accepts the class and its bases, just as IsAKindOf does, while IsA further
  // down answers only for the exact class.
  for (const char* name :
       {"ZUNNavIndexV23DQueryParser", "ZUNINAVIndexV2Parser", "KUVBaseUnknown"}) {
    EXPECT_EQ(parser->IsAKindOf(name), 1) << name;
    ASSERT_THAT(parser->QueryInterface(name, &found), HResultIs(S_OK)) << name;
    parser->Release();
  }
  EXPECT_THAT(parser->QueryInterface("ZUNINAVIndexV2Processor", &found), HResultIs(E_NOINTERFACE));
  EXPECT_EQ(parser->IsA("ZUNNavIndexV23DQueryParser"), 1);
  EXPECT_EQ(parser->IsA("ZUNINAVIndexV2Parser"), 0);
  EXPECT_EQ(parser->IsEqual(parser.get()), 1);
  // Starts at a value other than the expected one, so that the zero below must have been written
  // by the call.
  unsigned int count = 7;
  EXPECT_THAT(parser->GetTypeInfoCount(&count), HResultIs(S_OK));
  EXPECT_EQ(count, 0u);
  // Back to the one reference of the smart pointer: each successful query above was matched by a
  // Release, and the refused ones added nothing.
  EXPECT_EQ(parser->RefCount(), 1u);

  // A copy of the interface is a new object: only the base is copied, with its own reference.
  struct Minimal : ZUNINAVIndexV2Parser {
    HRESULT ParseQueryResponse() override { return S_OK; }
  };
  Minimal original;
  // Raises the original to 2 references, so that a count taken over by the copy would show up as 2
  // instead of 1.
  original.AddRef();
  const Minimal copy(original);
  EXPECT_EQ(copy.RefCount(), 1u);
  EXPECT_EQ(original.RefCount(), 2u);
}

// ---- Hits of the 3D reading ----

TEST(ParsedObject, GettersFollowWhatTheRecordHolds) {
  // A stamp of zero is how a record says that it has none, which is why GetTimeStamp fails on this
  // object.
  int noStamp = 0;
  const ZUNNavIndexV23DParsedObject bare(kuvtest::MakeId("P1"), KUVPLMID_Any::Of("P1"), nullptr,
                                         noStamp, "", "", nullptr, nullptr);
  EXPECT_EQ(bare.IsMatrixDefined(), 0);
  EXPECT_EQ(bare.Matrix(), nullptr);
  KUVMathTransformation* matrix = nullptr;
  EXPECT_THAT(bare.GetMathTransformation(matrix), HResultIs(E_FAIL));
  // The corners, the count and the texts below start with recognisable values, because a getter
  // that fails must leave its arguments as they were.
  KUVMathPoint min(7, 7, 7);
  KUVMathPoint max(8, 8, 8);
  int count = 5;
  EXPECT_THAT(bare.GetBoundingBoxAndCount(min, max, count), HResultIs(E_FAIL));
  EXPECT_EQ(min, KUVMathPoint(7, 7, 7));
  EXPECT_EQ(count, 5);
  KUVUnicodeString url("u");
  KUVUnicodeString type("t");
  int stamp = 9;
  EXPECT_THAT(bare.GetUrl(url), HResultIs(E_FAIL));
  EXPECT_THAT(bare.GetTypeLate(type), HResultIs(E_FAIL));
  EXPECT_THAT(bare.GetTimeStamp(stamp), HResultIs(E_FAIL));
  KUVPLMID id;
  // Unlike the single getters, this one succeeds even when the record has nothing but its id. It
  // fills in what is known and leaves the other arguments alone, so a caller must preset them to
  // recognise what was not filled.
  EXPECT_THAT(bare.GetParsedObjectInfo(id, matrix, url, stamp, type, min, max, count),
              HResultIs(S_OK));
  EXPECT_EQ(id, kuvtest::MakeId("P1"));
  EXPECT_EQ(matrix, nullptr);
  EXPECT_EQ(url.str(), "u");
  EXPECT_EQ(type.str(), "t");
  EXPECT_EQ(stamp, 9);
  EXPECT_EQ(max, KUVMathPoint(8, 8, 8));
  EXPECT_EQ(count, 5);

  const KUVMathTransformation shift(kShift);
  int stamp42 = 42;
  // The record makes its own copy of the matrix, as the checks below show, whereas the two corners
  // are allocated here and not deleted by the test.
  const ZUNNavIndexV23DParsedObject full(kuvtest::MakeId("P2"), KUVPLMID_Any::Of("P2"), &shift,
                                         stamp42, "U", "pqm", new KUVMathPoint(0, 1, 2),
                                         new KUVMathPoint(3, 4, 5));
  ASSERT_THAT(full.GetMathTransformation(matrix), HResultIs(S_OK));
  EXPECT_EQ(matrix, full.Matrix());
  EXPECT_NE(matrix, &shift);  // a copy of its own
  EXPECT_EQ(matrix->Coefficients(), kShift);
  EXPECT_THAT(full.GetBoundingBoxAndCount(min, max, count), HResultIs(S_OK));
  EXPECT_EQ(min, KUVMathPoint(0, 1, 2));
  EXPECT_EQ(max, KUVMathPoint(3, 4, 5));
  // No count was given to the constructor: a record with a box answers with this fixed number, and
  // the box reading further down expects the same one.
  EXPECT_EQ(count, -654);
  EXPECT_THAT(full.GetTimeStamp(stamp), HResultIs(S_OK));
  EXPECT_EQ(stamp, 42);
  ASSERT_THAT(full.GetUrl(url), HResultIs(S_OK));
  EXPECT_EQ(url.str(), "U");
  ASSERT_THAT(full.GetTypeLate(type), HResultIs(S_OK));
  EXPECT_EQ(type.str(), "pqm");
}

// The parser keeps the hits' addresses packed together: many of every length, a very long one
// among them, each read back whole from its record and along its path.
TEST(ParserHits, EveryAddressIsReadBackWhole) {
  constexpr int kHitCount = 3000;
  const auto address = [](int hit) {
    // Since 37 and 300 have no common factor, the lengths run through all values from 1 to 300 in
    // mixed order, once in every 300 hits, apart from the hit that gets the very long address.
    const std::size_t length = hit == 1500 ? 40000 : static_cast<std::size_t>(hit * 37 % 300 + 1);
    std::string text = "https://files.example.com/navindex/" + std::to_string(hit) + "/";
    // The resize cuts as well as pads. Hit 1 has a start of 37 characters and a length of 38, so
    // one 'b' is added; hit 0 has a length of 1 and keeps only the first character.
    text.resize(length, static_cast<char>('a' + hit % 26));
    return text;
  };
  std::string body = R"({"results":[)";
  for (int hit = 0; hit < kHitCount; ++hit) {
    // Each hit is followed by a path made of that hit alone, so the address can be checked both in
    // the record and in the callback.
    body += R"({"resourceid":"H)" + std::to_string(hit) + R"(","pqmvvs":")" + address(hit) +
            R"("},{"Path":["H)" + std::to_string(hit) + R"("]},)";
  }
  // Overwrites the comma after the last path, which would otherwise make the array malformed.
  body.back() = ']';
  body += '}';
  RecordingProcessor processor;
  const ParserPtr parser = MakeParser(body, &processor, NavIndexQuery3D);
  ASSERT_THAT(parser->ParseQueryResponse(), HResultIs(S_OK));
  // Must stop the test on a mismatch, since the loop below uses the hit's number as an index into
  // the calls.
  ASSERT_EQ(processor.calls.size(), static_cast<std::size_t>(kHitCount));
  for (int hit = 0; hit < kHitCount; ++hit) {
    const std::string id = "H" + std::to_string(hit);
    const ZUNNavIndexV23DParsedObject* object = Find(*parser, id.c_str());
    ASSERT_NE(object, nullptr) << id;
    KUVUnicodeString url;
    ASSERT_THAT(object->GetUrl(url), HResultIs(S_OK)) << id;
    EXPECT_EQ(url.str(), address(hit)) << id;
    EXPECT_EQ(processor.calls[static_cast<std::size_t>(hit)].url, address(hit)) << id;
  }
}

// The representation keys: what a hit gets in and out of a cloud environment.
struct RepresentationCase {
  const char* name;
  const char* members;
  const char* url;
  int timeStamp;
  const char* cloudUrl;
  int cloudTimeStamp;
};
// Outside the cloud the 3D thumbnail is taken only when both its address and its stamp are there,
// otherwise the pqm pair; so the first row gives V and 55, and the second falls back to U. In the
// cloud thumbnail_3d comes first, with no stamp, and the pqm pair stands in for it. A stamp that
// is not a text holding a whole 32-bit number reads as 0, but the address stays.
const RepresentationCase kRepresentationCases[] = {
    {"thumbnail and 3D thumbnail",
     R"("thumbnail_3d":"T","3dthbvvs":"V","3dthbwms":"55","pqmvvs":"U","pqmwms":"1234")", "V", 55,
     "T", 0},
    {"3D thumbnail without stamp", R"("thumbnail_3d":"T","3dthbvvs":"V","pqmvvs":"U")", "U", 0, "T",
     0},
    {"fallback only", R"("pqmvvs":"U","pqmwms":"1234")", "U", 1234, "U", 1234},
    {"fallback beside half a 3D thumbnail", R"("3dthbwms":"5","pqmvvs":"U","pqmwms":"1234")", "U",
     1234, "U", 1234},
    {"stamp not a number", R"("pqmvvs":"U","pqmwms":"12x")", "U", 0, "U", 0},
    {"stamp beyond 32 bits", R"("pqmvvs":"U","pqmwms":"99999999999")", "U", 0, "U", 0},
    {"negative stamp", R"("pqmvvs":"U","pqmwms":"-7")", "U", -7, "U", -7},
    {"stamp of another kind", R"("pqmvvs":"U","pqmwms":1234)", "U", 0, "U", 0},
    {"nothing", R"("rx4n:type":"ProductReference")", "", 0, "", 0},
};

// The flag only chooses the expected columns. What the parser does depends on the environment of
// the process, so the caller has to make sure with REQUIRE_CLOUD that the two agree.
void ExpectRepresentations(bool cloud) {
  for (const RepresentationCase& c : kRepresentationCases) {
    const ParserPtr parser = MakeHitParser(c.members, NavIndexQuery3D);
    ASSERT_THAT(parser->ParseQueryResponse(), HResultIs(S_OK)) << c.name;
    const ZUNNavIndexV23DParsedObject* object = Find(*parser, "P1");
    ASSERT_NE(object, nullptr) << c.name;
    KUVUnicodeString url;
    // The codes of both getters are ignored, because a hit without any representation leaves the
    // empty text and the zero in place, and these are what its row expects.
    object->GetUrl(url);
    int timeStamp = 0;
    object->GetTimeStamp(timeStamp);
    EXPECT_EQ(url.str(), cloud ? c.cloudUrl : c.url) << c.name;
    EXPECT_EQ(timeStamp, cloud ? c.cloudTimeStamp : c.timeStamp) << c.name;
    KUVUnicodeString type;
    EXPECT_THAT(object->GetTypeLate(type), HResultIs(S_OK));
    // The late type is the same for each row, even for the one that has no representation, and
    // does not come from the rx4n:type of the hit.
    EXPECT_EQ(type.str(), "pqm");
  }
}

TEST(ParserRepresentation, OutsideTheCloud) {
  REQUIRE_CLOUD(false)
  ExpectRepresentations(false);
}

TEST(ParserRepresentationInCloud, InTheCloud) {
  REQUIRE_CLOUD(true)
  ExpectRepresentations(true);
}

TEST(ParserHits, MatrixFromTextOrTypeAndRefusedTexts) {
  const DeclaredTypes types;
  struct Case {
    const char* name;
    const char* members;
    // False means that the hit is refused as a whole: no record is made and, as it is the only
    // result, the answer gives E_FAIL.
    bool kept;
    std::optional<std::array<double, 12>> matrix;
  };
  // An absent text, an empty one or one of another JSON kind leaves the matrix to the type:
  // identity for an instance, none otherwise. A text that is there but cannot be read refuses the
  // hit and does not fall back to the type. With single blanks each second digit is taken as a
  // separator, so "1 0 0 0 1 0 0 0 1 1 2 3" yields only six numbers.
  const Case cases[] = {
      {"relation without text", R"("rx4n:type":"ProductInstance")", true, kIdentity},
      {"relation with empty text", R"("rx4n:type":"ProductInstance","matrixtxt":"")", true,
       kIdentity},
      {"reference without text", R"("rx4n:type":"ProductReference")", true, std::nullopt},
      {"unknown type without text", R"("rx4n:type":"Other")", true, std::nullopt},
      {"no type", R"("majorid":"M")", true, std::nullopt},
      {"commas", R"("matrixtxt":"1,0,0,0,1,0,0,0,1,10,20,30")", true, kShift},
      {"trailing comma", R"("matrixtxt":"1,0,0,0,1,0,0,0,1,10,20,30,")", true, kShift},
      {"text wins over the type",
       R"("rx4n:type":"ProductInstance","matrixtxt":"1,0,0,0,1,0,0,0,1,10,20,30")", true, kShift},
      {"eleven numbers", R"("matrixtxt":"1,0,0,0,1,0,0,0,1,10,20")", false, std::nullopt},
      {"single blanks", R"("matrixtxt":"1 0 0 0 1 0 0 0 1 1 2 3")", false, std::nullopt},
      {"text of another kind", R"("rx4n:type":"ProductInstance","matrixtxt":[1,2]})", true,
       kIdentity},
      // Of repeated keys the first with a text counts, wherever the other one stands.
      {"matrix text twice: the first counts",
       R"("matrixtxt":"1,0,0,0,1,0,0,0,1,10,20,30","matrixtxt":"1,0,0,0,1,0,0,0,1,0,0,0")", true,
       kShift},
      {"empty text, then a text: the text counts",
       R"("matrixtxt":"","matrixtxt":"1,0,0,0,1,0,0,0,1,10,20,30")", true, kShift},
  };
  for (const Case& c : cases) {
    std::string members = c.members;
    // MakeHitParser closes the object itself, so a row that already ends in a brace would close it
    // twice and make the answer malformed.
    if (members.back() == '}') members.pop_back();
    const ParserPtr parser = MakeHitParser(members, NavIndexQuery3D);
    EXPECT_THAT(parser->ParseQueryResponse(), HResultIs(c.kept ? S_OK : E_FAIL)) << c.name;
    const ZUNNavIndexV23DParsedObject* object = Find(*parser, "P1");
    ASSERT_EQ(object != nullptr, c.kept) << c.name;
    if (object) {
      EXPECT_EQ(MatrixOf(*object), c.matrix) << c.name;
    }
  }
}

TEST(ParserHits, IdentifierFromTheHitsIds) {
  const DeclaredTypes types;
  const ParserPtr parser = MakeParser(
      R"({"results":[{"resourceid":"P1","rx4n:type":"ProductReference","majorid":"M1","logicalid":"L1"}]})",
      nullptr, NavIndexQuery3D);
  ASSERT_THAT(parser->ParseQueryResponse(), HResultIs(S_OK));
  const ZUNNavIndexV23DParsedObject* object = Find(*parser, "P1");
  ASSERT_NE(object, nullptr);
  KUVPLMID id;
  EXPECT_THAT(object->GetPLMID(id), HResultIs(S_OK));
  unsigned char simple = 0;
  KUVPLMID_Simple level;
  ASSERT_THAT(id.IsSimple(simple, level), HResultIs(S_OK));
  EXPECT_EQ(simple, 1);
  EXPECT_EQ(level.GetPhysicalId().ToString(), "P1");
  EXPECT_EQ(level.GetMajorId().ToString(), "M1");
  EXPECT_EQ(level.GetLogicalId().ToString(), "L1");
  EXPECT_EQ(level.GetTypeId().TypeName(), "ProductReference");
  // The answer gives neither a repository nor a location; the identifier gets both anyway, the
  // location as a single byte of value 1.
  EXPECT_EQ(level.GetRepositoryName().ToString(), "PLM1");
  EXPECT_EQ(level.GetRepositoryLocation().Bytes(), std::string(1, '\x01'));
}

TEST(ParserHits, ResultCodeIsThatOfTheLastResultAndTheFirstHitOfAnIdStays) {
  struct Case {
    const char* name;
    const char* results;
    HRESULT result;
    const char* keptUrl;  // of P1, or null when P1 has no record
  };
  // Each object overwrites the code of the one before: a refused hit followed by a good one gives
  // S_OK, the other order E_FAIL, although P1 is kept both times. Entries that are not objects
  // leave the code as it stands, so an answer with nothing else stays at E_FAIL.
  const Case cases[] = {
      {"refused then read",
       R"({"resourceid":"P2","matrixtxt":"1"},{"resourceid":"P1","pqmvvs":"A"})", S_OK, "A"},
      {"read then refused",
       R"({"resourceid":"P1","pqmvvs":"A"},{"resourceid":"P2","matrixtxt":"1"})", E_FAIL, "A"},
      {"same id twice", R"({"resourceid":"P1","pqmvvs":"A"},{"resourceid":"P1","pqmvvs":"B"})",
       S_OK, "A"},
      {"not objects only", R"(1,"x",[])", E_FAIL, nullptr},
      {"not objects skipped", R"({"resourceid":"P1","pqmvvs":"A"},7)", S_OK, "A"},
      {"id of another kind is a path element", R"({"resourceid":5,"pqmvvs":"A"})", S_OK, nullptr},
  };
  for (const Case& c : cases) {
    for (queryType type : {NavIndexQuery3D, NavIndexQueryBoundingBox}) {
      const ParserPtr parser =
          MakeParser(std::string(R"({"results":[)") + c.results + "]}", nullptr, type);
      EXPECT_THAT(parser->ParseQueryResponse(), HResultIs(c.result)) << c.name;
      const ZUNNavIndexV23DParsedObject* object = Find(*parser, "P1");
      ASSERT_EQ(object != nullptr, c.keptUrl != nullptr) << c.name;
      // The box reading keeps no address, so only the 3D reading can tell which of two hits with
      // the same id stayed.
      if (object && type == NavIndexQuery3D) {
        KUVUnicodeString url;
        object->GetUrl(url);
        EXPECT_EQ(url.str(), c.keptUrl) << c.name;
      }
    }
  }
}

TEST(ParserHits, LookUpOnEmptyParserAndUnknownId) {
  const ParserPtr empty = MakeParser(R"({"results":[{"Path":["P1"]}]})", nullptr, NavIndexQuery3D);
  ASSERT_THAT(empty->ParseQueryResponse(), HResultIs(S_OK));
  KUVPLMID_Any id = KUVPLMID_Any::Of("P1");
  // An address that is neither null nor ever dereferenced. It shows whether the look-up left the
  // pointer alone, which a null start could not tell from a pointer set to null.
  auto* marker = reinterpret_cast<ZUNNavIndexV23DParsedObject*>(0x10);
  ZUNNavIndexV23DParsedObject* object = marker;
  EXPECT_THAT(empty->GetParsed3DObject(id, object), HResultIs(E_FAIL));
  EXPECT_EQ(object, marker);

  const ParserPtr parser =
      MakeParser(R"({"results":[{"resourceid":"P1"}]})", nullptr, NavIndexQuery3D);
  ASSERT_THAT(parser->ParseQueryResponse(), HResultIs(S_OK));
  KUVPLMID_Any unknown = KUVPLMID_Any::Of("P9");
  // Once there are records, an unknown id is not an error: the code is S_OK and the pointer is
  // untouched. A caller therefore has to preset the pointer and test it, not the code.
  EXPECT_THAT(parser->GetParsed3DObject(unknown, object), HResultIs(S_OK));
  EXPECT_EQ(object, marker);
  EXPECT_THAT(parser->GetParsed3DObject(id, object), HResultIs(S_OK));
  EXPECT_NE(object, marker);
}

// ---- Hits of the box reading ----

TEST(ParserBoxes, CornersOnlyFromAFullBox) {
  struct Case {
    const char* name;
    const char* box;
    bool corners;
  };
  // A box counts only if min and max both hold three numbers; half a box gives no corners at all.
  // Such a defect costs the hit its corners and nothing else, so each row still gives S_OK and a
  // record.
  const Case cases[] = {
      {"full box", R"("boundingbox":{"min":[0,1,2],"max":[3,4,5.5]})", true},
      {"no box", R"("pqmvvs":"U")", false},
      {"empty box", R"("boundingbox":{})", false},
      {"no min", R"("boundingbox":{"max":[3,4,5]})", false},
      {"short min", R"("boundingbox":{"min":[0,1],"max":[3,4,5]})", false},
      {"min of strings", R"("boundingbox":{"min":["0","1","2"],"max":[3,4,5]})", false},
      {"box of another kind", R"("boundingbox":[[0,1,2],[3,4,5]])", false},
  };
  for (const Case& c : cases) {
    const ParserPtr parser = MakeHitParser(c.box, NavIndexQueryBoundingBox);
    ASSERT_THAT(parser->ParseQueryResponse(), HResultIs(S_OK)) << c.name;
    const ZUNNavIndexV23DParsedObject* object = Find(*parser, "P1");
    ASSERT_NE(object, nullptr) << c.name;
    KUVMathPoint min;
    KUVMathPoint max;
    int count = 0;
    EXPECT_EQ(SUCCEEDED(object->GetBoundingBoxAndCount(min, max, count)), c.corners) << c.name;
    if (c.corners) {
      EXPECT_EQ(min, KUVMathPoint(0, 1, 2));
      EXPECT_EQ(max, KUVMathPoint(3, 4, 5.5));
      EXPECT_EQ(count, -654);
    }
    // The box reading gives no representation.
    KUVUnicodeString url;
    EXPECT_THAT(object->GetUrl(url), HResultIs(E_FAIL)) << c.name;
  }
}

// ---- Paths ----

// Hits P1 (a matrix, a box), P2 (no matrix, no box, a url), P3 (a matrix) in both readings.
const char* const kHits =
    R"({"resourceid":"P1","matrixtxt":"1,0,0,0,1,0,0,0,1,10,20,30",)"
    R"("boundingbox":{"min":[0,0,0],"max":[1,1,1]},"pqmvvs":"U1","pqmwms":"11"},)"
    R"({"resourceid":"P2","pqmvvs":"U2"},)"
    R"({"resourceid":"P3","matrixtxt":"1,0,0,0,1,0,0,0,1,0,0,0","boundingbox":{"min":[2,2,2],"max":[3,3,3]}})";

// The processor is taken by value, so a test can preset its newCount, but the calls are recorded
// in the copy and come back only as the return value. The path elements follow the hits and a
// comma, so they must be one or more JSON elements. The code of the parse is dropped.
std::vector<PathCall> CallsFor(const std::string& pathElements, queryType type,
                               RecordingProcessor processor = {}) {
  const ParserPtr parser = MakeParser(
      std::string(R"({"results":[)") + kHits + "," + pathElements + "]}", &processor, type);
  parser->ParseQueryResponse();
  return processor.calls;
}

using Ids = std::vector<std::string>;

TEST(ParserPaths, EachPathReachesTheProcessorWithWhatItsObjectsKnow) {
  const std::vector<PathCall> calls = CallsFor(R"({"Path":["P1","P2","P3"]})", NavIndexQuery3D);
  ASSERT_EQ(calls.size(), 1u);
  const PathCall& call = calls[0];
  EXPECT_EQ(call.ids, (Ids{"P1", "P2", "P3"}));
  // P2 has no matrix and adds no entry, so this list is shorter than the ids and its positions do
  // not match theirs.
  EXPECT_EQ(call.matrices, (std::vector<std::array<double, 12>>{kShift, kIdentity}));
  EXPECT_EQ(call.matrixCount, 2);
  EXPECT_EQ(call.url, "U2");      // the last non-empty url
  // P2 supplies the address but has no stamp, so the stamp of P1 stays: the two values of one call
  // can come from different elements.
  EXPECT_EQ(call.timeStamp, 11);  // the last non-zero stamp
  EXPECT_EQ(call.type, "pqm");
  // The 3D reading gives no boxes: zero corners for every element.
  EXPECT_EQ(call.minCorners, std::vector<KUVMathPoint>(3));
  EXPECT_EQ(call.maxCorners, std::vector<KUVMathPoint>(3));
}

TEST(ParserPaths, ElementsWithoutObjectsRepeatsAndOtherKinds) {
  struct Case {
    const char* name;
    const char* paths;
    // One entry for each callback. An inner empty list is a call without ids, which is not the
    // same as an empty outer list, meaning no call at all.
    std::vector<Ids> calls;
  };
  // Elements without a record are left out singly, but a repeated id or an element that is not a
  // text drops the whole path. The paths after it are still read, as the row with the repeated P1
  // shows.
  const Case cases[] = {
      {"element without object skipped", R"({"Path":["P1","X","P3"]})", {{"P1", "P3"}}},
      {"empty element skipped", R"({"Path":["P1","","P3"]})", {{"P1", "P3"}}},
      {"no element has an object", R"({"Path":["X","Y"]})", {{}}},
      {"repeated id stops the path", R"({"Path":["P1","P2","P1"]},{"Path":["P2"]})", {{"P2"}}},
      {"empty path", R"({"Path":[]})", {}},
      {"path of another kind", R"({"Path":"P1"})", {}},
      {"path holding a number", R"({"Path":["P1",2]})", {}},
      {"two paths in order", R"({"Path":["P3"]},{"Path":["P2","P1"]})", {{"P3"}, {"P2", "P1"}}},
  };
  for (const Case& c : cases) {
    std::vector<Ids> calls;
    for (const PathCall& call : CallsFor(c.paths, NavIndexQuery3D)) calls.push_back(call.ids);
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

TEST(ParserPaths, MatchingLengthsAddCutPaths) {
  struct Case {
    const char* name;
    const char* paths;
    std::vector<Ids> calls;
  };
  // The whole path comes first and then one cut path for each usable length, in the order of the
  // list. A length beyond the end is held to the size of the path, so 2000000000 repeats both
  // elements. Zero, negative numbers, fractions and texts are passed over, which leaves only the 1
  // in the third row.
  const Case cases[] = {
      {"lengths 2 and 3",
       R"({"Path":["P1","P2","P3","X"],"matching_lengths":[2,3]})",
       {{"P1", "P2", "P3"}, {"P1", "P2"}, {"P1", "P2", "P3"}}},
      {"longer than the path",
       R"({"Path":["P1","P2"],"matching_lengths":[2000000000]})",
       {{"P1", "P2"}, {"P1", "P2"}}},
      {"zero and entries of other kinds",
       R"({"Path":["P1","P2"],"matching_lengths":[0,-1,1.5,"2",1]})",
       {{"P1", "P2"}, {"P1"}}},
      {"lengths of another kind", R"({"Path":["P1"],"matching_lengths":{"a":1}})", {{"P1"}}},
  };
  for (const Case& c : cases) {
    for (queryType type : {NavIndexQueryBoundingBox, NavIndexQueryMatchingLengths}) {
      std::vector<Ids> calls;
      for (const PathCall& call : CallsFor(c.paths, type)) calls.push_back(call.ids);
      EXPECT_EQ(calls, c.calls) << c.name;
    }
  }
  // The 3D reading does not look at matching lengths.
  EXPECT_EQ(CallsFor(R"({"Path":["P1","P2"],"matching_lengths":[1]})", NavIndexQuery3D).size(), 1u);
}

TEST(ParserPaths, BoxReadingGivesCornersOrZeros) {
  const std::vector<PathCall> calls =
      CallsFor(R"({"Path":["P1","P2","P3"]})", NavIndexQueryBoundingBox);
  ASSERT_EQ(calls.size(), 1u);
  // P2 has no box but still takes up a place, which keeps the corners in step with the ids. Its
  // zeros look just like a real corner at the origin, such as the min of P1.
  EXPECT_EQ(calls[0].minCorners, (std::vector<KUVMathPoint>{{0, 0, 0}, {0, 0, 0}, {2, 2, 2}}));
  EXPECT_EQ(calls[0].maxCorners, (std::vector<KUVMathPoint>{{1, 1, 1}, {0, 0, 0}, {3, 3, 3}}));
  // The hits do carry addresses and a stamp, but the box reading does not take them up.
  EXPECT_EQ(calls[0].url, "");
  EXPECT_EQ(calls[0].timeStamp, 0);
}

// Matrices handed to the processor: the parser deletes as many as the processor leaves in the
// count, never more than the list holds (the sanitizer build checks for leaks and double frees).
class KeepingProcessor : public ZUNINAVIndexV2Processor {
public:
  // The count is the number of matrices left to the parser; those after it pass to this processor.
  explicit KeepingProcessor(int count) : count_(count) {}
  // Frees just the matrices taken over. The others belong to the parser, and deleting them here as
  // well would free them twice.
  ~KeepingProcessor() {
    for (KUVMathTransformation* matrix : kept_) delete matrix;
  }
  HRESULT ProcessPath(KUVListValKUVPLMID&, KUVRawCollPV& matrices, int& matrixCount,
                      KUVUnicodeString&, int&, KUVUnicodeString&, KUVListValKUVMathPoint&,
                      KUVListValKUVMathPoint&) override {
    // Takes over the entries after the count it leaves.
    for (int position = count_ + 1; position <= matrices.Size(); ++position) {
      // Positions in the list start at 1. With two matrices and a count of 1 the loop takes
      // position 2 and leaves position 1 to the parser.
      kept_.push_back(static_cast<KUVMathTransformation*>(matrices[position]));
    }
    // Has to match what the loop took: a higher number would have the parser delete matrices that
    // are kept here, a lower one would leave some that nobody deletes.
    matrixCount = count_;
    return E_UNEXPECTED;
  }

private:
  int count_;
  std::vector<KUVMathTransformation*> kept_;
};

TEST(ParserPaths, ProcessorCountDecidesWhatTheParserDeletes) {
  // P1 and P3 both have a matrix, so the list holds two, and the counts cover the processor
  // keeping both, one and none.
  for (int count : {0, 1, 2}) {
    KeepingProcessor processor(count);
    const ParserPtr parser =
        MakeParser(std::string(R"({"results":[)") + kHits + R"(,{"Path":["P1","P3"]}]})",
                   &processor, NavIndexQuery3D);
    // The processor's code is the path's, which the root reading ignores.
    EXPECT_THAT(parser->ParseQueryResponse(), HResultIs(S_OK)) << count;
  }
  RecordingProcessor raising;
  // Far more than the two matrices in the list, so the parser has to stop deleting at the end of
  // the list and not at the count.
  raising.newCount = 1000;
  EXPECT_EQ(CallsFor(R"({"Path":["P1","P3"]})", NavIndexQuery3D, raising).size(), 1u);
}

TEST(ParserPaths, WithoutProcessorPathsAreStillRead) {
  const ParserPtr parser = MakeParser(
      std::string(R"({"results":[)") + kHits + R"(,{"Path":["P1","P3"]},{"Path":["P2","P2"]}]})",
      nullptr, NavIndexQuery3D);
  // Neither the readable path nor the one with the repeated P2 changes the code of the answer when
  // there is nobody to call.
  EXPECT_THAT(parser->ParseQueryResponse(), HResultIs(S_OK));
  EXPECT_NE(Find(*parser, "P3"), nullptr);
}

}  // namespace
