// kestrel-play: a program of the simulated machine that plays a WAV file in a
// loop, as a person's media player would, so the control application's
// effects can be heard at the device. Started like every program of the
// machine (scripts/run-app gives it the environment of a program start); its
// arguments: [--direct-sound [--await-hook]] FILE.wav. It plays through
// waveOut, or through DirectSound from a window of its own (where a global
// hook reaches it), until SIGTERM or SIGINT. With DirectSound it prints
// "detoured D" (1: its DirectSoundCreate8 leads to the hook library); with
// --await-hook it first waits until a global hook has loaded its library here.
// It prints "playing N Hz C channels" once the sound runs.
#include <windows.h>
#include <dsound.h>
#include <ksmedia.h>
#include <mmsystem.h>
#include <ksim/clock.h>
#include <ksim/files.h>
#include <signal.h>
#include <unistd.h>
#include <w32sim/entry_tables.h>
#include <w32sim/machine.h>
#include <w32sim/modules.h>
#include <w32sim/processes.h>
#include <w32sim/user.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/wav_file.h"
#include "tools/program-entry/host_program.h"

namespace {

constexpr char kProgramPath[] = "C:\\Program Files\\Kestrel Player\\kestrel-play.exe";
constexpr DWORD kBufferMs = 100;
constexpr int kBuffers = 4;

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

// The file's samples as 16-bit PCM, interleaved.
struct Pcm {
  WAVEFORMATEXTENSIBLE format{};
  std::vector<int16_t> samples;
  size_t position = 0;  // in samples

  // Copies `count` samples from the loop into `out`.
  void Next(int16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      out[i] = samples[position];
      if (++position == samples.size()) position = 0;
    }
  }
};

