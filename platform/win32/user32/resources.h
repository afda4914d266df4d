// The resources modules carry (from their resource scripts), for the calls
// that load menus, icons, cursors, strings and dialog templates.
#pragma once
#include <resource_script.h>

#include <optional>
#include <vector>

namespace w32::user {

// A copy of the module's menu, if it has one by that name.
std::optional<rc::Menu> FindMenuResource(HMODULE module, LPCSTR name);

// What an icon or cursor handle stands for.
struct IconImage {
  int Width = 32, Height = 32;
  uint32_t Argb = 0xFF000000;
  POINT HotSpot{0, 0};
  bool Cursor = false;
  WORD SystemId = 0;  // the system's own (IDC_ARROW's 32512, ...); 0 for a module's
  std::vector<uint32_t> Pixels;  // Width x Height straight ARGB words; empty: the flat Argb
};
std::optional<IconImage> IconOf(HICON icon);

}  // namespace w32::user
