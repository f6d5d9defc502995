#pragma once
// The process's peak resident memory, for benchmarks that show it stays flat in the size of
// what they move.
//
//   state.counters["peak_rss_mb"] = static_cast<double>(bench::peakRssKiB()) / 1024.0;

#include <fstream>
#include <string>

namespace mirelvoss::bench {

// A field of /proc/self/status in KiB ("VmHWM:", "VmRSS:"); -1 when it cannot be read.
inline long statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// The resident set of the process now (VmRSS), in KiB; -1 when it cannot be read.
inline long residentKiB() {
  return statusKiB("VmRSS:");
}

// The peak resident set of the process so far (VmHWM), in KiB; -1 when it cannot be read.
inline long peakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace mirelvoss::bench
