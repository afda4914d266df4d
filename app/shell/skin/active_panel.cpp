#include "app/shell/skin/active_panel.h"

#include "app/shell/skin/no_operation.h"

BOOL CActivePanel::s_bFirstMovePending = TRUE;

IMPLEMENT_DYNAMIC(CActivePanel, CSkinDialog)

BEGIN_MESSAGE_MAP(CActivePanel, CSkinDialog)
  ON_WM_NCHITTEST()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOVING()
  ON_WM_MOVE()
END_MESSAGE_MAP()

CActivePanel::CActivePanel(UINT templateId, CWnd* parent) : CSkinDialog(templateId, parent) {}

void CActivePanel::RefreshPanel() { NoOperation(); }

BOOL CActivePanel::PreTranslateMessage(MSG* msg) {
  // A double click on the body neither maximises nor restores a panel.
  if (msg->message == WM_NCLBUTTONDBLCLK) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

BOOL CActivePanel::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  m_hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  return TRUE;
}

void CActivePanel::OnCancel() {
  // Escape in a panel acts on the owner; the panel stays.
  if (CWnd* parent = GetParent()) parent->SendMessage(WM_COMMAND, IDCANCEL, 0);
}

LRESULT CActivePanel::OnNcHitTest(CPoint) { return Default(); }

void CActivePanel::OnMouseMove(UINT, CPoint) { Default(); }

void CActivePanel::OnLButtonUp(UINT, CPoint) { Default(); }

void CActivePanel::OnMoving(UINT, LPRECT) { Default(); }

void CActivePanel::OnMove(int x, int y) {
  Default();
  if (s_bFirstMovePending) {
    s_bFirstMovePending = FALSE;
    return;
  }
  if (m_bNoOwnerMove) return;
  CRect panel;
  GetWindowRect(&panel);
  panel.MoveToXY(x, y);
  MoveOwner(&panel);
}
