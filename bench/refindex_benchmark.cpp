// The reference index service on a generated structure of 1,000,000 occurrences: what building it
// costs in time and memory, a box query against a scan of every occurrence, and writing a large
// answer against the client library's reading of the same bytes. Figures only: nothing here
// asserts a time. Run with `make bench`.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "answer_generator.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"
#include "refindex/IndexService.h"
#include "refindex/Synthetic.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Heap bytes in use: the arenas' allocated chunks plus the blocks mapped on their own. Freed
// memory that glibc keeps for later does not count, unlike in the RSS.
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The process's largest resident set so far: the building's peak, which freed memory hides from
// the heap in use afterwards.
std::size_t PeakResidentBytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// An odd count, so that the median is one of the rounds.
constexpr int kRounds = 11;

struct Spread {
  double median = 0.0;
  double min = 0.0;
  double max = 0.0;
};

Spread Summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

void PrintSpread(const char* what, const Spread& seconds) {
  std::printf("  %-44s %10.3f ms  (%.3f-%.3f)\n", what, seconds.median * 1e3, seconds.min * 1e3,
              seconds.max * 1e3);
}

void PrintRatio(const char* what, const Spread& ratio) {
  std::printf("  %-44s %10.2f     (%.2f-%.2f)\n", what, ratio.median, ratio.min, ratio.max);
}

void AppendNumber(std::string& out, double value) {
  char buffer[32];
  // Shortest round trip: the service reads back exactly the box that was measured here.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void AppendPoint(std::string& out, const KUVMathPoint& p) {
  out.push_back('[');
  AppendNumber(out, p.x);
  out.push_back(',');
  AppendNumber(out, p.y);
  out.push_back(',');
  AppendNumber(out, p.z);
  out.push_back(']');
}

constexpr std::string_view kSmallOutputs =
    R"({"select_object":["physicalid"],"select_relation":["matrixtxt"]})";
// What the client library asks for with a 3D query.
constexpr std::string_view kClientOutputs =
    R"({"select_object":["physicalid","majorid","logicalid","rx4n:type","matrixtxt","3dthbvvs","3dthbwms",)"
    R"("pqmvvs","pqmwms"],"select_relation":["physicalid","majorid","logicalid","rx4n:type","matrixtxt"],)"
    R"("format":"entity_relation_occurrence","hits":{"predefined_computation":["thumbnail_3d_fallback_pqm"]}})";

// A progressive expand of the synthetic root with one box filter, unrotated.
std::string BoxRequest(const refindex::Box& box, std::string_view outputs) {
  std::string body =
      R"({"batch":{"expands":[{"root":{"physical_id":"SYNTH.ROOT"},"filter":{"and":{"filters":[)"
      R"({"box_filter":{"corner_min":)";
  AppendPoint(body, box.min);
  body.append(R"(,"corner_max":)");
  AppendPoint(body, box.max);
  body.append(
      R"(,"transformation_matrix":[1,0,0,0,1,0,0,0,1,0,0,0],"intersection_mode":"intersect"}}]}}}]},)"
      R"("outputs":)");
  body.append(outputs);
  body.push_back('}');
  return body;
}

std::size_t CountOf(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size()))
    ++count;
  return count;
}

refindex::OrientedBox Volume(const refindex::Box& box) {
  std::string error;
  const auto volume = refindex::OrientedBox::Make(box.min, box.max, KUVMathTransformation(), error);
  if (!volume) {
    std::fprintf(stderr, "box refused: %s\n", error.c_str());
    std::exit(1);
  }
  return *volume;
}

// The service's selection without the request and the answer: the index narrows, the exact test
// decides.
std::size_t IndexSelect(const refindex::Root& root, const refindex::OrientedBox& volume,
                        std::vector<std::uint32_t>& candidates) {
  candidates.clear();
  root.index.Meeting(volume.Bounds(), candidates);
  std::size_t count = 0;
  for (std::uint32_t i : candidates)
    count += volume.Intersects(root.occurrences[i].worldBox) ? 1 : 0;
  return count;
}

// Every geometric occurrence tested, as a service without an index would have to.
std::size_t Scan(const refindex::Root& root, const refindex::Box& box) {
  const refindex::OrientedBox volume = Volume(box);
  std::size_t count = 0;
  for (const refindex::Occurrence& occurrence : root.occurrences) {
    if (occurrence.geometric && volume.Intersects(occurrence.worldBox)) ++count;
  }
  return count;
}

