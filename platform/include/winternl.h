// What ntdll's system query gives user mode: the process list's record
// (information class SystemProcessInformation), as far as programs read it.
// The functions are ntdll's, which programs bind at run time.
#pragma once
#include "windows.h"

typedef LONG KPRIORITY;

typedef enum _SYSTEM_INFORMATION_CLASS {
  SystemProcessInformation = 5,
} SYSTEM_INFORMATION_CLASS;

typedef struct _SYSTEM_PROCESS_INFORMATION {
  ULONG NextEntryOffset;  // bytes to the next entry; 0 for the last
  ULONG NumberOfThreads;
  BYTE Reserved1[48];
  UNICODE_STRING ImageName;  // empty for the idle process
  KPRIORITY BasePriority;
  HANDLE UniqueProcessId;
  PVOID Reserved2;
  ULONG HandleCount;
  ULONG SessionId;
  PVOID Reserved3;
  SIZE_T PeakVirtualSize;
  SIZE_T VirtualSize;
  ULONG Reserved4;
  SIZE_T PeakWorkingSetSize;
  SIZE_T WorkingSetSize;
  PVOID Reserved5;
  SIZE_T QuotaPagedPoolUsage;
  PVOID Reserved6;
  SIZE_T QuotaNonPagedPoolUsage;
  SIZE_T PagefileUsage;
  SIZE_T PeakPagefileUsage;
  SIZE_T PrivatePageCount;
  LARGE_INTEGER Reserved7[6];
} SYSTEM_PROCESS_INFORMATION, *PSYSTEM_PROCESS_INFORMATION;
