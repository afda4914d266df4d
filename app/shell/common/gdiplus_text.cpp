// Texts arrive in the ANSI code page and are drawn as wide text. Drawing goes
// through an ARGB bitmap of the box, so glyphs never spill out of it.
#include "app/shell/common/gdiplus_text.h"

#include <vector>

namespace {

// Added to the measured width as the box's right edge, so DrawStringAt's box is 20 pixels wider
// than the text.
constexpr int kMeasureLeft = 20;

}  // namespace

std::vector<WCHAR> AnsiToWide(const std::string& text) {
  // With -1 as input length the count includes the terminator; a failed conversion leaves a
  // one-element empty string.
  const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::vector<WCHAR> wide(length > 0 ? length : 1, 0);
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
  return wide;
}

POINT MeasureStringGdiplus(Gdiplus::Graphics* graphics, const std::string& text, const Gdiplus::Font* font,
                           int /*top*/, int left) {
  const std::vector<WCHAR> wide = AnsiToWide(text);
  Gdiplus::RectF bounds;
  // Measured from the origin, so the result is left plus width and the height alone; top is
  // unused.
  graphics->MeasureString(wide.data(), -1, font, Gdiplus::PointF(0, 0), &bounds);
  return POINT{left + static_cast<LONG>(bounds.Width), static_cast<LONG>(bounds.Height)};
}

void DrawStringToImage(Gdiplus::Graphics* graphics, const std::string& text, int left, int top, int right,
                       int bottom, const Gdiplus::Font* font, const Gdiplus::Brush* brush,
                       const Gdiplus::StringFormat* format) {
  const int width = right - left, height = bottom - top;
  // A zero-width, zero-height or inverted box draws nothing.
  if (width <= 0 || height <= 0) return;
  Gdiplus::Bitmap box(width, height, PixelFormat32bppARGB);
  {
    Gdiplus::Graphics inBox(&box);
    // Single-bit glyphs have no antialiased edge pixels to blend with the target's background.
    inBox.SetTextRenderingHint(Gdiplus::TextRenderingHintSingleBitPerPixelGridFit);
    const std::vector<WCHAR> wide = AnsiToWide(text);
    inBox.DrawString(wide.data(), -1, font,
                     Gdiplus::RectF(0, 0, static_cast<Gdiplus::REAL>(width), static_cast<Gdiplus::REAL>(height)),
                     format, brush);
  }
  // Drawn at the bitmap's own size, so it is not scaled.
  graphics->DrawImage(&box, left, top, width, height);
}

void DrawStringAt(Gdiplus::Graphics* graphics, int x, int y, const std::string& text, const Gdiplus::Font* font,
                  const Gdiplus::Brush* brush) {
  const POINT size = MeasureStringGdiplus(graphics, text, font, y, kMeasureLeft);
  Gdiplus::StringFormat format;
  format.SetAlignment(Gdiplus::StringAlignmentNear);
  DrawStringToImage(graphics, text, x, y, x + size.x, y + size.y, font, brush, &format);
}
