// The combo box of the pages: drawn flat with a dark drop-down button,
// raised while the mouse is over it or it has the focus, pressed while the
// button is held (a 10 ms timer watches the cursor). It completes typed text
// from its list, swallows typed characters, and on Delete offers to delete
// the selected application-mode preset together with its file.
#pragma once
#include <afxwin.h>

class CCJFlatComboBox : public CComboBox {
  DECLARE_DYNAMIC(CCJFlatComboBox)
 public:
  enum Look { kFlat = 1, kRaised = 2, kPressed = 3 };
  static constexpr UINT_PTR kHoverTimer = 1;
  static constexpr UINT kHoverPeriodMs = 10;

  CCJFlatComboBox();
  ~CCJFlatComboBox() override;

  BOOL PreTranslateMessage(MSG* msg) override;

  // The preset file of an entry: "PARAMS_" + name + ".DAT" in the per-user
  // data folder; empty when the name could leave that folder or is no plain
  // file name (path separators, drive colon, "..", wildcards, controls).
  static CString PresetFilePath(const CString& name);

 protected:
  void DrawCombo(Look look, COLORREF topLeft, COLORREF bottomRight);
  void DrawArrow();
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnEditUpdate();
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnPaint();
  afx_msg void OnCbnSetFocus();
  afx_msg void OnCbnKillFocus();
  afx_msg void OnSysColorChange();
  DECLARE_MESSAGE_MAP()

 private:
  BOOL CursorOverOrFocused() const;
  void DeleteSelectedPreset();

  int m_nOffset;             // the drop-down button's width
  BOOL m_bLBtnDown = FALSE;
  BOOL m_bPainted = FALSE;   // hot: the raised look is drawn
  BOOL m_bHasFocus = FALSE;
  BOOL m_bAutoComp = TRUE;
  COLORREF m_clrHilite;
  COLORREF m_clrShadow;
  COLORREF m_clrBtnFace;
};
