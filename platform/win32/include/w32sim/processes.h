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

// Programs of kestrel-host. While this process is one (UseHostMachine), a
// start of a program file registered here runs `executable` as a new
// operating-system process that joins the same host with the same state
// folder; it learns its Windows path, command line and show command from
// the environment its starter gives it (ProgramStartFromEnvironment). The
// starter's process handle ends with it; its id is the one the started
// program reports (HostProgramProcessId of its operating-system id).
// Elsewhere such a start is only recorded, as for any unknown program.
void RegisterHostProgram(const std::string& path, const std::string& executable);

struct ProgramStart {
  std::string hostSocket;    // the kestrel-host to join
  std::string stateFolder;   // the machine's files, shared with the starter
  std::string programPath;   // this program's Windows path
  std::string commandLine;   // the whole Windows command line
  int show = SW_SHOWNORMAL;
};
// What a starter gave this process; false when it was not started that way
// (no host socket in the environment).
bool ProgramStartFromEnvironment(ProgramStart* start);
// The environment that hands `start` to a program (NAME=value entries).
std::vector<std::string> ProgramStartEnvironment(const ProgramStart& start);
// The process id of a program of kestrel-host that runs as operating-system
// process `pid`: unique while it runs, and apart from the small ids tests pick.
DWORD HostProgramProcessId(int pid);

}  // namespace w32sim
