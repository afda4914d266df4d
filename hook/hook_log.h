// HookLog, the library's one log writer, and the names of the interface and
// property-set ids it logs.
#pragma once
#include <windows.h>

// Writes when LogToFile is set and the message's five-character tag occurs
// in LogAPITable; the file is opened, appended to and closed per message.
void HookLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The log file of this program: "<LogFilePrefix>\HookLog_<ModuleName>.txt".
void HookLogFileName(char* name, size_t size);

// The published name of a known id, or its braced text; "NULL" without one.
// The text lives in the caller's buffer (at least 40 bytes): one shared
// buffer would be overwritten by concurrent callers, as HookLog runs unlocked
// on game, pump and timer threads.
const char* GuidName(const GUID* guid, char* text, size_t size);
