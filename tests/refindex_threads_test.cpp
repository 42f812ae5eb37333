// The library's public queries from many threads at once against one reference index service on
// 127.0.0.1: every answer, body and reading, is the answer the same query gets alone. Built with
// NAVINDEX_TSAN (make tsan), this is also the race check of the whole query path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KUVTestHost.h"
#include "KUVTestMatchers.h"
#include "navindex/KUVDialogs.h"
#include "navindex/KUVNavigator.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "navindex/ZUNNavIndexViewpoint.h"
#include "sample_service.h"

namespace {

using kuvtest::MakeId;
using kuvtest::MakePath;
using kuvtest::MakeTextList;
using kuvtest::ResultName;
using S = ZUNNavIndexV2QueryServices;

// Eight threads with 300 queries each make 2400 in all; over the 19 probes that is about 16 runs
// of each probe per thread.
constexpr int kThreads = 8;
constexpr int kQueriesPerThread = 300;

// Seventeen significant digits bring a double back exactly, so two numbers that differ even in the
// last bit give different texts. The longest such text has 24 characters and fits the buffer.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string Point(const KUVMathPoint& point) {
  return "(" + Number(point.x) + " " + Number(point.y) + " " + Number(point.z) + ")";
}

// Everything the parser hands over for each path, as one line.
class PathText : public ZUNINAVIndexV2Processor {
public:
  HRESULT ProcessPath(KUVListValKUVPLMID& ids, KUVRawCollPV&, int& matrixCount,
                      KUVUnicodeString& url, int& timeStamp, KUVUnicodeString& type,
                      KUVListValKUVMathPoint& minCorners,
                      KUVListValKUVMathPoint& maxCorners) override {
    // The slash after each id keeps the borders visible, so two different lists of ids do not run
    // together into the same text.
    for (const KUVPLMID& id : ids) text += std::string(id.GetPhysicalId().ToString()) + "/";
    text += " " + std::to_string(matrixCount) + " " + url.str() + " " + std::to_string(timeStamp) +
            " " + type.str();
    // These lists count from 1, and the shorter one sets the end, so a corner without its partner
    // is not read.
    for (int i = 1; i <= minCorners.Size() && i <= maxCorners.Size(); ++i)
      text += " " + Point(minCorners[i]) + Point(maxCorners[i]);
    text += "\n";
    // Success tells the parser to go on to the next path; the text gathers one line for each.
    return S_OK;
  }
  std::string text;
};

// The body of an answer, then the library parser's reading of it.
std::string AnswerText(KUVOmxHttpEntity* entity, queryType type) {
  // Failures become text that begins with "<no ", which the test searches for, so a query that got
  // no answer cannot pass as a valid baseline.
  if (!entity) return "<no entity: " + KUVOmxHttpGetLastError().str() + ">";
  std::string text = kuvtest::BodyOf(entity);
  KUVIOmxInputStream* stream = nullptr;
  const HRESULT content = entity->GetContent(stream);
  // The entity is released before the stream is read, so the stream must stay valid without it.
  // This also covers the early return below.
  entity->Release();
  if (FAILED(content) || !stream) return text + "\n<no stream>";
  PathText processor;
  // The processor is declared ahead of the parser that points to it, so it outlives the parser and
  // its text can still be read after the inner block.
  HRESULT result = E_UNEXPECTED;
  {
    ZUNNavIndexV23DQueryParser parser(stream, &processor, type);
    // The parser has the stream by now, so the reference that GetContent gave is dropped here;
    // parsing relies on the one the parser holds.
    stream->Release();
    result = parser.ParseQueryResponse();
  }
  // The result's name is part of the text, so a parse that fails only under load shows up as a
  // difference even when the body is the same.
  return text + "\n" + ResultName(result) + "\n" + processor.text;
}

