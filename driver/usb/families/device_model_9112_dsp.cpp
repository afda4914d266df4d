// The 9112's signal processor seen through its register window: command 64,
// address 65, data 67..74, length 75, control and status 76, mode 77. Boot
// with its signature check, block reads, and the two parameter blocks the
// driver copies into the registry (echo canceller, microphone-array type).
#include "driver/core/registry_settings.h"
#include "driver/usb/families/device_model_9112.h"

namespace {

constexpr ULONG kCommand = 64;
constexpr ULONG kAddress = 65;
// Start of an eight-register data window, kData through kData + 7; ReadProcessorBlock reads byte i
// from kData + i, which is where its limit of eight bytes per block comes from.
constexpr ULONG kData = 67;
constexpr ULONG kLength = 75;
constexpr ULONG kControl = 76;
constexpr ULONG kMode = 77;
constexpr UCHAR kReadCommand = 0xA1;
// Written to the control register to begin a transfer; the same register is then read back and
// tested against kFailed and kBusy.
constexpr UCHAR kStart = 0x82;
constexpr UCHAR kFailed = 0x01;
constexpr UCHAR kBusy = 0x80;

constexpr UCHAR kEchoAddress = 0xCA;
constexpr UCHAR kEchoTailAddress = 0xD2;
constexpr UCHAR kArrayAddress = 0xD6;
// A block is accepted when the seed XORed with every byte is zero: for bytes 0x10, 0xBA the
// running value goes 0xAA, 0xBA, 0x00, so it passes.
constexpr UCHAR kChecksumSeed = 0xAA;

// Starting value of the "AEC" record, handed to the registry read before the chip's bytes are
// copied in.
const AecRecord kAecDefault = {{0, 0, 1}, {0.0f, 2.0f, 64.0f, 2.5f, 64.0f}, 0x0400000F, 0};

UCHAR Checksum(const UCHAR* bytes, ULONG count) {
  UCHAR x = kChecksumSeed;
  for (ULONG i = 0; i < count; ++i) x ^= bytes[i];
  return x;
}

}  // namespace

