// The application used by hand, timed: kestrel-host serving an R307 on a
// private Xvfb, input through XTest at the places on the screen.
// TrayOpen/start_to_first_shown_frame: each round starts OrvaneAudioCenter
// (a fresh copy of the installed files), waits for its icon in the
// notification area, double-clicks it and waits until the main window's
// place on the screen shows something.
//   seconds (the iteration time)  start to the first shown frame
//   icon_s                        start to the icon on the screen
//   double_click_to_frame_s       the double click to the first shown frame
// TrayOpen/settled_double_click_to_first_shown_frame: the same, the double
// click given once the application has settled after its start.
// Tab/click_to_page/tab:N: each round clicks the main window's tab N (Main,
// Mixer, Effect, Karaoke) after another one and times the click to its page
// painted whole; `first_click_ms` is its first showing.
// Click/mute_to_device: with a 1 kHz tone playing (kestrel-play) and the
// host recording the device, each round clicks MUTE once (muting and
// unmuting in turn) and times the click's X event to the change in the
// recording's last 10 ms (silence, or the tone back); `clicks_given_again`
// counts clicks that changed nothing within 5 s and were given again.
// Drag/wheel_to_device: the application's log on, each round drags the
// volume wheel's thumb from full along its rim, eight steps of 4 degrees
// down and nine back up past full (held at full by the wheel's gap), a move
// each 16 ms as a quick hand's mouse gives them, and times the release to the application's set of full
// volume (its log's line; the device follows a set within one render
// period):
//   positions_read    wheel positions the application read from the drag
//   positions_set     volume sets it made for them
//   ms_per_position   the press to that last set, per position read
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench/served_programs.h"
#include "tests/support/growing_recording.h"
#include "tests/support/main_window_spots.h"

namespace {

using namespace served;
using Clock = std::chrono::steady_clock;
namespace spots = ktest::app_spots;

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

// The main window once it has painted (0 when it never does).
Window AwaitPaintedMainWindow(Display* x) {
  return Await([&] {
    const Window w = xwindows::FindNamed(x, DefaultRootWindow(x), kTitle);
    return w != 0 && Painted(x, w) ? w : 0;
  });
}

// The main window opened as a person does: a double click on the tray icon.
Window OpenFromTray(Display* x, pid_t group) {
  const Window tray = group != 0 ? Await([&] { return TrayIcon(x); }) : 0;
  if (tray == 0) return 0;
  DoubleClick(x, tray);
  return AwaitPaintedMainWindow(x);
}

// The CPU time `pid` has used, in clock ticks; -1 when it is gone.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  const size_t end = line.rfind(')');  // the name may hold spaces
  if (end == std::string::npos) return -1;
  std::istringstream fields(line.substr(end + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return user + system;
}

// Until `pid` has used no CPU for half a second (up to 60 s): its start-up done.
bool AwaitIdle(pid_t pid) {
  const Clock::time_point start = Clock::now();
  for (long was = CpuTicks(pid); was >= 0 && Since(start) < 60;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long now = CpuTicks(pid);
    if (now == was) return true;
    was = now;
  }
  return false;
}


// Each round starts the program afresh and double-clicks its icon, at once
// or, when `settled`, once the application has finished starting (idle, as
// when a person opens it from the tray after log-on). The round's time is
// the start to the first shown frame, or the double click to it when settled.
void BM_TrayOpen(benchmark::State& state, bool settled) {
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
    const double iconSeconds = Since(start);
    if (tray == 0 || (settled && !AwaitIdle(group))) {
      EndGroup(group, group);
      state.SkipWithError("no tray icon, or the application never settled, within 60 s");
      break;
    }
    const Clock::time_point click = Clock::now();
    DoubleClick(machine.x, tray);
    const Window shown = AwaitPaintedMainWindow(machine.x);
    const double total = Since(start), clickSeconds = Since(click);
    EndGroup(group, group);
    if (shown == 0) {
      state.SkipWithError("the double click showed no window within 60 s");
      break;
    }
    state.SetIterationTime(settled ? clickSeconds : total);
    icon += iconSeconds;
    frame += clickSeconds;
  }
  if (round > 0) {
    state.counters["icon_s"] = icon / round;
    state.counters["double_click_to_frame_s"] = frame / round;
  }
  machine.Stop();
}
BENCHMARK_CAPTURE(BM_TrayOpen, start, false)
    ->Name("TrayOpen/start_to_first_shown_frame")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_TrayOpen, settled, true)
    ->Name("TrayOpen/settled_double_click_to_first_shown_frame")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The window's top-left corner on the root.
