// The OrvaneAudioCenter program's start to its first painted frame, as a
// person sees it: kestrel-host serves the simulated machine with an R307
// plugged (started once), and each round starts the program as a process of
// its own on a private Xvfb with a fresh copy of its installed files, then
// waits until the main window's grab from the screen shows something. The
// main window starts hidden (only the tray icon shows), so, as a person
// starting the program again would, further copies are started one after
// the other until it shows: the figure includes one such copy's start.
// Build dir and programs come from the build (KESTREL_BUILD_DIR); without
// Xvfb the benchmark reports an error and skips.
#include <benchmark/benchmark.h>

#include "bench/served_programs.h"

namespace {

using namespace served;
using Clock = std::chrono::steady_clock;

void BM_ProgramStartToFirstPaintedFrame(benchmark::State& state) {
  Machine machine;
  if (!StartOrSkip(machine, state)) return;
  const std::string program = (machine.build / "app/program/OrvaneAudioCenter").string();
  const std::string commandLine = std::string("\"") + kProgramPath + "\"";
  int round = 0;
  double copies = 0;
  for (auto _ : state) {
    const fs::path folder = machine.FreshState(round++);
    const std::vector<std::string> env = machine.Env(folder, commandLine);
    const Clock::time_point start = Clock::now();
    const pid_t first = Spawn({program}, env, 0);
    pid_t group = first, bring = 0;
    Clock::time_point lastCopy = start;
    bool shown = false;
    // Up to 30 s of the host's time for the window to show.
    while (first != 0 && Clock::now() - start < std::chrono::seconds(30)) {
      const Window window = xwindows::FindNamed(machine.x, DefaultRootWindow(machine.x), kTitle);
      if (window != 0 && Painted(machine.x, window)) {
        shown = true;
        break;
      }
      if (bring != 0 && waitpid(bring, nullptr, WNOHANG) == bring) bring = 0;
      // One copy at a time, 100 ms apart, so that they do not crowd out the first.
      if (bring == 0 && Clock::now() - lastCopy > std::chrono::milliseconds(100)) {
        lastCopy = Clock::now();
        // Another copy, in the round's group (a new one if the first copy
        // already left it, which happens when a copy won the start).
        bring = Spawn({program}, env, group);
        if (bring == 0) bring = group = Spawn({program}, env, 0);
        copies += 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    EndGroup(group, bring);
    if (group != first) EndGroup(first, first);
    waitpid(first, nullptr, WNOHANG);
    fs::remove_all(folder);
    if (!shown) {
      state.SkipWithError("the main window did not show within 30 s");
      break;
    }
  }
  state.counters["copies_per_start"] = benchmark::Counter(copies, benchmark::Counter::kAvgIterations);
  machine.Stop();
}
BENCHMARK(BM_ProgramStartToFirstPaintedFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
