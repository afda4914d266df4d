// Files by NT path through the kernel's Zw* calls, for kernel32's file calls
// and the module loader below it.
#pragma once
#include <windows.h>

#include <string>

namespace w32::detail {

// Opens an NT path through ZwCreateFile; the status as the kernel gave it.
NTSTATUS OpenNtFile(const std::u16string& ntPath, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, HANDLE* handle, ULONG_PTR* information = nullptr);
// The attributes of an NT path, or INVALID_FILE_ATTRIBUTES with the last error set.
DWORD AttributesOf(const std::u16string& ntPath);

}  // namespace w32::detail
