// Window classes: registered per process by name (any case) or found by
// atom; the system's dialog class "#32770" is there for every process.
#include <strings.h>

#include <cstring>

#include "user32/atom_table.h"
#include "user32/ui_hooks.h"
#include "user32/window_station.h"

using namespace w32::user;

namespace {

// Holds every process's classes in one list, built on first use: the dialog class first, then the
// control classes AddControlClasses appends. Only the pointer is static, so the list lives on the
// heap and is not destroyed with other statics at exit. Callers hold StationLock while they read
// or change it.
std::vector<std::shared_ptr<WindowClass>>& Classes() {
  static auto* classes = [] {
    auto* all = new std::vector<std::shared_ptr<WindowClass>>;
    auto dialog = std::make_shared<WindowClass>();
    dialog->Name = "#32770";
    dialog->Atom = 32770;
    dialog->Proc = DefDlgProcA;
    dialog->WindowExtra = DLGWINDOWEXTRA;
    dialog->Style = CS_DBLCLKS;
    dialog->Cursor = LoadCursorA(nullptr, IDC_ARROW);
    all->push_back(dialog);
    AddControlClasses(*all);
    return all;
  }();
  return *classes;
}

// An atom-form name compares atom numbers and a string compares case-insensitively, so "button"
// matches a class registered as "Button".
bool Matches(const WindowClass& c, LPCSTR nameOrAtom) {
  if (IsAtomName(nameOrAtom)) return c.Atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(nameOrAtom));
  return strcasecmp(c.Name.c_str(), nameOrAtom) == 0;
}

// Checks the arguments and turns an atom-form name into its registered string. It then takes an
// atom for the name, builds the class and adds it, refusing a second class of that name in the
// same process. Class and window extra bytes are each limited to 0 through 40960.
ATOM Register(const WNDCLASSEXA& wc) {
  if (wc.lpfnWndProc == nullptr || wc.lpszClassName == nullptr || wc.cbClsExtra < 0 || wc.cbWndExtra < 0 ||
      wc.cbClsExtra > 40 * 1024 || wc.cbWndExtra > 40 * 1024 ||
      (!IsAtomName(wc.lpszClassName) && wc.lpszClassName[0] == '\0')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A class name given as an atom takes the name the atom table holds for it. When that comes back
  // empty, the next check refuses it.
  std::string name = IsAtomName(wc.lpszClassName)
                         ? UserAtomName(static_cast<ATOM>(reinterpret_cast<uintptr_t>(wc.lpszClassName)))
                         : std::string(wc.lpszClassName);
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // When AddUserAtom answers 0, that 0 is returned as it is, and no error is set here.
  const ATOM atom = AddUserAtom(name);
  if (atom == 0) return 0;
  auto c = std::make_shared<WindowClass>();
  c->Name = name;
  c->Atom = atom;
  c->Style = wc.style;
  c->Proc = wc.lpfnWndProc;
  c->WindowExtra = wc.cbWndExtra;
  c->Instance = wc.hInstance;
  c->Icon = wc.hIcon;
  c->IconSmall = wc.hIconSm;
  c->Cursor = wc.hCursor;
  c->Background = wc.hbrBackground;
  // Only a string menu name is kept; a menu name given in atom form is dropped.
  if (wc.lpszMenuName != nullptr && !IsAtomName(wc.lpszMenuName)) c->MenuName = wc.lpszMenuName;
  // The class extra bytes start zeroed, one byte for each of cbClsExtra.
  c->ClassExtra.assign(static_cast<size_t>(wc.cbClsExtra), 0);
  c->ProcessId = CurrentProcess();
  // The lock is held only for the duplicate check and the insertion; the class itself is built
  // without it.
  std::lock_guard<std::mutex> guard(StationLock());
  for (auto& existing : Classes()) {
    // A duplicate is the same process with the same name in any case. Other processes may register
    // the same name, and a system class of that name is no duplicate unless its ProcessId equals
    // the caller's.
    if (existing->ProcessId == c->ProcessId && strcasecmp(existing->Name.c_str(), name.c_str()) == 0) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  Classes().push_back(c);
  return atom;
}

}  // namespace

namespace w32::user {

// The caller must hold StationLock, and a null name finds nothing. A class of `processId` is
// returned as soon as it is met; otherwise the last matching class with ProcessId 0 is returned,
// or null.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR nameOrAtom, DWORD processId) {
  if (nameOrAtom == nullptr) return nullptr;
  std::shared_ptr<WindowClass> system;
  for (auto& c : Classes()) {
    if (!Matches(*c, nameOrAtom)) continue;
    if (c->ProcessId == processId) return c;  // a process's own class hides a system one
    if (c->ProcessId == 0) system = c;
  }
  return system;
}

}  // namespace w32::user

