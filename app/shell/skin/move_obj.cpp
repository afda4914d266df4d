#include "app/shell/skin/move_obj.h"

#include "app/shell/common/app_settings.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/skin/page_support.h"

namespace {
constexpr Gdiplus::ARGB kSelectedColour = 0xFFC8C800;
constexpr Gdiplus::ARGB kLabelledColour = 0xFF000000;
constexpr Gdiplus::ARGB kPlainColour = 0xFFA0A0A0;
}  // namespace

CMoveObj::CMoveObj() : CBaseObj("") { m_bVisible = TRUE; }

void CMoveObj::Draw(CDC* dc) {
  if (dc == nullptr || !CheckVisibleForDraw()) return;
  Gdiplus::Graphics graphics(dc->m_hDC);
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  if (Gdiplus::Bitmap* image = CurrentImage()) {
    graphics.DrawImage(image, m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height());
  }
  const int x = m_position.x, y = m_position.y, w = m_size.cx, h = m_size.cy;
  Gdiplus::SolidBrush disc(m_bSelected ? kSelectedColour : m_bShowLabel ? kLabelledColour : kPlainColour);
  graphics.FillEllipse(&disc, x - w / 2, y - h / 2, w, h);
  if (m_bSelected) {
    // Waves on both sides, each 3 pixels further out.
    Gdiplus::Pen pen(Gdiplus::Color(kSelectedColour), 1.0f);
    for (int i = 0; i < m_nMarkers; ++i) {
      graphics.DrawArc(&pen, x - h / 2 - 3 - 3 * i, y - h / 2, h, h, 135.0f, 90.0f);
      graphics.DrawArc(&pen, x - h / 2 + 3 + 3 * i, y - h / 2, h, h, 315.0f, 90.0f);
    }
  }
  if (m_bShowLabel && !m_strName.IsEmpty()) {
    const CAppSettings* app = CAppSettings::GetInstance();
    const std::vector<WCHAR> face = AnsiToWide(app->FontFace());
    Gdiplus::FontFamily family(face.data());
    const int resolution = Dpi();
    Gdiplus::Font font(&family, static_cast<Gdiplus::REAL>(672 / resolution), Gdiplus::FontStyleRegular);
    Gdiplus::SolidBrush black(Gdiplus::Color(0xFF000000));
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    DrawStringToImage(&graphics, static_cast<LPCSTR>(m_strName), m_rect.left - 10, m_rect.top - 10, m_rect.right + 10,
                      m_rect.bottom, &font, &black, &format);
  }
}
