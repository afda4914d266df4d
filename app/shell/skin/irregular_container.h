// CIrregularContainer: clickable shapes hit-tested by a region, with paint
// and mouse dispatch; the main window inherits it. The application adds no
// shape, so its dispatch finds nothing.
#pragma once
#include <afxtempl.h>
#include <afxwin.h>
#include <gdiplus.h>

// One clickable shape; its handlers do nothing unless a shape overrides them.
class CRegionObj {
 public:
  CRegionObj() = default;
  virtual ~CRegionObj() = default;
  CRegionObj(const CRegionObj&) = delete;
  CRegionObj& operator=(const CRegionObj&) = delete;

  virtual void Paint(CDC* dc, Gdiplus::Graphics* graphics);
  virtual void OnMouseDown(UINT flags, int x, int y);
  virtual void OnMouseMove(UINT flags, int x, int y);
  virtual void OnMouseUp(UINT flags, int x, int y);
  virtual void ClearHover();
  BOOL HitTest(int x, int y) const;

  CRgn m_rgn;
};

class CIrregularContainer {
 public:
  CIrregularContainer() = default;
  ~CIrregularContainer();
  CIrregularContainer(const CIrregularContainer&) = delete;
  CIrregularContainer& operator=(const CIrregularContainer&) = delete;

  // Takes ownership; later shapes lie on top.
  void Add(CRegionObj* shape);
  // First to last, so later shapes paint over earlier ones.
  void PaintObjects(CDC* dc, Gdiplus::Graphics* graphics);
  // Each goes to the topmost shape under the point; FALSE when none is.
  BOOL OnMouseDown(UINT flags, int x, int y);
  BOOL OnMouseMove(UINT flags, int x, int y);
  BOOL OnMouseUp(UINT flags, int x, int y);
  void ClearHover();
  BOOL HitTest(int x, int y) const;
  void RemoveAll();
  INT_PTR GetCount() const { return m_objects.GetSize(); }

 private:
  CRegionObj* TopmostAt(int x, int y) const;
  CTypedPtrArray<CPtrArray, CRegionObj*> m_objects;
};
