// The tray icon: its hidden window, the icon record the shell keeps, and
// the clicks turned into the main window's commands.
#include "app/shell/system_tray.h"

#include <cstring>

#include "app/resources/resource.h"
#include "app/shell/common/app_settings.h"

IMPLEMENT_DYNAMIC(CSystemTray, CWnd)

namespace {

// The menu's items and the language keys of their texts.
struct TrayMenuText {
  UINT command;
  const char* key;
};
constexpr TrayMenuText kTrayMenuTexts[] = {
    {ID_TRAY_RESTORE, "IDS_MENU_RESTORE"},
    {IDM_ABOUTBOX, "IDS_ABOUTBOX"},
    {ID_TRAY_EXIT, "IDS_MENU_EXIT"},
};

}  // namespace

CSystemTray::~CSystemTray() {
  RemoveIcon();
  m_IconList.RemoveAll();
  if (m_hWnd != nullptr) DestroyWindow();
}

BOOL CSystemTray::Create(CWnd* parent, UINT callbackMessage, LPCSTR tip, HICON icon, UINT id) {
  // The notification area came with version 4.
  m_bEnabled = LOBYTE(LOWORD(::GetVersion())) >= 4;
  if (!m_bEnabled) return FALSE;
  if (!CreateEx(0, AfxRegisterWndClass(0), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)) {
    m_bEnabled = FALSE;
    return FALSE;
  }
  std::memset(&m_tnd, 0, sizeof m_tnd);
  m_tnd.cbSize = kIconDataSize;
  m_tnd.hWnd = parent != nullptr && parent->GetSafeHwnd() != nullptr ? parent->GetSafeHwnd() : m_hWnd;
  m_tnd.uID = id;
  m_tnd.hIcon = icon;
  m_tnd.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_tnd.uCallbackMessage = callbackMessage;
  // At most 127 characters and the terminator, however long the title.
  if (tip != nullptr) std::strncpy(m_tnd.szTip, tip, sizeof m_tnd.szTip - 1);
  m_bEnabled = ::Shell_NotifyIconA(NIM_ADD, &m_tnd);
  return m_bEnabled;
}

void CSystemTray::RemoveIcon() {
  if (!m_bEnabled) return;
  m_tnd.uFlags = 0;
  ::Shell_NotifyIconA(NIM_DELETE, &m_tnd);
  m_bEnabled = FALSE;
}

BOOL CSystemTray::SetIcon(HICON icon) {
  if (!m_bEnabled) return FALSE;
  m_tnd.uFlags = NIF_ICON;
  m_tnd.hIcon = icon;
  return ::Shell_NotifyIconA(NIM_MODIFY, &m_tnd);
}

LRESULT CSystemTray::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_tnd.uCallbackMessage != 0 && message == m_tnd.uCallbackMessage) return OnTrayNotification(wParam, lParam);
  return CWnd::WindowProc(message, wParam, lParam);
}

LRESULT CSystemTray::OnTrayNotification(WPARAM id, LPARAM mouseMessage) {
  if (id != m_tnd.uID) return 0;
  CWnd* target = AfxGetMainWnd();
  // A click that arrives while the main window is still being made (a
  // message box pumping inside its OnInitDialog) has no window to reach.
  if (target == nullptr || !::IsWindow(target->GetSafeHwnd())) return 1;

  if (LOWORD(mouseMessage) == WM_RBUTTONUP) {
    CMenu menu;
    if (!menu.LoadMenu(m_tnd.uID)) return 0;
    CMenu* popup = menu.GetSubMenu(0);
    if (popup == nullptr) return 0;
    CAppSettings* settings = CAppSettings::GetInstance();
    for (const TrayMenuText& item : kTrayMenuTexts) {
      popup->ModifyMenu(item.command, MF_BYCOMMAND | MF_STRING, item.command,
                        settings->GetLangString(item.key).c_str());
    }
    popup->SetDefaultItem(m_DefaultMenuItemID, m_DefaultMenuItemByPos);
    CPoint pos;
    ::GetCursorPos(&pos);
    target->SetForegroundWindow();
    popup->TrackPopupMenu(TPM_LEFTBUTTON, pos.x, pos.y, target);
    // Lets the menu close when the user clicks elsewhere.
    target->PostMessage(WM_NULL, 0, 0);
    menu.DestroyMenu();
  } else if (LOWORD(mouseMessage) == WM_LBUTTONDBLCLK) {
    target->SetForegroundWindow();
    CMenu menu;
    if (!menu.LoadMenu(m_tnd.uID)) return 0;
    CMenu* popup = menu.GetSubMenu(0);
    if (popup == nullptr) return 0;
    const UINT command = popup->GetMenuItemID(0);
    target->SendMessage(WM_COMMAND, command, 0);
    menu.DestroyMenu();
  }
  return 1;
}
