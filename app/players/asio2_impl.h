// CAsio2Impl: the DIVO feeder. A time-critical thread moves PCM from an
// IAsioBuffer into the DIVO DMA ring of a hook connection every 10 ms; the
// end of a play-once sound stops the ring and tells the owner window. Each
// play has its own thread and ring, so a stopped feeder starts again.
#pragma once
#include <windows.h>

#include "app/players/my_asio_buffer.h"
#include "divo/divo_interfaces.h"

class CAsio2Impl {
 public:
  static constexpr ULONG kStartLoop = 1;
  static constexpr ULONG kDmaFrames = 2048;

  CAsio2Impl();
  ~CAsio2Impl();
  CAsio2Impl(const CAsio2Impl&) = delete;
  CAsio2Impl& operator=(const CAsio2Impl&) = delete;

  void SetSource(IAsioBuffer* buffer, DWORD totalBytes);
  // Opens the hook connection on the process's DIVO device and sets the format.
  HRESULT InitStream(DWORD channels, DWORD bits, DWORD rate);
  HRESULT AcquireDma();
  void SetNotifyWindow(HWND window) { m_NotifyWindow = window; }
  // Plays from the start of the source; when no ring or thread can be had the
  // owner is told the sound is done.
  void Start(ULONG flags);
  // Ends playback 200 ms later (the ring plays on meanwhile); from any
  // thread, and the ring is released once however many call it.
  void Stop();
  void Release();
  bool IsPlaying() const { return m_Playing != 0; }

  // The DIVO device all feeders of the process share.
  static void ReleaseDivoDevice();

 private:
  static DWORD WINAPI ThreadProc(LPVOID self);
  void PutDataProc();
  void CallGetData();
  // The end of a play-once sound stops at once: its silence has played out.
  void StopPlaying(bool letTheRingPlay);
  void JoinThread();
  void StopThread();
  // Replaces the connection that gave its one ring by a new one.
  HRESULT Reconnect();

  IDivoConnection* m_pConnection = nullptr;
  IDivoDma* m_pDma = nullptr;  // guarded by m_DmaLock
  CRITICAL_SECTION m_DmaLock;
  HWND m_NotifyWindow = nullptr;
  IAsioBuffer* m_pSource = nullptr;
  DWORD m_SourceBytes = 0;
  DWORD m_ReadPosition = 0;
  BYTE* m_Staging = nullptr;
  DWORD m_StagingBytes = 0;
  DivoStreamFormat m_Format{2, 48000, 4, 16, 1};
  LONG m_StopFlag = 0;
  HANDLE m_Thread = nullptr;
  HANDLE m_StopEvent = nullptr;
  HANDLE m_ExitEvent = nullptr;
  LONG m_Playing = 0;
  LONG m_StartFlags = 0;
  // Play-once end: silence follows the sound until the ring holds no more of it.
  bool m_SourceEnded = false;
  DWORD m_SilenceFrames = 0;
};
