// The Edit class's text model: what a change keeps of what it is given,
// the undo buffer, the scrolled line and where a point falls on it. Widths
// are measured as PaintEditText draws: the edit's font, its text area.
#include "user32/edit_text.h"

#include <algorithm>

#include "user32/control_paint.h"

namespace w32::user {

namespace {

// The caret is drawn one pixel wide after the last letter: it needs that room too.
constexpr int kCaretWidth = 1;

void SetText(HWND edit, const std::string& text) { DefWindowProcA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())); }

void Changed(HWND edit) {
  InvalidateRect(edit, nullptr, TRUE);
  NotifyParent(edit, EN_UPDATE);
  NotifyParent(edit, EN_CHANGE);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The smallest n in [lo, hi] for which `fits(n)` holds, where it holds from
// some n on; hi when none does.
template <typename Fits>
int FirstFitting(int lo, int hi, Fits fits) {
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (fits(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return hi;
}

}  // namespace

ControlStates<EditState>& EditStates() {
  static auto* states = new ControlStates<EditState>;
  return *states;
}

std::string EditText(HWND edit) {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(edit)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(edit, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool EditReadOnly(HWND edit) { return (GetWindowLongA(edit, GWL_STYLE) & ES_READONLY) != 0; }

bool EditSingleLine(HWND edit) { return (GetWindowLongA(edit, GWL_STYLE) & ES_MULTILINE) == 0; }

EditMeasure::EditMeasure(HWND edit) : edit_(edit), dc_(GetDC(edit)), area_(EditTextArea(edit)) {
  old_ = SelectControlFont(dc_, edit);
}

EditMeasure::~EditMeasure() {
  SelectObject(dc_, old_);
  ReleaseDC(edit_, dc_);
}

int EditMeasure::Width(const std::string& text, int from, int to) const {
  from = std::clamp(from, 0, static_cast<int>(text.size()));
  to = std::clamp(to, from, static_cast<int>(text.size()));
  SIZE extent{};
  GetTextExtentPoint32A(dc_, text.c_str() + from, to - from, &extent);
  return extent.cx;
}

bool ReplaceEditSelection(HWND edit, EditState& s, const std::string& with, EditChange kind) {
  return ReplaceEditRange(edit, s, std::min(s.SelStart, s.SelEnd), std::max(s.SelStart, s.SelEnd), with, kind);
}

bool ReplaceEditRange(HWND edit, EditState& s, int from, int to, const std::string& with, EditChange kind) {
  const std::string text = EditText(edit);
  const int length = static_cast<int>(text.size());
  const int a = std::clamp(from, 0, length);
  const int b = std::clamp(to, a, length);
  const std::string before = text.substr(0, static_cast<size_t>(a));
  const std::string after = text.substr(static_cast<size_t>(b));
  // What the limit leaves room for, then what the width does: the longest start of `with` that fits.
  const size_t kept = before.size() + after.size();
  int take = static_cast<int>(std::min(with.size(), s.Limit > kept ? s.Limit - kept : 0));
  const LONG style = GetWindowLongA(edit, GWL_STYLE);
  if (take > 0 && !(style & (ES_MULTILINE | ES_AUTOHSCROLL))) {
    EditMeasure measure(edit);
    auto refused = [&](int n) {
      const std::string line = before + with.substr(0, static_cast<size_t>(n)) + after;
      return measure.Width(line, 0, static_cast<int>(line.size())) + kCaretWidth > measure.AreaWidth();
    };
    take = FirstFitting(0, take + 1, refused) - 1;
    if (take < 0) take = 0;
  }
  if (take < static_cast<int>(with.size())) NotifyParent(edit, EN_MAXTEXT);
  if (take == 0 && a == b) return false;
  // Typing or deleting on from the last change of the same kind adds to it.
  if (!(s.InRun && s.Run == kind && kind != EditChange::Other)) {
    s.UndoText = text;
    s.UndoStart = s.SelStart;
    s.UndoEnd = s.SelEnd;
    s.CanUndo = true;
  }
  s.InRun = true;
  s.Run = kind;
  SetText(edit, before + with.substr(0, static_cast<size_t>(take)) + after);
  s.SelStart = s.SelEnd = a + take;
  ScrollEditToCaret(edit, s);
  Changed(edit);
  return true;
}

bool UndoEdit(HWND edit, EditState& s) {
  if (!s.CanUndo) return false;
  std::string text = EditText(edit);
  SetText(edit, s.UndoText);
  s.UndoText = std::move(text);
  std::swap(s.SelStart, s.UndoStart);
  std::swap(s.SelEnd, s.UndoEnd);
  const int length = static_cast<int>(GetWindowTextLengthA(edit));
  s.SelStart = std::clamp(s.SelStart, 0, length);
  s.SelEnd = std::clamp(s.SelEnd, 0, length);
  s.InRun = false;
  ScrollEditToCaret(edit, s);
  Changed(edit);
  return true;
}

void ScrollEditToCaret(HWND edit, EditState& s) {
  const LONG style = GetWindowLongA(edit, GWL_STYLE);
  if ((style & ES_MULTILINE) || !(style & ES_AUTOHSCROLL)) {
    s.First = 0;
    return;
  }
  const std::string text = EditText(edit);
  const int length = static_cast<int>(text.size());
  const int caret = std::clamp(s.SelEnd, 0, length);
  EditMeasure measure(edit);
  const int room = measure.AreaWidth() - kCaretWidth;
  // The caret in sight, and the line's end no further left than the area's right edge.
  const int caretShows = FirstFitting(0, caret, [&](int f) { return measure.Width(text, f, caret) <= room; });
  const int endShows = FirstFitting(0, length, [&](int f) { return measure.Width(text, f, length) <= room; });
  s.First = std::clamp(std::min(s.First, caret), caretShows, std::max(caretShows, endShows));
}

int EditCharacterAt(HWND edit, const EditState& s, int x) {
  const std::string text = EditText(edit);
  const int length = static_cast<int>(text.size());
  const int first = std::clamp(s.First, 0, length);
  EditMeasure measure(edit);
  const int offset = x - measure.Area().left;
  // Left of the area, the letter hidden before it: a drag there scrolls back.
  if (offset < 0 && first > 0) return first - 1;
  // The first boundary at or past the point, then the nearer of it and the one before.
  const int past = FirstFitting(first, length, [&](int i) { return measure.Width(text, first, i) >= offset; });
  if (past == first) return first;
  const int before = past - 1;
  return offset - measure.Width(text, first, before) < measure.Width(text, first, past) - offset ? before : past;
}

int PreviousWordStart(const std::string& text, int from) {
  int i = std::clamp(from, 0, static_cast<int>(text.size()));
  while (i > 0 && IsSpace(text[static_cast<size_t>(i - 1)])) --i;
  while (i > 0 && !IsSpace(text[static_cast<size_t>(i - 1)])) --i;
  return i;
}

int NextWordStart(const std::string& text, int from) {
  const int length = static_cast<int>(text.size());
  int i = std::clamp(from, 0, length);
  while (i < length && !IsSpace(text[static_cast<size_t>(i)])) ++i;
  while (i < length && IsSpace(text[static_cast<size_t>(i)])) ++i;
  return i;
}

std::pair<int, int> WordAround(const std::string& text, int at) {
  const int length = static_cast<int>(text.size());
  at = std::clamp(at, 0, length);
  // On the spaces after a word: that word with them.
  int start = at;
  while (start > 0 && IsSpace(text[static_cast<size_t>(start - 1)]) && (start >= length || IsSpace(text[static_cast<size_t>(start)]))) {
    --start;
  }
  while (start > 0 && !IsSpace(text[static_cast<size_t>(start - 1)])) --start;
  return {start, NextWordStart(text, start)};
}

}  // namespace w32::user
