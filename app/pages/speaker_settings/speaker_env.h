// The speaker settings dialog (CSpeakerEnv) and the front-panel dialog
// (CFrontPanelConfigDlg): small modal message dialogs the DSP function list
// opens. Every choice goes to the driver at once; closing writes nothing.
// Both end at once (IDCANCEL) when their first device read fails.
#pragma once
#include <afxwin.h>

#include "app/shell/skin/flat_combo_box.h"
#include "app/shell/skin/message_dlg.h"
#include "app/shell/skin/skin_button.h"

enum SpeakerEnvControlId {
  IDC_SPEAKER_SWAPCENTERBASS = 2701,
  IDC_SPEAKER_SWAPSIDEBACK = 2706,
  IDC_SPEAKER_HP_GAIN = 2710,
  IDC_SPEAKER_GAIN_WARNING_OK = 2720,
  IDC_SPEAKER_GAIN_WARNING_CANCEL = 2721,
  IDC_SPEAKER_GAIN_WARNING_CLOSE = 2722,
  IDC_FRONTPANEL_HDA = 2725,
  IDC_FRONTPANEL_AC97 = 2726,
};

class CSpeakerEnv : public CMessageDlg {
 public:
  static constexpr int kSwapEntries = 2;
  static constexpr int kGainEntries = 3;

  explicit CSpeakerEnv(CWnd* parent = nullptr);
  ~CSpeakerEnv() override;

  // The get or set of ids 2701 and 2706; FALSE for any other id.
  static BOOL AccessSwap(UINT id, BOOL set, int* value);

  // For tests and the page: the controls as they stand.
  CButton* SwapBox(UINT id);
  CCJFlatComboBox& GainList() { return m_comboGain; }
  int GetGainInForce() const { return m_nGainInForce; }
  BOOL IsWarningShown() const { return m_bWarning; }
  const CString& Title() const { return m_strTitle; }
  const CString& Content() const { return m_strContent; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnInitDialog() override;
  afx_msg void OnDestroy();
  afx_msg void OnSwapCenterBass();
  afx_msg void OnSwapSideBack();
  afx_msg void OnGainSelChange();
  DECLARE_MESSAGE_MAP()

 private:
  void BuildHeadphoneGainList(int mode, const CRect& rect);
  void EndGainWarning(BOOL confirm);
  void SendSwap(UINT id);

  CButton m_checkSwap[kSwapEntries];
  CFont m_fontGain;
  CCJFlatComboBox m_comboGain;
  int m_nGainInForce = 0;
  CxSkinButton m_btnWarnOk, m_btnWarnCancel, m_btnWarnClose;
  int* m_pGainValues = nullptr;
  CFont m_fontSwap;
  BOOL m_bWarning = FALSE;
};

class CFrontPanelConfigDlg : public CMessageDlg {
 public:
  enum Mode { kHdAudio = 0, kAc97 = 1 };

  explicit CFrontPanelConfigDlg(CWnd* parent = nullptr);
  ~CFrontPanelConfigDlg() override;

  static void DoCheckFPType(int mode);

  CButton& Radio(int mode) { return m_radio[mode == kAc97 ? 1 : 0]; }

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnInitDialog() override;
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT controlType);
  afx_msg void OnButtonHDA();
  afx_msg void OnButtonAC97();
  DECLARE_MESSAGE_MAP()

 private:
  CButton m_radio[2];
};
