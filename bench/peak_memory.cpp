// Peak memory of reading answers, per reading and per kind of answer: (peak RSS - RSS before the
// body is loaded) / body size, the body itself included. Each case runs in a child process of its
// own, so that memory one case's allocator keeps does not hide the next one's; the peak is reset
// (Linux clear_refs) once the body sits in its entity and the generator's copy is gone.
//
// The realistic answers (generated hits) show the usual cost; the hostile ones (the densest values
// a reading keeps) give each reading's worst case, which the answer memory budget is sized on.
//
// With --table FILE it also writes the figures as the markdown table of docs/PERFORMANCE.md
// ("Memory of reading one answer"), which make bench puts there (scripts/bench-doc-table).
//
// Last, in a child of its own as well, the memory kept warm: the resident memory after one large
// answer and one small query over loopback, minus the resident memory before the large answer
// (rss_after_big_mib), under the default budget. With "kept", only that figure.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KUVTestRawHttpServer.h"
#include "answer_generator.h"
#include "figures.h"
#include "navindex/KUVAssert.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxIOUtils.h"
#include "navindex/KUVSystem.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"
#include "process_memory.h"

namespace {

enum class Reading { Json, ThreeD, Box, Ids, View };

const char* NameOf(Reading reading) {
  switch (reading) {
    case Reading::Json:
      return "generic JSON parse";
    case Reading::ThreeD:
      return "3D reading";
    case Reading::Box:
      return "box reading";
    case Reading::View:
      return "view reading (3D)";
    case Reading::Ids:
      break;
  }
  return "identifier list";
}

struct Case {
  Reading reading;
  const char* answer;
  std::string (*make)(std::size_t);
  std::size_t size;         // hits, or bytes for the hostile answers
  const char* figure = "";  // the name of its figure in bench.json, if it has one
  const char* sample = "";  // what the answer looks like, shown in the table's first row of it
};

constexpr std::size_t kHostileBytes = std::size_t{64} << 20;

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {Reading::ThreeD, "3D answer, 10,000 hits", navbench::Make3DAnswer, 10000,
       "peak_classic_10k"},
      {Reading::ThreeD, "3D answer, 1,000,000 hits", navbench::Make3DAnswer, 1000000,
       "peak_classic_1m"},
      {Reading::View, "3D answer, 10,000 hits", navbench::Make3DAnswer, 10000, "peak_view_10k"},
      {Reading::View, "3D answer, 1,000,000 hits", navbench::Make3DAnswer, 1000000, "peak_view_1m"},
      {Reading::Box, "box answer, 1,000,000 hits", navbench::MakeBoxAnswer, 1000000},
      {Reading::Ids, "fetch answer, 1,000,000 entries", navbench::MakeFetchAnswer, 1000000},
      {Reading::Json, "dense small numbers", navbench::MakeDenseNumbers, kHostileBytes, "",
       "[0,0,...]"},
      {Reading::Json, "minimal hits", navbench::MakeMinimalHits, kHostileBytes, "",
       R"({"resourceid":"1a"})"},
      {Reading::ThreeD, "dense small numbers", navbench::MakeDenseNumbers, kHostileBytes},
      {Reading::ThreeD, "minimal hits", navbench::MakeMinimalHits, kHostileBytes},
      {Reading::ThreeD, "minimal paths", navbench::MakeMinimalPaths, kHostileBytes, "",
       R"({"Path":["a"]})"},
      {Reading::Box, "dense small numbers", navbench::MakeDenseNumbers, kHostileBytes},
      {Reading::Box, "minimal hits", navbench::MakeMinimalHits, kHostileBytes},
      {Reading::Ids, "dense small numbers", navbench::MakeDenseNumbers, kHostileBytes},
      {Reading::Ids, "minimal attributes", navbench::MakeMinimalAttributes, kHostileBytes, "",
       R"({"format":"attribute","value":"v"})"},
  };
  return cases;
}

