// Shell_NotifyIcon: the notification area's icons, kept by window and id,
// with their callback message, icon and tip. The presenter shows them on the
// display and hands the user's mouse on one back (through the display
// interface); w32sim::ClickTrayIcon is the same for tests. An icon whose
// window is gone is dropped, as the shell drops it when it next looks.
#include <ksim/unicode.h>
#include <shellapi.h>
#include <w32sim/user.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/ansi_text.h"
#include "display/display.h"

namespace {

std::mutex& TrayLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::vector<w32sim::TrayIcon>& Icons() {
  static auto* icons = new std::vector<w32sim::TrayIcon>;
  return *icons;
}

// What of the record the caller's size covers.
bool ReadableSize(DWORD size) { return size >= NOTIFYICONDATAA_V1_SIZE; }

void Apply(w32sim::TrayIcon& icon, const NOTIFYICONDATAA& data) {
  if (data.uFlags & NIF_MESSAGE) icon.CallbackMessage = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) icon.Icon = data.hIcon;
  if (data.uFlags & NIF_TIP) icon.Tip.assign(data.szTip, strnlen(data.szTip, sizeof data.szTip));
}

BOOL Change(DWORD message, const NOTIFYICONDATAA& copy) {
  std::lock_guard<std::mutex> guard(TrayLock());
  auto& icons = Icons();
  icons.erase(std::remove_if(icons.begin(), icons.end(), [](const w32sim::TrayIcon& i) { return !IsWindow(i.Window); }),
              icons.end());
  auto it = std::find_if(icons.begin(), icons.end(),
                         [&](const w32sim::TrayIcon& i) { return i.Window == copy.hWnd && i.Id == copy.uID; });
  switch (message) {
    case NIM_ADD:
      if (it != icons.end()) return FALSE;
      icons.push_back({copy.hWnd, copy.uID, 0, nullptr, {}});
      Apply(icons.back(), copy);
      return TRUE;
    case NIM_MODIFY:
      if (it == icons.end()) return FALSE;
      Apply(*it, copy);
      return TRUE;
    case NIM_DELETE:
      if (it == icons.end()) return FALSE;
      icons.erase(it);
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

UINT CallbackOf(HWND window, UINT id) {
  std::lock_guard<std::mutex> guard(TrayLock());
  for (const w32sim::TrayIcon& i : Icons()) {
    if (i.Window == window && i.Id == id) return i.CallbackMessage;
  }
  return 0;
}

BOOL PostCallback(HWND window, UINT id, UINT mouseMessage) {
  const UINT callback = CallbackOf(window, id);
  if (callback == 0 || !IsWindow(window)) return FALSE;
  return PostMessageA(window, callback, id, mouseMessage);
}

std::vector<w32::display::NotifyIcon> ListForDisplay() {
  std::vector<w32::display::NotifyIcon> shown;
  for (const w32sim::TrayIcon& i : w32sim::TrayIcons()) {
    shown.push_back({i.Window, i.Id, i.CallbackMessage, i.Icon, ksim::Utf16ToUtf8(w32::detail::AnsiToWide(i.Tip))});
  }
  return shown;
}

// The menu a right click opens goes where the pointer is.
void MouseFromDisplay(HWND window, UINT id, UINT mouseMessage, POINT screen) {
  SetCursorPos(screen.x, screen.y);
  PostCallback(window, id, mouseMessage);
}

}  // namespace

// The presenter reaches the icons through the display interface.
extern "C" const bool kestrel_shell32_notify_icons =
    w32::display::SetNotifyIconSide({&ListForDisplay, &MouseFromDisplay});

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  if (data == nullptr || !ReadableSize(data->cbSize) || !IsWindow(data->hWnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  NOTIFYICONDATAA copy{};
  std::memcpy(&copy, data, std::min<size_t>(data->cbSize, sizeof copy));
  const BOOL done = Change(message, copy);
  if (done) {
    // A program whose windows are all hidden shows its icon all the same.
    if (message == NIM_ADD) w32::display::StartPresenterFromEnvironment();
    w32::display::ScreenChanged();
  }
  return done;
}

std::vector<w32sim::TrayIcon> w32sim::TrayIcons() {
  std::lock_guard<std::mutex> guard(TrayLock());
  std::vector<TrayIcon> live;
  for (const TrayIcon& i : Icons()) {
    if (IsWindow(i.Window)) live.push_back(i);
  }
  return live;
}

BOOL w32sim::ClickTrayIcon(HWND window, UINT id, UINT mouseMessage) { return PostCallback(window, id, mouseMessage); }
