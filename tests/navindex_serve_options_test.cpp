// The serve command's option for the occurrence cap, as a user gives it: a structure above it is
// refused before anything listens, a cap that is no count is a usage error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "navindex_process.h"

namespace {

TEST(NavindexServeOptions, MaxOccurrencesRefusesLargerStructures) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string errorPart;
  };
  const std::vector<Case> cases = {
      {{"serve", "--synthetic", "5000", "--max-occurrences", "1000"},
       65,
       "navindex serve: roots[0] (SYNTH.ROOT): more than 1000 occurrences in all, the cap that "
       "serve's --max-occurrences sets\n"},
      {{"serve", "--max-occurrences", "92"},
       65,
       "navindex serve: bundled sample: roots[1] (PROTO): more than 92 occurrences in all"},
      {{"serve", "--max-occurrences", "0"}, 64, "--max-occurrences"},
      {{"serve", "--max-occurrences", "many"}, 64, "--max-occurrences"},
  };
  for (const Case& c : cases) {
    const navtest::Outcome outcome = navtest::Navindex(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.arguments.back() << ": " << outcome.err;
    EXPECT_NE(outcome.err.find(c.errorPart), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "") << c.arguments.back();
  }
}

}  // namespace
