// The Edit class's clipboard commands and its menu. What the clipboard
// holds may come from another program: it is read no further than its
// block's size, its first NUL or, in a single-line box, its first line break.
#include "user32/edit_menu.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace w32::user {

namespace {

// The edit menu's items are the messages they send (EM_SETSEL: select all).
struct MenuItem {
  UINT command;  // 0: a separator
  const char* text;
};
constexpr MenuItem kMenu[] = {
    {EM_UNDO, "&Undo"}, {0, nullptr},         {WM_CUT, "Cu&t"},     {WM_COPY, "&Copy"},
    {WM_PASTE, "&Paste"}, {WM_CLEAR, "&Delete"}, {0, nullptr}, {EM_SETSEL, "Select &All"},
};

// The text of a CF_TEXT block: up to its NUL, its size, `stopAtLineBreak`'s
// first line break, and `most` characters.
std::string ClipboardText(HANDLE data, bool stopAtLineBreak, size_t most) {
  const auto* bytes = static_cast<const char*>(GlobalLock(data));
  if (bytes == nullptr) return {};
  const size_t size = GlobalSize(data);
  size_t n = 0;
  while (n < size && n < most && bytes[n] != '\0' && !(stopAtLineBreak && (bytes[n] == '\r' || bytes[n] == '\n'))) ++n;
  std::string text(bytes, n);
  GlobalUnlock(data);
  return text;
}

bool CanPaste(HWND edit) { return !EditReadOnly(edit) && IsClipboardFormatAvailable(CF_TEXT); }

// Where the menu opens from the keyboard: under the caret.
POINT CaretPoint(HWND edit, const EditState& s) {
  EditMeasure measure(edit);
  const std::string text = EditText(edit);
  POINT at{measure.Area().left + measure.Width(text, s.First, s.SelEnd), measure.Area().bottom};
  ClientToScreen(edit, &at);
  return at;
}

}  // namespace

bool CopyEditSelection(HWND edit, const EditState& s) {
  const std::string text = EditText(edit);
  const int length = static_cast<int>(text.size());
  const int a = std::clamp(std::min(s.SelStart, s.SelEnd), 0, length);
  const int b = std::clamp(std::max(s.SelStart, s.SelEnd), 0, length);
  if (a == b || !OpenClipboard(edit)) return false;
  EmptyClipboard();
  bool copied = false;
  if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(b - a + 1))) {
    auto* bytes = static_cast<char*>(GlobalLock(block));
    std::memcpy(bytes, text.data() + a, static_cast<size_t>(b - a));
    bytes[b - a] = '\0';
    GlobalUnlock(block);
    copied = SetClipboardData(CF_TEXT, block) != nullptr;
    if (!copied) GlobalFree(block);
  }
  CloseClipboard();
  return copied;
}

void PasteIntoEdit(HWND edit, EditState& s) {
  if (!IsClipboardFormatAvailable(CF_TEXT) || !OpenClipboard(edit)) return;
  std::string text;
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    // One past the limit is enough to tell the parent some was refused.
    text = ClipboardText(data, EditSingleLine(edit), s.Limit + 1);
  }
  CloseClipboard();
  if (!text.empty()) ReplaceEditSelection(edit, s, text, EditChange::Other);
}

void ShowEditMenu(HWND edit, LPARAM at) {
  if (GetFocus() != edit) SetFocus(edit);
  auto s = EditStates().Of(edit);
  const int length = GetWindowTextLengthA(edit);
  const bool readOnly = EditReadOnly(edit);
  const bool selected = s->SelStart != s->SelEnd;
  const bool all = std::min(s->SelStart, s->SelEnd) == 0 && std::max(s->SelStart, s->SelEnd) == length;
  HMENU menu = CreatePopupMenu();
  for (const MenuItem& item : kMenu) {
    bool enabled = true;
    switch (item.command) {
      case EM_UNDO: enabled = SendMessageA(edit, EM_CANUNDO, 0, 0) != FALSE; break;
      case WM_CUT:
      case WM_CLEAR: enabled = selected && !readOnly; break;
      case WM_COPY: enabled = selected; break;
      case WM_PASTE: enabled = CanPaste(edit); break;
      case EM_SETSEL: enabled = !all; break;
      default: break;
    }
    if (item.command == 0) {
      AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuA(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), item.command, item.text);
    }
  }
  POINT where{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  if (where.x == -1 && where.y == -1) where = CaretPoint(edit, *s);
  const UINT command = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, where.x, where.y, 0, edit, nullptr));
  DestroyMenu(menu);
  if (command == EM_SETSEL) {
    SendMessageA(edit, EM_SETSEL, 0, -1);
  } else if (command != 0) {
    SendMessageA(edit, command == EM_UNDO ? WM_UNDO : command, 0, 0);
  }
}

}  // namespace w32::user
