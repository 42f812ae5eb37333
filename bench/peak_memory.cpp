// Peak memory of reading answers, per reading and per kind of answer: (peak RSS - RSS before the
// body is loaded) / body size, the body itself included. Each case runs in a child process of its
// own, so that memory one case's allocator keeps does not hide the next one's; the peak is reset
// (Linux clear_refs) once the body sits in its entity and the generator's copy is gone.
//
// The realistic answers (generated hits) show the usual cost; the hostile ones (the densest values
// a reading keeps) give each reading's worst case, which the answer memory budget is sized on.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "answer_generator.h"
#include "figures.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxIOUtils.h"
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
      {Reading::Json, "dense small numbers", navbench::MakeDenseNumbers, kHostileBytes},
      {Reading::Json, "minimal hits", navbench::MakeMinimalHits, kHostileBytes},
      {Reading::ThreeD, "dense small numbers", navbench::MakeDenseNumbers, kHostileBytes},
      {Reading::ThreeD, "minimal hits", navbench::MakeMinimalHits, kHostileBytes},
      {Reading::ThreeD, "minimal paths", navbench::MakeMinimalPaths, kHostileBytes},
      {Reading::Box, "dense small numbers", navbench::MakeDenseNumbers, kHostileBytes},
      {Reading::Box, "minimal hits", navbench::MakeMinimalHits, kHostileBytes},
      {Reading::Ids, "dense small numbers", navbench::MakeDenseNumbers, kHostileBytes},
      {Reading::Ids, "minimal attributes", navbench::MakeMinimalAttributes, kHostileBytes},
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

}  // namespace

int main() {
  std::printf("peak memory of reading / body (body included), each case in its own process\n");
  std::printf("%-20s %-32s %9s %7s %s\n", "reading", "answer", "body MB", "ratio", "result");
  std::map<Reading, double> worst;
  for (const Case& measured : Cases()) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return 1;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      close(pipeEnds[0]);
      Measure(measured, pipeEnds[1]);
      std::_Exit(0);
    }
    close(pipeEnds[1]);
    char line[160] = {};
    const ssize_t got = read(pipeEnds[0], line, sizeof line - 1);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    double mb = 0;
    double ratio = 0;
    unsigned result = 0;
    if (got <= 0 || std::sscanf(line, "%lf %lf %x", &mb, &ratio, &result) != 3) {
      std::printf("%-20s %-32s failed\n", NameOf(measured.reading), measured.answer);
      continue;
    }
    std::printf("%-20s %-32s %9.1f %7.2f 0x%08x\n", NameOf(measured.reading), measured.answer, mb,
                ratio, result);
    if (measured.reading != Reading::View)
      worst[measured.reading] = std::max(worst[measured.reading], ratio);
    if (*measured.figure) navbench::Record(measured.figure, {ratio, ratio, ratio});
  }
  std::printf("worst ratio measured per reading:\n");
  for (const auto& [reading, ratio] : worst) std::printf("  %-20s %.2f\n", NameOf(reading), ratio);
  return 0;
}
