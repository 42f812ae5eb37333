// The reference service over HTTP as a network's clients meet it: a load client for one or more
// running services (`navindex serve --synthetic N` prints the address to give it). For each
// service, in rounds interleaved between the services:
//   - 16 keep-alive clients asking a mix of small queries: requests per second, latencies, losses;
//   - the same while 1,000 idle and 100 header-trickling connections are open;
//   - the expand of the whole root with the client library's outputs (with --large, for a
//     service of about 1,000,000 occurrences): its first byte against the whole exchange;
//   - a request declaring a 64 MiB body, 1 MiB of it sent: how soon, and what, the service answers.
// Figures only: nothing here asserts a time. bench/compare-servers runs it against two builds.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "figures.h"

namespace {

using navbench::Clock;

constexpr std::size_t kClients = 16;
constexpr std::size_t kIdleConnections = 1000;
constexpr std::size_t kTricklingConnections = 100;
// Every request is bounded, so that a service that starves its clients still lets the run end:
// a request without an answer by then is lost.
constexpr long kRequestTimeoutMs = 5000;
constexpr long kLargeTimeoutMs = 60000;
constexpr int kAnswerWaitSeconds = 5;
constexpr std::size_t kDeclaredBodyBytes = std::size_t{64} << 20;
constexpr std::size_t kSentBodyBytes = std::size_t{1} << 20;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Service {
  std::string name;
  std::string base;  // http://127.0.0.1:PORT
  std::uint16_t port = 0;
};

// "NAME=http://127.0.0.1:PORT" or the address alone. The raw connections go to 127.0.0.1 only.
bool ParseService(std::string_view argument, Service& service) {
  const std::size_t equals = argument.find('=');
  service.name =
      equals == std::string_view::npos ? "service" : std::string(argument.substr(0, equals));
  service.base =
      std::string(equals == std::string_view::npos ? argument : argument.substr(equals + 1));
  while (!service.base.empty() && service.base.back() == '/') service.base.pop_back();
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (service.base.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  const long port = std::strtol(service.base.c_str() + kPrefix.size(), nullptr, 10);
  if (port <= 0 || port > 65535) return false;
  service.port = static_cast<std::uint16_t>(port);
  return true;
}

// What the client library asks for with a 3D query.
constexpr std::string_view kClientOutputs =
    R"({"select_object":["physicalid","majorid","logicalid","rx4n:type","matrixtxt","3dthbvvs","3dthbwms",)"
    R"("pqmvvs","pqmwms"],"select_relation":["physicalid","majorid","logicalid","rx4n:type","matrixtxt"],)"
    R"("format":"entity_relation_occurrence","hits":{"predefined_computation":["thumbnail_3d_fallback_pqm"]}})";

constexpr std::string_view kExpandPath = "/qvservlet/progressiveexpand/v2?SecurityContext=";

struct Request {
  std::string label;
  std::string path;
  std::string body;
};

std::string Expand(std::string_view filter) {
  std::string body = R"({"batch":{"expands":[{"root":{"physical_id":"SYNTH.ROOT"},"filter":)";
  body.append(filter);
  body.append(R"(}]},"outputs":)");
  body.append(kClientOutputs);
  body.push_back('}');
  return body;
}

std::string Sphere(double x, double y, double z) {
  char filter[160];
  std::snprintf(
      filter, sizeof filter,
      R"({"sphere_filter":{"center":[%g,%g,%g],"radius":3.5,"intersection_mode":"intersect"}})", x,
      y, z);
  return Expand(filter);
}

std::string Cube(double x, double y, double z) {
  char filter[300];
  std::snprintf(
      filter, sizeof filter,
      R"({"box_filter":{"corner_min":[%g,%g,%g],"corner_max":[%g,%g,%g],)"
      R"("transformation_matrix":[1,0,0,0,1,0,0,0,1,0,0,0],"intersection_mode":"intersect"}})",
      x - 3, y - 3, z - 3, x + 3, y + 3, z + 3);
  return Expand(filter);
}

// The small queries, each meeting a few dozen occurrences of the synthetic structure: cells are 10
// units wide on a 12-unit grid from the origin, every fourth turned about z, so these centres lie
// inside the first cells of the first layer, which every structure of a few thousand occurrences
// or more has.
std::vector<Request> SmallQueries() {
  const std::string expand(kExpandPath);
  return {
      {"sphere in cell 0", expand, Sphere(5, 5, 5)},
      {"sphere in cell 1", expand, Sphere(17, 5, 5)},
      {"sphere in cell 3 (turned)", expand, Sphere(41, 5, 5)},
      {"box in cell 2", expand, Cube(29, 5, 5)},
      {"box in the cell behind cell 0", expand, Cube(5, 17, 5)},
      {"fetch of 4 ids", "/qvservlet/fetch/v2?SecurityContext=",
       R"({"physicalid":["SYNTH.ROOT","SYNTH.PART.7","SYNTH.CELL.3","SYNTH.ROOT.C0"],)"
       R"("label":"bench","select_predicate":["rx4n:label","typecode","3dthbvvs"],"select_file":[]})"},
      {"index date",
       "/qvservlet/indexingdate?SecurityContext=", R"({"select_service":["EXPAND"]})"},
  };
}

Request WholeRoot() {
  return {"whole root", std::string(kExpandPath), Expand(R"({"all":1})")};
}

struct Exchange {
  bool answered = false;  // a complete answer of status 200
  long status = 0;
  double seconds = 0.0;
  std::size_t bytes = 0;
  std::size_t paths = 0;
  double firstByteSeconds = 0.0;  // from the start of the exchange
};

// One libcurl easy handle, reused: its connection is kept alive between requests.
class HttpClient {
public:
  HttpClient() : curl_(curl_easy_init()) {
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &HttpClient::Write);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
  }
  ~HttpClient() {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
  }
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // countPaths: count the answer's paths as it arrives (the answer is not kept).
  Exchange Post(const std::string& url, const std::string& body, long timeoutMs,
                bool countPaths = false) {
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, timeoutMs);
    countPaths_ = countPaths;
    tail_.clear();
    Exchange exchange;
    exchange_ = &exchange;
    const Clock::time_point start = Clock::now();
    const CURLcode code = curl_easy_perform(curl_);
    exchange.seconds = SecondsSince(start);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &exchange.status);
    curl_off_t firstByte = 0;
    curl_easy_getinfo(curl_, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
    exchange.firstByteSeconds = static_cast<double>(firstByte) / 1e6;
    exchange.answered = code == CURLE_OK && exchange.status == 200;
    exchange_ = nullptr;
    return exchange;
  }

private:
  static std::size_t Write(char* data, std::size_t size, std::size_t count, void* self) {
    auto* client = static_cast<HttpClient*>(self);
    const std::size_t bytes = size * count;
    client->exchange_->bytes += bytes;
    if (client->countPaths_) client->CountPaths(std::string_view(data, bytes));
    return bytes;
  }
  // A path's key may straddle two pieces: the last few bytes are kept in front of the next piece.
  void CountPaths(std::string_view piece) {
    static constexpr std::string_view kKey = "\"Path\"";
    tail_.append(piece.substr(0, std::min(piece.size(), kKey.size() - 1)));
    for (std::size_t at = tail_.find(kKey); at != std::string::npos; at = tail_.find(kKey, at + 1))
      ++exchange_->paths;
    for (std::size_t at = piece.find(kKey); at != std::string_view::npos;
         at = piece.find(kKey, at + kKey.size()))
      ++exchange_->paths;
    tail_.assign(piece.substr(piece.size() - std::min(piece.size(), kKey.size() - 1)));
  }