// The body of an attribute fetch, then the values the parser reads from it.
std::string FetchText(KUVOmxHttpEntity* entity) {
  if (!entity) return "<no entity: " + KUVOmxHttpGetLastError().str() + ">";
  std::string text = kuvtest::BodyOf(entity);
  KUVIOmxInputStream* stream = nullptr;
  const HRESULT content = entity->GetContent(stream);
  entity->Release();
  if (FAILED(content) || !stream) return text + "\n<no stream>";
  KUVListValKUVUnicodeString values;
  HRESULT result = E_UNEXPECTED;
  {
    // No processor is passed, because this reading fills a list of values and hands over no paths.
    ZUNNavIndexV23DQueryParser parser(stream, nullptr, NavIndexQuery3D);
    stream->Release();
    result = parser.ParseQuerytoPLMIDs(values);
  }
  // The result comes before the values, so an empty list after a failure differs from an empty
  // list after a success.
  text += "\n" + ResultName(result);
  for (const KUVUnicodeString& value : values) text += "\n" + value.str();
  return text;
}

KUVListValKUVPLMID Roots(const std::string& id) {
  return kuvtest::MakeIdList({MakeId(id)});
}

struct Probe {
  std::string name;
  std::function<std::string()> run;
  bool shows = false;  // shows the user a notification
};

// The notifications shown on this thread: the sink is called on the thread that shows one.
thread_local std::vector<std::string> tShown;

// Sends every notification to the showing thread's list meanwhile.
class ScopedThreadSink {
public:
  ScopedThreadSink()
      : previous_(KUVSetNotificationSink(
            [](const KUVNotification& shown) { tShown.push_back(shown.message.str()); })) {}
  // Puts back the sink that was in place before, so later tests get their own notifications again.
  ~ScopedThreadSink() { KUVSetNotificationSink(std::move(previous_)); }
  // A copy would restore the previous sink a second time, so copying is ruled out.
  ScopedThreadSink(const ScopedThreadSink&) = delete;
  ScopedThreadSink& operator=(const ScopedThreadSink&) = delete;

private:
  KUVNotificationSink previous_;
};

// A probe's answer, then what it showed the user.
std::string Ask(const Probe& probe) {
  // The list lives as long as its thread, so without this the notifications of an earlier probe
  // would be counted for this one.
  tShown.clear();
  std::string text = probe.run();
  for (const std::string& shown : tShown) text += "\nshown: " + shown;
  return text;
}

std::string Ray(KUVMathPoint origin, KUVMathVector direction) {
  // The library takes the direction before the origin, the other way round from this helper.
  return AnswerText(S::QueryRayQuorviV2(Roots("BIKE"), direction, origin, nullptr),
                    NavIndexQuery3D);
}

std::string Volume(const char* kind, const char* mode, KUVMathPoint centre, double radius,
                   KUVMathPoint low, KUVMathPoint high) {
  // The sphere's centre and radius and the box's corners are always passed together, and kind says
  // which query is meant; callers leave the other shape's values empty or zero.
  return AnswerText(
      S::QueryVolumicOnQuorviV2(Roots("BIKE"), centre, radius, mode, low, high,
                                KUVMathTransformation(), KUVPLMID(), 0.0, nullptr, kind),
      NavIndexQuery3D);
}

std::string Frustum(float sightY) {
  KUV3DViewpoint camera;
  // The camera stands at y = -4 and the bicycle lies around y = 0, so a sightY of 1 looks at it
  // and -1 looks away from it.
  camera.SetCamera({0.0F, -4.0F, 0.6F}, {0.0F, sightY, 0.0F}, {0.0F, 0.0F, 1.0F});
  camera.SetViewAngle(0.8F);
  KUVSupport screen;
  screen.SetSize(1280.0F, 720.0F);
  ZUNNavIndexViewpoint viewpoint;
  // This text also starts with "<no ", so a viewpoint that cannot be set up fails the baseline
  // check.
  if (FAILED(viewpoint.Reset(&camera, screen))) return "<no viewpoint>";
  return AnswerText(S::QueryRefreshVisuQuorviV2(Roots("BIKE"), &viewpoint, nullptr),
                    NavIndexQuery3D);
}

