// A second program holding the machine's mixer: it joins kestrel-host at the
// socket given as its argument, opens mixer 0 with its window as the
// callback and obeys lines on standard input. "wait": waits (bounded) for a
// control change another program made and prints "heard ID VALUE" (the
// control's id and its value read back through the mixer) or "silent";
// "set ID VALUE": sets that control's first channel (every channel) and
// prints "set"; "quit": closes the mixer and ends. Exit code 0, or the step
// that failed.
#include <ksim/clock.h>
#include <mmsystem.h>
#include <w32sim/machine.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

DWORD Value(HMIXER mixer, DWORD control) {
  DWORD value = 0xBAD;
  MIXERCONTROLDETAILS details = {};
  details.cbStruct = sizeof details;
  details.dwControlID = control;
  details.cChannels = 1;
  details.cbDetails = sizeof(DWORD);
  details.paDetails = &value;
  if (mixerGetControlDetailsA(reinterpret_cast<HMIXEROBJ>(mixer), &details,
                              MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR) {
    return 0xBAD;
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // A program of kestrel-host: its clock is the host's.
  ksim::SetClockMode(ksim::ClockMode::RealTime);
  w32sim::SetProcessId(0x2100);
  if (!w32sim::UseHostMachine(argv[1])) return 10;
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.lpszClassName = "MixerPeer";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "MixerPeer", "mixer peer", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return 11;
  HMIXER mixer = nullptr;
  if (mixerOpen(&mixer, 0, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) return 12;
  std::printf("ready\n");
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    const std::string command(line, std::strcspn(line, "\n"));
    if (command == "wait") {
      bool heard = false;
      MSG msg;
      // Ten seconds of this program's clock (real time), woken by each message.
      const DWORD until = GetTickCount() + 10000;
      for (;;) {
        while (!heard && PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
          if (msg.message == MM_MIXM_CONTROL_CHANGE && reinterpret_cast<HMIXER>(msg.wParam) == mixer) {
            std::printf("heard %u %u\n", static_cast<unsigned>(msg.lParam),
                        static_cast<unsigned>(Value(mixer, static_cast<DWORD>(msg.lParam))));
            heard = true;
            break;
          }
          DispatchMessageA(&msg);
        }
        const DWORD now = GetTickCount();
        if (heard || static_cast<int32_t>(until - now) <= 0) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, until - now, QS_ALLINPUT);
      }
      if (!heard) std::printf("silent\n");
      std::fflush(stdout);
    } else if (unsigned id = 0, value = 0; std::sscanf(command.c_str(), "set %u %u", &id, &value) == 2) {
      DWORD v = value;
      MIXERCONTROLDETAILS details = {};
      details.cbStruct = sizeof details;
      details.dwControlID = id;
      details.cChannels = 1;
      details.cbDetails = sizeof(DWORD);
      details.paDetails = &v;
      if (mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(mixer), &details,
                                 MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) != MMSYSERR_NOERROR) {
        return 13;
      }
      std::printf("set\n");
      std::fflush(stdout);
    } else if (command == "quit") {
      if (mixerClose(mixer) != MMSYSERR_NOERROR) return 14;
      DestroyWindow(window);
      w32sim::UseInProcessMachine();
      std::printf("done\n");
      std::fflush(stdout);
      return 0;
    }
  }
  return 3;
}
