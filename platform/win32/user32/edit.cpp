// The "Edit" class: a line (or lines) of text typed in at the caret, the
// selection replaced by what is typed; read-only edits select and copy but
// take no typing. The mouse places the caret and selects; the keys move by
// letters and words, copy, cut, paste and undo; a right click or the menu
// key opens the edit menu. The parent hears EN_UPDATE and EN_CHANGE for
// every change, EN_MAXTEXT for what is refused, focus changes too.
#include <winuser_keys.h>

#include <algorithm>
#include <string>

#include "user32/control_paint.h"
#include "user32/edit_menu.h"
#include "user32/edit_text.h"
#include "w32internal/user32/controls.h"

namespace w32::user {

namespace {

// The control characters that WM_CHAR carries for Ctrl with these letters.
constexpr char kCopyKey = 0x03, kCutKey = 0x18, kPasteKey = 0x16, kUndoKey = 0x1A;  // Ctrl+C, X, V, Z

// The caret moved (and with Shift the selection with it): shown where it went.
void Moved(HWND edit, EditState& s) {
  // Called after every caret or selection change: ends the current edit run, scrolls the caret
  // into view and repaints the whole control.
  EndEditRun(s);
  ScrollEditToCaret(edit, s);
  InvalidateRect(edit, nullptr, TRUE);
}

void MoveCaret(HWND edit, EditState& s, WPARAM key) {
  const std::string text = EditText(edit);
  const int length = static_cast<int>(text.size());
  // The caret is the selection's end; with Shift it moves alone, the start staying as the anchor.
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const bool words = GetKeyState(VK_CONTROL) < 0;
  // With Shift or Ctrl the move starts at the caret. Without them, Left starts at the selection's
  // lower end and the other keys at its higher end, so a selection of 2..6 goes to 1 with Left and
  // to 7 with Right.
  const int from = shift || words       ? s.SelEnd
                   : key == VK_LEFT     ? std::min(s.SelStart, s.SelEnd)
                                        : std::max(s.SelStart, s.SelEnd);
  int caret = 0;
  switch (key) {
    case VK_LEFT: caret = words ? PreviousWordStart(text, from) : std::max(from - 1, 0); break;
    case VK_RIGHT: caret = words ? NextWordStart(text, from) : std::min(from + 1, length); break;
    case VK_HOME: caret = 0; break;
    // The default case is VK_END, the only other key OnKeyDown passes.
    default: caret = length; break;
  }
  s.SelEnd = caret;
  // Without Shift the selection collapses onto the new caret.
  if (!shift) s.SelStart = caret;
  Moved(edit, s);
}

LRESULT OnChar(HWND edit, char c) {
  // The Ctrl keys come before the read-only check, so copying works in a read-only edit; cut,
  // paste and undo apply their own checks.
  switch (c) {
    case kCopyKey: SendMessageA(edit, WM_COPY, 0, 0); return 0;
    case kCutKey: SendMessageA(edit, WM_CUT, 0, 0); return 0;
    case kPasteKey: SendMessageA(edit, WM_PASTE, 0, 0); return 0;
    case kUndoKey: SendMessageA(edit, WM_UNDO, 0, 0); return 0;
    default: break;
  }
  if (EditReadOnly(edit)) return 0;
  auto s = EditStates().Of(edit);
  if (c == '\b') {
    // No selection: the letter before the caret.
    const int a = std::min(s->SelStart, s->SelEnd), b = std::max(s->SelStart, s->SelEnd);
    ReplaceEditRange(edit, *s, a == b ? a - 1 : a, b, "", EditChange::Deleted);
  } else if (static_cast<unsigned char>(c) >= 0x20 || (c == '\r' && !EditSingleLine(edit))) {
    ReplaceEditSelection(edit, *s, c == '\r' ? "\r\n" : std::string(1, c), EditChange::Typed);
  }
  return 0;
}

LRESULT OnKeyDown(HWND edit, WPARAM key) {
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  switch (key) {
    case VK_DELETE: {
      // Shift+Delete cuts; Ctrl+Insert copies and Shift+Insert pastes.
      if (shift) {
        SendMessageA(edit, WM_CUT, 0, 0);
        return 0;
      }
      if (EditReadOnly(edit)) return 0;
      // No selection: the letter after the caret.
      auto s = EditStates().Of(edit);
      const int a = std::min(s->SelStart, s->SelEnd), b = std::max(s->SelStart, s->SelEnd);
      ReplaceEditRange(edit, *s, a, a == b ? b + 1 : b, "", EditChange::Deleted);
      return 0;
    }
    case VK_INSERT:
      if (GetKeyState(VK_CONTROL) < 0) {
        SendMessageA(edit, WM_COPY, 0, 0);
      } else if (shift) {
        SendMessageA(edit, WM_PASTE, 0, 0);
      }
      return 0;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_HOME:
    case VK_END:
      MoveCaret(edit, *EditStates().Of(edit), key);
      return 0;
    default: return 0;
  }
}

// A click takes the focus and places the caret; with Shift it extends the selection from its
// start. Capture keeps drag moves coming when the pointer leaves the control.
void OnButtonDown(HWND edit, WPARAM keys, int x) {
  if (GetFocus() != edit) SetFocus(edit);
  auto s = EditStates().Of(edit);
  const int at = EditCharacterAt(edit, *s, x);
  s->SelEnd = at;
  if (!(keys & MK_SHIFT)) s->SelStart = at;
  s->Dragging = true;
  SetCapture(edit);
  Moved(edit, *s);
}

void OnMouseMove(HWND edit, int x) {
  auto s = EditStates().Of(edit);
  // Moves count only during a drag that still holds the capture; a move that lands on the same
  // character causes no repaint.
  if (!s->Dragging || GetCapture() != edit) return;
  const int at = EditCharacterAt(edit, *s, x);
  if (at == s->SelEnd) return;
  s->SelEnd = at;
  Moved(edit, *s);
}

void SelectWord(HWND edit, int x) {
  auto s = EditStates().Of(edit);
  // A double click selects the word around the clicked character.
  const auto [start, end] = WordAround(EditText(edit), EditCharacterAt(edit, *s, x));
  s->SelStart = start;
  s->SelEnd = end;
  Moved(edit, *s);
}

}  // namespace

// Per-window state lives in EditStates and is forgotten at WM_NCDESTROY.
LRESULT CALLBACK EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      const LONG style = GetWindowLongA(edit, GWL_STYLE);
      // A multiline edit with ES_WANTRETURN asks for all keys, so Enter reaches it.
      if ((style & ES_MULTILINE) && (style & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_CHAR:
      return OnChar(edit, static_cast<char>(wParam));
    case WM_KEYDOWN:
      return OnKeyDown(edit, wParam);
    case EM_GETSEL: {
      // The selection's two ends in order, whichever the caret is at.
      auto s = EditStates().Of(edit);
      const int a = std::min(s->SelStart, s->SelEnd), b = std::max(s->SelStart, s->SelEnd);
      // Each non-zero parameter is a DWORD pointer that receives one end. The return packs each
      // end into 16 bits, so 3 and 10 give 0x000A0003.
      if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(a);
      if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(b);
      return MAKELRESULT(a, b);
    }
    case EM_SETSEL: {
      auto s = EditStates().Of(edit);
      const int length = GetWindowTextLengthA(edit);
      int a = static_cast<int>(wParam), b = static_cast<int>(lParam);
      // A start of -1 collapses the selection onto the clamped caret. An end of -1 means the
      // text's length, so (0,-1) selects everything.
      if (a == -1) {
        s->SelStart = s->SelEnd = std::clamp(s->SelEnd, 0, length);  // -1: no selection
      } else {
        if (b == -1) b = length;
        s->SelStart = std::clamp(a, 0, length);
        s->SelEnd = std::clamp(b, 0, length);
      }
      Moved(edit, *s);
      return 0;
    }
    case EM_REPLACESEL: {
      auto s = EditStates().Of(edit);
      ReplaceEditSelection(edit, *s, lParam != 0 ? reinterpret_cast<LPCSTR>(lParam) : "", EditChange::Other);
      // A wParam of FALSE leaves nothing to undo.
      if (!wParam) s->CanUndo = false;  // asked not to be undoable
      return 0;
    }
    case EM_CANUNDO:
      return EditStates().Of(edit)->CanUndo && !EditReadOnly(edit) ? TRUE : FALSE;
    case EM_UNDO:
    case WM_UNDO: {
      // A read-only edit never undoes.
      const bool undone = !EditReadOnly(edit) && UndoEdit(edit, *EditStates().Of(edit));
      // A single-line edit answers EM_UNDO with TRUE whatever it did.
      return undone || (message == EM_UNDO && EditSingleLine(edit)) ? TRUE : FALSE;
    }
    case EM_EMPTYUNDOBUFFER: {
      auto s = EditStates().Of(edit);
      s->CanUndo = false;
      s->UndoText.clear();
      EndEditRun(*s);
      return 0;
    }
    case WM_COPY:
      CopyEditSelection(edit, *EditStates().Of(edit));
      return 0;
    case WM_CUT:
    case WM_CLEAR: {
      if (EditReadOnly(edit)) return 0;
      auto s = EditStates().Of(edit);
      // With nothing selected, cut and clear do nothing. Cut deletes only when the copy succeeded.
      if (s->SelStart == s->SelEnd) return 0;
      if (message == WM_CUT && !CopyEditSelection(edit, *s)) return 0;
      ReplaceEditSelection(edit, *s, "", EditChange::Other);
      return 0;
    }
    case WM_PASTE:
      if (!EditReadOnly(edit)) PasteIntoEdit(edit, *EditStates().Of(edit));
      return 0;
    case EM_SETREADONLY: {
      const LONG style = GetWindowLongA(edit, GWL_STYLE);
      SetWindowLongA(edit, GWL_STYLE, wParam ? style | ES_READONLY : style & ~ES_READONLY);
      return TRUE;
    }
    case EM_LIMITTEXT:
      // Zero sets the largest limit, 0x7FFFFFFE.
      EditStates().Of(edit)->Limit = wParam == 0 ? 0x7FFFFFFE : static_cast<size_t>(wParam);
      return 0;
    case WM_SETTEXT: {
      // The default procedure stores the text first. The selection, the first shown position and
      // the undo are then reset, and only a single-line edit notifies its parent of the change.
      const LRESULT r = DefWindowProcA(edit, message, wParam, lParam);
      auto s = EditStates().Of(edit);
      s->SelStart = s->SelEnd = s->First = 0;
      s->CanUndo = false;
      s->UndoText.clear();
      EndEditRun(*s);
      InvalidateRect(edit, nullptr, TRUE);
      if (EditSingleLine(edit)) {
        NotifyParent(edit, EN_UPDATE);
        NotifyParent(edit, EN_CHANGE);
      }
      return r;
    }
    case WM_LBUTTONDOWN:
      OnButtonDown(edit, wParam, static_cast<short>(LOWORD(lParam)));
      return 0;
    case WM_LBUTTONDBLCLK:
      SelectWord(edit, static_cast<short>(LOWORD(lParam)));
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(edit, static_cast<short>(LOWORD(lParam)));
      return 0;
    case WM_LBUTTONUP: {
      auto s = EditStates().Of(edit);
      // Releases only a capture this edit still holds; the drag ends either way.
      if (s->Dragging && GetCapture() == edit) ReleaseCapture();
      s->Dragging = false;
      return 0;
    }
    case WM_CAPTURECHANGED:
      // A lost capture also ends a drag, so later moves stop selecting.
      EditStates().Of(edit)->Dragging = false;
      return 0;
    case WM_CONTEXTMENU:
      ShowEditMenu(edit, lParam);
      return 0;
    case WM_PAINT: {
      auto s = EditStates().Of(edit);
      // The focus decides whether the caret is drawn.
      PaintEditText(edit, s->SelStart, s->SelEnd, s->First, GetFocus() == edit);
      return 0;
    }
    case WM_SETFOCUS:
      InvalidateRect(edit, nullptr, TRUE);  // the caret shows
      NotifyParent(edit, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      InvalidateRect(edit, nullptr, TRUE);
      NotifyParent(edit, EN_KILLFOCUS);
      return 0;
    case WM_SETFONT:
      // The font handle is only kept, to be returned by WM_GETFONT.
      EditStates().Of(edit)->Font = wParam;
      return 0;
    case WM_GETFONT:
      return static_cast<LRESULT>(EditStates().Of(edit)->Font);
    case WM_NCDESTROY:
      // The state is dropped before default processing finishes the window.
      EditStates().Forget(edit);
      return DefWindowProcA(edit, message, wParam, lParam);
    default:
      return DefWindowProcA(edit, message, wParam, lParam);
  }
}

}  // namespace w32::user
