// Index status, index date and the bounding box of an object, end to end against a loopback
// index service that answers with bounding-box documents and index dates; and the box helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "loopback_server.h"
#include "navindex/KUVNavigator.h"
#include "navindex/ZUNNavIndexAsmGeo.h"
#include "query_services_access.h"

namespace {

using kuvtest::HResultIs;
using kuvtest::MakeId;
using kuvtest::MakePath;
using S = ZUNNavIndexV2QueryServices;

// The index-status tests and the bounding-box tests are both answered on this path, so one kind of
// scripted document serves both. The index date has a path of its own.
constexpr const char* kExpandPath = "/qvservlet/progressiveexpand/v2";
constexpr const char* kIndexDatePath = "/qvservlet/indexingdate";

// One hit of a bounding-box answer; matrix is the matrix text ("" for none).
std::string Hit(const std::string& id, const std::string& matrix, const std::string& min,
                const std::string& max) {
  // The id is written as both resourceid and physicalid. The matrix and the corners are pasted in
  // as they are, so min must already be comma-separated numbers: "0,0,0.002" becomes
  // "max":[0,0,0.002] when passed as max.
  return R"({"resourceid":")" + id + R"(","physicalid":")" + id +
         R"(","rx4n:type":"ProductReference","matrixtxt":")" + matrix +
         R"(","boundingbox":{"min":[)" + min + R"(],"max":[)" + max + "]}}";
}

// Joins the hits with commas into one results array; an empty list gives {"results":[]}. The
// fixture below has a member of the same name that hides this function, which is why the tests
// write ::Answer.
std::string Answer(std::initializer_list<std::string> hits) {
  std::string body = R"({"results":[)";
  bool first = true;
  for (const std::string& hit : hits) {
    if (!first) body += ",";
    body += hit;
    first = false;
  }
  return body + "]}";
}

// The order of the members matters: arguments_ reads server_.BaseUrl() while it is constructed, so
// server_ must be declared before it. On destruction the arguments go first and the server last.
class NavigationServices : public testing::Test {
protected:
  // Scripts a 200 answer only. Cases that need another status call SetAnswer on the server
  // themselves.
  void Answer(const std::string& body) { server_.SetAnswer(kExpandPath, {200, body}); }

  navtest::LoopbackServer server_;
  kuvtest::ScopedConnection connection_{"SC", "U"};
  kuvtest::ScopedArguments arguments_{{"Url", server_.BaseUrl()}, {"tenant", "T"}};
};

// ---- Index status -------------------------------------------------------------------------------

// A navigator root occurrence showing the object with physical id R.
struct RootOccurrence {
  // The creation reference of the component stays with this struct, while that of the occurrence
  // passes to handle through Attach. The raw occurrence pointer is kept only to read its count and
  // must not be released.
  RootOccurrence() {
    component = new KUVPLMComponentObject(MakeId("R"));
    occurrence = new KUVImmOccurrence(component, nullptr);
    handle = KUVBaseUnknown_var::Attach(occurrence);
  }
  // Gives back only the component's creation reference. The handle is a member, so it lets go of
  // the occurrence after this body has run.
  ~RootOccurrence() { component->Release(); }
  KUVPLMComponentObject* component;
  KUVImmOccurrence* occurrence;
  KUVBaseUnknown_var handle;
};

