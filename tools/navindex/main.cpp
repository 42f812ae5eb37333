// navindex: the command-line client of the navigation index service.
#include <CLI/CLI.hpp>
#include <iostream>

#include "refindex/Serve.h"

int main(int argc, char** argv) {
  CLI::App app{"navindex: ask a navigation index service, or serve one"};
  app.require_subcommand(1);

  refindex::ServeOptions serve;
  std::size_t synthetic = 0;
  CLI::App* serveCommand =
      app.add_subcommand("serve", "run the reference index service until Ctrl-C");
  serveCommand
      ->add_option("--data", serve.dataFile, "product structure file (default: the bundled sample)")
      ->check(CLI::ExistingFile);
  auto* syntheticOption = serveCommand
                              ->add_option("--synthetic", synthetic,
                                           "serve a generated structure of about N occurrences")
                              ->excludes("--data");
  serveCommand->add_option("--seed", serve.seed, "seed of the generated structure")
      ->capture_default_str();
  serveCommand->add_option("--host", serve.server.host, "address to listen on")
      ->capture_default_str();
  serveCommand->add_option("--port", serve.server.port, "port to listen on (0: any free port)")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  serveCommand
      ->add_option("--max-body-bytes", serve.server.maxBodyBytes, "largest request body accepted")
      ->capture_default_str();
  serveCommand->add_option("--threads", serve.server.threads, "threads answering requests")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));

  CLI11_PARSE(app, argc, argv);
  if (serveCommand->parsed()) {
    if (syntheticOption->count() > 0) serve.synthetic = synthetic;
    return refindex::Serve(serve, std::cout, std::cerr);
  }
  return 0;
}
