// CWavePlayerDx: the speaker test through DirectSound. A slot's clip plays
// once in one channel of a 2-, 4-, 6- or 8-channel 8 kHz stream on the
// device; a notification thread tells the owner window when it has ended.
#pragma once
#include <windows.h>
#include <mmreg.h>

#include "app/players/sound_play.h"
#include "app/players/speaker_slots.h"
#include "app/players/wave_clip.h"

class CWavePlayerDx {
 public:
  CWavePlayerDx();
  ~CWavePlayerDx();
  CWavePlayerDx(const CWavePlayerDx&) = delete;
  CWavePlayerDx& operator=(const CWavePlayerDx&) = delete;

  // TRUE when playback started. A test that cannot start still posts
  // WM_WAVEPLAY_DONE, so the owner's speaker cycle goes on.
  BOOL PlayTestTone(int speaker, int channels, int reserved, HWND window);
  // Plays a 48 kHz mono wave (the noise clip when the file cannot be read)
  // once in the first channel of a stereo stream.
  BOOL PlayFile(const char* path, HWND window);
  // Stops and releases the stream; no WM_WAVEPLAY_DONE for a stopped clip.
  void Stop();

 private:
  BOOL LoadClips();
  BOOL StartClip(const WaveClip& clip, int position, int channels, DWORD rate, DWORD mask, HWND window);
  void FillBuffer(int index);
  static DWORD WINAPI NotificationThread(LPVOID self);
  void WaitForStops();
  BOOL FailToStart(HWND window);

  CSoundPlay m_Play;
  CRITICAL_SECTION m_Lock;
  WaveClip m_Clips[kSpeakerSlots];
  WaveClip m_FileClip;
  bool m_ClipsLoaded = false;
  bool m_FileClipLoaded = false;
  const WaveClip* m_Clip = nullptr;
  int m_Position = 0;
  int m_Channels = 0;
  DWORD m_ReadOffset = 0;
  DWORD m_Frames = 0;
  BYTE* m_Samples = nullptr;
  DWORD m_SampleBytes = 0;
  WAVEFORMATEXTENSIBLE m_Format{};
  HWND m_NotifyWindow = nullptr;
  HANDLE m_Thread = nullptr;
  LONG m_Running = 0;
  LONG m_ReportEnd = 0;
  LONG m_StopRequested = 0;
  HANDLE m_Events[2] = {};
};
