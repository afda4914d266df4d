// CKillProcess: the process list by tool help, else by the NT system query;
// a found program is asked to close its windows and given five seconds
// before it is terminated.
#include "app/shell/common/kill_process.h"

#include <ntstatus.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cctype>
#include <cstring>
#include <memory>

namespace {

// Starting size of the query buffer, doubled after each length-mismatch status.
constexpr ULONG kFirstQueryBytes = 32768;

// Equal without regard to case (ANSI letters).
bool SameName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  // The walk stops at the shorter name; this test then makes a prefix unequal, so "app" does not
  // match "app.exe".
  return *a == *b;
}

std::unique_ptr<CKillProcess>& Singleton() {
  // Its destruction at exit runs the destructor, which frees the modules Bind loaded.
  static std::unique_ptr<CKillProcess> instance;  // deleted at the program's exit
  return instance;
}

// The part of a path after its last backslash.
const char* FileNameOf(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  return slash != nullptr ? slash + 1 : path;
}

// EnumWindows callback: posts WM_CLOSE to every top-level window the process owns and always
// returns TRUE so all windows are visited. Posting does not wait for the target to answer.
BOOL CALLBACK CloseWindowOfProcess(HWND window, LPARAM processId) {
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(processId)) ::PostMessageA(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

CKillProcess* CKillProcess::GetInstance() {
  if (Singleton() == nullptr) Singleton() = std::make_unique<CKillProcess>();
  return Singleton().get();
}

CKillProcess::CKillProcess() { Bind("Kernel32", "ntdll.dll"); }

CKillProcess::CKillProcess(const char* kernelModule, const char* ntModule) { Bind(kernelModule, ntModule); }

CKillProcess::~CKillProcess() {
  if (m_hNtDll != nullptr) ::FreeLibrary(m_hNtDll);
  if (m_hKernel != nullptr) ::FreeLibrary(m_hKernel);
}

void CKillProcess::Bind(const char* kernelModule, const char* ntModule) {
  // If this load fails nothing is bound, and FindProcess returns null for every name.
  m_hKernel = ::LoadLibraryA(kernelModule);
  if (m_hKernel == nullptr) return;
  m_pCreateSnapshot = reinterpret_cast<SnapshotFn>(::GetProcAddress(m_hKernel, "CreateToolhelp32Snapshot"));
  m_pProcessFirst = reinterpret_cast<ProcessWalkFn>(::GetProcAddress(m_hKernel, "Process32First"));
  m_pProcessNext = reinterpret_cast<ProcessWalkFn>(::GetProcAddress(m_hKernel, "Process32Next"));
  // When all three tool-help functions resolve, ntdll is never loaded and the query path stays
  // unbound.
  if (m_pCreateSnapshot != nullptr && m_pProcessFirst != nullptr && m_pProcessNext != nullptr) return;
  m_hNtDll = ::LoadLibraryA(ntModule);
  if (m_hNtDll != nullptr) {
    m_pQuerySystemInformation =
        reinterpret_cast<QueryFn>(::GetProcAddress(m_hNtDll, "ZwQuerySystemInformation"));
  }
  // The heap functions are bound only for FindBySystemQuery, which allocates its buffer through
  // them.
  m_pGetProcessHeap = reinterpret_cast<HeapFn>(::GetProcAddress(m_hKernel, "GetProcessHeap"));
  m_pHeapAlloc = reinterpret_cast<HeapAllocFn>(::GetProcAddress(m_hKernel, "HeapAlloc"));
  m_pHeapFree = reinterpret_cast<HeapFreeFn>(::GetProcAddress(m_hKernel, "HeapFree"));
}

// Null when the process has ended or refuses this access; FindProcess's callers then see it as not
// found.
HANDLE CKillProcess::Open(DWORD processId) {
  // Only to wait for it and end it: the handle is not handed to children.
  return ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId);
}

HANDLE CKillProcess::FindProcess(const char* executable, DWORD* processId) {
  if (executable == nullptr || m_hKernel == nullptr) return nullptr;
  // Tool help is preferred whenever bound; the system query is only the fallback.
  if (m_pCreateSnapshot != nullptr && m_pProcessFirst != nullptr && m_pProcessNext != nullptr) {
    return FindByToolHelp(executable, processId);
  }
  if (m_pQuerySystemInformation != nullptr && m_pGetProcessHeap != nullptr && m_pHeapAlloc != nullptr &&
      m_pHeapFree != nullptr) {
    return FindBySystemQuery(executable, processId);
  }
  return nullptr;
}

