// The client library's own queries against the reference index service over the bundled sample
// bicycle, started on 127.0.0.1 for this suite: real geometry, read back by the library's parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "navindex/KUVNavigator.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"
#include "navindex/ZUNNavIndexV2PathBox.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "navindex/ZUNNavIndexViewpoint.h"
#include "sample_service.h"

namespace {

using kuvtest::HResultIs;
using kuvtest::MakeId;
using kuvtest::MakePath;
using S = ZUNNavIndexV2QueryServices;

// Paths as the processor gets them: the physical ids joined by '/'.
class PathRecorder : public ZUNINAVIndexV2Processor {
public:
  HRESULT ProcessPath(KUVListValKUVPLMID& ids, KUVRawCollPV&, int&, KUVUnicodeString&, int&,
                      KUVUnicodeString&, KUVListValKUVMathPoint&,
                      KUVListValKUVMathPoint&) override {
    // A separator goes in only once the line holds text, so the first id gets none: BIKE,
    // BIKE.FRAME, FRAME.ASM become "BIKE/BIKE.FRAME/FRAME.ASM".
    std::string line;
    for (const KUVPLMID& id : ids)
      line += (line.empty() ? "" : "/") + std::string(id.GetPhysicalId().ToString());
    paths.push_back(line);
    return S_OK;
  }
  std::vector<std::string> paths;
};

// Starts as a failure with no paths, so a query that returned no entity cannot pass for a
// successful reading.
struct Reading {
  HRESULT result = E_FAIL;
  std::vector<std::string> paths;
};

// Reads the answer of a query with the library's parser.
Reading Read(KUVOmxHttpEntity* entity, queryType type = NavIndexQuery3D) {
  Reading reading;
  if (!entity) return reading;
  KUVIOmxInputStream* stream = nullptr;
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
  // void, and this one returns a Reading.
  EXPECT_THAT(entity->GetContent(stream), HResultIs(S_OK));
  // The entity is let go before its stream is read, so the stream has to hold a reference of its
  // own.
  entity->Release();
  PathRecorder processor;
  {
    // The recorder is declared outside this block because the parser keeps a pointer to it and
    // must be gone first. The stream is released before parsing starts, so the parser has to hold
    // its own reference from construction on.
    ZUNNavIndexV23DQueryParser parser(stream, &processor, type);
    stream->Release();
    reading.result = parser.ParseQueryResponse();
  }
  reading.paths = processor.paths;
  return reading;
}

// Reads the answer of an attribute fetch with the library's parser: the values, and the
// reading's result.
void ReadFetched(KUVOmxHttpEntity* entity, HRESULT& result, KUVListValKUVUnicodeString& values) {
  // A fatal assertion leaves only this function, which is why the results go out through
  // parameters and callers wrap the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_NE(entity, nullptr);
  KUVIOmxInputStream* stream = nullptr;
  ASSERT_THAT(entity->GetContent(stream), HResultIs(S_OK));
  entity->Release();
  // No processor is needed: the values go straight into the caller's list and no path is reported.
  ZUNNavIndexV23DQueryParser parser(stream, nullptr, NavIndexQuery3D);
  stream->Release();
  result = parser.ParseQuerytoPLMIDs(values);
}

bool Contains(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Matches any part of a path, so "WHEEL" covers both wheels and whatever hangs below them. The
// tests use it to show that something is absent, where a broad match makes the stricter check.
bool AnyContains(const std::vector<std::string>& paths, const std::string& part) {
  return std::any_of(paths.begin(), paths.end(),
                     [&](const std::string& p) { return p.find(part) != std::string::npos; });
}

class RefindexEndToEnd : public navtest::SampleServiceTest {
protected:
  // The world box the service holds for the occurrence at this path of instance ids.
  static refindex::Box WorldBox(const std::vector<std::string>& instanceIds) {
    const refindex::Root& root = structure_->Roots()[0];
    std::uint32_t at = 0;
    for (const std::string& id : instanceIds) {
      const refindex::Occurrence& current = root.occurrences[at];
      // Occurrences lie in depth-first order and subtreeEnd is the index just past an occurrence's
      // last descendant. The first child is therefore at + 1, and each child's subtreeEnd is its
      // next sibling: with children at 1 and 4, occurrence 1 has subtreeEnd 4, and 2 and 3 are
      // skipped as its descendants.
      for (std::uint32_t c = at + 1; c < current.subtreeEnd; c = root.occurrences[c].subtreeEnd) {
        if (structure_->Instances()[root.occurrences[c].instance].physicalId == id) {
          at = c;
          break;
        }
      }
    }
    // With no instance ids the walk never leaves index 0, so the result is the box of the root
    // itself.
    return root.occurrences[at].worldBox;
  }

  static KUVListValKUVPLMID Roots(const std::string& id) {
    return kuvtest::MakeIdList({MakeId(id)});
  }

  // An empty security context. The last test puts a narrower connection over this one to reach a
  // root that is hidden here.
  kuvtest::ScopedConnection connection_{"", "tester"};
  // Evaluated while the fixture is being constructed, before SetUp() runs, so the server has to be
  // running by then. Without a server the address is empty instead of a null pointer being
  // followed.
  kuvtest::ScopedArguments arguments_{{"Url", server_ ? server_->BaseUrl() : ""}};
};

// Both wheels use the same WHEEL.ASM, so only the instance id BIKE.FRONTWHEEL tells these paths
// from those of the rear wheel.
const std::string kFrontTire = "BIKE/BIKE.FRONTWHEEL/WHEEL.ASM/WHEEL.ASM.TIRE/TIRE";
const std::string kFrontHub = "BIKE/BIKE.FRONTWHEEL/WHEEL.ASM/WHEEL.ASM.HUB/HUB";

TEST_F(RefindexEndToEnd, RayFromAboveMeetsThePartsBelowItNearestFirst) {
  // The ray drops along x = 0.56, y = 0 from z = 3, through the front wheel. The height 3 is also
  // the starting bound for the order check below.
  KUVMathPoint origin(0.56, 0.0, 3.0);
  KUVMathVector down(0.0, 0.0, -1.0);
  const Reading reading = Read(S::QueryRayQuorviV2(Roots("BIKE"), down, origin, nullptr));
  ASSERT_THAT(reading.result, HResultIs(S_OK));
  ASSERT_FALSE(reading.paths.empty());
  EXPECT_TRUE(Contains(reading.paths, kFrontTire));
  EXPECT_TRUE(Contains(reading.paths, kFrontHub));
  EXPECT_FALSE(AnyContains(reading.paths, "REARWHEEL"));
  // Nearest first: the top of each box met, seen from above, never rises along the answer.
  double previousTop = 3.0;
  for (const std::string& path : reading.paths) {
    // Every other id from the second on is an instance.
    std::vector<std::string> instances;
    std::size_t position = 0;
    // The last piece is handled with to at npos, where substr clips the oversized count to the end
    // of the string; only then does the condition stop the loop. For kFrontTire, positions 1 and 3
    // give BIKE.FRONTWHEEL and WHEEL.ASM.TIRE, which is the form WorldBox takes.
    for (std::size_t from = 0, to = 0; to != std::string::npos; from = to + 1, ++position) {
      to = path.find('/', from);
      if (position % 2 == 1) instances.push_back(path.substr(from, to - from));
    }
    const refindex::Box box = WorldBox(instances);
    EXPECT_LE(box.min.x, 0.56) << path;
    EXPECT_GE(box.max.x, 0.56) << path;
    EXPECT_LE(box.max.z, previousTop + 1e-12) << path;
    // Keeping the minimum stops small rises, each within the tolerance, from adding up along a
    // long answer.
    previousTop = std::min(previousTop, box.max.z);
  }
}

TEST_F(RefindexEndToEnd, SphereAndBoxAroundThePedalReturnItAndNotDistantParts) {
  // The right pedal sits at the bottom bracket (-0.08, 0, 0.29) + crank end (0.17, -0.075, 0).
  const refindex::Box pedal =
      WorldBox({"BIKE.DRIVETRAIN", "DRIVETRAIN.ASM.CRANKSET", "CRANKSET.ASM.PEDAL.RIGHT"});
  const KUVMathPoint centre = pedal.Center();
  const std::string path =
      "BIKE/BIKE.DRIVETRAIN/DRIVETRAIN.ASM/DRIVETRAIN.ASM.CRANKSET/CRANKSET.ASM/"
      "CRANKSET.ASM.PEDAL.RIGHT/PEDAL";
  const KUVMathTransformation identity;
  // One call serves both shapes: the sphere passes a centre and radius with empty corners, the box
  // below passes corners with an empty centre and radius 0, and the last argument names the shape.
  const Reading sphere =
      Read(S::QueryVolumicOnQuorviV2(Roots("BIKE"), centre, 0.02, "intersect", {}, {}, identity,
                                     KUVPLMID(), 0.0, nullptr, "SphereQuery"));
  ASSERT_THAT(sphere.result, HResultIs(S_OK));
  EXPECT_TRUE(Contains(sphere.paths, path));
  EXPECT_FALSE(AnyContains(sphere.paths, "WHEEL"));
  EXPECT_FALSE(AnyContains(sphere.paths, "SADDLE"));

  // A margin of 0.001 keeps rounding from pushing a face of the pedal outside, yet is too small to
  // take in a neighbour.
  const refindex::Box around = pedal.Grown(0.001);
  const Reading inside =
      Read(S::QueryVolumicOnQuorviV2(Roots("BIKE"), {}, 0.0, "inside", around.min, around.max,
                                     identity, KUVPLMID(), 0.0, nullptr, "CuboidQuery"));
  ASSERT_THAT(inside.result, HResultIs(S_OK));
  // The whole list is compared: "inside" wants parts entirely within the box, so the larger
  // assemblies holding the pedal must not appear, though they would meet it.
  EXPECT_EQ(inside.paths, std::vector<std::string>{path});
}

TEST_F(RefindexEndToEnd, BoxQueryIsPlacedByItsRotation) {
  // A thin rod along x, 2 m long; turned a quarter about z it runs along y through the front hub.
  const KUVMathPoint low(0.0, -0.005, -0.005);
  const KUVMathPoint high(2.0, 0.005, 0.005);
  // The first nine numbers are the images of the x, y and z axes, the last three the translation.
  // Here (x, y, z) goes to (0.56 - y, x - 1, z + 0.35), so the rod's x range 0 to 2 becomes y from
  // -1 to 1 at x = 0.56, z = 0.35.
  const double turned[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 0.56, -1.0, 0.35};
  // Same translation without the turn: the rod stays near y = -1 and runs from x = 0.56 to 2.56.
  // Only the rotation differs between the two queries, so a service ignoring it would answer both
  // alike.
  const double along[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.56, -1.0, 0.35};
  const Reading across = Read(S::QueryVolumicOnQuorviV2(Roots("BIKE"), {}, 0.0, "intersect", low,
                                                        high, KUVMathTransformation(turned),
                                                        KUVPLMID(), 0.0, nullptr, "CuboidQuery"));
  ASSERT_THAT(across.result, HResultIs(S_OK));
  EXPECT_TRUE(Contains(across.paths, kFrontHub));
  EXPECT_FALSE(AnyContains(across.paths, "REARWHEEL"));
  // Unturned, the same rod runs beside the bicycle and meets nothing.
  const Reading beside = Read(S::QueryVolumicOnQuorviV2(Roots("BIKE"), {}, 0.0, "intersect", low,
                                                        high, KUVMathTransformation(along),
                                                        KUVPLMID(), 0.0, nullptr, "CuboidQuery"));
  EXPECT_TRUE(beside.paths.empty());
}

TEST_F(RefindexEndToEnd, FrustumSeesTheBicycleFromTheSideAndNothingLookingAway) {
  auto query = [](float sightY) {
    KUV3DViewpoint camera;
    // The eye stands 4 to the side of the bicycle on negative y, with z up. The sign of sightY
    // alone decides whether it looks at the bicycle (1) or away from it (-1).
    camera.SetCamera({0.0F, -4.0F, 0.6F}, {0.0F, sightY, 0.0F}, {0.0F, 0.0F, 1.0F});
    camera.SetViewAngle(0.8F);
    KUVSupport screen;
    screen.SetSize(1280.0F, 720.0F);
    ZUNNavIndexViewpoint viewpoint;
    EXPECT_THAT(viewpoint.Reset(&camera, screen), HResultIs(S_OK));
    return Read(S::QueryRefreshVisuQuorviV2(Roots("BIKE"), &viewpoint, nullptr));
  };
  const Reading towards = query(1.0F);
  ASSERT_THAT(towards.result, HResultIs(S_OK));
  EXPECT_TRUE(Contains(towards.paths, kFrontTire));
  const Reading away = query(-1.0F);
  EXPECT_THAT(away.result, HResultIs(E_FAIL));  // an empty answer
  EXPECT_TRUE(away.paths.empty());
}

TEST_F(RefindexEndToEnd, ExpandLeavesOutTheDrawingAndWrapsByDensity) {
  // Density 0 sets no limit on depth, so the answer goes down to the deepest parts.
  const Reading whole = Read(S::Query3DQuorviV2(Roots("BIKE"), 0, nullptr));
  ASSERT_THAT(whole.result, HResultIs(S_OK));
  // Every occurrence but the drawing sheet, which the library's fixed filter leaves out.
  EXPECT_EQ(whole.paths.size(), structure_->Roots()[0].occurrences.size() - 1);
  EXPECT_FALSE(AnyContains(whole.paths, "DRAWING"));
  EXPECT_TRUE(
      Contains(whole.paths, "BIKE/BIKE.FRAME/FRAME.ASM/FRAME.ASM.NAMEPLATE/NAMEPLATE.DECAL"));
  // Density 1: the root and the assemblies placed directly under it.
  const Reading top = Read(S::Query3DQuorviV2(Roots("BIKE"), 1, nullptr));
  // Compared as a whole list, so the order of the answer is part of what is checked.
  EXPECT_EQ(top.paths, (std::vector<std::string>{
                           "BIKE", "BIKE/BIKE.FRAME/FRAME.ASM", "BIKE/BIKE.FRONTWHEEL/WHEEL.ASM",
                           "BIKE/BIKE.REARWHEEL/WHEEL.ASM", "BIKE/BIKE.DRIVETRAIN/DRIVETRAIN.ASM",
                           "BIKE/BIKE.COCKPIT/COCKPIT.ASM", "BIKE/BIKE.SEAT/SEAT.ASM"}));
}

TEST_F(RefindexEndToEnd, LibraryBoxOfAnInstancePathIsTheServiceWorldBox) {
  struct Case {
    std::vector<std::string> instances;
  };
  const Case cases[] = {
      {{"BIKE.FRONTWHEEL", "WHEEL.ASM.TIRE"}},
      {{"BIKE.FRAME", "FRAME.ASM.FORK", "FORK.ASM.CROWN"}},  // turned about y
      {{"BIKE.FRONTWHEEL", "WHEEL.ASM.SPOKE.2"}},            // turned by 45 degrees
      {{"BIKE.DRIVETRAIN", "DRIVETRAIN.ASM.CRANKSET", "CRANKSET.ASM.PEDAL.LEFT"}},  // mirrored
      {{"BIKE.COCKPIT"}},                                                           // an assembly
  };
  for (const Case& c : cases) {
    // This path holds the root and then instance ids only, without the reference ids that stand
    // between them in a query's answer.
    std::vector<std::string> ids{"BIKE"};
    ids.insert(ids.end(), c.instances.begin(), c.instances.end());
    // MakePath is given a braced list, whose length is fixed where it is written, hence one branch
    // per depth. They cover one to three instances; a deeper case needs a branch of its own.
    KUVPLMID path = ids.size() == 2   ? MakePath({ids[0], ids[1]})
                    : ids.size() == 3 ? MakePath({ids[0], ids[1], ids[2]})
                                      : MakePath({ids[0], ids[1], ids[2], ids[3]});
    KUVMathPoint low;
    KUVMathPoint high;
    ASSERT_THAT(S::GetBoundingBoxAndCount(path, low, high, 0), HResultIs(S_OK))
        << c.instances.back();
    const refindex::Box expected = WorldBox(c.instances);
    // The library and the service each work out the placed box, so turned parts may differ in the
    // last digits and are compared within 1e-12.
    for (const auto& [got, want] : {std::pair{low, expected.min}, std::pair{high, expected.max}}) {
      EXPECT_NEAR(got.x, want.x, 1e-12) << c.instances.back();
      EXPECT_NEAR(got.y, want.y, 1e-12) << c.instances.back();
      EXPECT_NEAR(got.z, want.z, 1e-12) << c.instances.back();
    }
  }
}

TEST_F(RefindexEndToEnd, OneBoundingBoxAnswerGivesTheBoxOfEachOfItsPaths) {
  // Paths as a spatial answer gives them: root, instance, reference, instance, ...
  const std::vector<std::vector<std::string>> paths = {
      {"BIKE", "BIKE.FRONTWHEEL", "WHEEL.ASM", "WHEEL.ASM.TIRE", "TIRE"},
      {"BIKE", "BIKE.FRAME", "FRAME.ASM", "FRAME.ASM.FORK", "FORK.ASM", "FORK.ASM.CROWN",
       "FORK.CROWN"},
      {"BIKE", "BIKE.DRIVETRAIN", "DRIVETRAIN.ASM", "DRIVETRAIN.ASM.CRANKSET", "CRANKSET.ASM",
       "CRANKSET.ASM.PEDAL.LEFT", "PEDAL"},
  };
  const auto identifier = [](const std::vector<std::string>& ids) {
    KUVPLMID path;
    for (const std::string& id : ids) path.Append(kuvtest::MakeSimple(id));
    return path;
  };
  KUVListValKUVPLMID roots;
  for (const auto& path : paths) roots.Append(identifier(path));
  // All three paths go in one request, so the answer has to keep their boxes apart.
  KUVOmxHttpEntity* entity = S::QueryBoundingBoxQuorviV2(roots);
  ASSERT_NE(entity, nullptr);
  KUVIOmxInputStream* stream = nullptr;
  ASSERT_THAT(entity->GetContent(stream), HResultIs(S_OK));
  entity->Release();
  ZUNNavIndexV23DQueryParser parser(stream, nullptr, NavIndexQueryBoundingBox);
  stream->Release();
  // Parsing has to come first: without a processor the boxes stay in the parser, and
  // InRootCoordinates below looks them up there for each path.
  ASSERT_THAT(parser.ParseQueryResponse(), HResultIs(S_OK));
  for (const auto& path : paths) {
    KUVMathPoint low;
    KUVMathPoint high;
    ASSERT_THAT(ZUNNavIndexV2PathBox::InRootCoordinates(parser, identifier(path), low, high),
                HResultIs(S_OK))
        << path.back();
    std::vector<std::string> instances;
    // Odd positions are the instances: the fork path gives BIKE.FRAME, FRAME.ASM.FORK and
    // FORK.ASM.CROWN.
    for (std::size_t i = 1; i < path.size(); i += 2) instances.push_back(path[i]);
    const refindex::Box expected = WorldBox(instances);
    for (const auto& [got, want] : {std::pair{low, expected.min}, std::pair{high, expected.max}}) {
      EXPECT_NEAR(got.x, want.x, 1e-12) << path.back();
      EXPECT_NEAR(got.y, want.y, 1e-12) << path.back();
      EXPECT_NEAR(got.z, want.z, 1e-12) << path.back();
    }
  }
}

TEST_F(RefindexEndToEnd, ExploreInContextFindsEveryOccurrenceOfARepeatedPart) {
  KUVListValKUVUnicodeString ids;
  ids.Append(KUVUnicodeString("BOLT"));
  const Reading bolts = Read(S::QueryExploreInContextQuorviV2(MakeId("BIKE"), ids, nullptr),
                             NavIndexQueryMatchingLengths);
  ASSERT_THAT(bolts.result, HResultIs(S_OK));
  // 3 on the frame, 1 in each of the two brake calipers, 7 on the crankset, 6 on the cockpit,
  // 1 on the seat.
  EXPECT_EQ(bolts.paths.size(), 19U);
  // The answer holds whole paths from the root, and each must end at the part asked for. For a
  // path without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path is
  // compared.
  for (const std::string& path : bolts.paths)
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "BOLT") << path;
  EXPECT_TRUE(Contains(bolts.paths,
                       "BIKE/BIKE.FRAME/FRAME.ASM/FRAME.ASM.FORK/FORK.ASM/FORK.ASM.BRAKE/"
                       "BRAKE.CALIPER.ASM/BRAKE.CALIPER.ASM.BOLT/BOLT"));

  // An assembly and a part below it: the part's paths come back once more, cut at the assembly.
  KUVListValKUVUnicodeString nested;
  nested.Append(KUVUnicodeString("WHEEL.ASM"));
  nested.Append(KUVUnicodeString("HUB"));
  const Reading wheels = Read(S::QueryExploreInContextQuorviV2(MakeId("BIKE"), nested, nullptr),
                              NavIndexQueryMatchingLengths);
  ASSERT_THAT(wheels.result, HResultIs(S_OK));
  // Three entries for each wheel: the assembly as a match of its own, the hub, and the hub's path
  // cut at the assembly. That is why each WHEEL.ASM path stands twice.
  EXPECT_EQ(wheels.paths,
            (std::vector<std::string>{
                "BIKE/BIKE.FRONTWHEEL/WHEEL.ASM", kFrontHub, "BIKE/BIKE.FRONTWHEEL/WHEEL.ASM",
                "BIKE/BIKE.REARWHEEL/WHEEL.ASM", "BIKE/BIKE.REARWHEEL/WHEEL.ASM/WHEEL.ASM.HUB/HUB",
                "BIKE/BIKE.REARWHEEL/WHEEL.ASM"}));
}

TEST_F(RefindexEndToEnd, FetchReturnsLabelsAndAttributes) {
  KUVListValKUVUnicodeString names;
  names.Append(KUVUnicodeString("material"));
  KUVListValKUVPLMID ids =
      kuvtest::MakeIdList({MakeId("SADDLE"), MakeId("NO.SUCH.PART"), MakeId("BIKE.FRONTWHEEL")});
  KUVListValKUVUnicodeString values;
  // Starts as an error so that S_OK below can only come from the parser.
  HRESULT read = E_UNEXPECTED;
  ASSERT_NO_FATAL_FAILURE(ReadFetched(S::FetchAttributesValues(ids, names), read, values));
  EXPECT_THAT(read, HResultIs(S_OK));
  std::vector<std::string> texts;
  // The values arrive as one flat list, in the order of the ids: each known object's label,
  // followed by the requested attributes it has.
  for (const KUVUnicodeString& value : values) texts.push_back(value.str());
  // The expected texts are read from the loaded structure and not written out here. Attribute
  // gives a pointer, which is checked for null before the comparison below dereferences it.
  const std::string* material =
      structure_->References()[structure_->Find("SADDLE")->index].Attribute("material");
  ASSERT_NE(material, nullptr);
  // The unknown id gives nothing; the instance has a label and no material.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       structure_->Object(*structure_->Find("SADDLE")).label, *material,
                       structure_->Object(*structure_->Find("BIKE.FRONTWHEEL")).label}));
}