  CURL* curl_;
  curl_slist* headers_ = nullptr;
  Exchange* exchange_ = nullptr;
  bool countPaths_ = false;
  std::string tail_;
};

// The value below which a share q of the sorted values lies (nearest rank).
double Percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0.0;
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

struct LoadRound {
  double requestsPerSecond = 0.0;
  double p50 = 0.0;
  double p99 = 0.0;
  double lost = 0.0;
};

// kClients threads, each with its own kept-alive connection, asking the mix in turn (each from
// its own place in it) until the time is up. A lost request counts in the latencies at the time
// it took to be lost (at most the timeout), so that losses cannot make them look better.
LoadRound RunLoad(const Service& service, const std::vector<Request>& mix, double seconds) {
  std::vector<std::vector<double>> latencies(kClients);
  std::vector<std::size_t> lost(kClients, 0);
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> clients;
  for (std::size_t c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      HttpClient client;
      std::size_t next = c % mix.size();
      while (Clock::now() < end) {
        const Request& request = mix[next];
        const Exchange exchange =
            client.Post(service.base + request.path, request.body, kRequestTimeoutMs);
        latencies[c].push_back(exchange.seconds);
        if (!exchange.answered) ++lost[c];
        next = (next + 1) % mix.size();
      }
    });
  }
  for (std::thread& client : clients) client.join();
  const double elapsed = SecondsSince(start);
  std::vector<double> all;
  std::size_t lostCount = 0;
  for (std::size_t c = 0; c < kClients; ++c) {
    all.insert(all.end(), latencies[c].begin(), latencies[c].end());
    lostCount += lost[c];
  }
  std::sort(all.begin(), all.end());
  return {static_cast<double>(all.size() - lostCount) / elapsed, Percentile(all, 0.50),
          Percentile(all, 0.99), static_cast<double>(lostCount)};
}

