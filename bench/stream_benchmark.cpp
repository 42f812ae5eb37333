// Answers read while they arrive: the streamed reading against the transfer and against the view
// reading (the first path, the whole reading, a paced link, peak memory), a gzip bomb under an
// answer memory budget, and navindex's expand against the library and against curl | jq. Against
// the reference service in this process over SyntheticStructure(1,000,000) (the whole root's
// expand, about 100 MB), and against a raw server that paces the same answer at 125 MB/s. Each
// figure is a ratio inside one run, the median of interleaved rounds; peaks are taken in child
// processes (this program again, with --peak), so that the service's memory and what one
// reading's allocator keeps stay out of them. Figures only: nothing here asserts a time. Run with
// `make bench`.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KUVTestHost.h"
#include "KUVTestRawHttpServer.h"
#include "figures.h"
#include "navindex/KUVAssert.h"
#include "navindex/KUVHandle.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxHttpBodyConsumer.h"
#include "navindex/KUVSystem.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "navindex/ZUNNavIndexV2StreamedQueries.h"
#include "navindex/ZUNNavIndexV2StreamedReading.h"
#include "process_memory.h"
#include "refindex/ReferenceServer.h"
#include "refindex/Synthetic.h"

extern char** environ;

namespace {

using navbench::Clock;

constexpr int kRounds = 5;
constexpr int kPeakRounds = 3;
constexpr std::size_t kOccurrences = 1'000'000;
constexpr const char* kRoot = "SYNTH.ROOT";
// What the paced link sends every 10 ms: 125 MB/s, a 1 Gbit/s link.
constexpr std::size_t kPacedPieceBytes = 1'250'000;
constexpr long long kBombBudgetBytes = 1'000'000'000;
constexpr long long kBombDecodedBytes = 3'000'000'000;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- The library's readings of the root's expand ---

// Notes when the first path came and counts the paths.
class FirstPathClock final : public ZUNNavIndexV2PathVisitor {
public:
  explicit FirstPathClock(Clock::time_point start) : start_(start) {}
  HRESULT VisitPath(const ZUNNavIndexV2PathView&) override {
    if (paths++ == 0) first = SecondsSince(start_);
    return S_OK;
  }
  double first = 0.0;
  long long paths = 0;

private:
  Clock::time_point start_;
};

struct QueryRun {
  HRESULT result = E_FAIL;
  long long paths = 0;
  double firstPath = 0.0;  // seconds from the call to the first path handed over
  double total = 0.0;      // seconds from the call to the end of the reading
};

// The library's expand of the root ("Url" names the service) with the view reading: the body
// held, then read, then walked.
QueryRun ViewExpand(int density) {
  const Clock::time_point start = Clock::now();
  FirstPathClock visitor(start);
  QueryRun run;
  KUVOmxHttpEntity* entity = ZUNNavIndexV2QueryServices::Query3DQuorviV2(
      kuvtest::MakeIdList({kuvtest::MakeId(kRoot)}), density, nullptr);
  if (entity) {
    KUVIOmxInputStream* stream = nullptr;
    entity->GetContent(stream);
    entity->Release();
    ZUNNavIndexV2AnswerView answer;
    run.result = answer.Read(stream, NavIndexQuery3D);
    if (SUCCEEDED(run.result)) run.result = answer.ForEachPath(visitor);
  }
  run.total = SecondsSince(start);
  run.firstPath = visitor.first;
  run.paths = visitor.paths;
  return run;
}

// What the library's expand sends: its address after the service's base address, and its body.
struct SentRequest {
  std::string path;
  std::string body;
};

// Posts the request to the service at baseUrl with the library's headers, the body of its answer
// going to consumer. S_OK when a 200 answer came whole.
HRESULT Post(const std::string& baseUrl, const SentRequest& request,
             KUVOmxHttpBodyConsumer& consumer) {
  const auto post = KUVHandle<KUVOmxHttpPost>::Attach(
      new KUVOmxHttpPost(KUVUnicodeString(baseUrl + request.path)));
  post->SetEntity(KUVHandle<KUVOmxHttpStringEntity>::Attach(
                      new KUVOmxHttpStringEntity(KUVUnicodeString(request.body)))
                      .get());
  const KUVUnicodeString json = KUVOmxHttpContentType::CreateApplicationJson().ToString();
  post->AddHeader(KUVOmxHttpConstants::s.CONTENT_TYPE, json);
  post->AddHeader(KUVOmxHttpConstants::s.ACCEPT, json);
  KUVHandle<KUVOmxHttpResponse> response;
  HRESULT executed = E_FAIL;
  {
    const auto client = KUVHandle<KUVOmxDefaultHttpClient>::Attach(new KUVOmxDefaultHttpClient());
    executed = client->Execute(post.get(), response.ResetAndGetSlot(), consumer);
  }
  if (FAILED(executed) || response.IsNull()) return E_FAIL;
  return response->GetStatusLine().GetStatusCode() == 200 ? S_OK : E_FAIL;
}

// The library's streamed query and reading of the same expand: paths handed over while the body
// arrives.
QueryRun StreamedExpand(int density) {
  const Clock::time_point start = Clock::now();
  FirstPathClock visitor(start);
  ZUNNavIndexV2StreamedReading reading;
  const ZUNNavIndexV2StreamedQueries::Outcome outcome =
      ZUNNavIndexV2StreamedQueries::Query3DQuorviV2(kuvtest::MakeIdList({kuvtest::MakeId(kRoot)}),
                                                    density, nullptr, reading, visitor);
  QueryRun run;
  run.total = SecondsSince(start);
  run.result = outcome.answered ? outcome.result : E_FAIL;
  run.firstPath = visitor.first;
  run.paths = visitor.paths;
  return run;
}

// --- The transfer alone ---

// Counts the body, and notes when its bytes up to mark have all come.
class ArrivalClock final : public KUVOmxHttpBodyConsumer {
public:
  ArrivalClock(Clock::time_point start, std::size_t mark) : start_(start), mark_(mark) {}
  HRESULT Consume(const char*, std::size_t size) noexcept override {
    received += size;
    if (markSeconds == 0.0 && received >= mark_) markSeconds = SecondsSince(start_);
    return S_OK;
  }
  std::size_t received = 0;
  double markSeconds = 0.0;

private:
  Clock::time_point start_;
  std::size_t mark_;
};

struct TransferRun {
  HRESULT result = E_FAIL;
  std::size_t bytes = 0;
  double mark = 0.0;  // seconds to the arrival of the bytes up to the mark
  double total = 0.0;
};

TransferRun TransferAlone(const std::string& baseUrl, const SentRequest& request,
                          std::size_t mark) {
  const Clock::time_point start = Clock::now();
  ArrivalClock clock(start, mark);
  TransferRun run;
  run.result = Post(baseUrl, request, clock);
  run.total = SecondsSince(start);
  run.bytes = clock.received;
  run.mark = clock.markSeconds;
  return run;
}

// Keeps the body.
class BodyCopy final : public KUVOmxHttpBodyConsumer {
public:
  HRESULT Consume(const char* bytes, std::size_t size) noexcept override {
    try {
      body.append(bytes, size);
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  std::string body;
};

// The request of the library's expand of the whole root, from the client's trace.
SentRequest CaptureExpandRequest(const std::string& baseUrl) {
  SentRequest sent;
  KUVOmxHttpSetTraceHook(
      [&](const KUVOmxHttpExchange& exchange) {
        if (exchange.phase != KUVOmxHttpExchange::Phase::Sent) return;
        if (exchange.uri.rfind(baseUrl, 0) == 0) sent.path = exchange.uri.substr(baseUrl.size());
        sent.body = exchange.requestBody;
      },
      true);
  const QueryRun run = ViewExpand(0);
  KUVOmxHttpSetTraceHook({});
  if (FAILED(run.result) || sent.path.empty()) {
    std::fprintf(stderr, "stream: the first expand failed (0x%08x, %lld paths)\n",
                 static_cast<unsigned>(run.result), run.paths);
    std::exit(1);
  }
  return sent;
}

// The end of the first result that is a path: what the streamed reading needs for its first path.
std::size_t EndOfFirstPath(const std::string& answer) {
  const std::size_t path = answer.find("{\"Path\"");
  const std::size_t end = path == std::string::npos ? path : answer.find("]}", path);
  return end == std::string::npos ? answer.size() : end + 2;
}

// --- The servers of a fixed answer ---

std::string Head(std::size_t bodyBytes, std::string_view encoding) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  if (!encoding.empty()) head.append("Content-Encoding: ").append(encoding).append("\r\n");
  return head + "Content-Length: " + std::to_string(bodyBytes) + "\r\n\r\n";
}

// Answers every request with body at about 125 MB/s: pieces of 1.25 MB 10 ms apart. The raw
// server's pause waits in whole milliseconds and ends early by up to one, and sending a piece
// takes a little: 11 ms asked comes to about 10 between pieces (the rate measured is printed).
kuvtest::RawScript PacedScript(const std::string& body) {
  return {kuvtest::RawStep::Send(Head(body.size(), "")),
          kuvtest::RawStep::Drip(body, std::chrono::milliseconds(11), kPacedPieceBytes)};
}

// The raw deflate of bytes, flushed in full (flush Z_FULL_FLUSH) so that what follows starts
// afresh, or ended (Z_FINISH).
std::string RawDeflate(std::string_view bytes, int flush) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, flush);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

void AppendLittleEndian(std::string& out, uLong value) {
  for (int byte = 0; byte < 4; ++byte)
    out.push_back(static_cast<char>((value >> (8 * byte)) & 0xff));
}

// A gzip body of a few MB that decodes to about decodedBytes of an answer whose first hit's id
// never ends. One deflated block of filler, repeated: flushed in full, each copy decodes on its
// own, so that the bomb takes milliseconds to make instead of deflating gigabytes.
std::string GzipBomb(long long decodedBytes) {
  const std::string start = R"({"results":[{"resourceid":")";
  const std::string filler(1'000'000, 'a');
  const std::string block = RawDeflate(filler, Z_FULL_FLUSH);
  const long long copies =
      (decodedBytes - static_cast<long long>(start.size())) / static_cast<long long>(filler.size());
  std::string bomb("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  bomb += RawDeflate(start, Z_FULL_FLUSH);
  uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(start.data()), static_cast<uInt>(start.size()));
  const uLong fillerCrc =
      crc32(0L, reinterpret_cast<const Bytef*>(filler.data()), static_cast<uInt>(filler.size()));
  bomb.reserve(bomb.size() + static_cast<std::size_t>(copies) * block.size() + 16);
  for (long long copy = 0; copy < copies; ++copy) {
    bomb += block;
    crc = crc32_combine(crc, fillerCrc, static_cast<z_off_t>(filler.size()));
  }
  bomb += RawDeflate({}, Z_FINISH);
  AppendLittleEndian(bomb, crc);
  AppendLittleEndian(
      bomb, static_cast<uLong>((start.size() + static_cast<std::size_t>(copies) * filler.size()) &
                               0xffffffffu));
  return bomb;
}