// The table separates two kinds of negative answer: a readable document without any parsed object
// is E_FAIL, while text that is not JSON, or a 500, still gives S_OK with indexed at 0.
TEST_F(NavigationServices, RootIsIndexedWhenItsBoxIsLongerThanAThousandth) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    HRESULT result;
    unsigned char indexed;
  };
  const Case cases[] = {
      {"diagonal 0.002", 200, ::Answer({Hit("R", "", "0,0,0", "0,0,0.002")}), S_OK, 1},
      // Longer than a thousandth, strictly: exactly 0.001 is no box.
      {"diagonal 0.001", 200, ::Answer({Hit("R", "", "0,0,0", "0,0,0.001")}), S_OK, 0},
      {"diagonal 0.0005", 200, ::Answer({Hit("R", "", "0,0,0", "0,0,0.0005")}), S_OK, 0},
      {"a point", 200, ::Answer({Hit("R", "", "1,2,3", "1,2,3")}), S_OK, 0},
      {"root not in the answer", 200, ::Answer({Hit("OTHER", "", "0,0,0", "9,9,9")}), S_OK, 0},
      {"no parsed object at all", 200, R"({"results":[{"Path":["X"]}]})", E_FAIL, 0},
      {"not JSON", 200, "<html>", S_OK, 0},
      {"no answer", 500, "{}", S_OK, 0},
  };
  RootOccurrence root;
  // The counts are taken once, before the first call, and every case is compared with them, so a
  // reference leaked or dropped on any path through the call shows up under that case's name.
  const unsigned long occurrenceRefs = root.occurrence->RefCount();
  const unsigned long componentRefs = root.component->RefCount();
  for (const Case& c : cases) {
    server_.SetAnswer(kExpandPath, {c.status, c.body});
    // 7 is neither of the two expected values, so a call that returns without writing its output
    // fails the check.
    unsigned char indexed = 7;
    EXPECT_THAT(S::AreAllRootsIndexed(root.handle, indexed), HResultIs(c.result)) << c.name;
    EXPECT_EQ(indexed, c.indexed) << c.name;
    EXPECT_EQ(root.occurrence->RefCount(), occurrenceRefs) << c.name;
    EXPECT_EQ(root.component->RefCount(), componentRefs) << c.name;
  }
  // The query asked for the root's box.
  EXPECT_NE(server_.Requests().back().body.find(R"("root":{"physical_id":"R"})"),
            std::string::npos);
}

TEST_F(NavigationServices, RootThatCannotBeResolved) {
  Answer(::Answer({Hit("R", "", "0,0,0", "1,1,1")}));
  // Starts at 1 so that the 0 expected below must have been written by the call, even though the
  // call fails.
  unsigned char indexed = 1;
  KUVBaseUnknown_var none;
  EXPECT_THAT(S::AreAllRootsIndexed(none, indexed), HResultIs(E_INVALIDARG));
  EXPECT_EQ(indexed, 0);

  // Not an occurrence: no navigation interface.
  KUVBaseUnknown_var component = KUVBaseUnknown_var::Attach(new KUVPLMComponentObject(MakeId("R")));
  indexed = 1;
  EXPECT_THAT(S::AreAllRootsIndexed(component, indexed), HResultIs(E_FAIL));
  EXPECT_EQ(indexed, 0);

  // An occurrence whose object is not a PLM component.
  auto* plain = new KUVImmOccurrence(nullptr, nullptr);
  // The outer occurrence shows another occurrence instead of a component. The creation reference
  // of plain is released right after, so from then on it lives only through the outer one.
  KUVBaseUnknown_var notComponent =
      KUVBaseUnknown_var::Attach(new KUVImmOccurrence(plain, nullptr));
  plain->Release();
  EXPECT_THAT(S::AreAllRootsIndexed(notComponent, indexed), HResultIs(E_NOINTERFACE));
  // An occurrence with no object behind it.
  KUVBaseUnknown_var empty = KUVBaseUnknown_var::Attach(new KUVImmOccurrence(nullptr, nullptr));
  EXPECT_THAT(S::AreAllRootsIndexed(empty, indexed), HResultIs(S_OK));
  EXPECT_EQ(indexed, 0);
  // A good answer was scripted at the top, yet no request may have arrived: each of these roots
  // has to be settled before the service is asked.
  EXPECT_TRUE(server_.Requests().empty());
}

// ---- Index date ---------------------------------------------------------------------------------

