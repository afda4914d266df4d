// CWnd: the object of a window. Windows made through CWnd are attached by a
// creation hook before their first message and their procedure becomes
// AfxWndProc (the class's own kept as the default); messages go through the
// message map, commands and notifications reach the control first
// (reflection) and then the parent's map.
#include <afxwin.h>

#include <cstring>
#include <set>
#include <string>

#include <commctrl.h>

#include "handle_maps.h"

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

namespace {

thread_local CWnd* t_creating = nullptr;
thread_local HHOOK t_hook = nullptr;
thread_local MSG t_current{};

LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM) {
  if (code != HCBT_CREATEWND || t_creating == nullptr) return 0;
  CWnd* window = t_creating;
  t_creating = nullptr;
  window->SubclassWindow(reinterpret_cast<HWND>(wParam));
  return 0;
}

}  // namespace

namespace mfc {

HandleMap<HWND, CWnd>& WindowMap() {
  static auto* map = new HandleMap<HWND, CWnd>;
  return *map;
}

void BeginCreating(CWnd* window) {
  if (t_hook == nullptr) t_hook = SetWindowsHookExA(WH_CBT, CreationHook, nullptr, GetCurrentThreadId());
  t_creating = window;
}

void EndCreating() { t_creating = nullptr; }

}  // namespace mfc

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
  if (m_hWnd != nullptr && mfc::WindowMap().Permanent(m_hWnd) == this) DestroyWindow();
}

CWnd* CWnd::FromHandle(HWND window) { return mfc::WindowMap().Find<CWnd>(window, &CWnd::m_hWnd); }

CWnd* CWnd::FromHandlePermanent(HWND window) { return window != nullptr ? mfc::WindowMap().Permanent(window) : nullptr; }

void CWnd::DeleteTempMap() {
  mfc::WindowMap().DropTemporaries([](CWnd* w) { w->m_hWnd = nullptr; });
}

BOOL CWnd::Attach(HWND window) {
  if (window == nullptr || m_hWnd != nullptr) return FALSE;
  m_hWnd = window;
  mfc::WindowMap().Add(window, this);
  return TRUE;
}

HWND CWnd::Detach() {
  HWND window = m_hWnd;
  if (window != nullptr) mfc::WindowMap().Remove(window, this);
  m_hWnd = nullptr;
  return window;
}

