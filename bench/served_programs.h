// Programs of the build run as a person runs them, for the benchmarks that
// measure whole programs: a private Xvfb, kestrel-host serving an R307, the
// application's installed files, and process groups started and ended.
// Build dir and programs come from the build (KESTREL_BUILD_DIR).
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/x-window-png/x_windows.h"

extern char** environ;

namespace served {

namespace fs = std::filesystem;

constexpr char kTitle[] = "Pelion Marlo Audio Center";
constexpr char kProgramPath[] = "C:\\Program Files\\Orvane\\OrvaneAudioCenter.exe";

// Starts `argv` with `env` added to ours, in process group `group` (0: a new
// group led by the child); 0 when it cannot start.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, pid_t group,
                   const std::string& out = "/dev/null") {
  std::vector<std::string> all = env;
  for (char** e = environ; *e != nullptr; ++e) all.emplace_back(*e);
  std::vector<char*> args, envs;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : all) envs.push_back(const_cast<char*>(e.c_str()));
  envs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, group);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return failed == 0 ? pid : 0;
}

// Ends a process group: TERM, up to two seconds, then KILL; reaps `leader`.
inline void EndGroup(pid_t group, pid_t leader) {
  if (group <= 0) return;
  kill(-group, SIGTERM);
  for (int i = 0; i < 200 && kill(-group, 0) == 0; ++i) {
    waitpid(-group, nullptr, WNOHANG);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-group, SIGKILL);
  while (waitpid(-group, nullptr, WNOHANG) > 0) {
  }
  if (leader > 0) waitpid(leader, nullptr, WNOHANG);
}

inline bool FileHas(const fs::path& path, const std::string& text) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(text, 0) == 0) return true;
  }
  return false;
}

// The window shows on the screen with something drawn: a pixel of its
// place on the root differs from black (the empty root).
inline bool Painted(Display* display, Window window) {
  XWindowAttributes attributes;
  Window child = 0;
  int x = 0, y = 0;
  const Window root = DefaultRootWindow(display);
  if (!XGetWindowAttributes(display, window, &attributes) ||
      !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
    return false;
  }
  XWindowAttributes screen;
  if (!XGetWindowAttributes(display, root, &screen)) return false;
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min(x + attributes.width, screen.width), bottom = std::min(y + attributes.height, screen.height);
  if (right <= left || bottom <= top) return false;
  XImage* image = XGetImage(display, root, left, top, right - left, bottom - top, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  bool drawn = false;
  for (int py = 0; py < image->height && !drawn; py += 4) {
    for (int px = 0; px < image->width && !drawn; px += 4) drawn = (XGetPixel(image, px, py) & 0xFFFFFF) != 0;
  }
  XDestroyImage(image);
  return drawn;
}

// The private display and the served machine, made once for all rounds.
struct Machine {
  // The build folder, named relative to this program's own.
  fs::path build = (fs::read_symlink("/proc/self/exe").parent_path() / KESTREL_BUILD_DIR).lexically_normal();
  fs::path work;
  pid_t xvfb = 0, host = 0;
  std::string display, error;
  Display* x = nullptr;
  // More arguments for kestrel-host (--record FILE, ...), set before Start.
  std::vector<std::string> hostArgs;

  // `withHost`: kestrel-host too (the application needs it, the gallery not).
  bool Start(bool withHost = true) {
    char pattern[] = "/tmp/kestrel-served-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return Fail("no temporary folder");
    work = pattern;
    if (withHost) {
      for (const char* program : {"tools/kestrel-host/kestrel-host", "app/program/OrvaneAudioCenter",
                                  "OrvaneAudioCenter/Skin/main.jpg"}) {
        if (!fs::exists(build / program)) return Fail(std::string("missing ") + (build / program).string());
      }
    }
    const fs::path displayFile = work / "display";
    xvfb = Spawn({"/bin/sh", "-c", "exec Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp"}, {}, 0,
                 displayFile.string());
    for (int i = 0; i < 300 && fs::file_size(displayFile) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(displayFile);
    std::string number;
    if (!xvfb || !std::getline(in, number) || number.empty()) return Fail("Xvfb did not start");
    display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    x = XOpenDisplay(display.c_str());
    if (x == nullptr) return Fail("cannot open " + display);
    XSetErrorHandler(xwindows::IgnoreErrors);
    if (!withHost) return true;
    const fs::path ready = work / "host.out";
    std::vector<std::string> argv = {(build / "tools/kestrel-host/kestrel-host").string(), "--socket",
                                     (work / "machine").string(), "--family", "r307", "--usb-ids", "7E21:2C41"};
    argv.insert(argv.end(), hostArgs.begin(), hostArgs.end());
    host = Spawn(argv, {}, 0, ready.string());
    for (int i = 0; i < 600 && !FileHas(ready, "ready "); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!host || !FileHas(ready, "ready ")) return Fail("kestrel-host did not start");
    return true;
  }
  bool Fail(const std::string& why) {
    error = why;
    return false;
  }
  void Stop() {
    if (x != nullptr) XCloseDisplay(x);
    x = nullptr;
    EndGroup(host, host);
    EndGroup(xvfb, xvfb);
    if (!work.empty()) fs::remove_all(work);
  }
  // The installed files, fresh for a round.
  fs::path FreshState(int round) {
    const fs::path state = work / ("state" + std::to_string(round));
    fs::create_directories(state / "C/Program Files/Orvane");
    fs::copy(build / "OrvaneAudioCenter", state / "C/Program Files/Orvane", fs::copy_options::recursive);
    return state;
  }
  std::vector<std::string> Env(const fs::path& state, const std::string& commandLine) const {
    return {"KESTREL_START_HOST_SOCKET=" + (work / "machine").string(), "KESTREL_START_STATE_FOLDER=" + state.string(),
            std::string("KESTREL_START_PROGRAM_PATH=") + kProgramPath, "KESTREL_START_COMMAND_LINE=" + commandLine};
  }
};

// Starts the machine, or skips the benchmark with the reason.
template <typename State>
bool StartOrSkip(Machine& machine, State& state, bool withHost = true) {
  if (machine.Start(withHost)) return true;
  state.SkipWithError(machine.error.c_str());
  machine.Stop();
  return false;
}

}  // namespace served