refindex::Box Cube(const KUVMathPoint& centre, double side) {
  const double half = side / 2;
  return {{centre.x - half, centre.y - half, centre.z - half},
          {centre.x + half, centre.y + half, centre.z + half}};
}

// The cube about the centre of the root's geometry that meets about target occurrences: bisection
// on its side, counted by the index.
refindex::Box CubeMeeting(const refindex::Root& root, std::size_t target) {
  const refindex::Box& bounds = *root.bounds;
  const KUVMathPoint centre = bounds.Center();
  double low = 0.0;
  double high = bounds.Diagonal();
  std::vector<std::uint32_t> candidates;
  for (int step = 0; step < 60; ++step) {
    const double side = (low + high) / 2;
    const std::size_t count = IndexSelect(root, Volume(Cube(centre, side)), candidates);
    if (count * 100 >= target * 99 && count * 100 <= target * 101) return Cube(centre, side);
    (count < target ? low : high) = side;
  }
  return Cube(centre, (low + high) / 2);
}

refindex::ServiceAnswer Answer(const refindex::IndexService& service, const std::string& request) {
  refindex::ServiceAnswer answer = service.Answer("progressiveexpand/v2", "", request);
  if (answer.status != 200) {
    std::fprintf(stderr, "service answered %d: %.200s\n", answer.status, answer.body.c_str());
    std::exit(1);
  }
  return answer;
}

void PrintBox(const refindex::Box& box) {
  std::printf("  box [%.3f, %.3f, %.3f] - [%.3f, %.3f, %.3f] (side %.3f)\n", box.min.x, box.min.y,
              box.min.z, box.max.x, box.max.y, box.max.z, box.max.x - box.min.x);
}

// The client library's reading of an answer, as parse_benchmark reads it; the paths it was given.
long long LibraryRead(KUVOmxHttpEntity* entity, HRESULT& result) {
  KUVIOmxInputStream* stream = nullptr;
  entity->GetContent(stream);
  navbench::CountingProcessor processor;
  auto* parser = new ZUNNavIndexV23DQueryParser(stream, &processor, NavIndexQuery3D);
  stream->Release();
  result = parser->ParseQueryResponse();
  parser->Release();
  return processor.calls;
}

}  // namespace