// --- Child processes ---

enum class ChildOutput {
  Discarded,  // stdout to /dev/null
  Timed,      // through a pipe, dropped, the first line's arrival noted
  Kept,       // through a pipe, kept (stderr stays the benchmark's)
};

struct ChildRun {
  bool ok = false;  // started, and exited with 0
  double seconds = 0.0;
  double firstLine = 0.0;          // Timed: seconds to the end of the first line
  double peakResidentBytes = 0.0;  // Measured only
  std::string output;              // Kept
};

// Runs arguments[0] with these arguments and waits for it.
ChildRun RunChild(const std::vector<std::string>& arguments, ChildOutput output) {
  ChildRun run;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int pipeEnds[2] = {-1, -1};
  if (output != ChildOutput::Discarded && pipe2(pipeEnds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output == ChildOutput::Discarded)
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  if (output != ChildOutput::Kept)
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const Clock::time_point start = Clock::now();
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != ChildOutput::Discarded) {
    close(pipeEnds[1]);
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
      const ssize_t got = read(pipeEnds[0], buffer.data(), buffer.size());
      if (got <= 0) break;
      const auto size = static_cast<std::size_t>(got);
      if (run.firstLine == 0.0 && std::memchr(buffer.data(), '\n', size))
        run.firstLine = SecondsSince(start);
      if (output == ChildOutput::Kept) run.output.append(buffer.data(), size);
    }
    close(pipeEnds[0]);
  }
  if (spawned != 0) return run;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return run;
  run.seconds = SecondsSince(start);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// A process inherits, as the first value of its peak resident set, the resident set of the
