// The service's answers written piece by piece: whatever size the pieces are asked in, they join
// into the very answer that Answer gives whole, with the same status, and each piece but the last
// holds what was asked for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "refindex/IndexService.h"
#include "refindex/SampleStructure.h"
#include "refindex/Synthetic.h"

namespace {

using refindex::IndexService;
using refindex::ProductStructure;

struct Case {
  const char* name;
  std::string service;
  std::string body;
  int status;
  const char* holds;  // a part of the answer, so that the case answers what it is meant to
  std::string securityContext = "";
};

constexpr std::size_t kPieceSizes[] = {1, 7, 4096, 1 << 20};
// A piece goes beyond its size by at most one step of the writing: one occurrence's new hits or
// one path, far less than this on these structures.
constexpr std::size_t kStepBound = 4096;

std::string Batch(const char* root, const std::string& filter, const std::string& processors = "") {
  return std::string(R"({"root":{"physical_id":")") + root + R"("},"filter":)" + filter +
         (processors.empty() ? "" : R"(,"aggregation_processors":[)" + processors + "]") + "}";
}

std::string Expand(const std::vector<std::string>& batches, const std::string& outputs) {
  std::string body = R"({"batch":{"expands":[)";
  for (std::size_t i = 0; i < batches.size(); ++i) body += (i ? "," : "") + batches[i];
  return body + R"(]},"outputs":)" + outputs + "}";
}

const std::string kAll = R"({"all":1})";
const std::string kNothing = R"({"sequence_filter":{"sequence":[{"uql":"physicalid:NOTHING"}]}})";
const std::string kIds = R"({"select_object":["physicalid"],"select_relation":["physicalid"]})";
const std::string kBoxes =
    R"({"select_object":["physicalid","rx4n:type","revision"],"select_relation":["matrixtxt"],)"
    R"("format":"entity_relation_occurrence","hits":{"predefined_computation":["boundingbox"]}})";

std::shared_ptr<const ProductStructure> Sample() {
  std::string error;
  std::shared_ptr<const ProductStructure> structure =
      ProductStructure::Load(refindex::SampleStructureText(), "sample", error);
  EXPECT_TRUE(structure) << error;
  return structure;
}

std::shared_ptr<const ProductStructure> Synthetic() {
  std::string error;
  std::shared_ptr<const ProductStructure> structure =
      ProductStructure::Build(refindex::SyntheticStructure(3000, 5), error);
  EXPECT_TRUE(structure) << error;
  return structure;
}

// The stream's pieces of size joined, each checked on the way. At most one call per byte of the
// whole answer, and one more: a stream that stops moving on fails instead of hanging.
std::string Joined(refindex::AnswerStream& stream, std::size_t size, std::size_t wholeSize,
                   const std::string& where) {
  std::string joined;
  std::string piece;
  for (std::size_t call = 0; call <= wholeSize + 1; ++call) {
    piece.clear();
    const bool more = stream.WriteSome(piece, size);
    joined += piece;
    EXPECT_LT(piece.size(), size + kStepBound) << where << ", call " << call;
    if (!more) return joined;
    EXPECT_GE(piece.size(), size) << where << ", call " << call;
  }
  ADD_FAILURE() << where << ": the stream did not end";
  return joined;
}

void ExpectPiecesJoinIntoTheAnswer(const IndexService& service, const Case& c) {
  const refindex::ServiceAnswer whole = service.Answer(c.service, c.securityContext, c.body);
  EXPECT_EQ(whole.status, c.status) << c.name << ": " << whole.body.substr(0, 300);
  EXPECT_NE(whole.body.find(c.holds), std::string::npos)
      << c.name << ": " << whole.body.substr(0, 300);
  for (std::size_t size : kPieceSizes) {
    const std::string where = std::string(c.name) + ", pieces of " + std::to_string(size);
    refindex::StreamedAnswer streamed = service.Respond(c.service, c.securityContext, c.body);
    EXPECT_EQ(streamed.status, whole.status) << where;
    ASSERT_TRUE(streamed.body) << where;
    EXPECT_EQ(Joined(*streamed.body, size, whole.body.size(), where), whole.body) << where;
  }
}

TEST(RefindexStreamedAnswer, PiecesOfTheSampleJoinIntoTheWholeAnswer) {
  const IndexService service(Sample());
  const std::string sphere =
      R"({"sphere_filter":{"center":[0,0,0.3],"radius":0.3,"intersection_mode":"intersect"}})";
  const std::string lengths =
      R"({"truncate":{"sequence_filter":{"sequence":[{"uql":"type:ProductReference"}]},)"
      R"("max_distance_from_prefix":0,"compute_matching_subpaths_lengths":1}})";
  const Case cases[] = {
      {"every occurrence", "progressiveexpand/v2", Expand({Batch("BIKE", kAll)}, kIds), 200,
       R"("Path")"},
      {"batches, empty ones first, between and last", "progressiveexpand/v2",
       Expand({Batch("BIKE", kNothing), Batch("BIKE", sphere), Batch("BIKE", kNothing),
               Batch("BIKE", kAll), Batch("BIKE", kNothing)},
              kIds),
       200, R"("Path")"},
      {"matching lengths", "progressiveexpand/v2",
       Expand({Batch("BIKE", kAll, lengths), Batch("BIKE", sphere, lengths)}, kIds), 200,
       R"("matching_lengths")"},
      {"bounding boxes and instance members", "progressiveexpand/v2",
       Expand({Batch("BIKE", kAll)}, kBoxes), 200, R"("boundingbox")"},
      {"a root of a security context", "progressiveexpand/v2",
       Expand({Batch("PROTO", kAll)}, kBoxes), 200, R"("Path")", "Designer.Workshop.Bikes"},
      {"nothing selected", "progressiveexpand/v2", Expand({Batch("BIKE", kNothing)}, kIds), 200,
       R"({"results":[]})"},
      {"no batch", "progressiveexpand/v2", R"({"batch":{"expands":[]}})", 200, R"({"results":[]})"},
      {"a root this context may not see", "progressiveexpand/v2",
       Expand({Batch("BIKE", kAll), Batch("PROTO", kAll)}, kIds), 200, "INVALID_CONFIG"},
      {"a request not understood", "progressiveexpand/v2",
       Expand({Batch("BIKE", R"({"spin":1})")}, kIds), 400, "unknown filter"},
      {"not JSON", "progressiveexpand/v2", R"({"batch":)", 400, "not valid JSON"},
      {"fetch", "fetch/v2",
       R"({"physicalid":["BIKE","BIKE.FRAME","NOTHING"],"select_predicate":["physicalid","rx4n:label","matrixtxt"]})",
       200, R"("attributes")"},
      {"indexing date", "indexingdate", "", 200, R"("allvaultsacl")"},
      {"an unknown service", "nothing/v2", "{}", 404, "no service"},
  };
  for (const Case& c : cases) ExpectPiecesJoinIntoTheAnswer(service, c);
}

TEST(RefindexStreamedAnswer, PiecesOfASyntheticStructureJoinIntoTheWholeAnswer) {
  const IndexService service(Synthetic());
  const std::string box =
      R"({"box_filter":{"corner_min":[0,0,0],"corner_max":[40,40,40],)"
      R"("transformation_matrix":[1,0,0,0,1,0,0,0,1,0,0,0],"intersection_mode":"intersect"}})";
  const Case cases[] = {
      {"every occurrence", "progressiveexpand/v2", Expand({Batch("SYNTH.ROOT", kAll)}, kIds), 200,
       R"("Path")"},
      {"a box twice, with bounding boxes", "progressiveexpand/v2",
       Expand({Batch("SYNTH.ROOT", box), Batch("SYNTH.ROOT", kNothing), Batch("SYNTH.ROOT", box)},
              kBoxes),
       200, R"("boundingbox")"},
  };
  for (const Case& c : cases) ExpectPiecesJoinIntoTheAnswer(service, c);
}

// The stream is written after the request's text, the service and every other holder of the
// structure are gone, on a thread of its own, as a connection writes it.
TEST(RefindexStreamedAnswer, TheStreamHoldsWhatItWrites) {
  auto body = std::make_unique<std::string>(Expand({Batch("BIKE", kAll)}, kBoxes));
  auto structure = Sample();
  auto service = std::make_unique<IndexService>(structure);
  const refindex::ServiceAnswer whole = service->Answer("progressiveexpand/v2", "", *body);
  ASSERT_EQ(whole.status, 200);
  refindex::StreamedAnswer streamed = service->Respond("progressiveexpand/v2", "", *body);
  body.reset();
  service.reset();
  structure.reset();
  std::string joined;
  std::thread writer([&] { joined = Joined(*streamed.body, 64, whole.body.size(), "later"); });
  writer.join();
  EXPECT_EQ(joined, whole.body);
}

}  // namespace