bool Origin(Display* x, Window window, int* left, int* top) {
  Window child = 0;
  return XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, left, top, &child) != 0;
}

void Click(Display* x, int left, int top) {
  XTestFakeMotionEvent(x, DefaultScreen(x), left - 3, top - 2, CurrentTime);
  XTestFakeMotionEvent(x, DefaultScreen(x), left, top, CurrentTime);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XSync(x, False);
}

// The peak of the recording's last 10 ms of front left; -1 before it has them.
double LastPeak(const ktest::GrowingRecording& recording) {
  const uint64_t frames = recording.Frames(), count = static_cast<uint64_t>(recording.rate() / 100);
  if (frames < count) return -1;
  double peak = 0;
  for (double s : recording.Channel(frames - count, count, 0)) peak = std::max(peak, std::abs(s));
  return peak;
}

void BM_MuteClickToDevice(benchmark::State& state) {
  char pattern[] = "/tmp/kestrel-click-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path folder = pattern, tone = folder / "tone.wav", recordPath = folder / "device.wav";
  ktest::WavAudio audio;
  audio.sampleRate = 48000;
  audio.channels = 2;
  for (int i = 0; i < 48000; ++i) {
    const double s = 0.25 * std::sin(2 * 3.14159265358979323846 * 1000.0 * i / 48000.0);
    audio.samples.push_back(s);
    audio.samples.push_back(s);
  }
  ktest::WriteWav(tone, audio);
  Machine machine;
  machine.hostArgs = {"--record", recordPath.string()};
  if (!StartOrSkip(machine, state)) {
    fs::remove_all(folder);
    return;
  }
  const fs::path installed = machine.FreshState(0);
  const pid_t player = Spawn({(machine.build / "tools/wav-player/kestrel-play").string(), tone.string()},
                             {"KESTREL_START_HOST_SOCKET=" + (machine.work / "machine").string(),
                              "KESTREL_START_STATE_FOLDER=" + installed.string(),
                              "KESTREL_START_PROGRAM_PATH=C:\\Program Files\\Player\\kestrel-play.exe"},
                             0);
  const pid_t group = Spawn({(machine.build / "app/program/OrvaneAudioCenter").string()},
                            machine.Env(installed, std::string("\"") + kProgramPath + "\""), 0);
  ktest::GrowingRecording recording(recordPath);
  const Window window = OpenFromTray(machine.x, group);
  int left = 0, top = 0;
  const bool ready = player != 0 && window != 0 && Origin(machine.x, window, &left, &top) &&
                     Await([&] { return static_cast<Window>(recording.Open() && LastPeak(recording) > 0.1); }) != 0;
  bool muted = false;
  int again = 0;
  for (auto _ : state) {
    if (!ready) {
      state.SkipWithError("the application, the player or the recording did not start within 60 s");
      break;
    }
    const Clock::time_point start = Clock::now();
    Clock::time_point click = start;
    Click(machine.x, left + spots::kMute.x, top + spots::kMute.y);
    bool changed = false;
    while (!changed && Since(start) < 60) {
      const double peak = LastPeak(recording);
      changed = muted ? peak > 0.1 : (peak >= 0 && peak < 1e-4);
      if (!changed && Since(click) > 5) {
        ++again;
        click = Clock::now();
        Click(machine.x, left + spots::kMute.x, top + spots::kMute.y);
      }
      if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!changed) {
      state.SkipWithError("the device did not follow MUTE within 60 s");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - click).count());
    muted = !muted;
  }
  state.counters["clicks_given_again"] = again;
  EndGroup(group, group);
  EndGroup(player, player);
  machine.Stop();
  fs::remove_all(folder);
}
BENCHMARK(BM_MuteClickToDevice)
    ->Name("Click/mute_to_device")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The tabs' names, in tab order (their spots are spots::kTabs).
