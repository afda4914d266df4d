// The standard controls' plain look: a face in the system colours (or the
// brush the parent answers WM_CTLCOLOR* with), a sunken or raised edge, and
// the text in the control's font.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace w32::user {

// Starts painting a control: its font selected, the parent asked for the
// colours (`colorMessage`), the face filled. The caller draws, then EndPaint.
HDC BeginControlPaint(HWND control, PAINTSTRUCT* paint, UINT colorMessage, int defaultFace);
// The control's font (WM_GETFONT, else the GUI font) into `dc`; the one it replaced.
HGDIOBJ SelectControlFont(HDC dc, HWND control);
void DrawControlText(HDC dc, HWND control, RECT area, UINT format);
void PaintPushButton(HWND button, bool pushed, bool focused);
void PaintCheckButton(HWND button, UINT check, bool radio);
void PaintStaticText(HWND control);
// Where an edit shows its text: inside its edge and margins.
RECT EditTextArea(HWND edit);
// A single-line edit shows its text from character `first` at the top of
// its area (risen into the line's internal leading where the area is
// shorter than the line), cut at the area's edges, and, focused, its
// selection highlighted and its caret at `selEnd`, the selection's moving
// end, both over the line's rows.
void PaintEditText(HWND edit, int selStart, int selEnd, int first, bool focused);
void PaintComboBox(HWND combo, const std::string& text);
// A combo box's dropped list: `rows` from `top`, the `highlight` one in the
// highlight colours, in the combo's font.
void PaintComboList(HWND list, HFONT font, const std::vector<std::string>& rows, int top, int highlight,
                    int itemHeight);

}  // namespace w32::user
