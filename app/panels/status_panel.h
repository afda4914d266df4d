// CStatusPanel: the floating skinned panel behind the main window. It slides
// out below it and shows the device's state on a device picture: the level
// meter, the master volume with mute and smart-volume marks, the active DSP
// modes, the equaliser preset, the outputs and the application modes (a
// converter screen while the device's converter runs). Its close, minimise
// and information buttons act on the main window.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include <string>
#include <vector>

#include "app/device/dev_event_notify.h"
#include "app/panels/status_panel_meter.h"
#include "app/panels/status_panel_modes.h"
#include "app/shell/skin/active_panel.h"
#include "app/shell/skin/skin_button.h"

class CSettingContainer;

// The panel's commands (its buttons' ids); 1001, 1002 and 1060 go on to the
// main window.
enum : UINT {
  IDC_STATUS_CLOSE = 1001,
  IDC_STATUS_MINIMIZE = 1002,
  IDC_STATUS_MENU = 1003,
  IDC_STATUS_WEB_LINK = 1004,
  IDC_STATUS_INFO = 1060,
};

class CStatusPanel : public CActivePanel, public CDevEventNotify {
  DECLARE_DYNAMIC(CStatusPanel)

 public:
  static constexpr UINT kMeterTimer = 256;
  static constexpr UINT kMeterPeriod = 150;  // ms
  static constexpr int kSlideSteps = 37;
  static constexpr DWORD kSlideStepSleep = 3;  // ms
  static constexpr int kDefaultExpand = 253;
  // Moved down by this much when the panel starts open.
  static constexpr int kOwnerDropWhenOpen = 130;

  explicit CStatusPanel(CWnd* owner);
  ~CStatusPanel() override;

  // The modeless window (template 150) owned by `owner`.
  using CDialog::Create;
  BOOL Create(CWnd* owner);

  // CActivePanel
  void FollowOwner(RECT ownerRect) override;
  void MoveOwner(LPRECT panelRect) override;
  void RefreshPanel() override;

  // Listener slots.
  void OnChangSpk() override;
  void OnDspFuncChange() override;
  void OnSpdifChange(int mode) override;
  void OnDspText(int value, std::string text) override;
  void OnEqText(int value, std::string text) override;
  void OnConverterChange() override;

  // Calls of the main window.
  // The master volume and mute the main window holds; the panel paints them
  // (volume 0, no mute until told).
  void SetMasterVolume(int volume, BOOL mute);
  // The main window's setting container, whose current page is refreshed
  // after a mode file loads (none when null).
  void SetSettingContainer(CSettingContainer* container) { m_pSettingContainer = container; }
  void SetSmartVolumeOn(BOOL on);
  void InvalidateContent(BOOL erase);
  void SelectAppMode(int index, BOOL reapply);
  // Slides out (open) or in, and stores the state for the next start.
  void SetOpen(BOOL open);
  BOOL IsOpen() const { return m_bOpen; }
  // Starts (on) or stops the 150 ms meter timer.
  void SetMeterTimer(BOOL on);

  static int MapSpdifMode(int mode) { return CStatusPanelModes::MapSpdifMode(mode); }

  // What the panel shows, for its owner and its tests.
  const CStatusPanelModes& Modes() const { return *m_pModes; }
  CStatusPanelModes& Modes() { return *m_pModes; }
  const CStatusPanelMeter& Meter() const { return m_meter; }
  CRect ContentRect() const { return m_rcContent; }
  CRect MeterRect() const { return m_rcMeter; }
  int ExpandDistance() const { return m_nExpand; }
  CPoint OwnerOffset() const { return m_ptOffset; }
  CPoint VolumePos() const { return m_ptVolume; }
  CPoint DspModePos() const { return m_ptDspMode; }
  CPoint EqEffectPos() const { return m_ptEqEffect; }
  CPoint OutputPos() const { return m_ptOutput; }
  CPoint AppModePos() const { return m_ptAppMode; }
  const CString& WebAddress() const { return m_strWebAddress; }
  BOOL IsSmartVolumeAvailable() const { return m_bSmartVolumeAvailable; }
  BOOL IsSmartVolumeOn() const { return m_bSmartVolumeOn; }
  int VolumeMaximum() const { return m_nVolumeMax; }
  // The two output lines as painted: S/PDIF and analog.
  std::string SpdifText() const;
  std::string AnalogText() const;
  // The analog line of an output kind (0 headphones, 1-4 two to eight
  // speakers): "FP " while the front panel serves kinds 0 and 1, the two
  // texts joined by a blank except on Japanese systems, cut to 18 characters.
  static std::string MakeAnalogText(int kind, BOOL frontPanelOn, bool japanese);
  // The height of the filled part of the volume stick for `volume`.
  int FilledStickHeight(int volume) const;

 protected:
  // The equaliser's current preset name; a test stands in.
  virtual std::string CurrentEqName();

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  afx_msg void OnMenuButton();
  afx_msg void OnWebLink();
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnDestroy();
  afx_msg void OnPaint();
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()

  void Paint(CDC* dc);
  void LoadPositions();
  void LoadSmartVolumeImage();
  void CreateButtons();
  void DispatchPendingPaints(BOOL stopAtOwner);

  CxSkinButton m_btnInfo, m_btnClose, m_btnMinimize, m_btnMenu, m_btnWebLink;
  CRect m_rcContent{67, 67, 462, 267};
  BOOL m_bOpen = FALSE;
  HCURSOR m_hArrow = nullptr;
  int m_nExpand = kDefaultExpand;
  CPoint m_ptOffset{7, 11};
  CString m_strWebAddress;
  CStatusPanelMeter m_meter;
  CRect m_rcMeter{170, 48, 490, 235};
  UINT_PTR m_nMeterTimer = 0;
  Gdiplus::Bitmap* m_pStickFilled = nullptr;
  Gdiplus::Bitmap* m_pStickEmpty = nullptr;
  CPoint m_ptVolume{83, 90};
  BOOL m_bSmartVolumeAvailable = FALSE;
  BOOL m_bSmartVolumeOn = FALSE;
  Gdiplus::Bitmap* m_pSmartVolumeLine = nullptr;
  int m_nVolumeMax = 100;
  int m_nVolumeMin = 0;
  CPoint m_ptDspMode{120, 90};
  CPoint m_ptEqEffect{120, 90};
  CPoint m_ptOutput{120, 206};
  CPoint m_ptAppMode{120, 236};
  Gdiplus::Bitmap* m_pConverterImage = nullptr;

 private:
  int m_nMasterVolume = 0;
  BOOL m_bMasterMute = FALSE;
  CSettingContainer* m_pSettingContainer = nullptr;
  CStatusPanelModes* m_pModes = nullptr;
  CRect m_rcOwner{0, 0, 0, 0};
  CRect m_rcWindow{0, 0, 0, 0};
};
