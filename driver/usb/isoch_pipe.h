// CIsochPipe: the engine under one direction of audio on one USB Audio Class
// streaming interface. It keeps three IRPs with isochronous URBs in flight,
// re-arms each from its DPC as it completes, and leaves everything that must
// wait (start, stop, cancel, recovery after a transfer error, family format
// changes) to its own system thread. Between the streams and the URBs sits a
// byte ring. The render and capture classes (render_pipe.h, capture_pipe.h)
// build on it, and each chip family derives its pipes from those.
//
// The pipe is aggregated by the adapter: its IUnknown goes to the adapter, so
// the family model holds it by its non-delegating unknown.
#pragma once
#include <usbdi.h>

#include "driver/core/unknown.h"
#include "driver/usb/usb_interfaces.h"

#define ISOCH_PIPE_MAX_IRPS 3
// The SELECT_INTERFACE URB of a pipe holds an interface of at most two endpoints.
#define ISOCH_PIPE_SELECT_URB_SIZE GET_SELECT_INTERFACE_REQUEST_SIZE(2)

// Worker states. Changed only by interlocked exchange.
enum IsochPipeState : LONG {
  PipeStateIdle = 0,             // interface closed, IRPs idle
  PipeStateStopped = 1,          // stopped while not streaming (drain mode)
  PipeStateDrained = 2,          // the worker closes the interface
  PipeStateBusy = 3,             // a worker or client operation is in progress
  PipeStateStarting = 4,
  PipeStateStreaming = 5,
  PipeStateErrorDraining = 6,    // transfer error while draining
  PipeStateErrorStreaming = 7,   // transfer error while streaming
  PipeStateRecovering = 8,
  PipeStateChangeRequest = 9,    // a family asks for a format change
  PipeStateChanging = 10,
  PipeStateCancelling = 11,
  PipeStateStopRequest = 12,     // SetPipeState(not 1) asks the worker to stop
  PipeStateExit = 13,
};

// Ring guard flags.
#define PIPE_RING_WRITER_BLOCKED 0x1
#define PIPE_RING_READER_STARVED 0x2
#define PIPE_RING_RESYNC_BY_READER 0x4
#define PIPE_RING_RESYNC_BY_WRITER 0x8
#define PIPE_RING_RESYNC (PIPE_RING_RESYNC_BY_READER | PIPE_RING_RESYNC_BY_WRITER)

// The format parameters a family's ApplyFormat configures.
struct PipeFormatParameters {
  ULONG FrameBytes;    // one sample frame in the ring
  ULONG BytesPerMs;    // client bytes per 1 ms
  ULONG BytesPer10Ms;  // client bytes per 10 ms (also the prefill distance)
  USHORT PacketBytes;  // one 1 ms packet
  USHORT UrbBytes;     // one transfer of ten packets
  ULONG RingBytes;     // where ring positions wrap; at most the ring capacity
};

// A diagnostics tap: told of every worker-state change, in order, from
// whatever context made it (any IRQL up to DISPATCH_LEVEL).
typedef void (*PPIPE_STATE_LISTENER)(PVOID Context, LONG OldState, LONG NewState);

