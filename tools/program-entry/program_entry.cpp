// The start of a product program on the simulated machine, as Windows starts
// one. Its starter (scripts/run-app, a test, or another program's
// CreateProcess) hands it in the environment the kestrel-host to join, the
// machine's state folder, its Windows path and its command line. It joins the
// host's machine and window station, finds what the machine has installed
// (the SDK's KvDevice.dll, loaded from its file and registered for COM, the
// endpoint library, the user's shell folders), can start copies of itself, and runs WinMain with
// the command line after the program's name.
#include <windows.h>
#include <dbghelp.h>
#include <ksim/clock.h>
#include <ksim/files.h>
#include <outside/quorle_control.h>
#include <unistd.h>
#include <w32sim/machine.h>
#include <w32sim/modules.h>
#include <w32sim/processes.h>
#include <w32sim/user.h>

#include <climits>
#include <cstdio>
#include <string>

#include "tools/program-entry/host_program.h"
#include "tools/product-modules/kvdevice_module.h"
#include "tools/product-modules/module_file.h"

namespace {

constexpr char kDefaultProgramPath[] = "C:\\Program Files\\Orvane\\OrvaneAudioCenter.exe";
constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

const char kUsage[] =
    "A program of the simulated machine: start it with the environment of a program start\n"
    "(KESTREL_START_HOST_SOCKET, KESTREL_START_STATE_FOLDER, KESTREL_START_PROGRAM_PATH,\n"
    "KESTREL_START_COMMAND_LINE), as scripts/run-app does; without a command line its\n"
    "arguments are the program's.\n";

std::string Quoted(const std::string& text) {
  return text.find_first_of(" \t") == std::string::npos && !text.empty() ? text : "\"" + text + "\"";
}

// The command line after the program's name (a quoted or a plain first token).
std::string AfterProgramName(const std::string& commandLine) {
  size_t at = commandLine.find_first_not_of(" \t");
  if (at == std::string::npos) return {};
  if (commandLine[at] == '"') {
    at = commandLine.find('"', at + 1);
    at = at == std::string::npos ? commandLine.size() : at + 1;
  } else {
    at = commandLine.find_first_of(" \t", at);
    if (at == std::string::npos) at = commandLine.size();
  }
  at = commandLine.find_first_not_of(" \t", at);
  return at == std::string::npos ? std::string() : commandLine.substr(at);
}

// KvDevice.dll as the maker's installer leaves it: the build's library put at
// its path when the machine's disk has none yet. `self` is this program's host file.
void InstallSdkFile(const std::string& self) {
  if (GetFileAttributesA(KVDEVICE_MODULE_PATH) != INVALID_FILE_ATTRIBUTES) return;
  const size_t slash = self.find_last_of('/');
  if (slash == std::string::npos) return;
  InstallModuleFile(KVDEVICE_MODULE_PATH, self.substr(0, slash + 1) + KVDEVICE_BUILT_FILE);
}

// A program the installer left in the machine's system folder (the hook
// monitor) runs as itself when another program starts it: its file on the
// machine's disk is the executable.
void RegisterInstalledPrograms() {
  static const struct {
    const char* windowsPath;
    const char16_t* ntPath;
  } kPrograms[] = {{"C:\\Windows\\system\\Hookwarden.exe", u"\\SystemRoot\\system\\Hookwarden.exe"}};
  for (const auto& program : kPrograms) {
    std::string hostPath;
    if (NT_SUCCESS(ksim::NtPathToHostPath(program.ntPath, &hostPath)) && access(hostPath.c_str(), X_OK) == 0) {
      w32sim::RegisterHostProgram(program.windowsPath, hostPath);
    }
  }
}

// What an installer and the user's profile left on the machine, in this
// program's view of it. The SDK is loaded from its file and registers itself
// for COM, as regsvr32 does at installation; this program has none of its code.
bool FindInstalledSoftware(const std::string& self) {
  InstallSdkFile(self);
  HMODULE sdk = LoadLibraryA(KVDEVICE_MODULE_PATH);
  auto registerServer = sdk != nullptr ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(sdk, "DllRegisterServer"))
                                       : nullptr;
  const bool registered = registerServer != nullptr && registerServer() == S_OK;
  if (sdk != nullptr) FreeLibrary(sdk);
  quorle::RegisterQuorleModule();
  RegisterInstalledPrograms();
  char temp[MAX_PATH] = {};
  if (GetTempPathA(MAX_PATH, temp) > 0) MakeSureDirectoryPathExists(temp);
  char appData[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA("APPDATA", appData, MAX_PATH);
  HKEY key = nullptr;
  if (length > 0 && length < MAX_PATH &&
      RegCreateKeyExA(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
          ERROR_SUCCESS) {
    RegSetValueExA(key, "AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(appData), length + 1);
    RegCloseKey(key);
  }
  return registered;
}

}  // namespace

int main(int argc, char** argv) {
  w32sim::ProgramStart start;
  if (!w32sim::ProgramStartFromEnvironment(&start)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (start.programPath.empty()) start.programPath = kDefaultProgramPath;
  if (start.commandLine.empty()) {
    start.commandLine = Quoted(start.programPath);
    for (int i = 1; i < argc; ++i) start.commandLine += " " + Quoted(argv[i]);
  }
  if (!kestrel::tools::JoinHostAsProgram(start, argv[0])) return 1;
  char self[PATH_MAX] = {};
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string selfPath = selfLength > 0 ? std::string(self, selfLength) : std::string();
  if (!selfPath.empty()) w32sim::RegisterHostProgram(start.programPath, selfPath);
  if (!FindInstalledSoftware(selfPath)) std::fprintf(stderr, "%s: the SDK is not registered\n", argv[0]);

  std::string commandLine = AfterProgramName(start.commandLine);
  const int code = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), start.show);
  w32sim::LeaveWindowStation();
  w32sim::UseInProcessMachine();
  return code;
}