int main() {
  constexpr std::size_t kOccurrences = 1'000'000;

  // 1. Building the structure, and what it holds on to.
  const std::size_t heapBefore = HeapInUse();
  auto start = Clock::now();
  refindex::StructureDescription description = refindex::SyntheticStructure(kOccurrences, 1);
  const double generateSeconds = SecondsSince(start);
  const std::size_t heapWithDescription = HeapInUse();
  std::string error;
  start = Clock::now();
  // Moved in: Build frees the description before it returns.
  std::shared_ptr<const refindex::ProductStructure> structure =
      refindex::ProductStructure::Build(std::move(description), error);
  const double buildSeconds = SecondsSince(start);
  const std::size_t heapAfter = HeapInUse();
  if (!structure) {
    std::fprintf(stderr, "build failed: %s\n", error.c_str());
    return 1;
  }
  const std::size_t occurrences = structure->OccurrenceCount();
  const auto perOccurrence = [&](std::size_t bytes) {
    return static_cast<double>(bytes) / static_cast<double>(occurrences);
  };
  std::printf(
      "structure: SyntheticStructure(%zu, 1), %zu occurrences, %zu references, %zu instances\n",
      kOccurrences, occurrences, structure->References().size(), structure->Instances().size());
  std::printf("  %-44s %10.1f ms\n", "generate the description", generateSeconds * 1e3);
  std::printf("  %-44s %10.1f ms\n", "build (check, occurrence tables, R-tree)",
              buildSeconds * 1e3);
  std::printf("  %-44s %10.1f MB  (%.0f bytes/occurrence)\n", "heap of the description",
              static_cast<double>(heapWithDescription - heapBefore) / 1e6,
              perOccurrence(heapWithDescription - heapBefore));
  std::printf("  %-44s %10.1f MB\n", "heap of the structure (description freed)",
              static_cast<double>(heapAfter - heapBefore) / 1e6);
  std::printf("  %-44s %10.1f bytes\n", "structure memory per occurrence",
              perOccurrence(heapAfter - heapBefore));
  std::printf(
      "  %-44s %10.1f MB  (%.2f times the structure's heap)\n",
      "peak resident set of the process so far", static_cast<double>(PeakResidentBytes()) / 1e6,
      static_cast<double>(PeakResidentBytes()) / static_cast<double>(heapAfter - heapBefore));

  const refindex::IndexService service(structure);
  const refindex::Root& root = structure->Roots()[0];
  if (!root.bounds) {
    std::fprintf(stderr, "the root has no geometry\n");
    return 1;
  }
  const refindex::Box& bounds = *root.bounds;
  std::printf("  root bounds [%.3f, %.3f, %.3f] - [%.3f, %.3f, %.3f]\n", bounds.min.x, bounds.min.y,
              bounds.min.z, bounds.max.x, bounds.max.y, bounds.max.z);

  // 2. A box meeting about 1,000 occurrences: the service against a scan of every world box.
  {
    const refindex::Box box = CubeMeeting(root, 1000);
    const std::string request = BoxRequest(box, kSmallOutputs);
    const refindex::OrientedBox volume = Volume(box);
    std::vector<std::uint32_t> candidates;
    // One call takes well under a millisecond: several per round average the clock's noise.
    constexpr int kCalls = 20;
    const std::string sample = Answer(service, request).body;
    const std::size_t paths = CountOf(sample, "\"Path\"");
    const std::size_t hits = CountOf(sample, "\"resourceid\"");
    std::vector<double> serviceTimes, selectTimes, scanTimes, ratios, selectRatios;
    std::size_t selected = 0, scanned = 0, size = 0;
    for (int round = 0; round < kRounds; ++round) {
      start = Clock::now();
      for (int call = 0; call < kCalls; ++call) size += Answer(service, request).body.size();
      serviceTimes.push_back(SecondsSince(start) / kCalls);
      start = Clock::now();
      for (int call = 0; call < kCalls; ++call) selected = IndexSelect(root, volume, candidates);
      selectTimes.push_back(SecondsSince(start) / kCalls);
      start = Clock::now();
      scanned = Scan(root, box);
      scanTimes.push_back(SecondsSince(start));
      ratios.push_back(scanTimes.back() / serviceTimes.back());
      selectRatios.push_back(scanTimes.back() / selectTimes.back());
    }
    if (size != sample.size() * kCalls * kRounds) std::fprintf(stderr, "answer size changed\n");
    std::printf("\nbox query, about 1,000 occurrences (%d rounds, median (min-max)):\n", kRounds);
    PrintBox(box);
    std::printf(
        "  body %.3f MB, %zu hits, %zu paths; selected by the index %zu, met by the scan %zu\n",
        static_cast<double>(sample.size()) / 1e6, hits, paths, selected, scanned);
    PrintSpread("service answer (request to body)", Summarise(serviceTimes));
    PrintSpread("selection alone (index + exact test)", Summarise(selectTimes));
    PrintSpread("linear scan of every world box", Summarise(scanTimes));
    PrintRatio("scan / service", Summarise(ratios));
    PrintRatio("scan / selection alone", Summarise(selectRatios));
  }

  // 3. An answer of about 100,000 paths: the service's writing against the library's reading.
  {
    const refindex::Box box = CubeMeeting(root, 100'000);
    const std::string request = BoxRequest(box, kClientOutputs);
    const refindex::ServiceAnswer first = Answer(service, request);
    const std::size_t paths = CountOf(first.body, "\"Path\"");
    const std::size_t hits = CountOf(first.body, "\"resourceid\"");
    const double megabytes = static_cast<double>(first.body.size()) / 1e6;
    KUVOmxHttpEntity* entity = new KUVOmxHttpStringEntity(KUVUnicodeString(first.body));
    std::vector<double> serviceTimes, readTimes, ratios;
    long long read = 0;
    HRESULT result = S_OK;
    for (int round = 0; round < kRounds; ++round) {
      start = Clock::now();
      const std::size_t size = Answer(service, request).body.size();
      serviceTimes.push_back(SecondsSince(start));
      if (size != first.body.size()) std::fprintf(stderr, "answer size changed: %zu\n", size);
      start = Clock::now();
      read = LibraryRead(entity, result);
      readTimes.push_back(SecondsSince(start));
      ratios.push_back(serviceTimes.back() / readTimes.back());
    }
    entity->Release();
    std::printf(
        "\nlarge answer, about 100,000 paths, the client's outputs (%d rounds, median "
        "(min-max)):\n",
        kRounds);
    PrintBox(box);
    std::printf("  body %.1f MB, %zu hits, %zu paths; library read %lld paths, result 0x%08x\n",
                megabytes, hits, paths, read, static_cast<unsigned>(result));
    PrintSpread("service answer (selection + writing)", Summarise(serviceTimes));
    PrintSpread("library reading (ParseQueryResponse)", Summarise(readTimes));
    PrintRatio("service writing / library reading", Summarise(ratios));
  }
  return 0;
}
