// The shifter room's pictures from the skin, and the upmix sound field composed
// from them and drawn under its fan.
#include "app/pages/shifter/shifter_skin.h"

#include <algorithm>
#include <string>

#include "app/shell/common/app_settings.h"
#include "app/shell/skin/skin_drawing.h"

namespace {

Gdiplus::ARGB PixelOrBlack(Gdiplus::Bitmap* image, int x, int y) {
  Gdiplus::Color colour;
  if (image == nullptr || image->GetPixel(x, y, &colour) != Gdiplus::Ok) return 0xFF000000;
  return colour.GetValue();
}

}  // namespace

CShifterSkin::~CShifterSkin() { Free(); }

void CShifterSkin::Load() {
  Free();
  m_pRoomBackground = LoadSkinImage("DSP\\shifter\\ShifteBG.png");
  m_pPrologicBackground = LoadSkinImage("DSP\\shifter\\ShifteBG_blue.png");
  m_pNeoBackground = LoadSkinImage("DSP\\shifter\\ShifteBG_red.png");
  m_pPrologicFrame = LoadSkinImage("DSP\\shifter\\ProLIIx_mask.png");
  m_pNeoFrame = LoadSkinImage("DSP\\shifter\\DTS-NEO_Mask.png");
  m_pOverlayMask = LoadSkinImage("DSP\\shifter\\mask.png");
  m_pOverlayImage = LoadSkinImage("DSP\\shifter\\mask.png");
  m_pPrologicFilter = LoadSkinImage("DSP\\shifter\\fliter_blue.png");
  m_pNeoFilter = LoadSkinImage("DSP\\shifter\\fliter_red.png");
}

void CShifterSkin::Free() {
  for (Gdiplus::Bitmap** image : {&m_pRoomBackground, &m_pPrologicBackground, &m_pNeoBackground, &m_pPrologicFrame,
                                  &m_pNeoFrame, &m_pOverlayMask, &m_pOverlayImage, &m_pPrologicFilter,
                                  &m_pNeoFilter}) {
    delete *image;
    *image = nullptr;
  }
}

void ComposeOverlay(float dimension, Gdiplus::Bitmap* mask, Gdiplus::Bitmap* filter, Gdiplus::Bitmap* target) {
  if (mask == nullptr || target == nullptr) return;
  // The dimension comes from the driver: a value that is not a number acts as 0.
  if (!(dimension >= 0.0f)) dimension = 0.0f;
  if (dimension > 1.0f) dimension = 1.0f;
  const int width = static_cast<int>(mask->GetWidth());
  const int height = static_cast<int>(mask->GetHeight());
  const int offset = static_cast<int>(static_cast<float>(height) * dimension);
  for (int i = 0; i < width; ++i) {
    for (int j = 0; j < height; ++j) {
      const Gdiplus::ARGB f = PixelOrBlack(filter, i, offset + j);
      const Gdiplus::ARGB m = PixelOrBlack(mask, i, j);
      target->SetPixel(i, j, Gdiplus::Color((m & 0xFF000000u) | (f & 0x00FFFFFFu)));
    }
  }
}

int OverlayFanHalfAngle(float width) {
  // Widths from the driver outside any sense (not a number, past a full
  // circle) give the narrowest and the widest fan.
  const float half = width * 45.0f;
  if (!(half >= 2.0f)) return 2;
  if (half >= 180.0f) return 180;
  return static_cast<int>(half);
}

void DrawOverlayFan(Gdiplus::Graphics* graphics, const RECT& area, Gdiplus::ARGB colour, Gdiplus::Bitmap* overlay,
                    float /*dimension*/, float width) {
  if (graphics == nullptr || overlay == nullptr) return;
  const CAppSettings* app = CAppSettings::GetInstance();
  const int w = static_cast<int>(overlay->GetWidth() * app->ScaleX());
  const int h = static_cast<int>(overlay->GetHeight() * app->ScaleY());
  const int x = (area.left + area.right) / 2 - w / 2 - 1;
  const int y = (area.top + area.bottom) / 2 - h / 2;
  graphics->DrawImage(overlay, x, y, w, h);
  const int b = OverlayFanHalfAngle(width);
  Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
  graphics->FillPie(&brush, x, y, w, h, static_cast<Gdiplus::REAL>(270 - b), static_cast<Gdiplus::REAL>(2 * b));
}
