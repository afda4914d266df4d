// CMessageDlg: the skinned replacement of the system message box and the
// base of every skinned pop-up dialog: a title drawn into the skin, a
// word-wrapped content text, an optional second text, a close button and,
// by its kind, one to three answer buttons; DoModal returns the answer's id.
// While it is up it is registered as an open pop-up. CWarningDlg is the plain
// warning box of the main window.
#pragma once
#include <afxwin.h>

#include "app/shell/skin/skin_button.h"
#include "app/shell/skin/skin_dialog.h"

// The window text of a message dialog unless its caller names another: the
// main window finds an open one by the dialog class and this title.
extern const char KV_MessageDlg_Wnd_Title[];

class CMessageDlg : public CSkinDialog {
  DECLARE_DYNAMIC(CMessageDlg)
 public:
  // Kinds: the answer buttons shown.
  enum Kind { kOk = 0, kOkCancel = 1, kOkCentred = 2, kYesNoCancel = 3, kYesNo = 4, kRetryCancel = 5 };
  static constexpr UINT kCloseButtonId = 1001;
  static constexpr int kButtonWidth = 70;

  explicit CMessageDlg(CWnd* parent = nullptr);
  ~CMessageDlg() override;

  // The kind: 1, 3, 4 and 5 are kept, any other value is 0 (one centred OK).
  void SetNoticeType(int kind) { m_nKind = kind == 1 || kind == 3 || kind == 4 || kind == 5 ? kind : 0; }
  int GetKind() const { return m_nKind; }
  void SetCaption(const CString& caption) { m_strCaption = caption; }
  void SetTitle(const CString& title) { m_strTitle = title; }
  void SetContent(const CString& content) { m_strContent = content; }
  const CString& GetTitle() const { return m_strTitle; }
  const CString& GetContent() const { return m_strContent; }
  // A second text below the content: shown when `show` is set and it is not empty.
  void SetSecondText(BOOL show, const CString& text, int tenthsOfPoint, const RECT& rect) {
    m_bSecondText = show, m_strSecondText = text, m_nSecondTextSize = tenthsOfPoint, m_rcSecondText = rect;
  }
  void SetColors(COLORREF title, COLORREF content) { m_clrTitle = title, m_clrContent = content; }
  void SetBackground(CString path) { m_strBackground = path; }
  void SetPopupRegistration(BOOL registered) { m_bRegisterPopup = registered; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void DrawTitle(CDC* dc);
  void DrawContent(CDC* dc);
  void SetDefaultFocus();
  afx_msg void OnPaint();
  afx_msg void OnDestroy();
  afx_msg LRESULT OnNcHitTest(CPoint point);
  afx_msg void OnYes();
  afx_msg void OnNo();
  afx_msg void OnRetry();
  afx_msg void OnClose();
  DECLARE_MESSAGE_MAP()

  CxSkinButton* ButtonOf(int id);

  BOOL m_bRegisterPopup = TRUE;
  int m_nKind = kOk;
  CxSkinButton m_btnOk, m_btnCancel, m_btnRetry, m_btnYes, m_btnNo, m_btnClose;
  CRect m_rcSlot1, m_rcSlot2;
  CRect m_rcClose;
  int m_nWidth = 480, m_nHeight = 230;
  CString m_strCaption;
  CString m_strTitle;
  CString m_strContent;
  CRect m_rcContent{25, 48, 310, 150};
  CFont m_fontContent;
  BOOL m_bSecondText = FALSE;
  CString m_strSecondText;
  int m_nSecondTextSize = 100;
  CRect m_rcSecondText;
  COLORREF m_clrTitle = 0xFFFFFF;
  COLORREF m_clrContent = 0;
  CString m_strBackground;
  CString m_strMask;

 private:
  BOOL m_bRegistered = FALSE;
};

class CWarningDlg : public CMessageDlg {
  DECLARE_DYNAMIC(CWarningDlg)
 public:
  explicit CWarningDlg(CWnd* parent = nullptr);
  ~CWarningDlg() override;

 protected:
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void DoDataExchange(CDataExchange*) override {}
  DECLARE_MESSAGE_MAP()
};
