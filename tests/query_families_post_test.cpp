// The query families end to end against a loopback index service: each posts to its service
// address, the body the service receives is the expected document, and the attribute fetch keeps
// to its batch limit and positions.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "expected_documents.h"
#include "loopback_server.h"
#include "navindex/ZUNNavIndexViewpoint.h"
#include "query_services_access.h"

namespace {

using kuvtest::HResultIs;
using kuvtest::MakeId;
using kuvtest::MakeIdList;
using kuvtest::MakePath;

// Sends each query family to a local server and compares what arrives with the expected document.
// PostedBy is the common path: it runs one query, releases the entity and returns the recorded
// request, which the tests then check for address, parameters and body. Expand families are
// compared with documents made by the QueryServices builders, the attribute fetch with literal
// text. The range and refusal tests call the query directly, because they expect null for some
// inputs and PostedBy treats null as a failure.
constexpr const char* kExpandPath = "/qvservlet/progressiveexpand/v2";
constexpr const char* kFetchPath = "/qvservlet/fetch/v2";

class FamiliesPost : public navtest::LabelledRequestTest {
protected:
  // Answers every path with 200, so a query sent to the wrong address still gives an entity and
  // the test fails on the path comparison, which says more.
  FamiliesPost() { server_.SetDefaultAnswer({200, R"({"results":[]})"}); }

  // Runs a query, checks that it gave an entity, and returns the one request it made.
  navtest::RecordedRequest PostedBy(const std::function<KUVOmxHttpEntity*()>& query) {
    // The server's log grows over the whole test, so the check is on the increase, not on the
    // total.
    const std::size_t before = server_.Requests().size();
    KUVOmxHttpEntity* entity = query();
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_NE(entity, nullptr);
    if (entity) entity->Release();
    const auto requests = server_.Requests();
    EXPECT_EQ(requests.size(), before + 1);
    // The guard avoids back() on an empty log. If a later query sends nothing, this returns the
    // previous request, but the count check above has already failed.
    return requests.empty() ? navtest::RecordedRequest{} : requests.back();
  }

