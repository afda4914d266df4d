// The adapter device's IRP_MJ_DEVICE_CONTROL routine: the five private codes
// served here (ASIO and spare callbacks, the DIVO dispatcher, the
// notification event), everything else to the adapter's hook, then PortCls.
#include "driver/core/adapter.h"
#include "driver/core/core_interfaces.h"
#include "driver/core/event_notify_list.h"
#include "driver/core/private_control_codes.h"
#include "driver/usb/usb_interfaces.h"

namespace {

NTSTATUS CompleteWith(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

// An owner's answer: the request buffer as the owner left it. The owner saw
// only the input bytes, so no more than those go back: the rest of a larger
// output buffer holds nothing the owner wrote.
NTSTATUS CompleteOwnerCall(PIRP Irp, NTSTATUS Status, ULONG InputLength, ULONG OutputLength) {
  const ULONG written = InputLength < OutputLength ? InputLength : OutputLength;
  return CompleteWith(Irp, Status, NT_SUCCESS(Status) ? written : 0);
}

// The event handle at the start of the buffer as the caller's bitness writes
// it: 4 bytes sign-extended from a 32-bit program, 8 from a 64-bit one.
bool ReadUserHandle(PIRP Irp, const void* Buffer, ULONG Length, HANDLE* Handle) {
  if (Buffer == nullptr) return false;
  if (IoIs32bitProcess(Irp)) {
    if (Length < sizeof(LONG)) return false;
    LONG value;
    RtlCopyMemory(&value, Buffer, sizeof(value));
    *Handle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(value));
    return true;
  }
  if (Length < sizeof(ULONGLONG)) return false;
  ULONGLONG value;
  RtlCopyMemory(&value, Buffer, sizeof(value));
  *Handle = reinterpret_cast<HANDLE>(value);
  return true;
}

}  // namespace

NTSTATUS AdapterDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PAGED_CODE();
  AdapterExtension* ext = GetAdapterExtension(DeviceObject);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  PVOID buffer = Irp->AssociatedIrp.SystemBuffer;

  switch (code) {
    case IOCTL_KESTREL_SPARE_REQUEST:
      if (ext->SpareRequestHandler == nullptr) return CompleteWith(Irp, STATUS_INVALID_PARAMETER, 0);
      return CompleteOwnerCall(Irp, ext->SpareRequestHandler(ext->SpareRequestContext, buffer, inLength), inLength,
                               outLength);

    case IOCTL_KESTREL_ASIO_REQUEST:
      Irp->IoStatus.Information = 0;
      if (ext->AsioRequestHandler == nullptr || buffer == nullptr) {
        return CompleteWith(Irp, STATUS_INVALID_PARAMETER, 0);
      }
      return CompleteOwnerCall(Irp, ext->AsioRequestHandler(ext->AsioRequestContext, buffer, inLength), inLength,
                               outLength);

    case IOCTL_KESTREL_DIVO_REQUEST: {
      PPRIVATEREQUESTHANDLER dispatcher = ext->IoctlDispatcher;
      if (dispatcher == nullptr) return CompleteWith(Irp, STATUS_INVALID_PARAMETER, 0);
      dispatcher->AddRef();
      const NTSTATUS status = dispatcher->HandleRequest(buffer, inLength);
      dispatcher->Release();
      return CompleteOwnerCall(Irp, status, inLength, outLength);
    }

    case IOCTL_KESTREL_REGISTER_EVENT: {
      HANDLE handle = nullptr;
      // The registration went with the program that made it: the slot is free again.
      if (ext->EventList != nullptr && ext->NotifyEventHandle != nullptr &&
          !IsEventRegistered(ext->EventList, ext->NotifyEventProcess, ext->NotifyEventHandle)) {
        ext->NotifyEventHandle = nullptr;
        ext->NotifyEventProcess = nullptr;
      }
      if (ext->EventList == nullptr || ext->NotifyEventHandle != nullptr ||
          !ReadUserHandle(Irp, buffer, inLength, &handle)) {
        return CompleteWith(Irp, STATUS_INVALID_PARAMETER, 0);
      }
      const NTSTATUS status =
          RegisterEvent(ext->EventList, handle, EVENT_KEY_SPEAKER_CONFIG_HIGH, EVENT_KEY_SPEAKER_CONFIG_LOW);
      if (NT_SUCCESS(status)) {
        ext->NotifyEventHandle = handle;
        ext->NotifyEventProcess = PsGetCurrentProcessId();
      }
      return CompleteWith(Irp, status, 0);
    }

    case IOCTL_KESTREL_REMOVE_EVENT: {
      // Only the registering process names that handle: others cannot take it away.
      if (ext->EventList == nullptr || ext->NotifyEventHandle == nullptr ||
          ext->NotifyEventProcess != PsGetCurrentProcessId()) {
        return CompleteWith(Irp, STATUS_INVALID_PARAMETER, 0);
      }
      const NTSTATUS status = RemoveEvent(ext->EventList, ext->NotifyEventHandle);
      if (NT_SUCCESS(status)) {
        ext->NotifyEventHandle = nullptr;
        ext->NotifyEventProcess = nullptr;
      }
      return CompleteWith(Irp, status, 0);
    }

    default:
      break;
  }

  if (ext->Adapter != nullptr) {
    const NTSTATUS status = ext->Adapter->DeviceControl(DeviceObject, Irp);
    if (status == STATUS_INVALID_DEVICE_REQUEST) {
      Irp->IoStatus.Status = status;
      IoCompleteRequest(Irp, IO_SOUND_INCREMENT);
      return status;
    }
    if (NT_SUCCESS(status)) return status;
  }
  return PcDispatchIrp(DeviceObject, Irp);
}
