// Keys from X as Windows' key messages, with what they type in the
// desktop's layout.
#include "presenter/x_keyboard.h"

#include <ksim/unicode.h>
#include <winuser_keys.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "presenter/x_virtual_keys.h"

// After the Windows headers: X's macros would change them.
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

namespace w32::presenter {
namespace {

using w32::display::KeyText;

// The scan codes Windows gives AltGr's two keys: left Ctrl, and right Alt (extended).
constexpr UINT kLeftControlScan = 0x1D, kRightAltScan = 0x38;
constexpr unsigned kShortcutModifiers = ControlMask | Mod1Mask | Mod4Mask;

bool IsDeadKeysym(KeySym keysym) { return keysym >= XK_dead_grave && keysym <= 0xFE8F; }

// The locale whose compose rules join dead keys: the environment's, as an X
// program's input method takes it.
std::string ComposeLocale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

char32_t FirstCharacterOf(const char* utf8) {
  const std::u16string wide = ksim::Utf8ToUtf16(utf8);
  size_t at = 0;
  char32_t c = 0;
  return ksim::NextUtf16(wide, &at, &c) ? c : 0;
}

// What a compose state came to: the symbol's character, else its text's first.
char32_t ComposedCharacter(xkb_compose_state* state) {
  if (const char32_t c = xkb_keysym_to_utf32(xkb_compose_state_get_one_sym(state)); c != 0) return c;
  char utf8[64] = {};
  xkb_compose_state_get_utf8(state, utf8, sizeof utf8);
  return FirstCharacterOf(utf8);
}

KeyText Characters(bool altGr, char32_t first, char32_t second = 0) {
  KeyText text;
  text.altGr = altGr;
  for (const char32_t c : {first, second}) {
    if (c != 0) text.characters[text.count++] = c;
  }
  if (text.count != 0) text.kind = KeyText::Kind::Characters;
  return text;
}

}  // namespace

XKeyboard::XKeyboard(Display* display) : display_(display) {
  ReadMap();
  context_ = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  if (context_ == nullptr) return;
  // Without rules for the locale the dead keys type their own characters.
  for (const std::string& locale : {ComposeLocale(), std::string("C")}) {
    rules_ = xkb_compose_table_new_from_locale(context_, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (rules_ != nullptr) break;
  }
  if (rules_ == nullptr) return;
  compose_ = xkb_compose_state_new(rules_, XKB_COMPOSE_STATE_NO_FLAGS);
  scratch_ = xkb_compose_state_new(rules_, XKB_COMPOSE_STATE_NO_FLAGS);
}

// Xlib reads the server's map at its first lookup and asks to hear of
// changes only after that, in a request that leaves with the connection's
// next: a change in between went unheard for good, and keys typed the old
// map's symbols (seen as a window took the keyboard while another client
// changed the map). Read it now, then every key again behind that request,
// so each change is either read or heard.
void XKeyboard::ReadMap() {
  int first = 0, last = 0;
  XDisplayKeycodes(display_, &first, &last);
  XkbKeycodeToKeysym(display_, static_cast<KeyCode>(first), 0, 0);
  XMappingEvent all{};
  all.type = MappingNotify;
  all.display = display_;
  all.request = MappingKeyboard;
  all.first_keycode = first;
  all.count = last - first + 1;
  XRefreshKeyboardMapping(&all);
}

XKeyboard::~XKeyboard() {
  xkb_compose_state_unref(scratch_);
  xkb_compose_state_unref(compose_);
  xkb_compose_table_unref(rules_);
  xkb_context_unref(context_);
}

unsigned long XKeyboard::FirstLevelKeysym(const XKeyEvent& key) const {
  XKeyEvent copy = key;
  KeySym keysym = XLookupKeysym(&copy, 0);
  // The keypad's digits with Num Lock on.
  const KeySym second = XLookupKeysym(&copy, 1);
  if ((key.state & Mod2Mask) && IsKeypadKey(second)) keysym = second;
  return keysym;
}

void XKeyboard::Deliver(HWND top, const XKeyEvent& key) {
  const bool down = key.type == KeyPress;
  const unsigned long keysym = FirstLevelKeysym(key);
  if (IsAltGrKey(keysym)) {
    altGrDown_ = down;
    // Ctrl first and last, so Alt alone never reads as the menu's key.
    if (down) {
      w32::display::DeliverKey(top, true, VK_CONTROL, kLeftControlScan, false);
      w32::display::DeliverKey(top, true, VK_MENU, kRightAltScan, true);
    } else {
      w32::display::DeliverKey(top, false, VK_MENU, kRightAltScan, true);
      w32::display::DeliverKey(top, false, VK_CONTROL, kLeftControlScan, false);
    }
    return;
  }
  const KeyText text = down ? TextOf(key) : KeyText{};
  UINT virtualKey = VirtualKeyOfKey(keysym, key.keycode);
  if (virtualKey == 0 && text.kind != KeyText::Kind::Nothing) virtualKey = VK_OEM_8;  // a dead key on a spare keycode
  w32::display::DeliverKey(top, down, virtualKey, ScanCodeOfKeycode(key.keycode), IsExtendedKey(keysym), text);
}

KeyText XKeyboard::TextOf(const XKeyEvent& key) {
  XKeyEvent plain = key;
  plain.state = key.state & ~kShortcutModifiers;
  KeySym keysym = NoSymbol;
  char ignored[32];
  XLookupString(&plain, ignored, sizeof ignored, &keysym, nullptr);
  if (keysym == NoSymbol || IsModifierKey(keysym)) return {};
  char32_t own = 0;
  if (keysym == XK_ISO_Left_Tab) {
    own = '\t';  // Shift+Tab
  } else if (keysym != XK_Delete && keysym != XK_KP_Delete) {  // X's Delete types DEL; a PC keyboard's nothing
    own = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
  }
  // A shortcut (Ctrl, Alt or Super held without AltGr) types the key's own
  // character, and a dead key waiting stays for the letter after it.
  const bool shortcut = (key.state & kShortcutModifiers) != 0 && !altGrDown_;
  if (shortcut || compose_ == nullptr) return Characters(altGrDown_, own);
  xkb_compose_state_feed(compose_, static_cast<xkb_keysym_t>(keysym));
  switch (xkb_compose_state_get_status(compose_)) {
    case XKB_COMPOSE_COMPOSING: {
      if (pendingDead_ == 0 && IsDeadKeysym(keysym)) pendingDead_ = SpacingCharacterOf(keysym);
      if (!IsDeadKeysym(keysym) || pendingDead_ == 0) return {};  // the compose key: nothing yet
      KeyText text;
      text.kind = KeyText::Kind::Dead;
      text.altGr = altGrDown_;
      text.count = 1;
      text.characters[0] = pendingDead_;
      return text;
    }
    case XKB_COMPOSE_COMPOSED: {
      const char32_t composed = ComposedCharacter(compose_);
      xkb_compose_state_reset(compose_);
      pendingDead_ = 0;
      return Characters(altGrDown_, composed);
    }
    case XKB_COMPOSE_CANCELLED: {
      // The dead key's character, then the key's own (a second dead key's).
      const char32_t dead = pendingDead_;
      xkb_compose_state_reset(compose_);
      pendingDead_ = 0;
      return Characters(altGrDown_, dead, own != 0 || !IsDeadKeysym(keysym) ? own : SpacingCharacterOf(keysym));
    }
    default:
      return Characters(altGrDown_, own);
  }
}

// A dead key's own character: what it types before a space.
char32_t XKeyboard::SpacingCharacterOf(unsigned long deadKeysym) {
  xkb_compose_state_reset(scratch_);
  xkb_compose_state_feed(scratch_, static_cast<xkb_keysym_t>(deadKeysym));
  xkb_compose_state_feed(scratch_, XKB_KEY_space);
  const char32_t c = xkb_compose_state_get_status(scratch_) == XKB_COMPOSE_COMPOSED ? ComposedCharacter(scratch_) : 0;
  xkb_compose_state_reset(scratch_);
  return c;
}

void XKeyboard::MappingChanged(XMappingEvent* event) { XRefreshKeyboardMapping(event); }

void XKeyboard::DeliverState(HWND top, const char (&keymap)[32]) {
  int first = 0, last = 0;
  XDisplayKeycodes(display_, &first, &last);
  // A virtual key is down when any key that gives it is (left or right Alt; AltGr's Ctrl and Alt).
  std::map<UINT, bool> keys;
  bool altGr = false;
  for (int code = first; code <= last && code < 256; ++code) {
    const bool down = (keymap[code / 8] & (1 << (code % 8))) != 0;
    const KeySym keysym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0);
    if (IsAltGrKey(keysym)) {
      keys[VK_CONTROL] = keys[VK_CONTROL] || down;
      keys[VK_MENU] = keys[VK_MENU] || down;
      altGr = altGr || down;
      continue;
    }
    const UINT key = VirtualKeyOfKey(keysym, static_cast<unsigned>(code));
    if (key == 0) continue;
    keys[key] = keys[key] || down;
  }
  altGrDown_ = altGr;
  w32::display::DeliverKeyboardState(top, std::vector<std::pair<UINT, bool>>(keys.begin(), keys.end()));
}

}  // namespace w32::presenter
