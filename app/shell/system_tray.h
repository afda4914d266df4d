// CSystemTray: the application's icon in the taskbar's notification area.
// A right click opens the tray menu (Restore, About, Exit in the language's
// texts); a double click runs the menu's default item. The commands reach
// the thread's main window as WM_COMMAND.
#pragma once
#include <afxtempl.h>
#include <afxwin.h>
#include <shellapi.h>

class CSystemTray : public CWnd {
  DECLARE_DYNAMIC(CSystemTray)

 public:
  CSystemTray() = default;
  ~CSystemTray() override;

  // Adds the icon; `parent` null gives the callback to the tray's own
  // window. `id` is also the tray menu's resource id.
  BOOL Create(CWnd* parent, UINT callbackMessage, LPCSTR tip, HICON icon, UINT id);
  void RemoveIcon();
  BOOL SetIcon(HICON icon);
  BOOL IsEnabled() const { return m_bEnabled; }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  virtual LRESULT OnTrayNotification(WPARAM id, LPARAM mouseMessage);

  // The icon data as the 32-bit shell knows it (488 bytes): every field up
  // to the balloon's flags, which in this layout ends where guidItem starts.
  static constexpr DWORD kIconDataSize = NOTIFYICONDATAA_V2_SIZE;

 private:
  BOOL m_bEnabled = FALSE;
  BOOL m_bHidden = FALSE;
  NOTIFYICONDATAA m_tnd{};
  CArray<HICON, HICON> m_IconList;
  UINT m_DefaultMenuItemID = 0;
  BOOL m_DefaultMenuItemByPos = TRUE;
};
