// What the standard controls share: their window procedures, the parent
// notification, and each control's state kept beside its window until
// WM_NCDESTROY.
#pragma once
#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <span>

namespace w32::user {

LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboListProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK MenuWindowProc(HWND, UINT, WPARAM, LPARAM);  // a pop-up menu shown ("#32768")  // the dropped list ("ComboLBox")

// A class every process sees from the start, added by another DLL (comctl32's
// classes, there as if InitCommonControls had run). Added while the program
// starts, before its first window class look-up.
// Such a class's own messages (WM_USER and up) may point at data, which
// Windows passes raw between programs: of them, only those listed in
// `numbersOnly` reach its windows from another program.
struct SystemClass {
  const char* name;
  WNDPROC proc;
  UINT style;
  LPCSTR cursor;  // a system cursor (IDC_*)
  std::span<const UINT> numbersOnly;
};
bool AddSystemClass(const SystemClass& added);

// WM_COMMAND (id, code) from the control to its parent.
void NotifyParent(HWND control, WORD code);

// A control's state by window; made on first use, gone with the window.
template <typename State>
class ControlStates {
 public:
  std::shared_ptr<State> Of(HWND window) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& slot = states_[window];
    if (!slot) slot = std::make_shared<State>();
    return slot;
  }
  void Forget(HWND window) {
    std::lock_guard<std::mutex> guard(lock_);
    states_.erase(window);
  }

 private:
  std::mutex lock_;
  std::map<HWND, std::shared_ptr<State>> states_;
};

}  // namespace w32::user
