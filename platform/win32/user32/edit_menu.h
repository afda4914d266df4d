// The Edit class and the clipboard: the selection copied as CF_TEXT, the
// clipboard's text pasted over it, and the edit menu a right click or the
// menu key opens (Undo, Cut, Copy, Paste, Delete, Select All).
#pragma once
#include <windows.h>

#include "user32/edit_text.h"

namespace w32::user {

// False when there is no selection or the clipboard could not be had.
bool CopyEditSelection(HWND edit, const EditState& s);
// The clipboard's text over the selection; a single-line box takes it up to
// its first line break.
void PasteIntoEdit(HWND edit, EditState& s);
// WM_CONTEXTMENU: the menu at `at` (screen coordinates), or at the caret
// when it is -1 (the keyboard's menu key or Shift+F10); the command chosen
// is carried out.
void ShowEditMenu(HWND edit, LPARAM at);

}  // namespace w32::user
