// The probe device's dispatch routines: one ring per open file, mapped for
// the caller on request and unmapped at cleanup in the caller's context.
#include "tests/platform/hostlink/probe_device.h"

#include <ksim/io.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace hostlink_test {
namespace {

// Pool tag for every ring allocation; Unmap frees with the same tag.
constexpr ULONG kRingTag = 'gniR';

// Per-file state, hung on the file object's FsContext from Create until Cleanup. kProbeMap fills
// Ring, Mdl and UserAddress in that order. Owner holds a reference on the process whose address
// space holds the mapping, so RemoveProbeDevice can attach to it later.
struct FileRing {
  PVOID Ring = nullptr;
  ULONG Bytes = 0;
  PMDL Mdl = nullptr;
  PVOID UserAddress = nullptr;
  PEPROCESS Owner = nullptr;
  // Set by kProbeKeepMapping; it makes Cleanup hand the ring to g_kept instead of unmapping it.
  bool KeepMapping = false;
};

PDRIVER_OBJECT g_driver = nullptr;
PDEVICE_OBJECT g_device = nullptr;
FileRing* g_kept = nullptr;  // a file's ring left mapped past its close
// Counts IRPs completed by CancelPending; read without the queue lock, hence atomic.
std::atomic<int> g_cancelled{0};

// Requests the probe keeps pending: awaited answers and reads, each with the cancel routine below.
std::mutex g_queueLock;
std::deque<PIRP> g_awaits;
std::deque<PIRP> g_reads;
std::vector<uint8_t> g_written;  // a write no read has taken yet
// Kept apart from g_written because only a non-empty write sets it, so a zero-length write leaves
// nothing for a read to take.
bool g_hasWritten = false;
KEVENT g_readQueued;  // set each time a read is left pending

// Undoes kProbeMap in reverse order: the user view goes before its MDL, the pages after both, and
// the process reference last. Each step is skipped when mapping never got that far, so a ring that
// was never mapped passes through too. The view lives in Owner's address space, so callers must be
// running there.
void Unmap(FileRing* ring) {
  if (ring->UserAddress != nullptr) MmUnmapLockedPages(ring->UserAddress, ring->Mdl);
  if (ring->Mdl != nullptr) IoFreeMdl(ring->Mdl);
  if (ring->Ring != nullptr) ExFreePoolWithTag(ring->Ring, kRingTag);
  if (ring->Owner != nullptr) ObDereferenceObject(ring->Owner);
  delete ring;
}

// Completes the IRP and returns its status, so a dispatch routine can end with return
// Complete(...); the IRP must not be touched afterwards.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Drops the cancel spin lock before taking the mutex, so the two are never held together. It then
// erases the IRP from whichever queue holds it. A kProbePend IRP is in neither queue, so nothing
// is erased, but it is still counted and completed.
void CancelPending(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  {
    std::lock_guard<std::mutex> lock(g_queueLock);
    for (auto* queue : {&g_awaits, &g_reads}) queue->erase(std::remove(queue->begin(), queue->end(), irp), queue->end());
  }
  ++g_cancelled;
  Complete(irp, STATUS_CANCELLED, 0);
}

// Queues the IRP pending with the cancel routine; false (and nothing queued) when it was cancelled already.
bool Queue(std::deque<PIRP>* queue, PIRP irp) {
  std::lock_guard<std::mutex> lock(g_queueLock);
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelPending);
  // The routine is set before Cancel is read, so a cancel in between is not missed. A non-null
  // return means CancelPending never ran and the caller completes the IRP. A null one means
  // CancelPending owns it: the IRP is pushed anyway and is erased there once the mutex is free.
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) return false;
  queue->push_back(irp);
  return true;
}

// Takes the next queued IRP whose cancel routine has not started; null when none.
PIRP Dequeue(std::deque<PIRP>* queue) {
  std::lock_guard<std::mutex> lock(g_queueLock);
  while (!queue->empty()) {
    PIRP irp = queue->front();
    queue->pop_front();
    // Null means CancelPending has claimed this IRP; it is dropped here and completed there, where
    // the erase finds nothing.
    if (IoSetCancelRoutine(irp, nullptr) != nullptr) return irp;
  }
  return nullptr;
}

// Takes the kept write under the lock, then copies only what fits; the rest is discarded, not
// kept. Example: a kept 10-byte write and a 4-byte read return 4 bytes and lose 6. With nothing
// kept, the read is queued.
NTSTATUS Read(PDEVICE_OBJECT, PIRP irp) {
  const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
  std::vector<uint8_t> data;
  {
    std::lock_guard<std::mutex> lock(g_queueLock);
    if (g_hasWritten) {
      data.swap(g_written);
      g_hasWritten = false;
    }
  }
  if (data.empty()) {
    if (!Queue(&g_reads, irp)) return Complete(irp, STATUS_CANCELLED, 0);
    // Set only once the IRP is on g_reads, so a woken WaitForPendingReads counts it.
    KeSetEvent(&g_readQueued, IO_NO_INCREMENT, FALSE);
    return STATUS_PENDING;
  }
  const ULONG n = std::min<ULONG>(length, static_cast<ULONG>(data.size()));
  std::memcpy(irp->AssociatedIrp.SystemBuffer, data.data(), n);
  return Complete(irp, STATUS_SUCCESS, n);
}

