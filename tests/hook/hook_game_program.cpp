// A small game for the hook library's test, as a program of its own: it
// joins kestrel-host's machine and window station at the socket given as its
// argument, has the hook library on its disk, and obeys lines on standard
// input. "modules": prints how many modules hooks loaded here ("modules N"
// first waits for N); "window": makes its window (the first window a global hook sees)
// and prints "attached D NAME" (whether the library attached its detours
// here, and the name it judged); "play": creates DirectSound and plays a looping left-only tone and a one-shot
// buffer with notifications, printing "wrapped N" and "playing"; "wait":
// waits for the one-shot buffer's notifications (its start, its middle, its
// stop), printing "ended E half H stopped S status T"; "blur": destroys its window, so another program has the foreground;
// "waveplay": opens waveOut with its window as the callback and writes 2 s
// of the left-only tone in 100 ms buffers, printing "waveout R" (1 when the
// hook library replaced the handle) and "playing"; "wavewait": waits for
// every buffer's MM_WOM_DONE and closes, printing "wavedone N";
// "waverecord": records 500 ms through waveIn with its window as the
// callback, printing "wavein R" and "recorded N PEAK HZ" (buffers back, the
// left channel's peak and its frequency from zero crossings);
// "wavetone": opens waveOut without a callback and queues a minute of a
// right-only 1 kHz tone at -12 dBFS, printing "waveout R" and "playing";
// "hold": opens mixer 0 with a function callback and registers an endpoint
// volume callback on the default render endpoint, printing "holding";
// "hear": waits (bounded) for the next endpoint volume notice, printing
// "heard SCALAR mixer VALUE" (the notice's level and the speakers' volume
// read back through the mixer) or "silent"; "volume S": sets the default
// render endpoint's volume to the scalar S, printing "volume was W" (its
// level before);
// "quit": releases everything and ends. Exit code 0, or the failed step.
// The environment's KESTREL_PROGRAM_ID gives the program's process id, so
// several copies can join one machine.
// A second argument names the program's file (the game's by default); such a
// program admits itself to the hook library as the measuring set-up does
// (the library's "OverwritePolicy" setting).
#include <dsound.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <mmsystem.h>
#include <ksim/clock.h>
#include <w32sim/machine.h>
#include <w32sim/modules.h>
#include <w32sim/user.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/hooked_program.h"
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

// Takes this thread's messages as they come until `count` of `message` for
// the window arrived (a broken stream shows as the test's time-out).
size_t AwaitWaveMessages(HWND window, UINT message, size_t count) {
  size_t heard = 0;
  MSG msg;
  while (heard < count && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == window && msg.message == message) {
      ++heard;
    } else {
      DispatchMessageA(&msg);
    }
  }
  return heard;
}

// Endpoint volume notices, counted, with the last one's level.
class VolumeNotices final : public IAudioEndpointVolumeCallback {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override {
    std::lock_guard<std::mutex> guard(lock);
    ++count;
    level = data->fMasterVolume;
    changed.notify_all();
    return S_OK;
  }
  std::mutex lock;
  std::condition_variable changed;
  size_t count = 0;
  float level = -1.0f;
};

IAudioEndpointVolume* DefaultRenderVolume() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return nullptr;
  IMMDeviceEnumerator* enumerator = nullptr;
  IMMDevice* device = nullptr;
  IAudioEndpointVolume* volume = nullptr;
  if (CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                       reinterpret_cast<void**>(&enumerator)) != S_OK) {
    return nullptr;
  }
  if (enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device) == S_OK) {
    device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume));
    device->Release();
  }
  enumerator->Release();
  return volume;
}