// Starts a non-blocking connection to 127.0.0.1:port; -1 when it fails at once.
int StartConnect(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
      errno == EINPROGRESS)
    return fd;
  close(fd);
  return -1;
}

int PollMilliseconds(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 1000));
}

// The hostile connections, kept open on a thread of their own: idle ones send nothing, trickling
// ones send a request header one byte a second that never ends. One the service closes (or
// refuses) is counted and opened again a tick later, so that the number stays up for the whole
// measurement.
class HostileClients {
public:
  HostileClients(std::uint16_t port, std::size_t idle, std::size_t trickling)
      : port_(port), connections_(idle + trickling) {
    for (std::size_t i = 0; i < trickling; ++i) connections_[idle + i].trickling = true;
    thread_ = std::thread([this] { Run(); });
  }
  ~HostileClients() {
    stop_ = true;
    thread_.join();
    for (Connection& connection : connections_)
      if (connection.fd >= 0) close(connection.fd);
  }
  HostileClients(const HostileClients&) = delete;
  HostileClients& operator=(const HostileClients&) = delete;

  // Waits, at most `seconds`, until every connection is established; how many are.
  std::size_t WaitEstablished(double seconds) const {
    const Clock::time_point start = Clock::now();
    while (established_ < connections_.size() && SecondsSince(start) < seconds)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return established_;
  }
  std::size_t IdleClosed() const { return idleClosed_; }
  std::size_t TricklingClosed() const { return tricklingClosed_; }
  std::size_t Refused() const { return refused_; }

private:
  struct Connection {
    int fd = -1;
    bool trickling = false;
    bool established = false;
    std::size_t sent = 0;  // bytes of the trickled header
  };

  static constexpr std::string_view kTrickledHeader =
      "POST /qvservlet/indexingdate?SecurityContext= HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Trickle: ";

  void Lose(Connection& connection) {
    if (!connection.established)
      ++refused_;
    else if (connection.trickling)
      ++tricklingClosed_;
    else
      ++idleClosed_;
    if (connection.established) --established_;
    close(connection.fd);
    connection = {-1, connection.trickling, false, 0};
  }

  void Trickle(Connection& connection) {
    const char byte =
        connection.sent < kTrickledHeader.size() ? kTrickledHeader[connection.sent] : 'a';
    const ssize_t sent = send(connection.fd, &byte, 1, MSG_NOSIGNAL);
    if (sent == 1)
      ++connection.sent;
    else if (errno != EAGAIN && errno != EWOULDBLOCK)
      Lose(connection);
  }

