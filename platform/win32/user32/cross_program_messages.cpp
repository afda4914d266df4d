// Which messages point at data, and how that data crosses between programs.
#include "user32/cross_program_messages.h"

#include <strings.h>

#include <algorithm>
#include <vector>

namespace w32::user {

Crossing CrossingOf(UINT message, WPARAM wParam) {
  switch (message) {
    case WM_SETTEXT: return Crossing::SetText;
    case WM_GETTEXT: return Crossing::GetText;
    case WM_COPYDATA: return Crossing::CopyData;
    // The system's records, made by the system for the window itself.
    case WM_CREATE:
    case WM_NCCREATE:
    case WM_GETMINMAXINFO:
    case WM_NCCALCSIZE:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_DRAWITEM:
    case 0x002C:  // WM_MEASUREITEM
    case 0x002D:  // WM_DELETEITEM
    case 0x0039:  // WM_COMPAREITEM
    case WM_NOTIFY:
    case 0x0053:  // WM_HELP
    case WM_STYLECHANGING:
    case WM_STYLECHANGED:
    case WM_GETDLGCODE:  // lParam the message being asked about
    case 0x0213:         // WM_NEXTMENU
    case 0x0214:         // WM_SIZING
    case WM_MOVING:
    case 0x0220:  // WM_MDICREATE
    case 0x00BC:  // EM_SETHANDLE: memory of the edit's own program
    case 0x00D0:  // EM_SETWORDBREAKPROC: code to call
    case 0x0164:  // CB_GETCOMBOBOXINFO
      return Crossing::Refused;
    case WM_DEVICECHANGE:
      return (wParam & 0x8000) != 0 ? Crossing::Refused : Crossing::Plain;  // the DBT_ events with a record
    case 0x001A:  // WM_SETTINGCHANGE: the section's name, or null
    case 0x001B:  // WM_DEVMODECHANGE
    case EM_REPLACESEL:
    case CB_ADDSTRING:
    case 0x0145:  // CB_DIR
    case CB_INSERTSTRING:
    case CB_FINDSTRING:
    case CB_SELECTSTRING:
    case CB_FINDSTRINGEXACT:
    case 0x0180:  // LB_ADDSTRING
    case 0x0181:  // LB_INSERTSTRING
    case 0x018C:  // LB_SELECTSTRING
    case 0x018D:  // LB_DIR
    case 0x018F:  // LB_FINDSTRING
    case 0x0196:  // LB_ADDFILE
    case 0x01A2:  // LB_FINDSTRINGEXACT
      return Crossing::InString;
    case CB_GETLBTEXT:
    case 0x0189:  // LB_GETTEXT
      return Crossing::ItemText;
    case 0x00C4:  // EM_GETLINE
      return Crossing::Line;
    case EM_GETSEL:
    case CB_GETEDITSEL:
      return Crossing::Selection;
    case 0x00B2:  // EM_GETRECT
    case CB_GETDROPPEDCONTROLRECT:
    case 0x0198:  // LB_GETITEMRECT
      return Crossing::OutRect;
    case 0x00B3:  // EM_SETRECT
    case 0x00B4:  // EM_SETRECTNP
      return Crossing::InRect;
    case 0x00CB:  // EM_SETTABSTOPS
    case 0x0192:  // LB_SETTABSTOPS
      return Crossing::InInts;
    case 0x0191:  // LB_GETSELITEMS
      return Crossing::OutInts;
    default:
      return Crossing::Plain;
  }
}

UINT ItemLengthMessage(UINT message) { return message == CB_GETLBTEXT ? CB_GETLBTEXTLEN : 0x018A; /* LB_GETTEXTLEN */ }

namespace {

// The common controls' own messages that carry only numbers; every other
// message of theirs from WM_USER up (CCM_ ones included) may point at data.
struct ControlClass {
  const char* Name;
  std::vector<UINT> NumbersOnly;
};

const ControlClass kControlClasses[] = {
    {"tooltips_class32",
     {WM_USER + 1 /* TTM_ACTIVATE */, WM_USER + 3 /* TTM_SETDELAYTIME */, WM_USER + 13 /* TTM_GETTOOLCOUNT */,
      WM_USER + 18 /* TTM_TRACKPOSITION */, WM_USER + 19, WM_USER + 20 /* TTM_SETTIP*COLOR */,
      WM_USER + 21 /* TTM_GETDELAYTIME */, WM_USER + 22, WM_USER + 23 /* TTM_GETTIP*COLOR */,
      WM_USER + 24 /* TTM_SETMAXTIPWIDTH */, WM_USER + 25 /* TTM_GETMAXTIPWIDTH */, WM_USER + 28 /* TTM_POP */,
      WM_USER + 29 /* TTM_UPDATE */, WM_USER + 34 /* TTM_POPUP */}},
    {"SysListView32",
     {0x1000, 0x1001 /* LVM_GET/SETBKCOLOR */, 0x1002, 0x1003 /* LVM_GET/SETIMAGELIST */, 0x1004 /* LVM_GETITEMCOUNT */,
      0x1008 /* LVM_DELETEITEM */, 0x1009 /* LVM_DELETEALLITEMS */, 0x100A, 0x100B /* LVM_GET/SETCALLBACKMASK */,
      0x100C /* LVM_GETNEXTITEM */, 0x1013 /* LVM_ENSUREVISIBLE */, 0x1014 /* LVM_SCROLL */,
      0x1015 /* LVM_REDRAWITEMS */, 0x1016 /* LVM_ARRANGE */, 0x1018 /* LVM_GETEDITCONTROL */,
      0x101C /* LVM_DELETECOLUMN */, 0x101D, 0x101E /* LVM_GET/SETCOLUMNWIDTH */, 0x101F /* LVM_GETHEADER */,
      0x1023, 0x1024, 0x1025, 0x1026 /* LVM_GET/SETTEXT(BK)COLOR */, 0x1027 /* LVM_GETTOPINDEX */,
      0x1028 /* LVM_GETCOUNTPERPAGE */, 0x102A /* LVM_UPDATE */, 0x102C /* LVM_GETITEMSTATE */,
      0x102F /* LVM_SETITEMCOUNT */, 0x1032 /* LVM_GETSELECTEDCOUNT */, 0x1033 /* LVM_GETITEMSPACING */,
      0x1035 /* LVM_SETICONSPACING */, 0x1036, 0x1037 /* LVM_SET/GETEXTENDEDLISTVIEWSTYLE */,
      0x103C, 0x103D /* LVM_SET/GETHOTITEM */, 0x1042, 0x1043 /* LVM_GET/SETSELECTIONMARK */,
      0x1047, 0x1048 /* LVM_SET/GETHOVERTIME */}},
    // Classes of the common controls this machine does not make: none of
    // their own messages reaches them from another program.
    {"ToolbarWindow32", {}},
    {"SysTreeView32", {}},
    {"SysHeader32", {}},
    {"SysTabControl32", {}},
    {"msctls_statusbar32", {}},
};

}  // namespace

bool RefusedForClass(const std::string& className, UINT message) {
  if (message < WM_USER) return false;
  for (const ControlClass& c : kControlClasses) {
    if (strcasecmp(c.Name, className.c_str()) == 0) {
      return std::find(c.NumbersOnly.begin(), c.NumbersOnly.end(), message) == c.NumbersOnly.end();
    }
  }
  return false;
}

}  // namespace w32::user
