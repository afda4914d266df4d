// Windows file paths to the kernel's NT paths: C:\Windows is \SystemRoot,
// the rest of C: is \??\C:. Relative paths start at the process's current
// directory; '.' and '..' are resolved here, never above the drive's root.
#pragma once
#include <string>
#include <string_view>

#include <windows.h>

namespace w32::detail {

// The system folder (GetSystemDirectory, where the system's DLLs are).
inline constexpr char kSystemFolder[] = "C:\\Windows\\system32";

// The full Windows path ("C:\dir\name", no trailing '\' except the root), or
// false with the Win32 error for a path that cannot be on the machine.
bool FullWindowsPath(std::u16string_view path, std::u16string* full, DWORD* error);
// The NT path of a full Windows path.
std::u16string NtPathOf(const std::u16string& fullPath);
// Both steps; false with the thread's last error set.
bool ResolveWindowsPath(LPCSTR path, std::u16string* ntPath, std::u16string* fullPath = nullptr);

std::u16string CurrentDirectory();
void SetCurrentDirectoryPath(const std::u16string& fullPath);

}  // namespace w32::detail
