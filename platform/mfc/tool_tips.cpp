// CWnd's own tooltips (EnableToolTips): one tooltip control per window whose
// single tool follows what OnToolHitTest finds under the mouse; and
// CToolTipCtrl and CListCtrl, the comctl32 classes' MFC faces.
#include <afxcmn.h>

IMPLEMENT_DYNAMIC(CToolTipCtrl, CWnd)
IMPLEMENT_DYNAMIC(CListCtrl, CWnd)

BOOL CWnd::EnableToolTips(BOOL enable) {
  // Disabling destroys the control and clears the handle, so RelayToolTipMessage no longer stops
  // at this window.
  if (!enable) {
    if (m_hWndToolTip != nullptr) ::DestroyWindow(m_hWndToolTip);
    m_hWndToolTip = nullptr;
    return TRUE;
  }
  // Enabling twice keeps the existing control.
  if (m_hWndToolTip != nullptr) return TRUE;
  // TTS_ALWAYSTIP shows tips even when the owner window is inactive, and TTS_NOPREFIX keeps '&'
  // characters in the text.
  m_hWndToolTip = ::CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0,
                                    0, 0, m_hWnd, nullptr, AfxGetInstanceHandle(), nullptr);
  // No tool is registered yet; FilterToolTipMessage compares each hit with this value.
  m_lastHit = -1;
  return m_hWndToolTip != nullptr;
}

INT_PTR CWnd::OnToolHitTest(CPoint point, TOOLINFOA* info) const {
  HWND child = ::ChildWindowFromPoint(m_hWnd, point);
  // ChildWindowFromPoint returns this window itself when no child is under the point, which counts
  // as no hit, as do hidden children.
  if (child == nullptr || child == m_hWnd || !::IsWindowVisible(child)) return -1;
  info->hwnd = m_hWnd;
  // The tool is the child window, identified by its handle; the callback text makes the control
  // ask the owner for text through a notification.
  info->uId = reinterpret_cast<UINT_PTR>(child);
  info->uFlags = TTF_IDISHWND;
  info->lpszText = LPSTR_TEXTCALLBACKA;
  return ::GetDlgCtrlID(child);
}

void CWnd::FilterToolTipMessage(const MSG* msg) {
  // lParam holds client coordinates as signed 16-bit halves; the short casts keep negative values,
  // which are then mapped into this window's client space.
  POINT at{static_cast<short>(LOWORD(msg->lParam)), static_cast<short>(HIWORD(msg->lParam))};
  ::MapWindowPoints(msg->hwnd, m_hWnd, &at, 1);
  TOOLINFOA info{};
  info.cbSize = sizeof info;
  const INT_PTR hit = OnToolHitTest(CPoint(at), &info);
  // The tool changes when the hit code differs, or when it is the same code on a different child,
  // as with two controls sharing an ID. The old tool is deleted before the new one is added, so
  // the control holds at most one tool.
  if (hit != m_lastHit || (hit != -1 && info.uId != m_lastTool)) {
    TOOLINFOA old{};
    old.cbSize = sizeof old;
    old.hwnd = m_hWnd;
    old.uId = m_lastTool;
    if (m_lastHit != -1) ::SendMessageA(m_hWndToolTip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&old));
    m_lastHit = hit;
    m_lastTool = hit != -1 ? info.uId : 0;
    if (hit != -1) ::SendMessageA(m_hWndToolTip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info));
  }
  MSG relayed = *msg;
  // For a tool identified by handle, the message is relayed as if sent to that child, with the
  // point in the child's client coordinates; otherwise it goes to this window.
  if (hit != -1 && (info.uFlags & TTF_IDISHWND)) {
    relayed.hwnd = reinterpret_cast<HWND>(info.uId);
    POINT inTool = at;
    ::MapWindowPoints(m_hWnd, relayed.hwnd, &inTool, 1);
    relayed.lParam = MAKELPARAM(inTool.x, inTool.y);
  } else {
    relayed.hwnd = m_hWnd;
    relayed.lParam = MAKELPARAM(at.x, at.y);
  }
  ::SendMessageA(m_hWndToolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
}

void CWnd::RelayToolTipMessage(const MSG* msg) {
  // Only mouse messages reach the tooltip control.
  if (msg->message < WM_MOUSEFIRST || msg->message > WM_MOUSELAST) return;
  // Walks from the target up through its parents; the first window with tooltips enabled takes the
  // message and ends the walk, so nested windows do not each relay it.
  for (HWND window = msg->hwnd; window != nullptr; window = ::GetParent(window)) {
    CWnd* object = FromHandlePermanent(window);
    if (object != nullptr && object->m_hWndToolTip != nullptr) {
      object->FilterToolTipMessage(msg);
      return;
    }
  }
}

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD style) {
  return CreateEx(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | style, 0, 0, 0, 0,
                  parent != nullptr ? parent->m_hWnd : nullptr, nullptr);
}

