// The profile (INI) functions on files of the user-mode world.
#include <windows.h>
#include <ntifs.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/nt_files.h"
#include "base/status_errors.h"
#include "base/windows_path.h"
#include "kernel32/profile_file.h"

using w32::detail::ProfileFile;
using w32::detail::SucceededOrSetLastError;

namespace {

std::string ProfilePath(LPCSTR fileName) {
  std::string name = fileName;
  if (name.find_first_of("\\/") == std::string::npos && !(name.size() >= 2 && name[1] == ':')) {
    return "C:\\Windows\\" + name;
  }
  return name;
}

// The file's text; empty (and true) when it does not exist.
bool ReadText(const std::string& path, std::string* text) {
  text->clear();
  // Sharing deletion lets a writer put a new file in its place meanwhile.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) text->append(chunk, read);
  CloseHandle(file);
  return true;
}

// A name beside the file for its next text, one per process at a time.
std::string TemporaryPathBeside(const std::string& path) {
  static std::atomic<uint32_t> counter{0};
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%lx-%x.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned>(counter.fetch_add(1)));
  return path + suffix;
}

// The process id in the name of a temporary file of `fileName` (no folder),
// as TemporaryPathBeside makes them: "<name>.<id>-<count>.tmp" in hex.
bool WriterOfTemporary(const std::string& temporary, const std::string& fileName, DWORD* processId) {
  // Names of the file system are alike whatever their case.
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  if (temporary.size() <= fileName.size() + 1 ||
      !std::equal(fileName.begin(), fileName.end(), temporary.begin(), same) || temporary[fileName.size()] != '.') {
    return false;
  }
  const std::string rest = temporary.substr(fileName.size() + 1);
  const size_t dash = rest.find('-');
  const size_t end = rest.size() >= 4 ? rest.size() - 4 : 0;
  auto hex = [](const std::string& digits) {
    return !digits.empty() && digits.size() <= 8 &&
           digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  };
  if (dash == std::string::npos || dash > end || rest.compare(end, 4, ".tmp") != 0 || !hex(rest.substr(0, dash)) ||
      !hex(rest.substr(dash + 1, end - dash - 1))) {
    return false;
  }
  *processId = static_cast<DWORD>(std::stoul(rest.substr(0, dash), nullptr, 16));
  return true;
}

// Whether the process of this id may still be writing: only one the system
// says is not there, or has ended, is not.
bool MayStillWrite(DWORD processId) {
  if (processId == GetCurrentProcessId()) return true;
  const DWORD error = GetLastError();
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  bool runs = process != nullptr ? WaitForSingleObject(process, 0) != WAIT_OBJECT_0
                                 : GetLastError() != ERROR_INVALID_PARAMETER;
  if (process != nullptr) CloseHandle(process);
  SetLastError(error);
  return runs;
}

// A writer killed midway leaves its temporary file beside the file for good:
// at the next write those of writers that no longer run go.
void RemoveDeadWritersTemporaries(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string fileName = path.substr(folder.size());
  const DWORD error = GetLastError();
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((path + ".*-*.tmp").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      DWORD writer = 0;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
          !WriterOfTemporary(found.cFileName, fileName, &writer) || MayStillWrite(writer)) {
        continue;
      }
      DeleteFileA((folder + found.cFileName).c_str());
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  SetLastError(error);
}

// Gives `from` the name `to` in one step, replacing what is there.
bool ReplaceWith(const std::string& from, const std::string& to) {
  std::u16string source, target;
  if (!w32::detail::ResolveWindowsPath(from.c_str(), &source) ||
      !w32::detail::ResolveWindowsPath(to.c_str(), &target)) {
    return false;
  }
  HANDLE file = nullptr;
  NTSTATUS status =
      w32::detail::OpenNtFile(source, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE, &file);
  if (!SucceededOrSetLastError(status)) return false;
  const size_t nameBytes = target.size() * sizeof(WCHAR);
  std::vector<uint8_t> record(offsetof(FILE_RENAME_INFORMATION, FileName) + nameBytes);
  FILE_RENAME_INFORMATION head{};
  head.ReplaceIfExists = TRUE;
  head.FileNameLength = static_cast<ULONG>(nameBytes);
  std::memcpy(record.data(), &head, offsetof(FILE_RENAME_INFORMATION, FileName));
  std::memcpy(record.data() + offsetof(FILE_RENAME_INFORMATION, FileName), target.data(), nameBytes);
  IO_STATUS_BLOCK io = {};
  status = ZwSetInformationFile(file, &io, record.data(), static_cast<ULONG>(record.size()), FileRenameInformation);
  ZwClose(file);
  return SucceededOrSetLastError(status);
}

