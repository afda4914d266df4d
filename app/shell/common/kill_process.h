// CKillProcess: finds a running program by its file name and ends it, first
// by closing its windows, then by terminating it. The system's process list
// is read through the tool-help functions of Kernel32 or, where those are
// missing, the NT system query of ntdll; both are bound at run time, with
// ntdll's translation of a failed query's status into a Win32 error.
#pragma once
#include <windows.h>

#include <string>

class CKillProcess {
 public:
  // Created on first use, deleted at the program's exit.
  static CKillProcess* GetInstance();

  CKillProcess();
  // The process-list functions from other modules than the system's (tests).
  CKillProcess(const char* kernelModule, const char* ntModule);
  ~CKillProcess();
  CKillProcess(const CKillProcess&) = delete;
  CKillProcess& operator=(const CKillProcess&) = delete;

  // The first running process whose file name (the part after the last
  // backslash) is `executable`, compared without regard to case: a handle
  // that can wait for and terminate it, and its id; null when none.
  HANDLE FindProcess(const char* executable, DWORD* processId);
  // TRUE when the program ended after its windows were closed, or was
  // terminated; FALSE when it was not found or could not be ended.
  BOOL KillProcess(const char* executable);

  // How long the program is given to end after its windows were closed.
  static constexpr DWORD kCloseWaitMs = 5000;

 private:
  using SnapshotFn = HANDLE(WINAPI*)(DWORD flags, DWORD processId);
  using ProcessWalkFn = BOOL(WINAPI*)(HANDLE snapshot, void* entry);
  using QueryFn = LONG(WINAPI*)(ULONG infoClass, PVOID buffer, ULONG length, PULONG returned);
  using HeapFn = HANDLE(WINAPI*)();
  using HeapAllocFn = LPVOID(WINAPI*)(HANDLE heap, DWORD flags, SIZE_T bytes);
  using HeapFreeFn = BOOL(WINAPI*)(HANDLE heap, DWORD flags, LPVOID block);

  void Bind(const char* kernelModule, const char* ntModule);
  HANDLE FindByToolHelp(const std::string& executable, DWORD* processId);
  HANDLE FindBySystemQuery(const std::string& executable, DWORD* processId);
  static HANDLE Open(DWORD processId);

  HMODULE m_hKernel = nullptr;
  HMODULE m_hNtDll = nullptr;
  SnapshotFn m_pCreateSnapshot = nullptr;
  ProcessWalkFn m_pProcessFirst = nullptr;
  ProcessWalkFn m_pProcessNext = nullptr;
  QueryFn m_pQuerySystemInformation = nullptr;
  HeapFn m_pGetProcessHeap = nullptr;
  HeapAllocFn m_pHeapAlloc = nullptr;
  HeapFreeFn m_pHeapFree = nullptr;
};
