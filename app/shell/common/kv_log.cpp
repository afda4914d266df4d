// KvLogImpl: the log file is appended in text mode (line feeds reach the disk
// as CR LF) and flushed after every line, so it is complete if the program stops.
#include "app/shell/common/kv_log.h"

#include <cstdio>

#include "app/shell/common/system_helpers.h"

namespace {

// Placed in the user's temp folder by LogFilePath.
constexpr char kLogFileName[] = "PelionMarloAudioCenter.log.txt";
// OpenLogFile deletes an older log larger than this before opening it.
constexpr DWORD kPurgeSize = 0x100000;
// vsnprintf cuts a longer message to this many characters.
constexpr size_t kLineLimit = 999;

KvLog* g_log = nullptr;
// Once the log was made or deleted, GetInstance returns null rather than making another, so lines
// after DeleteInstance are dropped.
bool g_logMade = false;

// One unit per bound: below 20 s in ms, below 20 min in s, below 20 h in min.
// The elapsed prefix shows no unit for ms, the delta prefix shows "ms".
std::string Span(DWORD ms, const char* tail, const char* msTail) {
  char text[32];
  // With ":" tails: 19999 gives "19999:", 90000 gives "90s:", 1500000 gives "25m:", 100000000
  // gives "27h:".
  if (ms < 20000u) {
    std::snprintf(text, sizeof text, "%lu%s", static_cast<unsigned long>(ms), msTail);
  } else if (ms < 1200000u) {
    std::snprintf(text, sizeof text, "%lus%s", static_cast<unsigned long>(ms / 1000), tail);
  } else if (ms < 72000000u) {
    std::snprintf(text, sizeof text, "%lum%s", static_cast<unsigned long>(ms / 60000), tail);
  } else {
    std::snprintf(text, sizeof text, "%luh%s", static_cast<unsigned long>(ms / 3600000), tail);
  }
  return text;
}

}  // namespace

KvLog* KvLog::GetInstance() {
  if (g_log == nullptr && !g_logMade) {
    g_logMade = true;
    g_log = new KvLogImpl();
  }
  return g_log;
}

void KvLog::DeleteInstance() {
  delete g_log;
  g_log = nullptr;
  g_logMade = true;
}

KvLogImpl::~KvLogImpl() { Close(); }

void KvLogImpl::Close() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

BOOL KvLogImpl::Open(std::string path) {
  Close();
  // OPEN_ALWAYS keeps an existing log; the share mode lets others read and write it while it is
  // open.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  file_ = file;
  startTick_ = GetTickCount();
  lastElapsed_ = 0;  // lines before the opening were dropped, and count from nothing
  path_ = std::move(path);
  return TRUE;
}

void KvLogImpl::Log(const char* format, ...) {
  // Log and KvLogLine test the INI switch; LogV itself does not.
  if (ReadOutputLogSwitch() == 0) return;
  va_list args;
  va_start(args, format);
  LogV(format, args);
  va_end(args);
}

// 25000 ms elapsed and 40 ms since the last line give "25s:40ms: ".
std::string KvLogImpl::FormatPrefixes(DWORD elapsed, DWORD delta) { return Span(elapsed, ":", ":") + Span(delta, ": ", "ms: "); }

void KvLogImpl::LogV(const char* format, va_list args) {
  const DWORD elapsed = GetTickCount() - startTick_;
  // Unsigned subtraction keeps both spans right across the tick count's wrap.
  const DWORD delta = elapsed - lastElapsed_;
  lastElapsed_ = elapsed;
  std::string line = FormatPrefixes(elapsed, delta);

  char text[kLineLimit + 1];
  std::vsnprintf(text, sizeof text, format, args);
  std::string message = text;
  while (!message.empty() && message.back() == ' ') message.pop_back();
  if (!message.empty() && message.back() != '\n') message += '\n';
  line += message;

  // Without an open file the line is dropped, but lastElapsed_ has already moved.
  if (file_ == INVALID_HANDLE_VALUE) return;
  std::string disk;
  disk.reserve(line.size() + 4);
  for (char c : line) {
    if (c == '\n') disk += '\r';
    disk += c;
  }
  // Each write goes to the current end, also after writes made through other handles.
  SetFilePointer(file_, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(file_, disk.data(), static_cast<DWORD>(disk.size()), &written, nullptr);
  FlushFileBuffers(file_);
}

int ReadOutputLogSwitch() {
  // Read once per process; a changed switch takes effect only at the next start.
  static const int logSwitch = [] {
    char ini[MAX_PATH];
    if (!GetDriverIniPath(ini)) return 0;
    return static_cast<int>(GetPrivateProfileIntA("KV_LOG", "OUTPUT_LOG", 0, ini));
  }();
  return logSwitch;
}

std::string LogFilePath() {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + kLogFileName;
}

void OpenLogFile() {
  const std::string path = LogFilePath();
  HANDLE old = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (old != INVALID_HANDLE_VALUE) {
    DWORD high = 0;
    const DWORD low = GetFileSize(old, &high);
    CloseHandle(old);
    // A log over the limit is deleted, not trimmed.
    if (high != 0 || low > kPurgeSize) DeleteFileA(path.c_str());
  }
  // The size check and deletion run even when logging is off.
  if (ReadOutputLogSwitch() == 0) return;
  if (KvLog* log = KvLog::GetInstance()) log->Open(path);
}

void KvLogLine(const char* format, ...) {
  KvLog* log = KvLog::GetInstance();
  if (log == nullptr) return;
  if (ReadOutputLogSwitch() == 0) return;
  va_list args;
  va_start(args, format);
  log->LogV(format, args);
  va_end(args);
}
