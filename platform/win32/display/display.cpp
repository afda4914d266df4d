// The display interface's own part: the calls the lower DLLs make of the
// presenter and user32, and the presenter's of shell32, forwarded to what
// those gave as the program started.
#include "display/display.h"

#include <atomic>
#include <mutex>

namespace w32::display {
namespace {

std::atomic<void (*)()> g_start{nullptr};
std::atomic<bool (*)(HWND, WindowPlace*)> g_locate{nullptr};
std::atomic<bool> g_showing{false};
std::atomic<void (*)()> g_wake{nullptr};
std::atomic<std::vector<NotifyIcon> (*)()> g_listIcons{nullptr};
std::atomic<void (*)(HWND, UINT, UINT, POINT)> g_iconMouse{nullptr};

// The presenter's clipboard side: read and called under this lock, so a
// stopping presenter waits for calls under way (each bounded in time).
std::mutex g_clipboardLock;
ScreenClipboardSide g_clipboard;
std::atomic<bool (*)(std::string*)> g_clipboardText{nullptr};

}  // namespace

void SetScreenClipboardSide(ScreenClipboardSide side) {
  std::lock_guard<std::mutex> guard(g_clipboardLock);
  g_clipboard = side;
}

uint32_t ClaimScreenClipboard() {
  std::lock_guard<std::mutex> guard(g_clipboardLock);
  return g_clipboard.claim != nullptr ? g_clipboard.claim() : 0;
}

ScreenClipboardRead ReadScreenClipboard(uint32_t machineClaim, std::string* utf8) {
  std::lock_guard<std::mutex> guard(g_clipboardLock);
  return g_clipboard.read != nullptr ? g_clipboard.read(machineClaim, utf8) : ScreenClipboardRead::Machine;
}

bool SetClipboardTextSource(bool (*text)(std::string* utf8)) {
  g_clipboardText = text;
  return true;
}

bool ClipboardTextForScreen(std::string* utf8) {
  auto text = g_clipboardText.load();
  return text != nullptr && text(utf8);
}

bool SetPresenterStart(void (*start)()) {
  g_start = start;
  return true;
}

bool SetWindowLocator(bool (*locate)(HWND window, WindowPlace* place)) {
  g_locate = locate;
  return true;
}

void SetScreenShowing(bool showing) { g_showing = showing; }

bool ScreenShowing() { return g_showing.load(); }

void StartPresenterFromEnvironment() {
  if (auto start = g_start.load()) start();
}

void ScreenChanged() {
  if (auto wake = g_wake.load()) wake();
}

void SetPresenterWake(void (*wake)()) { g_wake = wake; }

bool SetNotifyIconSide(NotifyIconSide side) {
  g_listIcons = side.list;
  g_iconMouse = side.mouse;
  return true;
}

std::vector<NotifyIcon> NotifyIcons() {
  auto list = g_listIcons.load();
  return list != nullptr ? list() : std::vector<NotifyIcon>{};
}

void DeliverNotifyIconMouse(HWND window, UINT id, UINT mouseMessage, POINT screen) {
  if (auto mouse = g_iconMouse.load()) mouse(window, id, mouseMessage, screen);
}

bool LocateWindow(HWND window, WindowPlace* place) {
  auto locate = g_locate.load();
  return locate != nullptr && locate(window, place);
}

}  // namespace w32::display
