// CBasePanel: the base of the drawn panels (the speaker shifter's volume
// panel): an owner value and a layout rectangle; derived panels draw.
#pragma once
#include <afxwin.h>

class CBasePanel {
 public:
  CBasePanel() = default;
  virtual ~CBasePanel() = default;
  CBasePanel(const CBasePanel&) = delete;
  CBasePanel& operator=(const CBasePanel&) = delete;

  // Stores the layout and the owner value.
  BOOL Create(int left, int top, int right, int bottom, int owner);
  virtual void Draw(CDC* dc) = 0;

 protected:
  int m_nOwner = 0;
  int m_nLeft = 0, m_nTop = 0, m_nRight = 0, m_nBottom = 0;
  int m_nReserved = 0;
};
