// CWndEnvironment: the left half of the effect tab. It chooses the room
// environment of the device's room effect (four quick buttons with pictures
// and a "More" list for the others; pressing the active one switches the
// effect off, environment 28) and the room size (three radio buttons beside
// a picture of the room).
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include "app/shell/skin/base_wnd.h"
#include "app/shell/skin/flat_combo_box.h"
#include "app/shell/skin/skin_button.h"

enum EnvironmentControlId {
  IDC_ENV_QUICK_0 = 7000,  // 7000-7003: the quick environments
  IDC_ENV_MORE_BUTTON = 7004,
  IDC_ENV_MORE_LIST = 7005,
  IDC_ENV_SIZE_SMALL = 7006,
  IDC_ENV_SIZE_MEDIUM = 7007,
  IDC_ENV_SIZE_LARGE = 7008,
};

class CWndEnvironment : public CBaseWnd {
  DECLARE_DYNAMIC(CWndEnvironment)

 public:
  static constexpr int kEnvironmentOff = 28;
  static constexpr int kQuickCount = 4;
  static constexpr int kMoreState = 4;  // the "More" button's state
  static constexpr int kNoneLit = 5;
  // The environments of the quick buttons, and of the "More" list in its order.
  static const int kQuickEnvironments[kQuickCount];
  static constexpr int kMoreCount = 21;
  static const int kMoreEnvironments[kMoreCount];

  CWndEnvironment();
  ~CWndEnvironment() override;

  void RefreshState() override;
  void OnAppModeChange() override;
  void OnParamsLoaded() override;

  // The user's actions, as the buttons and the list call them.
  void OnQuickEnvironment(int button);
  void OnMoreEnvironment();
  void OnRoomSize(int size);
  void SetEnvironment(int buttonState, int environment);
  void SelectRoomSize(int size);

  int GetCurrentEnvironment() const { return m_nCurrentEnv; }
  int GetCurrentSize() const { return m_nCurrentSize; }
  // The lit button: 0-3 quick, 4 "More", 5 none.
  int GetLitButton() const;
  const CRect& RoomSizeRect() const { return m_rcSizePicture; }
  CCJFlatComboBox& MoreList() { return m_comboMore; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnDestroy();
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  void LightButton(int state);
  void DrawRoomSize(CDC* dc);
  void RedrawRoomSize();
  void NotifyChanged();

  CxSkinButton m_btnEnv[kQuickCount + 1];  // 7000-7003 and "More" 7004
  CCJFlatComboBox m_comboMore;
  int m_nCurrentEnv = -1;
  CxSkinButton m_radioSize[3];  // small 7006, medium 7007, large 7008
  Gdiplus::Bitmap* m_pSizePicture[3] = {};
  int m_nCurrentSize = -1;
  CRect m_rcSizePicture{0, 0, 0, 0};
  HFONT m_hListFont = nullptr;
  int m_nSavedMoreSel = -1;
  CFont m_pageFont;
};
