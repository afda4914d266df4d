// The dialog manager: dialogs made from templates (dialog units mapped with
// the base units of the template's font), the default dialog procedure, the
// modal loop, keyboard navigation and the dialog-item helpers.
#include "user32/dialog_manager.h"

#include <w32sim/screen.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "user32/dialog_template.h"

using namespace w32::user;

namespace {

struct DialogState {
  POINT Units{8, 16};
  WPARAM Font = 0;
  bool OwnsFont = false;  // made from the template: goes with the dialog
  WORD DefaultId = IDOK;
  HWND Focus = nullptr;  // the control that had the keyboard when the dialog went inactive
  bool Ended = false;
  INT_PTR Result = 0;
};

std::mutex& StateLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<HWND, DialogState>& States() {
  static auto* states = new std::map<HWND, DialogState>;
  return *states;
}

// The dialog being made on this thread, until its window has its state.
thread_local const DialogState* t_pending = nullptr;

// Base units of the template's font. Fonts are not measured here: the
// units scale with the point size from MS Sans Serif 8's 6 x 13 pixels.
POINT UnitsFor(const DialogLayout& layout) {
  if (layout.PointSize == 0) return {8, 16};
  return {(layout.PointSize * 6 + 4) / 8, (layout.PointSize * 13 + 4) / 8};
}

DialogState* StateOfLocked(HWND dialog) {
  auto it = States().find(dialog);
  if (it != States().end()) return &it->second;
  if (t_pending != nullptr) return &(States()[dialog] = *t_pending);
  return nullptr;
}

bool ReturnsDirectly(UINT message) {
  return message == WM_INITDIALOG || message == WM_QUERYDRAGICON || (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC);
}

// Rounded v * num / den, as the dialog units are mapped.
LONG Scale(LONG v, LONG num, LONG den) {
  const long long p = static_cast<long long>(v) * num;
  return static_cast<LONG>(p >= 0 ? (p + den / 2) / den : (p - den / 2) / den);
}

RECT ToPixels(POINT units, short x, short y, short cx, short cy) {
  return {Scale(x, units.x, 4), Scale(y, units.y, 8), Scale(x + cx, units.x, 4), Scale(y + cy, units.y, 8)};
}

bool IsTabStop(HWND w) {
  const LONG style = GetWindowLongA(w, GWL_STYLE);
  return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

std::vector<HWND> Children(HWND dialog) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

// The first made of the visible, enabled controls that are not static texts
// (handles grow as windows are made): for a dialog without tab stops whose
// controls came as it came up, the first of them, as Windows orders them.
HWND FirstEnabledControl(HWND dialog) {
  HWND first = nullptr;
  for (HWND c : Children(dialog)) {
    const LONG style = GetWindowLongA(c, GWL_STYLE);
    if (!(style & WS_VISIBLE) || (style & WS_DISABLED) || (SendMessageA(c, WM_GETDLGCODE, 0, 0) & DLGC_STATIC)) continue;
    if (first == nullptr || reinterpret_cast<uintptr_t>(c) < reinterpret_cast<uintptr_t>(first)) first = c;
  }
  return first;
}

// The control that had the keyboard when the dialog was last deactivated,
// while it can take it back: still the dialog's, enabled, and shown within
// the dialog. The dialog's own visibility does not count, so a dialog
// activated before it is shown again gives its control the keyboard.
HWND SavedFocusTaker(HWND dialog) {
  HWND control;
  {
    std::lock_guard<std::mutex> guard(StateLock());
    DialogState* s = StateOfLocked(dialog);
    control = s != nullptr ? s->Focus : nullptr;
  }
  if (control == nullptr || !IsWindow(control) || !IsChild(dialog, control)) return nullptr;
  if (GetWindowLongA(control, GWL_STYLE) & WS_DISABLED) return nullptr;
  for (HWND w = control; w != nullptr && w != dialog; w = GetParent(w)) {
    if (!(GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE)) return nullptr;
  }
  return control;
}

}  // namespace

namespace w32::user {

POINT DialogBaseUnits(HWND dialog) {
  std::lock_guard<std::mutex> guard(StateLock());
  auto it = States().find(dialog);
  return it != States().end() ? it->second.Units : POINT{8, 16};
}

void RunDialogLoop(HWND dialog) {
  MSG msg;
  while (IsWindow(dialog)) {
    INT_PTR result;
    if (GetDialogEnded(dialog, &result)) break;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      WaitMessage();
      continue;
    }
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (!IsDialogMessageA(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

}  // namespace w32::user

HWND CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM initParam) {
  if (dialogTemplate == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DialogLayout layout = ReadDialogTemplate(dialogTemplate);
  DialogState state;
  state.Units = UnitsFor(layout);
  if (!layout.FontFace.empty() && layout.PointSize > 0) {
    HDC screen = GetDC(nullptr);
    const int height = -MulDiv(layout.PointSize, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    state.Font = reinterpret_cast<WPARAM>(CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0,
                                                      0, 0, layout.FontFace.c_str()));
    state.OwnsFont = state.Font != 0;
  }
  RECT r = ToPixels(state.Units, layout.X, layout.Y, layout.Cx, layout.Cy);
  const bool child = (layout.Style & WS_CHILD) != 0;
  if (!child && parent != nullptr && !(layout.Style & DS_ABSALIGN)) {
    POINT origin{0, 0};
    ClientToScreen(parent, &origin);
    OffsetRect(&r, origin.x, origin.y);
  }
  if (layout.Style & DS_CENTER) {
    RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (parent != nullptr) GetWindowRect(GetAncestor(parent, GA_ROOT), &around);
    const int w = r.right - r.left, h = r.bottom - r.top;
    r.left = around.left + (around.right - around.left - w) / 2;
    r.top = around.top + (around.bottom - around.top - h) / 2;
    r.right = r.left + w, r.bottom = r.top + h;
  }
  if (!child) {
    // As Windows' dialog manager does, a new dialog its template would leave
    // partly off the screen is moved inside the work area (the task bar's
    // side kept clear), its top-left corner kept in sight first.
    const RECT area = w32sim::WorkArea();
    const int w = r.right - r.left, h = r.bottom - r.top;
    const LONG left = std::max(area.left, std::min(r.left, area.right - w));
    const LONG top = std::max(area.top, std::min(r.top, area.bottom - h));
    r = {left, top, left + w, top + h};
  }
  t_pending = &state;
  // A dialog made to sit in another as a control (DS_CONTROL) is a control parent.
  const DWORD exStyle = layout.ExStyle | ((layout.Style & DS_CONTROL) ? WS_EX_CONTROLPARENT : 0);
  HWND dialog = CreateWindowExA(exStyle, layout.ClassName.empty() ? "#32770" : layout.ClassName.c_str(),
                                layout.Caption.c_str(), layout.Style & ~static_cast<DWORD>(WS_VISIBLE), r.left, r.top,
                                r.right - r.left, r.bottom - r.top, parent, nullptr, instance, nullptr);
  t_pending = nullptr;
  if (dialog == nullptr) {
    if (state.OwnsFont) DeleteObject(reinterpret_cast<HGDIOBJ>(state.Font));
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(StateLock());
    if (States().count(dialog) == 0) States()[dialog] = state;
  }
  SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  HWND firstTab = nullptr;
  for (const DialogItem& item : layout.Items) {
    const RECT c = ToPixels(state.Units, item.X, item.Y, item.Cx, item.Cy);
    HWND control = CreateWindowExA(item.ExStyle, item.ClassName.c_str(), item.Text.c_str(), item.Style | WS_CHILD, c.left,
                                   c.top, c.right - c.left, c.bottom - c.top, dialog,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(static_cast<WORD>(item.Id))), instance,
                                   nullptr);
    if (control == nullptr) {
      DestroyWindow(dialog);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // Template order is z-order, and so tab order.
    SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    const WPARAM font = SendMessageA(dialog, WM_GETFONT, 0, 0);
    if (font != 0) SendMessageA(control, WM_SETFONT, font, FALSE);
    if (firstTab == nullptr && IsTabStop(control)) firstTab = control;
  }
  // TRUE asks for the default focus: the first tab stop as the dialog stands
  // after WM_INITDIALOG (which may have made controls), else its first control
  // that can take the keyboard; a child dialog's only from its template.
  if (SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), initParam) && IsWindow(dialog)) {
    HWND focus = firstTab != nullptr && IsWindow(firstTab) ? firstTab : nullptr;
    if (!(layout.Style & WS_CHILD)) {
      focus = GetNextDlgTabItem(dialog, nullptr, FALSE);
      if (focus == nullptr) focus = FirstEnabledControl(dialog);
    }
    if (focus != nullptr) {
      if (SendMessageA(focus, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageA(focus, EM_SETSEL, 0, -1);
      SetFocus(focus);
    }
  }
  if (IsWindow(dialog) && (layout.Style & WS_VISIBLE)) ShowWindow(dialog, SW_SHOW);
  return IsWindow(dialog) ? dialog : nullptr;
}

namespace {

LPCDLGTEMPLATEA FindTemplate(HINSTANCE instance, LPCSTR name) {
  HRSRC resource = FindResourceA(instance, name, RT_DIALOG);
  if (resource == nullptr) return nullptr;
  return static_cast<LPCDLGTEMPLATEA>(LockResource(LoadResource(instance, resource)));
}

}  // namespace

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam) {
  LPCDLGTEMPLATEA t = FindTemplate(instance, templateName);
  return t != nullptr ? CreateDialogIndirectParamA(instance, t, parent, proc, initParam) : nullptr;
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM initParam) {
  HWND owner = parent != nullptr ? GetAncestor(parent, GA_ROOT) : nullptr;
  HWND dialog = CreateDialogIndirectParamA(instance, dialogTemplate, owner, proc, initParam);
  if (dialog == nullptr) return -1;
  const bool disabled = owner != nullptr && IsWindowEnabled(owner);
  if (disabled) EnableWindow(owner, FALSE);
  INT_PTR result = 0;
  if (!GetDialogEnded(dialog, &result)) {
    ShowWindow(dialog, SW_SHOW);  // which activates it: the keyboard is its own
    RunDialogLoop(dialog);
  }
  GetDialogEnded(dialog, &result);
  // Re-enabled, the owner takes the activation back as the dialog hides or goes.
  if (disabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  return result;
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam) {
  LPCDLGTEMPLATEA t = FindTemplate(instance, templateName);
  return t != nullptr ? DialogBoxIndirectParamA(instance, t, parent, proc, initParam) : -1;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  {
    std::lock_guard<std::mutex> guard(StateLock());
    auto it = States().find(dialog);
    if (it == States().end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    it->second.Ended = true;
    it->second.Result = result;
  }
  HWND owner = GetWindow(dialog, GW_OWNER);
  if (owner != nullptr) EnableWindow(owner, TRUE);
  ShowWindow(dialog, SW_HIDE);
  PostMessageA(dialog, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

BOOL GetDialogEnded(HWND dialog, INT_PTR* result) {
  std::lock_guard<std::mutex> guard(StateLock());
  auto it = States().find(dialog);
  if (it == States().end() || !it->second.Ended) return FALSE;
  if (result != nullptr) *result = it->second.Result;
  return TRUE;
}

LRESULT CALLBACK DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> guard(StateLock());
    StateOfLocked(dialog);
  }
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
  if (proc != nullptr) {
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    const INT_PTR handled = proc(dialog, message, wParam, lParam);
    if (handled) return ReturnsDirectly(message) ? handled : GetWindowLongPtrA(dialog, DWLP_MSGRESULT);
  }
  switch (message) {
    case WM_CLOSE:
      PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      return 0;
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(dialog, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_BTNFACE));
      return TRUE;
    }
    case WM_GETFONT: {
      std::lock_guard<std::mutex> guard(StateLock());
      DialogState* s = StateOfLocked(dialog);
      return s != nullptr ? static_cast<LRESULT>(s->Font) : 0;
    }
    case WM_SETFONT: {
      std::lock_guard<std::mutex> guard(StateLock());
      if (DialogState* s = StateOfLocked(dialog); s != nullptr && s->Font != wParam) {
        if (s->OwnsFont) DeleteObject(reinterpret_cast<HGDIOBJ>(s->Font));
        s->Font = wParam;
        s->OwnsFont = false;
      }
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(dialog, focus)) {
          std::lock_guard<std::mutex> guard(StateLock());
          if (DialogState* s = StateOfLocked(dialog)) s->Focus = focus;
        }
      } else if (!HIWORD(wParam)) {
        // Activated, shown or still hidden (a program may activate its window
        // before it shows it): the keyboard goes back where it was.
        if (HWND control = SavedFocusTaker(dialog)) SetFocus(control);
      }
      return DefWindowProcA(dialog, message, wParam, lParam);
    case WM_SETFOCUS:
      // A top-level dialog given the keyboard hands it to its control: the
      // one that had it before, else the first tab stop.
      if (!(GetWindowLongA(dialog, GWL_STYLE) & WS_CHILD)) {
        HWND control = SavedFocusTaker(dialog);
        if (control == nullptr) control = GetNextDlgTabItem(dialog, nullptr, FALSE);
        if (control != nullptr) SetFocus(control);
      }
      return 0;
    case DM_GETDEFID: {
      std::lock_guard<std::mutex> guard(StateLock());
      DialogState* s = StateOfLocked(dialog);
      return s != nullptr ? MAKELRESULT(s->DefaultId, DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
      std::lock_guard<std::mutex> guard(StateLock());
      if (DialogState* s = StateOfLocked(dialog)) s->DefaultId = static_cast<WORD>(wParam);
      return TRUE;
    }
    case WM_NCDESTROY: {
      const LRESULT r = DefWindowProcA(dialog, message, wParam, lParam);
      DialogState gone;
      {
        std::lock_guard<std::mutex> guard(StateLock());
        auto it = States().find(dialog);
        if (it != States().end()) gone = it->second;
        States().erase(dialog);
      }
      if (gone.OwnsFont) DeleteObject(reinterpret_cast<HGDIOBJ>(gone.Font));
      return r;
    }
    default:
      return DefWindowProcA(dialog, message, wParam, lParam);
  }
}

HWND GetDlgItem(HWND dialog, int id) {
  for (HWND c : Children(dialog)) {
    if (GetDlgCtrlID(c) == id) return c;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND window) { return static_cast<int>(static_cast<short>(GetWindowLongPtrA(window, GWLP_ID))); }

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  return item != nullptr ? SendMessageA(item, message, wParam, lParam) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item != nullptr && SetWindowTextA(item, text);
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount) {
  HWND item = GetDlgItem(dialog, id);
  if (item == nullptr) {
    if (text != nullptr && maxCount > 0) text[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(item, text, maxCount));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  const std::string text = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
  return SetDlgItemTextA(dialog, id, text.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  char text[64];
  GetDlgItemTextA(dialog, id, text, sizeof text);
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  const bool ok = end != text && *end == '\0' && (isSigned || v >= 0) && v <= 0xFFFFFFFFll && v >= -0x80000000ll;
  if (translated != nullptr) *translated = ok;
  return ok ? static_cast<UINT>(v) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND item = GetDlgItem(dialog, id);
  if (item == nullptr) return FALSE;
  SendMessageA(item, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) { return static_cast<UINT>(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0)); }

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  for (int id = first; id <= last; ++id) CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  if (rect == nullptr || !IsWindow(dialog)) return FALSE;
  const POINT u = DialogBaseUnits(dialog);
  *rect = {Scale(rect->left, u.x, 4), Scale(rect->top, u.y, 8), Scale(rect->right, u.x, 4), Scale(rect->bottom, u.y, 8)};
  return TRUE;
}

LONG GetDialogBaseUnits() { return MAKELONG(8, 16); }

namespace {

bool IsControlParent(HWND w) {
  const LONG style = GetWindowLongA(w, GWL_STYLE);
  return (GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// The dialog's controls in tab order: its children in z-order, a visible,
// enabled child with WS_EX_CONTROLPARENT (a nested child dialog) standing
// for its own controls in their order; `control` kept wherever it is.
void TabOrder(HWND parent, HWND control, std::vector<HWND>* out) {
  for (HWND c : Children(parent)) {
    if (IsControlParent(c)) {
      TabOrder(c, control, out);
      if (c == control) out->push_back(c);
    } else if (IsTabStop(c) || c == control) {
      out->push_back(c);
    }
  }
}

}  // namespace

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  // A control inside a child window that is no control parent counts where that window stands.
  HWND anchor = control;
  while (anchor != nullptr && anchor != dialog && IsChild(dialog, anchor)) {
    HWND parent = GetParent(anchor);
    if (parent == dialog || IsControlParent(parent)) break;
    anchor = parent;
  }
  std::vector<HWND> stops;
  TabOrder(dialog, anchor, &stops);
  if (stops.empty()) return nullptr;
  size_t at = 0;
  while (at < stops.size() && stops[at] != anchor) ++at;
  for (size_t step = 1; step <= stops.size(); ++step) {
    const size_t base = at == stops.size() ? (previous ? 0 : stops.size() - 1) : at;
    const size_t i = previous ? (base + stops.size() * 2 - step) % stops.size() : (base + step) % stops.size();
    if (IsTabStop(stops[i])) return stops[i];
  }
  return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  const std::vector<HWND> all = Children(dialog);
  size_t at = 0;
  while (at < all.size() && all[at] != control) ++at;
  if (at == all.size()) return nullptr;
  // The group runs from a WS_GROUP item up to (not including) the next one.
  size_t first = at;
  while (first > 0 && !(GetWindowLongA(all[first], GWL_STYLE) & WS_GROUP)) --first;
  size_t last = at + 1;
  while (last < all.size() && !(GetWindowLongA(all[last], GWL_STYLE) & WS_GROUP)) ++last;
  const size_t count = last - first;
  for (size_t step = 1; step < count; ++step) {
    const size_t i = first + (previous ? (at - first + count - step) % count : (at - first + step) % count);
    const LONG style = GetWindowLongA(all[i], GWL_STYLE);
    if ((style & WS_VISIBLE) && !(style & WS_DISABLED)) return all[i];
  }
  return control;
}

BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
  if (msg == nullptr || dialog == nullptr || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) return FALSE;
  // A child dialog nested as a control parent navigates with the dialog it sits in.
  while ((GetWindowLongA(dialog, GWL_STYLE) & WS_CHILD) && (GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_CONTROLPARENT)) {
    HWND parent = GetParent(dialog);
    if (parent == nullptr) break;
    dialog = parent;
  }
  if (msg->message == WM_KEYDOWN) {
    const LRESULT code = SendMessageA(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
    switch (msg->wParam) {
      case VK_TAB:
        if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) break;
        // Shift+Tab goes back; an edit reached by Tab has its text selected.
        if (HWND next = GetNextDlgTabItem(dialog, GetFocus(), GetKeyState(VK_SHIFT) < 0)) {
          SetFocus(next);
          if (SendMessageA(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageA(next, EM_SETSEL, 0, -1);
        }
        return TRUE;
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN:
        if (code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS)) break;
        if (HWND next = GetNextDlgGroupItem(dialog, GetFocus(), msg->wParam == VK_LEFT || msg->wParam == VK_UP)) {
          SetFocus(next);
          // A radio button reached by an arrow is chosen.
          if (SendMessageA(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) SendMessageA(next, BM_CLICK, 0, 0);
        }
        return TRUE;
      case VK_RETURN: {
        if (code & DLGC_WANTALLKEYS) break;
        const LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
        const WORD id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
        return TRUE;
      }
      case VK_ESCAPE:
        if (code & DLGC_WANTALLKEYS) break;
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        return TRUE;
      default:
        break;
    }
  }
  TranslateMessage(msg);
  DispatchMessageA(msg);
  return TRUE;
}
