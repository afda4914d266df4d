// gdi-gallery: shows the drawing layer in a skinned window.
//   gdi-gallery                      on the X display in DISPLAY, until closed
//                                    (KESTREL_PRESENTER=0 keeps windows off the display)
//   gdi-gallery --window-png FILE    the window's own pixels as PNG, then exit
//   gdi-gallery --screen-png FILE    the X screen through the presenter, then exit
//   gdi-gallery --dialog-png FILE    the dialog of controls as PNG, then exit
// The pictures show the skinned window after a body drag by kTourDrag, made
// with input through the window's own message loop.
#include <gdiplus.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <cstring>
#include <iostream>
#include <string>

#include "tools/gdi-gallery/controls_dialog.h"
#include "tools/gdi-gallery/gallery_window.h"
#include "tools/gdi-gallery/skinned_window.h"

int main(int argc, char** argv) {
  std::string windowPng, screenPng, dialogPng;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--window-png" && i + 1 < argc) {
      windowPng = argv[++i];
    } else if (arg == "--screen-png" && i + 1 < argc) {
      screenPng = argv[++i];
    } else if (arg == "--dialog-png" && i + 1 < argc) {
      dialogPng = argv[++i];
    } else {
      std::cout << "gdi-gallery [--window-png FILE] [--screen-png FILE] [--dialog-png FILE]\n"
                   "Without options it shows its window on the X display in DISPLAY until closed\n"
                   "(Esc or the close box); the options save a picture and exit.\n";
      return arg == "--help" ? 0 : 2;
    }
  }
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
  const bool oneShot = !windowPng.empty() || !screenPng.empty() || !dialogPng.empty();
  // Drawn, the window shows on the X display by itself when there is one.
  HWND window = gallery::CreateGalleryWindow(20, 20);
  UpdateWindow(window);
  HWND dialog = gallery::CreateControlsDialog(20 + gallery::kWidth + 20, 20);
  HWND skinned = gallery::CreateSkinnedWindow(gallery::kSkinnedAt.x, gallery::kSkinnedAt.y);
  if (!w32sim::PresenterRunning() && (!oneShot || !screenPng.empty())) {
    std::cerr << "gdi-gallery: no X display (set DISPLAY, or run it under Xvfb)\n";
    DestroyWindow(skinned);
    DestroyWindow(dialog);
    DestroyWindow(window);
    Gdiplus::GdiplusShutdown(token);
    return 1;
  }
  int status = 0;
  if (oneShot) {
    const POINT from{gallery::kSkinFace.left + 10, gallery::kSkinFace.top + 10};
    w32sim::InjectDrag(skinned, from, {from.x + gallery::kTourDrag.x, from.y + gallery::kTourDrag.y});
    MSG input;
    while (PeekMessageA(&input, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&input);
      DispatchMessageA(&input);
    }
    if (!screenPng.empty() && !(w32sim::PresenterSync() && w32sim::SaveScreenPng(screenPng))) {
      std::cerr << "gdi-gallery: could not save " << screenPng << "\n";
      status = 1;
    }
    if (!windowPng.empty() && !w32sim::SaveWindowPng(window, windowPng)) {
      std::cerr << "gdi-gallery: could not save " << windowPng << "\n";
      status = 1;
    }
    if (!dialogPng.empty() && !w32sim::SaveWindowPng(dialog, dialogPng)) {
      std::cerr << "gdi-gallery: could not save " << dialogPng << "\n";
      status = 1;
    }
    DestroyWindow(skinned);
    DestroyWindow(dialog);
    DestroyWindow(window);
  }
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  w32sim::StopPresenter();
  Gdiplus::GdiplusShutdown(token);
  return status;
}
