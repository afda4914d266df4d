// Key states: bit 0x80 down, bit 0x01 toggled (Caps Lock, Num Lock). The
// generic Shift, Ctrl and Alt keys stand for their left and right keys.
#include "user32/keyboard_state.h"

#include <array>
#include <map>
#include <mutex>

namespace w32::user {
namespace {

using KeyStates = std::array<BYTE, 256>;

using KeyTexts = std::array<w32::display::KeyText, 256>;  // by scan code

struct Keyboard {
  std::mutex Lock;  // taken last: nothing is called under it
  KeyStates Async{};
  std::map<DWORD, KeyStates> Threads;
  // What the keys a thread read last typed, as the screen's layout gave them.
  std::map<DWORD, KeyTexts> Texts;
};

Keyboard& K() {
  static auto* keyboard = new Keyboard;
  return *keyboard;
}

UINT Generic(UINT key) {
  switch (key) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return key;
  }
}

void Note(KeyStates& states, UINT key, bool down) {
  BYTE& state = states[Generic(key) & 0xFF];
  if (down && !(state & 0x80) && (key == VK_CAPITAL || key == VK_NUMLOCK || key == VK_SCROLL)) state ^= 0x01;
  state = static_cast<BYTE>(down ? state | 0x80 : state & ~0x80);
}

void SetKeys(KeyStates& states, const KeyboardKeys& keys) {
  for (const auto& [key, down] : keys) {
    BYTE& state = states[Generic(key) & 0xFF];
    state = static_cast<BYTE>(down ? state | 0x80 : state & ~0x80);
  }
}

bool IsKeyMessage(UINT message) {
  return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
}

// Keys the screen gives no text for: the fixed ones, and letters, digits
// and space for input made without the screen.
char FixedCharacter(WPARAM key, bool shift) {
  if (key >= 'A' && key <= 'Z') return static_cast<char>(shift ? key : key - 'A' + 'a');
  if (key >= '0' && key <= '9' && !shift) return static_cast<char>(key);
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9) return static_cast<char>('0' + (key - VK_NUMPAD0));
  switch (key) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_ESCAPE: return 0x1B;
    case VK_BACK: return 0x08;
    case VK_TAB: return '\t';
    default: return 0;
  }
}

// The scan code a key message carries.
UINT ScanCodeOf(LPARAM lParam) { return (static_cast<UINT>(lParam) >> 16) & 0xFF; }

// A character of the screen's layout as an ANSI window gets it: through the
// ANSI code page, "?" for one the page lacks.
std::string ToAnsi(char32_t c) {
  if (c == 0) return {};
  if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return "?";
  const WCHAR wide = static_cast<WCHAR>(c);
  char bytes[8] = {};
  const int length = WideCharToMultiByte(CP_ACP, 0, &wide, 1, bytes, sizeof bytes, nullptr, nullptr);
  return length > 0 ? std::string(bytes, static_cast<size_t>(length)) : std::string("?");
}

}  // namespace

void NoteKeyArrived(UINT virtualKey, bool down) {
  std::lock_guard<std::mutex> guard(K().Lock);
  Note(K().Async, virtualKey, down);
}

void SetKeysDownNow(const KeyboardKeys& keys) {
  std::lock_guard<std::mutex> guard(K().Lock);
  SetKeys(K().Async, keys);
}

void SetThreadKeys(DWORD thread, const KeyboardKeys& keys) {
  std::lock_guard<std::mutex> guard(K().Lock);
  SetKeys(K().Threads[thread], keys);
}

bool KeyDownNow(UINT virtualKey) {
  std::lock_guard<std::mutex> guard(K().Lock);
  return (K().Async[Generic(virtualKey) & 0xFF] & 0x80) != 0;
}

void NoteKeyRead(DWORD thread, const MSG& message, const w32::display::KeyText* text) {
  if (!IsKeyMessage(message.message)) return;
  const bool down = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
  std::lock_guard<std::mutex> guard(K().Lock);
  Note(K().Threads[thread], static_cast<UINT>(message.wParam), down);
  if (!down) return;
  K().Texts[thread][ScanCodeOf(message.lParam)] = text != nullptr ? *text : w32::display::KeyText{};
}

TypedCharacters CharactersOfKey(const MSG& keyDown) {
  using w32::display::KeyText;
  const UINT scan = ScanCodeOf(keyDown.lParam);
  KeyText text;
  bool shift = false, control = false, alt = false, caps = false;
  {
    std::lock_guard<std::mutex> guard(K().Lock);
    const DWORD thread = GetCurrentThreadId();
    const KeyStates& states = K().Threads[thread];
    shift = (states[VK_SHIFT] & 0x80) != 0;
    control = (states[VK_CONTROL] & 0x80) != 0;
    alt = (states[VK_MENU] & 0x80) != 0;
    caps = (states[VK_CAPITAL] & 0x01) != 0;
    text = K().Texts[thread][scan];
  }
  const WPARAM key = keyDown.wParam;
  TypedCharacters typed;
  if (control && alt) {
    // Ctrl+Alt is how a program sees AltGr: only what AltGr typed types.
    if (!text.altGr) return typed;
  } else if (control) {
    // Ctrl with a letter types its control character; with other keys, nothing but the fixed ones.
    if (key >= 'A' && key <= 'Z') typed.characters = std::string(1, static_cast<char>(key - 'A' + 1));
    if (key == VK_RETURN) typed.characters = "\n";
    if (key == VK_BACK) typed.characters = "\x7F";
    if (key == VK_ESCAPE || key == VK_TAB) typed.characters = std::string(1, FixedCharacter(key, shift));
    return typed;
  }
  if (text.kind == KeyText::Kind::Nothing) {
    // A key made without the screen, or one whose layout types nothing: the
    // fixed characters, Caps Lock swapping the case of letters only.
    char c = FixedCharacter(key, shift);
    if (caps && key >= 'A' && key <= 'Z') c = static_cast<char>(c ^ 0x20);
    if (c != 0) typed.characters = std::string(1, c);
    return typed;
  }
  typed.dead = text.kind == KeyText::Kind::Dead;
  for (uint8_t i = 0; i < text.count && i < 2; ++i) typed.characters += ToAnsi(text.characters[i]);
  return typed;
}

}  // namespace w32::user

SHORT GetKeyState(int key) {
  using namespace w32::user;
  std::lock_guard<std::mutex> guard(K().Lock);
  const BYTE state = K().Threads[GetCurrentThreadId()][Generic(static_cast<UINT>(key)) & 0xFF];
  return static_cast<SHORT>(((state & 0x80) ? 0x8000 : 0) | (state & 0x01));
}

SHORT GetAsyncKeyState(int key) {
  using namespace w32::user;
  std::lock_guard<std::mutex> guard(K().Lock);
  return static_cast<SHORT>((K().Async[Generic(static_cast<UINT>(key)) & 0xFF] & 0x80) ? 0x8000 : 0);
}
