// GDI+ colours: ARGB values, alpha in the top byte.
#pragma once
#include "gdiplustypes.h"

namespace Gdiplus {

// The single ARGB field is the whole state. Every getter extracts its byte by shifting.
class Color {
 public:
  // The default is opaque black rather than zero.
  Color() : Argb(0xFF000000) {}
  Color(BYTE r, BYTE g, BYTE b) : Argb(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : Argb(MakeARGB(a, r, g, b)) {}
  Color(ARGB argb) : Argb(argb) {}
  BYTE GetA() const { return static_cast<BYTE>(Argb >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(Argb >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(Argb >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(Argb); }
  BYTE GetAlpha() const { return GetA(); }
  BYTE GetRed() const { return GetR(); }
  BYTE GetGreen() const { return GetG(); }
  BYTE GetBlue() const { return GetB(); }
  ARGB GetValue() const { return Argb; }
  void SetValue(ARGB argb) { Argb = argb; }
  // A COLORREF has no alpha, so the result is opaque. ToCOLORREF in turn drops alpha.
  void SetFromCOLORREF(COLORREF rgb) { Argb = MakeARGB(255, GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)); }
  COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }
  // Alpha goes in bits 24 to 31 and blue in bits 0 to 7, so MakeARGB(128, 255, 0, 0) gives
  // 0x80FF0000.
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) | (static_cast<ARGB>(g) << 8) | b;
  }
  // Green is half intensity (0x80), and Transparent is white with alpha 0.
  enum : ARGB { Black = 0xFF000000, White = 0xFFFFFFFF, Red = 0xFFFF0000, Green = 0xFF008000, Blue = 0xFF0000FF,
                Transparent = 0x00FFFFFF };

 protected:
  ARGB Argb;
};

}  // namespace Gdiplus
