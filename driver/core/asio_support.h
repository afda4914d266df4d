// CAsioSupport: serves control code 0x222084 for an ASIO-style program: up to
// 64 channels of three kinds (analog render, analog capture, digital render),
// each with one ring mapped into the program. A channel belongs to the
// program that opened it; its requests from any other program are refused,
// and a program's channels are released when it ends.
#pragma once
#include "driver/core/asio_channel.h"
#include "driver/core/unknown.h"

#define ASIO_CHANNEL_IDS 64
#define ASIO_OP_OPEN 1
#define ASIO_OP_CLOSE 2
#define ASIO_OP_IGNORED 0xC0000000
#define ASIO_OP_REMOVAL 0xC0000001

// Limits of one channel kind, as the open answer reports them.
struct AsioKindRecord {
  ULONG MaxRate;
  USHORT MaxChannels;
  USHORT MaxBits;
  ULONG MinRate;
  USHORT MinChannels;
  USHORT MinBits;
  ULONG Enabled;
};

class CAsioSupport : public CUnknown {
 public:
  CAsioSupport(PUNKNOWN OuterUnknown, PDEVICE_OBJECT DeviceObject, PMINIPORTPRIVATE Miniport, PCAPTUREHOST Host);
  ~CAsioSupport() override;
  NTSTATUS Init();

  // The routine the device-control code calls with (context, system buffer, input length).
  static NTSTATUS RequestRoutine(PVOID Context, PVOID Buffer, ULONG Length);
  NTSTATUS HandleRequest(AsioRequest* Request, ULONG Length);

 private:
  struct Node {
    Node* Next;
    ULONG Id;
    BOOLEAN Capture;
    BOOLEAN Digital;
    CAsioChannel* Channel;  // referenced
    HANDLE Process;         // the program that opened it
  };
  NTSTATUS Open(AsioRequest* Request, ULONG Length);
  NTSTATUS Close(ULONG Id);
  void ReleaseChannels(HANDLE Process, bool everyProcess);
  static void OnProcessExit(PVOID Context, HANDLE ProcessId);

  PDEVICE_OBJECT m_pDeviceObject;
  PMINIPORTPRIVATE m_pMiniport;
  PCAPTUREHOST m_pHost;
  KMUTEX m_Mutex;  // the id table and the channel list
  AsioKindRecord m_Kinds[3];
  BOOLEAN m_Ids[ASIO_CHANNEL_IDS];
  Node* m_pList;
  BOOLEAN m_Registered;
  BOOLEAN m_Listening;
};

// The wave miniport's factory ("AsioSupport" 0: STATUS_NOT_IMPLEMENTED, no object).
NTSTATUS CreateAsioSupport(PUNKNOWN* Place, PUNKNOWN OuterUnknown, PDEVICE_OBJECT DeviceObject,
                           PMINIPORTPRIVATE Miniport, PCAPTUREHOST CaptureHost);