TEST_F(RefindexEndToEnd, IndexDateAndAllRootsIndexed) {
  unsigned long long date = 0;
  ASSERT_THAT(S::GetLastIndexUpdateDate(date), HResultIs(S_OK));
  EXPECT_EQ(date, static_cast<unsigned long long>(structure_->IndexDate()));

  auto* component = new KUVPLMComponentObject(MakeId("BIKE"));
  // Attach takes over the new occurrence's first reference without adding one. The component is
  // released only after the occurrence has been built on it.
  KUVBaseUnknown_var root = KUVBaseUnknown_var::Attach(new KUVImmOccurrence(component, nullptr));
  component->Release();
  unsigned char indexed = 0;
  EXPECT_THAT(S::AreAllRootsIndexed(root, indexed), HResultIs(S_OK));
  EXPECT_EQ(indexed, 1);
}

TEST_F(RefindexEndToEnd, UnknownRootGivesTheInvalidConfigNotification) {
  // Has to exist before the query runs, since the message is sent while the answer is being
  // fetched and read.
  kuvtest::NotificationRecorder notifications;
  const Reading reading = Read(S::Query3DQuorviV2(Roots("NO.SUCH.ROOT"), 0, nullptr));
  // Unlike the empty frustum answer, which reads as E_FAIL, an unknown root reads as S_OK with no
  // paths, and the notification carries the reason.
  EXPECT_THAT(reading.result, HResultIs(S_OK));
  EXPECT_TRUE(reading.paths.empty());
  ASSERT_EQ(notifications.Notifications().size(), 1U);
  EXPECT_EQ(notifications.Notifications()[0].message.str(),
            "INVALID_CONFIG: no index for the root NO.SUCH.ROOT");
}

