// The 9112 family's vendor register requests and their shadow rules.
#include "driver/usb/families/register_9112.h"

#include <usbdlib.h>

namespace {

// The bRequest codes for a read (IN) and a write (OUT).
constexpr UCHAR kReadRequest = 0;
constexpr UCHAR kWriteRequest = 8;

// One byte in or out with wValue = register, wIndex 0.
NTSTATUS Submit(PUNKNOWN Outer, bool In, ULONG Register, PUCHAR Byte) {
  PVOID p = nullptr;
  // QueryInterface hands back a counted reference. It is released below whether or not a URB could
  // be had.
  if (Outer == nullptr || !NT_SUCCESS(Outer->QueryInterface(IID_IUsbAccess, &p)) || p == nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  auto* access = static_cast<IUsbAccess*>(p);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  UrbDescriptor* d = access->AcquireUrb();
  if (d != nullptr) {
    // The URB is zeroed before it is built, so no field from an earlier use is left behind.
    RtlZeroMemory(d->Urb, USB_CONTROL_URB_SIZE);
    // Scratch is the one-byte transfer buffer. An OUT carries the caller's byte in it; an IN
    // starts at zero.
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
    // The descriptor goes back to the access object before that object is released.
    access->ReleaseUrb(d);
  }
  access->Release();
  return status;
}

}  // namespace

NTSTATUS ReadRegister9112(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, PUCHAR Value) {
  PAGED_CODE();
  if (Shadow == nullptr || Value == nullptr || Register >= Count) return STATUS_UNSUCCESSFUL;
  ChipRegister& r = Shadow[Register];
  // The shadow answers only an entry that has neither flag. Entries built with both flags (always
  // read) come from the chip on every call.
  if ((r.Flags & (CHIP_REGISTER_STALE | CHIP_REGISTER_ALWAYS_READ)) == 0) {
    *Value = static_cast<UCHAR>(r.Value);
    return STATUS_SUCCESS;
  }
  UCHAR byte = 0;
  const NTSTATUS status = Submit(Outer, true, Register, &byte);
  if (!NT_SUCCESS(status)) return status;
  r.Value = byte;
  // Only the stale flag is cleared. An always-read entry keeps its flag and is fetched again next
  // time.
  r.Flags &= ~CHIP_REGISTER_STALE;
  *Value = byte;
  return STATUS_SUCCESS;
}

NTSTATUS WriteRegister9112(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, UCHAR Value,
                           UCHAR Mask) {
  PAGED_CODE();
  if (Shadow == nullptr || Register >= Count) return STATUS_UNSUCCESSFUL;
  if (Mask == 0) return STATUS_SUCCESS;
  UCHAR value = Value;
  // For a partial mask, the current byte may come from the shadow rather than the chip. For
  // example, current 0x5A, Value 0x0F and Mask 0x0C give (0x5A & 0xF3) | 0x0C = 0x5E.
  if (Mask != 0xFF) {
    UCHAR current = 0;
    const NTSTATUS status = ReadRegister9112(Outer, Shadow, Count, Register, &current);
    if (!NT_SUCCESS(status)) return status;
    value = static_cast<UCHAR>((current & ~Mask) | (Value & Mask));
  }
  const NTSTATUS status = Submit(Outer, false, Register, &value);
  if (NT_SUCCESS(status)) {
    // The shadow takes the merged byte, not Value, and the entry stops being stale.
    Shadow[Register].Value = value;
    Shadow[Register].Flags &= ~CHIP_REGISTER_STALE;
  }
  return status;
}
