// The system's control classes (and those other DLLs add), there for every
// process as the dialog class is, and the notification every control sends
// its parent.
#include "user32/ui_hooks.h"
#include "user32/window_station.h"
#include "w32internal/user32/controls.h"

namespace w32::user {
namespace {

// The classes other DLLs add. The vector is made with new and never destroyed, so it stays usable
// however late static destruction reaches it.
std::vector<SystemClass>& AddedClasses() {
  static auto* added = new std::vector<SystemClass>;
  return *added;
}

}  // namespace

// Always returns true. Nothing checks for duplicates: the same class added twice appears twice in
// every later list.
bool AddSystemClass(const SystemClass& added) {
  AddedClasses().push_back(added);
  return true;
}

// Appends the built-in classes first, then whatever AddSystemClass had added by the time of this
// call. A class added after this call is not in `classes`.
void AddControlClasses(std::vector<std::shared_ptr<WindowClass>>& classes) {
  struct Entry {
    const char* name;
    ATOM atom;
    WNDPROC proc;
    UINT style;
    LPCSTR cursor;
    bool holdsInput;
  } entries[] = {
      {"Button", 0x80, ButtonProc, CS_DBLCLKS, IDC_ARROW, false},
      {"Edit", 0x81, EditProc, CS_DBLCLKS, IDC_IBEAM, false},
      {"Static", 0x82, StaticProc, 0, IDC_ARROW, false},
      {"ComboBox", 0x85, ComboBoxProc, CS_DBLCLKS, IDC_ARROW, false},
      {"ComboLBox", 0x8003, ComboListProc, 0, IDC_ARROW, true},
      {"#32768", 0x8000, MenuWindowProc, 0, IDC_ARROW, true},
  };
  auto add = [&](const char* name, ATOM atom, WNDPROC proc, UINT style, LPCSTR cursor) {
    auto c = std::make_shared<WindowClass>();
    c->Name = name;
    c->Atom = atom;
    c->Proc = proc;
    c->Style = style;
    // A null instance loads the system's shared cursor.
    c->Cursor = LoadCursorA(nullptr, cursor);
    classes.push_back(c);
    return c;
  };
  for (const Entry& e : entries) add(e.name, e.atom, e.proc, e.style, e.cursor)->HoldsInput = e.holdsInput;
  for (const SystemClass& e : AddedClasses()) {
    // Added classes get atom 0, and only they are marked ChecksOwnMessages and given a NumbersOnly
    // list.
    auto c = add(e.name, 0, e.proc, e.style, e.cursor);
    c->ChecksOwnMessages = true;
    c->NumbersOnly.assign(e.numbersOnly.begin(), e.numbersOnly.end());
  }
}

// A control without a parent notifies no one. wParam holds the control's ID in its low word and
// the code in its high word: ID 5 with code 1 gives 0x00010005.
void NotifyParent(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (parent == nullptr) return;
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

}  // namespace w32::user
