// comctl32's window classes, added to USER's system classes as the program
// starts, as if InitCommonControls had run. The platform's link keeps this
// file in every program (kestrel_comctl32_classes).
#include "comctl32/control_procs.h"
#include "w32internal/user32/controls.h"

extern "C" const bool kestrel_comctl32_classes =
    w32::user::AddSystemClass({"SysListView32", w32::user::ListViewProc, CS_DBLCLKS, IDC_ARROW}) &&
    w32::user::AddSystemClass({"tooltips_class32", w32::user::ToolTipProc, CS_DBLCLKS, IDC_ARROW});