BOOL CWnd::SubclassWindow(HWND window) {
  if (!::IsWindow(window) || !Attach(window)) return FALSE;
  PreSubclassWindow();
  auto old = reinterpret_cast<WNDPROC>(::SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
  if (old != AfxWndProc) m_pfnSuper = old;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND control = parent != nullptr ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
  return control != nullptr && SubclassWindow(control);
}

HWND CWnd::UnsubclassWindow() {
  if (m_pfnSuper != nullptr) ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

LPCSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
  static std::mutex lock;
  static auto* names = new std::set<std::string>;
  char name[96];
  std::snprintf(name, sizeof name, "Afx:%x:%p:%p:%p", classStyle, static_cast<void*>(cursor), static_cast<void*>(background),
                static_cast<void*>(icon));
  std::lock_guard<std::mutex> guard(lock);
  auto it = names->find(name);
  if (it != names->end()) return it->c_str();
  WNDCLASSA wc{};
  wc.style = classStyle;
  wc.lpfnWndProc = ::DefWindowProcA;
  wc.hCursor = cursor;
  wc.hbrBackground = background;
  wc.hIcon = icon;
  wc.lpszClassName = name;
  if (RegisterClassA(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  return names->insert(name).first->c_str();
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU idOrMenu, LPVOID param) {
  if (className == nullptr) className = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorA(nullptr, IDC_ARROW));
  CREATESTRUCTA cs{param, AfxGetInstanceHandle(), idOrMenu, parent, height, width, y, x, static_cast<LONG>(style),
                   windowName, className, exStyle};
  if (!PreCreateWindow(cs)) return FALSE;
  mfc::BeginCreating(this);
  HWND window = ::CreateWindowExA(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx,
                                  cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  mfc::EndCreating();
  return window != nullptr;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                    UINT id, LPVOID param) {
  return CreateEx(exStyle, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, parent != nullptr ? parent->m_hWnd : nullptr,
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), param);
}

BOOL CWnd::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id, void*) {
  return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::DestroyWindow() {
  if (m_hWnd == nullptr) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper != nullptr) return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() { return DefWindowProc(t_current.message, t_current.wParam, t_current.lParam); }

const MSG* CWnd::GetCurrentMessage() { return &t_current; }
const MSG* CWnd::GetCurrentMessageOfThread() { return &t_current; }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  UINT code = 0;
  if (message == WM_COMMAND) {
    code = HIWORD(wParam);
  } else if (message == WM_NOTIFY && lParam != 0) {
    code = reinterpret_cast<NMHDR*>(lParam)->code;
  } else {
    return FALSE;
  }
  const AFX_MSGMAP_ENTRY* e = FindEntry(WM_REFLECT_BASE + message, code, 0);
  if (e == nullptr) return FALSE;
  LRESULT ignored = 0;
  return e->pfn(this, 0, wParam, lParam, result != nullptr ? result : &ignored);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  return ReflectChildNotify(message, wParam, lParam, result);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  int code = HIWORD(wParam);
  HWND control = reinterpret_cast<HWND>(lParam);
  if (control == nullptr) {
    code = CN_COMMAND;  // a menu (0) or an accelerator (1)
  } else if (CWnd* child = FromHandlePermanent(control); child != nullptr && child != this) {
    if (child->OnChildNotify(WM_COMMAND, wParam, lParam, nullptr)) return TRUE;
  }
  return OnCmdMsg(id, code, wParam, lParam);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  if (header == nullptr) return FALSE;
  if (CWnd* child = FromHandlePermanent(header->hwndFrom); child != nullptr && child != this) {
    if (child->OnChildNotify(WM_NOTIFY, wParam, lParam, result)) return TRUE;
  }
  // The entry is the one of the sender's own control id, whatever idFrom says (a
  // tooltip's idFrom is its tool; the tooltip window itself has id 0).
  const UINT id = header->hwndFrom != nullptr ? static_cast<UINT>(::GetDlgCtrlID(header->hwndFrom)) : 0;
  const AFX_MSGMAP_ENTRY* e = FindEntry(WM_NOTIFY, header->code, id);
  if (e == nullptr) return FALSE;
  return e->pfn(this, id, wParam, lParam, result);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    *result = 0;
    return TRUE;
  }
  if (message == WM_NOTIFY) return OnNotify(wParam, lParam, result);
  // Owner drawing and colours go to the control's object first.
  HWND control = nullptr;
  if (message == WM_DRAWITEM && lParam != 0) control = reinterpret_cast<LPDRAWITEMSTRUCT>(lParam)->hwndItem;
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) control = reinterpret_cast<HWND>(lParam);
  if (CWnd* child = FromHandlePermanent(control); child != nullptr && child != this) {
    if (child->OnChildNotify(message, wParam, lParam, result)) return TRUE;
  }
  const AFX_MSGMAP_ENTRY* e = nullptr;
  UINT id = 0;
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
    e = FindEntry(WM_CTLCOLOR, 0, 0);
    id = message - WM_CTLCOLORMSGBOX;  // CTLCOLOR_MSGBOX ... CTLCOLOR_STATIC
  } else {
    e = FindEntry(message, 0, 0);
  }
  if (e != nullptr) {
    e->pfn(this, id, wParam, lParam, result);
    return TRUE;
  }
  if (message == WM_NCDESTROY) {
    OnNcDestroy();
    *result = 0;
    return TRUE;
  }
  return FALSE;
}

void CWnd::OnNcDestroy() {
  Default();
  CWinThread* thread = AfxGetThread();
  if (thread != nullptr && thread->m_pMainWnd == this) {
    AfxPostQuitMessage(0);  // the program ends with its main window
    thread->m_pMainWnd = nullptr;
  }
  if (m_pfnSuper != nullptr) ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  // A child's tooltip is owned by its top-level window and would outlive it.
  if (m_hWndToolTip != nullptr && ::IsWindow(m_hWndToolTip)) ::DestroyWindow(m_hWndToolTip);
  m_hWndToolTip = nullptr;
  m_lastHit = -1;
  Detach();
  PostNcDestroy();
}