// process it was started from (the kernel counts the pages of the copy that it execs from): one
// that this benchmark, which holds the service, starts would count the benchmark's. So a small
// process, this program again with --measured PROGRAM ARGS..., starts the program (its output to
// /dev/null), waits for it, and prints the seconds it took and its peak resident set in kB.
int MeasuredChild(char** argv) {
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return 1;
  std::printf("%.6f %ld\n", SecondsSince(start), usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

ChildRun Measured(const std::string& self, const std::vector<std::string>& arguments) {
  std::vector<std::string> helper = {self, "--measured"};
  helper.insert(helper.end(), arguments.begin(), arguments.end());
  const ChildRun measurer = RunChild(helper, ChildOutput::Kept);
  ChildRun run;
  double kilobytes = 0.0;
  run.ok =
      measurer.ok && std::sscanf(measurer.output.c_str(), "%lf %lf", &run.seconds, &kilobytes) == 2;
  run.peakResidentBytes = kilobytes * 1024.0;
  return run;
}

// Whether sh finds every one of these programs.
bool Installed(const std::vector<std::string>& programs) {
  std::string check;
  for (const std::string& program : programs)
    check += (check.empty() ? "" : " && ") + ("command -v " + program);
  return RunChild({"/bin/sh", "-c", check}, ChildOutput::Discarded).ok;
}

// The peak of one reading in a process of its own. The child (this program with --peak) warms
// the client up with a small expand from the service at warmUrl, sets the budget (0: the
// default), reads the expand from baseUrl with reading ("view" or "streamed") and prints its peak
// growth in bytes, its result and its paths.
struct PeakRun {
  bool ok = false;
  double growthBytes = 0.0;
  unsigned result = 0;
  long long paths = 0;
};

PeakRun PeakInChild(const std::string& self, const std::string& reading, const std::string& warmUrl,
                    const std::string& baseUrl, long long budget) {
  const ChildRun child = RunChild(
      {self, "--peak", reading, warmUrl, baseUrl, std::to_string(budget)}, ChildOutput::Kept);
  PeakRun run;
  run.ok = child.ok && std::sscanf(child.output.c_str(), "%lf %x %lld", &run.growthBytes,
                                   &run.result, &run.paths) == 3;
  return run;
}

int PeakChild(char** argv) {
  const std::string reading = argv[2];
  const long long budget = std::atoll(argv[5]);
  HLMSysApplicationArguments::Set({{"Url", argv[3]}});
  if (FAILED(ViewExpand(1).result)) return 1;
  if (budget > 0) {
    KUVOmxHttpSettings settings = KUVOmxHttpSettings::Get();
    settings.answerMemoryBudgetBytes = budget;
    KUVOmxHttpSettings::Set(settings);
  }
  HLMSysApplicationArguments::Set({{"Url", argv[4]}});
  const long before = navbench::StatusKb("VmRSS");
  navbench::ResetPeak();
  const QueryRun run = reading == "view" ? ViewExpand(0) : StreamedExpand(0);
  const long peak = navbench::StatusKb("VmHWM");
  std::printf("%.0f %x %lld\n", static_cast<double>(peak - before) * 1024.0,
              static_cast<unsigned>(run.result), run.paths);
  return 0;
}

// --- Figures ---

void Print(const char* what, const navbench::Figure& figure, const char* unit = "") {
  std::printf("    %-58s %8.3f%s  (%.3f-%.3f)\n", what, figure.median, unit, figure.min,
              figure.max);
}

// Prints a ratio and records it under name.
void Row(const char* name, const char* what, const std::vector<double>& ratios) {
  const navbench::Figure figure = navbench::Summarize(ratios);
  std::printf("    %-58s %8.3f   (%.3f-%.3f)  %s\n", what, figure.median, figure.min, figure.max,
              name);
  navbench::Record(name, figure);
}

struct Series {
  std::vector<double> transferMark, transferTotal, viewFirst, viewTotal, streamedFirst,
      streamedTotal, pacedTransfer, pacedView, pacedStreamed, cliTotal, cliFirstLine, cliPeak,
      processStart, jq;
};

}  // namespace

int main(int argc, char** argv) {
  // The benchmark registers no connection: requests go without a security context, quietly.
  KUVSetAssertionHandler([](const char*, int, const char*) {});
  if (argc == 6 && std::string(argv[1]) == "--peak") return PeakChild(argv);
  if (argc > 2 && std::string(argv[1]) == "--measured") return MeasuredChild(argv);
  const Clock::time_point began = Clock::now();
  char selfPath[4096] = {};
  if (readlink("/proc/self/exe", selfPath, sizeof selfPath - 1) <= 0) return 1;
  const std::string self = selfPath;

  std::string error;
  std::shared_ptr<const refindex::ProductStructure> structure =
      refindex::ProductStructure::Build(refindex::SyntheticStructure(kOccurrences, 1), error);
  if (!structure) {
    std::fprintf(stderr, "stream: the structure did not build: %s\n", error.c_str());
    return 1;
  }
  refindex::ReferenceServer service(structure);
  if (!service.Start(error)) {
    std::fprintf(stderr, "stream: the reference service did not start: %s\n", error.c_str());
    return 1;
  }
  const std::string serviceUrl = service.BaseUrl();
  HLMSysApplicationArguments::Set({{"Url", serviceUrl}});
  const SentRequest request = CaptureExpandRequest(serviceUrl);
  BodyCopy answer;
  if (FAILED(Post(serviceUrl, request, answer))) {
    std::fprintf(stderr, "stream: the answer could not be fetched\n");
    return 1;
  }
  const std::size_t bodyBytes = answer.body.size();
  const std::size_t firstPathEnd = EndOfFirstPath(answer.body);
  const double body = static_cast<double>(bodyBytes);
  char requestFile[] = "/tmp/stream_benchmark_request_XXXXXX";
  const int requestFd = mkstemp(requestFile);
  if (requestFd < 0) {
    std::fprintf(stderr, "stream: no file for the request in /tmp\n");
    return 1;
  }
  const std::unique_ptr<char, int (*)(const char*)> removedAtEnd(requestFile, &unlink);
  const bool written = write(requestFd, request.body.data(), request.body.size()) ==
                       static_cast<ssize_t>(request.body.size());
  close(requestFd);
  if (!written) {
    std::fprintf(stderr, "stream: the request could not be written to %s\n", requestFile);
    return 1;
  }

  // A connection for each answer: the raw server's pauses drop what the client sends meanwhile,
  // and a kept connection's next request would come during the pause after the last piece.
  kuvtest::RawHttpServer paced(
      PacedScript(answer.body),
      {.connections = kuvtest::RawConnections::OneRequest, .keepRequestLines = false});
  answer.body = std::string();
  const std::string& pacedUrl = paced.BaseUrl();

  const std::string navindex = NAVINDEX_CLI;
  const std::vector<std::string> cliExpand = {navindex, "--url",  serviceUrl, "--json",
                                              "expand", "--root", kRoot};
  const bool withJq = Installed({"curl", "jq"});
  const std::string jqLine =
      "curl -s --noproxy '*' -X POST -H 'Content-Type: application/json' "
      "--data-binary @" +
      std::string(requestFile) + " '" + serviceUrl + request.path +
      "' | jq -c '.results[] | select(has(\"Path\")) | .Path'";

  std::printf(
      "streamed reading, the whole root's expand of SyntheticStructure(%zu): %.1f MB, the "
      "first path's result ends at %.2f MB\n",
      kOccurrences, body / 1e6, static_cast<double>(firstPathEnd) / 1e6);
  std::printf("  %d interleaved rounds, median (min-max)\n", kRounds);
  if (!withJq) std::printf("  curl or jq is not installed: no cli_vs_jq_1m\n");

  Series s;
  bool failed = false;
  for (int round = 0; round < kRounds; ++round) {
    const TransferRun transfer = TransferAlone(serviceUrl, request, firstPathEnd);
    const QueryRun view = ViewExpand(0);
    const QueryRun streamed = StreamedExpand(0);
    HLMSysApplicationArguments::Set({{"Url", pacedUrl}});
    const TransferRun pacedTransfer = TransferAlone(pacedUrl, request, bodyBytes);
    const QueryRun pacedView = ViewExpand(0);
    const QueryRun pacedStreamed = StreamedExpand(0);
    HLMSysApplicationArguments::Set({{"Url", serviceUrl}});
    const ChildRun cli = Measured(self, cliExpand);
    const ChildRun cliTimed = RunChild(cliExpand, ChildOutput::Timed);
    const ChildRun start = RunChild({navindex, "--version"}, ChildOutput::Discarded);
    const ChildRun jq =
        withJq ? RunChild({"/bin/sh", "-c", jqLine}, ChildOutput::Discarded) : ChildRun{};
    if (FAILED(transfer.result) || FAILED(view.result) || FAILED(streamed.result) ||
        FAILED(pacedTransfer.result) || FAILED(pacedView.result) || FAILED(pacedStreamed.result) ||
        !cli.ok || !cliTimed.ok || !start.ok || (withJq && !jq.ok) ||
        streamed.paths != view.paths || transfer.bytes != bodyBytes ||
        pacedTransfer.bytes != bodyBytes) {
      std::fprintf(
          stderr,
          "stream: round %d failed: transfer 0x%08x (%zu bytes), view 0x%08x (%lld "
          "paths), streamed 0x%08x (%lld paths), paced 0x%08x 0x%08x 0x%08x, navindex "
          "%d %d %d, jq %d\n",
          round, static_cast<unsigned>(transfer.result), transfer.bytes,
          static_cast<unsigned>(view.result), view.paths, static_cast<unsigned>(streamed.result),
          streamed.paths, static_cast<unsigned>(pacedTransfer.result),
          static_cast<unsigned>(pacedView.result), static_cast<unsigned>(pacedStreamed.result),
          cli.ok, cliTimed.ok, start.ok, jq.ok);
      failed = true;
      break;
    }
    s.transferMark.push_back(transfer.mark);
    s.transferTotal.push_back(transfer.total);
    s.viewFirst.push_back(view.firstPath);
    s.viewTotal.push_back(view.total);
    s.streamedFirst.push_back(streamed.firstPath);
    s.streamedTotal.push_back(streamed.total);
    s.pacedTransfer.push_back(pacedTransfer.total);
    s.pacedView.push_back(pacedView.total);
    s.pacedStreamed.push_back(pacedStreamed.total);
    s.cliTotal.push_back(cli.seconds);
    s.cliFirstLine.push_back(cliTimed.firstLine);
    s.cliPeak.push_back(cli.peakResidentBytes);
    s.processStart.push_back(start.seconds);
    if (withJq) s.jq.push_back(jq.seconds);
  }
  if (failed) return 1;

  const auto ratios = [](const std::vector<double>& top, const std::vector<double>& bottom) {
    std::vector<double> out;
    for (std::size_t i = 0; i < top.size(); ++i) out.push_back(top[i] / bottom[i]);
    return out;
  };
  std::vector<double> cliFirstLine;
  std::vector<double> cliPeak;
  for (std::size_t i = 0; i < s.cliFirstLine.size(); ++i) {
    cliFirstLine.push_back((s.cliFirstLine[i] - s.processStart[i]) / s.streamedFirst[i]);
    cliPeak.push_back(s.cliPeak[i] / body);
  }
  std::vector<double> pacedRate;
  for (double seconds : s.pacedTransfer) pacedRate.push_back(body / seconds / 1e6);

  std::printf("  seconds:\n");
  Print("transfer alone: the first path's bytes", navbench::Summarize(s.transferMark));
  Print("transfer alone: the whole body", navbench::Summarize(s.transferTotal));
  Print("query and view reading: first path", navbench::Summarize(s.viewFirst));
  Print("query and view reading: the end", navbench::Summarize(s.viewTotal));
  Print("streamed query and reading: first path", navbench::Summarize(s.streamedFirst));
  Print("streamed query and reading: the end", navbench::Summarize(s.streamedTotal));
  Print("paced link: transfer alone", navbench::Summarize(s.pacedTransfer));
  Print("paced link: query and view reading", navbench::Summarize(s.pacedView));
  Print("paced link: streamed query and reading", navbench::Summarize(s.pacedStreamed));
  Print("navindex --json expand > /dev/null", navbench::Summarize(s.cliTotal));
  Print("navindex --json expand: first line", navbench::Summarize(s.cliFirstLine));
  Print("navindex --version (the process start)", navbench::Summarize(s.processStart));
  if (withJq) Print("curl | jq", navbench::Summarize(s.jq));
  Print("paced link: MB/s of the transfer alone", navbench::Summarize(pacedRate), "");
  std::printf("  ratios:\n");
  Print("view reading: first path / its bytes' arrival",
        navbench::Summarize(ratios(s.viewFirst, s.transferMark)));
  Print("view reading, paced: query and reading / transfer",
        navbench::Summarize(ratios(s.pacedView, s.pacedTransfer)));
  Row("stream_first_path_1m", "streamed: first path / its bytes' arrival",
      ratios(s.streamedFirst, s.transferMark));
  Row("stream_total_1m", "streamed query and reading / query and view reading",
      ratios(s.streamedTotal, s.viewTotal));
  Row("stream_paced_1m", "paced: streamed query and reading / transfer alone",
      ratios(s.pacedStreamed, s.pacedTransfer));
  Row("cli_expand_1m", "navindex --json expand / streamed query and reading",
      ratios(s.cliTotal, s.streamedTotal));
  Row("cli_first_line_1m", "navindex first line - process start / streamed first path",
      cliFirstLine);
  Row("cli_peak_1m", "navindex peak resident set / body", cliPeak);
  if (withJq) Row("cli_vs_jq_1m", "curl | jq / navindex", ratios(s.jq, s.cliTotal));

  // Peaks, each reading in a child process of its own, interleaved.
  std::vector<double> viewPeak, streamedPeak;
  for (int round = 0; round < kPeakRounds; ++round) {
    for (const char* reading : {"view", "streamed"}) {
      const PeakRun run = PeakInChild(self, reading, serviceUrl, serviceUrl, 0);
      if (!run.ok || FAILED(static_cast<HRESULT>(run.result))) {
        std::fprintf(stderr, "stream: the %s reading's peak was not taken (0x%08x)\n", reading,
                     run.result);
        return 1;
      }
      (std::string(reading) == "view" ? viewPeak : streamedPeak).push_back(run.growthBytes / body);
    }
  }
  std::printf("  peak memory growth / body, %d rounds, each reading in a process of its own:\n",
              kPeakRounds);
  Print("query and view reading", navbench::Summarize(viewPeak));
  Row("stream_peak_1m", "streamed query and reading", streamedPeak);

  // The gzip bomb under a 1 GB budget: the worst of both readings, per round.
  const Clock::time_point bombStart = Clock::now();
  const std::string bomb = GzipBomb(kBombDecodedBytes);
  const double bombSeconds = SecondsSince(bombStart);
  kuvtest::RawHttpServer bombServer(
      {kuvtest::RawStep::Send(Head(bomb.size(), "gzip") + bomb)},
      {.connections = kuvtest::RawConnections::KeepAlive, .keepRequestLines = false});
  std::vector<double> bombView, bombStreamed, bombWorst;
  unsigned viewResult = 0, streamedResult = 0;
  for (int round = 0; round < kPeakRounds; ++round) {
    double worst = 0.0;
    for (const char* reading : {"view", "streamed"}) {
      const PeakRun run =
          PeakInChild(self, reading, serviceUrl, bombServer.BaseUrl(), kBombBudgetBytes);
      if (!run.ok || SUCCEEDED(static_cast<HRESULT>(run.result))) {
        std::fprintf(stderr, "stream: the %s reading of the bomb was not refused (0x%08x)\n",
                     reading, run.result);
        return 1;
      }
      const double ratio = run.growthBytes / static_cast<double>(kBombBudgetBytes);
      const bool view = std::string(reading) == "view";
      (view ? bombView : bombStreamed).push_back(ratio);
      (view ? viewResult : streamedResult) = run.result;
      worst = std::max(worst, ratio);
    }
    bombWorst.push_back(worst);
  }
  std::printf(
      "  gzip bomb, %.1f MB decoding to %.1f GB (made in %.3f s), under a %.1f GB budget: "
      "peak growth / budget, %d rounds (results: view 0x%08x, streamed 0x%08x):\n",
      static_cast<double>(bomb.size()) / 1e6, static_cast<double>(kBombDecodedBytes) / 1e9,
      bombSeconds, static_cast<double>(kBombBudgetBytes) / 1e9, kPeakRounds, viewResult,
      streamedResult);
  Print("query and view reading", navbench::Summarize(bombView));
  Print("streamed query and reading", navbench::Summarize(bombStreamed));
  Row("bomb_peak_1g", "the worse of the two", bombWorst);

  std::printf("  stream_benchmark took %.1f s\n", SecondsSince(began));
  return 0;
}