  void Run() {
    constexpr auto kTick = std::chrono::milliseconds(100);
    Clock::time_point nextReopen = Clock::now();
    Clock::time_point nextTrickle = Clock::now() + std::chrono::seconds(1);
    std::vector<pollfd> polled;
    std::vector<Connection*> owners;
    char scratch[4096];
    while (!stop_) {
      if (Clock::now() >= nextReopen) {
        for (Connection& connection : connections_)
          if (connection.fd < 0 && (connection.fd = StartConnect(port_)) < 0) ++refused_;
        nextReopen += kTick;
      }
      polled.clear();
      owners.clear();
      for (Connection& connection : connections_) {
        if (connection.fd < 0) continue;
        const short events = connection.established ? short{POLLIN} : short{POLLOUT};
        polled.push_back({connection.fd, events, 0});
        owners.push_back(&connection);
      }
      const int ready = poll(polled.data(), static_cast<nfds_t>(polled.size()),
                             PollMilliseconds(std::min(nextReopen, nextTrickle)));
      for (std::size_t i = 0; ready > 0 && i < polled.size(); ++i) {
        Connection& connection = *owners[i];
        if (polled[i].revents == 0) continue;
        if (!connection.established) {
          int error = 0;
          socklen_t length = sizeof error;
          getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length);
          if (error != 0) {
            Lose(connection);
          } else {
            connection.established = true;
            ++established_;
          }
          continue;
        }
        // An answer (such as a 408) is read and dropped; the close that follows it counts.
        const ssize_t received = recv(connection.fd, scratch, sizeof scratch, 0);
        if (received == 0 || (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
          Lose(connection);
      }
      if (Clock::now() >= nextTrickle) {
        for (Connection& connection : connections_)
          if (connection.trickling && connection.established) Trickle(connection);
        nextTrickle += std::chrono::seconds(1);
      }
    }
  }

  std::uint16_t port_;
  std::vector<Connection> connections_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> established_{0};
  std::atomic<std::size_t> idleClosed_{0};
  std::atomic<std::size_t> tricklingClosed_{0};
  std::atomic<std::size_t> refused_{0};
  std::thread thread_;
};

struct HostileRound {
  LoadRound load;
  double established = 0.0;  // hostile connections established when the clients started
  double idleClosed = 0.0;
  double tricklingClosed = 0.0;
  double refused = 0.0;
  double recoverySeconds = 0.0;  // after the hostile connections closed, until an answer
};

// The first answer after the hostile connections are gone, so that the next figures do not
// measure what they left behind.
double WaitForAnswer(const Service& service, const Request& request, double seconds) {
  const Clock::time_point start = Clock::now();
  HttpClient client;
  while (SecondsSince(start) < seconds) {
    if (client.Post(service.base + request.path, request.body, 1000).answered) break;
  }
  return SecondsSince(start);
}

HostileRound RunHostileLoad(const Service& service, const std::vector<Request>& mix,
                            double seconds) {
  HostileRound round;
  {
    HostileClients hostile(service.port, kIdleConnections, kTricklingConnections);
    round.established = static_cast<double>(hostile.WaitEstablished(10.0));
    // Every trickling connection has sent its first bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    round.load = RunLoad(service, mix, seconds);
    round.idleClosed = static_cast<double>(hostile.IdleClosed());
    round.tricklingClosed = static_cast<double>(hostile.TricklingClosed());
    round.refused = static_cast<double>(hostile.Refused());
  }
  round.recoverySeconds = WaitForAnswer(service, mix.back(), 60.0);
  return round;
}

struct LargeRound {
  bool answered = false;
  double firstByteShare = 0.0;
  double firstByteSeconds = 0.0;
  double totalSeconds = 0.0;
  double megabytes = 0.0;
};

LargeRound RunLarge(const Service& service, const Request& request) {
  HttpClient client;
  const Exchange exchange = client.Post(service.base + request.path, request.body, kLargeTimeoutMs);
  return {exchange.answered, exchange.firstByteSeconds / exchange.seconds,
          exchange.firstByteSeconds, exchange.seconds, static_cast<double>(exchange.bytes) / 1e6};
}

struct BodyRound {
  std::string outcome;    // the answer's status, or what happened instead
  double seconds = -1.0;  // from the header's last byte to the answer's first; -1: none
};

// A request declaring kDeclaredBodyBytes, of which kSentBodyBytes are sent (as far as the service
// takes them) while its answer is awaited, at most kAnswerWaitSeconds after the header.
BodyRound RunDeclaredBody(const Service& service) {
  const int fd = StartConnect(service.port);
  if (fd < 0) return {"no connection", -1.0};
  pollfd connecting{fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  if (poll(&connecting, 1, 5000) != 1 ||
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    close(fd);
    return {"no connection", -1.0};
  }
  const std::string header = std::string("POST ") + std::string(kExpandPath) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                             std::to_string(kDeclaredBodyBytes) + "\r\n\r\n";
  // A few hundred bytes: one send takes them on a fresh connection.
  if (send(fd, header.data(), header.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(header.size())) {
    close(fd);
    return {"header not sent", -1.0};
  }
  const Clock::time_point headerSent = Clock::now();
  const Clock::time_point deadline = headerSent + std::chrono::seconds(kAnswerWaitSeconds);
  const std::string body(64 << 10, ' ');
  std::size_t bodySent = 0;
  bool sending = true;
  std::string answer;
  BodyRound round{"no answer in " + std::to_string(kAnswerWaitSeconds) + " s", -1.0};
  while (Clock::now() < deadline) {
    pollfd polled{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (poll(&polled, 1, PollMilliseconds(deadline)) <= 0) continue;
    if (polled.revents & POLLOUT) {
      const std::size_t piece = std::min(body.size(), kSentBodyBytes - bodySent);
      const ssize_t sent = send(fd, body.data(), piece, MSG_NOSIGNAL);
      if (sent > 0) bodySent += static_cast<std::size_t>(sent);
      if ((sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || bodySent >= kSentBodyBytes)
        sending = false;
    }
    if (polled.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[512];
      const ssize_t received = recv(fd, buffer, sizeof buffer, 0);
      if (received > 0) {
        if (answer.empty()) round.seconds = SecondsSince(headerSent);
        answer.append(buffer, static_cast<std::size_t>(received));
        // "HTTP/1.1 413": the status is all that is wanted.
        if (answer.size() >= 12) {
          round.outcome = answer.substr(9, 3);
          break;
        }
      } else if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        round.outcome = received == 0 ? "closed without an answer" : "connection reset";
        round.seconds = SecondsSince(headerSent);
        break;
      }
    }
  }
  close(fd);
  return round;
}

// Every figure of one service, one value per round.
struct Rounds {
  std::vector<double> rate, p50, p99, lost;
  std::vector<double> hostileRate, hostileP50, hostileP99, hostileLost, established, idleClosed,
      tricklingClosed, refused, recovery;
  std::vector<double> largeShare, largeFirstByte, largeTotal, largeMegabytes, largeLost;
  std::vector<double> bodySeconds;
  std::map<std::string, int> bodyOutcomes;
};

struct Row {
  const char* label;
  const char* key;  // the figure's name in NAVINDEX_BENCH_FIGURES, after the service's name
  std::vector<double> Rounds::*values;
  double scale;
  const char* format;  // of one value
};

std::string Cell(const std::vector<double>& values, double scale, const char* format) {
  if (values.empty()) return "none";
  const navbench::Figure figure = navbench::Summarize(values);
  const std::string single = std::string(format);
  const std::string both = single + " (" + single + "-" + single + ")";
  char text[96];
  std::snprintf(text, sizeof text, both.c_str(), figure.median * scale, figure.min * scale,
                figure.max * scale);
  return text;
}

void PrintRows(const char* title, const std::vector<Row>& rows,
               const std::vector<Service>& services, const std::vector<Rounds>& rounds) {
  std::printf("\n%s\n", title);
  for (const Row& row : rows) {
    std::printf("  %-46s", row.label);
    for (std::size_t s = 0; s < services.size(); ++s) {
      const std::vector<double>& values = rounds[s].*row.values;
      std::printf(" %-30s", Cell(values, row.scale, row.format).c_str());
      if (!values.empty()) {
        navbench::Figure figure = navbench::Summarize(values);
        figure = {figure.median * row.scale, figure.min * row.scale, figure.max * row.scale};
        navbench::Record("server_" + services[s].name + "_" + row.key, figure);
      }
    }
    std::printf("\n");
  }
}

void RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < kIdleConnections + kTricklingConnections + 2 * kClients + 64)
    std::fprintf(stderr, "warning: only %llu file descriptors\n",
                 static_cast<unsigned long long>(limit.rlim_cur));
}

int Usage() {
  std::fprintf(stderr,
               "usage: refindex_server_benchmark [--rounds R] [--seconds S] [--large] "
               "[NAME=]http://127.0.0.1:PORT...\n"
               "  --rounds R   interleaved rounds (default 5)\n"
               "  --seconds S  seconds of load per measurement (default 5)\n"
               "  --large      also the whole root's expand (for about 1,000,000 occurrences)\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  double seconds = 5.0;
  bool large = false;
  std::vector<Service> services;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (argument == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (argument == "--large") {
      large = true;
    } else {
      Service service;
      if (!ParseService(argument, service)) return Usage();
      services.push_back(service);
    }
  }
  if (services.empty() || rounds < 1 || seconds <= 0) return Usage();
  RaiseFileLimit();
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const std::vector<Request> mix = SmallQueries();
  const Request wholeRoot = WholeRoot();
  std::printf("reference service over HTTP: %d interleaved rounds, median (min-max)\n", rounds);
  std::printf("the queries (one answer of each, per service: status, bytes, paths):\n");
  bool answering = true;
  std::vector<Request> checked = mix;
  // Its paths are counted here, not while its exchange is timed.
  if (large) checked.push_back(wholeRoot);
  for (const Request& request : checked) {
    std::printf("  %-46s", request.label.c_str());
    for (const Service& service : services) {
      HttpClient client;
      const Exchange exchange =
          client.Post(service.base + request.path, request.body, kLargeTimeoutMs, true);
      std::printf(" %s: %ld, %zu B, %zu", service.name.c_str(), exchange.status, exchange.bytes,
                  exchange.paths);
      answering = answering && exchange.answered;
    }
    std::printf("\n");
  }
  if (!answering) {
    std::fprintf(stderr, "a service does not answer every query: nothing measured\n");
    return 1;
  }
  std::fflush(stdout);

  std::vector<Rounds> figures(services.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < services.size(); ++k) {
      // Each round starts with the next service, so that neither always comes first.
      const std::size_t s = (k + static_cast<std::size_t>(round)) % services.size();
      const Service& service = services[s];
      Rounds& into = figures[s];
      std::fprintf(stderr, "round %d: %s\n", round + 1, service.name.c_str());

      const LoadRound load = RunLoad(service, mix, seconds);
      into.rate.push_back(load.requestsPerSecond);
      into.p50.push_back(load.p50);
      into.p99.push_back(load.p99);
      into.lost.push_back(load.lost);

      if (large) {
        const LargeRound whole = RunLarge(service, wholeRoot);
        if (whole.answered) {
          into.largeShare.push_back(whole.firstByteShare);
          into.largeFirstByte.push_back(whole.firstByteSeconds);
          into.largeTotal.push_back(whole.totalSeconds);
          into.largeMegabytes.push_back(whole.megabytes);
        }
        into.largeLost.push_back(whole.answered ? 0.0 : 1.0);
      }

      const BodyRound body = RunDeclaredBody(service);
      ++into.bodyOutcomes[body.outcome];
      if (body.seconds >= 0) into.bodySeconds.push_back(body.seconds);

      // Last: what it leaves behind is waited out before the next service's turn.
      const HostileRound hostile = RunHostileLoad(service, mix, seconds);
      into.hostileRate.push_back(hostile.load.requestsPerSecond);
      into.hostileP50.push_back(hostile.load.p50);
      into.hostileP99.push_back(hostile.load.p99);
      into.hostileLost.push_back(hostile.load.lost);
      into.established.push_back(hostile.established);
      into.idleClosed.push_back(hostile.idleClosed);
      into.tricklingClosed.push_back(hostile.tricklingClosed);
      into.refused.push_back(hostile.refused);
      into.recovery.push_back(hostile.recoverySeconds);
    }
  }

  std::printf("\n  %-46s", "");
  for (const Service& service : services) std::printf(" %-30s", service.name.c_str());
  std::printf("\n");
  char title[160];
  std::snprintf(title, sizeof title,
                "%zu keep-alive clients, the small queries in turn, %.0f s a round, every request "
                "bounded by %ld s:",
                kClients, seconds, kRequestTimeoutMs / 1000);
  PrintRows(title,
            {{"answered requests per second", "rate", &Rounds::rate, 1.0, "%.0f"},
             {"p50 latency, ms", "p50_ms", &Rounds::p50, 1e3, "%.2f"},
             {"p99 latency, ms (lost ones at their time)", "p99_ms", &Rounds::p99, 1e3, "%.2f"},
             {"requests lost (error or not 200)", "lost", &Rounds::lost, 1.0, "%.0f"}},
            services, figures);
  std::snprintf(title, sizeof title,
                "the same beside %zu idle and %zu header-trickling connections:", kIdleConnections,
                kTricklingConnections);
  PrintRows(
      title,
      {{"answered requests per second", "hostile_rate", &Rounds::hostileRate, 1.0, "%.0f"},
       {"p50 latency, ms", "hostile_p50_ms", &Rounds::hostileP50, 1e3, "%.2f"},
       {"p99 latency, ms (lost ones at their time)", "hostile_p99_ms", &Rounds::hostileP99, 1e3,
        "%.2f"},
       {"requests lost (error or not 200)", "hostile_lost", &Rounds::hostileLost, 1.0, "%.0f"},
       {"hostile connections open at the start", "hostile_established", &Rounds::established, 1.0,
        "%.0f"},
       {"idle connections the service closed", "idle_closed", &Rounds::idleClosed, 1.0, "%.0f"},
       {"trickling connections the service closed", "trickling_closed", &Rounds::tricklingClosed,
        1.0, "%.0f"},
       {"connections refused", "refused", &Rounds::refused, 1.0, "%.0f"},
       {"after they closed: the next answer, s", "recovery_s", &Rounds::recovery, 1.0, "%.2f"}},
      services, figures);
  if (large) {
    PrintRows("the whole root's expand, the client library's outputs:",
              {{"answer, MB", "large_mb", &Rounds::largeMegabytes, 1.0, "%.1f"},
               {"first byte, ms", "large_first_byte_ms", &Rounds::largeFirstByte, 1e3, "%.1f"},
               {"whole exchange, ms", "large_total_ms", &Rounds::largeTotal, 1e3, "%.1f"},
               {"first byte / whole exchange", "large_first_byte_share", &Rounds::largeShare, 1.0,
                "%.3f"},
               {"not answered", "large_lost", &Rounds::largeLost, 1.0, "%.0f"}},
              services, figures);
  }
  PrintRows("a declared 64 MiB body, 1 MiB of it sent:",
            {{"header's end to the answer's first byte, ms", "body_answer_ms", &Rounds::bodySeconds,
              1e3, "%.2f"}},
            services, figures);
  std::printf("  %-46s", "outcome (rounds)");
  for (const Rounds& of : figures) {
    std::string outcomes;
    for (const auto& [outcome, count] : of.bodyOutcomes)
      outcomes += (outcomes.empty() ? "" : ", ") + outcome + " x" + std::to_string(count);
    std::printf(" %-30s", outcomes.c_str());
  }
  std::printf("\n");
  curl_global_cleanup();
  return 0;
}
