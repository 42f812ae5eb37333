// The product structure file: what a sound file builds, and the message each kind of bad file
// is refused with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refindex/ProductStructure.h"
#include "refindex/SampleStructure.h"
#include "refindex/Synthetic.h"

namespace {

using refindex::ProductStructure;

// An assembly TOP placing PART twice, once turned a quarter about z, and a second root.
const std::string kSmall = R"({
  "index_date": 42,
  "references": [
    { "physicalid": "TOP", "type": "ProductReference", "attributes": { "typecode": "1" } },
    { "physicalid": "PART", "type": "ProductReference", "label": "Part",
      "box": { "min": [0, 0, 0], "max": [2, 1, 1] } },
    { "physicalid": "OTHER", "type": "ProductReference" }
  ],
  "instances": [
    { "physicalid": "TOP.A", "type": "ProductInstance", "parent": "TOP", "child": "PART" },
    { "physicalid": "TOP.B", "type": "ProductInstance", "parent": "TOP", "child": "PART",
      "matrix": [0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 0, 0] }
  ],
  "roots": [ { "physicalid": "TOP" }, { "physicalid": "OTHER", "security_contexts": ["Team.A"] } ]
})";

// kSmall with its first from replaced by to.
std::string With(const std::string& from, const std::string& to) {
  std::string text = kSmall;
  const auto at = text.find(from);
  // The check does not stop the helper: when from is missing, replace at npos throws
  // std::out_of_range, so a case can never run on an unchanged text. Only the first match changes,
  // so from must be long enough to pick the right object.
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Loads kSmall and checks the derived data: occurrences, boxes in root coordinates, matrix text,
// default label and visibility.
TEST(RefindexStructure, BuildsOccurrencesInPathOrderWithWorldBoxes) {
  std::string error;
  const auto structure = ProductStructure::Load(kSmall, "small.json", error);
  ASSERT_TRUE(structure) << error;
  EXPECT_EQ(structure->IndexDate(), 42);
  const refindex::Root& top = structure->Roots()[0];
  // TOP itself comes first, then the PART placed by TOP.A, then the one placed by TOP.B.
  ASSERT_EQ(top.occurrences.size(), 3U);
  // subtreeEnd is an index one past the last occurrence below this one, so the root, at 0, spans 0
  // to 2.
  EXPECT_EQ(top.occurrences[0].subtreeEnd, 3U);
  // TOP has no box of its own in the file, so it is not geometric, even though a box is worked out
  // for it below.
  EXPECT_FALSE(top.occurrences[0].geometric);
  EXPECT_TRUE(top.occurrences[2].geometric);
  // The turned instance maps x to y and y to -x, then moves by 10 along x.
  const refindex::Box& turned = top.occurrences[2].worldBox;
  // A point (x, y, z) of PART lands at (10 - y, x, z). With x in 0 to 2 and y in 0 to 1, the
  // placed box runs from 9 to 10 along x and from 0 to 2 along y.
  EXPECT_EQ(turned.min, KUVMathPoint(9, 0, 0));
  EXPECT_EQ(turned.max, KUVMathPoint(10, 2, 1));
  // The assembly's box holds both placements, in its own coordinates.
  ASSERT_TRUE(structure->References()[0].box);
  // The unturned placement spans (0, 0, 0) to (2, 1, 1) and the turned one (9, 0, 0) to (10, 2,
  // 1); the smallest box around both ends at (10, 2, 1).
  EXPECT_EQ(structure->References()[0].box->min, KUVMathPoint(0, 0, 0));
  EXPECT_EQ(structure->References()[0].box->max, KUVMathPoint(10, 2, 1));
  // The text is the twelve numbers joined by commas alone, without the spaces that the file has
  // between them.
  EXPECT_EQ(structure->Instances()[1].matrixText, "0,1,0,-1,0,0,0,0,1,10,0,0");
  EXPECT_EQ(structure->References()[0].label, "TOP");  // the label defaults to the id
  // A root that lists security contexts stays hidden from the empty context; OTHER lists only
  // Team.A.
  EXPECT_FALSE(structure->Roots()[1].VisibleTo(""));
  EXPECT_TRUE(structure->Roots()[1].VisibleTo("Team.A"));
}

// Each case spoils one place of kSmall, so the expected message shows which check speaks first.
// Faults found after parsing are reported as the file name, the list with its index from 0, the id
// in brackets, the member and the reason.
TEST(RefindexStructure, RefusesBadFilesNamingObjectAndField) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Some edits cause more than one fault, and the message fixes the order of the checks. Renaming
  // OTHER to TOP.A also leaves the second root without its reference, yet the duplicate is what
  // gets reported. It is reported on the instance, which shows that references and instances share
  // one set of ids. In the first cycle case TOP.B still places PART under TOP, so turning TOP.A
  // round closes the loop.
  const Case cases[] = {
      {"not JSON", "{", "f.json: not valid JSON"},
      {"missing reference", With(R"("child": "PART" })", R"("child": "NONE" })"),
       "f.json: instances[0] (TOP.A): child: no reference \"NONE\""},
      {"cycle",
       With(R"("parent": "TOP", "child": "PART" })", R"("parent": "PART", "child": "TOP" })"),
       "f.json: instances[0] (TOP.A): child: \"TOP\" is its own ancestor"},
      {"self cycle",
       With(R"("parent": "TOP", "child": "PART" })", R"("parent": "PART", "child": "PART" })"),
       "f.json: instances[0] (TOP.A): child: \"PART\" is its own ancestor"},
      {"short matrix", With("[0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 0, 0]", "[0, 1, 0]"),
       "f.json: instances[1] (TOP.B): matrix: expected 12 finite numbers"},
      {"text in matrix",
       With("[0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 0, 0]",
            R"([0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 0, "0"])"),
       "f.json: instances[1] (TOP.B): matrix: expected 12 finite numbers"},
      {"duplicate id", With(R"("physicalid": "OTHER", "type")", R"("physicalid": "TOP.A", "type")"),
       "f.json: instances[0] (TOP.A): physicalid: given twice"},
      {"inverted box", With("[2, 1, 1]", "[2, -1, 1]"),
       "f.json: references[1] (PART): box: min above max"},
      {"label of the wrong type", With(R"("label": "Part")", R"("label": 7)"),
       "f.json: references[1] (PART): label: expected a string"},
      {"missing type",
       With(R"({ "physicalid": "OTHER", "type": "ProductReference" })",
            R"({ "physicalid": "OTHER" })"),
       "f.json: references[2] (OTHER): type: required"},
      {"misspelt member", With(R"("matrix": [0, 1)", R"("matrx": [0, 1)"),
       "f.json: instances[1] (TOP.B): unknown member \"matrx\""},
      {"attribute not a text", With(R"({ "typecode": "1" })", R"({ "typecode": 1 })"),
       "f.json: references[0] (TOP): attributes: \"typecode\": expected a string"},
      {"unknown root", With(R"({ "physicalid": "TOP" })", R"({ "physicalid": "TOP.A" })"),
       "f.json: roots[0] (TOP.A): physicalid: no reference \"TOP.A\""},
      {"no roots",
       With(
           R"({ "physicalid": "TOP" }, { "physicalid": "OTHER", "security_contexts": ["Team.A"] })",
           ""),
       "f.json: roots: at least one root is required"},
      {"index date not an integer", With(R"("index_date": 42)", R"("index_date": "42")"),
       "f.json: index_date: expected an integer"},
  };
  for (const Case& c : cases) {
    // A fresh string for each case keeps one case's message from passing for the next one's.
    std::string error;
    EXPECT_FALSE(ProductStructure::Load(c.text, "f.json", error)) << c.name;
    // The whole message is compared, so a change of wording in the loader must be made here too.
    EXPECT_EQ(error, c.message) << c.name;
  }
}

