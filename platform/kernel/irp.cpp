// IRPs: allocation and recycling, the call down a device stack, the completion
// walk back up (completion routines, STATUS_MORE_PROCESSING_REQUIRED, pending
// propagation), cancellation, and the requests the I/O manager builds and
// finishes itself (IoBuildSynchronousFsdRequest, IoBuildDeviceIoControlRequest).
#include <ksim/io.h>
#include <ksim/pool.h>
#include <ksim/verifier.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

constexpr ULONG kIrpTag = ' prI';     // "Irp "
constexpr ULONG kBufferTag = 'fBoI';  // "IoBf": system buffers of built requests
constexpr ULONG kIrpFlagSentOnce = 0x40000000;  // set by the first IoCallDriver of an IRP

// What the I/O manager must do when a request it built completes past its top.
struct BuiltRequest {
  PVOID OutputBuffer = nullptr;  // caller's buffer the system buffer is copied back to
  ULONG OutputLength = 0;
};

struct BuiltTable {
  std::mutex Mutex;
  std::unordered_map<PIRP, BuiltRequest> Requests;
};

BuiltTable& Built() {
  static auto* t = new BuiltTable;
  return *t;
}

bool TakeBuiltRequest(PIRP irp, BuiltRequest* out) {
  BuiltTable& t = Built();
  std::lock_guard<std::mutex> lock(t.Mutex);
  auto it = t.Requests.find(irp);
  if (it == t.Requests.end()) return false;
  *out = it->second;
  t.Requests.erase(it);
  return true;
}

bool IsBuiltRequest(PIRP irp) {
  BuiltTable& t = Built();
  std::lock_guard<std::mutex> lock(t.Mutex);
  return t.Requests.count(irp) != 0;
}

KSPIN_LOCK g_cancelSpinLock = 0;

// A location is cleared as the IRP leaves it, so a recycled packet carries nothing stale.
void ClearStackLocation(PIO_STACK_LOCATION stack) {
  stack->MinorFunction = 0;
  stack->Flags = 0;
  stack->Control = 0;
  std::memset(&stack->Parameters, 0, sizeof(stack->Parameters));
  stack->FileObject = nullptr;
  stack->CompletionRoutine = nullptr;
  stack->Context = nullptr;
}

bool ShouldInvoke(const IO_STACK_LOCATION* stack, const IRP* irp) {
  if (stack->CompletionRoutine == nullptr) return false;
  const bool success = NT_SUCCESS(irp->IoStatus.Status);
  return (success && (stack->Control & SL_INVOKE_ON_SUCCESS)) || (!success && (stack->Control & SL_INVOKE_ON_ERROR)) ||
         (irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL));
}

// The final step of a built request: copy back, free what the I/O manager
// allocated, report the status and wake the caller.
void FinishBuiltRequest(PIRP irp, const BuiltRequest& request, CCHAR priorityBoost) {
  const IO_STATUS_BLOCK status = irp->IoStatus;
  if (irp->Flags & IRP_BUFFERED_IO) {
    PVOID systemBuffer = irp->AssociatedIrp.SystemBuffer;
    if ((irp->Flags & IRP_INPUT_OPERATION) && !NT_ERROR(status.Status) && request.OutputBuffer && systemBuffer) {
      // The driver's Information is not trusted beyond the caller's buffer.
      const size_t n = std::min<ULONG_PTR>(status.Information, request.OutputLength);
      std::memcpy(request.OutputBuffer, systemBuffer, n);
    }
    if ((irp->Flags & IRP_DEALLOCATE_BUFFER) && systemBuffer) ExFreePoolWithTag(systemBuffer, kBufferTag);
    irp->AssociatedIrp.SystemBuffer = nullptr;
  }
  for (PMDL mdl = irp->MdlAddress; mdl != nullptr;) {
    PMDL next = mdl->Next;
    if (mdl->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    mdl = next;
  }
  irp->MdlAddress = nullptr;
  if (irp->UserIosb != nullptr) *irp->UserIosb = status;
  PKEVENT event = irp->UserEvent;
  IoFreeIrp(irp);
  // Last: the waiter may return and drop the event and status block at once.
  if (event != nullptr) KeSetEvent(event, priorityBoost, FALSE);
}

PIRP AllocateBuiltIrp(UCHAR majorFunction, PDEVICE_OBJECT device, PKEVENT event, PIO_STATUS_BLOCK iosb) {
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (irp == nullptr) return nullptr;
  irp->RequestorMode = KernelMode;
  irp->UserIosb = iosb;
  irp->UserEvent = event;
  IoGetNextIrpStackLocation(irp)->MajorFunction = majorFunction;
  return irp;
}

void RegisterBuilt(PIRP irp, PVOID outputBuffer, ULONG outputLength) {
  BuiltTable& t = Built();
  std::lock_guard<std::mutex> lock(t.Mutex);
  t.Requests[irp] = BuiltRequest{outputBuffer, outputLength};
}

// Undoes a half-built request whose allocation failed.
void DiscardBuilt(PIRP irp) {
  if ((irp->Flags & IRP_DEALLOCATE_BUFFER) && irp->AssociatedIrp.SystemBuffer) {
    ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kBufferTag);
  }
  for (PMDL mdl = irp->MdlAddress; mdl != nullptr;) {
    PMDL next = mdl->Next;
    IoFreeMdl(mdl);
    mdl = next;
  }
  IoFreeIrp(irp);
}