TEST_F(NavigationServices, IndexDateRequestAndAnswers) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    HRESULT result;
    unsigned long long date;
  };
  // A failing call must leave the caller's date alone, and 77 shows that it did. The date is
  // unsigned, so an answer of -1 wraps to 2^64 - 1, while 1.5 is refused and not cut down to 1.
  constexpr unsigned long long kKept = 77;
  const Case cases[] = {
      {"42", 200, R"({"EXPAND":{"allvaultsacl":42}})", S_OK, 42},
      {"negative", 200, R"({"EXPAND":{"allvaultsacl":-1}})", S_OK, 0xFFFFFFFFFFFFFFFFull},
      {"not JSON", 200, "nope", E_FAIL, kKept},
      {"no date", 200, R"({"EXPAND":{}})", E_FAIL, kKept},
      {"a double", 200, R"({"EXPAND":{"allvaultsacl":1.5}})", E_FAIL, kKept},
      {"no answer", 404, "{}", E_FAIL, kKept},
  };
  for (const Case& c : cases) {
    server_.SetAnswer(kIndexDatePath, {c.status, c.body});
    unsigned long long date = kKept;
    EXPECT_THAT(S::GetLastIndexUpdateDate(date), HResultIs(c.result)) << c.name;
    EXPECT_EQ(date, c.date) << c.name;
  }
  // Whatever the current security context, the service is asked with "preferred".
  const navtest::RecordedRequest request = server_.Requests().front();
  EXPECT_EQ(request.path, kIndexDatePath);
  EXPECT_EQ(request.query, "SecurityContext=preferred");
  EXPECT_EQ(request.body, R"({"select_service":["EXPAND"]})");
}

TEST_F(NavigationServices, IndexDateNeedsAUrl) {
  server_.SetAnswer(kIndexDatePath, {200, R"({"EXPAND":{"allvaultsacl":42}})"});
  for (const auto& args : {std::vector<HLMSysApplicationArguments::Argument>{{"tenant", "T"}},
                           std::vector<HLMSysApplicationArguments::Argument>{{"Url", ""}}}) {
    // The fixture's own arguments hold a working Url, so this set has to take their place for its
    // scope. The first set has no Url at all and the second an empty one.
    const kuvtest::ScopedArguments arguments(args);
    unsigned long long date = 5;
    // Failing HRESULT values are negative, so any failure code passes here; the test does not fix
    // which one.
    EXPECT_LT(S::GetLastIndexUpdateDate(date), 0);
    EXPECT_EQ(date, 5u);
  }
  EXPECT_TRUE(server_.Requests().empty());
}

// ---- Bounding box of an object ------------------------------------------------------------------

const KUVMathPoint kUntouchedMin(-99, -99, -99);
// The coordinates of both corners lie well outside every box in the cases below, the largest of
// which reach 11, so a call that wrote to either corner cannot go unnoticed.
const KUVMathPoint kUntouchedMax(99, 99, 99);

// One call of GetBoundingBoxAndCount: root is a simple id or a path, and min and max are the
// corners expected afterwards, which are the untouched values where the call must not write.
struct BoxCase {
  const char* name;
  KUVPLMID root;
  std::string body;
  HRESULT result;
  KUVMathPoint min;
  KUVMathPoint max;
};

void ExpectBox(const BoxCase& c, const KUVMathPoint& min, const KUVMathPoint& max) {
  EXPECT_NEAR(min.x, c.min.x, 1e-12) << c.name;
  EXPECT_NEAR(min.y, c.min.y, 1e-12) << c.name;
  EXPECT_NEAR(min.z, c.min.z, 1e-12) << c.name;
  EXPECT_NEAR(max.x, c.max.x, 1e-12) << c.name;
  EXPECT_NEAR(max.y, c.max.y, 1e-12) << c.name;
  EXPECT_NEAR(max.z, c.max.z, 1e-12) << c.name;
}

