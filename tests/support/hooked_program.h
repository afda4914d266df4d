// What the test programs the global hook reaches share: answering on their
// standard output, the loader's module count, and the first top-level window
// (where the hook library attaches).
#pragma once

#include <windows.h>
#include <w32sim/user.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/machine_wait.h"

namespace ktest {

// One line to the test, at once.
inline void SayLine(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// "modules" answers "modules M" with the modules the hooks' loader holds;
// "modules N" first waits until it holds N (the loader's thread maps them on
// the host's time: bounded only for a hung loader). False for any other command.
inline bool AnswerModules(const std::string& command) {
  if (command != "modules" && command.rfind("modules ", 0) != 0) return false;
  if (command.size() > 8) {
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kOtherProgramLimit);
    w32sim::WaitForHookModules(std::stoul(command.substr(8)), static_cast<int>(limit.count()));
  }
  SayLine("modules " + std::to_string(w32sim::HookLoadedModules().size()));
  return true;
}

// A plain overlapped top-level window of its own class; nullptr when refused.
inline HWND MakeTopLevelWindow(const char* className, const char* title, int width, int height) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = className;
  RegisterClassA(&wc);
  return CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, 0, 0, width, height, nullptr, nullptr, nullptr,
                         nullptr);
}

}  // namespace ktest
