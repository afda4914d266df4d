// CDSPInfoDlg: the small modal dialog the information panel opens with its
// "Dsp Info" button. It lists the versions of the DSP technologies the device
// has, then, when any of them asks for it, the technology owner's notices.
// The opener builds the text (BuildInfoText) before DoModal.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include "app/shell/skin/skin_button.h"

class CDSPInfoDlg : public CDialog {
 public:
  // The static text control made at initialisation (the template's 5202
  // stays hidden and only carries the text).
  static constexpr UINT kTextControlId = 5203;
  static constexpr int kVersionBytes = 261;

  explicit CDSPInfoDlg(CWnd* parent = nullptr);
  ~CDSPInfoDlg() override;

  // Fills the information text from what the device answers.
  void BuildInfoText();
  const CString& GetInfoText() const { return m_strInfo; }

  CxSkinButton& CloseButton() { return m_btnClose; }
  CxSkinButton& OkButton() { return m_btnOk; }
  CStatic* TextControl() const { return m_pText; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(CDataExchange* dx) override;

  afx_msg void OnPaint();
  afx_msg void OnDestroy();
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* window, UINT kind);
  afx_msg LRESULT OnNcHitTest(CPoint point);
  DECLARE_MESSAGE_MAP()

  CStatic* m_pText = nullptr;
  CString m_strInfo;
  Gdiplus::Bitmap* m_pBackground = nullptr;
  CxSkinButton m_btnClose;
  CxSkinButton m_btnOk;
};

// The information panel's maker of the dialog: made, its text built.
CDialog* MakeDspInfoDialog();
