// A second program for the window station test: joins the station at the
// socket it is given, as process 0x1234, shows a window titled "PMP" and
// answers the test's messages until told to close (or, with "die", leaves
// without destroying anything, as a program that crashes would; with "more"
// it also makes two child windows and a second top-level window "PMP 2";
// with "controls" a combo box, an edit, a tooltip and a list view in it;
// with "stack" a child window "child one" and a second shown top-level
// window "PMP 2" above it, active). WM_USER + 14 reports on its input state
// and stack (Report). Prints "ready" once its windows can be found. Exit
// code 0 when it behaved.
#include <commctrl.h>
#include <dbt.h>
#include <usbiodef.h>
#include <windows.h>
#include <w32sim/machine.h>
#include <w32sim/user.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/display/display.h"

namespace {

UINT g_question = 0;  // "Kelvra USB DH Message"
UINT g_led = 0;       // "Kelvra HiFi Led Message", broadcast
int g_leds = 0;
bool g_die = false;
LRESULT g_notified = 0;  // the sum of WM_USER + 8's wParams
DWORD g_otherPostFailures = 0;  // of WM_USER + 11's posts: failures but a full queue
HWND g_main = nullptr;           // "PMP"
int g_mainActivations = 0;       // WM_ACTIVATE with WA_ACTIVE or WA_CLICKACTIVE to "PMP"

// What WM_USER + 14 reports, by its wParam.
enum Report : WPARAM {
  kMainForeground,  // 1 when "PMP" is the program's foreground window
  kMainActive,      // ... the thread's active window
  kMainFocus,       // ... the thread's focus
  kMainActivations,
  kForegroundAsks,  // the display's counts for "PMP"
  kForegroundAsksFromOtherPrograms,
  kMainTopmost,     // 1 when "PMP" has WS_EX_TOPMOST
  kMainPlace,       // its place among the program's "PmpWindow" windows, 0 the top
  kMainLeft,
  kMainTop,
};

LRESULT MainPlace() {
  LRESULT place = 0;
  char name[16];
  for (HWND w = GetTopWindow(nullptr); w != nullptr && w != g_main; w = GetWindow(w, GW_HWNDNEXT)) {
    if (GetClassNameA(w, name, sizeof name) != 0 && std::strcmp(name, "PmpWindow") == 0) ++place;
  }
  return place;
}

LRESULT Reported(WPARAM what) {
  w32::display::ShownWindow shown;
  for (const w32::display::ShownWindow& s : w32::display::ShownTopLevelWindows()) {
    if (s.handle == g_main) shown = s;
  }
  RECT rect{};
  GetWindowRect(g_main, &rect);
  switch (what) {
    case kMainForeground: return GetForegroundWindow() == g_main;
    case kMainActive: return GetActiveWindow() == g_main;
    case kMainFocus: return GetFocus() == g_main;
    case kMainActivations: return g_mainActivations;
    case kForegroundAsks: return static_cast<LRESULT>(shown.foregroundAsks);
    case kForegroundAsksFromOtherPrograms: return static_cast<LRESULT>(shown.foregroundAsksFromOtherPrograms);
    case kMainTopmost: return (GetWindowLongA(g_main, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    case kMainPlace: return MainPlace();
    case kMainLeft: return rect.left;
    case kMainTop: return rect.top;
    default: return -1;
  }
}

// Children: the one with id 2 claims a longer text than it gives.
LRESULT CALLBACK ChildProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETTEXT && GetWindowLongPtrA(window, GWLP_ID) == 2 && wParam >= 3) {
    std::memcpy(reinterpret_cast<char*>(lParam), "xy", 3);
    return 5000;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_question) return static_cast<LRESULT>(wParam + 1);
  if (message == g_led) {
    ++g_leds;
    return 0;
  }
  switch (message) {
    case WM_USER + 5: {  // how many broadcasts, once the queue is read
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      return g_leds;
    }
    case WM_USER + 6:  // ask the test's window back while the test waits for this answer
      return SendMessageA(FindWindowA(nullptr, "Kestrel Test Main"), g_question, 9, 0);
    case WM_USER + 7:
      if (g_die) {
        std::fflush(stdout);
        std::_Exit(0);
      }
      return 0;
    case WM_USER + 8:  // sent as a notify: nobody waits for it
      g_notified += static_cast<LRESULT>(wParam);
      return 0;
    case WM_USER + 9:
      return g_notified;
    case WM_USER + 11: {  // a burst of posts to the window titled "stalled": how many a full queue refused
      HWND stalled = FindWindowA(nullptr, "stalled");
      LRESULT full = 0;
      g_otherPostFailures = stalled == nullptr ? 1 : 0;
      for (int i = 0; stalled != nullptr && i < 20000; ++i) {
        if (PostMessageA(stalled, WM_NULL, 0, 0)) continue;
        if (GetLastError() == ERROR_NOT_ENOUGH_QUOTA) {
          ++full;
        } else {
          ++g_otherPostFailures;
        }
      }
      return full;
    }
    case WM_USER + 12:
      return static_cast<LRESULT>(g_otherPostFailures);
    case WM_USER + 13:  // the test's window, by the title it was given last
      return FindWindowA(nullptr, "short again") != nullptr ? 1 : 0;
    case WM_USER + 14:
      return Reported(wParam);
    case WM_USER + 20: {  // copies "caf\xE9" (ANSI) with this window as the clipboard's owner
      const char text[] = "caf\xE9";
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
      std::memcpy(GlobalLock(block), text, sizeof text);
      GlobalUnlock(block);
      if (!OpenClipboard(window)) {
        GlobalFree(block);
        return 0;
      }
      const bool set = EmptyClipboard() && SetClipboardData(CF_TEXT, block) != nullptr;
      if (!set) GlobalFree(block);
      return CloseClipboard() && set ? 1 : 0;
    }
    case WM_USER + 21: {  // the clipboard's ANSI text becomes the title; its length (-1: none)
      if (!OpenClipboard(window)) return -2;
      HANDLE block = GetClipboardData(CF_TEXT);
      const std::string text = block != nullptr ? static_cast<const char*>(GlobalLock(block)) : "";
      if (block != nullptr) GlobalUnlock(block);
      CloseClipboard();
      SetWindowTextA(window, text.c_str());
      return block != nullptr ? static_cast<LRESULT>(text.size()) : -1;
    }
    case WM_USER + 22:  // keeps the clipboard open
      return OpenClipboard(window);
    case WM_USER + 23:
      return CloseClipboard();
    case WM_USER + 24:
      return reinterpret_cast<LRESULT>(GetClipboardOwner());
    case WM_ACTIVATE:
      if (window == g_main && LOWORD(wParam) != WA_INACTIVE) ++g_mainActivations;
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_USER + 10:  // a tool window from now on, and minimised
      SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
      ShowWindow(window, SW_MINIMIZE);
      return 0;
    case WM_DEVICECHANGE:
      // The name of an interface that went becomes the title, for the test to find.
      if (wParam == DBT_DEVICEREMOVECOMPLETE) {
        SetWindowTextA(window, reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam)->dbcc_name);
      }
      return TRUE;
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      LRESULT sum = static_cast<LRESULT>(data->dwData) * 100;
      for (DWORD i = 0; i < data->cbData; ++i) sum += static_cast<const BYTE*>(data->lpData)[i];
      return sum;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  g_die = argc > 2 && std::strcmp(argv[2], "die") == 0;
  w32sim::SetProcessId(0x1234);
  if (!w32sim::JoinWindowStation(argv[1])) return 1;
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "PmpWindow";
  if (RegisterClassA(&wc) == 0) return 2;
  g_question = RegisterWindowMessageA("Kelvra USB DH Message");
  g_led = RegisterWindowMessageA("Kelvra HiFi Led Message");
  if (g_question < 0xC000 || g_led < 0xC000 || g_question == g_led) return 3;
  HWND window = CreateWindowExA(0, "PmpWindow", "PMP", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return 4;
  g_main = window;
  WNDCLASSA child{};
  child.lpfnWndProc = ChildProc;
  child.lpszClassName = "PmpChild";
  if (RegisterClassA(&child) == 0) return 7;
  if (argc > 2 && std::strcmp(argv[2], "more") == 0) {
    for (int id = 1; id <= 2; ++id) {
      if (CreateWindowExA(0, "PmpChild", id == 1 ? "child one" : "child two", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, window,
                          reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr) == nullptr) {
        return 8;
      }
    }
    if (CreateWindowExA(0, "PmpWindow", "PMP 2", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr) ==
        nullptr) {
      return 9;
    }
  }
  if (argc > 2 && std::strcmp(argv[2], "controls") == 0) {
    HWND combo = CreateWindowExA(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 0, 0, 80, 100, window,
                                 reinterpret_cast<HMENU>(3), nullptr, nullptr);
    HWND edit = CreateWindowExA(0, "Edit", "hello world", WS_CHILD | WS_VISIBLE, 0, 20, 80, 16, window,
                                reinterpret_cast<HMENU>(4), nullptr, nullptr);
    HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, "", WS_CHILD, 0, 0, 10, 10, window, reinterpret_cast<HMENU>(5),
                               nullptr, nullptr);
    HWND list = CreateWindowExA(0, "SysListView32", "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 40, 80, 40, window,
                                reinterpret_cast<HMENU>(6), nullptr, nullptr);
    if (combo == nullptr || edit == nullptr || tip == nullptr || list == nullptr) return 10;
    for (const char* item : {"alpha", "beta"}) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  if (argc > 2 && std::strcmp(argv[2], "stack") == 0) {
    if (CreateWindowExA(0, "PmpChild", "child one", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, window,
                        reinterpret_cast<HMENU>(1), nullptr, nullptr) == nullptr) {
      return 11;
    }
    HWND second = CreateWindowExA(0, "PmpWindow", "PMP 2", WS_OVERLAPPED | WS_VISIBLE, 20, 20, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    if (second == nullptr || !SetForegroundWindow(second)) return 12;
  }
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  HDEVNOTIFY notification = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (notification == nullptr) return 6;
  std::puts("ready");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  if (IsWindow(window)) return 5;
  if (HWND second = FindWindowA("PmpWindow", "PMP 2")) DestroyWindow(second);
  UnregisterDeviceNotification(notification);
  w32sim::LeaveWindowStation();
  return 0;
}
