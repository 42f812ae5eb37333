// Request documents of the query families: ray, volumic, refresh visualisation, bounding box and
// explore in context. Compared as text: member order is part of what the service reads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "KUVTestHost.h"
#include "expected_documents.h"
#include "navindex/KUVSettings.h"
#include "navindex/ZUNNavIndexViewpoint.h"
#include "query_services_access.h"

namespace {

using kuvtest::MakeId;
using kuvtest::MakeIdList;
using kuvtest::MakePath;
using kuvtest::MakeTextList;
using navtest::Fill;
using QueryFamilies = navtest::LabelledRequestTest;

// A filter supplying { "a": 1 }, { } and { "b": 2 }; the empty one is never sent.
KUVIPLMQuorviV2Filter* ThreeFilterObjects() {
  // The caller owns the returned filter and calls Release once the document is built. The empty
  // object sits between the other two, so a stray {} or a doubled comma would show up in the
  // expected text {"a":1},{"b":2}.
  auto* filter = new KUVIPLMQuorviV2Filter();
  filter->AddJsonFilter(KUVOmxJsonObject().PutInteger("a", 1));
  filter->AddJsonFilter(KUVOmxJsonObject());
  filter->AddJsonFilter(KUVOmxJsonObject().PutInteger("b", 2));
  return filter;
}

// Gives one member of an object as JSON text, which lets a test compare the filter without the
// batch around it. The result of GetValue is not checked here, so a missing key shows up only as a
// text that differs from the expected one.
std::string Member(const KUVOmxJsonObject& object, const char* key) {
  KUVOmxAny value;
  object.GetValue(key, value);
  return value.ToString().str();
}

// ---- Ray ----------------------------------------------------------------------------------------

TEST_F(QueryFamilies, RayDocument) {
  // The ray's coordinates go out as JSON strings with fourteen decimals, so 1000 becomes
  // "1000.00000000000000". The volumic filters further down write theirs as plain JSON numbers.
  KUVMathVector direction(0, 0, -1);
  KUVMathPoint origin(0, 0, 1000);
  KUVOmxJsonObject document;
  QueryServices::AddBatchToObjectForRay(MakeIdList({MakeId("R")}), direction, origin, nullptr,
                                        document);
  // The outputs are added after the batch because members appear in the order they were put in,
  // and the comparison is of the whole text.
  QueryServices::AddOutputsToObject(document);
  EXPECT_EQ(
      document.ToString().str(),
      Fill(
          R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":"R"},"aggregation_processors":[{"ray":{"direction":["0.00000000000000","0.00000000000000","-1.00000000000000"],"origin":["0.00000000000000","0.00000000000000","1000.00000000000000"]}}],"filter":{"and":{"filters":[{"prefix_filter":{"prefix_path":[{"physical_id_path":["R"]}]}},$EXCL]}}}]},"outputs":$OUT})"));
}

// The roots are used twice. The document's single root is the top element of the first one, while
// the prefix filter lists the full path of every root. For the path TOP, MID, LEAF the root is TOP
// and the prefix path keeps all three ids.
TEST_F(QueryFamilies, RayRootIsTheFirstRootsTopWhileTheFilterTakesAllRoots) {
  struct Case {
    const char* name;
    KUVListValKUVPLMID roots;
    const char* root;
    std::string prefixPaths;
  };
  // An empty list and an unreadable root both give the root "", but they differ in the filter: no
  // roots leave prefix_path empty, whereas a null id still contributes one path holding a single
  // empty id.
  const Case cases[] = {
      {"no roots", {}, "", ""},
      {"path root: its top element", MakeIdList({MakePath({"TOP", "MID", "LEAF"})}), "TOP",
       R"({"physical_id_path":["TOP","MID","LEAF"]})"},
      {"unreadable root", MakeIdList({KUVPLMID_Null}), "", R"({"physical_id_path":[""]})"},
      {"several roots", MakeIdList({MakeId("A"), MakePath({"B", "C"})}), "A",
       R"({"physical_id_path":["A"]},{"physical_id_path":["B","C"]})"},
  };
  for (const Case& c : cases) {
    // These values exercise the number format: 1/3 is cut to 0.33333333333333, and 1e6 is written
    // out in full without an exponent. The direction is not of unit length and is expected back as
    // given, so normalising it would fail here.
    KUVMathVector direction(0.1, -2.5, 1.0 / 3.0);
    KUVMathPoint origin(-12, 1e6, 0);
    KUVOmxJsonObject document;
    QueryServices::AddBatchToObjectForRay(c.roots, direction, origin, nullptr, document);
    EXPECT_EQ(
        document.ToString().str(),
        Fill(
            std::string(R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":")") +
            c.root +
            R"("},"aggregation_processors":[{"ray":{"direction":["0.10000000000000","-2.50000000000000","0.33333333333333"],"origin":["-12.00000000000000","1000000.00000000000000","0.00000000000000"]}}],"filter":{"and":{"filters":[{"prefix_filter":{"prefix_path":[)" +
            c.prefixPaths + R"(]}},$EXCL]}}}]}})"))
        << c.name;
  }
}

// A zero vector has no length to divide by, so any normalising step would turn it into something
// else. Only the direction is searched for, since RayDocument already pins the rest of the
// document.
TEST_F(QueryFamilies, RayZeroDirectionIsSentUnchanged) {
  KUVMathVector zero(0, 0, 0);
  KUVMathPoint origin(1, 2, 3);
  KUVOmxJsonObject document;
  QueryServices::AddBatchToObjectForRay(MakeIdList({MakeId("R")}), zero, origin, nullptr, document);
  EXPECT_NE(document.ToString().str().find(
                R"("direction":["0.00000000000000","0.00000000000000","0.00000000000000"])"),
            std::string::npos);
}

// ---- Volumic ------------------------------------------------------------------------------------

struct VolumicArguments {
  // The defaults differ from one another, so two arguments passed in each other's place change the
  // expected text. The 6.5 among whole numbers shows that fractions are kept while 4 and 5 are
  // written without decimals.
  KUVMathPoint center{1, 2, 3};
  double radius = 5;
  KUVUnicodeString mode{"M"};
  KUVMathPoint cornerMin{-1, -2, -3};
  KUVMathPoint cornerMax{4, 5, 6.5};
  // Left at its default, this is written as the identity: nine coefficients 1,0,0,0,1,0,0,0,1
  // followed by a shift of 0,0,0.
  KUVMathTransformation transformation;
  KUVPLMID shapeId = MakeId("SHAPE");
  double distance = 2.5;
};

// Passes the full set of arguments for each kind; the kind alone decides which of them reach the
// document. A null filter means there are no user objects, so the volume is the sole entry of the
// filters array.
std::string VolumicFilter(const VolumicArguments& a, const char* kind,
                          KUVIPLMQuorviV2Filter* filter) {
  KUVOmxJsonObject batch;
  QueryServices::AddFiltersToVolumicObject(a.center, a.radius, a.mode, a.cornerMin, a.cornerMax,
                                           a.transformation, a.shapeId, a.distance, filter, kind,
                                           batch);
  return Member(batch, "filter");
}

// The kind is matched exactly, including case. A kind that is not recognised still adds an entry,
// an empty object, so the filters array reads [{}] and not [].
TEST_F(QueryFamilies, VolumicFilterByKind) {
  // A quarter turn about z, then a shift of 10, 20.5, -30. The matrix is deliberately not
  // symmetric: transposed, its -1 would come before its 1, so a change of row and column order
  // cannot go unnoticed.
  const double turn[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 20.5, -30};
  VolumicArguments turned;
  turned.transformation = KUVMathTransformation(turn);
  // A shape given as a path of two elements is expected to yield an empty physical_id, not the id
  // of its first or last element.
  VolumicArguments pathShape;
  pathShape.shapeId = MakePath({"A", "B"});
  const std::string shape =
      R"({"shape_by_ref_filter":{"shape_object":{"physical_id":"SHAPE"},"transformation_matrix":[1,0,0,0,1,0,0,0,1,0,0,0],"distance":2.5,"intersection_mode":"M"}})";
  struct Case {
    const char* kind;
    VolumicArguments arguments;
    std::string volume;
  };
  // ProximityQuery and ZoneQuery share one expected text, so both kinds must keep producing the
  // same shape filter. Each of them uses the shape, the distance and the mode, and ignores the
  // sphere and box arguments.
  const Case cases[] = {
      {"SphereQuery",
       {},
       R"({"sphere_filter":{"center":[1,2,3],"radius":5,"intersection_mode":"M"}})"},
      {"CuboidQuery",
       {},
       R"({"box_filter":{"corner_min":[-1,-2,-3],"corner_max":[4,5,6.5],"transformation_matrix":[1,0,0,0,1,0,0,0,1,0,0,0],"intersection_mode":"M"}})"},
      {"CuboidQuery", turned,
       R"({"box_filter":{"corner_min":[-1,-2,-3],"corner_max":[4,5,6.5],"transformation_matrix":[0,1,0,-1,0,0,0,0,1,10,20.5,-30],"intersection_mode":"M"}})"},
      {"ProximityQuery", {}, shape},
      {"ZoneQuery", {}, shape},
      {"ZoneQuery", pathShape,
       R"({"shape_by_ref_filter":{"shape_object":{"physical_id":""},"transformation_matrix":[1,0,0,0,1,0,0,0,1,0,0,0],"distance":2.5,"intersection_mode":"M"}})"},
      {"spherequery", {}, "{}"},
      {"SPHEREQUERY", {}, "{}"},
      {"", {}, "{}"},
      {"Sphere", {}, "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VolumicFilter(c.arguments, c.kind, nullptr),
              R"({"and":{"filters":[)" + c.volume + "]}}")
        << c.kind;
  }
}

// JSON has no notation for NaN or infinity, and writing them as such would make the whole request
// unreadable. Each is replaced by null in its own place, so the center keeps three entries:
// [null,0,0].
TEST_F(QueryFamilies, VolumicNonFiniteNumbersKeepTheRequestValidJson) {
  VolumicArguments a;
  a.center = KUVMathPoint(std::nan(""), 0, 0);
  a.radius = std::numeric_limits<double>::infinity();
  EXPECT_EQ(
      VolumicFilter(a, "SphereQuery", nullptr),
      R"({"and":{"filters":[{"sphere_filter":{"center":[null,0,0],"radius":null,"intersection_mode":"M"}}]}})");
}

TEST_F(QueryFamilies, VolumicDocumentPutsTheVolumeAfterTheUserFilters) {
  KUVIPLMQuorviV2Filter* filter = ThreeFilterObjects();
  const VolumicArguments a;
  KUVOmxJsonObject document;
  // Only the top of the first root, TOP, appears in the document; neither X nor the second root Y
  // leaves a trace, because a volumic request carries no prefix filter.
  QueryServices::AddVolumicInfoBatchToObject(
      MakeIdList({MakePath({"TOP", "X"}), MakeId("Y")}), a.center, a.radius, a.mode, a.cornerMin,
      a.cornerMax, a.transformation, a.shapeId, a.distance, filter, "SphereQuery", document);
  QueryServices::AddOutputsToObject(document);
  // The text is compared after this release, so the document must not depend on the filter still
  // being alive.
  filter->Release();
  // No prefix filter of the roots, no exclusion, no frustum.
  EXPECT_EQ(
      document.ToString().str(),
      Fill(
          R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":"TOP"},"filter":{"and":{"filters":[{"a":1},{"b":2},{"sphere_filter":{"center":[1,2,3],"radius":5,"intersection_mode":"M"}}]}}}]},"outputs":$OUT})"));
}

// ---- Refresh visualisation ---------------------------------------------------------------------

class RefreshVisu : public QueryFamilies {
protected:
  // The repository is looked up by name and outlives the fixture, so a value left behind could
  // change the frustum in tests that run later.
  ~RefreshVisu() override { Settings()->RemoveSetting("PixelCulling"); }
  static KUVSettingRepository* Settings() {
    return KUVSettingRepository::GetRepository("WBXNavigator");
  }
  static void SetPixelCulling(unsigned int value) {
    Settings()->WriteSetting("PixelCulling", &value, 1);
  }
};

// Without a viewpoint the in_frustum entry is still present but has no members, not even
// pixel_culling.
TEST_F(RefreshVisu, NoFilterAndNoViewpointGiveAnEmptyFrustum) {
  KUVOmxJsonObject batch;
  QueryServices::AddFiltersToRefreshVisuObject(nullptr, nullptr, batch);
  EXPECT_EQ(batch.ToString().str(), R"({"filter":{"and":{"filters":[{"in_frustum":{}}]}}})");
}

TEST_F(RefreshVisu, DocumentEndsItsFiltersWithTheFrustumReadAtEachQuery) {
  ZUNNavIndexViewpoint viewpoint;
  // With the other extents left at their defaults, entry 1 supplies the screen width of 1280 and
  // entry 3 the height of 720. The camera is not set, hence the zeros for eye, sight, up and
  // angle.
  viewpoint.screenExtent[1] = 1280;
  viewpoint.screenExtent[3] = 720;
  KUVIPLMQuorviV2Filter* filter = ThreeFilterObjects();
  // Writes the setting before building each document, with the same viewpoint and filter. The
  // second call expects 40 after the first gave 10, which would fail if the value were read once
  // and remembered.
  const auto documentWith = [&](unsigned int pixelCulling) {
    SetPixelCulling(pixelCulling);
    KUVOmxJsonObject document;
    QueryServices::AddRefreshVisuBatchToObject(MakeIdList({MakeId("R")}), &viewpoint, filter,
                                               document);
    return document.ToString().str();
  };
  // Ends inside the opening quote of pixel_culling, so that each expectation below appends its own
  // number, the closing quote and the remaining brackets.
  const std::string frustum =
      R"({"screen_width_px":"1280.00000000000000","screen_height_px":"720.00000000000000","eye_position":["0.00000000000000","0.00000000000000","0.00000000000000"],"sight":["0.00000000000000","0.00000000000000","0.00000000000000"],"up":["0.00000000000000","0.00000000000000","0.00000000000000"],"angle":"0.00000000000000","pixel_culling":")";
  // No aggregation processors, no prefix filter, no exclusion: the user's objects and the frustum.
  const std::string expected =
      R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":"R"},"filter":{"and":{"filters":[{"a":1},{"b":2},{"in_frustum":)" +
      frustum;
  EXPECT_EQ(documentWith(10), Fill(expected + R"(10"}}]}}}]}})"));
  EXPECT_EQ(documentWith(40), Fill(expected + R"(40"}}]}}}]}})"));
  filter->Release();
}

