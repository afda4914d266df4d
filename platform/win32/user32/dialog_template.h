// Dialog templates in their binary form: built from a resource script's table
// and read back by the dialog manager (controls' classes and texts as strings).
#pragma once
#include <resource_script.h>

#include <string>
#include <vector>

namespace w32::user {

struct DialogItem {
  std::string ClassName;
  std::string Text;
  int Id = 0;
  short X = 0, Y = 0, Cx = 0, Cy = 0;
  DWORD Style = 0, ExStyle = 0;
};

struct DialogLayout {
  DWORD Style = 0, ExStyle = 0;
  short X = 0, Y = 0, Cx = 0, Cy = 0;
  std::string ClassName;  // empty: "#32770"
  std::string Caption;
  WORD PointSize = 0;
  std::string FontFace;
  std::vector<DialogItem> Items;
};

std::vector<BYTE> BuildDialogTemplate(const rc::Dialog& dialog);
DialogLayout ReadDialogTemplate(const DLGTEMPLATE* dialogTemplate);

}  // namespace w32::user
