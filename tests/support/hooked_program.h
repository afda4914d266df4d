// What the test programs the global hook reaches share: answering on their
// standard output, the loader's module count, and the first top-level window
// (where the hook library attaches).
#pragma once

#include <windows.h>
#include <w32sim/user.h>

#include <cstdio>
#include <string>

namespace ktest {

// One line to the test, at once.
inline void SayLine(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// "modules" answers "modules M" with the modules the hooks' loader holds;
// "modules N" first waits until it holds N. False for any other command.
inline bool AnswerModules(const std::string& command) {
  if (command != "modules" && command.rfind("modules ", 0) != 0) return false;
  if (command.size() > 8) w32sim::WaitForHookModules(std::stoul(command.substr(8)), 10000);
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
