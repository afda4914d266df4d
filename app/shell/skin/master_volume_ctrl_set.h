// CMasterVolumeCtrlSet: the main window's balance slider with its painted
// "L", "R" and centre marks and the minimum and maximum captions. It lives
// only before Vista (where the wave mixer's balance is the user's to set);
// on Vista and later every operation does nothing.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include "app/shell/skin/my_slider.h"

class CMasterVolumeCtrlSet {
 public:
  CMasterVolumeCtrlSet();
  virtual ~CMasterVolumeCtrlSet();
  CMasterVolumeCtrlSet(const CMasterVolumeCtrlSet&) = delete;
  CMasterVolumeCtrlSet& operator=(const CMasterVolumeCtrlSet&) = delete;

  // The set at (left, top)-(right, bottom) of the owner's client area: the
  // slider 12 pixels below its top, skinned over `ownerBackground`. FALSE
  // on Vista and later or without an owner.
  BOOL Create(int left, int top, int right, int bottom, CWnd* owner, CDC* ownerBackground, UINT id);
  void SetPos(int pos);
  void Enable(BOOL enable);
  // The marks and captions, into the owner's DC.
  void Draw(CDC* dc);

  BOOL IsActive() const { return m_bActive; }
  CMySlider& GetSlider() { return m_slider; }

 private:
  BOOL m_bActive;
  int m_nLeft = 0, m_nTop = 0, m_nRight = 0, m_nBottom = 0;
  Gdiplus::Bitmap* m_pTrack = nullptr;
  Gdiplus::Bitmap* m_pThumb = nullptr;
  CMySlider m_slider;
};
