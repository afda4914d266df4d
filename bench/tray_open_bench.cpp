// The application opened from its tray icon, as a person opens it: each
// round starts OrvaneAudioCenter (kestrel-host serving an R307, started
// once, on a private Xvfb, a fresh copy of the installed files), waits for
// its icon in the notification area, double-clicks it through XTest and
// waits until the main window's place on the screen shows something.
//   seconds (the iteration time)  start to the first shown frame
//   icon_s                        start to the icon on the screen
//   double_click_to_frame_s       the double click to the first shown frame
// Without Xvfb the benchmark reports an error and skips.
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>

#include "bench/served_programs.h"

namespace {

using namespace served;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The first icon of the presenter's notification area; 0 when none shows.
Window TrayIcon(Display* x) {
  const Window area = xwindows::FindNamed(x, DefaultRootWindow(x), "Notification area");
  if (area == 0) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x, area, &root, &parent, &children, &count) == 0) return 0;
  const Window icon = count > 0 ? children[0] : 0;
  if (children != nullptr) XFree(children);
  return icon;
}

void DoubleClick(Display* x, Window window) {
  XWindowAttributes attributes;
  Window child = 0;
  int left = 0, top = 0;
  if (!XGetWindowAttributes(x, window, &attributes) ||
      !XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &left, &top, &child)) {
    return;
  }
  XTestFakeMotionEvent(x, DefaultScreen(x), left + attributes.width / 2, top + attributes.height / 2, CurrentTime);
  for (int i = 0; i < 2; ++i) {
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
  }
  XSync(x, False);
}

// Polls (up to 60 s of the host's time) until `found` gives a window.
template <typename Find>
Window Await(Find found) {
  const Clock::time_point start = Clock::now();
  while (Since(start) < 60) {
    if (const Window w = found()) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}

void BM_TrayIconToFirstShownFrame(benchmark::State& state) {
  Machine machine;
  if (!StartOrSkip(machine, state)) return;
  const std::string program = (machine.build / "app/program/OrvaneAudioCenter").string();
  const std::string commandLine = std::string("\"") + kProgramPath + "\"";
  int round = 0;
  double icon = 0, frame = 0;
  for (auto _ : state) {
    const std::vector<std::string> env = machine.Env(machine.FreshState(round++), commandLine);
    const Clock::time_point start = Clock::now();
    const pid_t group = Spawn({program}, env, 0);
    const Window tray = group != 0 ? Await([&] { return TrayIcon(machine.x); }) : 0;
    if (tray == 0) {
      EndGroup(group, group);
      state.SkipWithError("no tray icon within 60 s");
      break;
    }
    const double iconSeconds = Since(start);
    const Clock::time_point click = Clock::now();
    DoubleClick(machine.x, tray);
    const Window shown = Await([&] {
      const Window w = xwindows::FindNamed(machine.x, DefaultRootWindow(machine.x), kTitle);
      return w != 0 && Painted(machine.x, w) ? w : 0;
    });
    const double total = Since(start), clickSeconds = Since(click);
    EndGroup(group, group);
    if (shown == 0) {
      state.SkipWithError("the double click showed no window within 60 s");
      break;
    }
    state.SetIterationTime(total);
    icon += iconSeconds;
    frame += clickSeconds;
  }
  if (round > 0) {
    state.counters["icon_s"] = icon / round;
    state.counters["double_click_to_frame_s"] = frame / round;
  }
  machine.Stop();
}
BENCHMARK(BM_TrayIconToFirstShownFrame)
    ->Name("TrayOpen/start_to_first_shown_frame")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);

}  // namespace
