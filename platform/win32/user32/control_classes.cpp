// The system's control classes (and comctl32's), there for every process as
// the dialog class is, and the notification every control sends its parent.
#include "user32/ui_hooks.h"
#include "user32/window_station.h"
#include "w32internal/user32/controls.h"

namespace w32::user {

void AddControlClasses(std::vector<std::shared_ptr<WindowClass>>& classes) {
  struct Entry {
    const char* name;
    ATOM atom;
    WNDPROC proc;
    UINT style;
    LPCSTR cursor;
  } entries[] = {
      {"Button", 0x80, ButtonProc, CS_DBLCLKS, IDC_ARROW},
      {"Edit", 0x81, EditProc, CS_DBLCLKS, IDC_IBEAM},
      {"Static", 0x82, StaticProc, 0, IDC_ARROW},
      {"ComboBox", 0x85, ComboBoxProc, CS_DBLCLKS, IDC_ARROW},
      // comctl32's, there from the start as if InitCommonControls had run.
      {"SysListView32", 0, ListViewProc, CS_DBLCLKS, IDC_ARROW},
      {"tooltips_class32", 0, ToolTipProc, CS_DBLCLKS, IDC_ARROW},
  };
  for (const Entry& e : entries) {
    auto c = std::make_shared<WindowClass>();
    c->Name = e.name;
    c->Atom = e.atom;
    c->Proc = e.proc;
    c->Style = e.style;
    c->Cursor = LoadCursorA(nullptr, e.cursor);
    classes.push_back(c);
  }
}

void NotifyParent(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (parent == nullptr) return;
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

}  // namespace w32::user