HANDLE CKillProcess::FindByToolHelp(const std::string& executable, DWORD* processId) {
  HANDLE snapshot = m_pCreateSnapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == nullptr || snapshot == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE found = nullptr;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  // The walk stops at the first matching name even when Open fails, so a later process of the same
  // name is not tried.
  for (BOOL more = m_pProcessFirst(snapshot, &entry); more; more = m_pProcessNext(snapshot, &entry)) {
    // Forces a terminator on the fixed-size name before it is compared.
    entry.szExeFile[MAX_PATH - 1] = '\0';
    if (!SameName(FileNameOf(entry.szExeFile), executable.c_str())) continue;
    found = Open(entry.th32ProcessID);
    if (found != nullptr && processId != nullptr) *processId = entry.th32ProcessID;
    break;
  }
  ::CloseHandle(snapshot);
  return found;
}

HANDLE CKillProcess::FindBySystemQuery(const std::string& executable, DWORD* processId) {
  HANDLE heap = m_pGetProcessHeap();
  ULONG size = kFirstQueryBytes;
  BYTE* buffer = nullptr;
  LONG status = STATUS_INFO_LENGTH_MISMATCH;
  // Repeats the query with a doubled buffer until it fits: 32768, 65536, 131072 bytes and so on.
  while (status == STATUS_INFO_LENGTH_MISMATCH) {
    buffer = static_cast<BYTE*>(m_pHeapAlloc(heap, 0, size));
    if (buffer == nullptr) {
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    status = m_pQuerySystemInformation(SystemProcessInformation, buffer, size, nullptr);
    if (status == STATUS_INFO_LENGTH_MISMATCH) {
      m_pHeapFree(heap, 0, buffer);
      buffer = nullptr;
      // Twice the size, up to what a ULONG can ask for.
      if (size > 0x7FFFFFFFu) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      size *= 2;
    }
  }
  // A negative status is a failure other than a short buffer.
  if (status < 0) {
    m_pHeapFree(heap, 0, buffer);
    ::SetLastError(static_cast<DWORD>(status));  // the query's status as it came
    return nullptr;
  }
  HANDLE found = nullptr;
  // The entries follow each other by their offsets; none may lead outside
  // the buffer the query filled.
  for (ULONG at = 0; at + sizeof(SYSTEM_PROCESS_INFORMATION) <= size;) {
    const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer + at);
    // An entry with no image name is compared as "Idle".
    char name[MAX_PATH] = "Idle";
    if (entry->ImageName.Buffer != nullptr && entry->ImageName.Length > 0) {
      // ImageName.Length counts bytes, so halving it gives UTF-16 units; the ANSI result is cut to
      // MAX_PATH - 1 characters and terminated.
      const int length = ::WideCharToMultiByte(CP_ACP, 0, entry->ImageName.Buffer, entry->ImageName.Length / 2, name,
                                               MAX_PATH - 1, nullptr, nullptr);
      name[length > 0 ? length : 0] = '\0';
    }
    if (SameName(name, executable.c_str())) {
      // The id is held in a pointer-sized field and is narrowed through ULONG_PTR to the DWORD
      // that OpenProcess takes.
      const auto id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId));
      found = Open(id);
      if (found != nullptr && processId != nullptr) *processId = id;
      break;
    }
    // A zero offset marks the last entry.
    if (entry->NextEntryOffset == 0) break;
    at += entry->NextEntryOffset;
  }
  m_pHeapFree(heap, 0, buffer);
  return found;
}

BOOL CKillProcess::KillProcess(const char* executable) {
  DWORD processId = 0;
  HANDLE process = FindProcess(executable, &processId);
  if (process == nullptr) return FALSE;
  ::EnumWindows(CloseWindowOfProcess, static_cast<LPARAM>(processId));
  // A program that ends within kCloseWaitMs counts as ended with no termination.
  if (::WaitForSingleObject(process, kCloseWaitMs) == WAIT_OBJECT_0) {
    ::CloseHandle(process);
    return TRUE;
  }
  // The process gets exit code 0; the result is TerminateProcess's own.
  const BOOL terminated = ::TerminateProcess(process, 0);
  ::CloseHandle(process);
  return terminated;
}
