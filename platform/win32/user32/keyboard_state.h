// The keyboard's state as USER keeps it: the keys down now (the async state,
// as keys arrive from the screen) and, per thread, the keys down as of the
// key messages it has read (GetKeyState), plus the text each key of the
// screen's keyboard types, which TranslateMessage turns into characters.
#pragma once
#include <windows.h>
#include <winuser_keys.h>

#include <utility>
#include <vector>

namespace w32::user {

// A key from the screen, as it arrives.
void NoteKeyArrived(UINT virtualKey, bool down);
bool KeyDownNow(UINT virtualKey);
// The screen's keyboard at a point of its input (each virtual key it has,
// down or not): the keys down now, as it arrives, and the keys of a thread
// once the thread has read every key that came before it.
using KeyboardKeys = std::vector<std::pair<UINT, bool>>;
void SetKeysDownNow(const KeyboardKeys& keys);
void SetThreadKeys(DWORD thread, const KeyboardKeys& keys);
// A key message the thread just took from its queue.
void NoteKeyRead(DWORD thread, const MSG& message);
// What a key (by scan code) types, plain and with Shift (0: nothing).
void SetKeyText(UINT scanCode, char plain, char shifted);
// The character a key-down message types for the reading thread, 0 for none.
char CharacterOfKey(const MSG& keyDown);

}  // namespace w32::user