  // Declared before arguments_, whose initializer needs the server's address.
  navtest::LoopbackServer server_;
  kuvtest::ScopedArguments arguments_{{"Url", server_.BaseUrl()}, {"tenant", "T"}};
};

TEST_F(FamiliesPost, EachFamilyPostsItsDocumentToTheExpandService) {
  // One root is a path and the other a simple id, so both forms go through the builders.
  const KUVListValKUVPLMID roots = MakeIdList({MakePath({"P1", "P2"}), MakeId("S")});
  KUVListValKUVUnicodeString ids;
  ids.Append("A1");
  ids.Append("B2");
  ZUNNavIndexViewpoint viewpoint;
  KUVMathVector direction(0, 0, -1);
  KUVMathPoint origin(0, 0, 1000);
  const KUVMathTransformation identity;

  struct Case {
    const char* name;
    std::function<KUVOmxHttpEntity*()> query;
    std::function<void(KUVOmxJsonObject&)> expected;
  };
  // Each row pairs a query with the builder calls that should give the same document from the same
  // locals. Bounding box and explore have outputs builders of their own; the other three share
  // AddOutputsToObject.
  const Case cases[] = {
      {"ray",
       [&] {
         return ZUNNavIndexV2QueryServices::QueryRayQuorviV2(roots, direction, origin, nullptr);
       },
       [&](KUVOmxJsonObject& d) {
         QueryServices::AddBatchToObjectForRay(roots, direction, origin, nullptr, d);
         QueryServices::AddOutputsToObject(d);
       }},
      {"volumic",
       [&] {
         return ZUNNavIndexV2QueryServices::QueryVolumicOnQuorviV2(
             roots, {1, 2, 3}, 5, "M", {0, 0, 0}, {1, 1, 1}, identity, MakeId("SH"), 2, nullptr,
             "ZoneQuery");
       },
       [&](KUVOmxJsonObject& d) {
         QueryServices::AddVolumicInfoBatchToObject(roots, {1, 2, 3}, 5, "M", {0, 0, 0}, {1, 1, 1},
                                                    identity, MakeId("SH"), 2, nullptr, "ZoneQuery",
                                                    d);
         QueryServices::AddOutputsToObject(d);
       }},
      {"refresh",
       [&] {
         return ZUNNavIndexV2QueryServices::QueryRefreshVisuQuorviV2(roots, &viewpoint, nullptr);
       },
       [&](KUVOmxJsonObject& d) {
         QueryServices::AddRefreshVisuBatchToObject(roots, &viewpoint, nullptr, d);
         QueryServices::AddOutputsToObject(d);
       }},
      {"bounding box", [&] { return ZUNNavIndexV2QueryServices::QueryBoundingBoxQuorviV2(roots); },
       [&](KUVOmxJsonObject& d) {
         QueryServices::AddBoundingBoxBatchToObject(roots, d);
         QueryServices::AddBoundingBoxOutputsToObject(d);
       }},
      {"explore",
       [&] {
         return ZUNNavIndexV2QueryServices::QueryExploreInContextQuorviV2(roots[1], ids, nullptr);
       },
       [&](KUVOmxJsonObject& d) {
         QueryServices::AddExploreInContextBatchToObject(roots[1], ids, nullptr, d);
         QueryServices::AddExploreInContextOutputsToObject(d);
       }},
  };
  for (const Case& c : cases) {
    const navtest::RecordedRequest request = PostedBy(c.query);
    EXPECT_EQ(request.path, kExpandPath) << c.name;
    EXPECT_EQ(request.query, "output_format=qvjson&SecurityContext=SC&tenant=T") << c.name;
    KUVOmxJsonObject expected;
    c.expected(expected);
    // Compared as text, so the order in which batch and outputs are added matters as well.
    EXPECT_EQ(request.body, expected.ToString().str()) << c.name;
  }
}

TEST_F(FamiliesPost, FetchDocumentGoesToTheFetchService) {
  KUVListValKUVUnicodeString attributes;
  attributes.Append("A");
  const navtest::RecordedRequest request = PostedBy([&] {
    return ZUNNavIndexV2QueryServices::FetchAttributesValues(
        MakeIdList({MakeId("ID1"), MakePath({"X", "Y"})}), attributes);
  });
  EXPECT_EQ(request.path, kFetchPath);
  // Unlike the expand address, this one carries no output_format.
  EXPECT_EQ(request.query, "SecurityContext=SC&tenant=T");
  // A path is not a simple id: its physical id goes out empty.
  EXPECT_EQ(request.body, R"({"physicalid":["ID1",""],"label":")" + navtest::kLabel +
                              R"(","select_predicate":["rx4n:label","A"],"select_file":[]})");
}

TEST_F(FamiliesPost, FetchKeepsANulInsideAnIdOrAName) {
  // The length is given because construction from a plain literal would stop at the NUL and leave
  // just "ID". The seven characters are I, D, NUL and TAIL; the name below has five.
  const std::string id("ID\0TAIL", 7);
  KUVListValKUVUnicodeString attributes;
  attributes.Append(KUVUnicodeString(std::string("NA\0ME", 5)));
  const navtest::RecordedRequest request = PostedBy([&] {
    return ZUNNavIndexV2QueryServices::FetchAttributesValues(MakeIdList({MakeId(id)}), attributes);
  });
  // Written as the expand request writes it, never cut short.
  EXPECT_NE(request.body.find(R"("physicalid":["ID\u0000TAIL"])"), std::string::npos)
      << request.body;
  EXPECT_NE(request.body.find(R"("select_predicate":["rx4n:label","NA\u0000ME"])"),
            std::string::npos)
      << request.body;
}

// n simple ids P1 .. Pn.
KUVListValKUVPLMID NumberedIds(int n) {
  KUVListValKUVPLMID ids;
  // Numbered from 1, so the id's number equals its position in the fetch ranges: position 3 holds
  // P3.
  for (int i = 1; i <= n; ++i) ids.Append(MakeId("P" + std::to_string(i)));
  return ids;
}

// Returns just the physicalid array of a posted body, written out again as JSON text. A body that
// does not parse gives a marker that matches no expected array, so the comparison fails visibly.
std::string PhysicalIdsSent(const navtest::RecordedRequest& request) {
  KUVOmxAny body;
  if (FAILED(KUVOmxJson::parse(KUVOmxUTF8String(request.body), body))) return "<not JSON>";
  KUVOmxAny ids;
  body.MapGetValue("physicalid", ids);
  return ids.ToString().str();
}

