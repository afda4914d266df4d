// The hook monitor's body: the hook library stays loaded and its hook set for
// as long as the hidden window lives.
#include "outside/hookwarden.h"

#include <windows.h>
#include <w32sim/processes.h>

#include <mutex>

namespace outside {
namespace {

using HookExport = int (*)();

struct Monitor {
  std::mutex lock;
  HookwardenSeen seen;
};

Monitor& M() {
  static Monitor monitor;
  return monitor;
}

LRESULT CALLBACK MonitorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

DWORD RunMonitor(const std::string& libraryPath) {
  {
    std::lock_guard<std::mutex> guard(M().lock);
    ++M().seen.starts;
  }
  // By its full path: a bare name would take whatever library the search finds first.
  HMODULE library = LoadLibraryA(libraryPath.c_str());
  if (library == nullptr) return 1;
  // The library exports both by decorated names; their ordinals are fixed.
  auto install = reinterpret_cast<HookExport>(GetProcAddress(library, MAKEINTRESOURCEA(1)));
  auto remove = reinterpret_cast<HookExport>(GetProcAddress(library, MAKEINTRESOURCEA(2)));
  if (install == nullptr || remove == nullptr) {
    FreeLibrary(library);
    return 2;
  }
  const int installed = install();
  {
    std::lock_guard<std::mutex> guard(M().lock);
    M().seen.installResult = installed;
  }
  DWORD code = 3;
  if (installed != 0) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = MonitorProc;
    windowClass.lpszClassName = kHookwardenTitle;
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, kHookwardenTitle, kHookwardenTitle, WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr);
    if (window != nullptr) {
      {
        std::lock_guard<std::mutex> guard(M().lock);
        M().seen.running = true;
      }
      MSG message;
      while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
      code = 0;
    }
    UnregisterClassA(kHookwardenTitle, nullptr);
    remove();
    std::lock_guard<std::mutex> guard(M().lock);
    ++M().seen.removes;
    M().seen.running = false;
  }
  FreeLibrary(library);
  return code;
}

}  // namespace

void RegisterHookwarden(const std::string& folder, const std::string& libraryPath) {
  w32sim::RegisterProgram(folder + kHookwardenFileName, [libraryPath](const std::string&) -> DWORD {
    const DWORD code = RunMonitor(libraryPath);
    std::lock_guard<std::mutex> guard(M().lock);
    M().seen.exitCode = code;
    return code;
  });
}

unsigned long RunHookwarden(const std::string& libraryPath) { return RunMonitor(libraryPath); }

HookwardenSeen HookwardenObservations() {
  std::lock_guard<std::mutex> guard(M().lock);
  return M().seen;
}

void ResetHookwarden() {
  std::lock_guard<std::mutex> guard(M().lock);
  M().seen = HookwardenSeen{};
}

}  // namespace outside
