// CSilencePlayerDx: three seconds of silence looping on the device through
// DirectSound, kept playing while the main window asks for it (the S/PDIF
// encoder modes need a running stream).
#pragma once
#include <dsound.h>

class CSilencePlayerDx {
 public:
  CSilencePlayerDx() = default;
  virtual ~CSilencePlayerDx();
  CSilencePlayerDx(const CSilencePlayerDx&) = delete;
  CSilencePlayerDx& operator=(const CSilencePlayerDx&) = delete;

  // TRUE when the silence buffer is ready.
  BOOL Create(HWND window);
  // TRUE on success or when nothing had to change.
  BOOL Play();
  BOOL Stop();
  // TRUE unless a buffer exists and its status cannot be read.
  BOOL IsPlaying();

 private:
  void ReleaseAll();
  bool Playing();

  IDirectSound* m_pDS = nullptr;
  HWND m_Window = nullptr;
  HMODULE m_DSound = nullptr;
  IDirectSoundBuffer* m_pBuffer = nullptr;
  DWORD m_BufferBytes = 0;
};
