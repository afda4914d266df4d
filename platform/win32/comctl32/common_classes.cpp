// comctl32's window classes, added to USER's system classes as the program
// starts, as if InitCommonControls had run. The platform's link keeps this
// file in every program (kestrel_comctl32_classes).
#include <commctrl.h>

#include "comctl32/control_procs.h"
#include "w32internal/user32/controls.h"

namespace {

// Each class's own messages that carry only numbers (the rest point at data).
constexpr UINT kListViewNumbersOnly[] = {
    0x1000, 0x1001 /* LVM_GET/SETBKCOLOR */, 0x1002, 0x1003 /* LVM_GET/SETIMAGELIST */, LVM_GETITEMCOUNT,
    LVM_DELETEITEM, LVM_DELETEALLITEMS, 0x100A, 0x100B /* LVM_GET/SETCALLBACKMASK */, LVM_GETNEXTITEM,
    0x1013 /* LVM_ENSUREVISIBLE */, 0x1014 /* LVM_SCROLL */, 0x1015 /* LVM_REDRAWITEMS */, 0x1016 /* LVM_ARRANGE */,
    0x1018 /* LVM_GETEDITCONTROL */, LVM_DELETECOLUMN, LVM_GETCOLUMNWIDTH, LVM_SETCOLUMNWIDTH,
    0x101F /* LVM_GETHEADER */, 0x1023, 0x1024, 0x1025, 0x1026 /* LVM_GET/SETTEXT(BK)COLOR */,
    0x1027 /* LVM_GETTOPINDEX */, 0x1028 /* LVM_GETCOUNTPERPAGE */, 0x102A /* LVM_UPDATE */, LVM_GETITEMSTATE,
    0x102F /* LVM_SETITEMCOUNT */, 0x1032 /* LVM_GETSELECTEDCOUNT */, 0x1033 /* LVM_GETITEMSPACING */,
    0x1035 /* LVM_SETICONSPACING */, LVM_SETEXTENDEDLISTVIEWSTYLE, LVM_GETEXTENDEDLISTVIEWSTYLE,
    0x103C, 0x103D /* LVM_SET/GETHOTITEM */, LVM_GETSELECTIONMARK, LVM_SETSELECTIONMARK,
    0x1047, 0x1048 /* LVM_SET/GETHOVERTIME */};
constexpr UINT kToolTipNumbersOnly[] = {
    TTM_ACTIVATE, TTM_SETDELAYTIME, TTM_GETTOOLCOUNT, WM_USER + 18 /* TTM_TRACKPOSITION */, WM_USER + 19,
    WM_USER + 20 /* TTM_SETTIP*COLOR */, WM_USER + 21 /* TTM_GETDELAYTIME */, WM_USER + 22,
    WM_USER + 23 /* TTM_GETTIP*COLOR */, TTM_SETMAXTIPWIDTH, WM_USER + 25 /* TTM_GETMAXTIPWIDTH */, TTM_POP,
    WM_USER + 29 /* TTM_UPDATE */, WM_USER + 34 /* TTM_POPUP */};

}  // namespace

extern "C" const bool kestrel_comctl32_classes =
    w32::user::AddSystemClass({"SysListView32", w32::user::ListViewProc, CS_DBLCLKS, IDC_ARROW, kListViewNumbersOnly}) &&
    w32::user::AddSystemClass({"tooltips_class32", w32::user::ToolTipProc, CS_DBLCLKS, IDC_ARROW, kToolTipNumbersOnly});
