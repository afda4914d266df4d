// A process's resident memory, as the kernel counts it: for benchmarks,
// which measure memory; tests judge the host's own counters instead.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace ktest {

// The resident set ("VmRSS:") of process `pid`, or with "VmHWM:" its peak
// since the last ResetPeakResident, in bytes; 0 when it cannot be read.
inline size_t ResidentBytes(pid_t pid = getpid(), const char* field = "VmRSS:") {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = field;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoul(line.substr(prefix.size())) * 1024;
  }
  return 0;
}

inline size_t PeakResidentBytes() { return ResidentBytes(getpid(), "VmHWM:"); }

// Starts this process's peak over from its present resident set.
inline void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double Mebibytes(size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace ktest
