#pragma once
// navindex's command line: the commands of CommandTable.h and the global options, their help, the
// environment variables that stand in for options, and every check that can be made before
// anything is sent. The commands that need no service (help, --version, completion) end here.
#include <iosfwd>
#include <optional>
#include <string>

#include "CommandTable.h"

namespace navindex {

// Reads the command line. An invocation to carry out (by its command's run function), or the
// exit status of a run that ends here: after help, the version or a completion script on out
// (0), or a usage error on err (64).
struct ParsedCommandLine {
  std::optional<Invocation> invocation;
  int exitStatus = 0;
};
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err);

// The commands' names closest to word (at most two edits away, or starting with it), for "did
// you mean"; empty when none is near.
std::string NearestCommand(const std::string& word);

}  // namespace navindex