std::string BoxOf(const KUVPLMID& id) {
  KUVMathPoint low;
  KUVMathPoint high;
  // The corners are printed whatever the result is, so what the call leaves in them on a failure
  // is compared as well.
  const HRESULT result = S::GetBoundingBoxAndCount(id, low, high, 0);
  return ResultName(result) + " " + Point(low) + Point(high);
}

std::string Indexed(const std::string& id) {
  auto* component = new KUVPLMComponentObject(MakeId(id));
  KUVBaseUnknown_var root = KUVBaseUnknown_var::Attach(new KUVImmOccurrence(component, nullptr));
  // The local reference goes once the occurrence has been made from the component; from here root
  // keeps the occurrence for the call.
  component->Release();
  unsigned char indexed = 0;
  const HRESULT result = S::AreAllRootsIndexed(root, indexed);
  return ResultName(result) + " " + std::to_string(indexed);
}

// Each family of the public API, in a few forms.
std::vector<Probe> Probes() {
  // The lambdas capture nothing and build their arguments afresh on each call, so several threads
  // can run the same probe at the same time without sharing data of the test's own.
  return {
      {"expand",
       [] { return AnswerText(S::Query3DQuorviV2(Roots("BIKE"), 0, nullptr), NavIndexQuery3D); }},
      {"expand density 1",
       [] { return AnswerText(S::Query3DQuorviV2(Roots("BIKE"), 1, nullptr), NavIndexQuery3D); }},
      {"expand of a path",
       [] {
         return AnswerText(
             S::Query3DQuorviV2(kuvtest::MakeIdList({MakePath({"BIKE", "BIKE.FRONTWHEEL"})}), 0,
                                nullptr),
             NavIndexQuery3D);
       }},
      {"ray down through the front wheel",
       [] {
         return Ray({0.56, 0.0, 3.0}, {0.0, 0.0, -1.0});
       }},
      {"ray along the bicycle",
       [] {
         return Ray({-2.0, 0.0, 0.35}, {1.0, 0.0, 0.0});
       }},
      {"sphere at the pedal",
       [] {
         return Volume("SphereQuery", "intersect", {0.09, -0.075, 0.29}, 0.05, {}, {});
       }},
      {"large sphere",
       [] {
         return Volume("SphereQuery", "inside", {0.0, 0.0, 0.5}, 0.6, {}, {});
       }},
      {"box around the front wheel",
       [] {
         return Volume("CuboidQuery", "intersect", {}, 0.0, {0.2, -0.1, 0.0}, {0.9, 0.1, 0.7});
       }},
      {"frustum towards", [] { return Frustum(1.0F); }},
      {"frustum away", [] { return Frustum(-1.0F); }},
      {"explore bolts",
       [] {
         return AnswerText(
             S::QueryExploreInContextQuorviV2(MakeId("BIKE"), MakeTextList({"BOLT"}), nullptr),
             NavIndexQueryMatchingLengths);
       }},
      {"explore wheels and hubs",
       [] {
         return AnswerText(S::QueryExploreInContextQuorviV2(
                               MakeId("BIKE"), MakeTextList({"WHEEL.ASM", "HUB"}), nullptr),
                           NavIndexQueryMatchingLengths);
       }},
      {"fetch",
       [] {
         // The unknown id stands between two known ones, so a value that moved to the wrong place
         // in the list would show.
         return FetchText(
             S::FetchAttributesValues(kuvtest::MakeIdList({MakeId("SADDLE"), MakeId("NO.SUCH.PART"),
                                                           MakeId("BIKE.FRONTWHEEL")}),
                                      MakeTextList({"material"})));
       }},
      {"fetch two attributes",
       [] {
         return FetchText(S::FetchAttributesValues(kuvtest::MakeIdList({MakeId("FRAME.FRONT")}),
                                                   MakeTextList({"material", "mass_kg"})));
       }},
      {"bbox query",
       [] {
         return AnswerText(S::QueryBoundingBoxQuorviV2(Roots("BIKE")), NavIndexQueryBoundingBox);
       }},
      {"bbox of a path",
       [] {
         return BoxOf(MakePath({"BIKE", "BIKE.FRAME", "FRAME.ASM.FORK", "FORK.ASM.CROWN"}));
       }},
      {"status: index date",
       [] {
         unsigned long long date = 0;
         const HRESULT result = S::GetLastIndexUpdateDate(date);
         return ResultName(result) + " " + std::to_string(date);
       }},
      {"status: all roots indexed", [] { return Indexed("BIKE"); }},
      {"status: unknown root", [] { return Indexed("NO.SUCH.ROOT"); }, true},
  };
}

