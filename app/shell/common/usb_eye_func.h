// CUsbEyeFunc: posts registered messages to every top-level window.
#pragma once
#include <windows.h>

class CUsbEyeFunc {
 public:
  static CUsbEyeFunc* GetInstance();
  int Broadcast(UINT message, WPARAM wParam, LPARAM lParam);
};
