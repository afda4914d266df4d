// CSkinDialog: the base of every skinned top-level window. Its outline is
// cut from a mask bitmap (white is cut away), its background is a skin image
// kept in a memory DC, and a press anywhere on its body drags it.
#pragma once
#include <afxcmn.h>
#include <afxwin.h>

class CSkinDialog : public CDialog {
  DECLARE_DYNAMIC(CSkinDialog)

 public:
  CSkinDialog(UINT templateId, CWnd* parent);
  ~CSkinDialog() override;

  // Cuts the window's outline from the mask (null: no mask).
  virtual void SetRegion(CBitmap* mask);
  // Full paths of the background image and the mask; either may be empty.
  virtual void SetSkin(CString imagePath, CString maskPath);

  // Relays a mouse message to the tooltip while its window exists.
  void RelayToolTipEvent(UINT message, WPARAM wParam, LPARAM lParam);

  CSize GetSkinSize() const { return m_sizeSkin; }

 protected:
  BOOL OnInitDialog() override;

  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnRButtonDown(UINT flags, CPoint point);
  afx_msg void OnNcLButtonDown(UINT hitTest, CPoint point);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

  CRgn m_rgn;         // a copy of the window's current region
  CSize m_sizeSkin;   // the size the last SetSkin gave the window
  CDC m_dcMem;        // the background: the skin image over white
  CToolTipCtrl m_toolTip;  // made by the derived dialog that wants one

 private:
  void FreeBackground();
  CBitmap m_bmpMem;  // selected into m_dcMem while it exists
  CBitmap* m_pOldBitmap = nullptr;
};

// WM_NCHITTEST of the borderless dialogs: the default answer, with the
// client area turned into caption so any point off a control drags.
LRESULT OnNcHitTestDragClient(CWnd* window, CPoint point);
