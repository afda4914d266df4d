// What an idle program costs: each case starts programs of the build on a
// private Xvfb as a person would, lets them settle, then reads their CPU time
// (user and system, from /proc, every process of the program's group: the
// application's monitor copy included) over an interval of the host's time,
// 10 s by default, KESTREL_IDLE_SECONDS=30 for the long form.
//   gallery            gdi-gallery with its windows shown
//   application_hidden OrvaneAudioCenter at a plain start: only its tray icon
//   application_shown  the same brought forward by a second start
// cpu_percent is of one core for the whole group, top_process_percent the
// busiest process's; the iteration time is the interval.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "bench/served_programs.h"

namespace {

using namespace served;
using Clock = std::chrono::steady_clock;

double IdleSeconds() {
  const char* text = std::getenv("KESTREL_IDLE_SECONDS");
  const double seconds = text != nullptr ? std::atof(text) : 10.0;
  return seconds > 0 ? seconds : 10.0;
}

// CPU ticks (user + system) of each live process of the group.
std::map<pid_t, long long> GroupTicks(pid_t group) {
  std::map<pid_t, long long> ticks;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return ticks;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const size_t close = line.rfind(')');  // the name may hold spaces
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    long long ppid = 0, pgrp = 0, skip = 0, utime = 0, stime = 0;
    fields >> state >> ppid >> pgrp;
    for (int i = 0; i < 8; ++i) fields >> skip;  // session .. cmajflt
    fields >> utime >> stime;
    if (pgrp == group && state != "Z") ticks[pid] = utime + stime;
  }
  closedir(proc);
  return ticks;
}

struct Reading {
  double groupPercent = 0, topPercent = 0;
  size_t processes = 0;
};

Reading MeasureIdle(pid_t group, double seconds) {
  const std::map<pid_t, long long> before = GroupTicks(group);
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const std::map<pid_t, long long> after = GroupTicks(group);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  Reading r;
  long long total = 0, top = 0;
  for (const auto& [pid, ticks] : after) {
    auto it = before.find(pid);
    const long long used = ticks - (it != before.end() ? it->second : 0);
    total += used;
    top = std::max(top, used);
  }
  r.groupPercent = 100.0 * total / tick / elapsed;
  r.topPercent = 100.0 * top / tick / elapsed;
  r.processes = after.size();
  return r;
}

// Waits (up to 60 s of the host's time) until a window of that name shows
// drawn; `bring` starts another copy now and then meanwhile (0: none).
bool WaitPainted(Display* x, const char* title, const std::function<void()>& bring = nullptr) {
  const Clock::time_point start = Clock::now();
  Clock::time_point lastCopy = start;
  while (Clock::now() - start < std::chrono::seconds(60)) {
    const Window window = xwindows::FindNamed(x, DefaultRootWindow(x), title);
    if (window != 0 && Painted(x, window)) return true;
    if (bring && Clock::now() - lastCopy > std::chrono::milliseconds(500)) {
      lastCopy = Clock::now();
      bring();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void Report(benchmark::State& state, const Reading& r) {
  state.counters["cpu_percent"] = r.groupPercent;
  state.counters["top_process_percent"] = r.topPercent;
  state.counters["processes"] = static_cast<double>(r.processes);
}

void BM_IdleGallery(benchmark::State& state) {
  Machine machine;
  if (!StartOrSkip(machine, state, false)) return;
  const pid_t gallery = Spawn({(machine.build / "tools/gdi-gallery/gdi-gallery").string()}, {}, 0);
  const bool shown = gallery != 0 && WaitPainted(machine.x, "Kestrel drawing gallery");
  for (auto _ : state) {
    if (!shown) {
      state.SkipWithError("the gallery did not show within 60 s");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // settled
    const double seconds = IdleSeconds();
    Report(state, MeasureIdle(gallery, seconds));
    state.SetIterationTime(seconds);
  }
  EndGroup(gallery, gallery);
  machine.Stop();
}
BENCHMARK(BM_IdleGallery)->Name("IdleCpu/gallery")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The application, at a plain start or brought forward by further copies.
void IdleApplication(benchmark::State& state, bool bringForward) {
  Machine machine;
  if (!StartOrSkip(machine, state)) return;
  const std::string program = (machine.build / "app/program/OrvaneAudioCenter").string();
  const std::vector<std::string> env = machine.Env(machine.FreshState(0), std::string("\"") + kProgramPath + "\"");
  const pid_t group = Spawn({program}, env, 0);
  bool ready = group != 0;
  if (ready && bringForward) {
    ready = WaitPainted(machine.x, kTitle, [&] {
      const pid_t copy = Spawn({program}, env, group);
      for (int i = 0; copy != 0 && i < 500 && waitpid(copy, nullptr, WNOHANG) != copy; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  for (auto _ : state) {
    if (!ready) {
      state.SkipWithError("the application did not start (or show) within 60 s");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(bringForward ? 3 : 8));  // started and settled
    const double seconds = IdleSeconds();
    Report(state, MeasureIdle(group, seconds));
    state.SetIterationTime(seconds);
  }
  EndGroup(group, group);
  machine.Stop();
}

void BM_IdleApplicationHidden(benchmark::State& state) { IdleApplication(state, false); }
void BM_IdleApplicationShown(benchmark::State& state) { IdleApplication(state, true); }
BENCHMARK(BM_IdleApplicationHidden)
    ->Name("IdleCpu/application_hidden")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(BM_IdleApplicationShown)
    ->Name("IdleCpu/application_shown")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
