// A module's resources as its resource script declares them, written as C++
// tables: dialog templates in dialog units, menus, icons and cursors, string
// tables and raw data ("WAVE", RT_RCDATA). Adding a script is what linking a
// compiled script into the module does; FindResource, LoadString, LoadMenu,
// LoadIcon, LoadCursor and the dialog calls then find them.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

namespace rc {

struct Control {
  LPCSTR className;  // "BUTTON", "EDIT", "STATIC", "COMBOBOX", "SysListView32", ...
  LPCSTR text;
  int id;
  short x, y, cx, cy;  // dialog units
  DWORD style;         // WS_CHILD is implied
  DWORD exStyle = 0;
};

struct Dialog {
  WORD id;
  short x, y, cx, cy;  // dialog units
  DWORD style;
  DWORD exStyle;
  LPCSTR caption;
  LPCSTR fontFace;  // with DS_SETFONT
  WORD pointSize;
  std::vector<Control> controls;
};

struct MenuEntry {
  LPCSTR text;  // nullptr with MF_SEPARATOR
  UINT id;
  UINT flags;   // MF_GRAYED, MF_CHECKED, MF_SEPARATOR; MF_POPUP when `popup` is filled
  std::vector<MenuEntry> popup;
};

struct Menu {
  WORD id;
  std::vector<MenuEntry> entries;
};

// Icons and cursors: a flat image of one colour, or a picture: `pixels`,
// width x height straight 0xAARRGGBB words row by row from the top (any
// other count: the flat colour).
struct Image {
  WORD id;
  int width, height;
  uint32_t argb;
  POINT hotSpot{0, 0};
  std::vector<uint32_t> pixels{};
};

struct String {
  UINT id;
  LPCSTR text;
};

struct Data {
  LPCSTR type;  // "WAVE" or MAKEINTRESOURCE(n)
  WORD id;
  std::vector<BYTE> bytes;
};

struct Script {
  std::vector<Dialog> dialogs;
  std::vector<Menu> menus;
  std::vector<Image> icons;
  std::vector<Image> cursors;
  std::vector<String> strings;
  std::vector<Data> data;
};

// Adds the script to a module (NULL: the program); an entry replaces an
// earlier one of the same type and id.
bool AddResourceScript(HMODULE module, const Script& script);

}  // namespace rc