// Gives the bytes straight to the oldest live pending read, else keeps a copy that replaces any
// earlier one. The write always reports its full length, even when the read took fewer bytes.
NTSTATUS Write(PDEVICE_OBJECT, PIRP irp) {
  const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
  const auto* bytes = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  if (PIRP read = Dequeue(&g_reads)) {
    const ULONG n = std::min(length, IoGetCurrentIrpStackLocation(read)->Parameters.Read.Length);
    if (n != 0) std::memcpy(read->AssociatedIrp.SystemBuffer, bytes, n);
    Complete(read, STATUS_SUCCESS, n);
  } else {
    std::lock_guard<std::mutex> lock(g_queueLock);
    g_written.assign(bytes, bytes + length);
    g_hasWritten = length != 0;
  }
  return Complete(irp, STATUS_SUCCESS, length);
}

NTSTATUS Create(PDEVICE_OBJECT, PIRP irp) {
  // Every handler below relies on FsContext being set from here until Cleanup.
  IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = new FileRing;
  return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS Cleanup(PDEVICE_OBJECT, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  auto* ring = static_cast<FileRing*>(file->FsContext);
  if (ring->KeepMapping) {
    g_kept = ring;
  } else {
    Unmap(ring);
  }
  // Cleared so nothing after cleanup reaches the ring, which is now freed or owned by g_kept.
  file->FsContext = nullptr;
  return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS Close(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

// Buffered codes share SystemBuffer for input and output, so each case copies its input out before
// writing an answer.
NTSTATUS DeviceControl(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* ring = static_cast<FileRing*>(stack->FileObject->FsContext);
  const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  PVOID buffer = irp->AssociatedIrp.SystemBuffer;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kProbeIdentify: {
      if (outLength < sizeof(ProbeIdentity)) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      // Reports the context the dispatch runs in: the current process id cut to 32 bits, whether
      // that process is 32-bit, and the RequestorMode.
      const ProbeIdentity id{static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId())),
                             IoIs32bitProcess(irp) ? 1u : 0u, static_cast<uint32_t>(irp->RequestorMode)};
      std::memcpy(buffer, &id, sizeof(id));
      return Complete(irp, STATUS_SUCCESS, sizeof(id));
    }
    case kProbeMap: {
      ULONG bytes = 0;
      // One mapping per file: a second kProbeMap is refused while Ring is set.
      if (inLength < sizeof(bytes) || outLength < sizeof(ProbeMapAnswer) || ring->Ring != nullptr) {
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      }
      std::memcpy(&bytes, buffer, sizeof(bytes));
      ring->Ring = ExAllocatePoolWithTag(NonPagedPoolCacheAligned, bytes, kRingTag);
      if (ring->Ring == nullptr) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
      ring->Bytes = bytes;
      // ProbePattern lets the caller check both the mapped view and kProbeRead; byte 37 holds 37*7
      // = 259, kept as 259 & 0xFF = 3.
      for (ULONG i = 0; i < bytes; ++i) static_cast<PUCHAR>(ring->Ring)[i] = ProbePattern(i);
      ring->Mdl = IoAllocateMdl(ring->Ring, bytes, FALSE, FALSE, nullptr);
      MmBuildMdlForNonPagedPool(ring->Mdl);
      // The view is valid only in the current process, which is why Owner is recorded next.
      ring->UserAddress = MmMapLockedPagesSpecifyCache(ring->Mdl, UserMode, MmCached, nullptr, FALSE, HighPagePriority);
      if (ring->UserAddress == nullptr) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
      ring->Owner = IoGetCurrentProcess();
      ObReferenceObject(ring->Owner);
      const ProbeMapAnswer answer{reinterpret_cast<uint64_t>(ring->UserAddress), reinterpret_cast<uint64_t>(ring->Ring)};
      std::memcpy(buffer, &answer, sizeof(answer));
      return Complete(irp, STATUS_SUCCESS, sizeof(answer));
    }
    case kProbeRead: {
      if (ring->Ring == nullptr) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      // Copies up to the ring's size: a 4096-byte ring with a 100-byte output returns 100 bytes.
      const ULONG n = outLength < ring->Bytes ? outLength : ring->Bytes;
      std::memcpy(buffer, ring->Ring, n);
      return Complete(irp, STATUS_SUCCESS, n);
    }
    case kProbeSignal: {
      uint64_t handle = 0;
      if (inLength < sizeof(handle)) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      std::memcpy(&handle, buffer, sizeof(handle));
      PVOID event = nullptr;
      // The handle is looked up in the current process with UserMode access checks, so it must be
      // the caller's own, with EVENT_MODIFY_STATE. On failure, that status becomes the IRP's.
      NTSTATUS status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(handle), EVENT_MODIFY_STATE,
                                                  *ExEventObjectType, UserMode, &event, nullptr);
      if (NT_SUCCESS(status)) {
        KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
        ObDereferenceObject(event);
      }
      return Complete(irp, status, 0);
    }
    case kProbeIncrement: {
      // Under METHOD_NEITHER, UserBuffer is the caller's output pointer as given, read and written
      // in place in its address space.
      auto* word = static_cast<uint32_t*>(irp->UserBuffer);
      if (word == nullptr || outLength < sizeof(*word)) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      *word += 1;
      return Complete(irp, STATUS_SUCCESS, sizeof(*word));
    }
    case kProbePend:
      // Not put on any queue; only cancellation ends it, through CancelPending.
      IoMarkIrpPending(irp);
      IoSetCancelRoutine(irp, CancelPending);
      return STATUS_PENDING;
    case kProbeAwait:
      // Checked before queuing because kProbeRelease writes its 4-byte word into each awaited
      // IRP's buffer.
      if (outLength < sizeof(uint32_t)) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      if (!Queue(&g_awaits, irp)) return Complete(irp, STATUS_CANCELLED, 0);
      return STATUS_PENDING;
    case kProbeRelease: {
      uint32_t word = 0;
      if (inLength < sizeof(word)) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      std::memcpy(&word, buffer, sizeof(word));
      // Drains every await queued now, on any file; Dequeue skips those being cancelled.
      while (PIRP waiting = Dequeue(&g_awaits)) {
        std::memcpy(waiting->AssociatedIrp.SystemBuffer, &word, sizeof(word));
        Complete(waiting, STATUS_SUCCESS, sizeof(word));
      }
      return Complete(irp, STATUS_SUCCESS, 0);
    }
    case kProbeReset: {
      uint64_t handle = 0;
      if (inLength < sizeof(handle)) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      std::memcpy(&handle, buffer, sizeof(handle));
      PVOID event = nullptr;
      NTSTATUS status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(handle), EVENT_MODIFY_STATE,
                                                  *ExEventObjectType, UserMode, &event, nullptr);
      if (NT_SUCCESS(status)) {
        KeClearEvent(static_cast<PKEVENT>(event));
        ObDereferenceObject(event);
      }
      return Complete(irp, status, 0);
    }
    case kProbeKeepMapping:
      // Takes effect only at Cleanup.
      ring->KeepMapping = true;
      return Complete(irp, STATUS_SUCCESS, 0);
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

}  // namespace