class RefindexThreads : public navtest::SampleServiceTest {
protected:
  kuvtest::ScopedConnection connection_{"", "tester"};
  // Member initialisers run in the fixture's constructor, before SetUp, so the server must exist
  // by then for its address to be used; without one the address is empty.
  kuvtest::ScopedArguments arguments_{{"Url", server_ ? server_->BaseUrl() : ""}};
  ScopedThreadSink sink_;
};

// First every probe runs alone on this thread to give the expected text, then all threads repeat
// the probes in a mix and compare.
TEST_F(RefindexThreads, EveryAnswerIsTheAnswerTheQueryGetsAlone) {
  const std::vector<Probe> probes = Probes();
  std::vector<std::string> alone;
  for (const Probe& probe : probes) {
    alone.push_back(Ask(probe));
    // A failed query would compare equal to another failure and prove nothing.
    EXPECT_EQ(alone.back().find("<no "), std::string::npos) << probe.name << ": " << alone.back();
    // The check works both ways: the unknown root must show a notification, and no other probe may
    // show one.
    EXPECT_EQ(alone.back().find("\nshown: ") != std::string::npos, probe.shows) << probe.name;
  }
  // With a faulty baseline the comparison would mean nothing, so the threads are not started.
  ASSERT_FALSE(HasFailure());

  // Each thread's own mix, the same on every run; every thread meets every probe many times.
  std::vector<std::vector<std::string>> differing(kThreads);
  // Both lists have their full size before a thread starts, and each thread writes only to its own
  // entry, so no lock is needed.
  std::vector<int> asked(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      // Seeds start at 1, because this generator treats a seed of 0 as 1, which would give the
      // first two threads the same mix.
      std::minstd_rand pick(static_cast<std::minstd_rand::result_type>(t + 1));
      // Both bounds are included, hence the size less one: 0 to 18 for 19 probes.
      std::uniform_int_distribution<std::size_t> which(0, probes.size() - 1);
      for (int i = 0; i < kQueriesPerThread; ++i) {
        const std::size_t p = which(pick);
        // Differences are only noted here by probe name; the checks on them wait until the threads
        // have ended.
        if (Ask(probes[p]) != alone[p])
          differing[static_cast<std::size_t>(t)].push_back(probes[p].name);
        ++asked[static_cast<std::size_t>(t)];
      }
    });
  }
  // Joining comes before the results are read, so everything the threads wrote is visible and
  // nothing is still being written.
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    const auto at = static_cast<std::size_t>(t);
    // An empty list of differences would also come from a thread that asked nothing, so the number
    // of queries is checked too.
    EXPECT_EQ(asked[at], kQueriesPerThread);
    // The message is put together only when the check fails, and then the list has a first entry
    // to name.
    EXPECT_TRUE(differing[at].empty()) << "thread " << t << ": " << differing[at].size()
                                       << " answers differ, the first for " << differing[at][0];
  }
}

}  // namespace
