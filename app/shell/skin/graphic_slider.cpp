#include "app/shell/skin/graphic_slider.h"

#include <algorithm>
#include <string>

#include "app/shell/common/app_settings.h"
#include "app/shell/skin/skin_drawing.h"
#include "app/shell/skin/toolkit_skin_files.h"

namespace {

// An image's size scaled by the application's factors (0 without an image).
CSize ScaledSize(Gdiplus::Bitmap* image) {
  if (image == nullptr) return CSize(0, 0);
  const CAppSettings* settings = CAppSettings::GetInstance();
  return CSize(static_cast<int>(image->GetWidth() * settings->ScaleX()),
               static_cast<int>(image->GetHeight() * settings->ScaleY()));
}

}  // namespace

int CGraphicControl::Create(CWnd* owner, int left, int top, int right, int bottom, int id, const CString& text) {
  m_pOwner = owner;
  m_nLeft = left;
  m_nTop = top;
  m_nRight = right;
  m_nBottom = bottom;
  m_nId = id;
  m_strText = text;
  return 0;
}

void CGraphicControl::Invalidate(BOOL erase) {
  if (m_pOwner != nullptr && m_pOwner->m_hWnd != nullptr) ::InvalidateRect(m_pOwner->m_hWnd, nullptr, erase);
}

CGraphicSlider::~CGraphicSlider() { FreeImages(); }

void CGraphicSlider::FreeImages() {
  delete m_pBackground;
  delete m_pFill;
  delete m_pThumb;
  m_pBackground = m_pFill = m_pThumb = nullptr;
}

int CGraphicSlider::Create(CWnd* owner, int left, int top, int right, int bottom, int id, int style,
                           const CString& text) {
  const int result = CGraphicControl::Create(owner, left, top, right, bottom, id, text);
  m_nStyle = style;
  Gdiplus::Bitmap* images[3] = {};
  if (style >= kVertical && style <= kPlain) {
    const std::string folder = CAppSettings::GetInstance()->SkinFolder() + toolkit_skin::kGraphicSliderFolders[style];
    for (int i = 0; i < 3; ++i) images[i] = LoadGdiplusBitmap(folder + toolkit_skin::kGraphicSliderImages[i]);
  }
  SetImages(images[0], images[1], images[2]);
  return result;
}

void CGraphicSlider::SetImages(Gdiplus::Bitmap* background, Gdiplus::Bitmap* fill, Gdiplus::Bitmap* thumb) {
  if (background != m_pBackground) delete m_pBackground;
  if (fill != m_pFill) delete m_pFill;
  if (thumb != m_pThumb) delete m_pThumb;
  m_pBackground = background;
  m_pFill = fill;
  m_pThumb = thumb;
  const CSize back = ScaledSize(background), knob = ScaledSize(thumb);
  switch (m_nStyle) {
    case kVertical: {
      const int centring = (knob.cx - back.cx) / 2;
      m_nOffsetX = std::max(0, centring);
      m_nFillX = std::max(0, -centring);
      m_nOffsetY = knob.cy / 2;
      m_nFillY = 0;
      m_nTravel = back.cy;
      break;
    }
    case kHorizontal: {
      const int centring = (knob.cy - back.cy) / 2;
      m_nOffsetY = std::max(0, centring);
      m_nFillY = std::max(0, -centring);
      m_nOffsetX = knob.cx / 2;
      m_nFillX = 0;
      m_nTravel = back.cx;
      break;
    }
    default:
      m_nOffsetX = m_nOffsetY = m_nFillX = m_nFillY = 0;
      m_nTravel = back.cx - knob.cy - knob.cx;
      break;
  }
}

void CGraphicSlider::SetRange(int a, int b) {
  if (a == b) return;
  m_nMax = std::max(a, b);
  m_nMin = std::min(a, b);
}

BOOL CGraphicSlider::SetPos(int pos, BOOL redraw) {
  if (pos > m_nMax || pos < m_nMin || m_nMax == m_nMin || pos == m_nPos) return FALSE;
  m_nPos = pos;
  const float range = static_cast<float>(m_nMax - m_nMin);
  if (m_nStyle == kVertical) {
    m_nFillY = static_cast<int>(static_cast<float>(m_nMax - pos) / range * m_nTravel + 0.5f);
  } else if (m_nStyle == kHorizontal) {
    m_nFillX = static_cast<int>(static_cast<float>(pos - m_nMin) / range * m_nTravel + 0.5f);
  }
  if (redraw) Invalidate(TRUE);
  return TRUE;
}

void CGraphicSlider::Draw(CDC* dc) {
  if (dc == nullptr || m_pBackground == nullptr) return;
  const int x = m_nLeft + m_nOffsetX, y = m_nTop + m_nOffsetY;
  const CSize back = ScaledSize(m_pBackground);
  Gdiplus::Graphics graphics(dc->m_hDC);
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics.DrawImage(m_pBackground, Gdiplus::Rect(x, y, back.cx, back.cy));
  if (m_pFill == nullptr) return;

  Gdiplus::ImageAttributes faint;
  Gdiplus::ColorMatrix fifth = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0.2f, 0}, {0, 0, 0, 0, 1}}};
  faint.SetColorMatrix(&fifth);
  const Gdiplus::ImageAttributes* attributes = m_bFillOpaque ? nullptr : &faint;
  const int fillWidth = static_cast<int>(m_pFill->GetWidth()), fillHeight = static_cast<int>(m_pFill->GetHeight());
  const CSize fill = ScaledSize(m_pFill);
  switch (m_nStyle) {
    case kVertical: {
      // The rows from the fill's offset down, at the image's own scale.
      const int height = back.cy - m_nFillY;
      if (height <= 0 || fill.cy <= 0) break;
      const int sourceTop = m_nFillY * fillHeight / fill.cy;
      graphics.DrawImage(m_pFill, Gdiplus::Rect(x, y + m_nFillY, back.cx, height), 0, sourceTop, fillWidth,
                         fillHeight - sourceTop, Gdiplus::UnitPixel, attributes);
      break;
    }
    case kHorizontal: {
      if (m_nFillX <= 0 || fill.cx <= 0) break;
      const int sourceWidth = m_nFillX * fillWidth / fill.cx;
      graphics.DrawImage(m_pFill, Gdiplus::Rect(x, y, m_nFillX, back.cy), 0, 0, sourceWidth, fillHeight,
                         Gdiplus::UnitPixel, attributes);
      break;
    }
    default:
      graphics.DrawImage(m_pFill, Gdiplus::Rect(x, y, fill.cx, fill.cy), 0, 0, fillWidth, fillHeight,
                         Gdiplus::UnitPixel, attributes);
      break;
  }
}
