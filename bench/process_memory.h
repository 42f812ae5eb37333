#pragma once
// The resident memory of the benchmark's own process, from Linux's /proc/self: what the peak
// figures are taken with (peak_memory, stream_benchmark's readings in child processes).
#include <cstdlib>
#include <fstream>
#include <string>

namespace navbench {

// A field of /proc/self/status (VmRSS, VmHWM ...), in kB; -1 when there is none.
inline long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Sets the peak resident set (VmHWM) back to the resident set now.
inline void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

}  // namespace navbench
