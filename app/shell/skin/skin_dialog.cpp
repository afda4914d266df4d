#include "app/shell/skin/skin_dialog.h"

#include <gdiplus.h>

#include <memory>

#include "app/shell/common/gdiplus_text.h"
#include "app/shell/skin/region_from_mask.h"

namespace {
// Only pure white (all three channels 255) is cut away.
constexpr COLORREF kMaskKey = 0xFFFFFFFF;
constexpr COLORREF kMaskTolerance = 0x101010;
}  // namespace

IMPLEMENT_DYNAMIC(CSkinDialog, CDialog)

BEGIN_MESSAGE_MAP(CSkinDialog, CDialog)
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_LBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_RBUTTONDOWN()
  ON_WM_NCLBUTTONDOWN()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CSkinDialog::CSkinDialog(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {
  m_rgn.CreateRectRgn(0, 0, 0, 0);
}

CSkinDialog::~CSkinDialog() {
  if (::IsWindow(m_toolTip.m_hWnd)) m_toolTip.DestroyWindow();
  FreeBackground();
  m_rgn.DeleteObject();
}

void CSkinDialog::FreeBackground() {
  if (m_dcMem.m_hDC != nullptr) {
    if (m_pOldBitmap != nullptr) m_dcMem.SelectObject(m_pOldBitmap);
    m_dcMem.DeleteDC();
  }
  m_pOldBitmap = nullptr;
  m_bmpMem.DeleteObject();
}

BOOL CSkinDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  return TRUE;
}

void CSkinDialog::SetSkin(CString imagePath, CString maskPath) {
  // No caller gives neither; the window then keeps its look and size.
  if (imagePath.IsEmpty() && maskPath.IsEmpty()) return;
  CDC* windowDc = GetDC();
  std::unique_ptr<Gdiplus::Bitmap> image;
  CSize size(0, 0);
  if (!imagePath.IsEmpty()) {
    image = std::make_unique<Gdiplus::Bitmap>(AnsiToWide(static_cast<LPCSTR>(imagePath)).data());
    size = CSize(static_cast<int>(image->GetWidth()), static_cast<int>(image->GetHeight()));
  }
  if (!maskPath.IsEmpty()) {
    CBitmap mask;
    LoadMaskBitmap(maskPath, &mask, &size);
    SetRegion(&mask);
  }
  if (image != nullptr && windowDc != nullptr) {
    FreeBackground();
    m_dcMem.Attach(::CreateCompatibleDC(windowDc->m_hDC));
    m_bmpMem.CreateCompatibleBitmap(windowDc, size.cx, size.cy);
    m_pOldBitmap = m_dcMem.SelectObject(&m_bmpMem);
    m_dcMem.FillSolidRect(0, 0, size.cx, size.cy, RGB(255, 255, 255));
    Gdiplus::Graphics graphics(m_dcMem.m_hDC);
    graphics.DrawImage(image.get(), 0, 0, size.cx, size.cy);
  }
  if (windowDc != nullptr) ReleaseDC(windowDc);
  CRect window;
  GetWindowRect(&window);
  ::SetWindowPos(m_hWnd, HWND_TOP, window.left, window.top, size.cx, size.cy, SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  m_sizeSkin = size;
}

void CSkinDialog::SetRegion(CBitmap* mask) {
  if (!::IsWindow(m_hWnd)) return;
  HRGN region = CreateRegionFromMask(mask != nullptr ? static_cast<HBITMAP>(mask->GetSafeHandle()) : nullptr,
                                     kMaskKey, kMaskTolerance);
  if (region == nullptr) {
    MessageBox("Region Unload", "Hata", MB_OK);
    return;
  }
  if (m_rgn.GetSafeHandle() != nullptr) ::CombineRgn(m_rgn, region, nullptr, RGN_COPY);
  // The window owns the region from here on.
  if (!SetWindowRgn(region, FALSE)) {
    MessageBox("SetWindowRgn failed", "Hata", MB_OK);
    ::DeleteObject(region);
  }
}

void CSkinDialog::RelayToolTipEvent(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!::IsWindow(m_toolTip.m_hWnd)) return;
  CRect client;
  GetClientRect(&client);
  if (LOWORD(lParam) <= client.Width() + 2) {
    m_toolTip.Activate(TRUE);
    MSG msg = {m_hWnd, message, wParam, lParam, 0, {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))}};
    m_toolTip.RelayEvent(&msg);
  } else {
    m_toolTip.Activate(FALSE);
  }
}

void CSkinDialog::OnPaint() { CPaintDC dc(this); }

BOOL CSkinDialog::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  dc->BitBlt(0, 0, client.Width(), client.Height(), &m_dcMem, 0, 0, SRCCOPY);
  return TRUE;
}

void CSkinDialog::OnLButtonDown(UINT flags, CPoint point) {
  // The body drags the window: the system's move loop takes the press.
  PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
  RelayToolTipEvent(WM_LBUTTONDOWN, flags, MAKELPARAM(point.x, point.y));
  CDialog::OnLButtonDown(flags, point);
}

void CSkinDialog::OnMouseMove(UINT flags, CPoint point) {
  RelayToolTipEvent(WM_MOUSEMOVE, flags, MAKELPARAM(point.x, point.y));
  CDialog::OnMouseMove(flags, point);
}

void CSkinDialog::OnRButtonDown(UINT flags, CPoint point) { CDialog::OnRButtonDown(flags, point); }

void CSkinDialog::OnNcLButtonDown(UINT hitTest, CPoint point) {
  // The move loop starts on a painted window.
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  CDialog::OnNcLButtonDown(hitTest, point);
}

void CSkinDialog::OnDestroy() {
  CDialog::OnDestroy();
  m_rgn.DeleteObject();
}

LRESULT OnNcHitTestDragClient(CWnd* window, CPoint point) {
  const LRESULT hit = window->DefWindowProc(WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y));
  return hit == HTCLIENT ? HTCAPTION : hit;
}
