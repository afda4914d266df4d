// The display interface: how the windowing DLLs and the presenter that shows
// their windows on a screen reach each other. user32 and gdi32 call the
// presenter only through it, and the presenter reads the desktop and hands
// input back only through it; it includes neither side. The two calls gdi32
// makes of the sides above it (where a window draws, the presenter's start)
// go through functions the sides give here, so gdi32 links neither.
#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace w32::display {

// --- The presenter's side (platform/win32/presenter) ---

// The first time a top-level window gets a surface, with DISPLAY set (and
// KESTREL_PRESENTER not "0"), every program shows its windows without asking.
void StartPresenterFromEnvironment();
// The presenter gives its start as the program starts (nothing starts without it).
bool SetPresenterStart(void (*start)());
// Whether a presenter shows this program's windows on a screen now (set by
// the presenter): pop-up menus wait for a person only where one can see them.
void SetScreenShowing(bool showing);
bool ScreenShowing();

// Something the screen shows changed (a window placed, shown, hidden, drawn,
// titled or shaped, the cursor, a notification-area icon): the presenter,
// which sleeps otherwise, looks again. Cheap enough for every drawing call.
void ScreenChanged();
// The presenter gives its wake-up while it runs (nullptr when it stops).
void SetPresenterWake(void (*wake)());

// --- The windowing side (user32) ---

// Where a window draws: its top-level ancestor's surface and the part of it
// the window may paint. Coordinates are the surface's.
struct WindowPlace {
  HWND top = nullptr;
  int width = 0, height = 0;   // the top-level window's size
  POINT origin{};              // the window's top-left corner
  RECT area{};                 // the window clipped by its ancestors
  std::vector<RECT> excluded;  // visible children of a WS_CLIPCHILDREN window
  bool hidden = false;         // a child hidden itself or below a hidden ancestor
};
// False for no such window and for message-only windows.
bool LocateWindow(HWND window, WindowPlace* place);
// user32 gives its side as the program starts (no window is found without it).
bool SetWindowLocator(bool (*locate)(HWND window, WindowPlace* place));

// A top-level window of this process the screen should show: visible, not
// empty; a minimized one too (a window manager keeps it as an icon).
// Topmost first.
struct ShownWindow {
  HWND handle = nullptr;
  RECT rect{};  // where it is, or where a restore puts it when minimized
  std::string title;  // UTF-8, from the window's text through the program's ANSI code page
  // A pop-up menu or a combo box's dropped list: while it shows, the
  // screen's pointer and keys are the program's (a click anywhere closes it).
  bool takesInput = false;
  // One a desktop's window manager places, stacks, focuses and minimises:
  // any but a menu, a dropped list, a tip or a tool window, as Windows keeps
  // only those off its task bar and out of the dialogs' order.
  bool managed = false;
  bool caption = false;      // WS_CAPTION: the manager may frame it
  bool owned = false;        // it has an owner
  // Windows lists it on its task bar and in Alt+Tab: a window without an
  // owner on the screen, or one with WS_EX_APPWINDOW. An owned window whose
  // owner shows is its owner's entry.
  bool listed = false;
  HWND owner = nullptr;      // its owner, when that is shown too
  bool belowOwner = false;   // its program put it behind its owner
  bool minimized = false;
  // A minimise or restore of the desktop manager's told to the window and
  // not yet taken by its thread: `minimized` may still change by it.
  bool minimiseNoticed = false;
  bool foreground = false;   // the foreground window
  // How many times the program asked the desktop for its foreground window
  // again, unchanged: a new ask is the desktop's business as a change is.
  uint64_t foregroundAsks = 0;
  // Of those, the asks another program made (its SetForegroundWindow on a
  // window of this one): Windows lets a program the person just started
  // hand the foreground on, so such an ask is the person's own.
  uint64_t foregroundAsksFromOtherPrograms = 0;
};
std::vector<ShownWindow> ShownTopLevelWindows();

// A cursor's or an icon's look (a cursor is an icon with a hot spot);
// empty for a handle that is neither.
struct IconLook {
  int width = 32, height = 32;
  uint32_t argb = 0xFF000000;
  POINT hotSpot{0, 0};
  WORD systemId = 0;  // the system's own (IDC_ARROW's 32512, ...); 0 for a module's
  std::vector<uint32_t> pixels;  // width x height straight ARGB words; empty: the flat argb
};
std::optional<IconLook> IconLookOf(HICON icon);
// An icon's straight ARGB pixel drawn over a 0xRRGGBB colour: the 0xRRGGBB seen.
inline uint32_t BlendOver(uint32_t argb, uint32_t rgb) {
  const uint32_t a = argb >> 24;
  uint32_t seen = 0;
  for (int shift : {16, 8, 0}) {
    const uint32_t c = (argb >> shift) & 0xFF, under = (rgb >> shift) & 0xFF;
    seen |= ((c * a + under * (255 - a) + 127) / 255) << shift;
  }
  return seen;
}
// The icon a top-level window shows the desktop: its big icon (WM_SETICON),
// else its small one, else its class's; null for none.
HICON WindowIcon(HWND top);

