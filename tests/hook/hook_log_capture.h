// The hook's log file for one test: logging on for the given tags into a
// folder of its own, the text read back, everything removed afterwards.
#pragma once
#include <windows.h>

#include <cstring>
#include <string>

#include "hook/hook_log.h"
#include "hook/hook_settings.h"

namespace hooktest {

class HookLogCapture {
 public:
  explicit HookLogCapture(const char* tags) {
    CreateDirectoryA("C:\\HookLogs", nullptr);
    HookSettings.LogToFile = true;
    std::strcpy(HookSettings.LogAPITable, tags);
    std::strcpy(HookSettings.LogFilePrefix, "C:\\HookLogs");
    HookLogFileName(file_, sizeof(file_));
    DeleteFileA(file_);
  }
  ~HookLogCapture() {
    HookSettings.LogToFile = false;
    DeleteFileA(file_);
    RemoveDirectoryA("C:\\HookLogs");
  }
  std::string Text() const {
    HANDLE in = CreateFileA(file_, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return {};
    std::string text(64000, '\0');
    DWORD got = 0;
    ReadFile(in, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
    CloseHandle(in);
    text.resize(got);
    return text;
  }
  bool Has(const char* line) const { return Text().find(line) != std::string::npos; }

 private:
  char file_[600] = {};
};

}  // namespace hooktest
