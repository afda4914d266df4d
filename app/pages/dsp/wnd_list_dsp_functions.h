// CWndListDspFunctions: the left half of the main setting page. Above, the
// output controls (system input, sample rate, analog output, S/PDIF); below,
// the DSP functions the current output allows, one row each. The list keeps
// the functions mutually exclusive (SetXDspFuncState), rebuilds its rows for
// the output, and tells the page what changed by posting
// WM_MAINSETTING_REFRESH to its parent.
#pragma once
#include <afxtempl.h>
#include <afxwin.h>
#include <gdiplus.h>

#include "app/pages/dsp/row_dsp_func.h"
#include "app/shell/skin/base_wnd.h"
#include "app/shell/skin/flat_combo_box.h"
#include "app/shell/skin/skin_button.h"

#ifndef WM_MAINSETTING_REFRESH
#define WM_MAINSETTING_REFRESH 0x04C8
#endif

// WM_MAINSETTING_REFRESH wParam values posted by the list.
constexpr WPARAM kRefreshCurrentFuncChanged = 200;
constexpr WPARAM kRefreshFuncSwitched = 201;
constexpr WPARAM kRefreshOutputChannel = 210;

// Control ids of the list.
enum DspListControlId {
  IDC_DSP_LIST = 2400,
  IDC_DSP_COMBO_CHANNEL = 2401,
  IDC_DSP_BTN_SPEAKER_TEST = 2402,
  IDC_DSP_BTN_SPEAKER_ADVANCE = 2403,
  IDC_DSP_COMBO_SYSTEM_INPUT = 2406,
  IDC_DSP_BTN_INFORMATION = 2407,
  IDC_DSP_COMBO_SAMPLE_RATE = 2428,
  IDC_DSP_COMBO_SPDIF = 2430,
  IDC_DSP_CHECK_SPDIF = 2431,
  IDC_DSP_BTN_SPDIF_MENU = 2432,
  IDC_DSP_COMBO_HDMI_SPEAKERS = 2820,
  IDC_DSP_COMBO_AudioMode2Ch_Speakers = 2822,
};

// The per-user key of the channel memory and its two values.
constexpr const char kChannelConfigKey[] = "Software\\DurerUZ\\ChannelConfig\\";
constexpr const char kChannelSettingValue[] = "ChannelSetting";
constexpr const char kFpAutoDetectValue[] = "FPAutoDetect";

// The first item of the combo whose item data is `value`, -1 when none.
int FindComboItemByData(CComboBox& combo, DWORD_PTR value);
// S/PDIF modes that leave the encoder off (0 off, 4 digital input, 256 PCM).
inline bool IsPcmSpdifMode(int mode) { return mode == 0 || mode == 4 || mode == 256; }


class CWndListDspFunctions : public CBaseWnd {
  DECLARE_DYNAMIC(CWndListDspFunctions)

 public:
  CWndListDspFunctions();
  ~CWndListDspFunctions() override;

