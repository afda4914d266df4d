#include "app/shell/skin/layered_button.h"

#include "app/shell/common/app_settings.h"
#include "app/shell/skin/skin_drawing.h"
#include "app/shell/skin/toolkit_skin_files.h"

Gdiplus::Bitmap* CLayeredButton::s_defaultSkin[kDefaultImageCount] = {};

Gdiplus::Bitmap* CLayeredButton::DefaultSkin(DefaultImage which) {
  return which >= 0 && which < kDefaultImageCount ? s_defaultSkin[which] : nullptr;
}

void CLayeredButton::ReleaseDefaultSkin() {
  for (Gdiplus::Bitmap*& image : s_defaultSkin) {
    delete image;
    image = nullptr;
  }
}

void LoadCommonButtonImages() {
  CLayeredButton::ReleaseDefaultSkin();
  const std::string folder = CAppSettings::GetInstance()->SkinFolder();
  for (int i = 0; i < CLayeredButton::kDefaultImageCount; ++i) {
    CLayeredButton::s_defaultSkin[i] = LoadGdiplusBitmap(folder + toolkit_skin::kButtonSet1[i]);
  }
}