TEST_F(NavigationServices, BoundingBoxOfAnObject) {
  const std::string identity = "1,0,0,0,1,0,0,0,1,0,0,0";
  // The unit box turned by 45 degrees has its corners at (0,0), (h,h), (-h,h) and (0,2h) in the
  // plane, which gives x from -h to h and y from 0 to 2h. Placing only the min and max corners
  // would give x from 0 to 0.
  const double h = std::sqrt(0.5);
  // A matrix text holds the three axis columns and then the translation. For a path, only the last
  // level's box is placed, through the matrices of all levels found: with 10 along x from P and 5
  // along y from L, the unit box starts at (10,5,0). The box of P never enters the result.
  const BoxCase cases[] = {
      // A simple id's box is given as the index reports it, unordered.
      {"simple id",
       MakeId("A"),
       ::Answer({Hit("A", "", "4,5,6", "1,2,3")}),
       S_OK,
       {4, 5, 6},
       {1, 2, 3}},
      {"simple id not in the answer", MakeId("A"), ::Answer({Hit("B", "", "0,0,0", "1,1,1")}),
       E_FAIL, kUntouchedMin, kUntouchedMax},
      {"no parsed object at all", MakeId("A"), R"({"results":[{"Path":["A"]}]})", E_FAIL,
       kUntouchedMin, kUntouchedMax},
      {"translated path",
       MakePath({"P", "L"}),
       ::Answer({Hit("P", "1,0,0,0,1,0,0,0,1,10,0,0", "0,0,0", "5,5,5"),
                 Hit("L", identity, "0,0,0", "1,1,1")}),
       S_OK,
       {10, 0, 0},
       {11, 1, 1}},
      {"mirrored path",
       MakePath({"P", "L"}),
       ::Answer({Hit("P", "-1,0,0,0,1,0,0,0,1,0,0,0", "0,0,0", "5,5,5"),
                 Hit("L", identity, "1,0,0", "2,1,1")}),
       S_OK,
       {-2, 0, 0},
       {-1, 1, 1}},
      // Turned 45 degrees about z: the box of all eight placed corners.
      {"turned path",
       MakePath({"P", "L"}),
       ::Answer({Hit("P",
                     "0.70710678118654752,0.70710678118654752,0,-0.70710678118654752,0."
                     "70710678118654752,0,0,0,1,0,0,0",
                     "0,0,0", "5,5,5"),
                 Hit("L", identity, "0,0,0", "1,1,1")}),
       S_OK,
       {-h, 0, 0},
       {h, 2 * h, 1}},
      // A level missing from the answer adds no matrix; the others are composed once each.
      {"missing level",
       MakePath({"P", "GONE", "L"}),
       ::Answer({Hit("P", "1,0,0,0,1,0,0,0,1,10,0,0", "0,0,0", "1,1,1"),
                 Hit("L", "1,0,0,0,1,0,0,0,1,0,5,0", "0,0,0", "1,1,1")}),
       S_OK,
       {10, 5, 0},
       {11, 6, 1}},
      {"last level not in the answer", MakePath({"P", "L"}),
       ::Answer({Hit("P", identity, "0,0,0", "1,1,1")}), E_FAIL, kUntouchedMin, kUntouchedMax},
      {"inverted last-level box", MakePath({"P", "L"}),
       ::Answer({Hit("P", identity, "0,0,0", "1,1,1"), Hit("L", identity, "2,0,0", "1,1,1")}), S_OK,
       kUntouchedMin, kUntouchedMax},
  };
  for (const BoxCase& c : cases) {
    Answer(c.body);
    for (const int count : {0, 42}) {  // count is never read
      // The corners are reset for each call, so the second count cannot pass on values left by the
      // first.
      KUVMathPoint min = kUntouchedMin;
      KUVMathPoint max = kUntouchedMax;
      EXPECT_THAT(S::GetBoundingBoxAndCount(c.root, min, max, count), HResultIs(c.result))
          << c.name;
      ExpectBox(c, min, max);
    }
  }
}

TEST_F(NavigationServices, BoundingBoxWithoutAnswer) {
  server_.SetAnswer(kExpandPath, {500, "{}"});
  KUVMathPoint min = kUntouchedMin;
  KUVMathPoint max = kUntouchedMax;
  EXPECT_THAT(S::GetBoundingBoxAndCount(MakeId("A"), min, max, 0), HResultIs(E_FAIL));
  // Compared exactly and not within a tolerance, since the corners must be the very values passed
  // in.
  EXPECT_EQ(min, kUntouchedMin);
  EXPECT_EQ(max, kUntouchedMax);
}

