// The whole exchange over loopback: the library's query and view reading (its visitor reading
// every element's matrix and corners, as a host's processor does) against a raw libcurl loop (one
// easy handle, reused) with a warm simdjson parse of the same answer, both posting to a plain
// server that answers a fixed body. Interleaved rounds; figures are medians with ranges.
// Figures only: nothing here asserts a time. Run with `make bench`.
#include <curl/curl.h>
#include <sched.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KUVTestRawHttpServer.h"
#include "answer_generator.h"
#include "figures.h"
#include "navindex/KUVAssert.h"
#include "navindex/KUVSystem.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"

namespace {

// Answers every request with the same body, on 127.0.0.1, keeping each connection for the whole
// run. The answer, headers and body, leaves in one send. A server that writes its headers and its
// body apart (as httplib does) lets the scheduler wake a client between the two, which then reads
// twice and acknowledges the headers at once: a cost of the server's, charged to whichever client
// the scheduler picked.
class FixedServer {
public:
  explicit FixedServer(const std::string& body)
      : server_({kuvtest::RawStep::Send(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body)},
                {.connections = kuvtest::RawConnections::KeepAlive, .keepRequestLines = false}) {}

  std::string Url() const { return server_.BaseUrl(); }

private:
  kuvtest::RawHttpServer server_;
};

// The raw loop: libcurl with a reused handle, the answer received into a buffer with the
// parser's padding to spare, parsed in place by a warm parser.
class RawClient {
public:
  explicit RawClient(const std::string& url) : curl_(curl_easy_init()), url_(url + "/raw") {
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, kRequest);
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &RawClient::Write);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
  }
  ~RawClient() { curl_easy_cleanup(curl_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  std::size_t Query() {
    received_.clear();
    if (curl_easy_perform(curl_) != CURLE_OK) return 0;
    received_.reserve(received_.size() + simdjson::SIMDJSON_PADDING);
    simdjson::dom::element root;
    if (parser_.parse(received_.data(), received_.size(), false).get(root) != simdjson::SUCCESS)
      return 0;
    return received_.size();
  }

private:
  static constexpr const char* kRequest = R"({"question":"expand"})";
  static std::size_t Write(char* data, std::size_t size, std::size_t count, void* self) {
    auto* client = static_cast<RawClient*>(self);
    client->received_.append(data, size * count);
    return size * count;
  }

  CURL* curl_;
  std::string url_;
  std::string received_;
  simdjson::dom::parser parser_;
};

// The sum of what the visitor read of the answers, kept so that its reads are not optimized away.
volatile double gReadSink = 0.0;

// The library's query and its view reading, with a visitor that reads what a processor that
// places parts uses: every element's matrix and corners.
long long LibraryQuery() {
  ZUNNavIndexV2AnswerView answer;
  if (!navbench::QueryRootWithViewReading(answer)) return 0;
  navbench::ReadingVisitor visitor;
  answer.ForEachPath(visitor);
  gReadSink = gReadSink + visitor.sink;
  return visitor.calls;
}

volatile long long gSink = 0;

void Print(const char* what, const navbench::Figure& figure) {
  std::printf("    %-44s %7.2f  (%.2f-%.2f)\n", what, figure.median, figure.min, figure.max);
}

// The server answering body, the library's address set to it, and the raw loop's client, with
// their connections made and buffers warm before timing.
struct Loopback {
  explicit Loopback(const std::string& body) : server(body), raw(server.Url()) {
    HLMSysApplicationArguments::Set({{"Url", server.Url()}});
    const std::size_t rawBytes = raw.Query();
    const long long paths = LibraryQuery();
    // Figures of failing queries would be figures of nothing.
    if (rawBytes == 0 || paths == 0) {
      std::fprintf(stderr,
                   "loopback: the first queries failed (raw %zu bytes, library %lld paths)\n",
                   rawBytes, paths);
      std::exit(1);
    }
    gSink = gSink + static_cast<long long>(rawBytes) + paths;
  }

  FixedServer server;
  RawClient raw;
};

// Query and view reading / raw loop, per round.
void WholeExchange(std::size_t hits, int rounds, const char* name) {
  const std::string body = navbench::Make3DAnswer(hits);
  Loopback loopback(body);
  RawClient& raw = loopback.raw;
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    const double rawSeconds =
        navbench::Seconds([&] { gSink = gSink + static_cast<long long>(raw.Query()); });
    const double library = navbench::Seconds([&] { gSink = gSink + LibraryQuery(); });
    ratios.push_back(library / rawSeconds);
  }
  const navbench::Figure figure = navbench::Summarize(ratios);
  std::printf("  %zu hits (%.1f MB), %d rounds\n", hits, static_cast<double>(body.size()) / 1e6,
              rounds);
  Print("query and view reading / raw libcurl + simdjson", figure);
  navbench::Record(name, figure);
}

// Keeps the calling thread, and the threads it starts meanwhile, on the processor it runs on.
// A small query is a ping-pong between the client and the server thread of its connection: on
// processors of their own, the rate followed where the scheduler put each connection's server
// thread (0.65 to 1.0 from run to run for the same code). On one processor it is the work per
// query of each client and of the server for it.
class OnOneProcessor {
public:
  OnOneProcessor() {
    kept_ = sched_getaffinity(0, sizeof(before_), &before_) == 0;
    const int processor = sched_getcpu();
    if (!kept_ || processor < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    sched_setaffinity(0, sizeof(one), &one);
  }
  ~OnOneProcessor() {
    if (kept_) sched_setaffinity(0, sizeof(before_), &before_);
  }
  OnOneProcessor(const OnOneProcessor&) = delete;
  OnOneProcessor& operator=(const OnOneProcessor&) = delete;

private:
  cpu_set_t before_{};
  bool kept_ = false;
};

// Queries per second of the library / of the raw loop, on a small answer, on one processor.
void SmallQueries(int rounds, int queries) {
  const std::string body = navbench::Make3DAnswer(12);
  const OnOneProcessor pinned;
  Loopback loopback(body);
  RawClient& raw = loopback.raw;
  std::vector<double> rates;
  for (int round = 0; round < rounds; ++round) {
    const double rawSeconds = navbench::Seconds([&] {
      for (int query = 0; query < queries; ++query)
        gSink = gSink + static_cast<long long>(raw.Query());
    });
    const double library = navbench::Seconds([&] {
      for (int query = 0; query < queries; ++query) gSink = gSink + LibraryQuery();
    });
    rates.push_back(rawSeconds / library);
  }
  const navbench::Figure figure = navbench::Summarize(rates);
  std::printf("  small answer (%.1f KB), %d rounds of %d queries\n",
              static_cast<double>(body.size()) / 1e3, rounds, queries);
  Print("queries per second, library / raw loop", figure);
  navbench::Record("small_query_rate", figure);
}

}  // namespace

// With "small", only the small queries: what a profiler of the small-query path runs.
int main(int argc, char** argv) {
  const bool smallOnly = argc > 1 && std::string(argv[1]) == "small";
  // The benchmark registers no connection: requests go without a security context, quietly.
  KUVSetAssertionHandler([](const char*, int, const char*) {});
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::printf("loopback, median (min-max) of interleaved rounds\n");
  if (!smallOnly) {
    WholeExchange(10000, 21, "e2e_view_10k");
    WholeExchange(1000000, 5, "e2e_view_1m");
  }
  SmallQueries(11, 200);
  curl_global_cleanup();
  return 0;
}
