// A voice-chat program for the VoIP list's test, a program of its own on
// kestrel-host. It never calls into the hook library: the library comes in
// through the global hook like into any program, finding its file on this
// program's disk. Arguments: the host's socket, the program's Windows path,
// its process id. Lines on standard input:
//   "modules N" -> waits until hooks loaded N modules, "modules M"
//   "window"    -> makes its first window (where the library attaches), "window"
//   "record"    -> opens waveIn on the wave mapper and starts it, "recording O S" (the two results)
//   "stop"      -> stops, resets and closes it, "stopped"
//   "dscapture" -> creates a DirectSound capture object on the default device, "dscapture HR"
//   "dsrelease" -> releases it, "released"
//   "quit"      -> "done", and the program ends
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <ksim/clock.h>
#include <w32sim/machine.h>
#include <w32sim/modules.h>
#include <w32sim/user.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/hooked_program.h"
#include "tests/support/pcm_format.h"
#include "tools/product-modules/grapnel_module.h"

namespace {

using ktest::SayLine;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  w32sim::SetProcessId(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)));
  ksim::SetClockMode(ksim::ClockMode::RealTime);
  w32sim::ModuleDefinition program;
  program.path = argv[2];
  w32sim::SetMainModule(program);
  RegisterGrapnelModule();  // the installed library's file on this machine's disk
  if (!w32sim::UseHostMachine(argv[1])) return 10;
  if (!w32sim::JoinWindowStation(argv[1])) return 11;
  SayLine("joined");

  HWND window = nullptr;
  HWAVEIN in = nullptr;
  IDirectSoundCapture8* capture = nullptr;
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    const std::string command(line, std::strcspn(line, "\n"));
    if (ktest::AnswerModules(command)) {
    } else if (command == "window") {
      window = ktest::MakeTopLevelWindow("VoiceChatWindow", "Voice Chat", 320, 240);
      if (window == nullptr) return 20;
      SayLine("window");
    } else if (command == "record") {
      const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16};
      const MMRESULT opened = waveInOpen(&in, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
      const MMRESULT started = opened == MMSYSERR_NOERROR ? waveInStart(in) : opened;
      SayLine("recording " + std::to_string(opened) + " " + std::to_string(started));
    } else if (command == "stop") {
      if (in != nullptr) {
        waveInStop(in);
        waveInReset(in);
        waveInClose(in);
        in = nullptr;
      }
      SayLine("stopped");
    } else if (command == "dscapture") {
      const HRESULT hr = DirectSoundCaptureCreate8(nullptr, &capture, nullptr);
      SayLine("dscapture " + std::to_string(static_cast<long>(hr)));
    } else if (command == "dsrelease") {
      if (capture != nullptr) capture->Release();
      capture = nullptr;
      SayLine("released");
    } else if (command == "quit") {
      break;
    }
  }
  if (in != nullptr) waveInClose(in);
  if (capture != nullptr) capture->Release();
  if (window != nullptr) DestroyWindow(window);
  w32sim::LeaveWindowStation();
  w32sim::UseInProcessMachine();
  SayLine("done");
  return 0;
}