TEST_F(RefindexEndToEnd, RootIsSeenOnlyByItsSecurityContexts) {
  {
    kuvtest::NotificationRecorder notifications;
    const Reading hidden = Read(S::Query3DQuorviV2(Roots("PROTO"), 0, nullptr));
    EXPECT_TRUE(hidden.paths.empty());
    EXPECT_EQ(notifications.Notifications().size(), 1U);
    // Its objects are not fetched either.
    KUVListValKUVUnicodeString none;
    KUVListValKUVUnicodeString values;
    HRESULT read = E_UNEXPECTED;
    ASSERT_NO_FATAL_FAILURE(ReadFetched(
        S::FetchAttributesValues(kuvtest::MakeIdList({MakeId("RACK")}), none), read, values));
    // An object that can be seen gives at least its label, even without attributes, so no values
    // at all means RACK was withheld.
    EXPECT_EQ(values.Size(), 0);
  }
  // The user stays "tester" and only the security context changes, so the context alone makes
  // PROTO visible.
  const kuvtest::ScopedConnection allowed("Designer.Workshop.Bikes", "tester");
  const Reading seen = Read(S::Query3DQuorviV2(Roots("PROTO"), 0, nullptr));
  ASSERT_THAT(seen.result, HResultIs(S_OK));
  EXPECT_TRUE(Contains(seen.paths, "PROTO/PROTO.RACK/RACK"));
}

}  // namespace
