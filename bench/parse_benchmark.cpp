// Reading speed of answers against the JSON parser's own speed on the same bytes (the floor: a
// warm simdjson DOM parse), for the classic parser, the view reading and a straightforward
// nlohmann::json reading into the same records. The classic reading's processor and the view
// reading's visitor read what a host's processor uses: every element's matrix and corners.
// Interleaved: each round times every target once on the same body, and a target's figure is the
// median (with the range) of its per-round ratio to that round's floor, so that the machine's
// drifts hit all targets alike. Figures only: nothing here asserts a time. Run with `make bench`.
#include <simdjson.h>
#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <locale>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "answer_generator.h"
#include "figures.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"

namespace {

enum class Kind { Hits3D, Boxes, Fetch };

const char* Name(Kind kind) {
  switch (kind) {
    case Kind::Hits3D:
      return "3d";
    case Kind::Boxes:
      return "box";
    case Kind::Fetch:
      break;
  }
  return "fetch";
}

volatile long long gSink = 0;

// The minor page faults of the process so far: memory taken fresh from the kernel.
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// What a processor that places parts reads of each path (see navbench::ReadingVisitor).
class ReadingProcessor : public ZUNINAVIndexV2Processor {
public:
  HRESULT ProcessPath(KUVListValKUVPLMID& ids, KUVRawCollPV& matrices, int& matrixCount,
                      KUVUnicodeString&, int&, KUVUnicodeString&,
                      KUVListValKUVMathPoint& minCorners,
                      KUVListValKUVMathPoint& maxCorners) override {
    calls += ids.Size();
    for (int position = 1; position <= matrixCount; ++position) {
      sink += navbench::SumOfCoefficients(
          static_cast<const KUVMathTransformation*>(matrices[position])->Coefficients());
    }
    for (int position = 1; position <= minCorners.Size(); ++position)
      sink += navbench::SumOfCorners(minCorners[position], maxCorners[position]);
    return S_OK;
  }
  long long calls = 0;
  double sink = 0.0;
};

// The sum of what a reading's processor read, kept so that its reads are not optimized away.
volatile double gReadSink = 0.0;

long long Classic(KUVOmxHttpEntity& entity, Kind kind) {
  KUVIOmxInputStream* stream = nullptr;
  entity.GetContent(stream);
  ReadingProcessor processor;
  auto* parser = new ZUNNavIndexV23DQueryParser(
      stream, &processor, kind == Kind::Boxes ? NavIndexQueryBoundingBox : NavIndexQuery3D);
  stream->Release();
  long long found = 0;
  if (kind == Kind::Fetch) {
    KUVListValKUVUnicodeString values;
    if (SUCCEEDED(parser->ParseQuerytoPLMIDs(values))) found = values.Size();
  } else if (SUCCEEDED(parser->ParseQueryResponse())) {
    found = processor.calls;
  }
  parser->Release();
  gReadSink = gReadSink + processor.sink;
  return found;
}

long long View(KUVOmxHttpEntity& entity, Kind kind) {
  KUVIOmxInputStream* stream = nullptr;
  entity.GetContent(stream);
  ZUNNavIndexV2AnswerView answer;
  if (FAILED(answer.Read(stream, kind == Kind::Boxes ? NavIndexQueryBoundingBox : NavIndexQuery3D)))
    return 0;
  navbench::ReadingVisitor visitor;
  answer.ForEachPath(visitor);
  gReadSink = gReadSink + visitor.sink;
  return visitor.calls;
}

// What a first implementation would write with nlohmann::json: the document parsed whole, the
// hits in a map by id, the matrix text read with a classic-locale stream, the paths looked up.
long long Nlohmann(const std::string& body) {
  struct Record {
    std::optional<std::array<double, 12>> matrix;
    std::string url;
    int timeStamp = 0;
  };
  const nlohmann::json document = nlohmann::json::parse(body);
  std::unordered_map<std::string, Record> hits;
  std::vector<const nlohmann::json*> paths;
  for (const nlohmann::json& result : document.at("results")) {
    if (result.contains("resourceid")) {
      Record record;
      if (result.contains("matrixtxt")) {
        std::istringstream text(result["matrixtxt"].get<std::string>());
        text.imbue(std::locale::classic());
        std::array<double, 12> matrix{};
        char separator = 0;
        for (double& value : matrix) text >> value >> separator;
        if (text || text.eof()) record.matrix = matrix;
      }
      if (result.contains("3dthbvvs")) record.url = result["3dthbvvs"].get<std::string>();
      if (result.contains("3dthbwms"))
        record.timeStamp = std::stoi(result["3dthbwms"].get<std::string>());
      hits.emplace(result["resourceid"].get<std::string>(), std::move(record));
    } else if (result.contains("Path")) {
      paths.push_back(&result["Path"]);
    }
  }
  long long found = 0;
  for (const nlohmann::json* path : paths) {
    std::vector<std::string> ids;
    std::vector<std::array<double, 12>> matrices;
    for (const nlohmann::json& element : *path) {
      const auto hit = hits.find(element.get<std::string>());
      if (hit == hits.end()) continue;
      ids.push_back(hit->first);
      if (hit->second.matrix) matrices.push_back(*hit->second.matrix);
    }
    found += static_cast<long long>(ids.size());
  }
  return found;
}

struct Ratios {
  std::vector<double> classic, view, nlohmannOverView;
  long classicFaults = 0, viewFaults = 0;
};

void Measure(Kind kind, std::size_t hits, int rounds, bool withNlohmann) {
  const std::string body = kind == Kind::Hits3D  ? navbench::Make3DAnswer(hits)
                           : kind == Kind::Boxes ? navbench::MakeBoxAnswer(hits)
                                                 : navbench::MakeFetchAnswer(hits);
  auto* entity = new KUVOmxHttpStringEntity(KUVUnicodeString(body));
  const simdjson::padded_string padded(body);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(padded).get(root) != simdjson::SUCCESS) std::printf("floor: parse failed\n");
  // Each target twice before timing: warm caches and kept buffers, as in a running host. Once
  // is not enough for the fresh pages: the view reading's first answer takes over memory that the
  // classic reading's first one gave back to the C library, so the classic reading's second
  // answer takes fresh pages again (about 157,000 at 1,000,000 hits), and only its third none.
  for (int warm = 0; warm < 2; ++warm) {
    Classic(*entity, kind);
    if (kind != Kind::Fetch) View(*entity, kind);
  }

