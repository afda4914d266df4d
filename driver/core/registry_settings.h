// Services the whole driver uses: its persistent settings under the driver
// key's "Settings" subkey, an absolute registry read, the device's instance
// id, 8-bit to 16-bit text, and the driver's view of the Windows and PortCls
// it runs on (OS level).
#pragma once
#include <wdm.h>

// RegistryValue operations.
#define REGISTRY_OPERATION_READ 1
#define REGISTRY_OPERATION_WRITE 2

// Reads or writes one value under "Settings" of the device's driver key, or
// under `SubKey` below "Settings" when given; keys are created on first use.
// Types: REG_SZ, REG_BINARY or REG_DWORD. A read copies as many bytes as are
// stored (refusing data longer than `Size`); a missing value leaves the
// caller's buffer unchanged, so callers preset their defaults.
NTSTATUS RegistryValue(PDEVICE_OBJECT DeviceObject, ULONG Operation, PCWSTR SubKey, PCWSTR Name, ULONG Type,
                       PVOID Data, ULONG Size);
// RegistryValue without subkey, as REG_BINARY.
NTSTATUS RegistryBinaryValue(PDEVICE_OBJECT DeviceObject, ULONG Operation, PVOID Data, ULONG Size, PCWSTR Name);
// Reads a value under "Settings" only when exactly `Size` bytes are stored;
// otherwise fails and leaves the caller's buffer unchanged. For values whose
// other readers take nothing but the whole value either.
NTSTATUS RegistryExactValue(PDEVICE_OBJECT DeviceObject, PCWSTR Name, PVOID Data, ULONG Size);

// Reads one value of a key named by its full registry path into Buffer;
// data longer than BufferSize is refused with STATUS_BUFFER_TOO_SMALL.
NTSTATUS ReadRegistryValueAbsolute(PCWSTR KeyPath, PCWSTR ValueName, PVOID Buffer, ULONG BufferSize);

// Size of the buffer QueryInstanceId fills.
#define INSTANCE_ID_BUFFER_SIZE 128
// The device's instance id (16-bit text with its terminator) into a buffer of
// INSTANCE_ID_BUFFER_SIZE bytes; *Length (when given) gets its size in bytes.
NTSTATUS QueryInstanceId(PDEVICE_OBJECT DeviceObject, PWCHAR Buffer, PULONG Length);

// Widens each byte of Text to a 16-bit character. DestinationSize is in
// bytes; the result is terminated only when there is room beyond the text.
NTSTATUS NarrowToWide(PCSTR Text, PWCHAR Destination, ULONG DestinationSize);

// OS levels: 1 Vista and later, 2 WDM 1.20 (XP), 3 WDM 1.10 (2000),
// 4 WDM 1.05 (Me), 5 WDM 1.00 (98), 6 a PortCls without IPortEvents;
// -1 when nothing matched (not cached, so the next call probes again).
#define OS_LEVEL_UNKNOWN (-1)
LONG OsLevelProbe();
// True when the system has what the digital-output pins need.
BOOLEAN OsUpdateCheck();
// Both OS caches start empty when the driver image is loaded; DriverEntry
// calls this so every load of the image probes afresh.
void OsLevelResetCache();