class CIsochPipe : public IIsochPipe, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  // `OuterUnknown` is the adapter. `PoolTag` is the family's; the pipe's
  // allocations carry it.
  CIsochPipe(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber, BOOLEAN Capture);
  ~CIsochPipe() override;

  // IIsochPipe: the engine's own operations, and the base answers of the
  // slots the classes and families fill.
  STDMETHODIMP_(NTSTATUS) Init(IEchoReferenceReader* StreamProcessor) override;
  STDMETHODIMP_(NTSTATUS) Open(PWAVEFORMATEX Format, ULONG Client, UsbStreamCallback* Callback) override;
  STDMETHODIMP_(NTSTATUS) Close(ULONG Client) override;
  STDMETHODIMP_(NTSTATUS) WriteRing(ULONG Client, PUCHAR Ring, PUCHAR Source, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) ReadRing(ULONG Client, PUCHAR Destination, PUCHAR Ring, ULONG Frames,
                                   PUCHAR ShadowDestination, PUCHAR ShadowSource) override;
  STDMETHODIMP_(NTSTATUS) Start(ULONG Client) override;
  STDMETHODIMP_(NTSTATUS) Stop(ULONG Client) override;
  STDMETHODIMP_(ULONG) GetRingSize() override;
  STDMETHODIMP_(ULONG) GetActiveRingSize() override;
  STDMETHODIMP_(PUCHAR) GetShadowRing() override { return m_ShadowRing; }
  STDMETHODIMP_(PUCHAR) GetRing() override { return m_Ring; }
  STDMETHODIMP_(ULONG) GetFrameBytes(ULONG Client) override;
  STDMETHODIMP_(ULONG) GetPosition(ULONG Client) override;
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
  STDMETHODIMP_(NTSTATUS) AdjustWritePosition(ULONG Bytes) override;
  STDMETHODIMP_(NTSTATUS) Cancel() override;
  STDMETHODIMP_(NTSTATUS) SetPipeState(LONG Value) override;
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override;
  STDMETHODIMP_(NTSTATUS) BuildUrb(IsochIrpRecord* Record) override;
  STDMETHODIMP_(NTSTATUS) SelectAlternate() override;
  STDMETHODIMP_(NTSTATUS) StartInterface(ULONG Client) override;
  STDMETHODIMP_(NTSTATUS) CloseInterface() override;
  STDMETHODIMP_(NTSTATUS) FillSilence(IsochIrpRecord* Record) override;
  STDMETHODIMP_(NTSTATUS) Nop() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(ULONG) GetPacketsPerUrb() override { return 10; }
  STDMETHODIMP_(ULONG) GetIrpCount() override { return ISOCH_PIPE_MAX_IRPS; }
  STDMETHODIMP_(NTSTATUS) ProcessCompletion(IsochIrpRecord* Record) override;
  STDMETHODIMP_(NTSTATUS) ReselectInterface() override;
  STDMETHODIMP_(NTSTATUS) Resync(ULONG Client) override;
  STDMETHODIMP_(void) Rearm(IsochIrpRecord* Record) override;
  STDMETHODIMP_(NTSTATUS) PipeCompletion(PIRP Irp, IsochIrpRecord* Record) override;
  STDMETHODIMP_(NTSTATUS) ResetCaptureCounters() override;
  STDMETHODIMP_(NTSTATUS) ResetCounters(ULONG Client) override;

  // ---- Diagnostics (debug output, tests, tools) ----
  LONG GetWorkerState() const { return m_WorkerState; }
  LONG GetOutstandingIrps() const { return m_Outstanding; }
  LONG GetDriftCounter() const { return m_Drift; }
  ULONG GetMillisecondCount() const { return m_MsCount; }
  BOOLEAN IsPresent() const { return m_Present; }
  LONG GetArmedState() const { return m_Armed; }
  // True while the worker thread runs.
  BOOLEAN IsWorkerRunning();
  // Transfers the capture copy found without data (they are resubmitted all the same).
  ULONG GetEmptyTransfers() const { return m_EmptyTransfers; }
  ULONG GetRingCapacity() const { return m_RingCapacity; }
  const PipeFormatParameters& GetActiveParameters() const { return m_Active; }
  ULONG GetReadPosition() const { return m_Read; }
  ULONG GetWritePosition() const { return m_Write; }
  ULONG GetRingFlags() const { return m_RingFlags; }
  IsochIrpRecord* GetRecord(ULONG Index) { return Index < m_IrpCount ? &m_Records[Index] : nullptr; }
  void SetStateListener(PPIPE_STATE_LISTENER Listener, PVOID Context);

 protected:
  // ---- The engine, for the classes ----
  // Client operations; the caller holds the pipe mutex.
  NTSTATUS StartStreaming(ULONG Client);
  NTSTATUS StopStreaming(ULONG Client);
  // Opens the interface and sends the three IRPs.
  NTSTATUS StartIrps(ULONG Client);
  NTSTATUS SubmitIrp(IsochIrpRecord* Record);
  // Cancels, waits for the IRPs and closes the interface: state 0, done set.
  NTSTATUS HaltStreaming();
  // Sends the records that `Rearm` or `Restart` built, outside the ring lock.
  void SubmitRecords(IsochIrpRecord** Records, ULONG Count);
  // The DPC's re-arm of the completed records from `Record` on (from the
  // DPC's next record when null), for the pipe classes' Rearm: a record goes
  // out again through RearmStreaming, or else while the pipe stops or starts
  // through RearmDraining, which counts down to the drained state.
  void RearmCompleted(IsochIrpRecord* Record);
  // True when the class built the record's URB to stream it again.
  virtual bool RearmStreaming(IsochIrpRecord* /*Record*/, LONG /*State*/) { return false; }
  // Builds the record's URB for a transfer while the pipe stops or starts.
  virtual void RearmDraining(IsochIrpRecord* /*Record*/) {}
  void CancelIrps();
  void ReinitializeIrps();
  void ReinitializeIrp(PIRP Irp);
  // Waits for every IRP of the pipe to come back. `Bounded`: first at most one
  // second, then (an IRP still owned by the bus must not be touched) on without limit.
  void WaitIdle(bool Bounded);
  void WaitInFlight();
  NTSTATUS Recover();
  // Before anything of a pipe is freed: the worker ends, every IRP comes back
  // and no DPC of the pipe is queued or running. Each class's destructor
  // calls it first, so nothing reaches a half-destroyed object. Idempotent.
  void ShutdownEngine();
  // A family's format change (state 9): the worker re-applies the format and
  // calls the opener's callback.
  void RequestFormatChange();

  LONG ExchangeState(LONG NewState);
  LONG CompareExchangeState(LONG NewState, LONG Comparand);
  void SignalDone();
  void AddOutstanding();
  void DropOutstanding();

  // Selects `Alternate` of the streaming interface with SubmitUrbSync. With
  // `Retry`, failures other than a removed device are retried five times a second apart.
  NTSTATUS SelectInterfaceSetting(UCHAR Alternate, bool Retry);
  // The pipe information of the first endpoint of the selected setting with
  // the given direction, or null.
  PUSBD_PIPE_INFORMATION FindSelectedEndpoint(bool In);
  // SET_CUR of the sampling frequency: on the endpoint (Class 1.0, 3 bytes)
  // or on a clock source (Class 2.0, 4 bytes).
  NTSTATUS SetEndpointRate(USHORT EndpointAddress, ULONG Rate);
  NTSTATUS SetClockRate(UCHAR ClockId, ULONG Rate);
  // True when the class-specific descriptor of the endpoint announces a sampling-frequency control.
  bool EndpointHasRateControl(UCHAR EndpointAddress);
  // NoDescriptor (optional) tells a request never sent for want of a descriptor
  // from one the port failed.
  NTSTATUS SendPortRequest(ULONG IoControlCode, PVOID Argument, bool* NoDescriptor = nullptr);
  NTSTATUS SubmitPipeRequest(PURB Urb);
  ULONG CurrentFrame();
  static ULONGLONG Now() { return KeQueryInterruptTime(); }

  // The ring spin lock, at DPC level when the caller is there, else with raise.
  class CRingLock {
   public:
    explicit CRingLock(CIsochPipe* pipe);
    ~CRingLock();
    CRingLock(const CRingLock&) = delete;
    CRingLock& operator=(const CRingLock&) = delete;

   private:
    PKSPIN_LOCK m_Lock;
    bool m_AtDpc;
    KIRQL m_Old = PASSIVE_LEVEL;
  };
  void AcquirePipeMutex();
  void ReleasePipeMutex();

  // Ring positions wrap at the active ring bytes.
  ULONG RingFill() const;  // (write - read) mod ring
  ULONG RingSpace() const; // (read - write) mod ring
  void CopyIntoRing(ULONG At, const UCHAR* Source, ULONG Bytes);
  void CopyFromRing(PUCHAR Base, ULONG At, PUCHAR Destination, ULONG Bytes);
  void ClearRings();
  // The writer's guard of the ring before it adds `Bytes`.
  void WriterGuard(ULONG Bytes);
  // Checks what ApplyFormat configured against what Init allocated: the ring
  // bytes are clamped to the ring capacity (for `WholeUrbs`, down to whole
  // transfers); a transfer larger than the record buffers is refused.
  NTSTATUS FitConfiguredFormat(bool WholeUrbs);

  // ---- State ----
  IUsbAccess* m_pAccess;             // the adapter's, not counted (the adapter is the outer object)
  IAdapterCommonUsb* m_pAdapterCommon;
  PDEVICE_OBJECT m_pDeviceObject;
  ULONG m_PoolTag;
  UCHAR m_InterfaceNumber;
  UCHAR m_AlternateSetting;
  BOOLEAN m_Capture;
  LONG m_OsLevel;
  volatile LONG m_Armed;
  volatile BOOLEAN m_Present;
  volatile LONG m_WorkerState;
  KEVENT m_IdleEvent;
  KEVENT m_CommandEvent;
  KEVENT m_DoneEvent;
  KEVENT m_ExitEvent;
  KMUTEX m_PipeMutex;
  KSPIN_LOCK m_RingSpinLock;

  ULONG m_IrpCount;
  ULONG m_PacketsPerUrb;
  CCHAR m_StackSize;
  IsochIrpRecord m_Records[ISOCH_PIPE_MAX_IRPS];
  ULONG m_UrbSize;
  ULONG m_TransferBytes;  // each record's buffer
  PURB m_SelectUrb;
  PURB m_ResetUrb;
  PURB m_AbortUrb;
  PUSBD_PIPE_INFORMATION m_pEndpoint;  // in m_SelectUrb while the interface is open
  USHORT m_EndpointAddress;
  PUCHAR m_Ring;
  ULONG m_RingCapacity;  // R: the ring buffer holds 2 R bytes
  PMDL m_RingMdl;
  PUCHAR m_ShadowRing;
  PUCHAR m_WorkRing;
  IEchoReferenceReader* m_pStreamProcessor;  // not counted: the family's model owns both pipes

  PipeFormatParameters m_Configured;
  PipeFormatParameters m_Active;
  WAVEFORMATEX m_Format;          // current
  WAVEFORMATEX m_PreviousFormat;  // of the previous run
  UsbStreamCallback m_Callback;
  ULONG m_Client;                 // the client StartStreaming last served

  volatile ULONG m_Read;
  volatile ULONG m_Write;
  volatile ULONG m_RingFlags;

  volatile LONG m_Outstanding;
  volatile LONG m_PendingCompletions;
  ULONG m_DpcNext;
  LONG m_DrainCountdown;
  volatile LONG m_Tolerance;  // 0 off, 1 armed, 2 in tolerance
  volatile LONG m_ToleranceRecords;
  volatile LONG m_CancelFlag;
  volatile LONG m_FirstCompletion;
  ULONG m_MsCount;
  volatile LONG m_Drift;
  ULONGLONG m_StartTime;
  ULONG m_StartFrame;
  ULONG m_NextStartFrame;
  volatile ULONG m_EmptyTransfers;

  PETHREAD m_pThread;
  volatile LONG m_ExitRequested;
  KDPC m_Dpc;
  BOOLEAN m_DpcReady;

  PPIPE_STATE_LISTENER m_StateListener;
  PVOID m_StateListenerContext;

 private:
  static VOID WorkerRoutine(PVOID Context);
  static VOID DpcRoutine(PKDPC Dpc, PVOID Context, PVOID Argument1, PVOID Argument2);
  static NTSTATUS CompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
  void WorkerLoop();
  NTSTATUS StartWorker();
  // A worker that ended (a removed device) is joined; with the device back it is started again.
  NTSTATUS EnsureWorker();
  void StopWorker();
  void FreeResources();
  NTSTATUS ErrorTolerance(IsochIrpRecord* Record);
  void ErrorToleranceTick(IsochIrpRecord* Record);
  // Every exit of recovery that does not stream again: state 0 and done.
  NTSTATUS EndRecovery(NTSTATUS Status, bool Gone);
  NTSTATUS ResetPortForRecovery(bool CloseWhenGone, bool* Ended);
  void MarkNotPresent();
};
