// A game built without the hook library, as every other program on the
// machine is: it joins kestrel-host's machine and window station at the
// socket given as its first argument, with the machine's disk in the state
// folder given as its second, and obeys lines on standard input.
// "modules N": waits (bounded) until hooks loaded N modules here and prints
// "modules N" with their count; "window": makes its window (the first window
// a global hook sees) and prints "window"; "detours": prints "detoured D
// loaded L created C" (D: its DirectSoundCreate8 entry points at another
// module's detour; L: "Grapnel.dll" is loaded here; C: DirectSoundCreate8
// through that entry succeeded); "quit": releases everything and prints
// "done". Exit code 0, or the failed step.
#include <dsound.h>
#include <ksim/clock.h>
#include <ksim/files.h>
#include <w32sim/entry_tables.h>
#include <w32sim/machine.h>
#include <w32sim/modules.h>
#include <w32sim/user.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/hooked_program.h"

namespace {

using ktest::SayLine;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (!ksim::SetStateFolder(argv[2])) return 9;
  const char* id = std::getenv("KESTREL_PROGRAM_ID");
  w32sim::SetProcessId(id != nullptr ? static_cast<uint32_t>(std::strtoul(id, nullptr, 0)) : 0x4810);
  ksim::SetClockMode(ksim::ClockMode::RealTime);
  w32sim::ModuleDefinition game;
  game.path = "C:\\Games\\TestGame\\TestGame.exe";
  w32sim::SetMainModule(game);
  if (!w32sim::UseHostMachine(argv[1])) return 10;
  if (!w32sim::JoinWindowStation(argv[1])) return 11;
  SayLine("joined");

  HWND window = nullptr;
  char line[32];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    const std::string command(line, std::strcspn(line, "\n"));
    if (ktest::AnswerModules(command)) {
    } else if (command == "window") {
      window = ktest::MakeTopLevelWindow("TestGameWindow", "Test Game", 640, 480);
      if (window == nullptr) return 20;
      SetForegroundWindow(window);
      SayLine("window");
    } else if (command == "detours") {
      const w32sim::EntrySlotBase* slot = w32sim::FindEntry("dsound.dll", "DirectSoundCreate8");
      if (slot == nullptr) return 30;
      const bool detoured = slot->Current() != slot->Implementation();
      IDirectSound8* ds = nullptr;
      const bool created = DirectSoundCreate8(nullptr, &ds, nullptr) == S_OK && ds != nullptr;
      if (ds != nullptr) ds->Release();
      SayLine("detoured " + std::to_string(detoured ? 1 : 0) + " loaded " +
          std::to_string(GetModuleHandleA("Grapnel.dll") != nullptr ? 1 : 0) + " created " +
          std::to_string(created ? 1 : 0));
    } else if (command == "quit") {
      if (window != nullptr) DestroyWindow(window);
      w32sim::LeaveWindowStation();
      SayLine("done");
      return 0;
    }
  }
  return 3;
}
