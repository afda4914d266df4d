// CreateProcess, WinExec, ShellExecute and the process handle calls over the
// machine's process facade.
#include <hostlink/peer_identity.h>
#include <w32sim/machine.h>
#include <w32internal/kernel32/launch.h>
#include <w32sim/processes.h>
#include <ksim/clock.h>
#include <ksim/files.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/device_io.h"
#include "base/remote_objects.h"
#include "base/user_objects.h"

// The parent environment is copied into spawned host programs.
extern char** environ;

using namespace w32::detail;

namespace {

// ended is a notification event: once set, every wait returns. exitCode is STILL_ACTIVE until the
// runner thread stores the result, which is why it is atomic.
struct ProcessObject : UserObject {
  ProcessObject() : UserObject(ObjectKind::Process) { KeInitializeEvent(&ended, NotificationEvent, FALSE); }
  PVOID Waitable() override { return &ended; }
  KEVENT ended;
  DWORD id = 0;
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
};

// lock guards every member. processes holds weak pointers, so the map does not keep objects alive.
// In-process ids start at 0x1004 and step by 4.
struct Facade {
  std::mutex lock;
  std::map<std::string, w32sim::ProgramMain> programs;  // upper-cased path or name
  struct HostProgram {
    std::string path;  // as registered
    std::string executable;
  };
  std::map<std::string, HostProgram> hostPrograms;  // upper-cased path
  std::vector<w32sim::LaunchRequest> launches;
  std::map<DWORD, std::weak_ptr<ProcessObject>> processes;
  DWORD nextId = 0x1000;
};

Facade& F() {
  // Never deleted, so it stays usable during static destruction.
  static auto* facade = new Facade;
  return *facade;
}

// Upper-cases ASCII letters only; other bytes are unchanged.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The program a command line starts: its first token, quotes removed.
std::string ProgramOf(const std::string& commandLine) {
  // Leading spaces are skipped. `"C:\a b\x.exe" -v` gives `C:\a b\x.exe`, and `app.exe -v` gives
  // `app.exe`. An unclosed quote takes the rest, and a blank line gives "".
  size_t start = commandLine.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  if (commandLine[start] == '"') {
    size_t end = commandLine.find('"', start + 1);
    return commandLine.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }
  size_t end = commandLine.find(' ', start);
  return commandLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Matches, case-insensitively, on an exact path, or by base name when either side has no folder.
// With "C:\TOOLS\A.EXE" registered, "a.exe" matches but "D:\x\a.exe" does not; a bare registered
// "A.EXE" matches both. The first match in key order wins.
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

// Matches an exact path, or the registered base name when the request has no folder. It returns
// the original spelling and the executable.
bool FindHostProgram(const std::string& file, Facade::HostProgram* program) {
  std::string key = Upper(file);
  size_t slash = key.find_last_of("\\/");
  std::lock_guard<std::mutex> guard(F().lock);
  for (const auto& [path, registered] : F().hostPrograms) {
    size_t pathSlash = path.find_last_of("\\/");
    std::string base = pathSlash == std::string::npos ? path : path.substr(pathSlash + 1);
    if (path == key || (slash == std::string::npos && base == key)) {
      *program = registered;
      return true;
    }
  }
  return false;
}

// Runs a program of kestrel-host as an operating-system process of its own;
// false when it cannot be started. The process object ends with it.
bool SpawnHostProgram(const Facade::HostProgram& program, const std::string& socket,
                      const w32sim::LaunchRequest& request, const std::shared_ptr<ProcessObject>& process) {
  w32sim::ProgramStart start;
  start.hostSocket = socket;
  start.stateFolder = ksim::StateFolder();
  start.programPath = program.path;
  // An empty command line becomes the quoted registered path.
  start.commandLine = request.commandLine.empty() ? "\"" + program.path + "\"" : request.commandLine;
  start.show = request.show;
  std::vector<std::string> entries = w32sim::ProgramStartEnvironment(start);
  std::vector<std::string> kept;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // Inherited start variables are dropped (14 is the length of "KESTREL_START_"), so the child
    // sees only the fresh ones appended next.
    if (std::strncmp(*e, "KESTREL_START_", 14) != 0) kept.push_back(*e);
  }
  kept.insert(kept.end(), entries.begin(), entries.end());
  std::vector<char*> environment;
  // The pointers point into kept, which outlives posix_spawn.
  for (std::string& e : kept) environment.push_back(e.data());
  environment.push_back(nullptr);
  std::string executable = program.executable;
  // argv holds only the executable; the Windows command line travels in the environment.
  char* argv[] = {executable.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environment.data()) != 0) return false;
  process->id = w32sim::HostProgramProcessId(pid);
  // The starter reaps it: its end signals the process object.
  std::thread([process, pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    process->exitCode = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 1u;
    KeSetEvent(&process->ended, 0, FALSE);
  }).detach();
  return true;
}

// Starts (or records) a launch; the process object, already ended when
// nothing of ours ran; null when a program of kestrel-host could not start.
std::shared_ptr<ProcessObject> Launch(w32sim::LaunchRequest request) {
  auto process = std::make_shared<ProcessObject>();
  w32sim::ProgramMain main = FindProgram(request.file);
  Facade::HostProgram hostProgram;
  // In-process programs take precedence, and the host socket is looked up only when none matched.
  // An empty socket means host programs are not tried.
  const std::string socket = main == nullptr ? HostSocketPath() : std::string();
  if (!socket.empty() && FindHostProgram(request.file, &hostProgram)) {
    // The request is recorded with its started flag even when the spawn failed, and that case
    // returns null.
    request.started = SpawnHostProgram(hostProgram, socket, request, process);
    std::lock_guard<std::mutex> guard(F().lock);
    F().launches.push_back(request);
    if (!request.started) return nullptr;
    F().processes[process->id] = process;
    return process;
  }
  // With no program found, the launch is still recorded and gets an id; the object ends at once
  // with exit code 0.
  request.started = main != nullptr;
  {
    std::lock_guard<std::mutex> guard(F().lock);
    // Ids go 0x1004, 0x1008, ...; CreateProcessA reports id + 1 as the thread id.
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
  // The thread reference is dropped, since the process object is the waitable.
  if (thread != nullptr) ObDereferenceObject(thread);
  return process;
}

}  // namespace