  // Keeps the rectangle (parent coordinates), then creates the window.
  BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
              void* context = nullptr);

  // The list's only way to read or switch a DSP function; see the rules in
  // the implementation. Returns the call's success, 0 where a rule refuses.
  BOOL SetXDspFuncState(int id, BOOL set, int* state);

  void RefreshState() override;
  void RefreshFuncList();
  void RefreshRowStates();
  void RefreshRowStatesAndNotify();
  void OnRowClicked(int id, BOOL label);
  BOOL IsSpeakerTestSelected() const;
  void OnSpeakerTestButton();
  void ApplyDdlUpmix();
  void RefreshSpdifMenuButton();
  void OnSpdifMenuButton();

  void OnChangSpk() override;
  void OnInputChange() override;
  void OnChangeJackDetect(DWORD first, DWORD second) override;

  // Output controls. The handlers take the control's new selection and
  // return FALSE where the driver refused (the old entry is selected again).
  BOOL OnChangeChannel(int index);
  void OnSystemInputSelected(int index);
  void OnChangeSampleRate(int index);
  void OnSpdifModeSelected(int index);
  void OnHdmiSpeakersSelected(int index);
  void OnSpeakersComboSelected(int index);
  void OnSpdifCheckbox();
  void OnSpeakerAdvanceButton();
  void RefreshStateChannel(int flag);
  void RefreshSpdifState();
  void RefreshSampleRate();
  void RefreshHdmiState();
  BOOL IsSupportSpeakerAdvance(int analogIndex);
  int FindChannelComboIndex(int analogIndex);
  int FindSpeakersComboIndex(int analogIndex);
  COutputDspStatusList* GetCurrentStatusList();
  int GetStatusListCount() const { return static_cast<int>(m_statusLists.GetSize()); }
  int GetSelectChannel() const { return m_nSelectChannel; }
  int GetCurrentAnalog() const { return m_nCurrentAnalog; }
  int GetRememberedSpdif() const { return m_nRememberedSpdif; }
  int GetLastPcmRate() const { return m_nLastPcmRate; }
  BOOL IsHdmiSupported() const { return m_bHdmiSupported; }
  BOOL IsHdmiOn() const { return m_bHdmiOn; }
  CCJFlatComboBox& ChannelCombo() { return m_comboChannel; }
  CCJFlatComboBox& SampleRateCombo() { return m_comboSampleRate; }
  CCJFlatComboBox& SpdifCombo() { return m_comboSpdif; }
  CCJFlatComboBox& SystemInputCombo() { return m_comboSystemInput; }
  CCJFlatComboBox& HdmiSpeakersCombo() { return m_comboHdmiSpeakers; }
  CCJFlatComboBox& SpeakersCombo() { return m_comboSpeakers; }
  CxSkinButton& SpdifCheck() { return m_checkSpdif; }
  CxSkinButton& SpeakerAdvanceButton() { return m_btnSpeakerAdvance; }
  // The registry values the list keeps (the channel memory of jack detection).
  static void SetFrontPanelHpState(int state);
  static void SaveOriginalChannelSetting(int index);

  int GetCurrentFunc() const { return m_nCurrentFunc; }
  int GetRowCount() const { return static_cast<int>(m_pList_RowDspFunc.GetSize()); }
  CRowDspFunc* GetRow(int index) const { return m_pList_RowDspFunc[index]; }
  CRowDspFunc* FindRow(int id) const;
  const CRect& RowsArea() const { return m_rcRows; }
  CxSkinButton& SpeakerTestButton() { return m_btnSpeakerTest; }
  CxSkinButton& SpdifMenuButton() { return m_btnSpdifMenu; }
  // The output type for the device's S/PDIF mode and analog output.
  static int getCurrentOutputType();

 protected:
  // Whether the driver's speaker-test connection can be opened: on Vista and
  // later the speaker-test button is made only then.
  virtual BOOL SpeakerTestAvailable();
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnPaint();
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  BOOL IsFuncSupported(int id);
  BOOL IsPrologicUsable(BOOL virtualSpeakerException);
  void RefreshFuncUsableReferToOutput();
  void RefreshFuncUsableVista();
  void TurnOffUnlistedFuncs(const int* kept, int count);
  void BuildRows(const int* ids, int count);
  void ClearRows();
  void InvalidateRows();
  BOOL Refresh2xRows();
  void SelectFirstRow();
  void SelectRow(CRowDspFunc* row);
  void PostRefresh(WPARAM what, LPARAM id);
  void DrawContent(CDC* dc);
  void DrawTitles(CDC* dc);
  // Output controls.
  void InitComboANALOGContent();
  void AddAnalogEntries(CComboBox& combo, bool japanese, int lastIndex, BOOL frontPanel, int* firstFp);
  void CreateSystemInputCombo();
  void CreateSampleRateCombo();
  void CreateSpdifCombo();
  void CreateHdmiCombos(int y, int right);
  void FillHdmiSpeakersCombo();
  void FillSpeakersCombo();
  void ShowHdmiControls();
  void CreateStatusLists();
  void SaveStates(int outputType);
  void RestoreStates(int outputType);
  void ApplySpdifMode(int mode);
  void RefreshSpdifDependents();
  void SwitchSpdifToPcm();
  void RebuildRowsAndNotify();
  void ShowSpeakerAdvance(int analogIndex);
  void SetSpdifCheck(BOOL on);
  void CreateButton(CxSkinButton& button, UINT id, int x, int y, const char* icon, const char* tip, BOOL visible);

  CRect m_rcWindow{0, 0, 0, 0};
  CxSkinButton m_btnSpeakerTest;
  CString m_strSystemInputTitle;
  int m_nSystemInputX = 0, m_nSystemInputY = 0;
  CCJFlatComboBox m_comboSystemInput;
  CxSkinButton m_btnInformation;
  CString m_strAnalogTitle;
  int m_nAnalogX = 0, m_nAnalogY = 0;
  HFONT m_hComboFont = nullptr;
  CCJFlatComboBox m_comboChannel;
  CxSkinButton m_btnSpeakerAdvance;
  CString m_strSampleRateTitle;
  int m_nSampleRateX = 0, m_nSampleRateY = 0;
  CCJFlatComboBox m_comboSampleRate;
  CString m_strSpdifTitle;
  int m_nSpdifX = 0, m_nSpdifY = 0;
  CxSkinButton m_checkSpdif;
  CCJFlatComboBox m_comboSpdif;
  CxSkinButton m_btnSpdifMenu;
  int m_nRememberedSpdif = 0;
  int m_nFirstSpdif = 0;
  int m_nLastPcmRate = 0;
  int m_nSystemInput = -1;
  int m_nSelectChannel = -1;
  int m_nCurrentAnalog = -1;
  BOOL m_bChannelHasFp = FALSE;
  int m_nFirstFpChannel = -1;
  BOOL m_bSpeakersHasFp = FALSE;
  int m_nFirstFpSpeakers = -1;
  CCJFlatComboBox m_comboHdmiSpeakers;
  CCJFlatComboBox m_comboSpeakers;
  CxSkinButton m_btnHdmiSpdifMenu;
  COutputDspStatusList* m_pCurrentStatusList = nullptr;
  CTypedPtrArray<CPtrArray, COutputDspStatusList*> m_statusLists;
  BOOL m_bHdmiSupported = FALSE;
  BOOL m_bHdmiOn = FALSE;
  BOOL m_bNo8Ch = FALSE;
  CTypedPtrArray<CPtrArray, CRowDspFunc*> m_pList_RowDspFunc;
  int m_nCountRow = 0;
  CRect m_rcRows{20, 0, 220, 0};
  int m_nCurrentFunc = -1;
  Gdiplus::Bitmap* m_pListBackground = nullptr;
  CFont m_titleFont;
};
