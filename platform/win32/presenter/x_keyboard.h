// The desktop's keyboard for the program's windows: each key event becomes
// the key message a Windows layout gives the key (see x_virtual_keys.h),
// with what it types in the desktop's own layout with the modifiers held
// then (Shift, Caps Lock, AltGr, the layout's group): X's keyboard map,
// read anew when another client changes it, gives the symbol, and the
// locale's compose rules join a dead key with the key after it. AltGr
// reaches the program as Windows reports it: left Ctrl with right Alt.
#pragma once
#include <windows.h>

#include "display/display.h"

// After the Windows headers: Xlib's macros (Status, None, Bool) would change them.
#include <X11/Xlib.h>

struct xkb_context;
struct xkb_compose_table;
struct xkb_compose_state;

namespace w32::presenter {

class XKeyboard {
 public:
  explicit XKeyboard(Display* display);
  ~XKeyboard();
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  // A key pressed or released in a top-level window of ours.
  void Deliver(HWND top, const XKeyEvent& key);
  // The keyboard map changed (MappingNotify): keys from the next one on
  // follow the new map.
  void MappingChanged(XMappingEvent* event);
  // The keys down (a KeymapNotify's vector: one bit a keycode) as a
  // top-level window gets the keyboard focus.
  void DeliverState(HWND top, const char (&keymap)[32]);

 private:
  void ReadMap();
  // What a key pressed types with the state it was pressed in (Ctrl, Alt
  // and Super aside), fed to the compose rules in the order keys come.
  w32::display::KeyText TextOf(const XKeyEvent& key);
  unsigned long FirstLevelKeysym(const XKeyEvent& key) const;
  char32_t SpacingCharacterOf(unsigned long deadKeysym);

  Display* display_;
  xkb_context* context_ = nullptr;
  xkb_compose_table* rules_ = nullptr;
  xkb_compose_state* compose_ = nullptr;
  xkb_compose_state* scratch_ = nullptr;  // a dead key's own character
  char32_t pendingDead_ = 0;              // the character of the dead key waiting
  bool altGrDown_ = false;
};

}  // namespace w32::presenter
