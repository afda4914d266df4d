// The keyboard's state as USER keeps it: the keys down now (the async state,
// as keys arrive from the screen) and, per thread, the keys down as of the
// key messages it has read (GetKeyState), plus the text each key of the
// screen's keyboard typed, which TranslateMessage turns into characters.
#pragma once
#include <windows.h>
#include <winuser_keys.h>

#include <string>
#include <utility>
#include <vector>

#include "display/display.h"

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
// A key message the thread just took from its queue, with what it typed
// when it came from the screen (null for a key made without the screen).
void NoteKeyRead(DWORD thread, const MSG& message, const w32::display::KeyText* text);
// What a key-down message the reading thread took types, in the ANSI code
// page: its characters in order (none, one or two), or a dead key's own.
struct TypedCharacters {
  bool dead = false;
  std::string characters;
};
TypedCharacters CharactersOfKey(const MSG& keyDown);

}  // namespace w32::user
