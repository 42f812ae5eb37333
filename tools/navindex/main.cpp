// navindex: the command-line client of the navigation index service, on the client library's
// public API, and the reference index service behind it.
#include <iostream>

#include "ClientSession.h"
#include "CommandLine.h"
#include "Commands.h"
#include "ExitStatus.h"
#include "refindex/Serve.h"

int main(int argc, char** argv) {
  navindex::ParsedCommandLine parsed = navindex::ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (!parsed.invocation) return parsed.exitStatus;
  navindex::Invocation& invocation = *parsed.invocation;

  using navindex::Command;
  if (invocation.command == Command::Serve) {
    std::string error;
    auto structure = refindex::LoadStructure(invocation.serve, error);
    if (!structure) {
      std::cerr << "navindex serve: " << error << '\n';
      return navindex::kExitBadData;
    }
    return refindex::Serve(std::move(structure), invocation.serve.server, std::cout, std::cerr);
  }

  navindex::ClientSession session;
  std::string error;
  if (const int status = session.Open(invocation.global, error); status != 0) {
    std::cerr << "navindex: " << error << '\n';
    return status;
  }
  navindex::Report report(invocation.global.json, std::cout);
  navindex::Commands commands(session, report);
  const navindex::QueryOptions& query = invocation.query;
  const auto run = [&] {
    switch (invocation.command) {
      case Command::Expand:
        return commands.Expand(query);
      case Command::Ray:
        return commands.Ray(query);
      case Command::Sphere:
        return commands.Sphere(query);
      case Command::Box:
        return commands.Box(query);
      case Command::Proximity:
        return commands.Shape(query, false);
      case Command::Zone:
        return commands.Shape(query, true);
      case Command::Frustum:
        return commands.Frustum(query);
      case Command::Bbox:
        return commands.Bbox(query);
      case Command::Explore:
        return commands.Explore(query);
      case Command::Attributes:
        return commands.Attributes(query);
      case Command::Status:
        return commands.Status(query);
      case Command::Demo:
        return commands.Demo();
      case Command::Serve:
        break;
    }
    return navindex::kExitUsage;
  };
  const int exitStatus = run();
  // The command has reported the cancelled exchange ("cancelled").
  return navindex::ClientSession::Interrupted() ? navindex::kExitInterrupted : exitStatus;
}