// The new text goes to a file beside the old one, which then takes the old
// one's name in one step: a reader, or a program killed while writing,
// finds the old file or the new one whole, never one cut short.
bool WriteText(const std::string& path, const std::string& text) {
  RemoveDeadWritersTemporaries(path);
  const std::string temporary = TemporaryPathBeside(path);
  // A file of this name left behind is one a killed process of this id began.
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size() &&
            FlushFileBuffers(file);
  DWORD error = GetLastError();
  CloseHandle(file);
  if (ok) {
    ok = ReplaceWith(temporary, path);
    error = GetLastError();
  }
  if (!ok) {
    DeleteFileA(temporary.c_str());
    SetLastError(error);
  }
  return ok;
}

// A double-NUL list cut to fit: returns size - 2 when cut.
DWORD DeliverList(const std::vector<std::string>& items, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  std::string all;
  for (const std::string& item : items) all += item + '\0';
  if (all.size() + 1 <= size) {
    std::memcpy(buffer, all.data(), all.size());
    buffer[all.size()] = '\0';
    if (all.empty()) buffer[1] = '\0';
    return static_cast<DWORD>(all.size());
  }
  std::memcpy(buffer, all.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

DWORD DeliverValue(const std::string& value, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  size_t copied = std::min<size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), copied);
  buffer[copied] = '\0';
  return static_cast<DWORD>(copied);
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text;
  ReadText(ProfilePath(fileName), &text);
  ProfileFile profile(text);
  if (section == nullptr) return DeliverList(profile.SectionNames(), buffer, size);
  if (key == nullptr) {
    std::vector<std::string> keys;
    if (auto entries = profile.Entries(section)) {
      for (auto& [name, value] : *entries) keys.push_back(name);
    }
    return DeliverList(keys, buffer, size);
  }
  std::optional<std::string> value = profile.Value(section, key);
  if (value) return DeliverValue(*value, buffer, size);
  std::string fallback = defaultValue != nullptr ? defaultValue : "";
  while (!fallback.empty() && fallback.back() == ' ') fallback.pop_back();
  SetLastError(ERROR_FILE_NOT_FOUND);
  return DeliverValue(fallback, buffer, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  if (section == nullptr || key == nullptr || fileName == nullptr) return static_cast<UINT>(defaultValue);
  std::string text;
  ReadText(ProfilePath(fileName), &text);
  std::optional<std::string> value = ProfileFile(text).Value(section, key);
  if (!value) return static_cast<UINT>(defaultValue);
  if (!value->empty() && value->front() == '-') return 0;
  UINT result = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') break;
    result = result * 10 + static_cast<UINT>(c - '0');
  }
  return result;
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR fileName) {
  if (section == nullptr || fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text;
  ReadText(ProfilePath(fileName), &text);
  std::vector<std::string> lines;
  if (auto entries = ProfileFile(text).Entries(section)) {
    for (auto& [name, value] : *entries) lines.push_back(name + "=" + value);
  }
  return DeliverList(lines, buffer, size);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (section == nullptr || fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = ProfilePath(fileName);
  std::string text;
  if (!ReadText(path, &text)) return FALSE;
  ProfileFile profile(text);
  if (key == nullptr) {
    profile.RemoveSection(section);
  } else if (value == nullptr) {
    profile.RemoveKey(section, key);
  } else {
    profile.Set(section, key, value);
  }
  return WriteText(path, profile.Text()) ? TRUE : FALSE;
}