  Ratios ratios;
  std::vector<double> floors;
  for (int round = 0; round < rounds; ++round) {
    const double floor = navbench::Seconds([&] {
      auto result = parser.parse(padded);
      gSink = gSink + static_cast<long long>(result.error());
    });
    floors.push_back(floor);
    long faults = MinorFaults();
    ratios.classic.push_back(navbench::Seconds([&] { gSink = gSink + Classic(*entity, kind); }) /
                             floor);
    ratios.classicFaults += MinorFaults() - faults;
    if (kind == Kind::Fetch) continue;
    faults = MinorFaults();
    const double view = navbench::Seconds([&] { gSink = gSink + View(*entity, kind); });
    ratios.viewFaults += MinorFaults() - faults;
    ratios.view.push_back(view / floor);
    if (withNlohmann) {
      ratios.nlohmannOverView.push_back(navbench::Seconds([&] { gSink = gSink + Nlohmann(body); }) /
                                        view);
    }
  }
  entity->Release();

  const std::string size = hits >= 1000000 ? "1m" : std::to_string(hits / 1000) + "k";
  const double mb = static_cast<double>(body.size()) / 1e6;
  const navbench::Figure floor = navbench::Summarize(floors);
  std::printf("%-6s %4s hits  %8.1f MB  floor %9.3f ms (%.0f MB/s), %d rounds\n", Name(kind),
              size.c_str(), mb, floor.median * 1e3, mb / floor.median, rounds);
  auto print = [](const char* what, const navbench::Figure& figure) {
    std::printf("    %-34s %7.2f  (%.2f-%.2f)\n", what, figure.median, figure.min, figure.max);
  };
  const std::string kindName = Name(kind);
  const navbench::Figure classic = navbench::Summarize(ratios.classic);
  print("classic reading / floor", classic);
  std::printf("    %-34s %7ld\n", "classic: fresh pages per answer", ratios.classicFaults / rounds);
  navbench::Record(kind == Kind::Fetch ? "fetch_" + size : "classic_" + kindName + "_" + size,
                   classic);
  if (kind == Kind::Fetch) return;
  const navbench::Figure view = navbench::Summarize(ratios.view);
  print("view reading / floor", view);
  std::printf("    %-34s %7ld\n", "view: fresh pages per answer", ratios.viewFaults / rounds);
  navbench::Record("view_" + kindName + "_" + size, view);
  if (withNlohmann) {
    const navbench::Figure speedup = navbench::Summarize(ratios.nlohmannOverView);
    print("nlohmann::json reading / view reading", speedup);
    navbench::Record("nlohmann_speedup_" + size, speedup);
  }
}

}  // namespace

// With "10k", only the answers of 10,000 hits, with "1m" only those of 1,000,000: a quicker
// comparison of two builds.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  std::printf("reading / floor, median (min-max) of interleaved rounds\n");
  if (only != "1m") {
    for (const Kind kind : {Kind::Hits3D, Kind::Boxes, Kind::Fetch})
      Measure(kind, 10000, 21, kind == Kind::Hits3D);
  }
  if (only == "10k") return 0;
  for (const Kind kind : {Kind::Hits3D, Kind::Boxes, Kind::Fetch})
    Measure(kind, 1000000, kind == Kind::Fetch ? 7 : 3, kind == Kind::Hits3D);
  return 0;
}
