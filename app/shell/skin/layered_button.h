// The shared default look of layered buttons: the five common button images
// (normal, pressed, disabled, hover, active), loaded once at start-up and
// freed at exit. Buttons show these images and never free them.
#pragma once
#include <windows.h>
#include <gdiplus.h>

class CLayeredButton {
 public:
  enum DefaultImage { kNormal, kDown, kDisable, kOver, kPower, kDefaultImageCount };
  // The image, or null before loading or when its file could not be read.
  static Gdiplus::Bitmap* DefaultSkin(DefaultImage which);
  // Deletes each of the five images and sets it to null.
  static void ReleaseDefaultSkin();

 private:
  static Gdiplus::Bitmap* s_defaultSkin[kDefaultImageCount];
  friend void LoadCommonButtonImages();
};

// Frees the previous set, then loads the five images from the skin folder.
void LoadCommonButtonImages();