bool AttachLockedMdl(PIRP irp, PVOID buffer, ULONG length, LOCK_OPERATION operation) {
  PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
  if (mdl == nullptr) return false;
  MmProbeAndLockPages(mdl, KernelMode, operation);
  return true;
}

}  // namespace

// ---- Allocation -----------------------------------------------------------------

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
  if (StackSize < 1) return nullptr;
  const USHORT size = IoSizeOfIrp(StackSize);
  auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, size, kIrpTag));
  if (irp == nullptr) return nullptr;
  {
    BuiltTable& t = Built();
    std::lock_guard<std::mutex> lock(t.Mutex);
    t.Requests.erase(irp);
  }
  IoInitializeIrp(irp, size, StackSize);
  irp->AllocationFlags = IRP_ALLOCATED_FIXED_SIZE | (ChargeQuota ? IRP_QUOTA_CHARGED : 0);
  return irp;
}

void IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize) {
  if (StackSize < 1 || PacketSize < IoSizeOfIrp(StackSize)) {
    ksim::ReportViolation("INVALID_IRP_SIZE", "IoInitializeIrp: packet size " + std::to_string(PacketSize) +
                                                  " too small for " + std::to_string(StackSize) + " stack locations");
    return;
  }
  std::memset(Irp, 0, PacketSize);
  Irp->Type = IO_TYPE_IRP;
  Irp->Size = PacketSize;
  Irp->StackCount = StackSize;
  Irp->CurrentLocation = static_cast<CHAR>(StackSize + 1);
  InitializeListHead(&Irp->ThreadListEntry);
  Irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + StackSize;
}

void IoReuseIrp(PIRP Irp, NTSTATUS Status) {
  const UCHAR allocationFlags = Irp->AllocationFlags;
  IoInitializeIrp(Irp, Irp->Size, Irp->StackCount);
  Irp->AllocationFlags = allocationFlags;
  Irp->IoStatus.Status = Status;
}

void IoFreeIrp(PIRP Irp) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoFreeIrp");
  if (Irp == nullptr || Irp->Type != IO_TYPE_IRP) {
    ksim::ReportViolation("BAD_IRP", "IoFreeIrp of something that is not an IRP (freed twice?)");
    return;
  }
  if (Irp->CurrentLocation <= Irp->StackCount) {
    // Kept allocated: the driver that holds it would otherwise touch freed memory.
    ksim::ReportViolation("IRP_FREED_WHILE_IN_USE", "IoFreeIrp while a driver below still holds the IRP");
    return;
  }
  {
    BuiltTable& t = Built();
    std::lock_guard<std::mutex> lock(t.Mutex);
    t.Requests.erase(Irp);
  }
  Irp->Type = 0;
  ExFreePool(Irp);
}

size_t ksim::LiveIrps() { return ksim::LivePoolBlocksWithTag(kIrpTag); }

bool ksim::FinishBuiltRequestNow(PIRP irp) {
  // Only once the IRP is back with its originator: no driver holds it any more.
  if (irp == nullptr || irp->Type != IO_TYPE_IRP || irp->CurrentLocation != irp->StackCount + 1) return false;
  BuiltRequest request;
  if (!TakeBuiltRequest(irp, &request)) return false;
  FinishBuiltRequest(irp, request, IO_NO_INCREMENT);
  return true;
}