LRESULT CALLBACK AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* object = CWnd::FromHandlePermanent(window);
  if (object == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
  const MSG saved = t_current;
  t_current = MSG{window, message, wParam, lParam, 0, {}};
  const LRESULT result = object->WindowProc(message, wParam, lParam);
  t_current = saved;
  return result;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  const DWORD old = GetStyle();
  const DWORD updated = (old & ~remove) | add;
  if (updated == old) return FALSE;
  ::SetWindowLongA(m_hWnd, GWL_STYLE, static_cast<LONG>(updated));
  if (flags != 0) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  const DWORD old = GetExStyle();
  const DWORD updated = (old & ~remove) | add;
  if (updated == old) return FALSE;
  ::SetWindowLongA(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(updated));
  if (flags != 0) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}

void CWnd::GetWindowText(CString& text) const {
  const int length = ::GetWindowTextLengthA(m_hWnd);
  ::GetWindowTextA(m_hWnd, text.GetBufferSetLength(length), length + 1);
  text.ReleaseBuffer();
}

int CWnd::GetDlgItemText(int id, CString& text) const {
  HWND item = ::GetDlgItem(m_hWnd, id);
  text.Empty();
  if (item == nullptr) return 0;
  FromHandle(item)->GetWindowText(text);
  return text.GetLength();
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
  return ::SetWindowPos(m_hWnd, insertAfter != nullptr ? insertAfter->m_hWnd : nullptr, x, y, cx, cy, flags);
}

void CWnd::ClientToScreen(LPRECT rect) const { ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(rect), 2); }
void CWnd::ScreenToClient(LPRECT rect) const { ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(rect), 2); }
void CWnd::MapWindowPoints(CWnd* to, LPRECT rect) const {
  ::MapWindowPoints(m_hWnd, to != nullptr ? to->m_hWnd : nullptr, reinterpret_cast<LPPOINT>(rect), 2);
}

// As MFC centres: a top-level window on its owner (on the work area when the
// owner is hidden or minimised), a child in its parent's client area, and
// then moved back inside that area where the centring left part of it out
// (a dialog of a window in the screen's corner stays wholly on the screen).
void CWnd::CenterWindow(CWnd* alternateOwner) {
  const bool child = (GetStyle() & WS_CHILD) != 0;
  HWND center = alternateOwner != nullptr ? alternateOwner->m_hWnd
                                          : (child ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER));
  RECT area, around;
  if (child) {
    const HWND parent = ::GetParent(m_hWnd);
    ::GetClientRect(parent, &area);
    around = area;
    if (center != nullptr && center != parent) {
      ::GetClientRect(center, &around);
      ::MapWindowPoints(center, parent, reinterpret_cast<POINT*>(&around), 2);
    }
  } else {
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    const LONG style = center != nullptr ? ::GetWindowLongA(center, GWL_STYLE) : 0;
    if ((style & WS_VISIBLE) == 0 || (style & WS_MINIMIZE) != 0) center = nullptr;
    around = area;
    if (center != nullptr) ::GetWindowRect(center, &around);
  }
  RECT r;
  ::GetWindowRect(m_hWnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  int left = (around.left + around.right) / 2 - w / 2, top = (around.top + around.bottom) / 2 - h / 2;
  if (left + w > area.right) left = area.right - w;
  if (left < area.left) left = area.left;
  if (top + h > area.bottom) top = area.bottom - h;
  if (top < area.top) top = area.top;
  ::SetWindowPos(m_hWnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWnd::RedrawWindow(LPCRECT update, CRgn*, UINT flags) { return ::RedrawWindow(m_hWnd, update, nullptr, flags); }

CDC* CWnd::GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }
CDC* CWnd::GetWindowDC() { return CDC::FromHandle(::GetWindowDC(m_hWnd)); }
int CWnd::ReleaseDC(CDC* dc) { return dc != nullptr ? ::ReleaseDC(m_hWnd, dc->m_hDC) : 0; }

void CWnd::SetFont(CFont* font, BOOL redraw) {
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font != nullptr ? font->m_hObject : nullptr), redraw);
}

CFont* CWnd::GetFont() const {
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT));
  return font != nullptr ? static_cast<CFont*>(mfc::GdiMap().Find<CFont>(font, &CGdiObject::m_hObject)) : nullptr;
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange exchange(this, saveAndValidate);
  try {
    DoDataExchange(&exchange);
  } catch (CUserException* e) {
    e->Delete();
    return FALSE;
  }
  return TRUE;
}

