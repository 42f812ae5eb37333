#include "refindex/Serve.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "refindex/SampleStructure.h"
#include "refindex/Synthetic.h"

namespace refindex {

std::shared_ptr<const ProductStructure> LoadStructure(const ServeOptions& options,
                                                      std::string& error) {
  if (options.synthetic)
    return ProductStructure::Build(SyntheticStructure(*options.synthetic, options.seed), error,
                                   options.maxOccurrences);
  if (options.dataFile.empty())
    return ProductStructure::Load(SampleStructureText(), "bundled sample", error,
                                  options.maxOccurrences);
  if (options.dataFile == "-") {
    std::ostringstream text;
    text << std::cin.rdbuf();
    if (std::cin.bad()) {
      error = "standard input: cannot be read";
      return nullptr;
    }
    return ProductStructure::Load(text.str(), "standard input", error, options.maxOccurrences);
  }
  std::ifstream file(options.dataFile, std::ios::binary);
  if (!file) {
    error = options.dataFile + ": cannot be read";
    return nullptr;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    error = options.dataFile + ": cannot be read";
    return nullptr;
  }
  return ProductStructure::Load(text.str(), options.dataFile, error, options.maxOccurrences);
}

void PrintRoots(const ProductStructure& structure, std::ostream& out) {
  for (const Root& root : structure.Roots()) {
    out << "root " << structure.References()[root.reference].physicalId << ": "
        << root.occurrences.size() << " occurrences";
    if (!root.securityContexts.empty()) {
      out << " (seen by";
      for (const std::string& context : root.securityContexts) out << ' ' << context;
      out << ')';
    }
    out << '\n';
  }
}

namespace {

// Descriptors the server keeps besides its connections: the listening socket, the event queue,
// the data file.
constexpr rlim_t kSpareDescriptors = 64;

// Each connection holds a descriptor, and the soft limit is often 1,024: it is raised toward the
// hard limit, so that the connection limit can be reached. The reason when it cannot be.
std::string RaiseDescriptorLimit(std::size_t connections) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  const rlim_t wanted = static_cast<rlim_t>(connections) + kSpareDescriptors;
  const rlim_t reachable = std::min(wanted, limit.rlim_max);
  if (limit.rlim_cur < reachable) {
    limit.rlim_cur = reachable;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur >= wanted) return {};
  return "the process may open " + std::to_string(limit.rlim_cur) +
         " descriptors: fewer connections than --max-connections " + std::to_string(connections) +
         " can be open; the others wait in the listen backlog";
}

}  // namespace

int Serve(std::shared_ptr<const ProductStructure> structure, const ServerOptions& options,
          std::ostream& out, std::ostream& err) {
  std::string error;
  // The signals are taken by this thread alone, with sigwait: block them before the server
  // starts its threads, which inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (const std::string warning = structure->FilterAttributesWarning(); !warning.empty())
    err << "navindex serve: warning: " << warning << '\n';
  if (const std::string warning = RaiseDescriptorLimit(options.maxConnections); !warning.empty())
    err << "navindex serve: warning: " << warning << '\n';
  ReferenceServer server(structure, options);
  if (!server.Start(error)) {
    err << "navindex serve: " << error << '\n';
    return 1;
  }
  out << "listening on " << server.BaseUrl() << '\n';
  PrintRoots(*structure, out);
  out.flush();
  int received = 0;
  sigwait(&signals, &received);
  server.Stop();
  out << "stopped\n";
  return 0;
}

}  // namespace refindex
