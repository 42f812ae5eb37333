#pragma once
// navindex's commands, one entry each: its name and help, the global options it reads, a
// function that adds its own options, what is checked once the whole line is read, and its run
// function. A new command is one entry of the table plus its run function; the command line, its
// help, the completion scripts and the manual page follow the table.
#include <span>
#include <string>

#include "ClientSession.h"
#include "Commands.h"
#include "refindex/Serve.h"

namespace CLI {
class App;
}

namespace navindex {

// The global options, as a set: each command reads some of them.
enum GlobalOption : unsigned {
  kUrl = 1U << 0,
  kData = 1U << 1,
  kTenant = 1U << 2,
  kContext = 1U << 3,
  kUser = 1U << 4,
  kJson = 1U << 5,
  kShowRequest = 1U << 6,
  kTrace = 1U << 7,
  kFilter = 1U << 8,
  kSvg = 1U << 9,
  kPlan = 1U << 10,
};
inline constexpr unsigned kLastGlobal = kPlan;
// What every command of the client reads.
inline constexpr unsigned kClient =
    kUrl | kData | kTenant | kContext | kUser | kJson | kShowRequest | kTrace;
// What a command that draws a plan view reads.
inline constexpr unsigned kDrawn = kSvg | kPlan;
inline constexpr unsigned kEveryGlobal = kClient | kFilter | kDrawn;

struct CommandEntry;

// What a command line asks for, every value checked.
struct Invocation {
  const CommandEntry* command = nullptr;
  GlobalOptions global;
  QueryOptions query;
  refindex::ServeOptions serve;
};

struct CommandEntry {
  const char* name;
  const char* help;  // one line, in the main help's list of commands
  unsigned globals;  // the global options it reads
  // Adds the command's own options to command, bound to the invocation's values; null: none.
  void (*addOptions)(CLI::App& command, Invocation& invocation);
  // What is wrong with options that are checked together, or empty; run after the options'
  // own checks and the global ones. Null: nothing to check.
  std::string (*check)(const Invocation& invocation);
  // Carries the command out, and gives its exit status (ExitStatus.h).
  int (*run)(const Invocation& invocation);
};

// The commands, in the order the help lists them.
std::span<const CommandEntry> CommandTable();

}  // namespace navindex
