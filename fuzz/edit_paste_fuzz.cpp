// What the clipboard brings to an edit box: the input is the box's kind
// (single or multi-line, scrolled, read-only, its width and limit), a
// selection, and a CF_TEXT block of any bytes, with or without its NUL or
// line breaks, as another program may leave it. Pasted, undone, redone,
// copied back and offered in the edit menu, nothing may be read past the
// block and the box must hold no more than its limit.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kfuzz::UseFuzzMachine();
  if (size < 5) return 0;
  const uint8_t kind = data[0];
  const int width = 8 + data[1];
  const size_t limit = data[2] % 64;
  const int selStart = data[3] % 32, selEnd = data[4] % 32;
  data += 5;
  size -= 5;
  DWORD style = WS_POPUP | WS_VISIBLE;
  if (kind & 1) style |= ES_MULTILINE;
  if (kind & 2) style |= ES_AUTOHSCROLL;
  if (kind & 4) style |= ES_READONLY;
  HWND edit = CreateWindowExA(0, "Edit", "start", style, 0, 0, width, 20, nullptr, nullptr, nullptr, nullptr);
  if (edit == nullptr) std::abort();
  if (limit != 0) SendMessageA(edit, EM_LIMITTEXT, limit, 0);
  SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(selStart), selEnd);

  // The block exactly as large as the input: no NUL unless the input has one.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size == 0 ? 1 : size);
  if (block == nullptr) std::abort();
  if (size != 0) std::memcpy(GlobalLock(block), data, size), GlobalUnlock(block);
  if (!OpenClipboard(edit)) std::abort();
  EmptyClipboard();
  if (SetClipboardData(CF_TEXT, block) == nullptr) GlobalFree(block);
  CloseClipboard();

  for (UINT message : {static_cast<UINT>(WM_PASTE), static_cast<UINT>(WM_UNDO), static_cast<UINT>(WM_UNDO),
                       static_cast<UINT>(WM_PASTE)}) {
    SendMessageA(edit, message, 0, 0);
    if (limit != 0 && static_cast<size_t>(GetWindowTextLengthA(edit)) > std::max<size_t>(limit, 5)) std::abort();
  }
  SendMessageA(edit, EM_SETSEL, 0, -1);
  SendMessageA(edit, WM_COPY, 0, 0);
  SendMessageA(edit, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(edit), -1);
  SendMessageA(edit, WM_CUT, 0, 0);
  DestroyWindow(edit);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  return 0;
}
