// COrvaneAudioCenterDlg: the application's one main window. A modeless,
// skinned, irregularly shaped dialog made hidden at start that lives until
// the program ends; it owns the tray icon, the floating status panel, the
// setting container, the volume wheel, the mode, mute, smart-volume and hook
// buttons and the HDMI label. Its code is split by role: construction and
// layout, messages and device events, commands.
#pragma once
#include <afxtempl.h>
#include <afxwin.h>
#include <dbt.h>
#include <gdiplus.h>

#include <vector>

#include "app/device/dev_event_notify.h"
#include "app/panels/hdmi_label.h"
#include "app/panels/hdmi_tab.h"
#include "app/shell/skin/active_panel.h"
#include "app/shell/skin/irregular_container.h"
#include "app/shell/skin/main_window_calls.h"
#include "app/shell/skin/master_volume_ctrl_set.h"
#include "app/shell/skin/my_slider.h"
#include "app/shell/skin/skin_button.h"
#include "app/shell/skin/skin_dialog.h"
#include "app/shell/system_tray.h"
#include "sdk/include/kv_interfaces.h"

class CSettingContainer;
class CSilencePlayerDx;
class CStatusPanel;

// Headphone-effect state changed; passed on to the main setting page.
constexpr UINT WM_UPDATE_DH_STATUS = 0x508;

// Whether a WM_DEVICECHANGE record (dbch_size bytes) names the device whose
// instance id is `instanceId`: the first four characters of the vendor and
// product ids, in any case. FALSE for anything but a device-interface record.
BOOL IsDeviceChangeForInstance(const DEV_BROADCAST_HDR* header, const char* instanceId);

