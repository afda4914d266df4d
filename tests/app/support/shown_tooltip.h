// The text of the tooltip window on screen, as a person reads it.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <string>

namespace apptest {

// The visible tooltip's text; "<none>" while no tip shows.
inline std::string ShownToolTip() {
  for (HWND w = FindWindowExA(nullptr, nullptr, TOOLTIPS_CLASSA, nullptr); w != nullptr;
       w = FindWindowExA(nullptr, w, TOOLTIPS_CLASSA, nullptr)) {
    if (!IsWindowVisible(w)) continue;
    char text[256] = {};
    GetWindowTextA(w, text, sizeof text);
    return text;
  }
  return "<none>";
}

}  // namespace apptest