// ---- Bounding box -------------------------------------------------------------------------------

const std::string kBoundingBoxOutputs =
    R"({"select_object":["physicalid","majorid","logicalid","rx4n:type"],"select_relation":["physicalid","majorid","logicalid","rx4n:type","matrixtxt"],"hits":{"predefined_computation":["boundingbox"]},"format":"entity_relation_occurrence"})";

// The roots do not narrow the filter here, which is a plain {"all":1}; they go into the
// truncation, with a distance of 0. The filter also precedes the aggregation processors, the
// reverse of the ray document, and the order matters to the comparison.
TEST_F(QueryFamilies, BoundingBoxDocuments) {
  struct Case {
    const char* name;
    KUVListValKUVPLMID roots;
    const char* root;
    std::string prefixPaths;
  };
  const Case cases[] = {
      {"one root", MakeIdList({MakeId("R")}), "R", R"({"physical_id_path":["R"]})"},
      {"several roots", MakeIdList({MakePath({"P", "Q"}), MakeId("S")}), "P",
       R"({"physical_id_path":["P","Q"]},{"physical_id_path":["S"]})"},
      {"no roots", {}, "", ""},
  };
  for (const Case& c : cases) {
    KUVOmxJsonObject document;
    QueryServices::AddBoundingBoxBatchToObject(c.roots, document);
    // This request has its own outputs, including the boundingbox computation, so
    // AddOutputsToObject of the other families cannot be used in its place.
    QueryServices::AddBoundingBoxOutputsToObject(document);
    EXPECT_EQ(
        document.ToString().str(),
        Fill(
            std::string(R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":")") +
            c.root +
            R"("},"filter":{"and":{"filters":[{"all":1}]}},"aggregation_processors":[{"truncate":{"prefix_filter":{"prefix_path":[)" +
            c.prefixPaths + R"(]},"max_distance_from_prefix":0}}]}]},"outputs":)" +
            kBoundingBoxOutputs + "}"))
        << c.name;
  }
}

// A depth of -1 means no truncation, and the member is left out altogether. Other depths become
// max_distance_from_prefix unchanged, and 0 is a real limit, as the bounding box documents show.
TEST(BoundingBoxTruncation, DepthMinusOneAddsNothing) {
  struct Case {
    int depth;
    std::string expected;
  };
  const Case cases[] = {
      {-1, "{}"},
      {3,
       R"({"aggregation_processors":[{"truncate":{"prefix_filter":{"prefix_path":[{"physical_id_path":["R"]}]},"max_distance_from_prefix":3}}]})"},
  };
  for (const Case& c : cases) {
    KUVOmxJsonObject batch;
    QueryServices::AddAggregationProcessorsToObject(MakeIdList({MakeId("R")}), c.depth, batch);
    EXPECT_EQ(batch.ToString().str(), c.expected) << c.depth;
  }
}

// ---- Explore in context -------------------------------------------------------------------------

TEST_F(QueryFamilies, ExploreDocument) {
  KUVIPLMQuorviV2Filter* filter = ThreeFilterObjects();
  KUVOmxJsonObject document;
  // The root is the top of the path, TOP. The same id expression is written twice, in the filter
  // and in the truncation, and the user's objects follow the sequence filter, whereas in a volumic
  // document they come before the volume.
  QueryServices::AddExploreInContextBatchToObject(MakePath({"TOP", "LEAF"}),
                                                  MakeTextList({"A1", "B2"}), filter, document);
  filter->Release();
  // The separator is " OR " then CR LF, written as JSON escapes.
  const std::string uql = R"("uql":"physicalid:A1 OR \r\nphysicalid:B2")";
  EXPECT_EQ(
      document.ToString().str(),
      Fill(
          R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":"TOP"},"filter":{"and":{"filters":[{"sequence_filter":{"sequence":[{)" +
          uql +
          R"(}]}},{"a":1},{"b":2}]}},"aggregation_processors":[{"truncate":{"sequence_filter":{"sequence":[{)" +
          uql +
          R"(}]},"max_distance_from_prefix":0,"compute_matching_subpaths_lengths":1,"match_only_refs":1}}]}]}})"));
}

TEST_F(QueryFamilies, ExploreDisjunctionOfIds) {
  struct Case {
    const char* name;
    KUVListValKUVUnicodeString ids;
    std::string uql;  // as JSON text
    std::size_t reports;
  };
  // Separators stand only between the ids that are kept: of the five ids in "refused", A and B
  // remain, joined once, with three reports. Refusing every id gives the same empty expression as
  // having none, so only the count of reports tells the two apart.
  const Case cases[] = {
      {"one id", MakeTextList({"4F0A2D6B000012AC"}), "physicalid:4F0A2D6B000012AC", 0},
      {"no ids", {}, "", 0},
      {"plain characters", MakeTextList({"a-b_c.D9"}), "physicalid:a-b_c.D9", 0},
      // Unusual ids are quoted; ids that could leave their quotes are left out.
      {"quoted", MakeTextList({"has blank", "x:(y)"}),
       R"(physicalid:\"has blank\" OR \r\nphysicalid:\"x:(y)\")", 0},
      {"refused", MakeTextList({"A", "bad\"id", "back\\slash", "new\nline", "B"}),
       R"(physicalid:A OR \r\nphysicalid:B)", 3},
      {"all refused", MakeTextList({"\"", "\t"}), "", 2},
  };
  for (const Case& c : cases) {
    // Created anew for each case, so that the reports counted below belong to this case's ids
    // alone.
    kuvtest::AssertionRecorder assertions;
    KUVOmxJsonObject batch;
    QueryServices::AddExploreInContextFilterToObject(MakeId("R"), c.ids, nullptr, batch);
    EXPECT_EQ(batch.ToString().str(),
              R"({"filter":{"and":{"filters":[{"sequence_filter":{"sequence":[{"uql":")" + c.uql +
                  R"("}]}}]}}})")
        << c.name;
    EXPECT_EQ(assertions.Reports().size(), c.reports) << c.name;
  }
}

// As with the bounding box truncation, -1 leaves the object empty. A depth of 2 changes the
// distance only; the two flags beside it stay 1, as they are for the depth of 0 in
// ExploreDocument.
TEST(ExploreTruncation, DepthMinusOneAddsNothing) {
  KUVOmxJsonObject none;
  QueryServices::AddExploreInContextAggregationProcessorsToObject(MakeTextList({"A"}), -1, none);
  EXPECT_TRUE(none.IsEmpty());
  KUVOmxJsonObject two;
  QueryServices::AddExploreInContextAggregationProcessorsToObject(MakeTextList({"A"}), 2, two);
  EXPECT_EQ(
      two.ToString().str(),
      R"({"aggregation_processors":[{"truncate":{"sequence_filter":{"sequence":[{"uql":"physicalid:A"}]},"max_distance_from_prefix":2,"compute_matching_subpaths_lengths":1,"match_only_refs":1}}]})");
}

}  // namespace
