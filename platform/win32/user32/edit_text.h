// The Edit class's text model: the selection (its end is the caret), the
// first character a scrolled single-line box shows, the single-level undo,
// and what fits: the text limit and, in a single-line box without
// ES_AUTOHSCROLL, the width painted inside its margins.
#pragma once
#include <windows.h>

#include <string>
#include <utility>

#include "w32internal/user32/controls.h"

namespace w32::user {

// The kind of a change: a run of one kind (letters typed, keys deleting)
// is one change to undo.
enum class EditChange { Typed, Deleted, Other };

struct EditState {
  int SelStart = 0, SelEnd = 0;  // SelEnd is the caret
  int First = 0;                 // the first character shown
  size_t Limit = 30000;
  WPARAM Font = 0;
  bool Dragging = false;
  // Single-level undo: the text and selection as they were before the last
  // change; an undo swaps them with the present ones, so a second undo redoes.
  bool CanUndo = false;
  std::string UndoText;
  int UndoStart = 0, UndoEnd = 0;
  bool InRun = false;  // the last action was a change of kind Run
  EditChange Run = EditChange::Other;
};

ControlStates<EditState>& EditStates();
std::string EditText(HWND edit);
bool EditReadOnly(HWND edit);
bool EditSingleLine(HWND edit);

// The edit's font selected into a DC of its own, for measuring its text as
// it is painted.
class EditMeasure {
 public:
  explicit EditMeasure(HWND edit);
  ~EditMeasure();
  EditMeasure(const EditMeasure&) = delete;
  EditMeasure& operator=(const EditMeasure&) = delete;
  // The width of text[from, to).
  int Width(const std::string& text, int from, int to) const;
  int AreaWidth() const { return area_.right - area_.left; }
  const RECT& Area() const { return area_; }

 private:
  HWND edit_;
  HDC dc_;
  HGDIOBJ old_;
  RECT area_;
};

// Replaces the selection with as much of `with` as the limit and the box's
// width take (EN_MAXTEXT when some is refused), the caret after it;
// EN_UPDATE and EN_CHANGE when the text changed. False when nothing changed.
bool ReplaceEditSelection(HWND edit, EditState& s, const std::string& with, EditChange kind);
// The same for the letters [from, to) (a key deleting beside the caret); an
// undo brings back the selection as it was.
bool ReplaceEditRange(HWND edit, EditState& s, int from, int to, const std::string& with, EditChange kind);
// Swaps the text with the undo buffer's; false when there is nothing to undo.
bool UndoEdit(HWND edit, EditState& s);
// Scrolls a single-line ES_AUTOHSCROLL box so that the caret shows, with no
// room left empty at the right while text is hidden at the left.
void ScrollEditToCaret(HWND edit, EditState& s);
// The letter boundary nearest `x` (client coordinates) on the line shown.
int EditCharacterAt(HWND edit, const EditState& s, int x);
// Any action but a change ends the run of typing or deleting.
inline void EndEditRun(EditState& s) { s.InRun = false; }

// Word moves as Ctrl+Left and Ctrl+Right make them: to the start of this or
// the previous word, to the start of the next; words are parted by spaces.
int PreviousWordStart(const std::string& text, int from);
int NextWordStart(const std::string& text, int from);
// The word under `at` with the spaces after it, as a double click selects it.
std::pair<int, int> WordAround(const std::string& text, int at);

}  // namespace w32::user
