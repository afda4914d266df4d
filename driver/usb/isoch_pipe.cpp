// CIsochPipe: records, ring, worker thread and state machine, completion and
// DPC hand-off, error tolerance and recovery. Nothing is allocated after Init;
// IRPs are recycled in place.
#include "driver/usb/isoch_pipe.h"

#include <usbdlib.h>

#include "driver/core/registry_settings.h"

namespace {

// A kernel thread priority in the real-time range 16 to 31, so the worker runs ahead of normal
// threads.
constexpr KPRIORITY kWorkerPriority = 24;
// After a tolerated error, a record must complete this many times without error before its
// tolerance ends (see ErrorToleranceTick).
constexpr LONG kToleranceCountdown = 5;
// WaitInFlight polls each submitted record at most this many times, 1 ms apart, which is about 50
// ms per record.
constexpr ULONG kInFlightSteps = 50;
constexpr LONGLONG kOneMs = 10000;          // 100 ns units
constexpr LONGLONG kOneSecond = 10000000;

// Kernel waits read a negative time as relative. For example, Relative(kOneMs) gives -10000, one
// millisecond from now.
LARGE_INTEGER Relative(LONGLONG units) {
  LARGE_INTEGER t;
  t.QuadPart = -units;
  return t;
}

NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID context) {
  // The event wakes SendPortRequest. STATUS_MORE_PROCESSING_REQUIRED keeps the I/O manager from
  // finishing the descriptor's IRP, so its owner can reuse it.
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------------------

CIsochPipe::CIsochPipe(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber, BOOLEAN Capture)
    : CUnknown(OuterUnknown),
      m_pAccess(nullptr),
      m_pAdapterCommon(nullptr),
      m_pDeviceObject(nullptr),
      m_PoolTag(PoolTag),
      m_InterfaceNumber(InterfaceNumber),
      m_AlternateSetting(1),
      m_Capture(Capture),
      m_OsLevel(OsLevelProbe()),
      m_Armed(1),
      m_Present(TRUE),
      m_WorkerState(PipeStateIdle),
      m_IdleEvent{},
      m_CommandEvent{},
      m_DoneEvent{},
      m_ExitEvent{},
      m_PipeMutex{},
      m_RingSpinLock(0),
      m_IrpCount(0),
      m_PacketsPerUrb(0),
      m_StackSize(0),
      m_Records{},
      m_UrbSize(0),
      m_TransferBytes(0),
      m_SelectUrb(nullptr),
      m_ResetUrb(nullptr),
      m_AbortUrb(nullptr),
      m_pEndpoint(nullptr),
      m_EndpointAddress(0),
      m_Ring(nullptr),
      m_RingCapacity(0),
      m_RingMdl(nullptr),
      m_ShadowRing(nullptr),
      m_WorkRing(nullptr),
      m_pStreamProcessor(nullptr),
      m_Configured{4, 192, 1920, 192, 1920, 12000},
      m_Active{},
      m_Format{},
      m_PreviousFormat{},
      m_Callback{},
      m_Client(0),
      m_Read(0),
      m_Write(0),
      m_RingFlags(0),
      m_Outstanding(0),
      m_PendingCompletions(0),
      m_DpcNext(0),
      m_DrainCountdown(50),
      m_Tolerance(0),
      m_ToleranceRecords(0),
      m_CancelFlag(0),
      m_FirstCompletion(0),
      m_MsCount(0),
      m_Drift(0),
      m_StartTime(0),
      m_StartFrame(0),
      m_NextStartFrame(0),
      m_EmptyTransfers(0),
      m_pThread(nullptr),
      m_ExitRequested(0),
      m_Dpc{},
      m_DpcReady(FALSE),
      m_StateListener(nullptr),
      m_StateListenerContext(nullptr) {
  // Idle starts signalled because no IRPs are out, and Done because no operation is pending;
  // Command and Exit start clear. All four are notification events and stay set until cleared.
  KeInitializeEvent(&m_IdleEvent, NotificationEvent, TRUE);
  KeInitializeEvent(&m_CommandEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&m_DoneEvent, NotificationEvent, TRUE);
  KeInitializeEvent(&m_ExitEvent, NotificationEvent, FALSE);
  KeInitializeMutex(&m_PipeMutex, 0);
  KeInitializeSpinLock(&m_RingSpinLock);
  // The adapter is this object's outer object: its interfaces are held uncounted.
  if (OuterUnknown != nullptr) {
    PVOID p = nullptr;
    if (NT_SUCCESS(OuterUnknown->QueryInterface(IID_IUsbAccess, &p)) && p != nullptr) {
      m_pAccess = static_cast<IUsbAccess*>(p);
      // The reference is dropped at once, so the pipe holds no count on the object that owns it.
      m_pAccess->Release();
    }
    p = nullptr;
    if (NT_SUCCESS(OuterUnknown->QueryInterface(IID_IAdapterCommonUsb, &p)) && p != nullptr) {
      m_pAdapterCommon = static_cast<IAdapterCommonUsb*>(p);
      m_pAdapterCommon->Release();
    }
  }
}

CIsochPipe::~CIsochPipe() {
  // The engine stops first, so no worker, IRP or DPC still touches the records when their memory
  // is freed.
  ShutdownEngine();
  FreeResources();
}

void CIsochPipe::ShutdownEngine() {
  // The worker first: it may be about to send IRPs (a recovery's restart).
  StopWorker();
  // A pipe whose Init never allocated records has nothing to cancel. Otherwise the wait for the
  // idle event is unbounded, and a queued DPC is removed and flushed so DpcRoutine cannot run on a
  // destroyed object.
  if (m_IrpCount != 0) {
    m_CancelFlag = 1;  // completions no longer queue the DPC
    CancelIrps();
    KeWaitForSingleObject(&m_IdleEvent, Executive, KernelMode, FALSE, nullptr);
    if (m_DpcReady) {
      KeRemoveQueueDpc(&m_Dpc);
      KeFlushQueuedDpcs();
    }
  }
}

STDMETHODIMP_(NTSTATUS) CIsochPipe::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  // Only IID_IIsochPipe is answered here; every other interface is left to CUnknown.
  if (IsEqualGUID(iid, IID_IIsochPipe)) {
    *object = static_cast<IIsochPipe*>(this);
    static_cast<IUnknown*>(*object)->AddRef();
    return STATUS_SUCCESS;
  }
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

void CIsochPipe::FreeResources() {
  // All ISOCH_PIPE_MAX_IRPS slots are walked, not just m_IrpCount, so a partly built Init is
  // undone too. Each pointer is reset, so a second call frees nothing twice.
  for (ULONG i = 0; i < ISOCH_PIPE_MAX_IRPS; ++i) {
    IsochIrpRecord& r = m_Records[i];
    if (r.Irp != nullptr) IoFreeIrp(r.Irp);
    // Record URBs come from the untagged ExAllocatePool in Init and so are freed untagged.
    if (r.Urb != nullptr) ExFreePool(r.Urb);
    if (r.Buffer != nullptr) ExFreePoolWithTag(r.Buffer, m_PoolTag);
    r = IsochIrpRecord{};
  }
  m_IrpCount = 0;
  PURB* urbs[] = {&m_SelectUrb, &m_ResetUrb, &m_AbortUrb};
  for (PURB* u : urbs) {
    if (*u != nullptr) ExFreePoolWithTag(*u, m_PoolTag);
    *u = nullptr;
  }
  if (m_RingMdl != nullptr) IoFreeMdl(m_RingMdl);
  m_RingMdl = nullptr;
  PUCHAR* rings[] = {&m_Ring, &m_ShadowRing, &m_WorkRing};
  for (PUCHAR* ring : rings) {
    if (*ring != nullptr) ExFreePoolWithTag(*ring, m_PoolTag);
    *ring = nullptr;
  }
  // Only the pointer is cleared; Init takes no reference on the stream processor.
  m_pStreamProcessor = nullptr;
}

STDMETHODIMP_(NTSTATUS) CIsochPipe::Init(IEchoReferenceReader* StreamProcessor) {
  PAGED_CODE();
  // Init needs both interfaces the constructor took from the outer object.
  if (m_pAccess == nullptr || m_pAdapterCommon == nullptr) return STATUS_UNSUCCESSFUL;
  // m_IrpCount is nonzero only after a successful Init, because a failure resets it through
  // FreeResources. A second call after success therefore returns success without reallocating
  // anything.
  if (m_IrpCount != 0) return STATUS_SUCCESS;  // once
  const ULONG packets = GetPacketsPerUrb();
  ULONG irps = GetIrpCount();
  if (irps > ISOCH_PIPE_MAX_IRPS) irps = ISOCH_PIPE_MAX_IRPS;
  // Zero sizes would allocate empty URBs and buffers that the first transfer
  // overruns; more than 1024 packets do not fit one URB's packet table.
  if (packets == 0 || packets > 1024 || irps == 0 || m_Configured.UrbBytes == 0 || m_Configured.PacketBytes == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  m_PacketsPerUrb = packets;
  m_StackSize = m_pAccess->GetIrpStackSize();
  m_pDeviceObject = m_pAdapterCommon->GetDeviceObject();
  m_Armed = 1;
  m_WorkerState = PipeStateIdle;
  // Capture keeps two packet-buffers' worth per IRP. Render keeps 2·irps+1 URBs; for example, 8
  // IRPs of 1920 bytes give 17 × 1920 = 32640 bytes.
  m_RingCapacity = m_Capture ? irps * m_Configured.PacketBytes * packets * 2 : (2 * irps + 1) * m_Configured.UrbBytes;
  // Each URB is a fixed 152 bytes plus 12 bytes for each packet descriptor; 10 packets, for
  // example, give 272 bytes.
  m_UrbSize = 152 + 12 * packets;
  // Each record's buffer is twice the preset transfer, and FitConfiguredFormat refuses any
  // transfer larger than this.
  m_TransferBytes = 2 * m_Configured.UrbBytes;

  NTSTATUS status = STATUS_SUCCESS;
  m_IrpCount = irps;
  for (ULONG i = 0; i < irps && NT_SUCCESS(status); ++i) {
    IsochIrpRecord& r = m_Records[i];
    r.Irp = IoAllocateIrp(m_StackSize, FALSE);
    r.Urb = static_cast<PURB>(ExAllocatePool(NonPagedPool, m_UrbSize));
    r.Buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, m_TransferBytes, m_PoolTag));
    r.Pipe = this;
    r.Index = i;
    if (r.Irp == nullptr || r.Urb == nullptr || r.Buffer == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      RtlZeroMemory(r.Urb, m_UrbSize);
      RtlZeroMemory(r.Buffer, m_TransferBytes);
    }
  }
  if (NT_SUCCESS(status)) {
    m_SelectUrb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, ISOCH_PIPE_SELECT_URB_SIZE, m_PoolTag));
    m_ResetUrb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(struct _URB_PIPE_REQUEST), m_PoolTag));
    m_AbortUrb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(struct _URB_PIPE_REQUEST), m_PoolTag));
    // The ring is allocated and cleared at twice its capacity, while the MDL below describes only
    // the first m_RingCapacity bytes.
    m_Ring = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, 2 * m_RingCapacity, m_PoolTag));
    if (m_SelectUrb == nullptr || m_ResetUrb == nullptr || m_AbortUrb == nullptr || m_Ring == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      RtlZeroMemory(m_SelectUrb, ISOCH_PIPE_SELECT_URB_SIZE);
      RtlZeroMemory(m_ResetUrb, sizeof(struct _URB_PIPE_REQUEST));
      RtlZeroMemory(m_AbortUrb, sizeof(struct _URB_PIPE_REQUEST));
      RtlZeroMemory(m_Ring, 2 * m_RingCapacity);
      m_RingMdl = IoAllocateMdl(m_Ring, m_RingCapacity, FALSE, FALSE, nullptr);
      if (m_RingMdl == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
      } else {
        MmBuildMdlForNonPagedPool(m_RingMdl);
      }
    }
  }
  // The worker starts only after every allocation has succeeded, and the DPC is prepared after the
  // worker, so it is ready before the first completion can queue it.
  if (NT_SUCCESS(status)) status = StartWorker();
  if (NT_SUCCESS(status)) {
    KeInitializeDpc(&m_Dpc, DpcRoutine, this);
    KeSetImportanceDpc(&m_Dpc, HighImportance);
    m_DpcReady = TRUE;
  }
  // The shadow and work rings exist only when a stream processor is given; without one they stay
  // null, and ClearRings skips them.
  if (NT_SUCCESS(status) && StreamProcessor != nullptr) {
    m_ShadowRing = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, m_RingCapacity, m_PoolTag));
    m_WorkRing = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, m_RingCapacity, m_PoolTag));
    if (m_ShadowRing == nullptr || m_WorkRing == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      RtlZeroMemory(m_ShadowRing, m_RingCapacity);
      RtlZeroMemory(m_WorkRing, m_RingCapacity);
      m_pStreamProcessor = StreamProcessor;
    }
  }
  if (!NT_SUCCESS(status)) {
    // A worker that was already started is stopped before the memory it might use is freed.
    StopWorker();
    FreeResources();
    m_DpcReady = FALSE;
  }
  return status;
}

