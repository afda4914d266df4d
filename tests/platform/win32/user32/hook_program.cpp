// Another program of the window station for the global hook test: it has the
// hook's module on its disk ("HookProbe.dll", whose DllMain detours
// CoCreateInstance on attach and takes the detour off on detach, printing the
// commit's result and whether the export is where it should be), joins the station at the socket it is
// given as the process id it is given, prints "joined", then obeys lines on
// standard input: "modules" prints how many modules hooks loaded here, "quit"
// leaves the station and ends, "exit" ends without leaving.
#include <detours.h>
#include <objbase.h>
#include <windows.h>
#include <w32sim/entry_tables.h>
#include <w32sim/machine.h>
#include <w32sim/modules.h>
#include <w32sim/user.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kProbePath[] = "C:\\Program Files\\Kelvra\\HookProbe.dll";

constexpr HRESULT kProbeAnswer = static_cast<HRESULT>(0x8ABC0040);

PVOID g_real = reinterpret_cast<PVOID>(&CoCreateInstance);

HRESULT ProbeCreate(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*) { return kProbeAnswer; }

// Attached: a call of the export reaches the probe. Detached: the export's
// slot and the pointer are back where they started (nothing is called, as
// COM is not set up here).
int InPlace(bool attached) {
  w32sim::EntrySlotBase* slot = w32sim::FindEntry("ole32.dll", "CoCreateInstance");
  if (slot == nullptr) return -1;
  if (!attached) {
    return slot->Current() == slot->Implementation() && g_real == reinterpret_cast<PVOID>(&CoCreateInstance) ? 1 : 0;
  }
  GUID none{};
  LPVOID object = nullptr;
  return CoCreateInstance(none, nullptr, CLSCTX_INPROC_SERVER, none, &object) == kProbeAnswer &&
                 g_real == slot->Implementation()
             ? 1
             : 0;
}

LONG Detour(bool detach) {
  DetourTransactionBegin();
  DetourUpdateThread(GetCurrentThread());
  if (detach) {
    DetourDetach(&g_real, reinterpret_cast<PVOID>(&ProbeCreate));
  } else {
    DetourAttach(&g_real, reinterpret_cast<PVOID>(&ProbeCreate));
  }
  return DetourTransactionCommit();
}

BOOL ProbeMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    const LONG result = Detour(false);
    std::printf("attach %ld %d\n", static_cast<long>(result), InPlace(true));
  } else if (reason == DLL_PROCESS_DETACH) {
    const LONG result = Detour(true);
    std::printf("detach %ld %d\n", static_cast<long>(result), InPlace(false));
  }
  std::fflush(stdout);
  return TRUE;
}

LRESULT CALLBACK ProbeHookProc(int code, WPARAM wParam, LPARAM lParam) {
  std::printf("hooked %d\n", code);
  std::fflush(stdout);
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  w32sim::SetProcessId(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0)));
  w32sim::ModuleDefinition probe;
  probe.path = kProbePath;
  probe.dllMain = &ProbeMain;
  probe.procedures = {{"ProbeHookProc", reinterpret_cast<FARPROC>(&ProbeHookProc)}};
  w32sim::RegisterModule(probe);
  if (!w32sim::JoinWindowStation(argv[1])) return 1;
  std::printf("joined\n");
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    const std::string command(line, std::strcspn(line, "\n"));
    // A module's DllMain has printed before the loader is done with it.
    if (!w32sim::WaitForHookLoader(10000)) return 3;
    if (command == "window") {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.lpszClassName = "ProbeWindow";
      RegisterClassA(&wc);
      DestroyWindow(CreateWindowExA(0, "ProbeWindow", "probe", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
      std::printf("window\n");
      std::fflush(stdout);
    } else if (command == "modules") {
      std::printf("modules %zu\n", w32sim::HookLoadedModules().size());
      std::fflush(stdout);
    } else if (command == "quit") {
      w32sim::LeaveWindowStation();
      std::printf("left\n");
      std::fflush(stdout);
      return 0;
    } else if (command == "exit") {
      return 0;  // the station is left on the way out
    }
  }
  return 2;
}
