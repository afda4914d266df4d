// CDlgAudioInputNotice: the information dialog that explains the audio input
// in up to nine text blocks painted over the info panel's background, with an
// info icon between the last two and a skinned OK button.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include "app/shell/skin/skin_button.h"

class CDlgAudioInputNotice : public CDialog {
  DECLARE_DYNAMIC(CDlgAudioInputNotice)
 public:
  static constexpr int kMaxBlocks = 9;
  static constexpr UINT kFirstEditId = 2780;

  explicit CDlgAudioInputNotice(CWnd* parent = nullptr);
  ~CDlgAudioInputNotice() override;

  // Lays out the blocks' texts and rectangles and the info icon, from the
  // client width; on Windows 7 and later the last block is left out.
  void BuildNoticeTexts();
  int BlockCount() const { return m_nBlocks; }

 protected:
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  afx_msg void OnPaint();
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT controlType);
  afx_msg LRESULT OnNcHitTest(CPoint point);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

  CEdit m_edits[kMaxBlocks];
  CString m_texts[kMaxBlocks];
  CRect m_rects[kMaxBlocks];
  CxSkinButton m_btnOk;
  CxSkinButton m_btnUnused;  // never created
  int m_nBlocks = 0;
  Gdiplus::Bitmap* m_background = nullptr;
  Gdiplus::Bitmap* m_infoIcon = nullptr;
  CPoint m_ptInfoIcon;
};
