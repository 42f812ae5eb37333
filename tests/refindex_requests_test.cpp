// Requests the reference service refuses: each malformed one gets its status and a JSON error
// naming what was wrong, and the service goes on answering.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include "refindex/ReferenceServer.h"
#include "refindex/SampleStructure.h"

namespace {

// Builds a request with a single expand of root BIKE. Both arguments go in as raw JSON without any
// check, which lets a case pass in malformed parts. The processors are the contents of the array
// without its brackets, and when they are empty the member is left out altogether.
std::string Expand(const std::string& filter, const std::string& processors = "") {
  return R"({"batch":{"expands":[{"root":{"physical_id":"BIKE"},)" +
         (processors.empty() ? "" : R"("aggregation_processors":[)" + processors + "],") +
         R"("filter":)" + filter + R"(}]},"outputs":{"select_object":["physicalid"]}})";
}

// The message as the JSON error body writes it.
std::string Quoted(std::string text) {
  // After the insertion the quote itself stands at at + 1, so the search goes on from at + 2; from
  // any earlier it would find the same quote again and never end. In unknown filter "a" the first
  // quote is at 15: the backslash takes 15, the quote moves to 16 and the search resumes at 17.
  for (auto at = text.find('"'); at != std::string::npos; at = text.find('"', at + 2))
    text.insert(at, "\\");
  return text;
}

// Wraps the innermost filter in one more "and" per round, from the inside out. Depth 0 gives the
// bare filter, and the 100 used below is well above the 64 named in the expected message.
std::string Nested(int depth) {
  std::string filter = R"({"all":1})";
  for (int i = 0; i < depth; ++i) filter = R"({"and":{"filters":[)" + filter + "]}}";
  return filter;
}

// Each test gets a service and a client of its own, so nothing a test does to the service carries
// over into the next.
class RefindexRequests : public testing::Test {
protected:
  void SetUp() override {
    std::string error;
    std::shared_ptr<const refindex::ProductStructure> structure =
        refindex::ProductStructure::Load(refindex::SampleStructureText(), "sample", error);
    ASSERT_TRUE(structure) << error;
    refindex::ServerOptions options;
    // A bound of 64 KiB keeps the oversized request small: the case that must be refused with 413
    // pads its body with 70 KiB of blanks.
    options.maxBodyBytes = 64 * 1024;
    server_ = std::make_unique<refindex::ReferenceServer>(structure, options);
    // The port is asked for only after the start. A fatal failure here also keeps the test body
    // from running, where Post would use a client that was never made.
    ASSERT_TRUE(server_->Start(error)) << error;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
    // With these timeouts a service that hangs shows up as a failed request and doesn't block the
    // test run.
    client_->set_connection_timeout(5);
    client_->set_read_timeout(10);
  }

  // The result is empty when no answer came at all, so callers check it before they look at the
  // status or the body.
  httplib::Result Post(const std::string& service, const std::string& body) {
    return client_->Post(("/qvservlet/" + service + "?SecurityContext=").c_str(), body,
                         "application/json");
  }

