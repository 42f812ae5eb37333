// Parse speed of the response parser against the JSON parser's own speed on the same bytes.
// Figures only: nothing here asserts a time. Run with `make bench`.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "answer_generator.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"

namespace {

enum class Kind { Hits3D, Boxes, Fetch };

const char* Name(Kind kind) {
  switch (kind) {
    case Kind::Hits3D:
      return "3D";
    case Kind::Boxes:
      return "Box";
    case Kind::Fetch:
      return "Fetch";
  }
  return "?";
}

// The answer under test; one at a time, so that the 1,000,000-hit bodies do not pile up.
struct Body {
  Kind kind;
  std::size_t hits;
  std::string text;
  KUVOmxHttpEntity* entity = nullptr;
};

Body& BodyFor(Kind kind, std::size_t hits) {
  static std::unique_ptr<Body> body;
  if (!body || body->kind != kind || body->hits != hits) {
    if (body && body->entity) body->entity->Release();
    body.reset();
    body = std::make_unique<Body>();
    body->kind = kind;
    body->hits = hits;
    body->text = kind == Kind::Hits3D  ? navbench::Make3DAnswer(hits)
                 : kind == Kind::Boxes ? navbench::MakeBoxAnswer(hits)
                                       : navbench::MakeFetchAnswer(hits);
    body->entity = new KUVOmxHttpStringEntity(KUVUnicodeString(body->text));
  }
  return *body;
}

// Body size of each target, by "<kind>/<hits>".
std::map<std::string, std::size_t> gSizes;

std::string Key(Kind kind, std::size_t hits) {
  return std::string(Name(kind)) + "/" + std::to_string(hits);
}

void Floor(benchmark::State& state, Kind kind) {
  const Body& body = BodyFor(kind, static_cast<std::size_t>(state.range(0)));
  gSizes[Key(kind, body.hits)] = body.text.size();
  const simdjson::padded_string padded(body.text);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(padded).get(root) != simdjson::SUCCESS) state.SkipWithError("parse failed");
  for (auto _ : state) {
    auto result = parser.parse(padded);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.text.size()));
}

void Parse(benchmark::State& state, Kind kind) {
  const Body& body = BodyFor(kind, static_cast<std::size_t>(state.range(0)));
  gSizes[Key(kind, body.hits)] = body.text.size();
  long long found = 0;
  for (auto _ : state) {
    KUVIOmxInputStream* stream = nullptr;
    body.entity->GetContent(stream);
    navbench::CountingProcessor processor;
    auto* parser = new ZUNNavIndexV23DQueryParser(
        stream, &processor, kind == Kind::Boxes ? NavIndexQueryBoundingBox : NavIndexQuery3D);
    stream->Release();
    HRESULT result = S_OK;
    if (kind == Kind::Fetch) {
      KUVListValKUVUnicodeString values;
      result = parser->ParseQuerytoPLMIDs(values);
      found = values.Size();
    } else {
      result = parser->ParseQueryResponse();
      found = processor.calls;
    }
    parser->Release();
    if (FAILED(result)) state.SkipWithError("parse failed");
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.text.size()));
}

// Collects the runs, then prints each target's figures against the floor of its own bytes. Each
// target runs several times and its median counts, so that a noisy machine moves the figures less.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median" ||
          run.iterations == 0) {
        continue;
      }
      // The median of the repetitions' total times, each over the same number of iterations.
      seconds_[run.run_name.function_name + "/" + run.run_name.args] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }

  void Summary() const {
    std::printf("\n%-22s %10s %10s %12s %8s\n", "target", "MB", "MB/s", "ns per hit", "ratio");
    for (const auto& [name, seconds] : seconds_) {
      if (name.rfind("Floor", 0) == 0) continue;
      const std::string kind = name.substr(0, name.find('/'));
      const std::string hits = name.substr(name.find('/') + 1);
      const auto floor = seconds_.find("Floor" + kind + "/" + hits);
      // A filter may have skipped this target's body: no figures to print.
      const auto size = gSizes.find(name);
      if (size == gSizes.end()) continue;
      const double mb = static_cast<double>(size->second) / 1e6;
      const double hitCount = std::stod(hits) / (kind == "Fetch" ? 10.0 : 1.0);
      std::printf("%-22s %10.1f %10.0f %12.0f %8.2f\n", name.c_str(), mb, mb / seconds,
                  seconds * 1e9 / hitCount,
                  floor == seconds_.end() ? 0.0 : seconds / floor->second);
      if (floor != seconds_.end()) {
        std::printf("%-22s %10.1f %10.0f %12.0f\n", floor->first.c_str(), mb, mb / floor->second,
                    floor->second * 1e9 / hitCount);
      }
    }
  }

private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (long long hits : {10000LL, 1000000LL}) {
    for (Kind kind : {Kind::Hits3D, Kind::Boxes, Kind::Fetch}) {
      auto* floor = benchmark::RegisterBenchmark((std::string("Floor") + Name(kind)).c_str(),
                                                 [kind](benchmark::State& s) { Floor(s, kind); });
      auto* parse =
          benchmark::RegisterBenchmark(Name(kind), [kind](benchmark::State& s) { Parse(s, kind); });
      for (auto* b : {floor, parse}) {
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(hits)->DisplayAggregatesOnly(true);
        if (hits >= 1000000) {
          b->Iterations(2)->Repetitions(3);
        } else {
          b->Repetitions(7);
        }
      }
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  benchmark::Shutdown();
  return 0;
}
