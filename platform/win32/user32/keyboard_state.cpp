// Key states: bit 0x80 down, bit 0x01 toggled (Caps Lock, Num Lock). The
// generic Shift, Ctrl and Alt keys stand for their left and right keys.
#include "user32/keyboard_state.h"

#include <array>
#include <map>
#include <mutex>

namespace w32::user {
namespace {

using KeyStates = std::array<BYTE, 256>;

struct Keyboard {
  std::mutex Lock;  // taken last: nothing is called under it
  KeyStates Async{};
  std::map<DWORD, KeyStates> Threads;
  std::array<char, 256> Plain{}, Shifted{};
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

void NoteKeyRead(DWORD thread, const MSG& message) {
  if (!IsKeyMessage(message.message)) return;
  std::lock_guard<std::mutex> guard(K().Lock);
  Note(K().Threads[thread], static_cast<UINT>(message.wParam),
       message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN);
}

void SetKeyText(UINT scanCode, char plain, char shifted) {
  std::lock_guard<std::mutex> guard(K().Lock);
  K().Plain[scanCode & 0xFF] = plain;
  K().Shifted[scanCode & 0xFF] = shifted;
}

char CharacterOfKey(const MSG& keyDown) {
  const UINT scan = (static_cast<UINT>(keyDown.lParam) >> 16) & 0xFF;
  std::lock_guard<std::mutex> guard(K().Lock);
  const KeyStates& states = K().Threads[GetCurrentThreadId()];
  const bool shift = (states[VK_SHIFT] & 0x80) != 0;
  const bool control = (states[VK_CONTROL] & 0x80) != 0;
  const bool caps = (states[VK_CAPITAL] & 0x01) != 0;
  const WPARAM key = keyDown.wParam;
  char c = scan != 0 ? (shift ? K().Shifted[scan] : K().Plain[scan]) : 0;
  if (c == 0) c = FixedCharacter(key, shift);
  // Caps Lock swaps the case of letters only.
  if (caps && key >= 'A' && key <= 'Z') c = static_cast<char>(c ^ 0x20);
  if (control) {
    // Ctrl with a letter types its control character; with other keys, nothing but the fixed ones.
    if (key >= 'A' && key <= 'Z') return static_cast<char>(key - 'A' + 1);
    if (key == VK_RETURN) return '\n';
    if (key == VK_BACK) return 0x7F;
    return key == VK_ESCAPE || key == VK_TAB ? c : 0;
  }
  return c;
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
