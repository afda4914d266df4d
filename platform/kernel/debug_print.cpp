// DbgPrint: the driver's debug text, kept in memory for tests to read.
#include <ksim/debug_log.h>

#include <wdm.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace ksim {
namespace {

// Enough for any test to find what it looks for, bounded for long runs.
constexpr size_t kKeptLines = 20000;

struct DebugLog {
  std::mutex Mutex;
  std::deque<std::string> Lines;
  bool Echo = std::getenv("KESTREL_DEBUG_ECHO") != nullptr;
};

DebugLog& Log() {
  static DebugLog* log = new DebugLog;
  return *log;
}

}  // namespace

std::vector<std::string> DebugOutput() {
  DebugLog& log = Log();
  std::lock_guard<std::mutex> lock(log.Mutex);
  return {log.Lines.begin(), log.Lines.end()};
}

bool DebugOutputContains(const std::string& text) {
  DebugLog& log = Log();
  std::lock_guard<std::mutex> lock(log.Mutex);
  for (const std::string& line : log.Lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void ClearDebugOutput() {
  DebugLog& log = Log();
  std::lock_guard<std::mutex> lock(log.Mutex);
  log.Lines.clear();
}

void SetDebugEcho(bool on) {
  DebugLog& log = Log();
  std::lock_guard<std::mutex> lock(log.Mutex);
  log.Echo = on;
}

}  // namespace ksim

ULONG vDbgPrintEx(ULONG, ULONG, PCSTR format, va_list args) {
  // The kernel's own buffer is 512 bytes; longer text is cut, as there.
  char text[512];
  std::vsnprintf(text, sizeof(text), format, args);
  ksim::DebugLog& log = ksim::Log();
  std::lock_guard<std::mutex> lock(log.Mutex);
  if (log.Lines.size() >= ksim::kKeptLines) log.Lines.pop_front();
  log.Lines.emplace_back(text);
  if (log.Echo) std::fputs(text, stderr);
  return STATUS_SUCCESS;
}

ULONG DbgPrint(PCSTR format, ...) {
  va_list args;
  va_start(args, format);
  ULONG r = vDbgPrintEx(0, 0, format, args);
  va_end(args);
  return r;
}
