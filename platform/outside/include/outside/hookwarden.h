// "Hookwarden.exe", the maker's hook monitor, as a small program of ours: it
// loads the hook library, installs its global hook (export 1), keeps a hidden
// window titled "Hookwarden" while it runs and, when that window is closed,
// removes the hook (export 2) and ends. Tests register it and read what it did.
#pragma once
#include <string>

namespace outside {

constexpr char kHookwardenFileName[] = "Hookwarden.exe";
constexpr char kHookwardenTitle[] = "Hookwarden";

struct HookwardenSeen {
  bool running = false;  // its window is up
  int starts = 0;
  int installResult = -1;  // what export 1 returned (-1: never called)
  int removes = 0;
  unsigned long exitCode = 0;  // of the last run that ended
};

// Registers the program as `folder` + "Hookwarden.exe" (folder ends in '\');
// it loads the hook library from `libraryPath`, a full path.
void RegisterHookwarden(const std::string& folder, const std::string& libraryPath);
HookwardenSeen HookwardenObservations();
// The monitor's whole run in this thread, for a program of its own: loads
// the hook library from `libraryPath` and returns the exit code.
unsigned long RunHookwarden(const std::string& libraryPath);
void ResetHookwarden();

}  // namespace outside