int ProbeCancelledRequests() { return g_cancelled.load(); }

int ProbePendingReads() {
  std::lock_guard<std::mutex> lock(g_queueLock);
  return static_cast<int>(g_reads.size());
}

bool WaitForPendingReads(int count, ULONG milliseconds) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = -10000LL * milliseconds;  // relative, in 100 ns
  // Each queued read sets the event once; one set by an earlier read only brings another look.
  while (ProbePendingReads() < count) {
    // Each wait gets the full timeout afresh, so the total can exceed milliseconds. On a timeout,
    // it returns whether count was reached anyway.
    if (KeWaitForSingleObject(&g_readQueued, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) {
      return ProbePendingReads() >= count;
    }
  }
  return true;
}

void CreateProbeDevice() {
  // A synchronization event resets as it releases one waiter, so each KeSetEvent wakes at most one
  // wait.
  KeInitializeEvent(&g_readQueued, SynchronizationEvent, FALSE);
  g_driver = ksim::CreateDriverObject(u"\\Driver\\KestrelProbe");
  g_driver->MajorFunction[IRP_MJ_CREATE] = Create;
  g_driver->MajorFunction[IRP_MJ_CLEANUP] = Cleanup;
  g_driver->MajorFunction[IRP_MJ_CLOSE] = Close;
  g_driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
  g_driver->MajorFunction[IRP_MJ_READ] = Read;
  g_driver->MajorFunction[IRP_MJ_WRITE] = Write;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, kProbeDeviceName);
  IoCreateDevice(g_driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device);
  // Buffered I/O gives Read and Write the SystemBuffer they use. Clearing DO_DEVICE_INITIALIZING
  // lets opens reach the device.
  g_device->Flags |= DO_BUFFERED_IO;
  g_device->Flags &= ~DO_DEVICE_INITIALIZING;
}

void RemoveProbeDevice() {
  if (g_kept != nullptr) {
    KAPC_STATE state;
    // The kept view lives in Owner's address space, so Unmap must run attached to it.
    KeStackAttachProcess(g_kept->Owner, &state);
    Unmap(g_kept);
    KeUnstackDetachProcess(&state);
    g_kept = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(g_queueLock);
    // Drops a write no read took, so a later device starts with nothing kept.
    g_written.clear();
    g_hasWritten = false;
  }
  IoDeleteDevice(g_device);
  ksim::DeleteDriverObject(g_driver);
  g_device = nullptr;
  g_driver = nullptr;
}

}  // namespace hostlink_test