// Reads the case's answer and writes (peak - before) / body to out.
void Measure(const Case& measured, int out) {
  // A hostile answer must be read whole, not refused by the budget this measures; a realistic one
  // is read under the default budget, which also decides what parsing keeps warm.
  if (measured.size == kHostileBytes) {
    KUVOmxHttpSettings settings = KUVOmxHttpSettings::Get();
    settings.answerMemoryBudgetBytes = KUVOmxHttpSettings::kNoAnswerMemoryBudget;
    KUVOmxHttpSettings::Set(settings);
  }

  const long before = navbench::StatusKb("VmRSS");
  KUVOmxHttpEntity* entity = nullptr;
  std::size_t size = 0;
  {
    std::string body = measured.make(measured.size);
    size = body.size();
    entity = new KUVOmxHttpStringEntity(KUVUnicodeString(std::move(body)));
  }
  navbench::ResetPeak();

  KUVIOmxInputStream* stream = nullptr;
  entity->GetContent(stream);
  // A caller that only parses lets the entity go: the stream alone holds the body.
  entity->Release();
  HRESULT result = S_OK;
  if (measured.reading == Reading::View) {
    // The answer and its views live until the walk is done, as a host's would.
    ZUNNavIndexV2AnswerView answer;
    result = answer.Read(stream, NavIndexQuery3D);
    navbench::CountingVisitor visitor;
    answer.ForEachPath(visitor);
  } else if (measured.reading == Reading::Json) {
    KUVOmxAny document;
    HRESULT read = S_OK;
    result = KUVOmxIOUtils::ParseJson(stream, document, read);
  } else {
    navbench::CountingProcessor processor;
    auto* parser = new ZUNNavIndexV23DQueryParser(
        stream, &processor,
        measured.reading == Reading::Box ? NavIndexQueryBoundingBox : NavIndexQuery3D);
    stream->Release();
    if (measured.reading == Reading::Ids) {
      KUVListValKUVUnicodeString values;
      result = parser->ParseQuerytoPLMIDs(values);
    } else {
      result = parser->ParseQueryResponse();
    }
    parser->Release();
  }
  const long peak = navbench::StatusKb("VmHWM");
  const double ratio = static_cast<double>(peak - before) * 1e3 / static_cast<double>(size);
  char line[160];
  const int length =
      std::snprintf(line, sizeof line, "%.1f %.2f 0x%08x", static_cast<double>(size) / 1e6, ratio,
                    static_cast<unsigned>(result));
  if (write(out, line, static_cast<std::size_t>(length)) != length) std::_Exit(2);
}

// The large answer of the kept-memory figure: 3D hits of about 300 MB.
constexpr std::size_t kLargeHits = 430000;
// The small query's: a dozen hits.
constexpr std::size_t kSmallHits = 12;

// The library's 3D query to the address set, read with the view reading and walked whole; the
// paths walked, 0 when the query or its reading failed.
long long ViewQuery() {
  ZUNNavIndexV2AnswerView answer;
  if (!navbench::QueryRootWithViewReading(answer)) return 0;
  navbench::CountingVisitor visitor;
  answer.ForEachPath(visitor);
  return visitor.calls;
}

std::string Answered(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The memory kept after a large answer, in MiB, written to out with what the readings count as
// kept (KUVOmxIOUtils::KeptBytes), or "failed" when a query failed: a
// server on 127.0.0.1 answers two small queries (the client warm, as a running host's), then the
// large answer, then a small one again, on one kept connection. The servers' copies of the
// answers are there before and after, and so not in the difference.
void MeasureKept(int out) {
  // No connection is registered: requests go without a security context, quietly.
  KUVSetAssertionHandler([](const char*, int, const char*) {});
  kuvtest::RawHttpServer server(
      {}, {.connections = kuvtest::RawConnections::KeepAlive, .keepRequestLines = false});
  {
    const std::string small = Answered(navbench::Make3DAnswer(kSmallHits));
    server.SetScripts({{kuvtest::RawStep::Send(small)},
                       {kuvtest::RawStep::Send(small)},
                       {kuvtest::RawStep::Send(Answered(navbench::Make3DAnswer(kLargeHits)))},
                       {kuvtest::RawStep::Send(small)}});
  }
  HLMSysApplicationArguments::Set({{"Url", server.BaseUrl()}});
  bool answered = ViewQuery() > 0 && ViewQuery() > 0;
  const long before = navbench::StatusKb("VmRSS");
  answered = answered && ViewQuery() > 0 && ViewQuery() > 0;
  const long after = navbench::StatusKb("VmRSS");
  char line[64];
  const int length =
      answered ? std::snprintf(line, sizeof line, "%.1f %.1f",
                               static_cast<double>(after - before) / 1024,
                               static_cast<double>(KUVOmxIOUtils::KeptBytes()) / (1 << 20))
               : std::snprintf(line, sizeof line, "failed");
  if (write(out, line, static_cast<std::size_t>(length)) != length) std::_Exit(2);
}

// Runs measure(out) in a child process and gives what it wrote to out ("" when it wrote nothing).
template <class Measure>
std::string InChild(Measure&& measure) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    measure(pipeEnds[1]);
    std::_Exit(0);
  }
  close(pipeEnds[1]);
  char line[160] = {};
  const ssize_t got = read(pipeEnds[0], line, sizeof line - 1);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return got > 0 ? std::string(line, static_cast<std::size_t>(got)) : std::string();
}