TEST_F(FamiliesPost, FetchRangesAndBatchLimit) {
  const KUVListValKUVPLMID five = NumberedIds(5);
  const KUVListValKUVUnicodeString none;
  struct Case {
    const char* name;
    int first;
    int last;
    const char* sent;  // null: no request
  };
  // Positions count from 1 and both ends are included: 3 to 5 sends three ids. A last of one less
  // than first is an empty range and is still posted, even at 9 to 8 in a list of five, so
  // emptiness counts before the bounds. A range that is partly outside, such as 4 to 6, is refused
  // whole, not cut to 4 and 5.
  const Case cases[] = {
      {"a middle range", 3, 5, R"(["P3","P4","P5"])"},
      {"an empty range", 5, 4, "[]"},
      {"first below 1", 0, 2, nullptr},
      {"last beyond the list", 4, 6, nullptr},
      {"far outside, yet empty", 9, 8, "[]"},
  };
  for (const Case& c : cases) {
    const std::size_t before = server_.Requests().size();
    KUVOmxHttpEntity* entity = QueryServices::FetchAttributesValues(five, none, c.first, c.last);
    EXPECT_EQ(entity != nullptr, c.sent != nullptr) << c.name;
    if (entity) entity->Release();
    const auto requests = server_.Requests();
    // ASSERT, because the check below reads the last request and must not pick up one from an
    // earlier case.
    ASSERT_EQ(requests.size(), before + (c.sent ? 1 : 0)) << c.name;
    if (c.sent) {
      EXPECT_EQ(PhysicalIdsSent(requests.back()), c.sent) << c.name;
    }
  }

  // 1001 ids go in one request; 1002 are refused before anything is sent.
  const std::size_t before = server_.Requests().size();
  KUVOmxHttpEntity* entity =
      ZUNNavIndexV2QueryServices::FetchAttributesValues(NumberedIds(1001), none);
  ASSERT_NE(entity, nullptr);
  entity->Release();
  KUVOmxAny sent;
  ASSERT_THAT(KUVOmxJson::parse(KUVOmxUTF8String(server_.Requests().back().body), sent),
              HResultIs(S_OK));
  // Counting the ids the server received shows that the largest batch went out whole, which a
  // non-null entity alone would not.
  KUVOmxAny ids;
  sent.MapGetValue("physicalid", ids);
  EXPECT_EQ(ids.Size(), 1001);
  // The count on the next line still allows for just the 1001 request.
  EXPECT_EQ(ZUNNavIndexV2QueryServices::FetchAttributesValues(NumberedIds(1002), none), nullptr);
  EXPECT_EQ(server_.Requests().size(), before + 1);
}

TEST_F(FamiliesPost, FetchWithoutUrlSendsNothing) {
  // A missing Url and an empty one must behave alike: null, and no request.
  for (const auto& args : {std::vector<HLMSysApplicationArguments::Argument>{{"tenant", "T"}},
                           std::vector<HLMSysApplicationArguments::Argument>{{"Url", ""}}}) {
    const kuvtest::ScopedArguments arguments(args);
    EXPECT_EQ(ZUNNavIndexV2QueryServices::FetchAttributesValues(NumberedIds(2), {}), nullptr);
  }
  EXPECT_TRUE(server_.Requests().empty());
}

// An empty root list is not refused: it goes out as one expand with an empty physical_id and an
// empty prefix path. The expected text is written out in full here, with the label filled in, so
// this test also pins the document's content without relying on the builders.
TEST_F(FamiliesPost, EmptyRootsAreStillPosted) {
  const KUVListValKUVPLMID none;
  const navtest::RecordedRequest request =
      PostedBy([&] { return ZUNNavIndexV2QueryServices::QueryBoundingBoxQuorviV2(none); });
  EXPECT_TRUE(kuvtest::JsonEquivalent(
      request.body,
      navtest::Fill(
          R"({"batch":{"expands":[{"label":"$LABEL","root":{"physical_id":""},"filter":{"and":{"filters":[{"all":1}]}},"aggregation_processors":[{"truncate":{"prefix_filter":{"prefix_path":[]},"max_distance_from_prefix":0}}]}]},"outputs":{"select_object":["physicalid","majorid","logicalid","rx4n:type"],"select_relation":["physicalid","majorid","logicalid","rx4n:type","matrixtxt"],"format":"entity_relation_occurrence","hits":{"predefined_computation":["boundingbox"]}}})")));
}

}  // namespace