class COrvaneAudioCenterDlg : public CSkinDialog,
                              public CDevEventNotify,
                              public CIrregularContainer,
                              public IHdmiOutputSelection,
                              public IMainWindowCalls {
  DECLARE_DYNAMIC(COrvaneAudioCenterDlg)

 public:
  // Control ids and commands.
  static constexpr UINT kVolumeWheelId = 2630;
  static constexpr UINT kBalanceSetId = 2631;
  static constexpr UINT kHideCommand = 1001;
  static constexpr UINT kMinimizeCommand = 1002;
  static constexpr UINT kMuteCommand = 1025;
  static constexpr UINT kAboutCommand = 1060;
  static constexpr UINT kSmartVolumeCommand = 1061;
  static constexpr UINT kMovieCommand = 1062;  // then music, game, Hi-Fi
  static constexpr UINT kHiFiCommand = 1065;
  static constexpr UINT kHookCommand = 1066;
  static constexpr UINT kRestoreCommand = 32887;
  static constexpr UINT kTrayExitCommand = 32888;
  static constexpr UINT kOrderedExitCommand = 32900;
  static constexpr UINT kPopupCloseMessage = 1888;
  // Timers.
  static constexpr UINT_PTR kShowMainWndTimer = 1640;
  static constexpr UINT kShowMainWndPeriod = 3000;
  static constexpr UINT_PTR kVolChangeMonitorTimer = 1911;
  static constexpr UINT kVolChangeMonitorPeriod = 200;
  static constexpr UINT_PTR kHdmiRetryTimer = 1945;
  static constexpr UINT kHdmiRetryPeriod = 1000;
  static constexpr UINT_PTR kSilenceCheckTimer = 2184;
  static constexpr UINT kSilenceCheckPeriod = 500;
  static constexpr UINT_PTR kDelayedExitTimer = 2304;
  static constexpr UINT kDelayedExitPeriod = 50;
  // Endpoint volume callbacks closer than this to the first of a burst are held back.
  static constexpr DWORD kVolumeThrottleMs = 50;
  // The removal check: speaker-data reads and the wait after each.
  static constexpr int kRemovalProbes = 3;
  static constexpr DWORD kRemovalProbeGapMs = 20;
  static constexpr const char* kHookMonitorTitle = "Hookwarden";

  // Builds the window from its template, hidden; m_hWnd stays null when
  // that fails. The object deletes itself once its window is gone.
  explicit COrvaneAudioCenterDlg(CWnd* parent = nullptr);
  ~COrvaneAudioCenterDlg() override;

  // The calls of the panels and pages.
  BOOL IsHookSwitchSupported() const override { return m_bHookSupported; }
  void RefreshSmartVolume() override;
  BOOL SyncHookEnable() override;
  void SelectHdmiOutput() override;
  void SelectAnalogOutput() override;
  void OnStRestore();
  void OnStExit();
  // TRUE while a modal dialog runs above this window.
  BOOL IsUnderModalDialog() const;
  // Ends the innermost dialogs this window owns (the exit closes the rest).
  void EndModalDialogs();
  // A modal warning box of `kind` with that title and content.
  void ShowWarningDlg(CWnd* parent, const CString& title, const CString& content, int kind);
  // The floating panels' windows, which pop-up dialogs disable while open.
  std::vector<HWND> FloatingPanelWindows() const;
  // Changes the application mode from `oldMode` to `newMode` (-1 none) around
  // the device: the equaliser page, Hi-Fi, the S/PDIF upmix flag.
  void ApplyAppModeChange(int oldMode, int newMode);
  // The application's mode set from outside the window (-1 clears it): its
  // copy, its four mode buttons and the status panel's selector follow.
  void SetAppMode(int mode) override;
  // The endpoint library's callback (event type, the endpoint's GUID as four
  // 32-bit words); 1 when handled.
  LRESULT TarnelCallback(UINT type, DWORD data1, DWORD data23, DWORD data4Low, DWORD data4High);

  // Listener slots.
  void OnChangSpk() override;
  void OnCallbackVistaMixer(int type, GUID endpoint) override;
  void OnChangeJackDetect(DWORD, DWORD) override {}
  void OnDspText(int id, std::string text) override;
  void OnRefreshState(int) override {}
  void OnLockControls(int flag) override;
  void OnConverterChange() override;

  // What the window shows, for the program and its tests.
  int GetAppMode() const { return m_nAppMode; }
  BOOL IsMuted() const { return m_nMasterMute != 0; }
  int GetMasterVolume() const { return m_nMasterVolume; }
  BOOL IsSmartVolumeOn() const { return m_bSmartVolume; }
  BOOL AreControlsEnabled() const { return m_bControlsEnabled; }
  BOOL IsDestroying() const { return m_bDestroying; }
  int GetModeButtonOffset() const { return m_nModeButtonOffset; }
  CStatusPanel* GetStatusPanel() const { return m_pStatusPanel; }
  CSettingContainer* GetSettingContainer() const { return m_pSettingContainer; }
  CMySlider& GetVolumeWheel() { return m_volumeWheel; }
  CMasterVolumeCtrlSet& GetBalanceSet() { return m_balanceSet; }
  CxSkinButton& GetModeButton(int mode) { return m_btnModes[mode]; }
  CxSkinButton& GetMuteButton() { return m_btnMute; }
  CxSkinButton& GetSmartVolumeButton() { return m_btnSmartVolume; }
  CxSkinButton& GetHookButton() { return m_btnHook; }
  CHDMILabel& GetHdmiLabel() { return m_hdmiLabel; }
  CSystemTray& GetTray() { return m_trayIcon; }
  // The wheel's current image: 0 normal, 1 muted, 2 smart volume.
  int GetWheelImageIndex() const { return m_nWheelImage; }
  // Caption rectangles OnPaint writes in.
  CRect GetAppModeCaptionRect() const { return m_rcAppModeCaption; }
  CRect GetSmartVolumeCaptionRect() const;
  CRect GetMuteCaptionRect() const;
  CDialog* GetModalDialog() const { return m_pModalDialog; }
  CSilencePlayerDx* GetSilencePlayer() const { return m_pSilencePlayer; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void PostNcDestroy() override;

  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnDestroy();
  afx_msg LRESULT OnNcHitTest(CPoint point);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnNcLButtonDown(UINT hitTest, CPoint point);
  afx_msg void OnNcLButtonUp(UINT hitTest, CPoint point);
  afx_msg void OnNcMouseMove(UINT hitTest, CPoint point);
  afx_msg void OnMove(int x, int y);
  afx_msg void OnSysCommand(UINT id, LPARAM lParam);
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnActivateApp(BOOL active, DWORD threadId);
  DECLARE_MESSAGE_MAP()

  // Starts the hook monitor program; a test may stand in for the start.
  virtual void StartHookMonitor(const std::string& programPath);

 private:
  // Construction and layout.
  void SetUpVolumeWheel();
  void CreateButtons();
  void SetUpButton(CxSkinButton& button, UINT id, const CRect& rect, const char* name, const char* selectedImage,
                   const CString& toolTip);
  void ChooseWheelImage();
  void FollowPanels();

  // Messages.
  LRESULT OnKviNotify(WPARAM code, LPARAM value);
  BOOL OnTimerMessage(UINT_PTR id);
  // TRUE when the device-change event ended the program.
  BOOL CheckDeviceRemoval(WPARAM event, LPARAM data);
  BOOL IsEventForOurDevice(LPARAM data);
  void OnMixerChange();
  void StartTimerOnce(UINT_PTR id, UINT period);
  void StopTimer(UINT_PTR id);

  // Commands.
  void OnHide();
  void OnMinimize();
  void OnAbout();
  void OnTrayExit();
  void OnOrderedExit();
  void OnAppModeButton(UINT command);
  void OnMute();
  void OnSmartVolume();
  void OnHookSwitch();
  void EnsureHookMonitor();
  void OnWheelOrBalance(WPARAM slider);
  void OnSilencePlayer(WPARAM encoded);
  void OnSilenceCheckTimer();
  void BroadcastMute();
  // Gives the status panel the master volume and mute it paints.
  void ShowMasterVolumeOnPanel();
  void InvalidateStatusPanel();
  void HideFloatingPanels();

 public:
  // Volume refresh after an endpoint or mixer change.
  void RefreshVolume();

 private:
  BOOL m_bPlaySilence = FALSE;
  CSilencePlayerDx* m_pSilencePlayer = nullptr;
  HICON m_hIcon = nullptr;
  BOOL m_bDestroying = FALSE;
  CDialog* m_pModalDialog = nullptr;
  CSystemTray m_trayIcon;
  UINT m_nTrayCallbackMessage = 0;
  CStatusPanel* m_pStatusPanel = nullptr;

 public:
  CTypedPtrArray<CPtrArray, CActivePanel*> m_arrActivePanels;

 private:
  int m_nContainerLeft = 0, m_nContainerTop = 0, m_nContainerRight = 0, m_nContainerBottom = 0;

 public:
  CSettingContainer* m_pSettingContainer = nullptr;

 private:
  CMySlider m_volumeWheel;
  CMasterVolumeCtrlSet m_balanceSet;
  Gdiplus::Bitmap* m_pWheelImages[3] = {};
  int m_nWheelImage = 0;
  CxSkinButton m_btnMute;
  BOOL m_bMixerOpen = FALSE;
  int m_nMasterVolume = 0, m_nMasterBalance = 0, m_nMasterMute = 0;
  BOOL m_bVolumeBusy = FALSE;
  CxSkinButton m_btnModes[4];
  CxSkinButton m_btnHook;
  CxSkinButton m_btnSmartVolume;
  BOOL m_bHookSupported = FALSE;
  int m_nModeButtonOffset = 0;
  CHDMILabel m_hdmiLabel;
  BOOL m_bHdmiLabelCreated = FALSE;
  BOOL m_bSmartVolume = FALSE;
  BOOL m_bSmartVolumeShown = FALSE;
  Gdiplus::Bitmap* m_pSmartVolumeImage = nullptr;
  int m_nAppMode = -1;
  int m_nSavedUpmix = 0;
  BOOL m_bControlsEnabled = TRUE;

  CRect m_rcAppModeCaption;
  CPoint m_ptNcDown{0, 0};
  CRect m_rcNcDown{0, 0, 0, 0};
  HDEVNOTIFY m_hDevNotify = nullptr;
  BOOL m_bCallbackReleased = FALSE;
  DWORD m_dwLastRecordCheck = 0;
  BOOL m_bRecordChecked = FALSE;
  BOOL m_bCreated = FALSE;
};