// Input from the screen, placed in the input part of the target window's
// thread queue as the raw input thread would place it. A mouse message
// (`keys` the MK_ flags after the event, `at` in the top-level window) goes to
// the window under the pointer (the deepest visible child); a key message to
// the focus window of the top-level window's thread. `screen`, where known,
// is the pointer's point on the screen: the message's point and the
// cursor's place, whether or not the window has moved since the screen
// showed it where `at` was read (its own move loop follows that point);
// without it, `at` from where the window is now.
void DeliverMouse(HWND top, UINT message, WPARAM keys, POINT at, std::optional<POINT> screen = std::nullopt);
// The pointer left the top-level window for a point on no window (screen coordinates).
void DeliverLeave(HWND top, int screenX, int screenY);
// What a key pressed on the screen's keyboard types in the desktop's layout
// with the modifiers held then (Ctrl and Alt aside): nothing, a dead key's
// own character (it waits for the next key), or one or two characters (a
// letter composed with the dead key before it, or that dead key's character
// then the key's own when they do not combine). `altGr`: typed with the
// layout's third-level key (AltGr) held, which a program sees as Ctrl+Alt.
struct KeyText {
  enum class Kind : uint8_t { Nothing, Dead, Characters };
  Kind kind = Kind::Nothing;
  uint8_t count = 0;  // characters in `characters` (1 for a dead key)
  bool altGr = false;
  char32_t characters[2] = {};
};

// A key (virtualKey 0: nothing) with its scan code, whether it is an
// extended key, and what it types (a key pressed, not one released).
void DeliverKey(HWND top, bool down, UINT virtualKey, UINT scanCode = 0, bool extended = false,
                const KeyText& text = {});

// The keys down on the screen's keyboard as a top-level window gets the
// keyboard focus, at that point of the input: each virtual key the keyboard
// has, with whether any of its keys is down. The keys down now
// (GetAsyncKeyState) are brought up to it at once, those of the window's
// thread (GetKeyState) once the thread has read the keys given before it,
// as Windows brings a thread's keys up to date when its window is
// activated: a key released while another program had the keyboard (a
// window manager's grab) is up, and a key typed before, still unread,
// types with the modifiers held then, not with those held at the focus.
void DeliverKeyboardState(HWND top, const std::vector<std::pair<UINT, bool>>& keys);

// What a desktop's window manager did to a managed top-level window, told
// to the window's thread as Windows tells it: a move as SetWindowPos would
// make it (WM_WINDOWPOSCHANGED, WM_MOVE), a minimise and a restore as the
// system commands (WM_SIZE, the owned pop-ups hidden and shown), the
// keyboard focus given or taken as an activation (WM_ACTIVATE, WM_SETFOCUS,
// WM_KILLFOCUS). A move, from `from` to `at`, is taken only while the
// window is still at `from`: a place the program gave it since is newer.
enum class ManagerChange { Moved, Minimized, Restored, Activated, Deactivated };
void DeliverManagerChange(HWND top, ManagerChange change, POINT at = {}, POINT from = {});

// --- The notification area's side (shell32) ---

// An icon of this process's notification area.
struct NotifyIcon {
  HWND window = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  HICON icon = nullptr;
  std::string tip;  // UTF-8, as a window's title
};
// The live icons, in the order they were added (none without shell32).
std::vector<NotifyIcon> NotifyIcons();
// The user's mouse on an icon, as the shell delivers it: the cursor at
// `screen`, then the icon's callback message (wParam the id, lParam the
// mouse message) posted to its window.
void DeliverNotifyIconMouse(HWND window, UINT id, UINT mouseMessage, POINT screen);
struct NotifyIconSide {
  std::vector<NotifyIcon> (*list)() = nullptr;
  void (*mouse)(HWND window, UINT id, UINT mouseMessage, POINT screen) = nullptr;
};
// shell32 gives its side as the program starts.
bool SetNotifyIconSide(NotifyIconSide side);

// --- The clipboard's side on the screen (the presenter's and user32's) ---

// What the screen's clipboard selection holds for a program's read: the
// machine's own clipboard (no owner, this program's or the machine's claim),
// another client's text (UTF-8), or nothing (it did not answer in time,
// answered no text, or too much).
enum class ScreenClipboardRead { Machine, Text, Nothing };
struct ScreenClipboardSide {
  // Claims the selection for the machine's clipboard: the window that holds it (0: none).
  uint32_t (*claim)() = nullptr;
  // `machineClaim`: the window that claimed it for the machine's current data.
  ScreenClipboardRead (*read)(uint32_t machineClaim, std::string* utf8) = nullptr;
};
// The presenter gives its side while it runs (empty when it stops).
void SetScreenClipboardSide(ScreenClipboardSide side);
// Without a presenter: claim 0, read Machine.
uint32_t ClaimScreenClipboard();
ScreenClipboardRead ReadScreenClipboard(uint32_t machineClaim, std::string* utf8);
// The machine's clipboard text as UTF-8 for the screen's other clients
// (false: it holds no text); user32 gives it as the program starts.
bool SetClipboardTextSource(bool (*text)(std::string* utf8));
bool ClipboardTextForScreen(std::string* utf8);

// --- The drawing side (gdi32) ---

// The generation of a top-level window's surface if it was drawn and has this
// size; it grows with every change.
std::optional<uint64_t> SurfaceGeneration(HWND top, int width, int height);
// Copies the surface's 32-bit rows (width * 4 bytes each) into `pixels`;
// false when it has no surface of this size.
bool CopySurface(HWND top, int width, int height, void* pixels, uint64_t* generation);
// The window's region as rectangles in window coordinates; false when it has none.
bool WindowRegionRects(HWND window, std::vector<RECT>* rects);

}  // namespace w32::display
