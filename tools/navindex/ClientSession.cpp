#include "ClientSession.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ExitStatus.h"
#include "Report.h"
#include "navindex/KUVConnection.h"
#include "navindex/KUVDialogs.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVSystem.h"
#include "refindex/Serve.h"

namespace navindex {

namespace {

// Registers one connected instance with the security context and user of the options.
void Connect(const GlobalOptions& options) {
  auto* parameters = new KUVPLMConnectionParameters();
  parameters->SetParameterValue(SECURITY_CONTEXT, KUVUnicodeString(options.securityContext));
  parameters->SetParameterValue(AUTHENT_USER, KUVUnicodeString(options.user));
  auto* instance = new KUVPLMConnectionInstance(S_OK, parameters);
  auto* service = new KUVPLMConnectionService();
  service->AddInstance(instance);
  KUVPLMComponentServices::SetConnectionService(service);
  // The releases drop this function's own references after each object has been handed to its
  // holder; from then on the registered service has to keep the chain alive.
  service->Release();
  instance->Release();
  parameters->Release();
}

// The path of an address, without its query.
std::string_view PathOf(std::string_view url) {
  url = url.substr(0, url.find('?'));
  const std::size_t scheme = url.find("://");
  const std::size_t path = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  return path == std::string_view::npos ? std::string_view() : url.substr(path);
}

// The path of a service address after the base address's: "/qvservlet/...".
std::string ServicePath(std::string_view uri, std::string_view baseUrl) {
  const std::string_view path = PathOf(uri);
  const std::string_view base = PathOf(baseUrl);
  if (path.size() <= base.size() || path.substr(0, base.size()) != base) return {};
  return std::string(path.substr(base.size()));
}

// Whether the first bytes of an answer can begin a JSON document (the reading decides the rest).
bool LooksLikeJson(std::string_view head) {
  const std::size_t first = head.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && (head[first] == '{' || head[first] == '[');
}

std::string Size(long long bytes) {
  char text[32];
  // Units are decimal, with a change at ten thousand of the smaller one: 9999 gives "9999 B",
  // 10000 gives "10.0 kB" and 12345678 gives "12.3 MB".
  if (bytes < 10'000) {
    std::snprintf(text, sizeof text, "%lld B", bytes);
  } else if (bytes < 10'000'000) {
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

std::string Duration(double seconds) {
  char text[32];
  if (seconds < 1.0) {
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  }
  return text;
}

// Ctrl-C. The handler only touches lock-free atomics and calls _exit, which is all a signal
// handler may do; it may run on any thread of the process (the embedded service has its own).
KUVOmxHttpCancel gInterrupt;
std::atomic<bool> gInExchange{false};
// Set by the first Ctrl-C that cancels an exchange and never cleared, so it holds across commands
// for the rest of the process.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
struct sigaction gPreviousInterrupt {};

void OnInterrupt(int) {
  // The atomic exchange returns the old value: the first Ctrl-C during a request finds false and
  // asks for the cancel, a second finds true and falls through to _exit. Outside a request the
  // flag is not touched.
  if (gInExchange.load() && !gInterrupted.exchange(true)) {
    gInterrupt.Request();
    return;
  }
  _exit(kExitInterrupted);
}

void TakeInterrupts() {
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &gPreviousInterrupt);
}

// A command that goes on to another exchange after Ctrl-C cancelled one ends here, rather than
// having every further exchange fail in turn.
[[noreturn]] void EndInterrupted() {
  // _Exit runs no destructors and need not flush any stream, so what the command has printed is
  // flushed by hand.
  std::cout << std::flush;
  std::cerr << "navindex: cancelled\n" << std::flush;
  std::_Exit(kExitInterrupted);
}

// The trace line of an answered exchange, on stderr.
void Trace(const KUVOmxHttpExchange& exchange) {
  std::cerr << exchange.method << ' ' << exchange.uri << ": "
            << (exchange.status ? "status " + std::to_string(exchange.status)
                                : std::string("no answer"))
            << ", " << Size(exchange.requestBytes) << " sent, " << Size(exchange.responseBytes)
            << " received, " << Duration(exchange.seconds);
  if (!exchange.error.empty()) std::cerr << " (" << exchange.error << ')';
  if (!exchange.redirectTo.empty() && exchange.error.find(exchange.redirectTo) == std::string::npos)
    std::cerr << " (moved to " << exchange.redirectTo << ')';
  std::cerr << '\n';
}

// A hook that keeps one line on stderr up to date with how much of an answer has arrived, from
// its first second on, and clears it at the end.
KUVOmxHttpProgressHook ProgressLine() {
  return [shown = false](const KUVOmxHttpProgress& progress) mutable {
    if (progress.finished) {
      if (shown) std::cerr << "\r\033[K" << std::flush;
      shown = false;
      return;
    }
    if (progress.seconds < 1.0) return;
    const double rate = static_cast<double>(progress.receivedBytes) / progress.seconds;
    std::cerr << "\r\033[Kreceiving: " << Size(progress.receivedBytes) << " at "
              << Size(static_cast<long long>(rate)) << "/s" << std::flush;
    shown = true;
  };
}

}  // namespace

bool ClientSession::Interrupted() noexcept {
  return gInterrupted.load();
}

// The hooks and the sink capture this, so they are withdrawn before the members they write to go
// away. The flags make the steps fit a session whose Open returned early.
ClientSession::~ClientSession() {
  if (interruptWatch_) {
    sigaction(SIGINT, &gPreviousInterrupt, nullptr);
    interruptWatch_.reset();
  }
  if (hooked_) {
    KUVOmxHttpSetTraceHook({});
    KUVOmxHttpSetProgressHook({});
    KUVSetNotificationSink({});
  }
  if (connected_) KUVPLMComponentServices::SetConnectionService(nullptr);
  if (filter_) filter_->Release();
  server_.reset();
  HLMSysApplicationArguments::Clear();
}

int ClientSession::Open(const GlobalOptions& options, std::string& error) {
  interruptWatch_ = std::make_unique<KUVOmxHttpScopedCancel>(gInterrupt);
  TakeInterrupts();
  options_ = options;
  if (const int status = StartService(error); status != 0) return status;
  ConfigurePlatform();
  WatchExchanges();
  return 0;
}

int ClientSession::StartService(std::string& error) {
  baseUrl_ = options_.url;
  if (!baseUrl_.empty()) {
    if (options_.dataFile.empty()) return 0;
    error = "--data serves the embedded service; it does not apply with --url";
    return kExitUsage;
  }
  refindex::ServeOptions serve;
  serve.dataFile = options_.dataFile;
  structure_ = refindex::LoadStructure(serve, error);
  if (!structure_) return kExitBadData;
  if (const std::string warning = structure_->FilterAttributesWarning(); !warning.empty())
    std::cerr << "navindex: warning: " << warning << '\n';
  server_ = std::make_unique<refindex::ReferenceServer>(structure_);
  if (!server_->Start(error)) return kExitNoAnswer;
  baseUrl_ = server_->BaseUrl();
  return 0;
}

void ClientSession::ConfigurePlatform() {
  std::vector<HLMSysApplicationArguments::Argument> arguments{{"Url", baseUrl_}};
  if (!options_.tenant.empty()) arguments.emplace_back("tenant", options_.tenant);
  HLMSysApplicationArguments::Set(std::move(arguments));
  Connect(options_);
  connected_ = true;
  if (options_.filters.empty()) return;
  filter_ = new KUVIPLMQuorviV2Filter();
  for (const std::string& text : options_.filters) {
    KUVOmxAny parsed;
    KUVOmxJson::parse(KUVOmxUTF8String(std::string_view(text)), parsed);
    filter_->AddJsonFilter(KUVOmxJsonObject(parsed));
  }
}

void ClientSession::WatchExchanges() {
  // The service's error notifications are kept for the command's verdict instead of a dialog.
  KUVSetNotificationSink([this](const KUVNotification& notification) {
    if (notification_.empty()) notification_ = notification.message.str();
  });
  KUVOmxHttpSetTraceHook([this](const KUVOmxHttpExchange& exchange) { OnExchange(exchange); },
                         options_.showRequest);
  // A progress line for answers that take more than a second, only where someone watches.
  if (isatty(STDERR_FILENO)) KUVOmxHttpSetProgressHook(ProgressLine());
  hooked_ = true;
}

void ClientSession::OnExchange(const KUVOmxHttpExchange& exchange) {
  if (exchange.phase == KUVOmxHttpExchange::Phase::Sent) {
    if (gInterrupted.load()) EndInterrupted();
    gInExchange = true;
    if (echo_) std::cout << "   " << exchange.method << ' ' << exchange.uri << '\n' << std::flush;
    if (options_.showRequest)
      std::cerr << exchange.method << ' ' << exchange.uri << '\n'
                << PrettyJson(exchange.requestBody) << '\n';
    return;
  }
  gInExchange = false;
  if (exchange.status != 200 && !failed_) {
    failed_ = true;
    failure_ = exchange.error.empty() ? "HTTP " + std::to_string(exchange.status) : exchange.error;
    redirectTo_ = exchange.redirectTo;
    redirectedPath_ = ServicePath(exchange.uri, baseUrl_);
  }
  if (exchange.status == 200) {
    smallAnswer_.reset();
    if (exchange.responseBytes <= static_cast<long long>(KUVOmxHttpExchange::kResponseHeadBytes))
      smallAnswer_ = exchange.responseHead;
  }
  if (exchange.status == 200 && nonJson_.empty() && !LooksLikeJson(exchange.responseHead))
    nonJson_ =
        KUVOmxHttpDescribeBody(exchange.responseHead, exchange.contentType, exchange.responseBytes);
  if (options_.trace) Trace(exchange);
}

const refindex::ProductStructure* ClientSession::EmbeddedStructure() const noexcept {
  return structure_.get();
}

void ClientSession::BeginCommand() {
  failed_ = false;
  failure_.clear();
  redirectTo_.clear();
  redirectedPath_.clear();
  nonJson_.clear();
  smallAnswer_.reset();
  notification_.clear();
}

std::string ClientSession::RedirectedBaseUrl() const {
  // Without its query, the address asked was the base address and a service path: a target
  // that ends with that path names the base address the service moved to.
  if (redirectedPath_.empty() || redirectTo_.size() <= redirectedPath_.size() ||
      redirectTo_.compare(redirectTo_.size() - redirectedPath_.size(), std::string::npos,
                          redirectedPath_) != 0)
    return {};
  return redirectTo_.substr(0, redirectTo_.size() - redirectedPath_.size());
}

}  // namespace navindex
