#include "app/shell/skin/irregular_container.h"

#include "app/shell/skin/no_operation.h"

void CRegionObj::Paint(CDC*, Gdiplus::Graphics*) { NoOperation(); }
void CRegionObj::OnMouseDown(UINT, int, int) { NoOperation(); }
void CRegionObj::OnMouseMove(UINT, int, int) { NoOperation(); }
void CRegionObj::OnMouseUp(UINT, int, int) { NoOperation(); }
void CRegionObj::ClearHover() { NoOperation(); }

BOOL CRegionObj::HitTest(int x, int y) const {
  return m_rgn.GetSafeHandle() != nullptr && m_rgn.PtInRegion(CPoint(x, y));
}

CIrregularContainer::~CIrregularContainer() { RemoveAll(); }

void CIrregularContainer::Add(CRegionObj* shape) {
  if (shape != nullptr) m_objects.Add(shape);
}

void CIrregularContainer::PaintObjects(CDC* dc, Gdiplus::Graphics* graphics) {
  for (INT_PTR i = 0; i < m_objects.GetSize(); ++i) m_objects[i]->Paint(dc, graphics);
}

CRegionObj* CIrregularContainer::TopmostAt(int x, int y) const {
  for (INT_PTR i = m_objects.GetSize() - 1; i >= 0; --i) {
    if (m_objects[i]->HitTest(x, y)) return m_objects[i];
  }
  return nullptr;
}

BOOL CIrregularContainer::OnMouseDown(UINT flags, int x, int y) {
  CRegionObj* shape = TopmostAt(x, y);
  if (shape == nullptr) return FALSE;
  shape->OnMouseDown(flags, x, y);
  return TRUE;
}

BOOL CIrregularContainer::OnMouseMove(UINT flags, int x, int y) {
  CRegionObj* shape = TopmostAt(x, y);
  if (shape == nullptr) return FALSE;
  shape->OnMouseMove(flags, x, y);
  return TRUE;
}

BOOL CIrregularContainer::OnMouseUp(UINT flags, int x, int y) {
  CRegionObj* shape = TopmostAt(x, y);
  if (shape == nullptr) return FALSE;
  shape->OnMouseUp(flags, x, y);
  return TRUE;
}

void CIrregularContainer::ClearHover() {
  for (INT_PTR i = 0; i < m_objects.GetSize(); ++i) m_objects[i]->ClearHover();
}

BOOL CIrregularContainer::HitTest(int x, int y) const { return TopmostAt(x, y) != nullptr; }

void CIrregularContainer::RemoveAll() {
  for (INT_PTR i = 0; i < m_objects.GetSize(); ++i) delete m_objects[i];
  m_objects.RemoveAll();
}
