// Kernel file routines of the voice processor.
#include "driver/voice/kernel_file.h"

NTSTATUS OpenKernelFile(PCWSTR path, BOOLEAN read, PHANDLE handle) {
  if (path == nullptr || handle == nullptr) return STATUS_INVALID_PARAMETER;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE opened = nullptr;
  NTSTATUS status;
  if (read) {
    status = ZwCreateFile(&opened, GENERIC_READ, &attributes, &io, nullptr, 0, FILE_SHARE_READ, FILE_OPEN,
                          FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  } else {
    // Create-new only: a debug dump must never replace a file that is already there.
    status = ZwCreateFile(&opened, GENERIC_WRITE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0, FILE_CREATE,
                          FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
  }
  if (NT_SUCCESS(status)) *handle = opened;
  return status;
}

void ReadKernelFile(HANDLE handle, PVOID buffer, ULONG length, PULONG bytesRead) {
  IO_STATUS_BLOCK io;
  io.Information = 0;
  NTSTATUS status = ZwReadFile(handle, nullptr, nullptr, nullptr, &io, buffer, length, nullptr, nullptr);
  if (NT_SUCCESS(status) && bytesRead != nullptr) *bytesRead = static_cast<ULONG>(io.Information);
}

NTSTATUS CloseKernelFile(HANDLE handle) { return ZwClose(handle); }
