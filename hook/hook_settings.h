// The hook library's process-wide settings: what the library was loaded
// into (module name, measuring program, voice-chat program), the values of
// HKCU "Software\Kelvra\Hook" and the decision whether to hook this process.
#pragma once
#include <windows.h>

struct HookSettingsRecord {
  char ModuleName[256];
  bool IsRmaa;
  bool IsRightMark3D;
  bool VoIPApp;
  bool EnableHook;
  bool HasFocus;
  bool DetoursAttached;
  bool UseHookSwitch;
  bool OverwritePolicy;
  bool FakeEAX50Support;
  bool FakeEAX40Support;
  bool FakeEAX30Support;
  bool TranslateEAX30;
  bool TranslateEAX40;
  bool TranslateEAX50;
  bool LogToFile;
  bool DumpOSCPCM;
  char LogFilePrefix[256];
  char LogAPITable[256];
  DWORD SavedSpeakerConfig;
};

extern HookSettingsRecord HookSettings;

// The fixed name tables, compared case-insensitively with ModuleName.
extern const char* const VoipProcessList[3];
extern const char* const ExcludedProcessList[25];
extern const char* const NoEax5ProcessList[1];

// Back to the defaults of a freshly loaded library.
void ResetHookSettings();
// Fills HookSettings from the main module's file name and the settings key
// (opened for reading only: the library never creates it).
void ReadHookConfig();
// The module name of an executable path: file name without folder and
// extension, lower-cased.
void ModuleNameFromPath(const char* path, char* name, size_t nameSize);
bool IsListedProcess(const char* const* list, size_t count, const char* moduleName);
// The process is hooked when it is the measuring program, the 3D benchmark,
// or hooking is enabled for it.
bool ShouldHookProcess();
