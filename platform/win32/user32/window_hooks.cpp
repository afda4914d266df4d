// Thread hooks: WH_CBT's window creation (HCBT_CREATEWND), called before the
// new window's first message. Other hook kinds are refused.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "user32/ui_hooks.h"

namespace {

struct Hook {
  HOOKPROC Proc;
  DWORD Thread;
};

std::mutex& HookLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::vector<Hook*>& Hooks() {
  static auto* hooks = new std::vector<Hook*>;
  return *hooks;
}

}  // namespace

HHOOK SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
  if (idHook != WH_CBT || proc == nullptr || threadId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(HookLock());
  Hooks().push_back(new Hook{proc, threadId});
  return reinterpret_cast<HHOOK>(Hooks().back());
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  std::lock_guard<std::mutex> guard(HookLock());
  auto it = std::find(Hooks().begin(), Hooks().end(), reinterpret_cast<Hook*>(hook));
  if (it == Hooks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete *it;
  Hooks().erase(it);
  return TRUE;
}

LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

void w32::user::CallCreateHooks(HWND window, CREATESTRUCTA* create) {
  std::vector<HOOKPROC> procs;
  {
    std::lock_guard<std::mutex> guard(HookLock());
    for (Hook* h : Hooks()) {
      if (h->Thread == GetCurrentThreadId()) procs.push_back(h->Proc);
    }
  }
  // The most recently set hook first, as a hook chain runs.
  CBT_CREATEWNDA info{create, HWND_TOP};
  for (auto it = procs.rbegin(); it != procs.rend(); ++it) {
    (*it)(HCBT_CREATEWND, reinterpret_cast<WPARAM>(window), reinterpret_cast<LPARAM>(&info));
  }
}