// Faults in the JSON text itself are reported as file, line and column, both counted from 1,
// before any object is looked at.
TEST(RefindexStructure, SyntaxErrorsNameLineAndColumn) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"missing comma", With(R"("label": "Part",)", R"("label": "Part")"),
       "f.json:6:7: expected ',' or '}'"},
      {"missing colon", "{\n  \"references\" []}", "f.json:2:16: expected ':'"},
      {"trailing comma", R"({"references": [1,]})", "f.json:1:19: expected a value"},
      {"unquoted name", R"({"references": [], roots: []})",
       "f.json:1:20: expected a member name in quotes"},
      {"text after the document", "{}\n x", "f.json:2:2: unexpected text after the document"},
      {"bad literal", R"({"index_date": nul})", "f.json:1:16: expected a value"},
      {"number without digits", R"({"index_date": -x})", "f.json:1:17: expected a digit"},
      {"leading zero", R"({"index_date": -042})", "f.json:1:17: a number with a leading zero"},
      {"control character", "{\"a\tb\": 1}", "f.json:1:4: a control character in a string"},
      {"bad escape", R"({"a\qb": 1})", "f.json:1:4: a bad escape"},
      {"not UTF-8", "{\"a\xC3\x28\": 1}", "f.json:1:4: not valid UTF-8"},
      {"integer above 64 bits", With("1, 10, 0, 0]", "1, 99999999999999999999, 0, 0]"),
       "f.json:12:46: the integer 99999999999999999999 is out of range"},
      {"integer below 64 bits", R"({"index_date": -9223372036854775809})",
       "f.json:1:16: the integer -9223372036854775809 is out of range"},
      {"index date beyond the signed range",
       With(R"("index_date": 42)", R"("index_date": 9223372036854775808)"),
       "f.json: index_date: the integer is out of range"},
      {"text that ends early", With(R"("roots")", R"("roots)").substr(0, 40),
       "f.json: not valid JSON"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ProductStructure::Load(c.text, "f.json", error)) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
  }
}

