// The machine's process facade: our own programs that CreateProcess,
// WinExec and ShellExecute can start (each runs on a machine thread, its
// exit code the process's), and the record of every launch.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace w32sim {

// Receives the whole command line; returns the exit code.
using ProgramMain = std::function<DWORD(const std::string& commandLine)>;
// By full Windows path (matched without regard to case) or bare file name.
void RegisterProgram(const std::string& path, ProgramMain main);
void UnregisterPrograms();

struct LaunchRequest {
  std::string call;         // "CreateProcess", "WinExec", "ShellExecute"
  std::string file;         // program, document or URL
  std::string commandLine;  // parameters for ShellExecute
  std::string directory;
  std::string operation;    // ShellExecute's verb
  int show = 0;
  bool started = false;     // one of our programs ran
};
std::vector<LaunchRequest> LaunchRequests();
void ClearLaunchRequests();

}  // namespace w32sim