NTSTATUS CDeviceModel9112::WaitMilliseconds(ULONG Milliseconds) {
  LARGE_INTEGER interval;
  // A negative interval counts from now in 100 ns units, so 5 ms becomes -50000.
  interval.QuadPart = -static_cast<LONGLONG>(Milliseconds) * 10000;
  return KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Makes up to ten attempts. A failed bit or a still-busy result retries from the pulse. Any
// register I/O error or a signature mismatch ends the method at once, with no retry.
NTSTATUS CDeviceModel9112::BootProcessor() {
  PAGED_CODE();
  for (int attempt = 0; attempt < 10; ++attempt) {
    NTSTATUS status = WriteRegister(kControl, 0x40, 0xFF);
    if (NT_SUCCESS(status)) status = WaitMilliseconds(1);
    if (NT_SUCCESS(status)) status = WriteRegister(kControl, 0, 0xFF);
    if (NT_SUCCESS(status)) status = WaitMilliseconds(1);
    const struct {
      ULONG Register;
      UCHAR Value;
    } start[] = {{kCommand, kReadCommand}, {kAddress, 0}, {kLength, 2}, {kMode, 1}, {kControl, kStart}};
    for (const auto& w : start) {
      if (NT_SUCCESS(status)) status = WriteRegister(w.Register, w.Value, 0xFF);
    }
    UCHAR state = 0;
    if (NT_SUCCESS(status)) status = ReadRegister(kControl, &state);
    if (!NT_SUCCESS(status)) return status;
    if (state & kFailed) continue;
    for (int poll = 0; poll < 8 && (state & kBusy); ++poll) {
      status = WaitMilliseconds(1);
      if (NT_SUCCESS(status)) status = ReadRegister(kControl, &state);
      if (!NT_SUCCESS(status)) return status;
    }
    if (state & kBusy) continue;
    UCHAR first = 0, second = 0;
    status = ReadRegister(kData, &first);
    if (NT_SUCCESS(status)) status = ReadRegister(kData + 1, &second);
    if (!NT_SUCCESS(status)) return status;
    return first == CHIP9112_DSP_SIGNATURE_FIRST && second == CHIP9112_DSP_SIGNATURE_SECOND ? STATUS_SUCCESS
                                                                                         : STATUS_UNSUCCESSFUL;
  }
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS CDeviceModel9112::ReadProcessorBlock(UCHAR Address, UCHAR Length, bool Continued, PUCHAR Data) {
  PAGED_CODE();
  if (Length > 8) return STATUS_INVALID_PARAMETER;  // the window holds eight data bytes
  NTSTATUS status = STATUS_SUCCESS;
  // A continued read leaves command and mode as the previous non-continued call set them, and
  // rewrites only address and length.
  if (!Continued) status = WriteRegister(kCommand, kReadCommand, 0xFF);
  if (NT_SUCCESS(status)) status = WriteRegister(kAddress, Address, 0xFF);
  if (NT_SUCCESS(status)) status = WriteRegister(kLength, Length, 0xFF);
  if (NT_SUCCESS(status) && !Continued) status = WriteRegister(kMode, 1, 0xFF);
  if (NT_SUCCESS(status)) status = WriteRegister(kControl, kStart, 0xFF);
  UCHAR state = 0;
  if (NT_SUCCESS(status)) status = ReadRegister(kControl, &state);
  // The count starts at 1 because one read was already made. That allows at most 1000 reads with
  // 999 waits of 5 ms between them, about 5 s.
  for (int read = 1; NT_SUCCESS(status) && (state & kBusy) && read < 1000; ++read) {
    status = WaitMilliseconds(5);
    if (NT_SUCCESS(status)) status = ReadRegister(kControl, &state);
  }
  // A block still busy is not read: its bytes could be anything, and one in
  // 256 would pass the checksum.
  if (NT_SUCCESS(status) && (state & kBusy)) status = STATUS_UNSUCCESSFUL;
  // Data must hold Length bytes; a length of 0 still runs the transfer but copies nothing.
  for (UCHAR i = 0; i < Length && NT_SUCCESS(status); ++i) status = ReadRegister(kData + i, &Data[i]);
  return status;
}

void CDeviceModel9112::ReadEchoCancellerBlock() {
  UCHAR bytes[12] = {};
  NTSTATUS status = ReadProcessorBlock(kEchoAddress, 8, false, bytes);
  // The tail continues the transfer at a second address into bytes 8 to 11. The checksum then
  // covers all twelve, so a bad byte in either half rejects both and leaves the registry
  // untouched.
  if (NT_SUCCESS(status)) status = ReadProcessorBlock(kEchoTailAddress, 4, true, bytes + 8);
  if (!NT_SUCCESS(status) || Checksum(bytes, 12) != 0) return;
  AecRecord record = kAecDefault;
  RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_READ, nullptr, u"AEC", REG_BINARY, &record, sizeof record);
  // bytes[0] is not copied; bytes 1 to 3 become whole-number floats, so a byte of 64 gives 64.0f.
  for (int i = 0; i < 3; ++i) record.Floats[i] = static_cast<FLOAT>(bytes[1 + i]);
  // Little-endian: bytes 0F 00 00 04 give 0x0400000F; the cast on bytes[7] keeps the top shift
  // unsigned.
  record.Word = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<ULONG>(bytes[7]) << 24);
  RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_WRITE, nullptr, u"AEC", REG_BINARY, &record, sizeof record);
  // Bytes 8 and 9 form a little-endian value moved up one byte: 0x34, 0x12 give 0x1234, stored as
  // 0x123400. Bytes 10 and 11 only take part in the checksum.
  ULONG gain = static_cast<ULONG>(bytes[8] | (bytes[9] << 8)) << 8;
  RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_WRITE, nullptr, u"AecMicFixGan", REG_BINARY, &gain, sizeof gain);
}

void CDeviceModel9112::ReadArrayType() {
  UCHAR bytes[4] = {};
  if (!NT_SUCCESS(ReadProcessorBlock(kArrayAddress, 4, false, bytes)) || Checksum(bytes, 4) != 0) return;
  // Only bytes[1] is stored, widened to four bytes; the other three only serve the checksum.
  ULONG type = bytes[1];
  RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_WRITE, nullptr, u"ARRAYTYPE", REG_BINARY, &type, sizeof type);
}