void CALLBACK IgnoreMixerNotice(HANDLE, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

// The speakers' volume (first channel) as the mixer reads it from the driver's node.
DWORD SpeakersVolume(HMIXER mixer) {
  const auto object = reinterpret_cast<HMIXEROBJ>(mixer);
  MIXERLINEA speakers{};
  speakers.cbStruct = sizeof speakers;
  speakers.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  if (mixerGetLineInfoA(object, &speakers, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) != 0) return 0xBAD;
  MIXERCONTROLA control{};
  MIXERLINECONTROLSA request{sizeof request, speakers.dwLineID, {MIXERCONTROL_CONTROLTYPE_VOLUME}, 1, sizeof control,
                             &control};
  if (mixerGetLineControlsA(object, &request, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) != 0) {
    return 0xBAD;
  }
  DWORD value = 0xBAD;
  MIXERCONTROLDETAILS details{sizeof details, control.dwControlID, 1, {0}, sizeof value, &value};
  if (mixerGetControlDetailsA(object, &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) != 0) {
    return 0xBAD;
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const char* id = std::getenv("KESTREL_PROGRAM_ID");
  w32sim::SetProcessId(id != nullptr ? static_cast<uint32_t>(std::strtoul(id, nullptr, 0)) : 0x4800);
  ksim::SetClockMode(ksim::ClockMode::RealTime);
  w32sim::ModuleDefinition game;
  game.path = argc == 3 ? argv[2] : "C:\\Games\\TestGame\\TestGame.exe";
  w32sim::SetMainModule(game);
  RegisterGrapnelModule();
  if (!w32sim::UseHostMachine(argv[1])) return 10;
  if (!w32sim::JoinWindowStation(argv[1])) return 11;
  // In the machine's one registry, where the library reads its settings.
  if (argc == 3) {
    HKEY key = nullptr;
    const DWORD one = 1;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelvra\\Hook", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS ||
        RegSetValueExA(key, "OverwritePolicy", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one) !=
            ERROR_SUCCESS) {
      return 12;
    }
    RegCloseKey(key);
  }
  Say("joined");

  HWND window = nullptr;
  IDirectSound8* ds = nullptr;
  IDirectSoundBuffer* loop = nullptr;
  IDirectSoundBuffer* shot = nullptr;
  HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE half = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HWAVEOUT waveOut = nullptr;
  std::vector<int16_t> wavePcm;
  std::vector<WAVEHDR> waveHeaders;
  HMIXER mixer = nullptr;
  IAudioEndpointVolume* volume = nullptr;
  VolumeNotices notices;
  size_t noticesHeard = 0;
  char line[32];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    const std::string command(line, std::strcspn(line, "\n"));
    if (ktest::AnswerModules(command)) {
    } else if (command == "window") {
      window = ktest::MakeTopLevelWindow("TestGameWindow", "Test Game", 640, 480);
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
    } else if (command == "waveplay") {
      const WAVEFORMATEX format = Stereo48k();
      if (waveOutOpen(&waveOut, 0, &format, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW) != 0) return 30;
      UINT id = 0;
      std::printf("waveout %d\n", waveOutGetID(waveOut, &id) == MMSYSERR_INVALHANDLE ? 1 : 0);
      constexpr size_t kFrames = 4800, kBuffers = 20;
      wavePcm.assign(kFrames * kBuffers * 2, 0);
      for (size_t i = 0; i < kFrames * kBuffers; ++i) {
        wavePcm[2 * i] = static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * kToneHz * i / 48000.0)));
      }
      waveHeaders.assign(kBuffers, WAVEHDR{});
      for (size_t b = 0; b < kBuffers; ++b) {
        waveHeaders[b].lpData = reinterpret_cast<LPSTR>(wavePcm.data() + b * kFrames * 2);
        waveHeaders[b].dwBufferLength = kFrames * 4;
        if (waveOutPrepareHeader(waveOut, &waveHeaders[b], sizeof(WAVEHDR)) != 0) return 31;
        if (waveOutWrite(waveOut, &waveHeaders[b], sizeof(WAVEHDR)) != 0) return 32;
      }
      Say("playing");
    } else if (command == "wavewait") {
      const size_t done = AwaitWaveMessages(window, MM_WOM_DONE, waveHeaders.size());
      for (WAVEHDR& h : waveHeaders) waveOutUnprepareHeader(waveOut, &h, sizeof h);
      if (waveOutClose(waveOut) != 0) return 33;
      waveOut = nullptr;
      std::printf("wavedone %zu\n", done);
      std::fflush(stdout);
    } else if (command == "waverecord") {
      const WAVEFORMATEX format = Stereo48k();
      HWAVEIN in = nullptr;
      if (waveInOpen(&in, 0, &format, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW) != 0) return 40;
      UINT id = 0;
      std::printf("wavein %d\n", waveInGetID(in, &id) == MMSYSERR_INVALHANDLE ? 1 : 0);
      constexpr size_t kFrames = 4800, kBuffers = 5;
      std::vector<int16_t> pcm(kFrames * kBuffers * 2);
      std::vector<WAVEHDR> headers(kBuffers);
      for (size_t b = 0; b < kBuffers; ++b) {
        headers[b].lpData = reinterpret_cast<LPSTR>(pcm.data() + b * kFrames * 2);
        headers[b].dwBufferLength = kFrames * 4;
        if (waveInPrepareHeader(in, &headers[b], sizeof(WAVEHDR)) != 0) return 41;
        if (waveInAddBuffer(in, &headers[b], sizeof(WAVEHDR)) != 0) return 42;
      }
      if (waveInStart(in) != 0) return 43;
      const size_t back = AwaitWaveMessages(window, MM_WIM_DATA, kBuffers);
      waveInReset(in);
      // The last buffers' left channel: its peak and its frequency from rising zero crossings.
      int peak = 0;
      size_t first = 0, last = 0, crossings = 0;
      for (size_t f = kFrames * 2 + 1; f < kFrames * kBuffers; ++f) {
        peak = std::max(peak, std::abs(static_cast<int>(pcm[2 * f])));
        if (pcm[2 * (f - 1)] < 0 && pcm[2 * f] >= 0) {
          if (crossings++ == 0) first = f;
          last = f;
        }
      }
      const double hz = crossings < 2 ? 0.0 : (crossings - 1) * 48000.0 / static_cast<double>(last - first);
      for (WAVEHDR& h : headers) waveInUnprepareHeader(in, &h, sizeof h);
      if (waveInClose(in) != 0) return 44;
      std::printf("recorded %zu %d %.0f\n", back, peak, hz);
      std::fflush(stdout);
    } else if (command == "wavetone") {
      const WAVEFORMATEX format = Stereo48k();
      if (waveOutOpen(&waveOut, 0, &format, 0, 0, CALLBACK_NULL) != 0) return 50;
      UINT id = 0;
      std::printf("waveout %d\n", waveOutGetID(waveOut, &id) == MMSYSERR_INVALHANDLE ? 1 : 0);
      constexpr size_t kFrames = 4800, kBuffers = 600;
      wavePcm.assign(kFrames * kBuffers * 2, 0);
      for (size_t i = 0; i < kFrames * kBuffers; ++i) {
        wavePcm[2 * i + 1] = static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * 1000.0 * i / 48000.0)));
      }
      waveHeaders.assign(kBuffers, WAVEHDR{});
      for (size_t b = 0; b < kBuffers; ++b) {
        waveHeaders[b].lpData = reinterpret_cast<LPSTR>(wavePcm.data() + b * kFrames * 2);
        waveHeaders[b].dwBufferLength = kFrames * 4;
        if (waveOutPrepareHeader(waveOut, &waveHeaders[b], sizeof(WAVEHDR)) != 0) return 51;
        if (waveOutWrite(waveOut, &waveHeaders[b], sizeof(WAVEHDR)) != 0) return 52;
      }
      Say("playing");
    } else if (command == "hold") {
      if (mixerOpen(&mixer, 0, reinterpret_cast<DWORD_PTR>(&IgnoreMixerNotice), 0, CALLBACK_FUNCTION) != 0) return 60;
      volume = DefaultRenderVolume();
      if (volume == nullptr) return 61;
      if (volume->RegisterControlChangeNotify(&notices) != S_OK) return 62;
      Say("holding");
    } else if (command == "hear") {
      // Another program's change: a bound for a test that went wrong, not a measure.
      std::unique_lock<std::mutex> lock(notices.lock);
      if (notices.changed.wait_for(lock, std::chrono::seconds(10), [&] { return notices.count > noticesHeard; })) {
        noticesHeard = notices.count;
        const float level = notices.level;
        lock.unlock();
        std::printf("heard %.3f mixer %u\n", level, static_cast<unsigned>(SpeakersVolume(mixer)));
        std::fflush(stdout);
      } else {
        Say("silent");
      }
    } else if (float scalar = 0; std::sscanf(command.c_str(), "volume %f", &scalar) == 1) {
      if (volume == nullptr) volume = DefaultRenderVolume();
      float before = -1.0f;
      if (volume == nullptr || volume->GetMasterVolumeLevelScalar(&before) != S_OK) return 70;
      if (volume->SetMasterVolumeLevelScalar(scalar, nullptr) != S_OK) return 71;
      std::printf("volume was %.3f\n", before);
      std::fflush(stdout);
    } else if (command == "quit") {
      if (shot != nullptr) shot->Release();
      if (loop != nullptr) loop->Release();
      if (ds != nullptr) ds->Release();
      if (volume != nullptr) {
        volume->UnregisterControlChangeNotify(&notices);
        volume->Release();
      }
      if (mixer != nullptr) mixerClose(mixer);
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