// The figures as docs/PERFORMANCE.md's table (markdown), one row per case measured.
class MarkdownTable {
public:
  void Add(const Case& measured, double mb, double ratio) {
    std::string answer = measured.answer;
    if (*measured.sample) answer += std::string(" (`") + measured.sample + "`)";
    char row[256];
    std::snprintf(row, sizeof row, "| %s | %s | %.1f | %.2f |\n", NameOf(measured.reading),
                  answer.c_str(), mb, ratio);
    rows_ += row;
  }
  // false when the file cannot be written whole.
  bool WriteTo(const char* path) const {
    std::FILE* file = std::fopen(path, "w");
    if (!file) return false;
    const std::string text =
        "| reading | answer | body MB | peak / body |\n|---|---|---|---|\n" + rows_;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
  }

private:
  std::string rows_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* tablePath = nullptr;
  const bool keptOnly = argc == 2 && std::strcmp(argv[1], "kept") == 0;
  if (argc == 3 && std::strcmp(argv[1], "--table") == 0) {
    tablePath = argv[2];
  } else if (argc != 1 && !keptOnly) {
    std::fprintf(stderr, "usage: peak_memory [--table FILE | kept]\n");
    return 64;
  }
  std::printf("peak memory of reading / body (body included), each case in its own process\n");
  std::printf("%-20s %-32s %9s %7s %s\n", "reading", "answer", "body MB", "ratio", "result");
  std::map<Reading, double> worst;
  MarkdownTable table;
  bool everyCase = true;
  for (const Case& measured : keptOnly ? std::vector<Case>() : Cases()) {
    const std::string line = InChild([&measured](int out) { Measure(measured, out); });
    double mb = 0;
    double ratio = 0;
    unsigned result = 0;
    if (std::sscanf(line.c_str(), "%lf %lf %x", &mb, &ratio, &result) != 3) {
      std::printf("%-20s %-32s failed\n", NameOf(measured.reading), measured.answer);
      everyCase = false;
      continue;
    }
    std::printf("%-20s %-32s %9.1f %7.2f 0x%08x\n", NameOf(measured.reading), measured.answer, mb,
                ratio, result);
    if (measured.reading != Reading::View)
      worst[measured.reading] = std::max(worst[measured.reading], ratio);
    if (*measured.figure) navbench::Record(measured.figure, {ratio, ratio, ratio});
    table.Add(measured, mb, ratio);
  }
  std::printf("worst ratio measured per reading:\n");
  for (const auto& [reading, ratio] : worst) std::printf("  %-20s %.2f\n", NameOf(reading), ratio);

  const std::string kept = InChild(MeasureKept);
  double keptMib = 0;
  double countedMib = 0;
  if (std::sscanf(kept.c_str(), "%lf %lf", &keptMib, &countedMib) == 2) {
    std::printf(
        "kept after a %zu-hit answer and a small query: %.1f MiB resident more than before "
        "(%.1f MiB counted as kept, cap %.1f MiB)\n",
        kLargeHits, keptMib, countedMib,
        static_cast<double>(KUVOmxHttpSettings::Get().KeptMemoryCap()) / (1 << 20));
    navbench::Record("rss_after_big_mib", {keptMib, keptMib, keptMib});
  } else {
    std::printf("kept after a large answer: failed (%s)\n", kept.c_str());
  }

  // A table with a case missing would put a hole in the docs: it is not written, and the step
  // that puts it there then refuses.
  if (tablePath) {
    if (!everyCase) {
      std::fprintf(stderr, "peak_memory: a case failed, %s not written\n", tablePath);
    } else if (!table.WriteTo(tablePath)) {
      std::fprintf(stderr, "peak_memory: cannot write %s\n", tablePath);
      return 1;
    }
  }
  return 0;
}
