// Layout, thumb placement, the mouse state machine and drawing of CMySlider.
// Angles run counter-clockwise from +x with the y axis up; the rotary knob's
// minimum sits at 225 degrees and its maximum at -45, the gap at the bottom.
#include "app/shell/skin/my_slider.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/shell/common/kv_log.h"
#include "app/shell/skin/mem_dc.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMinAngle = 5 * kPi / 4;  // the rotary minimum, 225 degrees
constexpr double kSweep = 3 * kPi / 2;     // 270 degrees of travel
constexpr double kGapLeft = -3 * kPi / 4;  // the gap's edges: -135 degrees ...
constexpr double kGapRight = -kPi / 4;     // ... and -45 degrees

int ImageWidth(Gdiplus::Bitmap* image) { return image != nullptr ? static_cast<int>(image->GetWidth()) : 0; }
int ImageHeight(Gdiplus::Bitmap* image) { return image != nullptr ? static_cast<int>(image->GetHeight()) : 0; }

}  // namespace

BEGIN_MESSAGE_MAP(CMySlider, CWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

CMySlider::CMySlider() : m_tip(nullptr) {}

CMySlider::~CMySlider() { FreeBackgroundDC(); }

int CMySlider::OnCreate(LPCREATESTRUCT create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  m_tip.Create(this);
  return 0;
}

void CMySlider::OnDestroy() {
  CWnd::OnDestroy();
  FreeBackgroundDC();
  // The tip is owned by the top-level window; it goes with the slider.
  if (m_tip.m_hWnd != nullptr) m_tip.DestroyWindow();
}

void CMySlider::FreeBackgroundDC() {
  if (m_dcBackground.m_hDC != nullptr) {
    if (m_pOldBackground != nullptr) m_dcBackground.SelectObject(m_pOldBackground);
    m_dcBackground.DeleteDC();
  }
  m_pOldBackground = nullptr;
  m_bmpBackground.DeleteObject();
}

BOOL CMySlider::SetSkin(Gdiplus::Bitmap* track, Gdiplus::Bitmap* trail, Gdiplus::Bitmap* thumb,
                        CDC* parentBackground, const RECT& rect) {
  const int wT = ImageWidth(track), hT = ImageHeight(track);
  const int wB = ImageWidth(thumb), hB = ImageHeight(thumb);
  const int wR = ImageWidth(trail), hR = ImageHeight(trail);
  m_pTrail = trail;
  m_pThumb = thumb;
  switch (m_nStyle) {
    case kVertical:
      m_rcWindow.SetRect(0, 0, wB, hT);
      m_rcTrack.SetRect((wB - wT) / 2, 0, (wB - wT) / 2 + wT, hT);
      break;
    case kHorizontal:
      m_rcWindow.SetRect(0, 0, wT, hB);
      m_rcTrack.SetRect(0, (hB - hT) / 2, wT, (hB - hT) / 2 + hT);
      break;
    case kRotary:
      m_rcWindow.SetRect(0, 0, rect.right - rect.left, rect.bottom - rect.top);
      m_rcTrack = m_rcWindow;
      m_rcTrailImage = m_rcTrack;
      break;
    default:
      break;
  }
  m_rcThumbImage.SetRect(0, 0, wB, hB);
  if (m_nStyle == kVertical || m_nStyle == kHorizontal) m_rcTrailImage.SetRect(0, 0, wR, hR);
  if (m_hWnd != nullptr) {
    SetWindowPos(nullptr, 0, 0, m_rcWindow.Width(), m_rcWindow.Height(), SWP_NOMOVE | SWP_NOZORDER);
  }

  FreeBackgroundDC();
  if (parentBackground != nullptr && m_rcWindow.Width() > 0 && m_rcWindow.Height() > 0) {
    m_dcBackground.CreateCompatibleDC(parentBackground);
    m_bmpBackground.CreateCompatibleBitmap(parentBackground, m_rcWindow.Width(), m_rcWindow.Height());
    m_pOldBackground = m_dcBackground.SelectObject(&m_bmpBackground);
    m_dcBackground.BitBlt(0, 0, m_rcWindow.Width(), m_rcWindow.Height(), parentBackground, rect.left, rect.top,
                          SRCCOPY);
    if (track != nullptr) {
      Gdiplus::Graphics graphics(m_dcBackground.m_hDC);
      graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
      graphics.DrawImage(track, Gdiplus::Rect(m_rcTrack.left, m_rcTrack.top, wT, hT));
    }
  }

  const CPoint centre = m_rcTrack.CenterPoint();
  m_rcThumb.SetRect(centre.x - wB / 2, centre.y - hB / 2, centre.x - wB / 2 + wB, centre.y - hB / 2 + hB);
  switch (m_nStyle) {
    case kVertical:
      m_rcTravel.SetRect(0, m_rcTrack.top + hB / 2, m_rcWindow.Width(), m_rcTrack.bottom - hB / 2);
      break;
    case kHorizontal:
      m_rcTravel.SetRect(m_rcTrack.left + wB / 2, 0, m_rcTrack.right - wB / 2, m_rcWindow.Height());
      break;
    case kRotary:
      m_rcTravel = m_rcTrack;
      m_rcTravel.DeflateRect(wB / 2, hB / 2);
      m_rcThumb = m_rcThumbImage;
      break;
    default:
      break;
  }
  return TRUE;
}

int CMySlider::SetRangeAndPos(int min, int max, int pos) {
  if (min >= max) return min;
  m_nMin = min;
  m_nMax = max;
  if (pos >= min && pos <= max) SetPos(pos);
  return min;
}

BOOL CMySlider::SetPos(int pos) {
  if (pos > m_nMax || pos < m_nMin || m_nMax == m_nMin) return FALSE;
  if (m_nStyle == kVertical && pos == -20) KvLogLine("X");
  m_nPos = pos;
  PlaceThumb();
  if (m_hWnd != nullptr) Draw(nullptr);
  return TRUE;
}

namespace {

// How far below the top of the travel a vertical thumb's centre sits.
int VerticalOffset(int min, int max, int pos, int travelHeight) {
  const float range = static_cast<float>(max - min);
  return static_cast<int>(static_cast<float>(max - pos) / range * travelHeight + 0.5f);
}

}  // namespace

int CMySlider::VerticalThumbCentre(int trackHeight, int thumbHeight, int min, int max, int pos) {
  if (min >= max) return trackHeight / 2;
  // The travel as SetSkin makes it: the track less half a thumb at each end.
  const int travelTop = thumbHeight / 2, travelBottom = trackHeight - thumbHeight / 2;
  return travelTop + VerticalOffset(min, max, pos, travelBottom - travelTop);
}

void CMySlider::PlaceThumb() {
  const float range = static_cast<float>(m_nMax - m_nMin);
  const float f = static_cast<float>(m_nPos - m_nMin) / range;
  const int width = m_rcThumb.Width(), height = m_rcThumb.Height();
  switch (m_nStyle) {
    case kVertical: {
      const int offset = VerticalOffset(m_nMin, m_nMax, m_nPos, m_rcTravel.Height());
      m_rcThumb.top = m_rcTravel.top + offset - height / 2;
      m_rcThumb.bottom = m_rcThumb.top + height;
      break;
    }
    case kHorizontal: {
      const int offset = static_cast<int>(f * m_rcTravel.Width() + 0.5f);
      m_rcThumb.left = m_rcTravel.left + offset - width / 2;
      m_rcThumb.right = m_rcThumb.left + width;
      break;
    }
    case kRotary: {
      // Angles in double: the top of the knob (90 degrees) is exact.
      const double angle = kMinAngle - f * kSweep;
      const double radius = m_rcTravel.Width() / 2;
      const CPoint centre = m_rcTravel.CenterPoint();
      MoveThumbCentre(static_cast<int>(centre.x + radius * std::cos(angle)),
                      static_cast<int>(centre.y - radius * std::sin(angle)));
      break;
    }
    default:
      break;
  }
}

void CMySlider::MoveThumbCentre(int x, int y) {
  const int width = m_rcThumb.Width(), height = m_rcThumb.Height();
  m_rcThumb.SetRect(x - width / 2, y - height / 2, x - width / 2 + width, y - height / 2 + height);
}

void CMySlider::EnableSlider(BOOL enable) {
  m_bEnable = enable;
  if (m_hWnd == nullptr) return;
  Invalidate(TRUE);
  UpdateWindow();
}

void CMySlider::SetThumbImage(Gdiplus::Bitmap* thumb) {
  m_pThumb = thumb;
  if (m_hWnd != nullptr) Draw(nullptr);
}

int CMySlider::GetPercent() const {
  if (m_nMax == m_nMin) return 0;
  return (m_nPos - m_nMin) * 100 / (m_nMax - m_nMin);
}

CString CMySlider::FormatValue(int value) {
  CString text;
  text.Format("%d", value);
  return text;
}

void CMySlider::PostToParent(UINT message, WPARAM wParam, LPARAM lParam) const {
  ::PostMessageA(::GetParent(m_hWnd), message, wParam, lParam);
}

void CMySlider::ShowValueTip(int, int, BOOL force) {
  CPoint anchor;
  if (m_nStyle == kRotary) {
    anchor = GetRotaryTipPoint();
  } else {
    anchor = CPoint(m_nTipX, m_nTipY);
    m_bTipPlaced = TRUE;
  }
  m_tip.ShowAt(anchor);
  const int value = GetPercent();
  if (!force && value == m_nLastTip) return;
  m_nLastTip = value;
  m_tip.SetTipText(FormatValue(value));
  m_tip.ShowTip();
  PostToParent(WM_MYSLIDER_TIPCHANGED, Self(), 0);
}

void CMySlider::HideValueTip() { m_tip.HideTip(); }

void CMySlider::OnLButtonDown(UINT, CPoint point) {
  if (!IsWindowEnabled()) return;
  if (m_bValueTip) ShowValueTip(point.x, point.y, TRUE);
  PostToParent(WM_MYSLIDER_BUTTONDOWN, static_cast<WPARAM>(std::abs(m_nPos)), m_nPos < 0 ? 1 : 0);
  if (m_nMax - m_nMin <= 0 || !m_bEnable) return;
  if (m_rcThumb.PtInRect(point)) {
    m_bDragging = TRUE;
    const CPoint centre = m_rcThumb.CenterPoint();
    m_nGrabX = point.x - centre.x;
    m_nGrabY = point.y - centre.y;
    SetCapture();
    return;
  }
  if (!m_bDragging && m_rcWindow.PtInRect(point)) {
    const int step = std::max(1, static_cast<int>((m_nMax - m_nMin) * 0.1));
    const CPoint centre = m_rcThumb.CenterPoint();
    int pos = m_nPos;
    if (m_nStyle == kVertical) pos += point.y < centre.y ? step : -step;
    if (m_nStyle == kHorizontal) pos += point.x < centre.x ? -step : step;
    pos = std::max(m_nMin, std::min(m_nMax, pos));
    if (pos != m_nPos) {
      SetCapture();
      SetPos(pos);
      PostToParent(WM_MYSLIDER_POSCHANGING, Self(), 0);
    }
  }
  Default();
}

void CMySlider::OnMouseMove(UINT flags, CPoint point) {
  if ((flags & MK_LBUTTON) == 0) {
    HideValueTip();
    return;
  }
  if (!m_bEnable || !m_bDragging) {
    Default();
    return;
  }
  const float range = static_cast<float>(m_nMax - m_nMin);
  const CPoint centre = m_rcThumb.CenterPoint();
  switch (m_nStyle) {
    case kVertical: {
      const int c = std::max<int>(m_rcTravel.top, std::min<int>(m_rcTravel.bottom, point.y - m_nGrabY));
      // A travel of no height would divide by zero.
      if (m_rcTravel.Height() > 0) {
        m_nPos = m_nMax - static_cast<int>(static_cast<float>(c - m_rcTravel.top) / m_rcTravel.Height() * range + 0.5f);
      }
      MoveThumbCentre(centre.x, c);
      break;
    }
    case kHorizontal: {
      const int c = std::max<int>(m_rcTravel.left, std::min<int>(m_rcTravel.right, point.x - m_nGrabX));
      // A travel of no width would divide by zero.
      if (m_rcTravel.Width() > 0) {
        m_nPos = m_nMin + static_cast<int>(static_cast<float>(c - m_rcTravel.left) / m_rcTravel.Width() * range + 0.5f);
      }
      MoveThumbCentre(c, centre.y);
      break;
    }
    case kRotary:
      if (!DragRotary(point.x - m_nGrabX, point.y - m_nGrabY)) return;
      break;
    default:
      break;
  }
  if (m_bValueTip) ShowValueTip(point.x, point.y, FALSE);
  PostToParent(WM_MYSLIDER_POSCHANGING, Self(), 0);
  Draw(nullptr);
}

BOOL CMySlider::DragRotary(int x, int y) {
  const CPoint vc = m_rcTravel.CenterPoint();
  double a = std::atan2(static_cast<double>(vc.y - y), static_cast<double>(x - vc.x));
  KvLogLine("Angle:%f ,f135PI:%f f45PI:%f Left:%d center:%d\n", a, kGapLeft, kGapRight, m_rcThumb.left, vc.x);
  if (a > kGapLeft && a < kGapRight) {
    // In the gap: held at the edge on the thumb's side.
    a = m_rcThumb.left < vc.x ? kGapLeft : kGapRight;
  } else if (a < 0) {
    // Across the gap from the thumb's side: held at the thumb's edge.
    if (m_rcThumb.left < vc.x && a >= kGapRight) {
      a = kGapLeft;
    } else if (m_rcThumb.left > vc.x && a <= kGapLeft) {
      a = kGapRight;
    } else if (m_rcThumb.left == vc.x && a >= kGapRight) {
      a = kGapLeft;
    }
  }
  KvLogLine("Angle:%f \n", a);
  if (a < 0 && a <= kGapLeft) a += 2 * kPi;
  const double f = (kMinAngle - a) / kSweep;
  KvLogLine("fAngle %f fPos:%f \n", a, f);
  const int pos = static_cast<int>((m_nMax - m_nMin) * f + m_nMin);
  if (std::abs(pos - m_nPos) > ((m_nMax - m_nMin) >> 3)) return FALSE;
  KvLogLine("nPos:%d\n", pos);
  m_nPos = pos;
  const double radius = m_rcTravel.Height() / 2;
  MoveThumbCentre(static_cast<int>(vc.x + radius * std::cos(a)), static_cast<int>(vc.y - radius * std::sin(a)));
  return TRUE;
}

void CMySlider::OnLButtonUp(UINT, CPoint) {
  PostToParent(WM_MYSLIDER_BUTTONUP, Self(), 0);
  ReleaseCapture();
  if (m_bDragging) {
    m_bDragging = FALSE;
    m_nGrabX = m_nGrabY = 0;
    SetPos(m_nPos);  // the thumb snaps to the exact place of the value
  }
  if (m_bValueTip) HideValueTip();
  Default();
}

void CMySlider::OnPaint() {
  CPaintDC dc(this);
  if (m_dcBackground.m_hDC == nullptr || m_pThumb == nullptr) return;
  Draw(&dc);
}

void CMySlider::Draw(CDC* dc) {
  if (m_dcBackground.m_hDC == nullptr || m_pThumb == nullptr) return;
  CDC* target = dc != nullptr ? dc : GetDC();
  if (target == nullptr) return;
  {
    CMemDC memory(target, m_rcWindow);
    memory.BitBlt(0, 0, m_rcWindow.Width(), m_rcWindow.Height(), &m_dcBackground, 0, 0, SRCCOPY);
    if (m_bEnable) {
      Gdiplus::Graphics graphics(memory.m_hDC);
      graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
      if (m_pTrail != nullptr && m_bTrail) DrawTrail(&graphics);
      graphics.DrawImage(m_pThumb, Gdiplus::Rect(m_rcThumb.left, m_rcThumb.top, m_rcThumb.Width(), m_rcThumb.Height()));
    }
  }
  if (dc == nullptr) ReleaseDC(target);
}

void CMySlider::DrawTrail(Gdiplus::Graphics* graphics) {
  const int wR = m_rcTrailImage.Width(), hR = m_rcTrailImage.Height();
  // The trail lies on the track, centred on it when their sizes differ.
  const int left = m_rcTrack.left + (m_rcTrack.Width() - wR) / 2;
  const int top = m_rcTrack.top + (m_rcTrack.Height() - hR) / 2;
  if (m_nStyle == kVertical) {
    const int from = std::max<int>(m_rcThumb.bottom, top);
    const int to = std::min<int>(m_rcTrack.bottom, top + hR);
    if (to > from) {
      graphics->DrawImage(m_pTrail, Gdiplus::Rect(left, from, wR, to - from), 0, from - top, wR, to - from,
                          Gdiplus::UnitPixel);
    }
  } else if (m_nStyle == kHorizontal) {
    const int from = std::max<int>(m_rcTrack.left, left);
    const int to = std::min<int>(m_rcThumb.left, left + wR);
    if (to > from) {
      graphics->DrawImage(m_pTrail, Gdiplus::Rect(from, top, to - from, hR), from - left, 0, to - from, hR,
                          Gdiplus::UnitPixel);
    }
  }
}
