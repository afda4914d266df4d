/*
 * Measures what a run cost the host. The meter records the steady clock and the process's user and
 * system processor times when it is made, and Elapsed() subtracts those starting values from fresh
 * readings. DescribeSpeed turns that cost and a virtual duration into the speed line.
 */
#include "tools/kestrel-sim/run_cost.h"

#include <sys/resource.h>

#include <cstdio>

namespace kestrel::sim {
namespace {

// Microseconds become a fraction of a second: {3, 250000} gives 3.25 s.
double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Every thread of the process: the machine's threads do part of the work.
RunCost ProcessTimes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  RunCost cost;
  cost.userSeconds = Seconds(usage.ru_utime);
  cost.systemSeconds = Seconds(usage.ru_stime);
  return cost;
}

}  // namespace

RunCostMeter::RunCostMeter() : wallStart_(std::chrono::steady_clock::now()), start_(ProcessTimes()) {}

RunCost RunCostMeter::Elapsed() const {
  RunCost now = ProcessTimes();
  now.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
  now.userSeconds -= start_.userSeconds;
  now.systemSeconds -= start_.systemSeconds;
  return now;
}

std::string DescribeSpeed(double virtualSeconds, const RunCost& cost) {
  char text[160];
  // A zero wall time prints 0x rather than dividing by zero; 2 s of virtual time over 0.0125 s of
  // wall time prints 160x.
  std::snprintf(text, sizeof(text), "%.0fx real time (wall clock); CPU %.2f s user + %.2f s system",
                cost.wallSeconds > 0 ? virtualSeconds / cost.wallSeconds : 0.0, cost.userSeconds, cost.systemSeconds);
  return text;
}

}  // namespace kestrel::sim
