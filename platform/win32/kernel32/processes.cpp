// CreateProcess, WinExec, ShellExecute and the process handle calls over the
// machine's process facade.
#include <w32sim/machine.h>
#include <w32sim/processes.h>
#include <ksim/clock.h>

#include <atomic>
#include <map>
#include <mutex>

#include "kernel32/user_objects.h"

using namespace w32::detail;

namespace {

struct ProcessObject : UserObject {
  ProcessObject() : UserObject(ObjectKind::Process) { KeInitializeEvent(&ended, NotificationEvent, FALSE); }
  PVOID Waitable() override { return &ended; }
  KEVENT ended;
  DWORD id = 0;
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
};

struct Facade {
  std::mutex lock;
  std::map<std::string, w32sim::ProgramMain> programs;  // upper-cased path or name
  std::vector<w32sim::LaunchRequest> launches;
  std::map<DWORD, std::weak_ptr<ProcessObject>> processes;
  DWORD nextId = 0x1000;
};

Facade& F() {
  static auto* facade = new Facade;
  return *facade;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The program a command line starts: its first token, quotes removed.
std::string ProgramOf(const std::string& commandLine) {
  size_t start = commandLine.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  if (commandLine[start] == '"') {
    size_t end = commandLine.find('"', start + 1);
    return commandLine.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }
  size_t end = commandLine.find(' ', start);
  return commandLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

w32sim::ProgramMain FindProgram(const std::string& file) {
  std::string key = Upper(file);
  size_t slash = key.find_last_of("\\/");
  std::string base = slash == std::string::npos ? key : key.substr(slash + 1);
  std::lock_guard<std::mutex> guard(F().lock);
  for (const auto& [name, main] : F().programs) {
    size_t nameSlash = name.find_last_of("\\/");
    std::string nameBase = nameSlash == std::string::npos ? name : name.substr(nameSlash + 1);
    if (name == key || (slash == std::string::npos && nameBase == base) ||
        (nameSlash == std::string::npos && name == base)) {
      return main;
    }
  }
  return nullptr;
}

// Starts (or records) a launch; the process object, already ended when
// nothing of ours ran.
std::shared_ptr<ProcessObject> Launch(w32sim::LaunchRequest request) {
  auto process = std::make_shared<ProcessObject>();
  w32sim::ProgramMain main = FindProgram(request.file);
  request.started = main != nullptr;
  {
    std::lock_guard<std::mutex> guard(F().lock);
    process->id = F().nextId += 4;
    F().launches.push_back(request);
    F().processes[process->id] = process;
  }
  if (main == nullptr) {
    process->exitCode = 0;
    KeSetEvent(&process->ended, 0, FALSE);
    return process;
  }
  std::string commandLine = request.commandLine.empty() ? request.file : request.commandLine;
  PETHREAD thread = ksim::StartMachineThread([process, main, commandLine] {
    process->exitCode = main(commandLine);
    KeSetEvent(&process->ended, 0, FALSE);
  });
  if (thread != nullptr) ObDereferenceObject(thread);
  return process;
}

}  // namespace

namespace w32::detail {
void StartOrRecord(const w32sim::LaunchRequest& request) { Launch(request); }
}  // namespace w32::detail

void w32sim::RegisterProgram(const std::string& path, ProgramMain main) {
  std::lock_guard<std::mutex> guard(F().lock);
  F().programs[Upper(path)] = std::move(main);
}

void w32sim::UnregisterPrograms() {
  std::lock_guard<std::mutex> guard(F().lock);
  F().programs.clear();
}

std::vector<w32sim::LaunchRequest> w32sim::LaunchRequests() {
  std::lock_guard<std::mutex> guard(F().lock);
  return F().launches;
}

void w32sim::ClearLaunchRequests() {
  std::lock_guard<std::mutex> guard(F().lock);
  F().launches.clear();
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
  std::string line = commandLine != nullptr ? commandLine : "";
  std::string file = applicationName != nullptr ? applicationName : ProgramOf(line);
  if (file.empty() || startupInfo == nullptr || processInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  w32sim::LaunchRequest request{"CreateProcess", file, line.empty() ? file : line,
                                currentDirectory != nullptr ? currentDirectory : "", "",
                                (startupInfo->dwFlags & STARTF_USESHOWWINDOW) != 0 ? startupInfo->wShowWindow : 1};
  std::shared_ptr<ProcessObject> process = Launch(request);
  processInformation->dwProcessId = process->id;
  processInformation->dwThreadId = process->id + 1;
  processInformation->hProcess = InsertHandle(process);
  processInformation->hThread = InsertHandle(process);  // waits on it end with the program too
  return TRUE;
}

UINT WinExec(LPCSTR commandLine, UINT showCommand) {
  if (commandLine == nullptr) return 0;
  Launch({"WinExec", ProgramOf(commandLine), commandLine, "", "", static_cast<int>(showCommand)});
  return 33;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  std::shared_ptr<ProcessObject> process;
  {
    std::lock_guard<std::mutex> guard(F().lock);
    auto it = F().processes.find(processId);
    if (it != F().processes.end()) process = it->second.lock();
  }
  if (process == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return InsertHandle(std::move(process));
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
  auto process = ReferenceHandleAs<ProcessObject>(handle, ObjectKind::Process);
  if (process == nullptr) return FALSE;
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = process->exitCode;
  return TRUE;
}

BOOL TerminateProcess(HANDLE handle, UINT) {
  auto process = ReferenceHandleAs<ProcessObject>(handle, ObjectKind::Process);
  if (process == nullptr) return FALSE;
  if (KeReadStateEvent(&process->ended) != 0) return TRUE;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
