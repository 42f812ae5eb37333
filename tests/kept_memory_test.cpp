// Memory kept warm between answers: what the readings keep for the next answer (parsers, pooled
// tapes, string buffers and bodies, the view reading's spare storage) stays within the kept-memory
// cap, whatever the answer before was; a cap large enough keeps a large answer's memory warm.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "KUVTestRawHttpServer.h"
#include "answer_fixtures.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxIOUtils.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"

namespace {

using kuvtest::HResultIs;
using kuvtest::Ref;

constexpr long long kMiB = 1LL << 20;

// An answer of hits hits with distinct ids, of about 22 bytes each.
std::string HitsAnswer(std::size_t hits) {
  std::string body = R"({"results":[)";
  for (std::size_t at = 0; at < hits; ++at) {
    if (at > 0) body += ',';
    body += R"({"resourceid":"h)" + std::to_string(at) + "\"}";
  }
  return body + "]}";
}

// About 11 MB: its body, parser marks, tape and view storage each take more than kSmallCap.
const std::string& LargeAnswer() {
  static const std::string body = HitsAnswer(500000);
  return body;
}
const std::string& SmallAnswer() {
  static const std::string body = HitsAnswer(50);
  return body;
}

constexpr long long kSmallCap = 4 * kMiB;

void ParseGeneric(const std::string& body) {
  KUVIOmxInputStream* stream = kuvtest::StreamOver(body);
  KUVOmxAny document;
  HRESULT read = S_OK;
  ASSERT_THAT(KUVOmxIOUtils::ParseJson(stream, document, read), HResultIs(S_OK));
}

void ReadView(const std::string& body) {
  KUVIOmxInputStream* stream = kuvtest::StreamOver(body);
  ZUNNavIndexV2AnswerView answer;
  ASSERT_THAT(answer.Read(stream, NavIndexQuery3D), HResultIs(S_OK));
}

void ReadClassic(const std::string& body) {
  ASSERT_THAT(navtest::MakeParser(body)->ParseQueryResponse(), HResultIs(S_OK));
}

// The body as the HTTP client receives it (into a buffer of the JSON layer's pool), read with the
// view reading, from a server on 127.0.0.1.
void ReceiveAndReadView(const std::string& body) {
  const kuvtest::RawHttpServer server({kuvtest::RawStep::Send(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body)});
  Ref<KUVOmxDefaultHttpClient> client(new KUVOmxDefaultHttpClient());
  KUVOmxHttpResponse* response = nullptr;
  ASSERT_THAT(client->Execute(kuvtest::MakePost(server.Url("/answer"), "{}").get(), response),
              HResultIs(S_OK));
  const Ref<KUVOmxHttpResponse> held(response);
  ASSERT_NE(response->GetEntity(), nullptr);
  KUVIOmxInputStream* stream = nullptr;
  ASSERT_THAT(response->GetEntity()->GetContent(stream), HResultIs(S_OK));
  ZUNNavIndexV2AnswerView answer;
  ASSERT_THAT(answer.Read(stream, NavIndexQuery3D), HResultIs(S_OK));
}

struct Reading {
  const char* name;
  void (*read)(const std::string&);
};
constexpr Reading kReadings[] = {{"generic parse", ParseGeneric},
                                 {"view reading", ReadView},
                                 {"classic reading", ReadClassic},
                                 {"received, view reading", ReceiveAndReadView}};

// After a large answer and a small one, each reading keeps at most the cap (and still keeps the
// small answer's memory warm).
TEST(KeptMemory, WhatStaysAfterALargeAnswerIsWithinTheCap) {
  kuvtest::ScopedHttpSettings settings;
  settings.Apply([](KUVOmxHttpSettings& s) { s.keptMemoryCapBytes = kSmallCap; });
  for (const Reading& reading : kReadings) {
    SCOPED_TRACE(reading.name);
    reading.read(LargeAnswer());
    EXPECT_LE(KUVOmxIOUtils::KeptBytes(), static_cast<std::size_t>(kSmallCap));
    reading.read(SmallAnswer());
    EXPECT_LE(KUVOmxIOUtils::KeptBytes(), static_cast<std::size_t>(kSmallCap));
    EXPECT_GT(KUVOmxIOUtils::KeptBytes(), 0u);
  }
}

// The bound above is the cap's: under a cap of 1 GiB the same large answer leaves more than
// kSmallCap warm, for the next large answer.
TEST(KeptMemory, ALargeCapKeepsALargeAnswerWarm) {
  kuvtest::ScopedHttpSettings settings;
  settings.Apply([](KUVOmxHttpSettings& s) { s.keptMemoryCapBytes = 1024 * kMiB; });
  for (const Reading& reading : kReadings) {
    SCOPED_TRACE(reading.name);
    reading.read(LargeAnswer());
    EXPECT_GT(KUVOmxIOUtils::KeptBytes(), static_cast<std::size_t>(kSmallCap));
    EXPECT_LE(KUVOmxIOUtils::KeptBytes(), static_cast<std::size_t>(1024 * kMiB));
  }
}

// 0 stands for the smaller of 256 MiB and a sixteenth of the budget in force.
TEST(KeptMemory, TheDefaultCapIsTheSmallerOf256MiBAndASixteenthOfTheBudget) {
  struct Case {
    long long budget;
    long long cap;
    long long expected;
  };
  const Case cases[] = {{1024 * kMiB, 0, 64 * kMiB},
                        {8192 * kMiB, 0, 256 * kMiB},
                        {KUVOmxHttpSettings::kNoAnswerMemoryBudget, 0, 256 * kMiB},
                        {1024 * kMiB, 10 * kMiB, 10 * kMiB},
                        {1024 * kMiB, -1, 64 * kMiB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.budget) + " / " + std::to_string(c.cap));
    KUVOmxHttpSettings settings;
    settings.answerMemoryBudgetBytes = c.budget;
    settings.keptMemoryCapBytes = c.cap;
    EXPECT_EQ(settings.KeptMemoryCap(), c.expected);
  }
  KUVOmxHttpSettings defaults;
  EXPECT_EQ(defaults.KeptMemoryCap(), KUVOmxHttpSettings::DefaultKeptMemoryCap(
                                          KUVOmxHttpSettings::DefaultAnswerMemoryBudget()));
}

// The environment variable gives the cap when the settings are first read (its own ctest entry
// sets it to 12345).
TEST(KeptMemoryFromEnvironment, TheVariableSetsTheCap) {
  EXPECT_EQ(KUVOmxHttpSettings::Get().keptMemoryCapBytes, 12345);
  EXPECT_EQ(KUVOmxHttpSettings::Get().KeptMemoryCap(), 12345);
}

}  // namespace
