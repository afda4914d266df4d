// CRenderPipe: the render side of the pipe engine. Each OUT transfer carries
// exactly the nominal 10 ms of the ring; clock drift between host and device
// shows only in the ring's fill level and the drift counter. Two clients feed
// the ring: client 0 (the main render stream) and client 2 (a second render
// source of the same pins); while client 2 is open it owns the ring.
//
// CRenderPipe drives a USB Audio Class 1.0 interface (ten 1 ms packets, the
// rate set on the endpoint after the selection); CRenderPipeB a Class 2.0
// interface (eighty 125 us packets on a high-speed device, the rate set on
// the clock source first). Chip families derive their render pipes from these.
#pragma once
#include "driver/usb/isoch_pipe.h"

// Function-record word 0 bits that make a render pipe keep an echo reference.
#define RENDER_ECHO_BITS_UAC1 0x2C
#define RENDER_ECHO_BITS_UAC2 0x24

class CRenderPipe : public CIsochPipe {
 public:
  // Render pipes stream on interface 1 unless a family says otherwise.
  CRenderPipe(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber = 1);
  ~CRenderPipe() override;

  STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;

  STDMETHODIMP_(NTSTATUS) Init(IEchoReferenceReader* StreamProcessor) override;
  STDMETHODIMP_(NTSTATUS) Open(PWAVEFORMATEX Format, ULONG Client, UsbStreamCallback* Callback) override;
  STDMETHODIMP_(NTSTATUS) Close(ULONG Client) override;
  STDMETHODIMP_(NTSTATUS) WriteRing(ULONG Client, PUCHAR Ring, PUCHAR Source, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Start(ULONG Client) override;
  STDMETHODIMP_(NTSTATUS) Stop(ULONG Client) override;
  STDMETHODIMP_(ULONG) GetFrameBytes(ULONG Client) override;
  STDMETHODIMP_(ULONG) GetPosition(ULONG Client) override;
  STDMETHODIMP_(NTSTATUS) AdjustWritePosition(ULONG Bytes) override;
  STDMETHODIMP_(NTSTATUS) BuildUrb(IsochIrpRecord* Record) override;
  STDMETHODIMP_(NTSTATUS) StartInterface(ULONG Client) override;
  STDMETHODIMP_(NTSTATUS) CloseInterface() override;
  STDMETHODIMP_(NTSTATUS) FillSilence(IsochIrpRecord* Record) override;
  STDMETHODIMP_(NTSTATUS) ProcessCompletion(IsochIrpRecord* Record) override;
  STDMETHODIMP_(NTSTATUS) ReselectInterface() override;
  STDMETHODIMP_(NTSTATUS) Resync(ULONG Client) override;
  STDMETHODIMP_(void) Rearm(IsochIrpRecord* Record) override;
  bool RearmStreaming(IsochIrpRecord* Record, LONG State) override;
  void RearmDraining(IsochIrpRecord* Record) override;
  STDMETHODIMP_(NTSTATUS) ResetCounters(ULONG Client) override;

  // The device channel a client's channel lands in, for the channel count it
  // has open; the plain pipe copies frames as they are. (Diagnostics.)
  virtual ULONG DeviceChannelOf(ULONG Client, ULONG Channel) const {
    (void)Client;
    return Channel;
  }

  ULONG GetTransferAsap() const { return m_TransferAsap; }
  ULONG GetStartFrameOffset() const { return m_StartFrameOffset; }
  BOOLEAN HasEchoReference() const { return m_pEchoWriter != nullptr; }

 protected:
  struct ClientRecord {
    PipeFormatParameters Params;
    BOOLEAN Open;
    BOOLEAN Running;
    ULONG StartFrame;
    ULONGLONG BaseTime;   // client 0: base of its millisecond total; client 2: its start time
    LONG Milliseconds;    // client 0: its total; client 2: milliseconds counted into its position
    ULONG WritePosition;  // client 0: advanced while client 2 owns the ring
  };

  // Sends the rate the way the variant does.
  NTSTATUS SetRate();
  // Recovery's restart of the three IRPs on the re-selected interface.
  NTSTATUS Restart();
  ClientRecord& ClientOf(ULONG Client) { return m_Clients[Client == USB_STREAM_SECOND_RENDER ? 1 : 0]; }
  ULONG PositionOf(const PipeFormatParameters& Params, LONG Milliseconds) const;
  LONG MillisecondsSince(ULONGLONG Time) const;

  BOOLEAN m_VariantB;
  BOOLEAN m_HighSpeed;
  UCHAR m_ClockId;
  ULONG m_TransferAsap;
  ULONG m_StartFrameOffset;
  BOOLEAN m_NonPcm;
  WAVEFORMATEX m_Client0Format;
  ClientRecord m_Clients[2];  // client 0, client 2
  LONG m_MsAdjust;            // what client 2's position absorbed of the drift
  PNONDELEGATINGUNKNOWN m_pEchoUnknown;
  IEchoReferenceWriter* m_pEchoWriter;
  IEchoReferenceReader* m_pEchoReader;
};

// The USB Audio Class 2.0 render pipe.
class CRenderPipeB : public CRenderPipe {
 public:
  CRenderPipeB(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber = 1);

  STDMETHODIMP_(NTSTATUS) Init(IEchoReferenceReader* StreamProcessor) override;
  STDMETHODIMP_(ULONG) GetPacketsPerUrb() override { return m_HighSpeed ? 80 : 10; }

  // The clock-source entity whose rate this interface runs at (the family's).
  void SetClockEntity(UCHAR ClockId) { m_ClockId = ClockId; }
  BOOLEAN IsHighSpeed() const { return m_HighSpeed; }
};
