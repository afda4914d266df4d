// The probe device's dispatch routines: one ring per open file, mapped for
// the caller on request and unmapped at cleanup in the caller's context.
#include "tests/platform/hostlink/probe_device.h"

#include <ksim/io.h>

#include <atomic>
#include <cstring>

namespace hostlink_test {
namespace {

constexpr ULONG kRingTag = 'gniR';

struct FileRing {
  PVOID Ring = nullptr;
  ULONG Bytes = 0;
  PMDL Mdl = nullptr;
  PVOID UserAddress = nullptr;
  PEPROCESS Owner = nullptr;
  bool KeepMapping = false;
};

PDRIVER_OBJECT g_driver = nullptr;
PDEVICE_OBJECT g_device = nullptr;
FileRing* g_kept = nullptr;  // a file's ring left mapped past its close
std::atomic<int> g_cancelled{0};

void Unmap(FileRing* ring) {
  if (ring->UserAddress != nullptr) MmUnmapLockedPages(ring->UserAddress, ring->Mdl);
  if (ring->Mdl != nullptr) IoFreeMdl(ring->Mdl);
  if (ring->Ring != nullptr) ExFreePoolWithTag(ring->Ring, kRingTag);
  if (ring->Owner != nullptr) ObDereferenceObject(ring->Owner);
  delete ring;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

void CancelPending(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  ++g_cancelled;
  Complete(irp, STATUS_CANCELLED, 0);
}

NTSTATUS Create(PDEVICE_OBJECT, PIRP irp) {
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
  file->FsContext = nullptr;
  return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS Close(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS DeviceControl(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* ring = static_cast<FileRing*>(stack->FileObject->FsContext);
  const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  PVOID buffer = irp->AssociatedIrp.SystemBuffer;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kProbeIdentify: {
      if (outLength < sizeof(ProbeIdentity)) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      const ProbeIdentity id{static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId())),
                             IoIs32bitProcess(irp) ? 1u : 0u, static_cast<uint32_t>(irp->RequestorMode)};
      std::memcpy(buffer, &id, sizeof(id));
      return Complete(irp, STATUS_SUCCESS, sizeof(id));
    }
    case kProbeMap: {
      ULONG bytes = 0;
      if (inLength < sizeof(bytes) || outLength < sizeof(ProbeMapAnswer) || ring->Ring != nullptr) {
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      }
      std::memcpy(&bytes, buffer, sizeof(bytes));
      ring->Ring = ExAllocatePoolWithTag(NonPagedPoolCacheAligned, bytes, kRingTag);
      if (ring->Ring == nullptr) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
      ring->Bytes = bytes;
      for (ULONG i = 0; i < bytes; ++i) static_cast<PUCHAR>(ring->Ring)[i] = ProbePattern(i);
      ring->Mdl = IoAllocateMdl(ring->Ring, bytes, FALSE, FALSE, nullptr);
      MmBuildMdlForNonPagedPool(ring->Mdl);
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
      const ULONG n = outLength < ring->Bytes ? outLength : ring->Bytes;
      std::memcpy(buffer, ring->Ring, n);
      return Complete(irp, STATUS_SUCCESS, n);
    }
    case kProbeSignal: {
      uint64_t handle = 0;
      if (inLength < sizeof(handle)) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      std::memcpy(&handle, buffer, sizeof(handle));
      PVOID event = nullptr;
      NTSTATUS status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(handle), EVENT_MODIFY_STATE,
                                                  *ExEventObjectType, UserMode, &event, nullptr);
      if (NT_SUCCESS(status)) {
        KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
        ObDereferenceObject(event);
      }
      return Complete(irp, status, 0);
    }
    case kProbeIncrement: {
      auto* word = static_cast<uint32_t*>(irp->UserBuffer);
      if (word == nullptr || outLength < sizeof(*word)) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      *word += 1;
      return Complete(irp, STATUS_SUCCESS, sizeof(*word));
    }
    case kProbePend:
      IoMarkIrpPending(irp);
      IoSetCancelRoutine(irp, CancelPending);
      return STATUS_PENDING;
    case kProbeKeepMapping:
      ring->KeepMapping = true;
      return Complete(irp, STATUS_SUCCESS, 0);
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

}  // namespace

int ProbeCancelledRequests() { return g_cancelled.load(); }

void CreateProbeDevice() {
  g_driver = ksim::CreateDriverObject(u"\\Driver\\KestrelProbe");
  g_driver->MajorFunction[IRP_MJ_CREATE] = Create;
  g_driver->MajorFunction[IRP_MJ_CLEANUP] = Cleanup;
  g_driver->MajorFunction[IRP_MJ_CLOSE] = Close;
  g_driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, kProbeDeviceName);
  IoCreateDevice(g_driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device);
  g_device->Flags &= ~DO_DEVICE_INITIALIZING;
}

void RemoveProbeDevice() {
  if (g_kept != nullptr) {
    KAPC_STATE state;
    KeStackAttachProcess(g_kept->Owner, &state);
    Unmap(g_kept);
    KeUnstackDetachProcess(&state);
    g_kept = nullptr;
  }
  IoDeleteDevice(g_device);
  ksim::DeleteDriverObject(g_driver);
  g_device = nullptr;
  g_driver = nullptr;
}

}  // namespace hostlink_test
