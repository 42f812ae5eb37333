#pragma once
// Checks for GoogleTest suites: a matcher of result codes that names them, JSON texts compared as
// values, and body readers that check the reading as they go. Header only, so that the testing
// library itself needs no GoogleTest (hosts and fuzz targets link it too).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "KUVTestHost.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxJson.h"
#include "navindex/KUVResult.h"

namespace kuvtest {

// Matches one result code; its messages name the codes (see ResultName) instead of giving the
// bare integers.
class HResultMatcher : public testing::MatcherInterface<HRESULT> {
public:
  explicit HResultMatcher(HRESULT expected) : expected_(expected) {}

  bool MatchAndExplain(HRESULT actual, testing::MatchResultListener* listener) const override {
    *listener << "which is " << ResultName(actual);
    return actual == expected_;
  }
  void DescribeTo(std::ostream* os) const override { *os << "is " << ResultName(expected_); }
  void DescribeNegationTo(std::ostream* os) const override {
    *os << "is not " << ResultName(expected_);
  }

private:
  HRESULT expected_;
};

// EXPECT_THAT(parser.ParseQueryResponse(), HResultIs(S_OK)) fails with "Expected: is S_OK,
// Actual: ..., which is E_FAIL".
inline testing::Matcher<HRESULT> HResultIs(HRESULT expected) {
  return testing::MakeMatcher(new HResultMatcher(expected));
}

// Success when both texts are valid JSON with the same value, map members compared by key
// whatever their order.
inline testing::AssertionResult JsonEquivalent(const std::string& actual,
                                               const std::string& expected) {
  KUVOmxAny a;
  KUVOmxAny b;
  if (FAILED(KUVOmxJson::parse(KUVOmxUTF8String(actual), a)))
    return testing::AssertionFailure() << "not valid JSON: " << actual;
  if (FAILED(KUVOmxJson::parse(KUVOmxUTF8String(expected), b)))
    return testing::AssertionFailure() << "expected text is not valid JSON: " << expected;
  if (!SameJson(a, b, MemberOrder::Ignored))
    return testing::AssertionFailure() << actual << "\n  differs from\n" << expected;
  return testing::AssertionSuccess();
}

// What is left of a stream; a failed reading, or a text without the zero padding after it, fails
// the test.
inline std::string ReadAll(KUVIOmxInputStream& stream) {
  const StreamText read = ReadStream(stream);
  EXPECT_THAT(read.result, HResultIs(S_OK));
  EXPECT_TRUE(read.zeroPadded) << "no zero padding after the text read";
  return read.text;
}

// The whole body of an entity, read as ReadAll reads; "<no entity>" or "<no stream>" when there
// is nothing to read. The entity keeps its reference.
inline std::string BodyOf(KUVOmxHttpEntity* entity) {
  if (!entity) return "<no entity>";
  KUVIOmxInputStream* stream = nullptr;
  if (FAILED(entity->GetContent(stream)) || stream == nullptr) return "<no stream>";
  const Ref<KUVIOmxInputStream> held(stream);
  return ReadAll(*stream);
}

inline std::string BodyOf(const KUVOmxHttpResponse& response) {
  return BodyOf(response.GetEntity());
}

}  // namespace kuvtest