// Paths are written as ids joined by slashes, so an id that holds one is refused for references
// and instances alike.
TEST(RefindexStructure, RefusesIdsHoldingASlash) {
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  };
  // With PART renamed, both instances still name the old id as their child, yet the slash is
  // reported: ids are checked before the links between objects are resolved.
  const Case cases[] = {
      {R"("physicalid": "PART")", R"("physicalid": "PA/RT")",
       "f.json: references[1] (PA/RT): physicalid: holds \"/\", which a path could not name"},
      {R"("physicalid": "TOP.A")", R"("physicalid": "TOP/A")",
       "f.json: instances[0] (TOP/A): physicalid: holds \"/\", which a path could not name"},
  };
  for (const Case& c : cases) {
    std::string text = kSmall;
    // Only the first match is replaced, which is the object's own definition. The text searched
    // for must be present, since replace throws when given npos.
    text.replace(text.find(c.from), std::string(c.from).size(), c.to);
    std::string error;
    EXPECT_FALSE(ProductStructure::Load(text, "f.json", error)) << c.to;
    EXPECT_EQ(error, c.message) << c.to;
  }
}

// Checks which references are counted as lacking attributes, and the wording for none, one,
// several and more than five.
TEST(RefindexStructure, WarnsAboutReferencesTheLibrarysFilterCannotKeep) {
  using refindex::Attributes;
  const Attributes part{{"typecode", "1"}, {"rx4n:globaltype", "rx4n:Part"}};
  struct Case {
    const char* name;
    std::vector<Attributes> references;  // R0, R1, ... under one root R0
    std::string warning;
  };
  // A reference is counted when it has no typecode, or has typecode 0 without a global type.
  // Typecodes 2 and 3 pass without one. Seven empty references name R0 to R4 and end in dots,
  // while the count still says 7.
  const Case cases[] = {
      {"all have them", {part, part}, ""},
      {"typecode 2 needs no global type", {part, {{"typecode", "2"}}}, ""},
      {"other typecodes are left out on purpose", {part, {{"typecode", "3"}}}, ""},
      {"no typecode",
       {part, {{"rx4n:globaltype", "rx4n:Part"}}},
       "1 reference has no typecode or rx4n:globaltype (R1): the filter the library sends "
       "leaves it out"},
      {"typecode 0 without a global type",
       {{{"typecode", "0"}}, part, {}},
       "2 references have no typecode or rx4n:globaltype (R0, R2): the filter the library sends "
       "leaves them out"},
      {"the first five ids", std::vector<Attributes>(7),
       "7 references have no typecode or rx4n:globaltype (R0, R1, R2, R3, R4, ...): the filter "
       "the library sends leaves them out"},
  };
  for (const Case& c : cases) {
    refindex::StructureDescription description;
    // The index gives the id, so a warning that names R2 points at the third entry of the case.
    for (std::size_t i = 0; i < c.references.size(); ++i)
      description.references.push_back(
          {"R" + std::to_string(i), "ProductReference", "", c.references[i], std::nullopt});
    // There are no instances, so R0 is the only occurrence. The other references are still
    // counted, which shows that the warning covers all references and not just those placed under
    // a root.
    description.roots.push_back({"R0", {}});
    std::string error;
    const auto structure = ProductStructure::Build(description, error);
    // Missing attributes do not stop the build; they only give a warning, and error stays reserved
    // for refusals.
    ASSERT_TRUE(structure) << c.name << ": " << error;
    EXPECT_EQ(structure->FilterAttributesWarning(), c.warning) << c.name;
  }
  // The bundled sample must give no warning, so that the library's filter keeps all its
  // references.
  std::string error;
  const auto sample = ProductStructure::Load(refindex::SampleStructureText(), "sample", error);
  ASSERT_TRUE(sample) << error;
  EXPECT_EQ(sample->FilterAttributesWarning(), "");
}

