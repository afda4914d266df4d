// skin-gallery: the application's skinned controls on the default skin.
//   skin-gallery                     on the X display in DISPLAY, until closed
//                                    (KESTREL_PRESENTER=0 keeps windows off the display)
//   skin-gallery --window-png FILE   the gallery window's own pixels as PNG, then exit
//   skin-gallery --screen-png FILE   the X screen through the presenter, then exit
//   skin-gallery --dialogs-png PREFIX  each message dialog kind K as PREFIX-kindK.png
//                                    and the notice dialog as PREFIX-notice.png, then exit
// The pictures show the window after the pointer came to rest on the
// "Hover" button, so every look is on show at once. On the display, keys
// 0, 1, 3, 4 and 5 open the message dialog of that kind and N a notice.
#include <afxwin.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <iostream>
#include <string>

#include "tools/skin-gallery/gallery_dialog.h"
#include "tools/skin-gallery/gallery_messages.h"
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
  std::string windowPng, screenPng, dialogsPng;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--window-png" && i + 1 < argc) {
      windowPng = argv[++i];
    } else if (arg == "--screen-png" && i + 1 < argc) {
      screenPng = argv[++i];
    } else if (arg == "--dialogs-png" && i + 1 < argc) {
      dialogsPng = argv[++i];
    } else {
      std::cout << "skin-gallery [--window-png FILE] [--screen-png FILE] [--dialogs-png PREFIX]\n"
                   "Without options it shows its window on the X display in DISPLAY until closed\n"
                   "(Esc; keys 0 1 3 4 5 open a message dialog of that kind, N a notice);\n"
                   "the options save pictures and exit.\n";
      return arg == "--help" ? 0 : 2;
    }
  }
  skin_gallery::GalleryWorld world;
  std::string error;
  if (!world.Prepare(&error)) {
    std::cerr << "skin-gallery: " << error << "\n";
    return 1;
  }
  const bool oneShot = !windowPng.empty() || !screenPng.empty() || !dialogsPng.empty();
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
      if (!dialogsPng.empty()) {
        for (int kind : skin_gallery::kMessageKinds) {
          const std::string png = dialogsPng + "-kind" + std::to_string(kind) + ".png";
          if (skin_gallery::ShowMessageKind(kind, png) == 0) {
            std::cerr << "skin-gallery: could not save " << png << "\n";
            status = 1;
          }
        }
        if (skin_gallery::ShowNotice(dialogsPng + "-notice.png") == 0) {
          std::cerr << "skin-gallery: could not save " << dialogsPng << "-notice.png\n";
          status = 1;
        }
      }
    } else {
      MSG msg;
      while (IsWindow(gallery.m_hWnd) && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) break;
        if (msg.message == WM_KEYDOWN && msg.wParam == 'N') {
          skin_gallery::ShowNotice();
          continue;
        }
        if (msg.message == WM_KEYDOWN && msg.wParam >= '0' && msg.wParam <= '5') {
          skin_gallery::ShowMessageKind(static_cast<int>(msg.wParam - '0'));
          continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
  }
  Pump();
  return status;
}