constexpr const char* kTabNames[] = {"main", "mixer", "effect", "karaoke"};

// The page's pixels as the screen shows them (empty when it cannot be read).
std::vector<uint32_t> PagePixels(Display* x, int left, int top) {
  std::vector<uint32_t> pixels;
  XImage* image =
      XGetImage(x, DefaultRootWindow(x), left + spots::kPage.x, top + spots::kPage.y, spots::kPage.width,
                spots::kPage.height, AllPlanes, ZPixmap);
  if (image == nullptr) return pixels;
  pixels.reserve(static_cast<size_t>(spots::kPage.width) * spots::kPage.height);
  for (int py = 0; py < spots::kPage.height; ++py) {
    for (int px = 0; px < spots::kPage.width; ++px) pixels.push_back(XGetPixel(image, px, py) & 0xFFFFFF);
  }
  XDestroyImage(image);
  return pixels;
}

// Clicks a tab and waits until the page has changed and then held still for
// half a second; gives the seconds from the click to the first look at the
// page as it then stays (-1 when it did not change or settle within 60 s).
double ClickTabAndAwaitPage(Display* x, int left, int top, const spots::Spot& tab) {
  const std::vector<uint32_t> before = PagePixels(x, left, top);
  const Clock::time_point click = Clock::now();
  Click(x, left + tab.x, top + tab.y);
  std::vector<uint32_t> last = before;
  Clock::time_point lastChange = click;
  bool changed = false;
  while (Since(click) < 60) {
    std::vector<uint32_t> now = PagePixels(x, left, top);
    const Clock::time_point seen = Clock::now();
    if (now != last) {
      changed = changed || now != before;
      last = std::move(now);
      lastChange = seen;
    } else if (changed && std::chrono::duration<double>(seen - lastChange).count() >= 0.5) {
      return std::chrono::duration<double>(lastChange - click).count();
    }
  }
  return -1;
}

// Each round clicks another tab first (untimed: Effect before Main, Main
// before the rest), then the tab, timed from the click to its page painted
// whole; `first_click_ms` is the first round's (the page's first showing,
// but for Main's, which shows from the start).
void BM_TabClickToPage(benchmark::State& state) {
  const spots::Spot& tab = spots::kTabs[state.range(0)];
  const spots::Spot& other = state.range(0) == 0 ? spots::kEffectTab : spots::kMainTab;
  Machine machine;
  if (!StartOrSkip(machine, state)) return;
  const pid_t group = Spawn({(machine.build / "app/program/OrvaneAudioCenter").string()},
                            machine.Env(machine.FreshState(0), std::string("\"") + kProgramPath + "\""), 0);
  const Window window = OpenFromTray(machine.x, group);
  int left = 0, top = 0;
  const bool ready = window != 0 && Origin(machine.x, window, &left, &top);
  // The window settled before the first round: its page still for half a second.
  if (ready) {
    std::vector<uint32_t> last;
    for (Clock::time_point still = Clock::now(); Since(still) < 0.5;) {
      std::vector<uint32_t> now = PagePixels(machine.x, left, top);
      if (now != last) still = Clock::now();
      last = std::move(now);
    }
  }
  double first = -1;
  for (auto _ : state) {
    if (!ready) {
      state.SkipWithError("the application did not show its window within 60 s");
      break;
    }
    if (state.range(0) == 0 || first >= 0) ClickTabAndAwaitPage(machine.x, left, top, other);
    const double seconds = ClickTabAndAwaitPage(machine.x, left, top, tab);
    if (seconds < 0) {
      state.SkipWithError("the tab's page did not show and settle within 60 s");
      break;
    }
    if (first < 0) first = seconds;
    state.SetIterationTime(seconds);
  }
  if (first >= 0) state.counters["first_click_ms"] = 1000 * first;
  state.SetLabel(kTabNames[state.range(0)]);
  EndGroup(group, group);
  machine.Stop();
}
BENCHMARK(BM_TabClickToPage)
    ->Name("Tab/click_to_page")
    ->ArgName("tab")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// What the application's log says of the wheel: the positions the drag