// ---- Down and up --------------------------------------------------------------------

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
  if (Irp->Type != IO_TYPE_IRP) {
    ksim::ReportViolation("BAD_IRP", "IoCallDriver with something that is not an IRP");
    return STATUS_INVALID_PARAMETER;
  }
  if (Irp->CurrentLocation <= 1) {
    ksim::ReportViolation("NO_MORE_IRP_STACK_LOCATIONS",
                          "IoCallDriver with no stack location left (IRP has " + std::to_string(Irp->StackCount) + ")");
    // Fail the request at the caller's own level, as if the call had failed there.
    if (Irp->CurrentLocation <= Irp->StackCount) {
      Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
      Irp->IoStatus.Information = 0;
      IoCompleteRequest(Irp, IO_NO_INCREMENT);
    }
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  // A driver that skips its stack location also sends from the top location, so
  // the first send is marked in a flag bit Windows leaves unused.
  const bool fromOriginator = (Irp->Flags & kIrpFlagSentOnce) == 0;
  Irp->Flags |= kIrpFlagSentOnce;
  IoSetNextIrpStackLocation(Irp);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  stack->DeviceObject = DeviceObject;
  if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) {
    ksim::ReportViolation("INVALID_MAJOR_FUNCTION", "IoCallDriver with major function " +
                                                        std::to_string(stack->MajorFunction));
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  if (fromOriginator && stack->MajorFunction == IRP_MJ_PNP && Irp->IoStatus.Status != STATUS_NOT_SUPPORTED) {
    // Drivers pass on PnP requests they do not handle untouched; the status must already say "not handled".
    ksim::ReportViolation("PNP_IRP_STATUS_NOT_PRESET", "a new IRP_MJ_PNP request must start with STATUS_NOT_SUPPORTED");
  }
  return DeviceObject->DriverObject->MajorFunction[stack->MajorFunction](DeviceObject, Irp);
}

void IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
  if (Irp->Type != IO_TYPE_IRP || Irp->CurrentLocation > Irp->StackCount + 1) {
    ksim::ReportViolation("MULTIPLE_IRP_COMPLETE_REQUESTS", "IoCompleteRequest of a finished or freed IRP");
    return;
  }
  if (Irp->CurrentLocation == Irp->StackCount + 1 && !IsBuiltRequest(Irp)) {
    ksim::ReportViolation("MULTIPLE_IRP_COMPLETE_REQUESTS",
                          "IoCompleteRequest of an IRP already back with its originator");
    return;
  }
  if (Irp->IoStatus.Status == STATUS_PENDING) {
    ksim::ReportViolation("IRP_COMPLETED_WITH_STATUS_PENDING", "IoCompleteRequest with IoStatus.Status STATUS_PENDING");
  }
  if (IoSetCancelRoutine(Irp, nullptr) != nullptr) {
    ksim::ReportViolation("CANCEL_STATE_IN_COMPLETED_IRP", "IoCompleteRequest with a cancel routine still set");
  }

  // Each pass hands the IRP from the location it leaves to the one above.
  for (PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp); Irp->CurrentLocation <= Irp->StackCount;
       ++stack) {
    IoSkipCurrentIrpStackLocation(Irp);
    Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
    const bool atTop = Irp->CurrentLocation == Irp->StackCount + 1;
    if (ShouldInvoke(stack, Irp)) {
      PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
      PVOID context = stack->Context;
      ClearStackLocation(stack);
      PDEVICE_OBJECT owner = atTop ? nullptr : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
      if (routine(owner, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else {
      // No routine to do it, so the pending state travels up by itself.
      if (Irp->PendingReturned && !atTop) IoMarkIrpPending(Irp);
      ClearStackLocation(stack);
    }
  }

  BuiltRequest request;
  if (TakeBuiltRequest(Irp, &request)) {
    FinishBuiltRequest(Irp, request, PriorityBoost);
    return;
  }
  ksim::ReportViolation("IRP_COMPLETED_WITHOUT_OWNER",
                        "an IRP from IoAllocateIrp came back without a completion routine returning "
                        "STATUS_MORE_PROCESSING_REQUIRED");
}

// ---- Cancellation ---------------------------------------------------------------------

void IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&g_cancelSpinLock, Irql); }
void IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&g_cancelSpinLock, Irql); }

