// The broadcaster singleton; it lives until the process ends.
#include "app/shell/common/usb_eye_func.h"

CUsbEyeFunc* CUsbEyeFunc::GetInstance() {
  static CUsbEyeFunc instance;
  return &instance;
}

int CUsbEyeFunc::Broadcast(UINT message, WPARAM wParam, LPARAM lParam) {
  PostMessageA(HWND_BROADCAST, message, wParam, lParam);
  return 1;
}