// A small file can describe a huge tree, because each shared reference is repeated under every
// path that leads to it.
TEST(RefindexStructure, RefusesStructuresThatMultiplyBeyondTheCap) {
  // Eight levels of 30 instances each: 30^8 paths from a file of 240 instances.
  refindex::StructureDescription description;
  // Nine references, L0 to L8, are needed for eight levels of instances: L8 is the leaf and places
  // nothing.
  for (int level = 0; level <= 8; ++level)
    description.references.push_back(
        {"L" + std::to_string(level), "ProductReference", "", {}, std::nullopt});
  for (int level = 0; level < 8; ++level) {
    // Every instance from one level leads to the same reference, so the paths multiply by 30 at
    // each step while the description grows by only 30 entries.
    for (int n = 0; n < 30; ++n)
      description.instances.push_back({"L" + std::to_string(level) + "." + std::to_string(n),
                                       "ProductInstance",
                                       "",
                                       {},
                                       "L" + std::to_string(level),
                                       "L" + std::to_string(level + 1),
                                       {}});
  }
  description.roots.push_back({"L0", {}});
  std::string error;
  // The cap of 20000000 is passed at L5: the levels down to L4 hold 837931 occurrences, and L5
  // alone adds 24300000. The full tree would run to hundreds of billions, so the refusal has to
  // come before it is built.
  EXPECT_FALSE(ProductStructure::Build(description, error, 20'000'000));
  // Build is given no file name, so the message starts at the root instead of at a file as Load's
  // messages do.
  EXPECT_EQ(error,
            "roots[0] (L0): more than 20000000 occurrences in all, the cap that serve's "
            "--max-occurrences sets");
}

TEST(RefindexStructure, BundledSampleAndSyntheticStructuresLoad) {
  std::string error;
  const auto sample = ProductStructure::Load(refindex::SampleStructureText(), "sample", error);
  ASSERT_TRUE(sample) << error;
  // The tests of hidden roots need a second root beside the main one.
  EXPECT_GE(sample->Roots().size(), 2U);

  const auto synthetic = ProductStructure::Build(refindex::SyntheticStructure(5000, 7), error);
  ASSERT_TRUE(synthetic) << error;
  ASSERT_EQ(synthetic->Roots().size(), 1U);
  // A root holds the index of its reference in References(), not the id.
  EXPECT_EQ(synthetic->References()[synthetic->Roots()[0].reference].physicalId, "SYNTH.ROOT");
  // The generator aims at the size asked for without having to hit it: for 5000, counts from 4899
  // to 5101 pass.
  EXPECT_NEAR(static_cast<double>(synthetic->OccurrenceCount()), 5000.0, 101.0);
  // The same size and seed give the same structure.
  const auto again = ProductStructure::Build(refindex::SyntheticStructure(5000, 7), error);
  ASSERT_TRUE(again);
  // The last instance and the last occurrence stand for the whole structure in this comparison,
  // one by its matrix text and the other by its placed box.
  EXPECT_EQ(again->Instances().back().matrixText, synthetic->Instances().back().matrixText);
  EXPECT_EQ(again->Roots()[0].occurrences.back().worldBox.max,
            synthetic->Roots()[0].occurrences.back().worldBox.max);
}

}  // namespace
