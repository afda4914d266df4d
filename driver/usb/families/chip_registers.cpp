// HID-report and vendor-request register access with their shadows.
#include "driver/usb/families/chip_registers.h"

#include <usbdlib.h>

namespace {

// The adapter's IUsbAccess, counted; null when the outer object has none.
IUsbAccess* TakeAccess(PUNKNOWN Outer) {
  PVOID p = nullptr;
  // When a reference is returned it is counted, and each caller below releases it once its
  // requests are done.
  if (Outer == nullptr || !NT_SUCCESS(Outer->QueryInterface(IID_IUsbAccess, &p))) return nullptr;
  return static_cast<IUsbAccess*>(p);
}

// The URB is taken from the access object, zeroed and built as a VENDOR_OTHER request in the
// direction `Flags` gives. The descriptor's scratch field serves as the one-byte data buffer only
// when `Byte` is given; otherwise the request carries no data.
NTSTATUS SubmitVendor(IUsbAccess* Access, ULONG Flags, UCHAR Request, USHORT Value, USHORT Index, PUCHAR Byte) {
  UrbDescriptor* d = Access->AcquireUrb();
  if (d == nullptr) return STATUS_UNSUCCESSFUL;
  RtlZeroMemory(d->Urb, USB_CONTROL_URB_SIZE);
  // The scratch field is cleared so that the byte taken back starts from zero.
  d->Scratch = 0;
  const ULONG length = Byte != nullptr ? 1 : 0;
  UsbBuildVendorRequest(d->Urb, URB_FUNCTION_VENDOR_OTHER, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        Flags, 0, Request, Value, Index, length ? &d->Scratch : nullptr, nullptr, length, nullptr);
  NTSTATUS status = Access->SubmitUrbSync(d->Urb);
  if (NT_SUCCESS(status) && Byte != nullptr) {
    // A device that answers with no data has not given a value.
    if (d->Urb->UrbControlVendorClassRequest.TransferBufferLength < 1) {
      status = STATUS_UNSUCCESSFUL;
    } else {
      *Byte = static_cast<UCHAR>(d->Scratch & 0xFF);
    }
  }
  // The URB goes back to the access object whatever the outcome of the submission.
  Access->ReleaseUrb(d);
  return status;
}

// Reads go through the option-byte request; writes carry the value in wValue and no data.
NTSTATUS VendorRegisterTransfer(PUNKNOWN Outer, bool In, ULONG Register, PUCHAR Byte) {
  if (In) return VendorReadByte(Outer, static_cast<USHORT>(Register), Byte);
  IUsbAccess* access = TakeAccess(Outer);
  if (access == nullptr) return STATUS_UNSUCCESSFUL;
  const NTSTATUS status =
      SubmitVendor(access, USBD_TRANSFER_DIRECTION_OUT, 1, *Byte, static_cast<USHORT>(Register), nullptr);
  access->Release();
  return status;
}

}  // namespace