BOOLEAN IoCancelIrp(PIRP Irp) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCancelIrp");
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  Irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
  if (routine == nullptr) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The routine releases the cancel spin lock with this IRQL.
  Irp->CancelIrql = irql;
  PDEVICE_OBJECT device =
      Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
  routine(device, Irp);
  return TRUE;
}

// ---- Requests the I/O manager builds --------------------------------------------------

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "IoBuildSynchronousFsdRequest");
  if (MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) return nullptr;
  PIRP irp = AllocateBuiltIrp(static_cast<UCHAR>(MajorFunction), DeviceObject, Event, IoStatusBlock);
  if (irp == nullptr) return nullptr;
  PVOID outputBuffer = nullptr;
  ULONG outputLength = 0;
  if (MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE) {
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->Parameters.Read.Length = Length;
    if (StartingOffset != nullptr) stack->Parameters.Read.ByteOffset = *StartingOffset;
    const bool read = MajorFunction == IRP_MJ_READ;
    if ((DeviceObject->Flags & DO_BUFFERED_IO) && Length > 0) {
      PVOID systemBuffer = ExAllocatePoolWithTag(NonPagedPool, Length, kBufferTag);
      if (systemBuffer == nullptr) {
        DiscardBuilt(irp);
        return nullptr;
      }
      irp->AssociatedIrp.SystemBuffer = systemBuffer;
      irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
      if (read) {
        std::memset(systemBuffer, 0, Length);
        irp->Flags |= IRP_INPUT_OPERATION;
        outputBuffer = Buffer;
        outputLength = Length;
      } else if (Buffer != nullptr) {
        std::memcpy(systemBuffer, Buffer, Length);
      }
    } else if ((DeviceObject->Flags & DO_DIRECT_IO) && Length > 0) {
      if (!AttachLockedMdl(irp, Buffer, Length, read ? IoWriteAccess : IoReadAccess)) {
        DiscardBuilt(irp);
        return nullptr;
      }
    }
    irp->UserBuffer = Buffer;
  }
  RegisterBuilt(irp, outputBuffer, outputLength);
  return irp;
}

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "IoBuildDeviceIoControlRequest");
  PIRP irp = AllocateBuiltIrp(InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL,
                              DeviceObject, Event, IoStatusBlock);
  if (irp == nullptr) return nullptr;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
  stack->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
  stack->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
  const ULONG inLength = InputBuffer ? InputBufferLength : 0;
  const ULONG outLength = OutputBuffer ? OutputBufferLength : 0;
  PVOID outputBuffer = nullptr;
  ULONG outputLength = 0;

  switch (METHOD_FROM_CTL_CODE(IoControlCode)) {
    case METHOD_BUFFERED: {
      // One system buffer for both directions; what the input does not fill is zero.
      const ULONG size = std::max(InputBufferLength, OutputBufferLength);
      if (size > 0) {
        PVOID systemBuffer = ExAllocatePoolWithTag(NonPagedPool, size, kBufferTag);
        if (systemBuffer == nullptr) {
          DiscardBuilt(irp);
          return nullptr;
        }
        std::memset(systemBuffer, 0, size);
        if (inLength > 0) std::memcpy(systemBuffer, InputBuffer, inLength);
        irp->AssociatedIrp.SystemBuffer = systemBuffer;
        irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
        if (outLength > 0) {
          irp->Flags |= IRP_INPUT_OPERATION;
          outputBuffer = OutputBuffer;
          outputLength = outLength;
        }
      }
      irp->UserBuffer = OutputBuffer;
      break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
      if (inLength > 0) {
        PVOID systemBuffer = ExAllocatePoolWithTag(NonPagedPool, inLength, kBufferTag);
        if (systemBuffer == nullptr) {
          DiscardBuilt(irp);
          return nullptr;
        }
        std::memcpy(systemBuffer, InputBuffer, inLength);
        irp->AssociatedIrp.SystemBuffer = systemBuffer;
        irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
      }
      if (outLength > 0) {
        const bool deviceWrites = METHOD_FROM_CTL_CODE(IoControlCode) == METHOD_OUT_DIRECT;
        if (!AttachLockedMdl(irp, OutputBuffer, outLength, deviceWrites ? IoWriteAccess : IoReadAccess)) {
          DiscardBuilt(irp);
          return nullptr;
        }
      }
      break;
    case METHOD_NEITHER:
      stack->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
      irp->UserBuffer = OutputBuffer;
      break;
  }
  RegisterBuilt(irp, outputBuffer, outputLength);
  return irp;
}
