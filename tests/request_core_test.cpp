// Request documents of the progressive-expand query and the pieces every query shares: batch
// label, physical-id paths, prefix filters, the AND filter, type filter text and output selections.
// Documents are compared as text where member order is the point.
#include <gtest/gtest.h>

#include <string>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "expected_documents.h"
#include "query_services_access.h"

namespace {

using kuvtest::HResultIs;
using kuvtest::MakeId;
using kuvtest::MakeIdList;
using kuvtest::MakePath;

using navtest::Fill;
using navtest::kExclusion;
using navtest::kLabel;
using navtest::kStandardOutputs;
using RequestCore = navtest::LabelledRequestTest;

// The label starts as "previous" to tell replacing from appending: none of it may be left
// afterwards. The fixture's clock and user U then give the whole text, with month, day, hour,
// minute and second padded to two digits, so 14:05:09 becomes 140509.
TEST_F(RequestCore, LabelNamesUserAndLocalTime) {
  KUVUnicodeString label("previous");
  EXPECT_THAT(QueryServices::GetClassificationJSONLabel(label), HResultIs(S_OK));
  EXPECT_EQ(label.str(), kLabel);
}

// A plain TEST without the fixture, so no connection supplies a user. The call still succeeds and
// keeps both dashes around the empty name, which leaves the date in its usual place behind the
// second dash.
TEST(RequestLabel, UnknownUserLeavesTheMiddleEmpty) {
  const kuvtest::ScopedClock clock(kuvtest::LocalTime(2024, 1, 31, 23, 59, 59));
  KUVUnicodeString label;
  EXPECT_THAT(QueryServices::GetClassificationJSONLabel(label), HResultIs(S_OK));
  EXPECT_EQ(label.str(), "Classification--20240131_235959");
}

// Builds the batch and then the outputs for each case and compares the whole text, so member order
// counts: label, root, aggregation_processors if there is one, filter, and the outputs after the
// batch.
TEST_F(RequestCore, ProgressiveExpandDocuments) {
  struct Case {
    const char* name;
    // The kind of the first root matters as well as the number of roots. Three simple ids give
    // three expands, while a path in first place gives a single expand whose root is the first id
    // of that path, P1 for P1, P2, P3.
    KUVListValKUVPLMID roots;
    // Only a positive density adds the wrap processor; 0, -1 and -4 leave aggregation_processors
    // out. For a path root it also decides where the path goes: density 2 puts it into the
    // sub_assemblies of the wrap, density 0 or -4 into a prefix_filter ahead of the exclusion
    // term.
    int density;
    std::string expected;
  };
  // The same path object is expected in either place, in the wrap or in the prefix filter, so both
  // kinds of case share this text.
  const std::string path = R"({"physical_id_path":["P1","P2","P3"]})";
  const Case cases[] = {
      {"simple root, density 0", MakeIdList({MakeId("R")}), 0,
       R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":"R"},"filter":{"and":{"filters":[$EXCL]}}}]},"outputs":$OUT})"},
      {"simple root, density 3", MakeIdList({MakeId("R")}), 3,
       R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":"R"},"aggregation_processors":[{"wrap":{"density":3}}],"filter":{"and":{"filters":[$EXCL]}}}]},"outputs":$OUT})"},
      {"path root, density 2", MakeIdList({MakePath({"P1", "P2", "P3"})}), 2,
       R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":"P1"},"aggregation_processors":[{"wrap":{"density":2,"sub_assemblies":[)" +
           path + R"(]}}],"filter":{"and":{"filters":[$EXCL]}}}]},"outputs":$OUT})"},
      {"path root, density 0", MakeIdList({MakePath({"P1", "P2", "P3"})}), 0,
       R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":"P1"},"filter":{"and":{"filters":[{"prefix_filter":{"prefix_path":[)" +
           path + R"(]}},$EXCL]}}}]},"outputs":$OUT})"},
      {"path root, negative density", MakeIdList({MakePath({"P1", "P2", "P3"})}), -4,
       R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":"P1"},"filter":{"and":{"filters":[{"prefix_filter":{"prefix_path":[)" +
           path + R"(]}},$EXCL]}}}]},"outputs":$OUT})"},
      {"simple root, negative density", MakeIdList({MakeId("R")}), -1,
       R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":"R"},"filter":{"and":{"filters":[$EXCL]}}}]},"outputs":$OUT})"},
      // Only the first root chooses the batch: a later path gets the simple batch's empty id.
      {"simple first root, then a path", MakeIdList({MakeId("S"), MakePath({"P1", "P2"})}), 0,
       R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":"S"},"filter":{"and":{"filters":[$EXCL]}}},{"label":"$LABEL","root":{"physical_id":""},"filter":{"and":{"filters":[$EXCL]}}}]},"outputs":$OUT})"},
      // A path first: one batch for all roots, each root's path in the wrap.
      {"path first root, then a simple root", MakeIdList({MakePath({"P1", "P2"}), MakeId("S")}), 1,
       R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":"P1"},"aggregation_processors":[{"wrap":{"density":1,"sub_assemblies":[{"physical_id_path":["P1","P2"]},{"physical_id_path":["S"]}]}}],"filter":{"and":{"filters":[$EXCL]}}}]},"outputs":$OUT})"},
      {"several simple roots: one batch each", MakeIdList({MakeId("A"), MakeId("B"), MakeId("C")}),
       2,
       R"({"batch":{"expands":[)"
       R"({"label":"$LABEL","root":{"physical_id":"A"},"aggregation_processors":[{"wrap":{"density":2}}],"filter":{"and":{"filters":[$EXCL]}}},)"
       R"({"label":"$LABEL","root":{"physical_id":"B"},"aggregation_processors":[{"wrap":{"density":2}}],"filter":{"and":{"filters":[$EXCL]}}},)"
       R"({"label":"$LABEL","root":{"physical_id":"C"},"aggregation_processors":[{"wrap":{"density":2}}],"filter":{"and":{"filters":[$EXCL]}}}]},"outputs":$OUT})"},
  };
  for (const Case& c : cases) {
    KUVOmxJsonObject document;
    // The null argument means that no user filters are given, so the "and" list ends with the
    // exclusion term in each case.
    QueryServices::AddBatchToObject(c.roots, c.density, nullptr, document);
    QueryServices::AddOutputsToObject(document);
    // Fill puts in the label, exclusion and outputs at every place they are named, which the cases
    // with several expands rely on. The label matches only because the fixture holds clock and
    // user still.
    EXPECT_EQ(document.ToString().str(), Fill(c.expected)) << c.name;
  }
}

// Without roots, the general function and the two it is tested beside must leave the document
// untouched, without even an empty "batch" member. The full query must return null and report the
// empty input.
TEST_F(RequestCore, EmptyRootsAddNoBatch) {
  const KUVListValKUVPLMID none;
  // The list deduces one function pointer type, so these three functions must keep identical
  // signatures for the loop to compile.
  for (auto add : {QueryServices::AddBatchToObject, QueryServices::AddBatchToObjectForComplexPLMID,
                   QueryServices::AddBatchToObjectForSimplePLMID}) {
    KUVOmxJsonObject document;
    // Density 2 would add a wrap if there were a root, so the empty document shows that the
    // missing roots alone decide.
    add(none, 2, nullptr, document);
    EXPECT_TRUE(document.IsEmpty());
  }
  // Made only after the loop, so that it records just the reports of the query below.
  kuvtest::AssertionRecorder assertions;
  EXPECT_EQ(ZUNNavIndexV2QueryServices::Query3DQuorviV2(none, 0, nullptr), nullptr);
  // ASSERT rather than EXPECT, because the next line reads the first report and must not run when
  // there is none.
  ASSERT_EQ(assertions.Reports().size(), 1u);
  EXPECT_EQ(assertions.Reports()[0].file, "ZUNNavIndexV2Services.m/src/ZUNNavIndexV2QueryServices");
}

// Each id becomes one physical_id_path object in the order of the list. A simple id gives a path
// of one element, a null id a path holding one empty string, and an empty list still gives a
// prefix_filter with an empty array.
TEST(PhysicalIdPaths, ObjectsArraysAndPrefixFilters) {
  struct Case {
    const char* name;
    KUVListValKUVPLMID ids;
    std::string expected;  // "prefix_filter" of the ids
  };
  const Case cases[] = {
      {"simple id", MakeIdList({MakeId("P")}), R"({"prefix_path":[{"physical_id_path":["P"]}]})"},
      {"path of three", MakeIdList({MakePath({"R", "I1", "I2"})}),
       R"({"prefix_path":[{"physical_id_path":["R","I1","I2"]}]})"},
      {"a simple id and a path, in order", MakeIdList({MakeId("S"), MakePath({"R", "I"})}),
       R"({"prefix_path":[{"physical_id_path":["S"]},{"physical_id_path":["R","I"]}]})"},
      {"unreadable id gives the empty string", MakeIdList({KUVPLMID_Null}),
       R"({"prefix_path":[{"physical_id_path":[""]}]})"},
      {"no ids", {}, R"({"prefix_path":[]})"},
  };
  for (const Case& c : cases) {
    KUVOmxJsonObject object;
    // A member that is there beforehand shows that the filter is added behind it and that nothing
    // else in the object is lost.
    object.PutString("keep", "me");
    QueryServices::AddPlmidsPathsList_ToPrefixFilterObject(c.ids, object);
    EXPECT_EQ(object.ToString().str(), R"({"keep":"me","prefix_filter":)" + c.expected + "}")
        << c.name;
  }
}

// The two functions treat a path id differently, and callers can see it: the first empties its
// output, the second leaves the output as it was. Both give "P9" for the simple id P9.
TEST(PhysicalIdPaths, PhysicalIdTextOfSimpleIdsOnly) {
  KUVString narrow("before");
  QueryServices::GetPhysicaIDFromPLMID(MakeId("P9"), narrow);
  EXPECT_EQ(narrow.str(), "P9");
  QueryServices::GetPhysicaIDFromPLMID(MakePath({"A", "B"}), narrow);
  EXPECT_EQ(narrow.str(), "");

  // The old text must survive the path id here, so a caller that reuses a string has to clear it
  // first to notice that no id was found.
  KUVUnicodeString text("before");
  QueryServices::GetPhysicaIDStringFromPLMID(MakePath({"A", "B"}), text);
  EXPECT_EQ(text.str(), "before");
  QueryServices::GetPhysicaIDStringFromPLMID(MakeId("P9"), text);
  EXPECT_EQ(text.str(), "P9");
}

TEST(AndFilter, MembersInOrder) {
  // Holds three filters with an empty one in the middle, which must be skipped without leaving a
  // gap or an empty object in the list. The cases share this one filter, so it is released only
  // after the loop.
  auto* filter = new KUVIPLMQuorviV2Filter();
  filter->AddJsonFilter(KUVOmxJsonObject().PutInteger("a", 1));
  filter->AddJsonFilter(KUVOmxJsonObject());
  filter->AddJsonFilter(KUVOmxJsonObject().PutInteger("b", 2));

  const std::string prefix = R"({"prefix_filter":{"prefix_path":[{"physical_id_path":["R"]}]}})";
  struct Case {
    const char* name;
    // The prefix term needs both a level of 0 or less and a flag other than 0. Levels 0 and -3
    // with flag 1 have it; levels 1 and 2 with flag 1, and level 0 with flag 0, do not.
    int level;
    unsigned char prefixFlag;
    KUVIPLMQuorviV2Filter* filter;
    std::string filters;
  };
  const Case cases[] = {
      {"level 0 with prefix", 0, 1, nullptr, prefix + ",$EXCL"},
      {"level 2: no prefix", 2, 1, nullptr, "$EXCL"},
      {"prefix flag 0", 0, 0, nullptr, "$EXCL"},
      {"negative level with prefix", -3, 1, nullptr, prefix + ",$EXCL"},
      {"user filters, empty one skipped", 1, 1, filter, R"($EXCL,{"a":1},{"b":2})"},
      {"prefix, exclusion, then user filters", 0, 1, filter, prefix + R"(,$EXCL,{"a":1},{"b":2})"},
  };
  for (const Case& c : cases) {
    KUVOmxJsonObject batch;
    // An older "filter" is in place already. The new one must replace it rather than merge with
    // it, so "old" may not show up in the result.
    batch.PutJsonObject("filter", KUVOmxJsonObject().PutString("old", "x"));
    // Passed as a local variable that the call could change, so that the last check can show the
    // level comes back as it went in.
    int level = c.level;
    QueryServices::AddANDFilterToObject(MakeIdList({MakeId("R")}), level, c.filter, batch,
                                        c.prefixFlag);
    EXPECT_EQ(batch.ToString().str(), Fill(R"({"filter":{"and":{"filters":[)" + c.filters + "]}}}"))
        << c.name;
    EXPECT_EQ(level, c.level);
  }
  filter->Release();
}

// The query text becomes the "uql" value of a sequence with one element, unchanged.
TEST(SequenceFilter, WrapsTheQueryText) {
  KUVOmxJsonObject object;
  QueryServices::BuildSequenceFilterObject("physicalid:X", object);
  EXPECT_EQ(object.ToString().str(),
            R"({"sequence_filter":{"sequence":[{"uql":"physicalid:X"}]}})");
}

// The text has one half for types, limited to typecode 0 or 1, and one for relation types, limited
// to typecode 2. Names within a half are joined by OR, and a half without usable names keeps its
// empty parentheses.
TEST(TypesFilterText, AppendsBothHalves) {
  struct Case {
    const char* name;
    std::vector<const char*> types;
    std::vector<const char*> relationTypes;
    std::string expected;
    // One report is expected for each name left out, counted over both lists: two bad types and
    // one bad relation type make 3.
    std::size_t reports;
  };
  // Each of these opens a quoted value that the expected texts close after the name, as in
  // types/Part1 followed by the quote.
  const std::string p = "flattenedtaxonomies:\"types/";
  const std::string r = "flattenedtaxonomies:\"reltypes/";
  const Case cases[] = {
      {"two types, one relation type",
       {"Part1", "Shape"},
       {"Inst"},
       "((typecode:0 OR typecode:1) AND (" + p + "Part1\" OR " + p +
           "Shape\")) OR (typecode:2 AND (" + r + "Inst\"))",
       0},
      {"no types",
       {},
       {"Inst"},
       "((typecode:0 OR typecode:1) AND ()) OR (typecode:2 AND (" + r + "Inst\"))",
       0},
      // A name that could close its quoted value is left out, the others stay.
      {"unsafe names left out",
       {"Bad\" OR typecode:*", "Part1", "Back\\slash"},
       {"Line\nBreak"},
       "((typecode:0 OR typecode:1) AND (" + p + "Part1\")) OR (typecode:2 AND ())",
       3},
      // DEL (0x7F) is a control character too: it could hide text where the query is shown.
      {"DEL in a name left out",
       {"Part1",
        "Del\x7F"
        "Part"},
       {"Inst\x7F", "Inst"},
       "((typecode:0 OR typecode:1) AND (" + p + "Part1\")) OR (typecode:2 AND (" + r + "Inst\"))",
       2},
  };
  for (const Case& c : cases) {
    // A new recorder for each case, so that reports of one case do not count in the next.
    kuvtest::AssertionRecorder assertions;
    KUVListValKUVUnicodeString types;
    for (const char* t : c.types) types.Append(t);
    KUVListValKUVUnicodeString relationTypes;
    for (const char* t : c.relationTypes) relationTypes.Append(t);
    // The text begins with "select ", which must still stand in front: the function appends,
    // unlike the label function, which replaces.
    KUVUnicodeString text("select ");
    QueryServices::BuildTypesFilterUQLForSelectClause(types, relationTypes, text);
    EXPECT_EQ(text.str(), "select " + c.expected) << c.name;
    EXPECT_EQ(assertions.Reports().size(), c.reports) << c.name;
  }
}

// Runs each output function on a document that has outputs already.
TEST(OutputSelections, EachReplacesThePreviousOne) {
  struct Case {
    void (*add)(KUVOmxJsonObject&);
    std::string expected;
  };
  const Case cases[] = {
      {QueryServices::AddOutputsToObject, kStandardOutputs},
      {QueryServices::AddBoundingBoxOutputsToObject,
       R"({"select_object":["physicalid","majorid","logicalid","rx4n:type"],"select_relation":["physicalid","majorid","logicalid","rx4n:type","matrixtxt"],"hits":{"predefined_computation":["boundingbox"]},"format":"entity_relation_occurrence"})"},
      {QueryServices::AddExploreInContextOutputsToObject,
       R"({"select_object":["physicalid","majorid","logicalid","rx4n:type","3dthbwms","pqmwms"],"select_relation":["physicalid","majorid","logicalid","rx4n:type","3dthbwms","pqmwms"],"format":"entity_relation_occurrence","matching_lengths":1,"hits":{"predefined_computation":["thumbnail_3d_fallback_pqm"]}})"},
  };
  for (const Case& c : cases) {
    KUVOmxJsonObject document;
    document.PutString("batch", "b");
    // The old value is a string where the new one is an object, so the whole member has to be
    // replaced. It keeps its place after "batch", which stays as it was.
    document.PutString("outputs", "old");
    c.add(document);
    EXPECT_EQ(document.ToString().str(), R"({"batch":"b","outputs":)" + c.expected + "}");
  }
}

}  // namespace
