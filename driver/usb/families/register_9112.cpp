// The 9112 family's vendor register requests and their shadow rules.
#include "driver/usb/families/register_9112.h"

#include <usbdlib.h>

namespace {

constexpr UCHAR kReadRequest = 0;
constexpr UCHAR kWriteRequest = 8;

// One byte in or out with wValue = register, wIndex 0.
NTSTATUS Submit(PUNKNOWN Outer, bool In, ULONG Register, PUCHAR Byte) {
  PVOID p = nullptr;
  if (Outer == nullptr || !NT_SUCCESS(Outer->QueryInterface(IID_IUsbAccess, &p)) || p == nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  auto* access = static_cast<IUsbAccess*>(p);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  UrbDescriptor* d = access->AcquireUrb();
  if (d != nullptr) {
    RtlZeroMemory(d->Urb, USB_CONTROL_URB_SIZE);
    d->Scratch = In ? 0 : *Byte;
    UsbBuildVendorRequest(d->Urb, URB_FUNCTION_VENDOR_OTHER, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          In ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT, 0,
                          In ? kReadRequest : kWriteRequest, static_cast<USHORT>(Register), 0, &d->Scratch, nullptr,
                          1, nullptr);
    status = access->SubmitUrbSync(d->Urb);
    if (NT_SUCCESS(status) && In) {
      // A device that answers with no data has not given a value.
      if (d->Urb->UrbControlVendorClassRequest.TransferBufferLength < 1) {
        status = STATUS_UNSUCCESSFUL;
      } else {
        *Byte = static_cast<UCHAR>(d->Scratch & 0xFF);
      }
    }
    access->ReleaseUrb(d);
  }
  access->Release();
  return status;
}

}  // namespace

NTSTATUS ReadRegister9112(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, PUCHAR Value) {
  return ShadowRegisterRead(Submit, Outer, Shadow, Count, Register, Value);
}

NTSTATUS WriteRegister9112(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, UCHAR Value,
                           UCHAR Mask) {
  return ShadowRegisterWrite(Submit, Outer, Shadow, Count, Register, Value, Mask);
}

NTSTATUS RestoreRegisters9112(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count) {
  return ShadowRegisterRestore(Submit, Outer, Shadow, Count);
}
