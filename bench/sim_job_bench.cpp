// The main job's cost on the simulated machine: 60 s of the built-in 48 kHz
// stereo signal through the whole render road, as `kestrel-sim --set
// reverb=off --seconds 60` plays it (R307, pass-through chain), timed around
// the run as the program's "speed" line is. Besides wall time it reports the
// process's CPU time split into user and system and its context switches per
// virtual second (getrusage), which show how much of the run goes into
// handing control between host threads rather than into audio work.
// Pin it to one core to compare with the figures in the README:
//   taskset -c 2 build/bench/kestrel_sim_job_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/kestrel-sim/pcm_input.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/render_pin.h"
#include "tools/kestrel-sim/sim_machine.h"
#include "tools/kestrel-sim/sim_options.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace {

constexpr double kSeconds = 60.0;
constexpr uint32_t kRate = 48000;
constexpr uint16_t kChannels = 2;

struct Usage {
  double user = 0;
  double system = 0;
  long switches = 0;
  long voluntary = 0;  // the process gave up the processor (a wait); the rest it was preempted
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

Usage ProcessUsage() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return {Seconds(r.ru_utime), Seconds(r.ru_stime), r.ru_nvcsw + r.ru_nivcsw, r.ru_nvcsw};
}

void BM_SimJobStereo48kReverbOff(benchmark::State& state) {
  using namespace kestrel::sim;
  double wall = 0, user = 0, system = 0, virtualSeconds = 0;
  long switches = 0, voluntary = 0;
  for (auto _ : state) {
    SimMachine machine;
    std::string error;
    PlayableFormats playable;
    const FamilyChoice& family = *FindFamily("r307");
    const std::vector<std::string> settings = {"reverb=off"};
    bool started = machine.Boot(&error);
    if (started) PrepareSettings(machine, settings);
    if (!started || !machine.PlugAndStart(family, &error) || !ReadPlayableFormats(machine, &playable, &error)) {
      state.SkipWithError(("the machine did not start: " + error).c_str());
      return;
    }
    std::vector<std::string> engine = {"speakers=" + std::to_string(SpeakersForLayout(kChannels, 0, playable.deviceChannels))};
    engine.insert(engine.end(), settings.begin(), settings.end());
    if (!ApplySettings(machine, engine, &error)) {
      state.SkipWithError(error.c_str());
      machine.Shutdown();
      return;
    }
    auto input = BuiltInInput(kRate, kChannels, kSeconds);
    RenderSettings run;
    run.input = input.get();
    run.outputPath = "/dev/null";
    run.progressEvery = 0;
    RenderReport report;

    const Usage before = ProcessUsage();
    const auto start = std::chrono::steady_clock::now();
    const bool played = RunRender(machine, playable, run, nullptr, &report, &error);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Usage after = ProcessUsage();
    machine.Shutdown();
    if (!played) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(elapsed);
    wall += elapsed;
    user += after.user - before.user;
    system += after.system - before.system;
    switches += after.switches - before.switches;
    voluntary += after.voluntary - before.voluntary;
    virtualSeconds += report.virtualSeconds;
  }
  const double cpu = user + system;
  state.counters["wall_s"] = wall;
  state.counters["user_s"] = user;
  state.counters["sys_s"] = system;
  state.counters["sys_share_pct"] = cpu > 0 ? 100.0 * system / cpu : 0.0;
  state.counters["x_real_time_wall"] = wall > 0 ? virtualSeconds / wall : 0.0;
  state.counters["x_real_time_cpu"] = cpu > 0 ? virtualSeconds / cpu : 0.0;
  state.counters["switches_per_virtual_s"] = virtualSeconds > 0 ? static_cast<double>(switches) / virtualSeconds : 0.0;
  state.counters["voluntary_per_virtual_s"] = virtualSeconds > 0 ? static_cast<double>(voluntary) / virtualSeconds : 0.0;
}
BENCHMARK(BM_SimJobStereo48kReverbOff)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
