// The gallery's skinned window: a popup with rounded corners and a notch cut
// by its region, a title bar that drags (HTCAPTION) and a close box, and the
// exhibits drawn in a grid through an off-screen bitmap.
#pragma once
#include <windows.h>

namespace gallery {

constexpr int kWidth = 420;
constexpr int kHeight = 300;
constexpr RECT kTitleBar{0, 0, kWidth, 28};
constexpr RECT kCloseBox{kWidth - 26, 6, kWidth - 10, 22};
constexpr int kCornerRadius = 14;
// Cut out of the bottom-right corner, to show the region at work.
constexpr RECT kNotch{kWidth - 60, kHeight - 24, kWidth, kHeight};
constexpr COLORREF kTitleColor = RGB(24, 48, 96);
constexpr COLORREF kTitleText = RGB(255, 255, 255);
constexpr const char* kTitle = "Kestrel drawing gallery";

// The window's shape: a rounded rectangle less the notch.
HRGN MakeGalleryRegion();
// Registers the class (once) and makes the visible window at (x, y).
HWND CreateGalleryWindow(int x, int y);

}  // namespace gallery
