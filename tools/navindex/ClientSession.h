#pragma once
// What every navindex command shares: the platform configured from the global options (the
// service's address, tenant, connection, navigation filter), the embedded reference service when
// no address is given, and what the HTTP layer and the notifications tell about each exchange.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "navindex/KUVIPLMQuorviV2Filter.h"
#include "refindex/ReferenceServer.h"

class KUVOmxHttpScopedCancel;
struct KUVOmxHttpExchange;

namespace navindex {

struct GlobalOptions {
  std::string url;       // empty: the embedded reference service
  std::string dataFile;  // the embedded service's structure (empty: the bundled sample)
  std::string tenant;
  std::string securityContext;  // of the current connection
  std::string user = "navindex";
  bool json = false;
  bool showRequest = false;
  bool trace = false;
  std::vector<std::string> filters;  // JSON objects, validated
  std::string svg;
  std::string plan = "xy";  // the plan view's projection: xy, xz or yz
};

class ClientSession {
public:
  ClientSession() = default;
  ~ClientSession();  // unregisters what it registered, stops the embedded service
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Configures the platform. 0, or the exit status with the reason when the embedded service
  // cannot start (kExitBadData for a structure file that cannot be read or is invalid). Also
  // takes Ctrl-C, on the thread that opens the session and makes the requests: the first
  // during an exchange cancels it (the command goes on to its end, and reports "cancelled");
  // another, or one outside an exchange, ends the process at once with kExitInterrupted, as does
  // a further exchange after the cancelled one.
  int Open(const GlobalOptions& options, std::string& error);
  // Whether Ctrl-C came during an exchange: the command's exit status is then kExitInterrupted.
  static bool Interrupted() noexcept;

  const GlobalOptions& Options() const noexcept { return options_; }
  const std::string& BaseUrl() const noexcept { return baseUrl_; }
  // The user's navigation filter, or null when no --filter was given.
  KUVIPLMQuorviV2Filter* Filter() const noexcept { return filter_; }
  // The embedded service's structure, or null when an address was given.
  const refindex::ProductStructure* EmbeddedStructure() const noexcept;

  // Forgets what the exchanges of the previous command told.
  void BeginCommand();
  // Whether an exchange since BeginCommand ended without an answer of status 200, and why.
  bool ExchangeFailed() const noexcept { return failed_; }
  const std::string& FailureReason() const noexcept { return failure_; }
  // Where the failed exchange's redirect points (empty when it was none), and the address that
  // would reach the service there when the target ends with the service path that was asked.
  const std::string& RedirectTarget() const noexcept { return redirectTo_; }
  std::string RedirectedBaseUrl() const;
  // What a 200 answer since BeginCommand held when its body is not a JSON document (its title or
  // first bytes, type and size), else empty.
  const std::string& NonJsonAnswer() const noexcept { return nonJson_; }
  // The body of the last 200 answer since BeginCommand when the trace kept it whole (at most
  // KUVOmxHttpExchange::kResponseHeadBytes), else nullopt: answers are read while they arrive,
  // and only a small one can be looked at once more.
  const std::optional<std::string>& SmallAnswer() const noexcept { return smallAnswer_; }
  // The service's error notification since BeginCommand, or empty.
  const std::string& Notification() const noexcept { return notification_; }
  // Prints each request's method and address on stdout as it is sent (the demo's account).
  void EchoRequests(bool echo) noexcept { echo_ = echo; }

private:
  // The embedded service over the options' structure when they give no address; the exit status
  // of Open.
  int StartService(std::string& error);
  // The service's address, the tenant, the connection and the navigation filter.
  void ConfigurePlatform();
  // Takes the notifications, the trace and the progress of every exchange.
  void WatchExchanges();
  void OnExchange(const KUVOmxHttpExchange& exchange);

  GlobalOptions options_;
  std::string baseUrl_;
  std::shared_ptr<const refindex::ProductStructure> structure_;
  std::unique_ptr<refindex::ReferenceServer> server_;
  KUVIPLMQuorviV2Filter* filter_ = nullptr;
  bool connected_ = false;
  bool hooked_ = false;
  std::unique_ptr<KUVOmxHttpScopedCancel> interruptWatch_;

  bool failed_ = false;
  std::string failure_;
  std::string redirectTo_;
  std::string redirectedPath_;  // the service path of the redirected request
  std::string nonJson_;
  std::optional<std::string> smallAnswer_;
  std::string notification_;
  bool echo_ = false;
};

}  // namespace navindex