// reached and the volume scalars set, in order.
struct WheelLine {
  bool set;  // a set (else a position)
  double value;
};
std::vector<WheelLine> WheelLines(const fs::path& log) {
  std::ifstream in(log);
  std::vector<WheelLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (size_t at = line.find("s_VistaSetMasterVolumeScalar bSet(1), fLevel("); at != std::string::npos) {
      lines.push_back({true, std::atof(line.c_str() + at + 45)});
    } else if (size_t at = line.find(": nPos:"); at != std::string::npos) {
      lines.push_back({false, std::atof(line.c_str() + at + 7)});
    }
  }
  return lines;
}

void BM_WheelDragToDevice(benchmark::State& state) {
  Machine machine;
  if (!StartOrSkip(machine, state)) return;
  const fs::path installed = machine.FreshState(0);
  fs::create_directories(installed / "SystemRoot/system");
  std::ofstream(installed / "SystemRoot/system/kestrel.ini") << "[KV_LOG]\r\nOUTPUT_LOG=1\r\n";
  const pid_t group = Spawn({(machine.build / "app/program/OrvaneAudioCenter").string()},
                            machine.Env(installed, std::string("\"") + kProgramPath + "\""), 0);
  const Window window = OpenFromTray(machine.x, group);
  int left = 0, top = 0;
  fs::path log;
  if (window != 0 && Origin(machine.x, window, &left, &top)) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(installed)) {
      if (e.path().filename() == "PelionMarloAudioCenter.log.txt") log = e.path();
    }
  }
  // Steps along the wheel's rim; turning counter-clockwise lowers it.
  constexpr double kPi = 3.14159265358979323846, kFull = spots::kWheelFull, kStep = 4 * kPi / 180;
  constexpr int kSteps = 8;
  auto moveTo = [&](double angle) {
    XTestFakeMotionEvent(machine.x, DefaultScreen(machine.x),
                         left + spots::WheelThumbAt(angle).x, top + spots::WheelThumbAt(angle).y, CurrentTime);
    XSync(machine.x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));  // a hand's mouse reports at about 60 Hz
  };
  double read = 0, set = 0, perPosition = 0;
  int rounds = 0;
  for (auto _ : state) {
    if (log.empty()) {
      state.SkipWithError("the application, its window or its log did not start within 60 s");
      break;
    }
    // The application idle first: its log still for a second (what the last round started is done).
    const Clock::time_point settling = Clock::now();
    for (auto size = fs::file_size(log); Since(settling) < 60;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const auto now = fs::file_size(log);
      if (now == size) break;
      size = now;
    }
    const size_t before = WheelLines(log).size();
    double at = kFull;
    moveTo(at);
    XTestFakeButtonEvent(machine.x, 1, True, CurrentTime);
    XSync(machine.x, False);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kSteps; ++i) moveTo(at += kStep);
    for (int i = 0; i <= kSteps; ++i) moveTo(at -= kStep);
    XTestFakeButtonEvent(machine.x, 1, False, CurrentTime);
    XSync(machine.x, False);
    const Clock::time_point release = Clock::now();
    // Done at a set of full volume after a set below it.
    size_t positions = 0, sets = 0;
    auto done = [&] {
      const std::vector<WheelLine> lines = WheelLines(log);
      bool down = false, back = false;
      positions = sets = 0;
      for (size_t i = before; i < lines.size(); ++i) {
        positions += !lines[i].set;
        sets += lines[i].set;
        if (lines[i].set) {
          down |= lines[i].value < 0.995;
          back = down && lines[i].value > 0.995;
        }
      }
      return static_cast<Window>(back);
    };
    if (Await(done) == 0) {
      state.SkipWithError("the wheel did not come back to full within 60 s");
      break;
    }
    state.SetIterationTime(Since(release));
    read += static_cast<double>(positions);
    set += static_cast<double>(sets);
    perPosition += positions > 0 ? 1000 * Since(start) / static_cast<double>(positions) : 0;
    ++rounds;
  }
  if (rounds > 0) {
    state.counters["positions_read"] = read / rounds;
    state.counters["positions_set"] = set / rounds;
    state.counters["ms_per_position"] = perPosition / rounds;
  }
  EndGroup(group, group);
  machine.Stop();
}
BENCHMARK(BM_WheelDragToDevice)
    ->Name("Drag/wheel_to_device")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

}  // namespace
