// Controls of the drawing layer for tests and tools: the screen's DPI, the
// pixels of a window as the system drew them (its top-level surface), a
// window saved as PNG, GDI objects alive for leak checks, and the presenter
// that shows top-level windows on an X display.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace w32sim {

// LOGPIXELSX/LOGPIXELSY (96 by default).
void SetScreenDpi(int dotsPerInch);
// SM_CXSCREEN/SM_CYSCREEN and what follows them (maximised windows, the
// desktop's rectangle): 1920 x 1080 by default (0, 0: back to it). The
// presenter sets its X screen's size while it runs.
void SetScreenSize(int width, int height);
// The work area (SPI_GETWORKAREA): the screen less a desktop's task bars and
// docks. The presenter sets the desktop's while it runs; null: the whole screen.
void SetWorkArea(const RECT* area);
RECT WorkArea();

// A window's pixels (0xAARRGGBB, rows top-down), cut from its top-level
// window's surface; alpha 0 where nothing was drawn or the region cuts.
// False for a window never drawn.
struct WindowImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
bool CaptureWindow(HWND window, WindowImage* image);
// The same, written to a PNG file.
bool SaveWindowPng(HWND window, const std::string& path);
// Reads a PNG file written by the above (or anyone) back as pixels.
bool LoadPng(const std::string& path, WindowImage* image);

// GDI objects made and not deleted (stock objects not counted; DCs counted).
size_t LiveGdiObjectCount();

// The presenter: with an X display it shows every visible top-level window
// as an X window of the same place, size and shape (its region), repainted
// as the window draws, and sends X's mouse and key input to the window
// core. Start returns false (and changes nothing) without a display.
bool StartPresenter(const char* display = nullptr);
void StopPresenter();
bool PresenterRunning();
// Waits (wall clock, up to `timeoutMs`) until every window is shown as last drawn.
bool PresenterSync(int timeoutMs = 5000);
// The X screen's pixels (the root window) as a PNG file; false without the presenter.
bool SaveScreenPng(const std::string& path);

}  // namespace w32sim
