// skin-gallery: the application's skinned controls on the default skin.
//   skin-gallery                     on the X display in DISPLAY, until closed
//                                    (KESTREL_PRESENTER=0 keeps windows off the display)
//   skin-gallery --window-png FILE   the gallery window's own pixels as PNG, then exit
//   skin-gallery --screen-png FILE   the X screen through the presenter, then exit
// The pictures show the window after the pointer came to rest on the
// "Hover" button, so every look is on show at once.
#include <afxwin.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <iostream>
#include <string>

#include "tools/skin-gallery/gallery_dialog.h"
#include "tools/skin-gallery/gallery_world.h"

namespace {

constexpr int kWindowX = 20, kWindowY = 20;

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string windowPng, screenPng;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--window-png" && i + 1 < argc) {
      windowPng = argv[++i];
    } else if (arg == "--screen-png" && i + 1 < argc) {
      screenPng = argv[++i];
    } else {
      std::cout << "skin-gallery [--window-png FILE] [--screen-png FILE]\n"
                   "Without options it shows its window on the X display in DISPLAY until closed\n"
                   "(Esc); the options save a picture and exit.\n";
      return arg == "--help" ? 0 : 2;
    }
  }
  skin_gallery::GalleryWorld world;
  std::string error;
  if (!world.Prepare(&error)) {
    std::cerr << "skin-gallery: " << error << "\n";
    return 1;
  }
  const bool oneShot = !windowPng.empty() || !screenPng.empty();
  int status = 0;
  {
    skin_gallery::CSkinGalleryDialog gallery;
    if (!gallery.CreateAt(kWindowX, kWindowY)) {
      std::cerr << "skin-gallery: the gallery window could not be made\n";
      return 1;
    }
    if (!w32sim::PresenterRunning() && (!oneShot || !screenPng.empty())) {
      std::cerr << "skin-gallery: no X display (set DISPLAY, or run it under Xvfb)\n";
      return 1;
    }
    // The pointer rests on the hover exhibit.
    const RECT& hover = skin_gallery::kButtons[1].rect;
    w32sim::InjectMouseMove(gallery.GetDlgItem(skin_gallery::kFirstStateButton + 1)->m_hWnd,
                            (hover.right - hover.left) / 2, (hover.bottom - hover.top) / 2);
    Pump();
    if (oneShot) {
      if (!screenPng.empty() && !(w32sim::PresenterSync() && w32sim::SaveScreenPng(screenPng))) {
        std::cerr << "skin-gallery: could not save " << screenPng << "\n";
        status = 1;
      }
      if (!windowPng.empty() && !w32sim::SaveWindowPng(gallery.m_hWnd, windowPng)) {
        std::cerr << "skin-gallery: could not save " << windowPng << "\n";
        status = 1;
      }
    } else {
      MSG msg;
      while (IsWindow(gallery.m_hWnd) && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
  }
  Pump();
  return status;
}
