// CSoundPlay: DirectSound on the device, a primary buffer in the stream's
// format and one secondary buffer with its notification events; in
// stop-notification mode the buffer plays once and signals only its stop.
#pragma once
#include <dsound.h>
#include <mmreg.h>

#include <vector>

class CSoundPlay {
 public:
  CSoundPlay() = default;
  virtual ~CSoundPlay();
  CSoundPlay(const CSoundPlay&) = delete;
  CSoundPlay& operator=(const CSoundPlay&) = delete;

  // 0 when DirectSound and the primary buffer are ready, 1 on failure (all released).
  int Create(HWND window, const WAVEFORMATEX* format);
  // `events` receives N + 1 event handles (the last one signals the stop). 0 on success.
  int CreateSecondary(const WAVEFORMATEX* format, HANDLE* events, int notifications, int periods, int frames);
  void WriteBlock(int index, const void* data, int periods);
  void Play(DWORD position);
  void Stop();
  // Stops and releases everything, DirectSound's module too.
  void Release();

  void SetStopNotificationMode(bool on) { m_StopNotification = on; }
  bool IsPlaying() const { return m_Playing; }

 private:
  void CloseEvents();

  HMODULE m_DSound = nullptr;
  IDirectSound* m_pDS = nullptr;
  IDirectSoundBuffer* m_pPrimary = nullptr;
  IDirectSoundBuffer* m_pSecondary = nullptr;
  IDirectSoundNotify* m_pNotify = nullptr;
  HRESULT m_hr = S_OK;
  HWND m_Window = nullptr;
  int m_Notifications = 0;
  int m_PeriodsPerNotification = 0;
  int m_FramesPerPeriod = 0;
  DWORD m_BytesPerPeriod = 0;
  DWORD m_BufferBytes = 0;
  std::vector<DSBPOSITIONNOTIFY> m_Positions;
  std::vector<HANDLE> m_Events;
  DSBUFFERDESC m_Desc{};
  BYTE m_Format[40] = {};
  bool m_Playing = false;
  bool m_StopNotification = false;
};