// ---- Box helpers --------------------------------------------------------------------------------

TEST(BoxHelpers, EnlargeAndOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  {
    KUVMathPoint min(0, 0, 0);
    KUVMathPoint max(1, 1, 1);
    // Each coordinate is handled by itself over both points: x sees 0, 2 and -3, so min.x becomes
    // -3 and max.x becomes 2, while z sees 0, 0.5 and 4 and leaves min.z at 0.
    S::EnlargeBox(min, max, KUVMathPoint(2, -1, 0.5), KUVMathPoint(-3, 0.5, 4));
    EXPECT_EQ(min, KUVMathPoint(-3, -1, 0));
    EXPECT_EQ(max, KUVMathPoint(2, 1, 4));
    S::EnlargeBox(min, max, KUVMathPoint(0, 0, 1));  // inside: unchanged
    EXPECT_EQ(min, KUVMathPoint(-3, -1, 0));
    EXPECT_EQ(max, KUVMathPoint(2, 1, 4));
    // Only the NaN coordinates are left out, not the whole point: the 9 still raises max.y from 1
    // to 9.
    S::EnlargeBox(min, max, KUVMathPoint(nan, 9, nan));  // a NaN never enters
    EXPECT_EQ(min, KUVMathPoint(-3, -1, 0));
    EXPECT_EQ(max, KUVMathPoint(2, 9, 4));
  }
  {
    KUVMathPoint min(nan, 0, 0);  // a NaN already there stays
    KUVMathPoint max(1, 1, 1);
    S::EnlargeBox(min, max, KUVMathPoint(-5, -5, -5));
    EXPECT_TRUE(std::isnan(min.x));
    EXPECT_EQ(min.y, -5);
  }
  KUVMathPoint first(3, 1, 5);
  KUVMathPoint second(2, 4, 5);
  // The swap is made per coordinate and not per point: x goes from 3 and 2 to 2 and 3, y is
  // already in order, and equal z values stay.
  S::SwapMinMax(first, second);
  EXPECT_EQ(first, KUVMathPoint(2, 1, 5));
  EXPECT_EQ(second, KUVMathPoint(3, 4, 5));
  KUVMathPoint withNan(nan, 2, 0);
  KUVMathPoint other(1, 1, 0);
  // The pair with a NaN keeps its places, while y, with 2 and 1, is still put in order.
  S::SwapMinMax(withNan, other);
  EXPECT_TRUE(std::isnan(withNan.x));
  EXPECT_EQ(other.x, 1);
  EXPECT_EQ(withNan.y, 1);
}

// ---- Assembly-geometry context ------------------------------------------------------------------

TEST(AsmGeo, KeepsAListOfContexts) {
  ZUNNavIndexAsmGeo context;
  // The null id is refused and leaves no entry, as the size of 0 on the next line shows.
  EXPECT_THAT(context.AddContext(KUVPLMID_Null), HResultIs(E_FAIL));
  EXPECT_EQ(context.GetListContext().Size(), 0);
  EXPECT_THAT(context.AddContext(MakeId("A")), HResultIs(S_OK));
  // The same id is added a second time on purpose: the list keeps duplicates, so its size becomes
  // 2.
  EXPECT_THAT(context.AddContext(MakeId("A"), KUVMathTransformation(), ZUNNavIndexAsmGeo::Last),
              HResultIs(S_OK));
  KUVListValKUVPLMID copy = context.GetListContext();
  ASSERT_EQ(copy.Size(), 2);
  // Emptying the returned list must not reach the context, which still has its two entries until
  // ResetContextList.
  copy.RemoveAll();
  EXPECT_EQ(context.GetListContext().Size(), 2);
  EXPECT_THAT(context.ResetContextList(), HResultIs(S_OK));
  EXPECT_EQ(context.GetListContext().Size(), 0);
}

}  // namespace
