// CWndMainSetting: the page of the setting container's first tab. On the
// left the HDMI/RCA tab (devices with an HDMI output) and the DSP function
// list; on the right the views of the function chosen in the list (speaker
// shifter room, upmix room, headphone-room set, speaker test). It paints its
// views into one memory DC, hands them the mouse and runs the shifter's
// auto-rotation timer.
#pragma once
#include <afxwin.h>

#include "app/pages/control_sets/ctrl_sets.h"
#include "app/pages/dsp/wnd_list_dsp_functions.h"
#include "app/pages/shifter/shifter_room.h"
#include "app/pages/shifter/shifter_volume_panel.h"
#include "app/panels/hdmi_tab.h"
#include "app/shell/skin/base_wnd.h"
#include "app/shell/skin/my_slider.h"


// WM_MAINSETTING_REFRESH wParam for the volume panel.
constexpr WPARAM kRefreshVolumePanel = 101;
constexpr WPARAM kRefreshSpeakerTestPage = 210;

// Mode buttons of the shifter control set.
enum ShifterCommandId {
  IDC_SHIFTER_RESET = 2460,
  IDC_SHIFTER_VOLUME_UP = 2461,
  IDC_SHIFTER_VOLUME_DOWN = 2462,
  IDC_SHIFTER_ROTATE_LEFT = 2463,
  IDC_SHIFTER_ROTATE_RIGHT = 2464,
  IDC_SHIFTER_FREE_HAND = 2465,
  IDC_SHIFTER_PLAIN = 2466,
};

constexpr UINT kMainSettingPageId = 10007;
constexpr UINT kSpeakerTestPageId = 3390;
constexpr UINT_PTR kAutoRotationTimer = 2008;
constexpr UINT kAutoRotationMs = 200;

class CWndMainSetting : public CBaseWnd, public CCtrlSetHost {
  DECLARE_DYNAMIC(CWndMainSetting)

 public:
  // The speaker test page is made hidden with id 3390 and shown for the
  // speaker-test row.
  // The main window's WM_UPDATE_DH_STATUS (the virtualizer rooms changed).
  static constexpr UINT kUpdateDhStatus = 0x0508;

  // Which views the right-hand side shows, as chosen by the current row.
  struct Views {
    bool firstRoom = false;   // speaker shifter room (mode 1)
    bool volumePanel = false;
    bool secondRoom = false;  // upmix room (mode 2 Pro Logic IIx, 3 DTS NEO:PC)
    int secondRoomMode = 0;
    bool shifterSet = false;
    bool twoXSet = false;
    int twoXFunction = 0;
    bool dolbyRoomSet = false;
    bool speakerTest = false;
  };

  CWndMainSetting();
  ~CWndMainSetting() override;

  void RefreshState() override;
  void OnAppModeChange() override;

  void OnDspRowSelected();
  void OnDspRowSwitched(int id);
  void OnShifterCommand(UINT id);
  // Also called by the 2x control set.
  void RefreshShifter(BOOL full) override;
  void ResetShifter() override;
  void RefreshVolumePanel();
  void RefreshListState();
  void SetRotationTimer(BOOL on);
  void StopRotation();
  void Draw(CDC* dc);

  CWndListDspFunctions* GetDspList() const { return m_pDspList; }
  CBaseWnd* GetSpeakerTestPage() const { return m_pSpkTest; }
  CHDMITab& HdmiTab() { return m_hdmiTab; }
  BOOL HasHdmiTab() const { return m_bHdmiTab; }
  const CRect& ViewsRect() const { return m_rcViews; }
  const Views& GetViews() const { return m_views; }
  UINT_PTR RotationTimer() const { return m_nRotationTimer; }
  int RotationDirection() const { return m_nRotationDirection; }
  // The mode button of the 2463-2466 group that shows the selected look.
  UINT SelectedModeButton() const { return m_nSelectedMode; }
  BOOL IsFreeHand() const { return m_bFreeHand; }
  BOOL IsAutoRotation() const { return m_nRotationTimer != 0; }
  CShifterRoom* FirstRoom() const { return m_pRoom1; }
  CShifterRoom* SecondRoom() const { return m_pRoom2; }
  CShifterVolumePanel& VolumePanel() { return m_volumePanel; }
  const CRect& VolumePanelRect() const { return m_rcVolumePanel; }
  CCtrlSet2x& Set2x() { return m_set2x; }
  CCtrlSetShifter& SetShifter() { return m_setShifter; }
  CCtrlSetDolbyRoom& SetDolbyRoom() { return m_setDolbyRoom; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnPaint();
  afx_msg void OnDestroy();
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  void ShowViews(const Views& views);
  void SelectModeButton(UINT id);

  UINT_PTR m_nRotationTimer = 0;
  CRect m_rcPage{0, 0, 0, 0};
  CHDMITab m_hdmiTab;
  BOOL m_bHdmiTab = FALSE;
  int m_nHdmiSwitch = 0;
  CWndListDspFunctions* m_pDspList = nullptr;
  CRect m_rcViews{0, 0, 0, 0};
  CBaseWnd* m_pSpkTest = nullptr;
  int m_nRotationDirection = 0;
  Views m_views;
  UINT m_nSelectedMode = IDC_SHIFTER_PLAIN;
  BOOL m_bFreeHand = FALSE;
  CShifterRoom* m_pRoom1 = nullptr;
  CShifterRoom* m_pRoom2 = nullptr;
  CShifterVolumePanel m_volumePanel;
  CRect m_rcVolumePanel{0, 0, 0, 0};
  CCtrlSet2x m_set2x;
  CCtrlSetShifter m_setShifter;
  CCtrlSetDolbyRoom m_setDolbyRoom;
};
