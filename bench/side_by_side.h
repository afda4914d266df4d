// Side-by-side timing of our implementation and a peer library on the same
// job in one run: each benchmark iteration runs both once, alternating, and
// reads the thread's CPU clock around each, so the ratio is CPU against CPU.
#pragma once
#include <benchmark/benchmark.h>

#include <ctime>

namespace kbench {

inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

class SideBySide {
 public:
  // One round: ours, then the peer. The iteration's manual time is ours.
  template <typename Ours, typename Peer>
  void Round(benchmark::State& state, Ours&& ours, Peer&& peer) {
    const double start = ThreadCpuSeconds();
    ours();
    const double middle = ThreadCpuSeconds();
    peer();
    const double stop = ThreadCpuSeconds();
    ours_ += middle - start;
    peer_ += stop - middle;
    state.SetIterationTime(middle - start);
  }

  // Counters: CPU per round of each (microseconds) and ours / peer.
  void Report(benchmark::State& state) const {
    const double rounds = static_cast<double>(state.iterations());
    if (rounds == 0 || peer_ <= 0) return;
    state.counters["ours_us"] = 1e6 * ours_ / rounds;
    state.counters["peer_us"] = 1e6 * peer_ / rounds;
    state.counters["ratio"] = ours_ / peer_;
  }

 private:
  double ours_ = 0;
  double peer_ = 0;
};

}  // namespace kbench
