// The gallery's skinned window, built as the application's skin toolkit
// builds one: an MFC dialog whose erase handler paints the skin's background
// and whose OnPaint draws its face through a CPaintDC, dragged by its body (a
// caption press posted from its button-down handler), shaped by a region,
// with its own class cursor and an owned panel beside it that follows it
// and hides and shows with its minimise and restore.
#pragma once
#include <windows.h>

namespace gallery {

constexpr WORD kSkinnedDialog = 201, kSkinnedPanelDialog = 202;
constexpr WORD kSkinCursor = 5049;
constexpr uint32_t kSkinCursorArgb = 0xFFF0C040;
constexpr POINT kSkinCursorHotSpot{2, 2};
constexpr int kSkinnedWidth = 260, kSkinnedHeight = 120;
constexpr int kPanelWidth = 110, kPanelGap = 6;  // the panel: right of the window, as tall
// The corners the region cuts, square.
constexpr int kSkinCorner = 8;
// The erase handler: a band across the top and the body below it.
constexpr int kSkinBand = 28;
constexpr COLORREF kSkinBandColor = RGB(36, 66, 120), kSkinBodyColor = RGB(18, 30, 56);
// OnPaint: the face, a bar on the body.
constexpr RECT kSkinFace{20, 50, 150, 96};
constexpr COLORREF kSkinFaceColor = RGB(230, 176, 40);
constexpr COLORREF kPanelColor = RGB(40, 140, 90);
constexpr const char* kSkinnedTitle = "Kestrel skinned window";
// Where the gallery puts it, and the drag its one-shot pictures show it after.
constexpr POINT kSkinnedAt{20, 340};
constexpr POINT kTourDrag{40, 16};

// Makes the skinned window at (x, y) with its panel, both shown.
HWND CreateSkinnedWindow(int x, int y);
// The panel the window owns.
HWND SkinnedPanelOf(HWND window);

}  // namespace gallery