bool LoadPcm(const std::string& path, Pcm* pcm, std::string* error) {
  ktest::WavAudio audio;
  try {
    audio = ktest::ReadWav(path);
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  if (audio.channels == 0 || audio.channels > 8 || audio.Frames() == 0) {
    *error = "the file has no frames, or more than 8 channels";
    return false;
  }
  pcm->samples.resize(audio.samples.size());
  for (size_t i = 0; i < audio.samples.size(); ++i) {
    pcm->samples[i] = static_cast<int16_t>(std::clamp(std::lround(audio.samples[i] * 32768.0), -32768L, 32767L));
  }
  WAVEFORMATEX& f = pcm->format.Format;
  f.wFormatTag = audio.channels > 2 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
  f.nChannels = audio.channels;
  f.nSamplesPerSec = audio.sampleRate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<WORD>(2 * audio.channels);
  f.nAvgBytesPerSec = f.nBlockAlign * audio.sampleRate;
  if (audio.channels > 2) {
    f.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    pcm->format.Samples.wValidBitsPerSample = 16;
    pcm->format.dwChannelMask = audio.channelMask != 0 ? audio.channelMask : ktest::DefaultChannelMask(audio.channels);
    pcm->format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  }
  return true;
}

void Say(const Pcm& pcm) {
  std::printf("playing %u Hz %u channels\n", static_cast<unsigned>(pcm.format.Format.nSamplesPerSec),
              static_cast<unsigned>(pcm.format.Format.nChannels));
  std::fflush(stdout);
}

int PlayWaveOut(Pcm& pcm) {
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HWAVEOUT out = nullptr;
  if (waveOutOpen(&out, WAVE_MAPPER, &pcm.format.Format, reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT) !=
      MMSYSERR_NOERROR) {
    std::fprintf(stderr, "kestrel-play: waveOut refused the format\n");
    return 1;
  }
  const size_t samplesPerBuffer = pcm.format.Format.nSamplesPerSec * kBufferMs / 1000 * pcm.format.Format.nChannels;
  std::vector<std::vector<int16_t>> memory(kBuffers, std::vector<int16_t>(samplesPerBuffer));
  std::vector<WAVEHDR> headers(kBuffers);
  for (int b = 0; b < kBuffers; ++b) {
    headers[b].lpData = reinterpret_cast<LPSTR>(memory[b].data());
    headers[b].dwBufferLength = static_cast<DWORD>(samplesPerBuffer * 2);
    waveOutPrepareHeader(out, &headers[b], sizeof(WAVEHDR));
    pcm.Next(memory[b].data(), samplesPerBuffer);
    waveOutWrite(out, &headers[b], sizeof(WAVEHDR));
  }
  Say(pcm);
  while (!g_stop) {
    WaitForSingleObject(done, 200);
    for (int b = 0; b < kBuffers && !g_stop; ++b) {
      if ((headers[b].dwFlags & WHDR_DONE) == 0) continue;
      pcm.Next(memory[b].data(), samplesPerBuffer);
      waveOutWrite(out, &headers[b], sizeof(WAVEHDR));
    }
  }
  waveOutReset(out);
  for (WAVEHDR& header : headers) waveOutUnprepareHeader(out, &header, sizeof(WAVEHDR));
  waveOutClose(out);
  CloseHandle(done);
  return 0;
}

int PlayDirectSound(Pcm& pcm, bool awaitHook) {
  // The window first: it is what a global hook sees of a program.
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.lpszClassName = "KestrelPlayer";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "KestrelPlayer", "Kestrel Player", WS_OVERLAPPEDWINDOW, 0, 0, 320, 120, nullptr,
                                nullptr, nullptr, nullptr);
  // A global hook maps its library on a loader thread of its own.
  if (awaitHook) w32sim::WaitForHookModules(1, 60000);
  const w32sim::EntrySlotBase* entry = w32sim::FindEntry("dsound.dll", "DirectSoundCreate8");
  std::printf("detoured %d\n", entry != nullptr && entry->Current() != entry->Implementation() ? 1 : 0);
  IDirectSound8* ds = nullptr;
  if (window == nullptr || DirectSoundCreate8(nullptr, &ds, nullptr) != S_OK) {
    std::fprintf(stderr, "kestrel-play: DirectSound did not start\n");
    return 1;
  }
  ds->SetCooperativeLevel(window, DSSCL_PRIORITY);
  const DWORD blockAlign = pcm.format.Format.nBlockAlign;
  const DWORD bufferBytes = pcm.format.Format.nAvgBytesPerSec / 2 / blockAlign * blockAlign;  // 500 ms
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
  desc.dwBufferBytes = bufferBytes;
  desc.lpwfxFormat = &pcm.format.Format;
  IDirectSoundBuffer* buffer = nullptr;
  if (ds->CreateSoundBuffer(&desc, &buffer, nullptr) != S_OK) {
    std::fprintf(stderr, "kestrel-play: DirectSound refused the format\n");
    ds->Release();
    return 1;
  }
  // Fills [from, to) of the ring, wrapping.
  auto fill = [&](DWORD from, DWORD bytes) {
    void* a = nullptr;
    void* b = nullptr;
    DWORD aBytes = 0, bBytes = 0;
    if (bytes == 0 || buffer->Lock(from, bytes, &a, &aBytes, &b, &bBytes, 0) != DS_OK) return;
    pcm.Next(static_cast<int16_t*>(a), aBytes / 2);
    if (b != nullptr) pcm.Next(static_cast<int16_t*>(b), bBytes / 2);
    buffer->Unlock(a, aBytes, b, bBytes);
  };
  fill(0, bufferBytes);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  Say(pcm);
  DWORD written = 0;  // where the next fill starts
  while (!g_stop) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    Sleep(20);
    DWORD play = 0, write = 0;
    if (buffer->GetCurrentPosition(&play, &write) != DS_OK) continue;
    // Everything the play cursor has passed is free again.
    const DWORD free = (play + bufferBytes - written) % bufferBytes / blockAlign * blockAlign;
    fill(written, free);
    written = (written + free) % bufferBytes;
  }
  buffer->Stop();
  buffer->Release();
  ds->Release();
  DestroyWindow(window);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool directSound = false;
  bool awaitHook = false;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--direct-sound") {
      directSound = true;
    } else if (arg == "--await-hook") {
      awaitHook = true;
    } else if (file.empty() && arg.rfind("--", 0) != 0) {
      file = arg;
    } else {
      std::fprintf(stderr, "usage: kestrel-play [--direct-sound [--await-hook]] FILE.wav (as a program of kestrel-host)\n");
      return 2;
    }
  }
  w32sim::ProgramStart start;
  if (file.empty() || !w32sim::ProgramStartFromEnvironment(&start)) {
    std::fprintf(stderr, "usage: kestrel-play [--direct-sound [--await-hook]] FILE.wav (as a program of kestrel-host)\n");
    return 2;
  }
  Pcm pcm;
  std::string error;
  if (!LoadPcm(file, &pcm, &error)) {
    std::fprintf(stderr, "kestrel-play: %s: %s\n", file.c_str(), error.c_str());
    return 2;
  }
  if (start.programPath.empty()) start.programPath = kProgramPath;
  if (!kestrel::tools::JoinHostAsProgram(start, "kestrel-play")) return 1;
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  const int code = directSound ? PlayDirectSound(pcm, awaitHook) : PlayWaveOut(pcm);
  w32sim::LeaveWindowStation();
  w32sim::UseInProcessMachine();
  return code;
}
