// A progressive-expand query posted to a loopback index service whose answer the parser reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "loopback_server.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"

namespace {

using kuvtest::HResultIs;

// Runs a query through its whole path: the loopback server holds a canned JSON answer,
// Query3DQuorviV2 posts to it and returns an entity, the entity yields a stream, and the parser
// reads that stream and calls ProcessPath. The processor turns each call into one line of text, so
// the test can compare order and content at once.
class RecordingProcessor : public ZUNINAVIndexV2Processor {
public:
  HRESULT ProcessPath(KUVListValKUVPLMID& ids, KUVRawCollPV& matrices, int& matrixCount,
                      KUVUnicodeString& url, int& timeStamp, KUVUnicodeString&,
                      KUVListValKUVMathPoint&, KUVListValKUVMathPoint&) override {
    std::string line;
    for (const KUVPLMID& id : ids) line += std::string(id.GetPhysicalId().ToString()) + "/";
    // The announced count and the collection's real size are both written, so a disagreement
    // between them shows in the line.
    line += " matrices " + std::to_string(matrixCount) + " of " + std::to_string(matrices.Size());
    line += " " + url.str() + " " + std::to_string(timeStamp);
    paths.push_back(line);
    return S_OK;
  }
  std::vector<std::string> paths;
};

TEST(ParserEndToEnd, ReadsTheAnswerOfAPostedQuery) {
  // Checked before anything is set up, as the test applies only without this variable.
  if (std::getenv("WBXNav_CloudOnPremise")) GTEST_SKIP() << "needs WBXNav_CloudOnPremise unset";
  navtest::LoopbackServer server;
  const kuvtest::ScopedConnection connection("SC", "U");
  const kuvtest::ScopedArguments arguments{{"Url", server.BaseUrl()}, {"tenant", "T"}};
  // I1 carries a matrix and R1 does not; the two Path entries refer to these resources by id.
  server.SetAnswer("/qvservlet/progressiveexpand/v2", {200, R"({"results":[
      {"resourceid":"R1","rx4n:type":"ProductReference","pqmvvs":"rep/R1","pqmwms":"100"},
      {"resourceid":"I1","matrixtxt":"1,0,0,0,1,0,0,0,1,5,0,0","3dthbvvs":"thb/I1","3dthbwms":"7"},
      {"Path":["R1","I1"]},
      {"Path":["R1"]}]})"});

  KUVListValKUVPLMID roots;
  roots.Append(kuvtest::MakeId("R1"));
  KUVOmxHttpEntity* entity = ZUNNavIndexV2QueryServices::Query3DQuorviV2(roots, 0, nullptr);
  ASSERT_NE(entity, nullptr);
  KUVIOmxInputStream* stream = nullptr;
  ASSERT_THAT(entity->GetContent(stream), HResultIs(S_OK));
  // The stream outlives the entity: the caller may let the entity go first.
  entity->Release();

  RecordingProcessor processor;
  {
    ZUNNavIndexV23DQueryParser parser(stream, &processor, NavIndexQuery3D);
    // The test gives up its reference before parsing starts, so the parser has to hold the stream
    // by itself.
    stream->Release();
    ASSERT_THAT(parser.ParseQueryResponse(), HResultIs(S_OK));
    KUVPLMID_Any id = KUVPLMID_Any::Of("I1");
    ZUNNavIndexV23DParsedObject* object = nullptr;
    ASSERT_THAT(parser.GetParsed3DObject(id, object), HResultIs(S_OK));
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(object->IsMatrixDefined());
    // Index 9 is the tenth number of matrixtxt, the first of the shift after nine of rotation.
    EXPECT_EQ(object->Matrix()->Coefficients()[9], 5.0);
  }
  // Each line takes url and time stamp from the last id of its path: thb/I1 and 7 for R1/I1,
  // rep/R1 and 100 for R1 alone, which has no matrix.
  EXPECT_EQ(processor.paths, (std::vector<std::string>{"R1/I1/ matrices 1 of 1 thb/I1 7",
                                                       "R1/ matrices 0 of 0 rep/R1 100"}));
  // One post must be enough, with no repeat or follow-up request.
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