namespace w32::detail {
// Callers that need no handle discard the process object.
void StartOrRecord(const w32sim::LaunchRequest& request) { Launch(request); }
}  // namespace w32::detail

void w32sim::RegisterProgram(const std::string& path, ProgramMain main) {
  std::lock_guard<std::mutex> guard(F().lock);
  // The key is upper-cased, and registering the same path again replaces the entry.
  F().programs[Upper(path)] = std::move(main);
}

void w32sim::UnregisterPrograms() {
  std::lock_guard<std::mutex> guard(F().lock);
  // Host programs and recorded launches are kept.
  F().programs.clear();
}

void w32sim::RegisterHostProgram(const std::string& path, const std::string& executable) {
  std::lock_guard<std::mutex> guard(F().lock);
  // Keeps the original spelling, which becomes the child's program path.
  F().hostPrograms[Upper(path)] = {path, executable};
}

namespace {
// Variables that ProgramStartEnvironment writes for a spawned host program and
// ProgramStartFromEnvironment reads back.
const char kStartSocket[] = "KESTREL_START_HOST_SOCKET";
const char kStartFolder[] = "KESTREL_START_STATE_FOLDER";
const char kStartPath[] = "KESTREL_START_PROGRAM_PATH";
const char kStartLine[] = "KESTREL_START_COMMAND_LINE";
const char kStartShow[] = "KESTREL_START_SHOW";
}  // namespace

bool w32sim::ProgramStartFromEnvironment(ProgramStart* start) {
  auto value = [](const char* name) {
    const char* text = std::getenv(name);
    return std::string(text != nullptr ? text : "");
  };
  start->hostSocket = value(kStartSocket);
  start->stateFolder = value(kStartFolder);
  start->programPath = value(kStartPath);
  start->commandLine = value(kStartLine);
  const std::string show = value(kStartShow);
  // A missing show value means SW_SHOWNORMAL, and non-numeric text gives 0.
  start->show = show.empty() ? SW_SHOWNORMAL : std::atoi(show.c_str());
  // True only when a host socket was passed, as SpawnHostProgram does.
  return !start->hostSocket.empty();
}

std::vector<std::string> w32sim::ProgramStartEnvironment(const ProgramStart& start) {
  // Writes the same five names, one "NAME=value" string each, which ProgramStartFromEnvironment
  // parses back.
  return {std::string(kStartSocket) + "=" + start.hostSocket, std::string(kStartFolder) + "=" + start.stateFolder,
          std::string(kStartPath) + "=" + start.programPath, std::string(kStartLine) + "=" + start.commandLine,
          std::string(kStartShow) + "=" + std::to_string(start.show)};
}

DWORD w32sim::HostProgramProcessId(int pid) { return hostlink::HostProgramId(pid); }

std::vector<w32sim::LaunchRequest> w32sim::LaunchRequests() {
  std::lock_guard<std::mutex> guard(F().lock);
  // Returns a copy, taken under the lock.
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
  // Without an application name, the program is the command line's first token.
  std::string file = applicationName != nullptr ? applicationName : ProgramOf(line);
  if (file.empty() || startupInfo == nullptr || processInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // An empty command line becomes the file. The show value is wShowWindow only when
  // STARTF_USESHOWWINDOW is set, otherwise 1.
  w32sim::LaunchRequest request{"CreateProcess", file, line.empty() ? file : line,
                                currentDirectory != nullptr ? currentDirectory : "", "",
                                (startupInfo->dwFlags & STARTF_USESHOWWINDOW) != 0 ? startupInfo->wShowWindow : 1};
  std::shared_ptr<ProcessObject> process = Launch(request);
  // Only a host program that fails to spawn lands here; unknown programs succeed as already-ended
  // processes.
  if (process == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  processInformation->dwProcessId = process->id;
  processInformation->dwThreadId = process->id + 1;
  // Both handles refer to the same process object.
  processInformation->hProcess = InsertHandle(process);
  processInformation->hThread = InsertHandle(process);  // waits on it end with the program too
  return TRUE;
}

UINT WinExec(LPCSTR commandLine, UINT showCommand) {
  if (commandLine == nullptr) return 0;
  if (Launch({"WinExec", ProgramOf(commandLine), commandLine, "", "", static_cast<int>(showCommand)}) == nullptr) {
    return ERROR_FILE_NOT_FOUND;
  }
  // WinExec reports success with a value above 31.
  return 33;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  std::shared_ptr<ProcessObject> process;
  {
    std::lock_guard<std::mutex> guard(F().lock);
    auto it = F().processes.find(processId);
    // An expired weak pointer counts as not found.
    if (it != F().processes.end()) process = it->second.lock();
  }
  if (process == nullptr) {
    // Another program of kestrel-host, known to the host by its id.
    if (auto link = SharedNamespaceLink()) return OpenRemoteProcess(link, processId);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return InsertHandle(std::move(process));
}

// Reads STILL_ACTIVE while the program runs.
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
  // A running program cannot be stopped: TRUE only once it has ended, otherwise
  // ERROR_NOT_SUPPORTED. The exit-code argument is ignored.
  if (KeReadStateEvent(&process->ended) != 0) return TRUE;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
