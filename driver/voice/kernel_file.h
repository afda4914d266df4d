// Thin kernel file routines of the voice processor: its configuration file
// is read and its debug dumps are written through them.
#pragma once
#include <wdm.h>

// Opens an NT path. Read: GENERIC_READ, shared for reading, existing file
// only. Write: GENERIC_WRITE, not shared, a new file only (an existing file
// or link at the name is never overwritten). The handle is stored only on
// success; the ZwCreateFile status is returned unchanged.
NTSTATUS OpenKernelFile(PCWSTR path, BOOLEAN read, PHANDLE handle);
// One synchronous read of up to `length` bytes from the current position.
// The byte count is stored only when the read succeeded.
void ReadKernelFile(HANDLE handle, PVOID buffer, ULONG length, PULONG bytesRead);
NTSTATUS CloseKernelFile(HANDLE handle);
