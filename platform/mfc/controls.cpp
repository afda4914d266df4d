// The control classes' members that are more than a message, and CMenu.
#include <afxwin.h>

#include "handle_maps.h"

IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNCREATE(CMenu, CObject)

BOOL CButton::Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  // Each control's Create passes its window class name to CWnd::Create; only the class name and
  // the caption differ between them.
  return CWnd::Create("Button", caption, style, rect, parent, id);
}

// Handles owner-draw on the button itself. WM_DRAWITEM sent back from the parent goes to DrawItem
// with lParam as the DRAWITEMSTRUCT, and the result is set to TRUE to show it was handled. Any
// other message is passed to CWnd.
BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message != WM_DRAWITEM) return CWnd::OnChildNotify(message, wParam, lParam, result);
  DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
  if (result != nullptr) *result = TRUE;
  return TRUE;
}

BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create("ComboBox", nullptr, style, rect, parent, id);
}

// Reads the length first. CB_ERR, for an index with no item, leaves the text empty instead of
// reading into it. ReleaseBuffer(length) then sets the string to exactly that many characters.
void CComboBox::GetLBText(int index, CString& text) const {
  const int length = GetLBTextLen(index);
  if (length == CB_ERR) {
    text.Empty();
    return;
  }
  GetLBText(index, text.GetBufferSetLength(length));
  text.ReleaseBuffer(length);
}

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create("Edit", nullptr, style, rect, parent, id);
}

void CEdit::GetSel(int& start, int& end) const {
  DWORD a = 0, b = 0;
  SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  start = static_cast<int>(a);
  end = static_cast<int>(b);
}

BOOL CStatic::Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create("Static", text, style, rect, parent, id);
}

namespace mfc {

// Allocated once and never freed, so the map outlives every static object that might use it at
// program exit.
HandleMap<HMENU, CMenu>& MenuMap() {
  static auto* map = new HandleMap<HMENU, CMenu>;
  return *map;
}

}  // namespace mfc

// DestroyMenu acts only when this object is the handle's permanent owner, so a temporary wrapper
// going away leaves the menu alive.
CMenu::~CMenu() { DestroyMenu(); }

// Gives the attached CMenu, or else a temporary wrapper made for the handle that lasts until
// DeleteTempMap.
CMenu* CMenu::FromHandle(HMENU menu) { return mfc::MenuMap().Find<CMenu>(menu, &CMenu::m_hMenu); }

// Refuses a null handle and a second attach. Registering in the map makes this object the
// permanent owner that DestroyMenu checks for.
BOOL CMenu::Attach(HMENU menu) {
  if (menu == nullptr || m_hMenu != nullptr) return FALSE;
  m_hMenu = menu;
  mfc::MenuMap().Add(menu, this);
  return TRUE;
}

// The map entry is erased only if it still names this object, so detaching never unregisters a
// different owner of the handle.
HMENU CMenu::Detach() {
  HMENU menu = m_hMenu;
  if (menu != nullptr) mfc::MenuMap().Remove(menu, this);
  m_hMenu = nullptr;
  return menu;
}

BOOL CMenu::LoadMenu(UINT id) { return LoadMenu(MAKEINTRESOURCEA(id)); }

BOOL CMenu::LoadMenu(LPCSTR name) { return Attach(::LoadMenuA(AfxGetResourceHandle(), name)); }

BOOL CMenu::DestroyMenu() {
  // Only the permanent owner destroys the menu. Detach runs first, so the map entry is gone before
  // the handle dies.
  if (m_hMenu == nullptr || mfc::MenuMap().Permanent(m_hMenu) != this) return FALSE;
  return ::DestroyMenu(Detach());
}

// The first call, with no buffer, returns the length without the terminator. The second call gets
// room for that length plus one, so for "Open" the length is 4 and the buffer size is 5.
int CMenu::GetMenuString(UINT item, CString& text, UINT flags) const {
  const int length = ::GetMenuStringA(m_hMenu, item, nullptr, 0, flags);
  ::GetMenuStringA(m_hMenu, item, text.GetBufferSetLength(length), length + 1, flags);
  text.ReleaseBuffer(length);
  return length;
}
