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
void DrawControlText(HDC dc, HWND control, RECT area, UINT format);
void PaintPushButton(HWND button, bool pushed, bool focused);
void PaintCheckButton(HWND button, UINT check, bool radio);
void PaintStaticText(HWND control);
void PaintEditText(HWND edit);
void PaintComboBox(HWND combo, const std::string& text, bool dropped, const std::vector<std::string>& items, int current,
                   int itemHeight);

}  // namespace w32::user
