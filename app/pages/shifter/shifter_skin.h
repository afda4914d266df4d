// The pictures of the shifter room and the upmix views, and the upmix sound
// field: a shape (the mask's alpha) coloured by a window of the filter image
// that the decoder's dimension slides, under a fan as wide as its centre width.
#pragma once
#include <windows.h>
#include <gdiplus.h>

class CShifterSkin {
 public:
  CShifterSkin() = default;
  virtual ~CShifterSkin();
  CShifterSkin(const CShifterSkin&) = delete;
  CShifterSkin& operator=(const CShifterSkin&) = delete;

  // Every image from the skin folder's "DSP\shifter\"; a file that cannot
  // be read leaves its image null, and the room draws without it.
  void Load();
  void Free();

  Gdiplus::Bitmap* m_pRoomBackground = nullptr;      // "ShifteBG.png"
  Gdiplus::Bitmap* m_pPrologicBackground = nullptr;  // "ShifteBG_blue.png"
  Gdiplus::Bitmap* m_pNeoBackground = nullptr;       // "ShifteBG_red.png"
  Gdiplus::Bitmap* m_pPrologicFrame = nullptr;       // "ProLIIx_mask.png"
  Gdiplus::Bitmap* m_pNeoFrame = nullptr;            // "DTS-NEO_Mask.png"
  Gdiplus::Bitmap* m_pOverlayMask = nullptr;         // "mask.png": the shape
  Gdiplus::Bitmap* m_pOverlayImage = nullptr;        // "mask.png" again: the composed picture
  Gdiplus::Bitmap* m_pPrologicFilter = nullptr;      // "fliter_blue.png"
  Gdiplus::Bitmap* m_pNeoFilter = nullptr;           // "fliter_red.png"
};

// Target pixel (i, j) = the mask's alpha with the colour of the filter's
// pixel (i, j + trunc(mask height x dimension)); dimension clamped to 0..1;
// a pixel that cannot be read counts as opaque black.
void ComposeOverlay(float dimension, Gdiplus::Bitmap* mask, Gdiplus::Bitmap* filter, Gdiplus::Bitmap* target);

// The half-opening of the fan in degrees for a centre width: trunc(width x
// 45), at least 2.
int OverlayFanHalfAngle(float width);

// The overlay image (scaled by the application's factors) centred in the
// room area, and over it a pie of `colour` opening upward by twice the
// half-angle of `width`. The dimension is not used for drawing.
void DrawOverlayFan(Gdiplus::Graphics* graphics, const RECT& area, Gdiplus::ARGB colour, Gdiplus::Bitmap* overlay,
                    float dimension, float width);
