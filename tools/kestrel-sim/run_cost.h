// What a run cost the host: wall time, and the process's processor time
// split into user and system, for the report's "speed" line.
#pragma once
#include <chrono>
#include <string>

namespace kestrel::sim {

struct RunCost {
  double wallSeconds = 0;
  double userSeconds = 0;
  double systemSeconds = 0;
};

// Starts measuring when made; Elapsed() gives the cost since then.
class RunCostMeter {
 public:
  RunCostMeter();
  RunCost Elapsed() const;

 private:
  std::chrono::steady_clock::time_point wallStart_;
  RunCost start_;
};

// "160x real time (wall clock); CPU 0.35 s user + 0.02 s system": the
// speed is virtual time over wall time, as the README gives it.
std::string DescribeSpeed(double virtualSeconds, const RunCost& cost);

}  // namespace kestrel::sim
