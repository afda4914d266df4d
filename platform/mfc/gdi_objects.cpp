// The GDI wrappers: objects owning their handle, DCs (paint, client and
// window DCs released with the object), and the drawing members that are
// more than one call.
#include <afxwin.h>

#include "handle_maps.h"

IMPLEMENT_DYNCREATE(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CPen, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CRgn, CGdiObject)
IMPLEMENT_DYNCREATE(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNAMIC(CWindowDC, CDC)

namespace mfc {

HandleMap<HDC, CDC>& DcMap() {
  // Allocated once and never freed, so the map outlives every static object that might use it at
  // program exit.
  static auto* map = new HandleMap<HDC, CDC>;
  return *map;
}

HandleMap<HGDIOBJ, CGdiObject>& GdiMap() {
  static auto* map = new HandleMap<HGDIOBJ, CGdiObject>;
  return *map;
}

}  // namespace mfc

namespace {

// A null handle gives null. Otherwise the result is the permanent object, or a temporary of type
// T. Temporaries are kept per handle and per class, so a CPen and a CGdiObject for the same handle
// are separate objects.
template <typename T>
T* Wrap(HGDIOBJ object) {
  return object != nullptr ? static_cast<T*>(mfc::GdiMap().Find<T>(object, &CGdiObject::m_hObject)) : nullptr;
}

}  // namespace

CGdiObject* CGdiObject::FromHandle(HGDIOBJ object) { return Wrap<CGdiObject>(object); }
CPen* CPen::FromHandle(HPEN handle) { return Wrap<CPen>(handle); }
CBrush* CBrush::FromHandle(HBRUSH handle) { return Wrap<CBrush>(handle); }
CFont* CFont::FromHandle(HFONT handle) { return Wrap<CFont>(handle); }
CBitmap* CBitmap::FromHandle(HBITMAP handle) { return Wrap<CBitmap>(handle); }
CRgn* CRgn::FromHandle(HRGN handle) { return Wrap<CRgn>(handle); }

BOOL CGdiObject::Attach(HGDIOBJ object) {
  // Refuses a null handle and a second attach, then registers this object as the handle's
  // permanent owner.
  if (object == nullptr || m_hObject != nullptr) return FALSE;
  m_hObject = object;
  mfc::GdiMap().Add(object, this);
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ object = m_hObject;
  // The entry is erased only if it still names this object.
  if (object != nullptr) mfc::GdiMap().Remove(object, this);
  m_hObject = nullptr;
  return object;
}

BOOL CGdiObject::DeleteObject() {
  // Only the permanent owner deletes the handle, and Detach removes the map entry before the
  // handle goes.
  if (m_hObject == nullptr || mfc::GdiMap().Permanent(m_hObject) != this) return FALSE;
  return ::DeleteObject(Detach());
}

BOOL CFont::CreatePointFont(int pointSizeTenths, LPCSTR face, CDC* dc) {
  LOGFONTA font{};
  font.lfCharSet = DEFAULT_CHARSET;
  // lfHeight holds tenths of a point here; CreatePointFontIndirect turns it into pixels.
  font.lfHeight = pointSizeTenths;
  if (face != nullptr) std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", face);
  return CreatePointFontIndirect(&font, dc);
}

BOOL CFont::CreatePointFontIndirect(const LOGFONTA* font, CDC* dc) {
  LOGFONTA scaled = *font;
  // Without a DC the screen DC is used and released straight after the measurement.
  HDC screen = dc != nullptr ? dc->m_hDC : ::GetDC(nullptr);
  // Tenths of a point to pixels at the DC's dots per inch, as a cell height.
  scaled.lfHeight = -::MulDiv(font->lfHeight, ::GetDeviceCaps(screen, LOGPIXELSY), 720);
  if (dc == nullptr) ::ReleaseDC(nullptr, screen);
  return CreateFontIndirect(&scaled);
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  // If the bitmap cannot be made, the null handle is refused by Attach, so the result is FALSE.
  return Attach(::CreateCompatibleBitmap(dc != nullptr ? dc->m_hDC : nullptr, width, height));
}

CDC::~CDC() {
  // The DC is deleted only by its permanent owner. Temporary wrappers and detached objects leave
  // it alone.
  if (m_hDC != nullptr && mfc::DcMap().Permanent(m_hDC) == this) DeleteDC();
}

CDC* CDC::FromHandle(HDC dc) { return mfc::DcMap().Find<CDC>(dc, &CDC::m_hDC); }

// Each temporary's handle is cleared before the object is freed, so its destructor sees null and
// does not delete the DC, GDI object or menu it only wrapped.
void CDC::DeleteTempMap() {
  mfc::DcMap().DropTemporaries([](CDC* dc) { dc->m_hDC = nullptr; });
  mfc::GdiMap().DropTemporaries([](CGdiObject* object) { object->m_hObject = nullptr; });
  mfc::MenuMap().DropTemporaries([](CMenu* menu) { menu->m_hMenu = nullptr; });
}

BOOL CDC::Attach(HDC dc) {
  if (dc == nullptr || m_hDC != nullptr) return FALSE;
  // Both the output DC and the attribute DC are set to the same handle.
  m_hDC = m_hAttribDC = dc;
  mfc::DcMap().Add(dc, this);
  return TRUE;
}

HDC CDC::Detach() {
  HDC dc = m_hDC;
  if (dc != nullptr) mfc::DcMap().Remove(dc, this);
  m_hDC = m_hAttribDC = nullptr;
  return dc;
}

BOOL CDC::DeleteDC() {
  // Unlike DeleteObject, this does not check for the permanent owner.
  if (m_hDC == nullptr) return FALSE;
  return ::DeleteDC(Detach());
}

// Returns the object that was selected before, wrapped as a temporary if nothing owns it. A failed
// select gives null.
CPen* CDC::SelectObject(CPen* pen) { return Wrap<CPen>(::SelectObject(m_hDC, pen != nullptr ? pen->m_hObject : nullptr)); }
CBrush* CDC::SelectObject(CBrush* brush) {
  return Wrap<CBrush>(::SelectObject(m_hDC, brush != nullptr ? brush->m_hObject : nullptr));
}
CFont* CDC::SelectObject(CFont* font) { return Wrap<CFont>(::SelectObject(m_hDC, font != nullptr ? font->m_hObject : nullptr)); }
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  return Wrap<CBitmap>(::SelectObject(m_hDC, bitmap != nullptr ? bitmap->m_hObject : nullptr));
}
CGdiObject* CDC::SelectObject(CGdiObject* object) {
  return Wrap<CGdiObject>(::SelectObject(m_hDC, object != nullptr ? object->m_hObject : nullptr));
}
CGdiObject* CDC::SelectStockObject(int index) { return Wrap<CGdiObject>(::SelectObject(m_hDC, ::GetStockObject(index))); }
int CDC::SelectClipRgn(CRgn* region) {
  // A null region removes the clipping region.
  return ::SelectClipRgn(m_hDC, region != nullptr ? static_cast<HRGN>(region->m_hObject) : nullptr);
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
  // A brush is made for each fill and deleted right after it.
  HBRUSH brush = ::CreateSolidBrush(color);
  ::FillRect(m_hDC, rect, brush);
  ::DeleteObject(brush);
}

