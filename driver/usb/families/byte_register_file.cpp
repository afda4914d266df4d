// Vendor-request register access of the R326 request form, with its shadow.
#include "driver/usb/families/byte_register_file.h"

#include <usbdlib.h>

namespace {

// One VENDOR_OTHER request with a one-byte data stage in either direction.
NTSTATUS SubmitByte(PUNKNOWN Outer, ULONG Flags, UCHAR Request, USHORT Register, PUCHAR Byte) {
  PVOID p = nullptr;
  // QueryInterface returns a referenced interface, which is released on every path below.
  if (Outer == nullptr || !NT_SUCCESS(Outer->QueryInterface(IID_IUsbAccess, &p)) || p == nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  auto* access = static_cast<IUsbAccess*>(p);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  // When no URB descriptor is free, the status stays unsuccessful.
  UrbDescriptor* d = access->AcquireUrb();
  if (d != nullptr) {
    RtlZeroMemory(d->Urb, USB_CONTROL_URB_SIZE);
    // Scratch carries the byte in both directions: it is sent for OUT and overwritten for IN.
    d->Scratch = *Byte;
    // The request uses wValue for the register, wIndex 0, and a one-byte data stage.
    UsbBuildVendorRequest(d->Urb, URB_FUNCTION_VENDOR_OTHER, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          Flags, 0, Request, Register, 0, &d->Scratch, nullptr, 1, nullptr);
    status = access->SubmitUrbSync(d->Urb);
    if (NT_SUCCESS(status) && (Flags & USBD_TRANSFER_DIRECTION_IN)) {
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

NTSTATUS ByteRegisterRead(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, PUCHAR Value) {
  PAGED_CODE();
  // The register index must lie below Count, the size of the shadow array.
  if (Shadow == nullptr || Value == nullptr || Register >= Count) return STATUS_UNSUCCESSFUL;
  ChipRegister& r = Shadow[Register];
  if ((r.Flags & (CHIP_REGISTER_STALE | CHIP_REGISTER_ALWAYS_READ)) == 0) {
    *Value = static_cast<UCHAR>(r.Value);
    return STATUS_SUCCESS;
  }
  UCHAR byte = 0;
  const NTSTATUS status = SubmitByte(Outer, USBD_TRANSFER_DIRECTION_IN, 0, static_cast<USHORT>(Register), &byte);
  if (!NT_SUCCESS(status)) return status;
  // Stale is cleared, but an always-read register still goes to the device on the next read.
  r.Value = byte;
  r.Flags &= ~CHIP_REGISTER_STALE;
  *Value = byte;
  return STATUS_SUCCESS;
}

NTSTATUS ByteRegisterWrite(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, UCHAR Value,
                           UCHAR Mask) {
  PAGED_CODE();
  if (Shadow == nullptr || Register >= Count) return STATUS_UNSUCCESSFUL;
  // A zero mask returns success without touching the device or the shadow.
  if (Mask == 0) return STATUS_SUCCESS;
  UCHAR value = Value;
  if (Mask != 0xFF) {
    UCHAR current = 0;
    const NTSTATUS status = ByteRegisterRead(Outer, Shadow, Count, Register, &current);
    if (!NT_SUCCESS(status)) return status;
    // The current value may come from the shadow. Example: current 0x5A, Value 0x0F and Mask 0x03
    // give (0x58) | (0x03) = 0x5B.
    value = static_cast<UCHAR>((current & ~Mask) | (Value & Mask));
  }
  const NTSTATUS status =
      SubmitByte(Outer, USBD_TRANSFER_DIRECTION_OUT, 8, static_cast<USHORT>(Register), &value);
  // The shadow takes the new value only after the device accepted it.
  if (NT_SUCCESS(status)) {
    Shadow[Register].Value = value;
    Shadow[Register].Flags &= ~CHIP_REGISTER_STALE;
  }
  return status;
}
