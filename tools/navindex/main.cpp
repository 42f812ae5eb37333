// navindex: the command-line client of the navigation index service, on the client library's
// public API, and the reference index service behind it.
#include <iostream>

#include "CommandLine.h"

int main(int argc, char** argv) {
  const navindex::ParsedCommandLine parsed =
      navindex::ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (!parsed.invocation) return parsed.exitStatus;
  return parsed.invocation->command->run(*parsed.invocation);
}
