// CSettingContainer: the main window's tab container. Of its nine tabs it
// shows a skinned button for each one the device supports, makes a tab's
// page on first selection, shows one page at a time and keeps the last tab
// in the per-user settings. The buttons and pages are children of the main
// window, which passes the tab commands (1010-1018) on to it.
#pragma once
#include <afxwin.h>

#include <span>
#include <vector>

#include "app/panels/setting_tab.h"
#include "app/shell/skin/base_wnd.h"
#include "app/shell/skin/skin_button.h"

class CTabItem : public CObject {
 public:
  explicit CTabItem(int index) : m_nIndex(index) {}
  int m_nIndex;
  int m_bEnabled = 1;  // nothing clears it
  CxSkinButton* m_pButton = nullptr;
  CBaseWnd* m_pPage = nullptr;
};

class CSettingContainer {
 public:
  static constexpr int kTabCount = 9;
  static constexpr int kNoTab = 100;
  static constexpr UINT kFirstCommand = 1010;
  // The container of the tabs in `tabs` (the application's: SettingTabs()),
  // which must outlive it.
  explicit CSettingContainer(std::span<const CSettingTab> tabs);
  // Virtual operations in slot order: SelectTab, then the destructor.
  virtual void SelectTab(int index);
  virtual ~CSettingContainer();
  CSettingContainer(const CSettingContainer&) = delete;
  CSettingContainer& operator=(const CSettingContainer&) = delete;

  void Create(CWnd* parent, int left, int top, int right, int bottom, CDC* buttonBackground, CDC* background);
  void OnCommand(UINT id);
  void EnableTabs(BOOL enable);
  void RefreshCurrentPage();
  void RefreshMixerDevices();

  CBaseWnd* GetPage(int index);
  CBaseWnd* GetEffectPage() { return GetPage(2); }
  CBaseWnd* GetMainSettingPage() { return GetPage(0); }
  CTabItem* FindTab(int index);

  int GetCurrentIndex() const { return m_nCurrent; }
  CRect GetPageRect() const { return CRect(m_nLeft, m_nTop, m_nRight, m_nBottom); }

 private:
  void BuildBackgrounds(CDC* background);
  void CreateButtons();
  void CreatePage(int index);
  const CSettingTab* Row(int index) const;
  static void FreeDC(CDC*& dc, CBitmap*& bitmap, CBitmap*& old);

  CWnd* m_pParent = nullptr;
  std::vector<CTabItem*> m_tabs;
  int m_nCurrent = kNoTab;
  int m_nLeft = 0, m_nTop = 0, m_nRight = 0, m_nBottom = 0;
  CDC *m_pBlackDC = nullptr, *m_pBrownDC = nullptr, *m_pGreenDC = nullptr;
  CBitmap *m_pBlackBitmap = nullptr, *m_pBrownBitmap = nullptr, *m_pGreenBitmap = nullptr;
  CBitmap *m_pBlackOld = nullptr, *m_pBrownOld = nullptr, *m_pGreenOld = nullptr;
  CDC* m_pButtonBackground = nullptr;
  std::span<const CSettingTab> m_rows;
};
