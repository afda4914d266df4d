// How the shifter room paints: the room with ring, markers, listener and
// speakers (mode 1) or an upmix picture (modes 2 and 3), then the caption.
#include <cstdio>
#include <string>

#include "app/device/dsp_func_sdk.h"
#include "app/pages/shifter/shifter_room.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/skin/page_support.h"

namespace {

struct CaptionStyle {
  const char* key;
  Gdiplus::ARGB text;
  Gdiplus::ARGB fan;
};

const CaptionStyle* StyleOf(int mode) {
  static const CaptionStyle kStyles[] = {
      {"IDS_DSP_FUNC_LIST_SHIFTER", 0x967878C8, 0},
      {"IDS_DSP_FUNC_LIST_PROLOGIC_IIx", 0x969696C8, 0x96FF6464},
      {"IDS_DSP_FUNC_LIST_DTS_NEO", 0x96C89696, 0x96FF9696},
  };
  return mode >= 1 && mode <= 3 ? &kStyles[mode - 1] : nullptr;
}

void DrawWhole(Gdiplus::Graphics* graphics, Gdiplus::Bitmap* image) {
  if (image == nullptr || image->GetWidth() == 0) return;
  graphics->DrawImage(image, 0, 0, static_cast<INT>(image->GetWidth()), static_cast<INT>(image->GetHeight()));
}

}  // namespace

BOOL CShifterRoom::Draw(CDC* dc) {
  if (!m_bVisible || dc == nullptr || m_pMemDC == nullptr) return FALSE;
  Render(m_pMemDC);
  return dc->BitBlt(m_nLeft, m_nTop, m_nRight - m_nLeft, m_nBottom - m_nTop, m_pMemDC, 0, 0, SRCCOPY);
}

void CShifterRoom::Redraw() {
  if (m_pParent == nullptr || m_pParent->m_hWnd == nullptr) return;
  CDC* dc = m_pParent->GetDC();
  Draw(dc);
  m_pParent->ReleaseDC(dc);
}

void CShifterRoom::UpdateOverlay(BOOL redraw) {
  float dimension = 0.5f, width = 0.42857143f;
  Gdiplus::Bitmap* filter = nullptr;
  if (m_nMode == kModePrologic) {
    filter = m_skin.m_pPrologicFilter;
    CDSPFuncSDK::SetXPrologic2XPosition(&dimension, &width, FALSE);
  } else if (m_nMode == kModeNeo) {
    filter = m_skin.m_pNeoFilter;
    CDSPFuncSDK::SetXNeoPCPosition(&dimension, &width, FALSE);
  }
  // A filter image that is missing reads as black, as its pixels would.
  if (m_nMode == kModePrologic || m_nMode == kModeNeo) {
    ComposeOverlay(dimension, m_skin.m_pOverlayMask, filter, m_skin.m_pOverlayImage);
  }
  if (redraw) Redraw();
}

void CShifterRoom::RefreshOverlay() {
  UpdateOverlay(FALSE);
  Redraw();
}

void CShifterRoom::Render(CDC* dc) {
  if (!m_bVisible || dc == nullptr) return;
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  if (m_nMode == kModeShifter) {
    DrawWhole(&graphics, m_skin.m_pRoomBackground);
    Gdiplus::Pen ring(Gdiplus::Color(0x32FFFFFF), 1.0f);
    graphics.DrawEllipse(&ring, m_rcCircle.left, m_rcCircle.top, m_rcCircle.Width(), m_rcCircle.Height());
    // The objects draw through their own graphics on the same DC.
    for (CShifterSpeaker* marker : m_pMarkers) {
      if (marker != nullptr) marker->Draw(dc);
    }
    if (m_pListener != nullptr) m_pListener->Draw(dc);
    for (CShifterSpeaker* speaker : m_pSpeakers) {
      if (speaker != nullptr) speaker->Draw(dc);
    }
  } else if (m_nMode == kModePrologic || m_nMode == kModeNeo) {
    const bool prologic = m_nMode == kModePrologic;
    DrawWhole(&graphics, prologic ? m_skin.m_pPrologicBackground : m_skin.m_pNeoBackground);
    int on = 0;
    const BOOL read = prologic ? CDSPFuncSDK::GetPrologic2XState(&on) : CDSPFuncSDK::GetNeoPCState(&on);
    if (read && on != 0) {
      float dimension = 0, width = 0;
      if (prologic) {
        CDSPFuncSDK::SetXPrologic2XPosition(&dimension, &width, FALSE);
      } else {
        CDSPFuncSDK::SetXNeoPCPosition(&dimension, &width, FALSE);
      }
      DrawOverlayFan(&graphics, m_rcRoom, StyleOf(m_nMode)->fan, m_skin.m_pOverlayImage, dimension, width);
    }
    DrawWhole(&graphics, prologic ? m_skin.m_pPrologicFrame : m_skin.m_pNeoFrame);
  }
  DrawLabel(&graphics);
}

void CShifterRoom::DrawLabel(Gdiplus::Graphics* graphics) {
  const CaptionStyle* style = StyleOf(m_nMode);
  if (style == nullptr || m_pMemDC == nullptr) return;
  const CAppSettings* app = CAppSettings::GetInstance();
  m_strLabel = app->GetLangString(style->key).c_str();
  const int dpi = Dpi();
  LOGFONTA logFont = {};
  logFont.lfHeight = MulDiv(8064 / dpi, dpi, 72) / 10;
  std::snprintf(logFont.lfFaceName, sizeof logFont.lfFaceName, "%s", app->FontFace().c_str());
  Gdiplus::Font font(m_pMemDC->GetSafeHdc(), &logFont);
  const std::string text = static_cast<LPCSTR>(m_strLabel);
  const POINT size = MeasureStringGdiplus(graphics, text, &font, 0, 0);
  const int width = m_nRight - m_nLeft;
  const int height = m_nBottom - m_nTop;
  const int x = (width - size.x) / 2;
  Gdiplus::SolidBrush brush{Gdiplus::Color(style->text)};
  DrawStringToImage(graphics, text, x, height - size.y - 5, x + size.x, height - 5, &font, &brush, nullptr);
}