void CDC::FillSolidRect(int x, int y, int width, int height, COLORREF color) {
  // A negative width or height is flipped: x 10 with width -4 gives left 6 and right 10.
  RECT r{x, y, x + width, y + height};
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  FillSolidRect(&r, color);
}

void CDC::Draw3dRect(LPCRECT rect, COLORREF topLeft, COLORREF bottomRight) {
  Draw3dRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, topLeft, bottomRight);
}

void CDC::Draw3dRect(int x, int y, int width, int height, COLORREF topLeft, COLORREF bottomRight) {
  // The top and left strips stop one pixel short, so the top-right and bottom-left corners take
  // the bottom-right colour. For 10 by 5 at the origin: the top is 9 wide, the left is 4 high, the
  // right edge at x 9 is 5 high, and the bottom edge at y 4 is 10 wide.
  FillSolidRect(x, y, width - 1, 1, topLeft);
  FillSolidRect(x, y, 1, height - 1, topLeft);
  FillSolidRect(x + width - 1, y, 1, height, bottomRight);
  FillSolidRect(x, y + height - 1, width, 1, bottomRight);
}

CSize CDC::GetTextExtent(LPCSTR text, int length) const {
  SIZE size{0, 0};
  ::GetTextExtentPoint32A(m_hDC, text, length, &size);
  return CSize(size);
}

CPoint CDC::MoveTo(int x, int y) {
  POINT previous{0, 0};
  ::MoveToEx(m_hDC, x, y, &previous);
  return CPoint(previous);
}

// The paint DC is attached so FromHandle finds this object while painting.
CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window->m_hWnd) { Attach(::BeginPaint(m_hWnd, &m_ps)); }

CPaintDC::~CPaintDC() {
  // Detaching first leaves the CDC destructor nothing to delete, so the paint DC is released only
  // by EndPaint.
  Detach();
  ::EndPaint(m_hWnd, &m_ps);
}

// A null window gives the screen's DC, and the destructor releases it against the same window
// handle.
CClientDC::CClientDC(CWnd* window) : m_hWnd(window != nullptr ? window->m_hWnd : nullptr) { Attach(::GetDC(m_hWnd)); }

// Detach returns the handle for ReleaseDC and leaves the base destructor a null DC, so the DC is
// never deleted.
CClientDC::~CClientDC() { ::ReleaseDC(m_hWnd, Detach()); }

// GetWindowDC covers the whole window, the nonclient area included.
CWindowDC::CWindowDC(CWnd* window) : m_hWnd(window != nullptr ? window->m_hWnd : nullptr) { Attach(::GetWindowDC(m_hWnd)); }

CWindowDC::~CWindowDC() { ::ReleaseDC(m_hWnd, Detach()); }