  std::unique_ptr<refindex::ReferenceServer> server_;
  // Declared after the server and therefore destroyed before it: the client is gone by the time
  // the service is taken down.
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(RefindexRequests, MalformedRequestsAreRefusedAndTheServiceGoesOn) {
  struct Case {
    const char* name;
    std::string service;
    std::string body;
    int status;
    std::string message;  // a part of the error text
  };
  // A sound filter with two uses: the request that follows each refusal, and the content of the
  // oversized body. Blanks between JSON tokens are legal, so that body can be refused for nothing
  // but its length.
  const std::string sphere =
      R"({"sphere_filter":{"center":[0,0,0],"radius":1,"intersection_mode":"intersect"}})";
  // Messages carry the path to the faulty member, with array indexes from 0. The rays and the
  // frustum write their numbers as strings, while the sphere filter takes JSON numbers: the text
  // "1" is refused as a radius, and a ray's "1x" is refused for what follows the digit. The
  // unknown computation comes with an empty list of expands, so outputs are checked even when
  // there is nothing to expand.
  const Case cases[] = {
      {"not JSON", "progressiveexpand/v2", "{\"batch\":", 400, "body: not valid JSON"},
      {"not an object", "progressiveexpand/v2", "[1,2]", 400, "body: expected an object"},
      {"no batch", "progressiveexpand/v2", "{}", 400, "batch: required"},
      {"expands not an array", "progressiveexpand/v2", R"({"batch":{"expands":{}}})", 400,
       "batch.expands: expected an array"},
      {"unknown filter", "progressiveexpand/v2", Expand(R"({"and":{"filters":[{"a":1}]}})"), 400,
       "batch.expands[0].filter.and.filters[0]: unknown filter \"a\""},
      {"unknown processor", "progressiveexpand/v2", Expand(R"({"all":1})", R"({"spin":{}})"), 400,
       "batch.expands[0].aggregation_processors[0]: unknown processor \"spin\""},
      {"radius of the wrong type", "progressiveexpand/v2",
       Expand(R"({"sphere_filter":{"center":[0,0,0],"radius":"1","intersection_mode":""}})"), 400,
       "batch.expands[0].filter.sphere_filter.radius: expected a finite number"},
      {"null where a number belongs", "progressiveexpand/v2",
       Expand(R"({"sphere_filter":{"center":[0,null,0],"radius":1,"intersection_mode":""}})"), 400,
       "sphere_filter.center[1]: null where a number belongs"},
      {"unknown intersection mode", "progressiveexpand/v2",
       Expand(R"({"sphere_filter":{"center":[0,0,0],"radius":1,"intersection_mode":"M"}})"), 400,
       "unknown intersection mode \"M\""},
      {"zero ray direction", "progressiveexpand/v2",
       Expand(R"({"all":1})", R"({"ray":{"origin":["0","0","1"],"direction":["0","0","0"]}})"), 400,
       "ray.direction: zero vector"},
      {"ray number not a decimal text", "progressiveexpand/v2",
       Expand(R"({"all":1})", R"({"ray":{"origin":["0","0","1x"],"direction":["0","0","-1"]}})"),
       400, "ray.origin[2]: expected a decimal number in a string"},
      {"frustum looking nowhere", "progressiveexpand/v2",
       Expand(
           R"({"in_frustum":{"screen_width_px":"800","screen_height_px":"600","eye_position":["0","0","0"],"sight":["0","0","0"],"up":["0","0","1"],"angle":"0.8","pixel_culling":"0"}})"),
       400, "in_frustum"},
      {"filters nested too deep", "progressiveexpand/v2", Expand(Nested(100)), 400,
       "filters nested deeper than 64"},
      {"query text malformed", "progressiveexpand/v2",
       Expand(R"({"sequence_filter":{"sequence":[{"uql":"(physicalid:A"}]}})"), 400,
       "sequence_filter.sequence[0].uql: expected ')'"},
      {"unknown computation", "progressiveexpand/v2",
       R"({"batch":{"expands":[]},"outputs":{"hits":{"predefined_computation":["volume"]}}})", 400,
       "unknown computation \"volume\""},
      {"fetch ids not an array", "fetch/v2", R"({"physicalid":"BIKE","select_predicate":[]})", 400,
       "physicalid: expected an array"},
      {"body above the bound", "progressiveexpand/v2",
       Expand(R"({"and":{"filters":[)" + std::string(70 * 1024, ' ') + sphere + "]}}"), 413,
       "above the bound"},
      {"unknown service", "nothing/v1", "{}", 404, "no service"},
      // A byte of the address that is not UTF-8 is written as U+FFFD: the body stays JSON.
      {"unknown service, not UTF-8", "\x8Anothing", "{}", 404,
       "no service \"\xEF\xBF\xBDnothing\""},
  };
  for (const Case& c : cases) {
    const auto refused = Post(c.service, c.body);
    // No answer at all, such as a dropped connection, counts as a failure of its own and ends the
    // test, since the result is dereferenced below.
    ASSERT_TRUE(refused) << c.name;
    EXPECT_EQ(refused->status, c.status) << c.name;
    // The message is looked for inside the body, in its escaped form, because a case may give only
    // part of the error text.
    EXPECT_NE(refused->body.find(Quoted(c.message)), std::string::npos)
        << c.name << ": " << refused->body;
    EXPECT_EQ(refused->get_header_value("Content-Type"), "application/json") << c.name;
    // The same client sends a sound request after each refusal. A service that stopped, or a
    // connection left unusable by the bad request, would show here under the name of the case that
    // caused it.
    const auto next = Post("progressiveexpand/v2", Expand(sphere));
    ASSERT_TRUE(next) << c.name;
    EXPECT_EQ(next->status, 200) << c.name;
  }
}

// Compressing costs the service far more than the answer (brotli at its slowest), for nothing on
// a loopback: whatever the client offers, the answer comes as it is.
TEST_F(RefindexRequests, AnswersAreNotCompressedWhateverTheClientOffers) {
  // The request is sent through the client directly because Post takes no headers.
  const httplib::Headers offers{{"Accept-Encoding", "br, gzip, deflate"}};
  const httplib::Result result = client_->Post("/qvservlet/indexingdate?SecurityContext=", offers,
                                               R"({"select_service":1})", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_FALSE(result->has_header("Content-Encoding"));
  // Finding the digits as plain text shows that the body itself is readable, beyond the absence of
  // the header.
  EXPECT_NE(result->body.find("1766448000"), std::string::npos) << result->body;
}

// One answer is fetched alone first, and then 6 threads send the same request 15 times each. All
// 90 bodies must equal it byte for byte, so the order of the results may not vary either.
TEST_F(RefindexRequests, ConcurrentRequestsGetTheSameAnswers) {
  // The filter leaves out intersection_mode, which the service must accept, as the reference
  // answer has to be 200.
  const std::string request = Expand(R"({"sphere_filter":{"center":[0,0,0.5],"radius":0.4}})");
  const auto reference = Post("progressiveexpand/v2", request);
  ASSERT_TRUE(reference);
  ASSERT_EQ(reference->status, 200);
  constexpr int kThreads = 6;
  constexpr int kRequests = 15;
  // One counter per thread, in a vector that is not resized while they run. Each thread writes
  // only to its own element, so no lock is needed.
  std::vector<int> same(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      // Each thread has its own client, since a shared one would send its requests one after
      // another and the service would see little concurrency.
      httplib::Client client("127.0.0.1", server_->Port());
      client.set_connection_timeout(5);
      client.set_read_timeout(10);
      for (int n = 0; n < kRequests; ++n) {
        const auto answer =
            client.Post("/qvservlet/progressiveexpand/v2", request, "application/json");
        if (answer && answer->status == 200 && answer->body == reference->body) ++same[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Comparing the whole vector prints the count of each thread, so a failure shows which ones fell
  // short of 15. The counters may be read here because the threads have been joined.
  EXPECT_EQ(same, std::vector<int>(kThreads, kRequests));
}

}  // namespace
