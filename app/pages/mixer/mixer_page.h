// CMixerPage: the mixer tab of the setting container. The playback view has
// one column per playback line of the device's wave mixer (volume, balance,
// mute) followed by the speaker level columns; the record view one column per
// record input (volume, balance, record-source select, monitor, options).
// Before Vista the columns are the wave mixer's lines; from Vista on the
// record columns are the device's capture endpoints.
#pragma once
#include <afxcmn.h>
#include <afxwin.h>
#include <gdiplus.h>
#include <mmsystem.h>

#include <memory>
#include <string>

#include "app/device/vista_record_func.h"
#include "app/pages/mixer/mixer_skin.h"
#include "app/pages/speaker_test/mixer_speaker_levels.h"
#include "app/panels/vista_mixer_devices.h"
#include "app/shell/skin/base_wnd.h"
#include "app/shell/skin/my_slider.h"
#include "app/shell/skin/skin_button.h"

class CMixerPage : public CBaseWnd, public IVistaMixerDevices {
  DECLARE_DYNAMIC(CMixerPage)

 public:
  enum View { kPlaybackView = 1, kRecordView = 2 };
  static constexpr int kMaxLines = 30;
  static constexpr int kMaxSpeakers = 8;
  // Child control ids (+ column index).
  static constexpr UINT kIdPlaybackVolume = 2050, kIdPlaybackBalance = 2080, kIdRecordVolume = 2120,
                        kIdRecordBalance = 2150, kIdSpeakerLevel = 2180, kIdPlaybackMute = 2200, kIdRecordSelect = 2220,
                        kIdEndpointVolume = 2240, kIdEndpointDefault = 2260, kIdEndpointMonitor = 2280,
                        kIdEndpointOptions = 2300, kIdRecordMonitor = 2320, kIdRecordOptions = 2350, kIdReset = 2380,
                        kIdPlaybackTab = 2381, kIdRecordTab = 2382;
  static constexpr int kMicrophoneResetVolume = 30146;
  // Endpoint columns: each endpoint id range is 20 wide, so no more columns
  // than that (a 21st would take the next range's first id).
  static constexpr int kMaxEndpointColumns = 20;

  CMixerPage();
  ~CMixerPage() override;

  BOOL CreateControls(const char* mixerName);
  BOOL CreateMixerControlPlayback();
  BOOL CreateMixerControlRecord();
  void UpdateSliders();
  void UpdateButtons();
  void ShowView();
  // Message 0x600's slider, by its address: acted on only when it is one of this page's.
  void DoMixerScrollEvent(WPARAM sliderAddress);
  BOOL OnButtonClicked(UINT command);
  void ResetPlaybackLines();
  void ResetRecordLines();
  void ResetSpeakerLevels();
  void RefreshSpeakerLevels();
  void UpdateSpeakerLevels();
  void RefreshState() override;
  void RefreshVistaDevices() override;
  // The capture endpoint columns (Vista and later).
  void BuildVistaRecordControls();
  void SyncVistaRecordControls();
  // `enable`: each slider also enabled as its endpoint's volume reads or not.
  void SyncVistaVolumes();
  void EnableVistaSliders();
  void SyncVistaMonitors();
  void SyncVistaDefaultDevice();
  void ResetVistaRecordDevices();
  static BOOL HasVistaUnits(DWORD endpoint);
  int GetEndpointCount() const { return m_nVistaCount; }
  const std::string& GetEndpointName(int k) const { return m_strVistaName[k]; }
  const GUID& GetEndpointGuid(int k) const { return m_guidVista[k]; }
  DWORD GetEndpointFormFactor(int k) const { return m_dwVistaFormFactor[k]; }
  CRect EndpointColumnRect(int k) const;
  void OnChangSpk() override;
  void OnCallbackVistaMixer(int type, GUID endpoint) override;

  // What tests and the container read.
  int GetView() const { return m_nView; }
  HMIXER GetMixer() const { return m_hMixer; }
  DWORD GetPlaybackLineCount() const { return m_dwPlaybackLineCount; }
  DWORD GetRecordLineCount() const { return m_dwRecordLineCount; }
  int GetSpeakerSliderCount() const { return m_nSpeakerSliders; }
  DWORD GetPlaybackLineId(int k) const { return m_dwPlaybackLineId[k]; }
  DWORD GetRecordLineId(int k) const { return m_dwRecordLineId[k]; }
  const std::string& GetPlaybackDisplayName(int k) const { return m_strPlaybackDisplay[k]; }
  const std::string& GetRecordDisplayName(int k) const { return m_strRecordDisplay[k]; }
  int GetLoopbackColumn() const { return m_nLoopbackColumn; }
  BOOL IsLoopbackTipAdded() const { return m_bLoopbackTipAdded; }
  const CRect& LoopbackNameRect() const { return m_rcLoopbackName; }
  // The page's slider or button with that id, or null (a button of the
  // view shown first where ids of the two views meet).
  CMySlider* GetSlider(UINT id) const;
  // The page's own slider at that address, or null.
  CMySlider* OwnSlider(WPARAM address) const;
  CxSkinButton* GetButton(UINT id) const;
  // A column's rectangle and lamp rectangle in the page.
  CRect ColumnRect(int k, BOOL playback) const;
  CRect LampRect(int k, BOOL playback) const;
  CxSkinButton& PlaybackTab(int copy) { return m_btnPlaybackTab[copy]; }
  CxSkinButton& RecordTab(int copy) { return m_btnRecordTab[copy]; }
  CxSkinButton& ResetButton() { return m_btnReset; }

