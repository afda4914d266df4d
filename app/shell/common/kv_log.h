// The application's diagnostic log: one object per process, lines prefixed
// with the time since opening and since the previous line, written only when
// the driver INI's log switch is on.
#pragma once
#include <windows.h>

#include <cstdarg>
#include <string>

class KvLog {
 public:
  virtual ~KvLog() = default;
  virtual BOOL Open(std::string path) = 0;
  virtual void Log(const char* format, ...) = 0;
  virtual void LogV(const char* format, va_list args) = 0;

  // The process's log, or null once it has been deleted (never made twice).
  static KvLog* GetInstance();
  // Deletes the process's log (the end of the application's exit).
  static void DeleteInstance();
};

class KvLogImpl : public KvLog {
 public:
  ~KvLogImpl() override;
  BOOL Open(std::string path) override;
  void Log(const char* format, ...) override;
  void LogV(const char* format, va_list args) override;

  // The prefix pair "<elapsed><unit>:<delta><unit>: " for two spans in ms.
  static std::string FormatPrefixes(DWORD elapsed, DWORD delta);

 private:
  void Close();

  DWORD startTick_ = 0;
  DWORD lastElapsed_ = 0;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::string path_;
};

// [KV_LOG] OUTPUT_LOG of the driver INI, read once per process.
int ReadOutputLogSwitch();

// The log file's path: the temporary folder + "PelionMarloAudioCenter.log.txt".
std::string LogFilePath();
// Start-time handling of the log file: a file above 1 MiB is deleted; the log
// opens only when the switch is on.
void OpenLogFile();

// Logs through the process's log when it exists.
void KvLogLine(const char* format, ...);