// Converts to the extended form with no small icon; Register does every other check.
ATOM RegisterClassA(const WNDCLASSA* windowClass) {
  if (windowClass == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXA ex{sizeof(WNDCLASSEXA),         windowClass->style,        windowClass->lpfnWndProc,
                 windowClass->cbClsExtra,     windowClass->cbWndExtra,   windowClass->hInstance,
                 windowClass->hIcon,          windowClass->hCursor,      windowClass->hbrBackground,
                 windowClass->lpszMenuName,   windowClass->lpszClassName, nullptr};
  return Register(ex);
}

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) {
  // cbSize must equal sizeof(WNDCLASSEXA) exactly.
  if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Register(*windowClass);
}

// Looks only at the calling process's classes and ignores the instance. The first match is
// removed, unless windows of it still exist (Windows > 0).
BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  std::lock_guard<std::mutex> guard(StationLock());
  auto& all = Classes();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if ((*it)->ProcessId != CurrentProcess() || !Matches(**it, className)) continue;
    if ((*it)->Windows > 0) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
    all.erase(it);
    return TRUE;
  }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE;
}

// Returns the atom as the BOOL. The menu name comes back null, and lpszClassName is the caller's
// own pointer, which may be an atom.
BOOL GetClassInfoExA(HINSTANCE, LPCSTR className, LPWNDCLASSEXA windowClass) {
  if (windowClass == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(StationLock());
  std::shared_ptr<WindowClass> c = FindClassLocked(className, CurrentProcess());
  if (c == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *windowClass = WNDCLASSEXA{sizeof(WNDCLASSEXA), c->Style,   c->Proc,       static_cast<int>(c->ClassExtra.size()),
                             c->WindowExtra,      c->Instance, c->Icon,      c->Cursor,
                             c->Background,       nullptr,     className,    c->IconSmall};
  return c->Atom;
}

int GetClassNameA(HWND window, LPSTR className, int maxCount) {
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (className == nullptr || maxCount <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Copies at most maxCount - 1 characters and terminates them. The count returned excludes the
  // terminator: "#32770" with maxCount 4 gives "#32" and returns 3.
  const size_t n = std::min(w->Class->Name.size(), static_cast<size_t>(maxCount - 1));
  std::memcpy(className, w->Class->Name.data(), n);
  className[n] = '\0';
  return static_cast<int>(n);
}

ULONG_PTR GetClassLongPtrA(HWND window, int index) {
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  WindowClass& c = *w->Class;
  switch (index) {
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.Cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(c.Icon);
    case GCLP_HICONSM: return reinterpret_cast<ULONG_PTR>(c.IconSmall);
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c.Background);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(c.Proc);
    default: break;
  }
  // A non-negative index is a byte offset into the class extra bytes that must leave room for a
  // whole pointer. With 16 extra bytes, index 8 reads bytes 8 through 15, while index 9 sets
  // ERROR_INVALID_INDEX.
  if (index >= 0 && static_cast<size_t>(index) + sizeof(ULONG_PTR) <= c.ClassExtra.size()) {
    ULONG_PTR value;
    std::memcpy(&value, c.ClassExtra.data() + index, sizeof(value));
    return value;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

ULONG_PTR SetClassLongPtrA(HWND window, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  WindowClass& c = *w->Class;
  // The system's classes are this program's copies, as each process has its own.
  if (c.ProcessId != 0 && c.ProcessId != CurrentProcess()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  ULONG_PTR old = 0;
  switch (index) {
    case GCLP_HCURSOR:
      old = reinterpret_cast<ULONG_PTR>(c.Cursor);
      c.Cursor = reinterpret_cast<HCURSOR>(value);
      return old;
    case GCLP_HICON:
      old = reinterpret_cast<ULONG_PTR>(c.Icon);
      c.Icon = reinterpret_cast<HICON>(value);
      return old;
    case GCLP_HBRBACKGROUND:
      old = reinterpret_cast<ULONG_PTR>(c.Background);
      c.Background = reinterpret_cast<HBRUSH>(value);
      return old;
    case GCLP_WNDPROC:
      old = reinterpret_cast<ULONG_PTR>(c.Proc);
      c.Proc = reinterpret_cast<WNDPROC>(value);
      return old;
    default: break;
  }
  // Same bounds as the getter: the slot is read for the old value and then overwritten.
  if (index >= 0 && static_cast<size_t>(index) + sizeof(ULONG_PTR) <= c.ClassExtra.size()) {
    std::memcpy(&old, c.ClassExtra.data() + index, sizeof(old));
    std::memcpy(c.ClassExtra.data() + index, &value, sizeof(value));
    return old;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

namespace {

// Handle indexes whose values fit in 32 bits, so the 32-bit calls may reach them.
bool IsHandleIndex(int index) { return index == GCL_HCURSOR || index == GCL_HICON || index == GCL_HBRBACKGROUND; }

// The 32-bit slot at `index` of the window's class extra bytes, or null with
// the error set. Changing a class another program registered is refused.
uint8_t* ClassExtraSlotLocked(HWND window, int index, bool forChange) {
  Window* w = FindWindowLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (forChange && w->Class->ProcessId != 0 && w->Class->ProcessId != CurrentProcess()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::vector<uint8_t>& extra = w->Class->ClassExtra;
  // Callers reach this only with index ≥ 0, and a slot needs four bytes. With 8 extra bytes, index
  // 4 succeeds and index 5 fails.
  if (static_cast<size_t>(index) + sizeof(DWORD) > extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return nullptr;
  }
  return extra.data() + index;
}

}  // namespace

DWORD GetClassLongA(HWND window, int index) {
  // A negative index is allowed only for the handle indexes, so the class procedure cannot be read
  // here.
  if (index < 0 && !IsHandleIndex(index)) {
    SetLastError(ERROR_INVALID_INDEX);  // the procedure does not fit in 32 bits
    return 0;
  }
  if (index >= 0) {
    std::lock_guard<std::mutex> guard(StationLock());
    const uint8_t* slot = ClassExtraSlotLocked(window, index, false);
    if (slot == nullptr) return 0;
    DWORD value;
    std::memcpy(&value, slot, sizeof(value));
    return value;
  }
  // A handle index is read through the pointer-sized getter, keeping only its low 32 bits.
  return static_cast<DWORD>(GetClassLongPtrA(window, index));
}

DWORD SetClassLongA(HWND window, int index, LONG value) {
  if (index < 0 && !IsHandleIndex(index)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  if (index >= 0) {
    std::lock_guard<std::mutex> guard(StationLock());
    uint8_t* slot = ClassExtraSlotLocked(window, index, true);
    if (slot == nullptr) return 0;
    DWORD old;
    std::memcpy(&old, slot, sizeof(old));
    std::memcpy(slot, &value, sizeof(value));
    return old;
  }
  // Handles are 32-bit values: zero-extended back to the handle they were.
  return static_cast<DWORD>(SetClassLongPtrA(window, index, static_cast<LONG_PTR>(static_cast<DWORD>(value))));
}