 protected:
  // The speaker level columns' service (a new object the page owns).
  virtual IMixerSpeakerLevels* NewSpeakerLevels();
  // The record option dialog of a wave-mixer line, run modally.
  virtual void RunRecordOptions(DWORD destinationType, DWORD lineId, DWORD componentType, const char* mixerName);
  // The record option dialog of a capture endpoint's units, run modally.
  virtual void RunEndpointOptions(DWORD endpoint, DWORD formFactor);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnDestroy();
  afx_msg void OnPaint();
  afx_msg void OnShowWindow(BOOL show, UINT status);
  DECLARE_MESSAGE_MAP()

 private:
  int ColumnX(int k, BOOL playback) const;
  int Top(BOOL playback) const { return playback ? m_nPlaybackTop : m_nRecordTop; }
  CDC* ViewDC(BOOL playback) const { return playback ? m_pBackgroundDC : m_pSecondBackgroundDC; }
  void CreateTabsAndReset();
  CMySlider* NewSlider(UINT id, int style, const CRect& rect, BOOL playback, Gdiplus::Bitmap* track,
                       Gdiplus::Bitmap* trail, Gdiplus::Bitmap* thumb);
  CxSkinButton* NewLineButton(UINT id, const CRect& rect, BOOL toggle, const CString& normal, const CString& checked,
                              BOOL playback);
  void DrawPanelInto(CDC* dc, const CRect& rect);
  void DestroyLineControls();
  void DestroySpeakerSliders();
  void ShowPlaybackColumns(BOOL show);
  void ShowRecordColumns(BOOL show);
  void ShowSpeakerSliders(BOOL show);
  void UpdatePlaybackSliders();
  void UpdateRecordSliders();
  void UpdatePlaybackButtons();
  void UpdateRecordButtons();
  void WriteColumnVolume(BOOL playback, int k);
  void MicEchoGuard();
  void AddLoopbackTip();
  void PaintPage(CDC* dc);
  void PaintName(CDC* dc, const std::string& name, const CRect& column, int top, int bottom);
  void ReleaseTarnelDevHandle();
  void DestroyVistaRecordControls();
  void ShowEndpointColumns(BOOL show);
  BOOL OnEndpointButton(UINT command);
  // The loopback column and its tip forgotten (the columns are made anew).
  void ForgetLoopbackColumn();
  void PaintEndpointColumns(CDC* dc, Gdiplus::Graphics* graphics);

 public:
  // The record view's background DC lent by the container (the playback
  // one is the base's m_pBackgroundDC).
  CDC* m_pSecondBackgroundDC = nullptr;

 private:
  int m_nX0, m_nPlaybackTop, m_nRecordTop, m_nPlaybackPitch, m_nRecordPitch = 39;
  static constexpr int kEndpointPitch = 45;  // the endpoint columns' (Vista and later)
  BOOL m_bShown = FALSE;
  Gdiplus::Bitmap* m_pPlaybackBackground = nullptr;
  Gdiplus::Bitmap* m_pRecordBackground = nullptr;
  int m_nView = 0;
  CDC* m_pCurrentDC = nullptr;
  CxSkinButton m_btnReset;
  CxSkinButton m_btnPlaybackTab[2];
  CxSkinButton m_btnRecordTab[2];
  CMixerSkin m_skin;
  std::unique_ptr<IMixerSpeakerLevels> m_pSpeakerLevels;
  int m_nSpeakerSliders = 0;
  std::unique_ptr<CMySlider> m_pSpeakerSlider[kMaxSpeakers];
  CVistaRecordFunc m_vistaRecordFunc;

  HMIXER m_hMixer = nullptr;
  DWORD m_dwRecordLineCount = 0;
  DWORD m_dwRecordLineId[kMaxLines] = {};
  DWORD m_dwRecordLineType[kMaxLines] = {};
  std::string m_strRecordShort[kMaxLines];
  std::string m_strRecordDisplay[kMaxLines];
  DWORD m_dwPlaybackLineCount = 0;
  DWORD m_dwPlaybackLineId[kMaxLines] = {};
  DWORD m_dwPlaybackLineType[kMaxLines] = {};
  std::string m_strPlaybackShort[kMaxLines];
  std::string m_strPlaybackDisplay[kMaxLines];

  std::unique_ptr<CMySlider> m_pPlaybackVolume[kMaxLines], m_pPlaybackBalance[kMaxLines];
  std::unique_ptr<CxSkinButton> m_pPlaybackMute[kMaxLines];
  std::unique_ptr<CMySlider> m_pRecordVolume[kMaxLines], m_pRecordBalance[kMaxLines];
  std::unique_ptr<CxSkinButton> m_pRecordSelect[kMaxLines], m_pRecordMonitor[kMaxLines], m_pRecordOptions[kMaxLines];

  int m_nVistaCount = 0;
  std::string m_strVistaName[kMaxLines];
  BOOL m_bVistaOptions[kMaxLines] = {};
  DWORD m_hVistaEndpoint[kMaxLines] = {};
  DWORD m_dwVistaFormFactor[kMaxLines] = {};
  GUID m_guidVista[kMaxLines] = {};
  std::unique_ptr<CMySlider> m_pVistaVolume[kMaxLines];
  std::unique_ptr<CxSkinButton> m_pVistaSelect[kMaxLines], m_pVistaMonitor[kMaxLines], m_pVistaOptions[kMaxLines];

  CToolTipCtrl m_loopbackTip;
  BOOL m_bLoopbackTipAdded = FALSE;
  CRect m_rcLoopbackName;
  int m_nLoopbackColumn = -1;
  // An endpoint's options dialog runs on one of the page's handles: a rebuild
  // asked for meanwhile waits until it has ended.
  BOOL m_bEndpointOptionsOpen = FALSE;
  BOOL m_bEndpointRebuildPending = FALSE;
  std::string m_strMixerName;
  CFont m_textFont;
};
