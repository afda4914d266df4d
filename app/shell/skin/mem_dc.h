// CMemDC: an off-screen DC over a target DC and a rectangle, for drawing
// without flicker; the picture reaches the target when the object goes.
#pragma once
#include <afxwin.h>

class CMemDC : public CDC {
 public:
  // Drawing starts at the off-screen bitmap's (0, 0), which lands on the
  // rectangle's left and top.
  CMemDC(CDC* target, const RECT& rect);
  ~CMemDC() override;
  CMemDC(const CMemDC&) = delete;
  CMemDC& operator=(const CMemDC&) = delete;

 private:
  CBitmap m_bitmap;
  CBitmap* m_oldBitmap = nullptr;
  CDC* m_target;
  RECT m_rect;
};
