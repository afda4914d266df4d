#include "app/shell/skin/mem_dc.h"

CMemDC::CMemDC(CDC* target, const RECT& rect) : m_target(target), m_rect(rect) {
  CreateCompatibleDC(target);
  m_bitmap.CreateCompatibleBitmap(target, rect.right - rect.left, rect.bottom - rect.top);
  m_oldBitmap = SelectObject(&m_bitmap);
}

CMemDC::~CMemDC() {
  if (m_target != nullptr) {
    m_target->BitBlt(m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top, this, 0, 0,
                     SRCCOPY);
  }
  SelectObject(m_oldBitmap);
  m_bitmap.DeleteObject();
}
