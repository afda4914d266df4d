// WH_CBT hooks: a thread's, and global ones (thread 0) whose procedure lives
// in a loaded module. Both see window creation (HCBT_CREATEWND) before the
// new window's first message; a global hook's module is also loaded into
// every other program of the window station, where its procedure sees that
// program's windows (see global_hooks.h). Other hook kinds are refused.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "base/module_table.h"
#include "user32/global_hooks.h"
#include "user32/station_link.h"
#include "user32/ui_hooks.h"

namespace {

struct Hook {
  HOOKPROC Proc;
  DWORD Thread;             // 0: global
  std::string ModulePath;   // global: the module the procedure lives in
  uint32_t StationId = 0;   // global: the station's number for it, 0 until announced
};

std::mutex& HookLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::vector<Hook*>& Hooks() {
  static auto* hooks = new std::vector<Hook*>;
  return *hooks;
}

// The path of a DLL loaded in this program; empty for the program itself or
// a handle that names no loaded module.
std::string LoadedModulePath(HINSTANCE module) {
  if (module == nullptr || module == GetModuleHandleA(nullptr)) return {};
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? std::string() : std::string(path, length);
}

}  // namespace

HHOOK SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId) {
  if (idHook != WH_CBT || proc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* hook = new Hook{proc, threadId, {}, 0};
  if (threadId == 0) {
    // Other programs load the module by its path, so it must be a DLL.
    hook->ModulePath = LoadedModulePath(module);
    if (hook->ModulePath.empty()) {
      delete hook;
      SetLastError(ERROR_HOOK_NEEDS_HMOD);
      return nullptr;
    }
    // Other programs find the procedure by its name in the module.
    const std::string procedure = w32::detail::ModuleProcedureName(module, reinterpret_cast<FARPROC>(proc));
    if (w32::user::StationJoined() && !w32::user::RemoteSetHook(hook->ModulePath, procedure, &hook->StationId)) {
      delete hook;
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> guard(HookLock());
  Hooks().push_back(hook);
  return reinterpret_cast<HHOOK>(hook);
}

BOOL UnhookWindowsHookEx(HHOOK handle) {
  Hook* hook = nullptr;
  {
    std::lock_guard<std::mutex> guard(HookLock());
    auto it = std::find(Hooks().begin(), Hooks().end(), reinterpret_cast<Hook*>(handle));
    if (it == Hooks().end()) {
      SetLastError(ERROR_INVALID_HOOK_HANDLE);
      return FALSE;
    }
    hook = *it;
    Hooks().erase(it);
  }
  if (hook->StationId != 0) w32::user::RemoteRemoveHook(hook->StationId);
  delete hook;
  return TRUE;
}

LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

void w32::user::CallCreateHooks(HWND window, CREATESTRUCTA* create) {
  std::vector<HOOKPROC> procs;
  {
    std::lock_guard<std::mutex> guard(HookLock());
    // The thread's hooks, then the global ones (this program's, then other
    // programs'); the most recently set first within each, as a chain runs.
    for (auto it = Hooks().rbegin(); it != Hooks().rend(); ++it) {
      if ((*it)->Thread == GetCurrentThreadId()) procs.push_back((*it)->Proc);
    }
    for (auto it = Hooks().rbegin(); it != Hooks().rend(); ++it) {
      if ((*it)->Thread == 0) procs.push_back((*it)->Proc);
    }
  }
  for (HOOKPROC proc : OtherProgramsHookProcedures()) procs.push_back(proc);
  CBT_CREATEWNDA info{create, HWND_TOP};
  for (HOOKPROC proc : procs) proc(HCBT_CREATEWND, reinterpret_cast<WPARAM>(window), reinterpret_cast<LPARAM>(&info));
}
