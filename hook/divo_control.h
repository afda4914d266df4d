// CDivoControl: a wrapped buffer's way to the driver. One connection with
// the stream announced, one DMA ring, and a time-critical pump thread that
// every 10 ms moves the buffer's bytes into the ring, keeps the play
// position, fires the game's notification events and silences a game that
// lost the foreground.
#pragma once
#include <dsound.h>
#include <windows.h>

#include "divo/divo_interfaces.h"
#include "hook/data_buffer.h"

class CDivoControl {
 public:
  CDivoControl();
  ~CDivoControl();
  CDivoControl(const CDivoControl&) = delete;
  CDivoControl& operator=(const CDivoControl&) = delete;

  // The buffer whose Stop ends a one-shot buffer, and its data.
  void SetSource(IDirectSoundBuffer* owner, IDataTransfer* source, DWORD sourceSize);
  // Opens the connection and announces the stream. A primary buffer's
  // `linkId` receives the driver's link; a secondary's carries it there.
  HRESULT Init(IDivoDevice* device, const WAVEFORMATEX* format, bool is3D, bool isPrimary, ULONG* linkId);
  void AcquireDma();
  void Start(DWORD playFlags, DWORD bufferFlags);
  void Stop();
  void StopThread();
  void GetCurrentPosition(DWORD* play, DWORD* write);
  void SetPosition(DWORD position);
  void SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions);
  void CheckNotificationPositionAtStop();

  bool HasConnection();
  // A one-value request on the connection (the DMA acquired first); a get
  // answers into `value`. S_FALSE without a connection.
  HRESULT ValueRequest(ULONG type, ULONG subtype, ULONG* value);
  void SetPlaybackFrequency(DWORD frequency);
  // A whole typed request of `length` bytes, answered in place, the DMA
  // acquired first when the request needs it (divo_requests.cpp). S_FALSE
  // without a connection.
  HRESULT Request(void* request, ULONG length, bool needsDma = true);
  bool HasDma();
  DWORD BlockAlign() const { return m_Format.BlockAlign; }

  // One tick of the pump (the pump thread's body).
  void PumpOnce();

 private:
  struct Notification {
    DWORD Offset;
    HANDLE Event;
  };

  static DWORD WINAPI PumpThread(LPVOID context);
  void StartThread();
  void AcquireDmaLocked();
  bool ResizeTransfer(DWORD bytes);
  void Silence(BYTE* data, DWORD bytes) const;
  void DumpPcm(const BYTE* data, DWORD bytes);

  // Lock order: m_ThreadLock, then m_Lock. The pump thread takes only m_Lock.
  CRITICAL_SECTION m_ThreadLock;
  CRITICAL_SECTION m_Lock;
  IDirectSoundBuffer* m_Owner = nullptr;
  IDivoConnection* m_Connection = nullptr;
  IDivoDma* m_Dma = nullptr;
  DivoStreamFormat m_Format{2, 48000, 4, 16, 1};
  IDataTransfer* m_Source = nullptr;
  bool m_Running = false;
  DWORD m_SourceSize = 0;
  DWORD m_Position = 0;
  BYTE* m_Transfer = nullptr;
  DWORD m_TransferSize = 0;
  LONG m_StopFlag = 0;
  HANDLE m_Thread = nullptr;
  HANDLE m_StopEvent = nullptr;
  HANDLE m_DoneEvent = nullptr;
  DWORD m_PlayFlags = 0;
  DWORD m_BufferFlags = 0;
  DWORD m_NotificationCount = 0;
  DWORD m_PlaybackFrequency = 48000;
  Notification* m_Notifications = nullptr;
  HANDLE m_DumpFile = INVALID_HANDLE_VALUE;
};
