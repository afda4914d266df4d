// A small game for the hook library's test, as a program of its own: it
// joins kestrel-host's machine and window station at the socket given as its
// argument, has the hook library on its disk, and obeys lines on standard
// input. "modules": prints how many modules hooks loaded here; "window": makes its window (the first window a global hook sees)
// and prints "attached D NAME" (whether the library attached its detours
// here, and the name it judged); "play": creates DirectSound and plays a looping left-only tone and a one-shot
// buffer with notifications, printing "wrapped N" and "playing"; "wait":
// waits for the one-shot buffer's notifications (its start, its middle, its
// stop), printing "ended E half H stopped S status T"; "blur": destroys its window, so another program has the foreground;
// "quit": releases everything and ends. Exit code 0, or the failed step.
#include <dsound.h>
#include <ksim/clock.h>
#include <w32sim/machine.h>
#include <w32sim/modules.h>
#include <w32sim/user.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/product-modules/grapnel_module.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound.h"

namespace {

constexpr double kToneHz = 1500.0;

void Say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

WAVEFORMATEX Stereo48k() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 48000;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 192000;
  return f;
}

IDirectSoundBuffer* MakeBuffer(IDirectSound8* ds, DWORD flags, DWORD frames, double amplitude) {
  WAVEFORMATEX format = Stereo48k();
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = flags;
  desc.dwBufferBytes = frames * 4;
  desc.lpwfxFormat = &format;
  IDirectSoundBuffer* buffer = nullptr;
  if (ds->CreateSoundBuffer(&desc, &buffer, nullptr) != S_OK) return nullptr;
  void* memory = nullptr;
  DWORD bytes = 0;
  buffer->Lock(0, 0, &memory, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
  auto* samples = static_cast<int16_t*>(memory);
  for (DWORD i = 0; i < bytes / 4; ++i) {
    samples[2 * i] = static_cast<int16_t>(std::lround(32768 * amplitude * std::sin(2 * M_PI * kToneHz * i / 48000.0)));
    samples[2 * i + 1] = 0;
  }
  buffer->Unlock(memory, bytes, nullptr, 0);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  w32sim::SetProcessId(0x4800);
  ksim::SetClockMode(ksim::ClockMode::RealTime);
  w32sim::ModuleDefinition game;
  game.path = "C:\\Games\\TestGame\\TestGame.exe";
  w32sim::SetMainModule(game);
  RegisterGrapnelModule();
  if (!w32sim::UseHostMachine(argv[1])) return 10;
  if (!w32sim::JoinWindowStation(argv[1])) return 11;
  Say("joined");

  HWND window = nullptr;
  IDirectSound8* ds = nullptr;
  IDirectSoundBuffer* loop = nullptr;
  IDirectSoundBuffer* shot = nullptr;
  HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE half = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char line[32];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    const std::string command(line, std::strcspn(line, "\n"));
    if (command == "modules") {
      std::printf("modules %zu\n", w32sim::HookLoadedModules().size());
      std::fflush(stdout);
    } else if (command == "window") {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.lpszClassName = "TestGameWindow";
      RegisterClassA(&wc);
      window = CreateWindowExA(0, "TestGameWindow", "Test Game", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                               nullptr, nullptr, nullptr);
      if (window == nullptr) return 20;
      SetForegroundWindow(window);
      std::printf("attached %d %s\n", HookSettings.DetoursAttached ? 1 : 0, HookSettings.ModuleName);
      std::fflush(stdout);
    } else if (command == "play") {
      if (DirectSoundCreate8(nullptr, &ds, nullptr) != S_OK) return 21;
      std::printf("wrapped %d\n", dynamic_cast<myDirectSound*>(ds) != nullptr ? 1 : 0);
      ds->SetCooperativeLevel(window, DSSCL_PRIORITY);
      loop = MakeBuffer(ds, DSBCAPS_CTRLVOLUME, 9600, 0.25);  // 200 ms, whole tone periods
      shot = MakeBuffer(ds, DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS, 4800, 0.0);
      if (loop == nullptr || shot == nullptr) return 22;
      IDirectSoundNotify* notify = nullptr;
      if (shot->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)) != S_OK) return 23;
      DSBPOSITIONNOTIFY positions[3] = {{0, ended}, {2400 * 4, half}, {DSBPN_OFFSETSTOP, stopped}};
      notify->SetNotificationPositions(3, positions);
      notify->Release();
      if (loop->Play(0, 0, DSBPLAY_LOOPING) != S_OK || shot->Play(0, 0, 0) != S_OK) return 24;
      Say("playing");
    } else if (command == "wait") {
      const bool end = WaitForSingleObject(ended, 3000) == WAIT_OBJECT_0;
      const bool middle = WaitForSingleObject(half, 3000) == WAIT_OBJECT_0;
      const bool stop = WaitForSingleObject(stopped, 3000) == WAIT_OBJECT_0;
      DWORD status = 1;
      shot->GetStatus(&status);
      std::printf("ended %d half %d stopped %d status %u\n", end ? 1 : 0, middle ? 1 : 0, stop ? 1 : 0,
                  static_cast<unsigned>(status));
      std::fflush(stdout);
    } else if (command == "blur") {
      DestroyWindow(window);
      window = nullptr;
      Say("blurred");
    } else if (command == "quit") {
      if (shot != nullptr) shot->Release();
      if (loop != nullptr) loop->Release();
      if (ds != nullptr) ds->Release();
      CloseHandle(ended);
      CloseHandle(half);
      CloseHandle(stopped);
      if (window != nullptr) DestroyWindow(window);
      w32sim::LeaveWindowStation();
      Say("done");
      return 0;
    }
  }
  return 3;
}