// A register's number is its index in the shadow array, and the write uses the full 16-bit mask.
NTSTATUS RestoreHidRegisters(IChipRegisterWriter* Chip, const ChipRegister* Shadow, ULONG Count) {
  PAGED_CODE();
  for (ULONG r = 0; r < Count; ++r) {
    if ((Shadow[r].Flags & CHIP_REGISTER_RESTORE) == 0) continue;
    const NTSTATUS status = Chip->WriteChipRegister(r, Shadow[r].Value, 0xFFFF);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS ShowHidMuteIndicator(IChipRegisterWriter* Chip, bool Lit) {
  // The mask 0x30 limits the write to bits 4 and 5, so the rest of register 1 keeps its shadow
  // value.
  return Chip->WriteChipRegister(1, Lit ? 0x30 : 0x10, 0x30);
}

NTSTATUS HidRegisterWrite(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, USHORT Value,
                          USHORT Mask) {
  PAGED_CODE();
  if (Shadow == nullptr || Register >= Count) return STATUS_UNSUCCESSFUL;
  // A zero mask succeeds without touching the device or the shadow.
  if (Mask == 0) return STATUS_SUCCESS;
  ChipRegister& r = Shadow[Register];
  // The merge takes the shadow, not the device, as the current value. Example: shadow 0x1234,
  // value 0x00FF and mask 0x00F0 give (0x1234 & 0xFF0F) | 0x00F0 = 0x12F4.
  const USHORT value = Mask == 0xFFFF ? Value : static_cast<USHORT>((r.Value & ~Mask) | (Value & Mask));
  IUsbAccess* access = TakeAccess(Outer);
  if (access == nullptr) return STATUS_UNSUCCESSFUL;
  // The status starts as failure so that a URB the access object cannot supply is reported as one.
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  UrbDescriptor* d = access->AcquireUrb();
  if (d != nullptr) {
    RtlZeroMemory(d->Urb, USB_CONTROL_URB_SIZE);
    // The four-byte report is laid out in the descriptor's scratch field: command byte, value low,
    // value high, register.
    auto* report = reinterpret_cast<PUCHAR>(&d->Scratch);
    report[0] = 0x20;
    report[1] = static_cast<UCHAR>(value & 0xFF);
    report[2] = static_cast<UCHAR>(value >> 8);
    report[3] = static_cast<UCHAR>(Register);
    auto& q = d->Urb->UrbControlVendorClassRequest;
    q.Hdr.Length = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    q.Hdr.Function = URB_FUNCTION_CLASS_INTERFACE;
    q.TransferFlags = USBD_TRANSFER_DIRECTION_OUT;
    q.TransferBufferLength = 4;
    q.TransferBuffer = &d->Scratch;
    q.Request = USB_HID_SET_REPORT;
    // SET_REPORT's wValue puts the report type in the high byte and report id 0 in the low byte.
    q.Value = USB_HID_REPORT_TYPE_OUTPUT << 8;
    q.Index = 3;
    status = access->SubmitUrbSync(d->Urb);
    access->ReleaseUrb(d);
  }
  access->Release();
  // Only a report the device accepted updates the shadow and clears its stale flag.
  if (NT_SUCCESS(status)) {
    r.Value = value;
    r.Flags &= ~CHIP_REGISTER_STALE;
  }
  return status;
}

NTSTATUS VendorReadByte(PUNKNOWN Outer, USHORT Index, PUCHAR Value) {
  PAGED_CODE();
  if (Value == nullptr) return STATUS_INVALID_PARAMETER;
  IUsbAccess* access = TakeAccess(Outer);
  if (access == nullptr) return STATUS_UNSUCCESSFUL;
  // The request is bRequest 0x81 with wValue 0 and the index as wIndex.
  const NTSTATUS status = SubmitVendor(access, USBD_TRANSFER_DIRECTION_IN, 0x81, 0, Index, Value);
  access->Release();
  return status;
}

NTSTATUS ShadowRegisterRead(RegisterByteTransfer Transfer, PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count,
                            ULONG Register, PUCHAR Value) {
  PAGED_CODE();
  if (Shadow == nullptr || Value == nullptr || Register >= Count) return STATUS_UNSUCCESSFUL;
  ChipRegister& r = Shadow[Register];
  // A register that is fresh and not always read is answered from the low byte of its shadow, with
  // no USB traffic.
  if ((r.Flags & (CHIP_REGISTER_STALE | CHIP_REGISTER_ALWAYS_READ)) == 0) {
    *Value = static_cast<UCHAR>(r.Value);
    return STATUS_SUCCESS;
  }
  // The byte is read into a local so that a failed transfer leaves the caller's byte untouched.
  UCHAR byte = 0;
  const NTSTATUS status = Transfer(Outer, true, Register, &byte);
  if (!NT_SUCCESS(status)) return status;
  r.Value = byte;
  r.Flags &= ~CHIP_REGISTER_STALE;
  *Value = byte;
  return STATUS_SUCCESS;
}

NTSTATUS ShadowRegisterWrite(RegisterByteTransfer Transfer, PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count,
                             ULONG Register, UCHAR Value, UCHAR Mask) {
  PAGED_CODE();
  if (Shadow == nullptr || Register >= Count) return STATUS_UNSUCCESSFUL;
  if (Mask == 0) return STATUS_SUCCESS;
  UCHAR value = Value;
  // The current value follows the read rules, so it comes from the shadow unless the register is
  // stale or always read. Example: current 0x5A, value 0x0F and mask 0x03 give (0x5A & 0xFC) |
  // 0x03 = 0x5B.
  if (Mask != 0xFF) {
    UCHAR current = 0;
    const NTSTATUS status = ShadowRegisterRead(Transfer, Outer, Shadow, Count, Register, &current);
    if (!NT_SUCCESS(status)) return status;
    value = static_cast<UCHAR>((current & ~Mask) | (Value & Mask));
  }
  const NTSTATUS status = Transfer(Outer, false, Register, &value);
  if (NT_SUCCESS(status)) {
    Shadow[Register].Value = value;
    Shadow[Register].Flags &= ~CHIP_REGISTER_STALE;
  }
  return status;
}

NTSTATUS ShadowRegisterRestore(RegisterByteTransfer Transfer, PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count) {
  PAGED_CODE();
  // A stale register is first read from the device and then written back as read; a fresh one
  // sends its shadow value.
  for (ULONG r = 0; r < Count; ++r) {
    if ((Shadow[r].Flags & CHIP_REGISTER_RESTORE) == 0) continue;
    UCHAR value = 0;
    NTSTATUS status = ShadowRegisterRead(Transfer, Outer, Shadow, Count, r, &value);
    if (NT_SUCCESS(status)) status = ShadowRegisterWrite(Transfer, Outer, Shadow, Count, r, value, 0xFF);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS VendorRegisterRead(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, PUCHAR Value) {
  // These three wrappers bind the shadow rules to the vendor-request transfer.
  return ShadowRegisterRead(VendorRegisterTransfer, Outer, Shadow, Count, Register, Value);
}

NTSTATUS VendorRegisterWrite(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count, ULONG Register, UCHAR Value,
                             UCHAR Mask) {
  return ShadowRegisterWrite(VendorRegisterTransfer, Outer, Shadow, Count, Register, Value, Mask);
}

NTSTATUS VendorRegisterRestore(PUNKNOWN Outer, ChipRegister* Shadow, ULONG Count) {
  return ShadowRegisterRestore(VendorRegisterTransfer, Outer, Shadow, Count);
}