// ---- Worker thread --------------------------------------------------------------------------

NTSTATUS CIsochPipe::StartWorker() {
  // The exit event and flag are cleared so the new thread and EnsureWorker do not see the last
  // thread's exit.
  KeClearEvent(&m_ExitEvent);
  InterlockedExchange(&m_ExitRequested, 0);
  // A kernel handle: a restart asked for by a program must not put the handle in that program's table.
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  NTSTATUS status =
      PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, WorkerRoutine, this);
  if (!NT_SUCCESS(status)) return status;
  PVOID thread = nullptr;
  // StopWorker and EnsureWorker wait on this object reference, not the handle, so the handle is
  // closed on both paths.
  status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr);
  if (NT_SUCCESS(status)) {
    m_pThread = static_cast<PETHREAD>(thread);
    KeSetPriorityThread(reinterpret_cast<PKTHREAD>(m_pThread), kWorkerPriority);
  } else {
    // Without the object the thread cannot be waited for: tell it to go and wait for its exit event.
    ExchangeState(PipeStateExit);
    KeSetEvent(&m_CommandEvent, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&m_ExitEvent, Executive, KernelMode, FALSE, nullptr);
  }
  ZwClose(handle);
  return status;
}

void CIsochPipe::StopWorker() {
  // Without a thread this does nothing. A thread that already ended on its own, with its exit
  // event set, is only reaped.
  if (m_pThread == nullptr) return;
  if (KeReadStateEvent(&m_ExitEvent) == 0) {
    // A flag as well as the state: an operation under way may still change the state.
    InterlockedExchange(&m_ExitRequested, 1);
    ExchangeState(PipeStateExit);
    KeSetEvent(&m_CommandEvent, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&m_ExitEvent, Executive, KernelMode, FALSE, nullptr);
  }
  // The exit event is set before PsTerminateSystemThread, so waiting on the thread object as well
  // ensures it has left this driver's code before it is dereferenced.
  KeWaitForSingleObject(m_pThread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(m_pThread);
  m_pThread = nullptr;
}

// A thread that ended by itself keeps m_pThread set until it is reaped, so running takes both a
// thread object and an unset exit event.
BOOLEAN CIsochPipe::IsWorkerRunning() { return m_pThread != nullptr && KeReadStateEvent(&m_ExitEvent) == 0; }

NTSTATUS CIsochPipe::EnsureWorker() {
  // A thread that ended is reaped first. A new one starts only while the adapter reports the
  // device present.
  if (IsWorkerRunning()) return STATUS_SUCCESS;
  if (m_pThread != nullptr) {
    KeWaitForSingleObject(m_pThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(m_pThread);
    m_pThread = nullptr;
  }
  // The thread ended because the device went away; it comes back with the device.
  if (!m_pAdapterCommon->IsDevicePresent()) return STATUS_DEVICE_NOT_CONNECTED;
  m_Present = TRUE;
  // A pipe left in the exit state returns to idle; otherwise the new loop would return at its
  // first command.
  if (m_WorkerState == PipeStateExit) ExchangeState(PipeStateIdle);
  return StartWorker();
}

VOID CIsochPipe::WorkerRoutine(PVOID Context) {
  auto* pipe = static_cast<CIsochPipe*>(Context);
  pipe->WorkerLoop();
  // The exit event is set after the loop returns, for both an asked-for exit and a worker that
  // ended because the device went away.
  KeSetEvent(&pipe->m_ExitEvent, IO_NO_INCREMENT, FALSE);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

void CIsochPipe::WorkerLoop() {
  for (;;) {
    KeWaitForSingleObject(&m_CommandEvent, Executive, KernelMode, FALSE, nullptr);
    // Cleared before the state is read, so a command that arrives meanwhile is not lost.
    KeClearEvent(&m_CommandEvent);
    if (m_ExitRequested != 0) return;
    // The state read after each wake picks the work. States the worker has no task for fall to
    // default and wait for the next command.
    const LONG state = m_WorkerState;
    NTSTATUS status = STATUS_SUCCESS;
    switch (state) {
      case PipeStateDrained:
        // The compare-exchange claims the drained state only if StartStreaming has not taken it
        // meanwhile. The interface closes once every circulating drain IRP has come back.
        if (CompareExchangeState(PipeStateBusy, PipeStateDrained) == PipeStateDrained) {
          WaitIdle(false);
          ReinitializeIrps();
          CloseInterface();
          ExchangeState(PipeStateIdle);
          SignalDone();
        }
        break;
      case PipeStateErrorDraining:
      case PipeStateErrorStreaming:
        status = Recover();
        break;
      case PipeStateChangeRequest:
        // IRPs are cancelled, returned and reset, the interface is closed and the format applied,
        // and then the callback gets the new format. The worker itself neither restarts the IRPs
        // nor changes the state afterwards.
        if (CompareExchangeState(PipeStateChanging, PipeStateChangeRequest) == PipeStateChangeRequest) {
          WaitIdle(false);
          if (m_Callback.Routine != nullptr) {
            CancelIrps();
            WaitIdle(false);
            ReinitializeIrps();
            CloseInterface();
            ApplyFormat(&m_Format);
            m_Callback.Routine(m_Callback.Context, &m_Format);
          }
        }
        break;
      case PipeStateStopRequest:
        // Cancellation and a bounded wait come first. HaltStreaming then closes the interface,
        // goes to idle and signals done, which is what SetPipeState waits for.
        CancelIrps();
        WaitIdle(true);
        ReinitializeIrps();
        HaltStreaming();
        SignalDone();
        break;
      case PipeStateExit:
        return;
      default:
        break;
    }
    // Only Recover returns this status here; a later StartStreaming restarts the worker through
    // EnsureWorker once the device is back.
    if (status == STATUS_DEVICE_NOT_CONNECTED) {
      DbgPrint("CIsochPipe: the device is gone; the worker ends\n");
      return;
    }
  }
}

// ---- States, events and counts ----------------------------------------------------------------

void CIsochPipe::SetStateListener(PPIPE_STATE_LISTENER Listener, PVOID Context) {
  // The context is stored before the routine, and both are read without a lock by ExchangeState.
  m_StateListenerContext = Context;
  m_StateListener = Listener;
}

LONG CIsochPipe::ExchangeState(LONG NewState) {
  const LONG old = InterlockedExchange(&m_WorkerState, NewState);
  // The listener hears only real changes. It is called on the calling thread at its IRQL, which
  // may be DISPATCH_LEVEL from PipeCompletion and RearmCompleted.
  if (m_StateListener != nullptr && old != NewState) m_StateListener(m_StateListenerContext, old, NewState);
  return old;
}

LONG CIsochPipe::CompareExchangeState(LONG NewState, LONG Comparand) {
  const LONG old = InterlockedCompareExchange(&m_WorkerState, NewState, Comparand);
  // The listener is called only when the exchange took place and changed the state.
  if (m_StateListener != nullptr && old == Comparand && old != NewState) {
    m_StateListener(m_StateListenerContext, old, NewState);
  }
  return old;
}

// The waiter on Done gets a priority boost of 8.
void CIsochPipe::SignalDone() { KeSetEvent(&m_DoneEvent, 8, FALSE); }

void CIsochPipe::AddOutstanding() { InterlockedIncrement(&m_Outstanding); }

void CIsochPipe::DropOutstanding() {
  // The idle event is set when the count of IRPs and queued DPCs drops to zero; StartIrps clears
  // it before the first submission.
  if (InterlockedDecrement(&m_Outstanding) == 0) KeSetEvent(&m_IdleEvent, IO_NO_INCREMENT, FALSE);
}

void CIsochPipe::AcquirePipeMutex() { KeWaitForSingleObject(&m_PipeMutex, Executive, KernelMode, FALSE, nullptr); }

void CIsochPipe::ReleasePipeMutex() { KeReleaseMutex(&m_PipeMutex, FALSE); }

CIsochPipe::CRingLock::CRingLock(CIsochPipe* pipe)
    : m_Lock(&pipe->m_RingSpinLock), m_AtDpc(KeGetCurrentIrql() >= DISPATCH_LEVEL) {
  if (m_AtDpc) {
    KeAcquireSpinLockAtDpcLevel(m_Lock);
  } else {
    KeAcquireSpinLock(m_Lock, &m_Old);
  }
}

CIsochPipe::CRingLock::~CRingLock() {
  if (m_AtDpc) {
    KeReleaseSpinLockFromDpcLevel(m_Lock);
  } else {
    KeReleaseSpinLock(m_Lock, m_Old);
  }
}

ULONG CIsochPipe::CurrentFrame() {
  ULONG frame = 0;
  // The returned status is not checked; the frame stays 0 if the access interface does not fill
  // it.
  m_pAccess->GetCurrentFrame(&frame);
  return frame;
}

// ---- IRPs ---------------------------------------------------------------------------------------

void CIsochPipe::ReinitializeIrp(PIRP Irp) {
  // IoInitializeIrp clears the whole IRP, including the allocation flags IoFreeIrp needs, so those
  // flags are saved and put back.
  const UCHAR allocationFlags = Irp->AllocationFlags;
  IoInitializeIrp(Irp, IoSizeOfIrp(m_StackSize), m_StackSize);
  Irp->AllocationFlags = allocationFlags;
}

void CIsochPipe::ReinitializeIrps() {
  for (ULONG i = 0; i < m_IrpCount; ++i) {
    IsochIrpRecord& r = m_Records[i];
    // Never an IRP the bus still owns.
    if (r.RecordState == ISOCH_RECORD_SUBMITTED) continue;
    ReinitializeIrp(r.Irp);
    r.RecordState = ISOCH_RECORD_IDLE;
  }
}

void CIsochPipe::CancelIrps() {
  // Only submitted records are cancelled, last first. Each one returns through PipeCompletion,
  // which marks it completed and drops its outstanding count.
  for (ULONG i = m_IrpCount; i-- > 0;) {
    if (m_Records[i].RecordState == ISOCH_RECORD_SUBMITTED) IoCancelIrp(m_Records[i].Irp);
  }
}

void CIsochPipe::WaitIdle(bool Bounded) {
  // The bound only adds a debug message after one second: the wait then goes on without limit.
  if (Bounded) {
    LARGE_INTEGER timeout = Relative(kOneSecond);
    if (KeWaitForSingleObject(&m_IdleEvent, Executive, KernelMode, FALSE, &timeout) != STATUS_TIMEOUT) return;
    DbgPrint("CIsochPipe: IRPs still out after 1 s; waiting on\n");
  }
  KeWaitForSingleObject(&m_IdleEvent, Executive, KernelMode, FALSE, nullptr);
}

void CIsochPipe::WaitInFlight() {
  // The local event is never set and serves as a 1 ms sleep. Each record is polled until
  // PipeCompletion marks it completed, or for at most kInFlightSteps polls.
  KEVENT never;
  KeInitializeEvent(&never, NotificationEvent, FALSE);
  for (ULONG i = 0; i < m_IrpCount; ++i) {
    for (ULONG step = 0; step < kInFlightSteps && m_Records[i].RecordState == ISOCH_RECORD_SUBMITTED; ++step) {
      LARGE_INTEGER timeout = Relative(kOneMs);
      KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout);
    }
  }
}

NTSTATUS CIsochPipe::SubmitIrp(IsochIrpRecord* Record) {
  // The stack location is filled on every submission because ReinitializeIrp clears it.
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(Record->Irp);
  stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  stack->Parameters.Others.Argument1 = Record->Urb;
  // The completion routine runs on success, error and cancel alike. The record is marked submitted
  // before the call because it may complete before CallLowerDriver returns.
  IoSetCompletionRoutine(Record->Irp, CompletionRoutine, Record, TRUE, TRUE, TRUE);
  InterlockedExchange(&Record->RecordState, ISOCH_RECORD_SUBMITTED);
  return m_pAccess->CallLowerDriver(Record->Irp);
}

void CIsochPipe::SubmitRecords(IsochIrpRecord** Records, ULONG Count) {
  for (ULONG i = 0; i < Count; ++i) {
    // A failed resubmission is only logged, and the remaining records are still sent.
    const NTSTATUS status = SubmitIrp(Records[i]);
    if (!NT_SUCCESS(status)) DbgPrint("CIsochPipe: resubmission failed 0x%08x\n", static_cast<unsigned>(status));
  }
}

NTSTATUS CIsochPipe::CompletionRoutine(PDEVICE_OBJECT, PIRP Irp, PVOID Context) {
  auto* record = static_cast<IsochIrpRecord*>(Context);
  // The record carries the pipe, so the static routine can reach the right object.
  return record->Pipe->PipeCompletion(Irp, record);
}

VOID CIsochPipe::DpcRoutine(PKDPC, PVOID Context, PVOID Argument1, PVOID) {
  // Argument1 is the record handed to KeInsertQueueDpc by the completion that queued this DPC.
  static_cast<CIsochPipe*>(Context)->Rearm(static_cast<IsochIrpRecord*>(Argument1));
}

// ---- Client operations ------------------------------------------------------------------------

NTSTATUS CIsochPipe::StartIrps(ULONG Client) {
  // The interface opens before anything is submitted. The rings and the idle event are cleared
  // before the outstanding count rises from zero.
  NTSTATUS status = StartInterface(Client);
  if (!NT_SUCCESS(status)) return status;
  ClearRings();
  KeClearEvent(&m_IdleEvent);
  {
    // Records are reset and their URBs built under the ring lock, so a late DPC from an earlier
    // run cannot re-arm a record halfway through.
    CRingLock lock(this);
    for (ULONG i = 0; i < m_IrpCount; ++i) {
      IsochIrpRecord& r = m_Records[i];
      ReinitializeIrp(r.Irp);
      r.RecordState = ISOCH_RECORD_IDLE;
      r.Resubmissions = 0;
      BuildUrb(&r);
    }
  }
  for (ULONG i = 0; i < m_IrpCount; ++i) {
    // The count rises before each submission, so a completion's DropOutstanding cannot reach zero
    // and signal idle early.
    AddOutstanding();
    status = SubmitIrp(&m_Records[i]);
    if (!NT_SUCCESS(status)) {
      DbgPrint("CIsochPipe: submission failed 0x%08x\n", static_cast<unsigned>(status));
      // The ones already sent come back before the interface closes.
      CancelIrps();
      WaitIdle(false);
      ReinitializeIrps();
      CloseInterface();
      return status;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS CIsochPipe::StartStreaming(ULONG Client) {
  // An uninitialised pipe has no records to start.
  if (m_IrpCount == 0) return STATUS_UNSUCCESSFUL;
  // The client is kept for Recover, which reopens the interface with it.
  m_Client = Client;
  NTSTATUS status = EnsureWorker();
  if (!NT_SUCCESS(status)) return status;
  // Starting is claimed atomically, and the state it replaced chooses how the IRPs are started.
  const LONG previous = ExchangeState(PipeStateStarting);
  switch (previous) {
    case PipeStateStopped:
    case PipeStateDrained:
      // IRPs still circulating in drain mode only need the positions resynchronised;
      // with none out the interface is closed and must be opened again.
      if (m_Outstanding > 0 && RtlCompareMemory(&m_Format, &m_PreviousFormat, sizeof m_Format) == sizeof m_Format) {
        status = Resync(Client);
      } else {
        ExchangeState(PipeStateBusy);
        WaitIdle(false);
        ReinitializeIrps();
        CloseInterface();
        ExchangeState(PipeStateStarting);
        status = StartIrps(Client);
      }
      break;
    case PipeStateIdle:
      status = StartIrps(Client);
      break;
    // Another operation is running. Its state is put back, and its end signals Done before a
    // normal start follows.
    case PipeStateBusy:
    case PipeStateRecovering:
      ExchangeState(previous);
      KeWaitForSingleObject(&m_DoneEvent, Executive, KernelMode, FALSE, nullptr);
      ExchangeState(PipeStateStarting);
      status = StartIrps(Client);
      break;
    case PipeStateErrorDraining:
      // A drain that hit an error is cleaned up here rather than waiting for the worker, and then
      // started fresh.
      ExchangeState(PipeStateBusy);
      CancelIrps();
      WaitIdle(true);
      ReinitializeIrps();
      CloseInterface();
      ExchangeState(PipeStateStarting);
      status = StartIrps(Client);
      break;
    default:
      // Streaming, changing and cancelling pipes, among others, refuse a start.
      status = STATUS_UNSUCCESSFUL;
      break;
  }
  if (!NT_SUCCESS(status)) {
    // A failed start puts back the state it replaced. A successful one clears Done, so the next
    // waiter waits for the next operation's end.
    ExchangeState(previous);
  } else {
    ExchangeState(PipeStateStreaming);
    KeClearEvent(&m_DoneEvent);
  }
  return status;
}

NTSTATUS CIsochPipe::StopStreaming(ULONG) {
  // Stopped is claimed first, so a completion or DPC running meanwhile sees it.
  const LONG previous = ExchangeState(PipeStateStopped);
  switch (previous) {
    case PipeStateIdle:
    case PipeStateRecovering:
    case PipeStateChanging:
    case PipeStateCancelling:
      // Nothing is streaming in these states, so Stopped is kept and the call succeeds.
      return STATUS_SUCCESS;
    case PipeStateStreaming:
    case PipeStateErrorStreaming:
    case PipeStateStopRequest:
      return HaltStreaming();
    default:
      // Every other state, a second stop on a stopped pipe among them, is put back and refused.
      ExchangeState(previous);
      return STATUS_UNSUCCESSFUL;
  }
}

NTSTATUS CIsochPipe::HaltStreaming() {
  // Cancelled IRPs are waited for by count and then by record state before they are reset, so no
  // IRP the bus still holds is reinitialised.
  ExchangeState(PipeStateBusy);
  CancelIrps();
  WaitIdle(false);
  WaitInFlight();
  ReinitializeIrps();
  CloseInterface();
  ExchangeState(PipeStateIdle);
  SignalDone();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CIsochPipe::SetPipeState(LONG Value) {
  PAGED_CODE();
  // Completions re-arm IRPs and report errors only while this value is 1.
  InterlockedExchange(&m_Armed, Value);
  if (Value == 1) {
    // Arming resets the error tolerance to its first stage (1) and records the start time and
    // frame.
    m_ToleranceRecords = 0;
    m_CancelFlag = 0;
    m_Tolerance = 1;
    m_StartTime = Now();
    m_StartFrame = CurrentFrame();
    // A pipe that streams (or stopped in drain mode) keeps its state; the stop
    // request of a power-down is what this answers.
    const LONG state = m_WorkerState;
    // Only a stop request, idle or exit is turned back into idle, through a compare-exchange so
    // that a change made meanwhile wins.
    if (state == PipeStateStopRequest || state == PipeStateIdle || state == PipeStateExit) {
      CompareExchangeState(PipeStateIdle, state);
    }
    return STATUS_SUCCESS;
  }
  // Any value other than 1 asks for a stop.
  const LONG previous = ExchangeState(PipeStateStopRequest);
  if (IsWorkerRunning()) {
    // From idle the worker is not woken; the wait then relies on Done still being set from the
    // last operation's end.
    if (previous != PipeStateIdle) KeSetEvent(&m_CommandEvent, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&m_DoneEvent, Executive, KernelMode, FALSE, nullptr);
  } else if (m_Outstanding > 0) {
    // No worker to hand the stop to: stop here.
    CancelIrps();
    WaitIdle(true);
    ReinitializeIrps();
    HaltStreaming();
  }
  // A command left set for this stop is cleared so the worker does not act on it again later.
  KeClearEvent(&m_CommandEvent);
  m_Tolerance = 0;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CIsochPipe::Cancel() {
  PAGED_CODE();
  // The cancel flag stays set until SetPipeState(1) clears it, and until then completions neither
  // re-arm nor report errors.
  m_CancelFlag = 1;
  const LONG previous = ExchangeState(PipeStateCancelling);
  CancelIrps();
  WaitIdle(true);
  ReinitializeIrps();
  // Tolerance countdowns are cleared, so records start afresh after a cancel.
  for (ULONG i = 0; i < m_IrpCount; ++i) m_Records[i].ToleranceCountdown = 0;
  SignalDone();
  // The state in place before the cancel is put back.
  ExchangeState(previous);
  return STATUS_SUCCESS;
}

void CIsochPipe::RequestFormatChange() {
  // Only a streaming pipe changes format: an unconditional exchange would
  // overwrite a stop (1), a recovery (8) or a cancel (11) set meanwhile.
  if (CompareExchangeState(PipeStateChangeRequest, PipeStateStreaming) == PipeStateStreaming) {
    KeSetEvent(&m_CommandEvent, IO_NO_INCREMENT, FALSE);
  }
}

// ---- Completion ------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CIsochPipe::PipeCompletion(PIRP Irp, IsochIrpRecord* Record) {
  // The state is read once at entry, and every decision below uses that value.
  const LONG state = m_WorkerState;
  Record->CompletionFrame = CurrentFrame();
  Record->CompletionTime = Now();
  // Only the first completion after the flag is set receives its value; the exchange clears it for
  // the rest.
  Record->FirstCompletion = InterlockedExchange(&m_FirstCompletion, 0);
  InterlockedExchange(&Record->RecordState, ISOCH_RECORD_COMPLETED);

  const NTSTATUS irpStatus = Irp->IoStatus.Status;
  const USBD_STATUS urbStatus = Record->Urb->UrbHeader.Status;
  // A failure is an IRP error or a USBD error. The device counts as gone only when both the IRP
  // status and the URB status say so.
  bool failure = !NT_SUCCESS(irpStatus) || USBD_ERROR(urbStatus);
  const bool cancelled = irpStatus == STATUS_CANCELLED || urbStatus == USBD_STATUS_CANCELED;
  const bool gone = (irpStatus == STATUS_NO_SUCH_DEVICE || irpStatus == STATUS_DEVICE_NOT_CONNECTED) &&
                    urbStatus == USBD_STATUS_DEVICE_GONE;
  bool queued = false;
  if (!gone) {
    // A tolerated error is treated as a success, so the record is processed and queued for
    // re-arming like one.
    if (failure && NT_SUCCESS(ErrorTolerance(Record))) failure = false;
    if (m_Armed == 1) {
      // While cancelling or not streaming, a completion neither processes data nor reports an
      // error.
      if (m_CancelFlag != 0 || state != PipeStateStreaming) {
        failure = false;  // stays idle
      } else if (!failure) {
        {
          if (KeGetCurrentIrql() < DISPATCH_LEVEL) DbgPrint("NOT DPC LEVEL!\n");
          CRingLock lock(this);
          if (NT_SUCCESS(ProcessCompletion(Record))) {
            ErrorToleranceTick(Record);
          } else {
            // A transfer without data (a muted or idle input) is sent again all
            // the same: dropping it would stop capture after three of them.
            InterlockedIncrement(reinterpret_cast<volatile LONG*>(&m_EmptyTransfers));
          }
        }
        // The pending and outstanding counts for the DPC are taken before it is queued, so the
        // idle event cannot fire between this completion's drop and the DPC.
        InterlockedIncrement(&m_PendingCompletions);
        AddOutstanding();
        if (!KeInsertQueueDpc(&m_Dpc, Record, nullptr)) {
          // The queued DPC walks every completed record; it holds its own count.
          InterlockedDecrement(&m_Outstanding);
        }
        queued = true;
      }
    }
  }
  // A cancellation is never reported as an error, since it comes from the pipe's own CancelIrps. A
  // stopped pipe moves to the draining error state and a streaming one to the streaming error
  // state; the worker is then woken to run Recover.
  if (!queued && m_Armed == 1 && failure && !cancelled) {
    if (CompareExchangeState(PipeStateErrorDraining, PipeStateStopped) != PipeStateStopped) {
      CompareExchangeState(PipeStateErrorStreaming, PipeStateStreaming);
    }
    KeSetEvent(&m_CommandEvent, IO_NO_INCREMENT, FALSE);
  }
  // A disconnected IRP alone marks the device not present, even when the URB status does not say
  // it is gone.
  if (irpStatus == STATUS_DEVICE_NOT_CONNECTED) {
    m_pAccess->SetPresent(FALSE);
    m_Present = FALSE;
  }
  Record->StateAtCompletion = m_WorkerState;
  // The outstanding count drops last, after every record field is written, so a waiter woken by
  // idle sees a finished record.
  DropOutstanding();
  // The IRP belongs to the pipe and is reused, so the I/O manager must not finish it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS CIsochPipe::ErrorTolerance(IsochIrpRecord* Record) {
  // Tolerance works only at OS level 1 and while the stage is 1 or 2. For example, after
  // SetPipeState(1) the first error on record A sets its countdown to 5 and succeeds; a second
  // error on A before five clean completions is a real failure.
  if (m_OsLevel != 1 || (m_Tolerance != 1 && m_Tolerance != 2)) return STATUS_UNSUCCESSFUL;
  CurrentFrame();
  m_Tolerance = 2;
  if (Record->ToleranceCountdown > 0) return STATUS_UNSUCCESSFUL;  // failed again before it recovered
  InterlockedIncrement(&m_ToleranceRecords);
  Record->ToleranceCountdown = kToleranceCountdown;
  return STATUS_SUCCESS;
}

void CIsochPipe::ErrorToleranceTick(IsochIrpRecord* Record) {
  if (m_OsLevel != 1 || Record->ToleranceCountdown <= 0) return;
  // When the last countdown reaches zero, tolerance is off for every record until the next
  // SetPipeState(1).
  if (--Record->ToleranceCountdown == 0 && InterlockedDecrement(&m_ToleranceRecords) <= 0) {
    m_ToleranceRecords = 0;
    m_Tolerance = 0;  // off until the next SetPipeState(1)
  }
}

// ---- Recovery ----------------------------------------------------------------------------------

NTSTATUS CIsochPipe::SendPortRequest(ULONG IoControlCode, PVOID Argument, bool* NoDescriptor) {
  // NoDescriptor tells the caller that the request never reached the port.
  IrpDescriptor* d = m_pAccess->AcquireIrp();
  if (NoDescriptor != nullptr) *NoDescriptor = d == nullptr;
  if (d == nullptr) return STATUS_UNSUCCESSFUL;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(d->Irp);
  stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  stack->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
  stack->Parameters.Others.Argument1 = Argument;
  IoSetCompletionRoutine(d->Irp, SignalEvent, &d->Event, TRUE, TRUE, TRUE);
  // The caller waits only for a pending request; in both cases the status is read from the IRP
  // afterwards.
  if (m_pAccess->CallLowerDriver(d->Irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&d->Event, Executive, KernelMode, FALSE, nullptr);
  }
  const NTSTATUS status = d->Irp->IoStatus.Status;
  m_pAccess->ReleaseIrp(d);
  return status;
}

NTSTATUS CIsochPipe::SubmitPipeRequest(PURB Urb) {
  // A URB without a pipe handle is refused before anything is sent.
  if (Urb == nullptr || Urb->UrbPipeRequest.PipeHandle == nullptr) return STATUS_INVALID_PARAMETER;
  return m_pAccess->SubmitPipeUrbAsync(Urb);
}

NTSTATUS CIsochPipe::EndRecovery(NTSTATUS Status, bool Gone) {
  if (Gone) MarkNotPresent();
  // Every ended recovery leaves the pipe idle and signals Done. A device that is gone turns the
  // result into STATUS_DEVICE_NOT_CONNECTED, which ends the worker loop.
  ExchangeState(PipeStateIdle);
  SignalDone();
  return Gone ? STATUS_DEVICE_NOT_CONNECTED : Status;
}

void CIsochPipe::MarkNotPresent() {
  m_pAccess->SetPresent(FALSE);
  m_Present = FALSE;
}

// The port reset of a recovery. Without a free descriptor the port was never
// asked: the pipe ends idle and not present with STATUS_UNSUCCESSFUL, and its
// worker stays. A port that refuses the reset is handled as one that is gone.
NTSTATUS CIsochPipe::ResetPortForRecovery(bool CloseWhenGone, bool* Ended) {
  bool noDescriptor = false;
  const NTSTATUS status = SendPortRequest(IOCTL_INTERNAL_USB_RESET_PORT, nullptr, &noDescriptor);
  *Ended = !NT_SUCCESS(status);
  if (noDescriptor) {
    MarkNotPresent();
    return EndRecovery(STATUS_UNSUCCESSFUL, false);
  }
  if (NT_SUCCESS(status)) return status;
  if (CloseWhenGone) CloseInterface();
  return EndRecovery(status, true);
}

NTSTATUS CIsochPipe::Recover() {
  PAGED_CODE();
  // The pipe mutex serialises recoveries. The state seen on entry decides at the end whether
  // streaming resumes.
  AcquirePipeMutex();
  const LONG old = ExchangeState(PipeStateRecovering);
  CancelIrps();
  WaitIdle(false);
  WaitInFlight();
  ReinitializeIrps();
  // The stream processor is reset once the IRPs are back, so its state does not carry over across
  // the break.
  if (m_pStreamProcessor != nullptr) m_pStreamProcessor->Reset();

  NTSTATUS status = STATUS_SUCCESS;
  bool done = false;
  ULONG port = 0;
  status = SendPortRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port);
  // The port is queried first: a failed query ends the recovery idle with that status, and a
  // disconnected port ends it as gone.
  if (!NT_SUCCESS(status)) {
    status = EndRecovery(status, false);
    done = true;
  } else if (!(port & USBD_PORT_CONNECTED)) {
    CloseInterface();
    status = EndRecovery(status, true);
    done = true;
  } else if (!(port & USBD_PORT_ENABLED)) {
    // Connected but not enabled: abort the pipe and reset the port.
    status = SubmitPipeRequest(m_AbortUrb);
    if (!NT_SUCCESS(status)) {
      CloseInterface();
      status = EndRecovery(status, true);
      done = true;
    } else {
      status = ResetPortForRecovery(true, &done);
    }
  }
  if (!done) {
    // The pipe itself is reset. If that fails, the port is reset and the interface reopened for
    // the saved client.
    status = SubmitPipeRequest(m_ResetUrb);
    if (!NT_SUCCESS(status)) {
      // The pipe would not reset: the port and the interface start over.
      CloseInterface();
      status = ResetPortForRecovery(false, &done);
      if (!done) {
        status = StartInterface(m_Client);
        if (!NT_SUCCESS(status)) {
          status = EndRecovery(status, status == STATUS_DEVICE_NOT_CONNECTED);
          done = true;
        }
      }
    }
  }
  if (!done) {
    // Only a recovery from the streaming error resumes streaming. A recovery from the drain error
    // closes the interface and ends idle.
    if (old == PipeStateErrorStreaming) {
      // A stop that arrived during the recovery left the state Stopped; the exchange sees it, and
      // the interface is closed instead of reselected.
      if (ExchangeState(PipeStateStreaming) == PipeStateStopped) {
        // A stop came while recovering.
        CloseInterface();
        status = EndRecovery(STATUS_SUCCESS, false);
      } else {
        status = ReselectInterface();
        if (!NT_SUCCESS(status)) status = EndRecovery(status, status == STATUS_DEVICE_NOT_CONNECTED);
      }
    } else {
      CloseInterface();
      status = EndRecovery(STATUS_SUCCESS, false);
    }
  }
  // The mutex is released on every path, after the state and Done are settled.
  ReleasePipeMutex();
  if (!NT_SUCCESS(status)) DbgPrint("CIsochPipe: recovery ended 0x%08x\n", static_cast<unsigned>(status));
  return status;
}

// ---- Interface selection and rate ------------------------------------------------------------

NTSTATUS CIsochPipe::SelectInterfaceSetting(UCHAR Alternate, bool Retry) {
  // The alternate setting is looked up in the configuration as an audio-streaming interface with
  // this pipe's interface number.
  PUSB_CONFIGURATION_DESCRIPTOR config = m_pAccess->GetConfigurationDescriptor();
  if (config == nullptr) return STATUS_UNSUCCESSFUL;
  PUSB_INTERFACE_DESCRIPTOR found =
      USBD_ParseConfigurationDescriptorEx(config, config, m_InterfaceNumber, Alternate, USB_DEVICE_CLASS_AUDIO,
                                          USB_AUDIO_SUBCLASS_AUDIOSTREAMING, -1);
  if (found == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG attempt = 0;; ++attempt) {
    // The request is as long as the setting's pipes need; a setting with more
    // endpoints than the buffer holds is refused (the device gives the count).
    const ULONG size = GET_SELECT_INTERFACE_REQUEST_SIZE(found->bNumEndpoints);
    if (size > ISOCH_PIPE_SELECT_URB_SIZE) return STATUS_INVALID_PARAMETER;
    status = m_pAccess->BuildSelectInterface(found, size, m_SelectUrb);
    if (!NT_SUCCESS(status)) return status;
    status = m_pAccess->SubmitUrbSync(m_SelectUrb);
    // With Retry there are at most six submissions, one second apart. A success, a disconnected
    // device or a call without Retry ends the loop at once.
    if (NT_SUCCESS(status) || !Retry || status == STATUS_DEVICE_NOT_CONNECTED || attempt >= 5) break;
    LARGE_INTEGER delay = Relative(kOneSecond);
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
  }
  // After a failure or a selection of alternate 0, no endpoint is kept.
  if (!NT_SUCCESS(status) || Alternate == 0) m_pEndpoint = nullptr;
  return status;
}

PUSBD_PIPE_INFORMATION CIsochPipe::FindSelectedEndpoint(bool In) {
  USBD_INTERFACE_INFORMATION& info = m_SelectUrb->UrbSelectInterface.Interface;
  // The pipe count the device reports is capped at the room in the select URB buffer, so Pipes is
  // never read past it.
  const ULONG room = (ISOCH_PIPE_SELECT_URB_SIZE - GET_SELECT_INTERFACE_REQUEST_SIZE(0)) / sizeof(USBD_PIPE_INFORMATION);
  const ULONG pipes = info.NumberOfPipes < room ? info.NumberOfPipes : room;
  PUSBD_PIPE_INFORMATION chosen = nullptr;
  for (ULONG p = 0; p < pipes; ++p) {
    const bool in = (info.Pipes[p].EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0;
    if (in == In) chosen = &info.Pipes[p];  // the last one wins
  }
  return chosen;
}

NTSTATUS CIsochPipe::SetEndpointRate(USHORT EndpointAddress, ULONG Rate) {
  UrbDescriptor* d = m_pAccess->AcquireUrb();
  if (d == nullptr) return STATUS_UNSUCCESSFUL;
  RtlZeroMemory(d->Urb, USB_CONTROL_URB_SIZE);
  // For example, 48000 Hz is 0x00BB80 and goes out as the bytes 80 BB 00.
  d->Scratch = Rate;  // the three low bytes, little-endian
  UsbBuildVendorRequest(d->Urb, URB_FUNCTION_CLASS_ENDPOINT, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        USBD_TRANSFER_DIRECTION_OUT, 0, USB_AUDIO_SET_CUR, 0x0100, EndpointAddress, &d->Scratch,
                        nullptr, 3, nullptr);
  const NTSTATUS status = m_pAccess->SubmitUrbSync(d->Urb);
  m_pAccess->ReleaseUrb(d);
  return status;
}

NTSTATUS CIsochPipe::SetClockRate(UCHAR ClockId, ULONG Rate) {
  UrbDescriptor* d = m_pAccess->AcquireUrb();
  if (d == nullptr) return STATUS_UNSUCCESSFUL;
  RtlZeroMemory(d->Urb, USB_CONTROL_URB_SIZE);
  d->Scratch = Rate;
  // The clock id goes in the high byte of the index and the interface in the low byte; for
  // example, clock 5 gives 0x0500. All four rate bytes are sent.
  UsbBuildVendorRequest(d->Urb, URB_FUNCTION_CLASS_INTERFACE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        USBD_TRANSFER_DIRECTION_OUT, 0, USB_AUDIO_SET_CUR, 0x0100,
                        static_cast<USHORT>(ClockId << 8), &d->Scratch, nullptr, 4, nullptr);
  const NTSTATUS status = m_pAccess->SubmitUrbSync(d->Urb);
  m_pAccess->ReleaseUrb(d);
  return status;
}

bool CIsochPipe::EndpointHasRateControl(UCHAR EndpointAddress) {
  PUSB_CONFIGURATION_DESCRIPTOR config = m_pAccess->GetConfigurationDescriptor();
  if (config == nullptr) return false;
  const auto* bytes = reinterpret_cast<const UCHAR*>(config);
  const ULONG total = config->wTotalLength;
  bool afterEndpoint = false;
  // The walk stops at a descriptor shorter than 2 bytes or one that runs past wTotalLength. An
  // interface descriptor ends the match, so only the class-specific general descriptor right after
  // the matching endpoint counts.
  for (ULONG offset = 0; offset + 2 <= total;) {
    const UCHAR length = bytes[offset];
    if (length < 2 || length > total - offset) break;
    const UCHAR type = bytes[offset + 1];
    if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= 7) {
      afterEndpoint = bytes[offset + 2] == EndpointAddress;
    } else if (type == USB_AUDIO_CS_ENDPOINT && afterEndpoint && length >= 4 && bytes[offset + 2] == USB_AUDIO_EP_GENERAL) {
      return (bytes[offset + 3] & USB_AUDIO_EP_SAMPLING_FREQ_CONTROL) != 0;
    } else if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
      afterEndpoint = false;
    }
    offset += length;
  }
  return false;
}

// ---- The ring ----------------------------------------------------------------------------------

ULONG CIsochPipe::RingFill() const {
  const ULONG ring = m_Active.RingBytes;
  if (ring == 0) return 0;
  // For example, a 1000-byte ring with the write position at 100 and the read position at 900
  // holds 200 bytes.
  return (m_Write + ring - m_Read) % ring;
}

ULONG CIsochPipe::RingSpace() const {
  const ULONG ring = m_Active.RingBytes;
  if (ring == 0) return 0;
  // Equal positions give 0 for both fill and space. In the same example, space is (900 + 1000 -
  // 100) % 1000 = 800.
  return (m_Read + ring - m_Write) % ring;
}

void CIsochPipe::CopyIntoRing(ULONG At, const UCHAR* Source, ULONG Bytes) {
  const ULONG ring = m_Active.RingBytes;
  // At must be below the active ring size and Bytes no larger than it. For example, in a 1000-byte
  // ring, At 900 and 250 bytes copy 100 to the end and 150 to the start.
  const ULONG first = Bytes < ring - At ? Bytes : ring - At;
  RtlCopyMemory(m_Ring + At, Source, first);
  if (Bytes > first) RtlCopyMemory(m_Ring, Source + first, Bytes - first);
}

void CIsochPipe::CopyFromRing(PUCHAR Base, ULONG At, PUCHAR Destination, ULONG Bytes) {
  const ULONG ring = m_Active.RingBytes;
  const ULONG first = Bytes < ring - At ? Bytes : ring - At;
  // Base lets the same wrap serve the main, shadow and work rings.
  RtlCopyMemory(Destination, Base + At, first);
  if (Bytes > first) RtlCopyMemory(Destination + first, Base, Bytes - first);
}

void CIsochPipe::ClearRings() {
  // The rings are cleared under the ring lock, so a completion cannot copy into them halfway
  // through.
  CRingLock lock(this);
  RtlZeroMemory(m_Ring, 2 * m_RingCapacity);
  if (m_ShadowRing != nullptr) RtlZeroMemory(m_ShadowRing, m_RingCapacity);
  if (m_WorkRing != nullptr) RtlZeroMemory(m_WorkRing, m_RingCapacity);
}

void CIsochPipe::WriterGuard(ULONG Bytes) {
  const ULONG space = RingSpace();
  ULONG flags = m_RingFlags;
  // Only flags change here, never positions. With the reader starved and a reader resync pending,
  // space below Bytes clears both flags and space equal to Bytes clears only the resync. A free
  // writer is marked blocked, plus a writer resync when short of room; an already blocked writer
  // always gets the resync. For example, 0x100 of space for 0x200 bytes with no flags sets blocked
  // and writer resync.
  if (flags & PIPE_RING_READER_STARVED) {
    if (flags & PIPE_RING_RESYNC_BY_READER) {
      if (space < Bytes) {
        flags &= ~(PIPE_RING_READER_STARVED | PIPE_RING_RESYNC_BY_READER);
      } else if (space == Bytes) {
        flags &= ~PIPE_RING_RESYNC_BY_READER;
      }
    } else {
      flags &= ~PIPE_RING_READER_STARVED;
    }
  } else if (!(flags & PIPE_RING_WRITER_BLOCKED)) {
    if (space < Bytes) {
      flags |= PIPE_RING_WRITER_BLOCKED | PIPE_RING_RESYNC_BY_WRITER;
    } else if (space == Bytes) {
      flags |= PIPE_RING_WRITER_BLOCKED;
    }
  } else {
    flags |= PIPE_RING_RESYNC_BY_WRITER;
  }
  m_RingFlags = flags;
}

NTSTATUS CIsochPipe::FitConfiguredFormat(bool WholeUrbs) {
  PipeFormatParameters& c = m_Configured;
  // A transfer fills at most its record's buffer (twice the preset transfer).
  if (c.FrameBytes == 0 || c.PacketBytes == 0 || c.UrbBytes == 0 || c.UrbBytes > m_TransferBytes ||
      c.UrbBytes > m_RingCapacity) {
    // A transfer has to fit both the record's buffer and the ring.
    return STATUS_INVALID_PARAMETER;
  }
  if (c.RingBytes > m_RingCapacity) {
    DbgPrint("CIsochPipe: ring of %u bytes clamped to %u\n", c.RingBytes, m_RingCapacity);
    c.RingBytes = m_RingCapacity;
  }
  // Whole-URB rounding is applied after the clamp. For example, RingBytes 20000 with UrbBytes 1920
  // becomes 19200, ten URBs. m_Configured is changed in place.
  if (WholeUrbs) c.RingBytes -= c.RingBytes % c.UrbBytes;
  if (c.RingBytes < c.UrbBytes) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

// ---- Base answers of the class and family slots ------------------------------------------------

STDMETHODIMP_(NTSTATUS) CIsochPipe::Open(PWAVEFORMATEX, ULONG, UsbStreamCallback*) { return STATUS_NOT_IMPLEMENTED; }
// The base refuses operations a pipe class has to supply, with STATUS_NOT_IMPLEMENTED, and accepts
// optional hooks with success.
STDMETHODIMP_(NTSTATUS) CIsochPipe::Close(ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CIsochPipe::WriteRing(ULONG, PUCHAR, PUCHAR, ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CIsochPipe::ReadRing(ULONG, PUCHAR, PUCHAR, ULONG, PUCHAR, PUCHAR) {
  return STATUS_NOT_IMPLEMENTED;
}
STDMETHODIMP_(NTSTATUS) CIsochPipe::Start(ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CIsochPipe::Stop(ULONG) { return STATUS_NOT_IMPLEMENTED; }
// The configured size is the one FitConfiguredFormat adjusted; the ring helpers use the active
// size.
STDMETHODIMP_(ULONG) CIsochPipe::GetRingSize() { return m_Configured.RingBytes; }
STDMETHODIMP_(ULONG) CIsochPipe::GetActiveRingSize() { return m_Active.RingBytes; }
STDMETHODIMP_(ULONG) CIsochPipe::GetFrameBytes(ULONG) { return m_Configured.FrameBytes; }
STDMETHODIMP_(ULONG) CIsochPipe::GetPosition(ULONG) { return 0; }
STDMETHODIMP_(NTSTATUS) CIsochPipe::CheckFormat(PWAVEFORMATEX, ULONG, BOOLEAN) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CIsochPipe::AdjustWritePosition(ULONG) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CIsochPipe::ApplyFormat(PWAVEFORMATEX) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CIsochPipe::BuildUrb(IsochIrpRecord*) { return STATUS_NOT_IMPLEMENTED; }

STDMETHODIMP_(NTSTATUS) CIsochPipe::SelectAlternate() {
  // The base always chooses alternate 1, which is also the constructor's default.
  m_AlternateSetting = 1;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CIsochPipe::StartInterface(ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CIsochPipe::CloseInterface() { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CIsochPipe::FillSilence(IsochIrpRecord*) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CIsochPipe::ProcessCompletion(IsochIrpRecord*) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CIsochPipe::ReselectInterface() { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CIsochPipe::Resync(ULONG) { return STATUS_SUCCESS; }

STDMETHODIMP_(void) CIsochPipe::Rearm(IsochIrpRecord*) {
  // Classes re-arm their IRPs; the base only gives the DPC's count back.
  DropOutstanding();
}

void CIsochPipe::RearmCompleted(IsochIrpRecord* Record) {
  IsochIrpRecord* send[ISOCH_PIPE_MAX_IRPS] = {};
  ULONG count = 0;
  {
    CRingLock lock(this);
    // The walk starts at the record whose completion queued the DPC, or at m_DpcNext. Completed
    // records are collected under the ring lock.
    const ULONG first = Record != nullptr ? Record->Index : m_DpcNext;
    for (ULONG i = 0; i < m_IrpCount; ++i) {
      IsochIrpRecord* r = &m_Records[(first + i) % m_IrpCount];
      // Records that are not completed, or any record while the pipe is not armed, are skipped
      // without touching the counters.
      if (m_Armed != 1 || r->RecordState != ISOCH_RECORD_COMPLETED) continue;
      ReinitializeIrp(r->Irp);
      const LONG state = m_WorkerState;
      if (RearmStreaming(r, state)) {
        AddOutstanding();
        send[count++] = r;
      } else if (state == PipeStateStopped || state == PipeStateDrained || state == PipeStateStarting) {
        --m_DrainCountdown;
        RearmDraining(r);
        AddOutstanding();
        send[count++] = r;
        if (m_DrainCountdown <= 4 && state == PipeStateStopped) {
          CompareExchangeState(PipeStateDrained, PipeStateStopped);
          KeSetEvent(&m_CommandEvent, IO_NO_INCREMENT, FALSE);
        }
      }
      InterlockedDecrement(&m_PendingCompletions);
      // The position advances once per handled record, so a walk that handles every record leaves
      // it where it started.
      m_DpcNext = (m_DpcNext + 1) % m_IrpCount;
    }
  }
  // The IRPs are sent after the spin lock is released, since the lower driver is called.
  SubmitRecords(send, count);
  // This returns the count PipeCompletion took for the DPC.
  DropOutstanding();
}

// The base keeps no counters, so both resets simply succeed.
STDMETHODIMP_(NTSTATUS) CIsochPipe::ResetCaptureCounters() { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CIsochPipe::ResetCounters(ULONG) { return STATUS_SUCCESS; }
