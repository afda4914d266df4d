#include "app/shell/skin/base_panel.h"

BOOL CBasePanel::Create(int left, int top, int right, int bottom, int owner) {
  m_nLeft = left;
  m_nTop = top;
  m_nRight = right;
  m_nBottom = bottom;
  m_nOwner = owner;
  return TRUE;
}
