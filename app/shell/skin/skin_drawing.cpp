// The skin's image helpers; every step is a GDI+ DrawImage with pixel units.
#include "app/shell/skin/skin_drawing.h"

#include "app/shell/common/app_settings.h"
#include "app/shell/common/gdiplus_text.h"

#include <vector>

Gdiplus::Bitmap* LoadGdiplusBitmap(const std::string& path) {
  const std::vector<WCHAR> wide = AnsiToWide(path);
  auto* bitmap = new Gdiplus::Bitmap(wide.data());
  if (bitmap->GetLastStatus() != Gdiplus::Ok || bitmap->GetWidth() == 0) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

Gdiplus::Bitmap* LoadSkinImage(const std::string& relative) {
  return LoadGdiplusBitmap(CAppSettings::GetInstance()->SkinFolder() + relative);
}

void DrawImageThreeSlice(Gdiplus::Graphics* graphics, Gdiplus::Image* image, int left, int top, int right,
                         int bottom, BOOL stretch, int leftCap, int rightCap) {
  if (graphics == nullptr || image == nullptr) return;
  const int targetWidth = right - left, targetHeight = bottom - top;
  const int width = static_cast<int>(image->GetWidth()), height = static_cast<int>(image->GetHeight());
  if (targetWidth == width || !stretch) {
    graphics->DrawImage(image, Gdiplus::Rect(left, top, targetWidth, targetHeight));
    return;
  }
  graphics->DrawImage(image, Gdiplus::Rect(left, top, leftCap, targetHeight), 0, 0, leftCap, height,
                      Gdiplus::UnitPixel);
  const int middle = targetWidth - leftCap - rightCap;
  const int sourceMiddle = targetWidth < width ? middle : width - leftCap - rightCap;
  graphics->DrawImage(image, Gdiplus::Rect(left + leftCap, top, middle, targetHeight), leftCap, 0, sourceMiddle,
                      height, Gdiplus::UnitPixel);
  graphics->DrawImage(image, Gdiplus::Rect(left + targetWidth - rightCap, top, rightCap, targetHeight),
                      width - rightCap, 0, rightCap, height, Gdiplus::UnitPixel);
}

void DrawImageKeepAspect(Gdiplus::Graphics* graphics, Gdiplus::Image* image, int left, int top, int right,
                         int bottom, const Gdiplus::ImageAttributes* attributes) {
  if (graphics == nullptr || image == nullptr) return;
  const int width = static_cast<int>(image->GetWidth()), height = static_cast<int>(image->GetHeight());
  if (width == 0 || height == 0) return;
  int targetWidth = right - left, targetHeight = bottom - top;
  if (targetHeight * width < height * targetWidth) {
    targetWidth = width * targetHeight / height;
    left += (right - targetWidth - left) / 2;
  } else {
    targetHeight = targetWidth * height / width;
    top += (bottom - targetHeight - top) / 2;
  }
  const Gdiplus::Rect target(left, top, targetWidth, targetHeight);
  if (attributes != nullptr) {
    graphics->DrawImage(image, target, 0, 0, width, height, Gdiplus::UnitPixel, attributes);
  } else {
    graphics->DrawImage(image, target);
  }
}

Gdiplus::ColorMatrix GreyMatrix() {
  Gdiplus::ColorMatrix m{};
  for (int out = 0; out < 3; ++out) {
    m.m[0][out] = 0.299f;
    m.m[1][out] = 0.587f;
    m.m[2][out] = 0.114f;
  }
  m.m[3][3] = 1.0f;
  m.m[4][4] = 1.0f;
  return m;
}