BOOL CToolTipCtrl::AddTool(CWnd* window, LPCSTR text, LPCRECT rect, UINT_PTR id) {
  if (window == nullptr) return FALSE;
  TOOLINFOA info{};
  info.cbSize = sizeof info;
  info.hwnd = window->m_hWnd;
  // With no rect and a zero id, the tool is the whole window, identified by its handle; otherwise
  // it is the given id, covering rect within the window.
  if (rect == nullptr && id == 0) {
    info.uFlags = TTF_IDISHWND;
    info.uId = reinterpret_cast<UINT_PTR>(window->m_hWnd);
  } else {
    info.uId = id;
    if (rect != nullptr) info.rect = *rect;
  }
  info.lpszText = const_cast<LPSTR>(text);
  return static_cast<BOOL>(SendMessage(TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info)));
}

BOOL CToolTipCtrl::AddTool(CWnd* window, UINT textId, LPCRECT rect, UINT_PTR id) {
  return AddTool(window, MAKEINTRESOURCEA(textId), rect, id);
}

void CToolTipCtrl::DelTool(CWnd* window, UINT_PTR id) {
  TOOLINFOA info{};
  info.cbSize = sizeof info;
  info.hwnd = window->m_hWnd;
  // An id of 0 names the whole-window tool that AddTool registers by handle.
  info.uId = id == 0 ? reinterpret_cast<UINT_PTR>(window->m_hWnd) : id;
  SendMessage(TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&info));
}

void CToolTipCtrl::UpdateTipText(LPCSTR text, CWnd* window, UINT_PTR id) {
  TOOLINFOA info{};
  info.cbSize = sizeof info;
  info.hwnd = window->m_hWnd;
  info.uId = id == 0 ? reinterpret_cast<UINT_PTR>(window->m_hWnd) : id;
  info.lpszText = const_cast<LPSTR>(text);
  SendMessage(TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&info));
}

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create(WC_LISTVIEWA, nullptr, style, rect, parent, id);
}

int CListCtrl::InsertColumn(int column, LPCSTR heading, int format, int width, int subItem) {
  LVCOLUMNA c{};
  // A negative width or subItem leaves that field out of the mask, so the control ignores it.
  c.mask = LVCF_TEXT | LVCF_FMT | (width >= 0 ? LVCF_WIDTH : 0) | (subItem >= 0 ? LVCF_SUBITEM : 0);
  c.fmt = format;
  c.cx = width;
  c.pszText = const_cast<LPSTR>(heading);
  c.iSubItem = subItem;
  // Returns the new column's index, or -1 on failure.
  return static_cast<int>(SendMessage(LVM_INSERTCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c)));
}

int CListCtrl::InsertItem(int item, LPCSTR text) {
  LVITEMA i{};
  i.mask = LVIF_TEXT;
  i.iItem = item;
  i.pszText = const_cast<LPSTR>(text);
  return static_cast<int>(SendMessage(LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&i)));
}

BOOL CListCtrl::SetItemText(int item, int subItem, LPCSTR text) {
  LVITEMA i{};
  i.iSubItem = subItem;
  i.pszText = const_cast<LPSTR>(text);
  // The item index goes in wParam, and this message reads only iSubItem and pszText, so no mask is
  // set.
  return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&i)));
}

CString CListCtrl::GetItemText(int item, int subItem) const {
  char buffer[1024];
  LVITEMA i{};
  i.iSubItem = subItem;
  i.pszText = buffer;
  // Longer texts are cut to 1023 characters. The returned count of copied characters becomes the
  // length, and the buffer is pre-terminated so a failure yields an empty string.
  i.cchTextMax = sizeof buffer;
  buffer[0] = '\0';
  const LRESULT n = SendMessage(LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&i));
  return CString(buffer, static_cast<int>(n));
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
  LVITEMA i{};
  i.mask = LVIF_PARAM;
  i.iItem = item;
  i.lParam = static_cast<LPARAM>(data);
  return static_cast<BOOL>(SendMessage(LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&i)));
}

DWORD_PTR CListCtrl::GetItemData(int item) const {
  LVITEMA i{};
  i.mask = LVIF_PARAM;
  i.iItem = item;
  // Returns 0 on failure, which looks the same as a stored 0.
  return SendMessage(LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&i)) ? static_cast<DWORD_PTR>(i.lParam) : 0;
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  LVITEMA i{};
  i.state = state;
  i.stateMask = mask;
  // Only the bits set in mask are changed; an item of -1 applies the change to every item.
  return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&i)));
}
