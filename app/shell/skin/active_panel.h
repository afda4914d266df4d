// CActivePanel: a floating skinned panel that moves with its owner both
// ways. The owner tells each panel where it went (FollowOwner); a panel the
// user drags moves its owner along (MoveOwner).
#pragma once
#include "app/shell/skin/skin_dialog.h"

class CActivePanel : public CSkinDialog {
  DECLARE_DYNAMIC(CActivePanel)

 public:
  CActivePanel(UINT templateId, CWnd* parent);

  // The owner's new window rectangle; a panel stays put while its left
  // edge lies below -10000 (the owner is minimised).
  virtual void FollowOwner(RECT ownerRect) = 0;
  // The panel's new window rectangle (left and top where it went).
  virtual void MoveOwner(LPRECT panelRect) = 0;
  // Called before the owner shows its panels again after a restore.
  virtual void RefreshPanel();

  BOOL PreTranslateMessage(MSG* msg) override;

  // Set when the program starts: the first WM_MOVE any panel gets (its
  // placement on creation) moves no owner.
  static BOOL s_bFirstMovePending;

 protected:
  BOOL OnInitDialog() override;
  void OnCancel() override;

  afx_msg LRESULT OnNcHitTest(CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMoving(UINT side, LPRECT rect);
  afx_msg void OnMove(int x, int y);
  DECLARE_MESSAGE_MAP()

  HCURSOR m_hCursor = nullptr;
  BOOL m_bNoOwnerMove = FALSE;  // set by a panel while it follows its owner
};
