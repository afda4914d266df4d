// CIntelliTip: the small value tip a slider shows beside its thumb while it
// is dragged, a modeless dialog (template 151) that never keeps the focus.
#pragma once
#include <afxwin.h>

class CIntelliTip : public CDialog {
 public:
  explicit CIntelliTip(CWnd* parent = nullptr);
  ~CIntelliTip() override;

  // Makes the (hidden) tip window owned by `parent`'s window.
  using CDialog::Create;
  BOOL Create(CWnd* parent);
  void SetTipText(const CString& text);
  // `point` in the parent's client coordinates: the tip's top right corner.
  void ShowAt(CPoint point);
  // Sizes the tip to its text and moves it to the anchor.
  void Reposition();
  void ShowTip();
  void HideTip();
  // Sized for "100" with the text centred, so the tip keeps one width.
  void SetFixedWidth(BOOL fixed) { m_fixedWidth = fixed; }

  const CString& GetTipText() const { return m_text; }
  CPoint GetAnchor() const { return CPoint(m_x, m_y); }

 protected:
  BOOL OnInitDialog() override;
  // The tip is never where typing goes: the focus goes straight back.
  afx_msg void OnSetFocus(CWnd* oldWnd);
  afx_msg void OnPaint();
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  // The extent of the text the tip is sized for, in the tip font.
  CSize MeasureText(const CString& text);

  CWnd* m_pParent;
  CFont m_font;
  int m_x = 0, m_y = 0;
  CString m_text;
  BOOL m_fixedWidth = FALSE;
};
