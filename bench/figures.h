#pragma once
// The figures of the benchmarks: a median with its range over interleaved rounds, printed and,
// when NAVINDEX_BENCH_FIGURES names a file, appended to it as one JSON object per line
// ({"name": ..., "median": ..., "min": ..., "max": ...}), which scripts/bench-json gathers into
// bench.json.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace navbench {

struct Figure {
  double median = 0.0;
  double min = 0.0;
  double max = 0.0;
};

// The median of an odd count is one of the rounds; of an even count, the mean of the middle two.
inline Figure Summarize(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  const double median =
      values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
  return {median, values.front(), values.back()};
}

inline void Record(const std::string& name, const Figure& figure) {
  const char* path = std::getenv("NAVINDEX_BENCH_FIGURES");
  if (!path || !*path) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "{\"name\": \"%s\", \"median\": %.6g, \"min\": %.6g, \"max\": %.6g}\n",
                 name.c_str(), figure.median, figure.min, figure.max);
    std::fclose(file);
  }
}

using Clock = std::chrono::steady_clock;

// The seconds that work takes, once.
template <class Work>
double Seconds(Work&& work) {
  const Clock::time_point start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace navbench
