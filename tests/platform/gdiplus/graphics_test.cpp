// GDI+ drawing: images through source rectangles, interpolation modes and
// colour matrices (greyscale, faded alpha), shapes with their angles, text
// measured as GDI measures it and placed by its format, and a Graphics on a
// DC drawing where the DC draws.
#include <cmath>

#include "tests/platform/gdiplus/gdiplus_test_support.h"

namespace {

using namespace Gdiplus;
using ktest::Channel;
using ktest::GdiplusTest;

// Adds whole-bitmap helpers built on PixelAt, which reads each pixel through GetPixel.
class GraphicsTest : public GdiplusTest {
 protected:
  // Pixels of `bitmap` equal to `value` (exactly).
  static int Count(Bitmap& bitmap, ARGB value) {
    // Compares full ARGB values, so partly covered edge pixels do not count. For example, a 10 x 4
    // fill counts 40.
    int n = 0;
    for (UINT y = 0; y < bitmap.GetHeight(); ++y) {
      for (UINT x = 0; x < bitmap.GetWidth(); ++x) n += PixelAt(bitmap, x, y) == value;
    }
    return n;
  }
  // The box around pixels that are not `background`.
  static Rect Ink(Bitmap& bitmap, ARGB background) {
    // The minimums start far past any bitmap and the maximums at -1. If every pixel is background,
    // x1 stays -1 and an empty Rect is returned. Otherwise the bounds are inclusive, hence the +1
    // in the width and height.
    int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
    for (UINT y = 0; y < bitmap.GetHeight(); ++y) {
      for (UINT x = 0; x < bitmap.GetWidth(); ++x) {
        if (PixelAt(bitmap, x, y) == background) continue;
        x0 = std::min<int>(x0, x), y0 = std::min<int>(y0, y), x1 = std::max<int>(x1, x), y1 = std::max<int>(y1, y);
      }
    }
    return x1 < 0 ? Rect() : Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
  }
};

// 4 x 4 in 2 x 2 quarters: red, green / blue, white.
void PaintQuarters(Bitmap& image) {
  // Rows 0–1 are red then green, rows 2–3 are blue then white, each split at x = 2.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      image.SetPixel(x, y, Color(y < 2 ? (x < 2 ? 0xFFFF0000 : 0xFF00FF00) : (x < 2 ? 0xFF0000FF : 0xFFFFFFFF)));
    }
  }
}

TEST_F(GraphicsTest, SourceRectangleScalesIntoTheDestination) {
  Bitmap image(4, 4);
  PaintQuarters(image);
  Bitmap canvas(20, 20);
  Graphics g(&canvas);
  // Nearest-neighbour gives no blended edge pixels, so the exact count below holds.
  g.SetInterpolationMode(InterpolationModeNearestNeighbor);
  // The green quarter, scaled 4x to (4, 6).
  ASSERT_EQ(g.DrawImage(&image, Rect(4, 6, 8, 8), 2, 0, 2, 2, UnitPixel), Ok);
  EXPECT_EQ(Count(canvas, 0xFF00FF00), 64);
  const Rect ink = Ink(canvas, 0);
  EXPECT_EQ(ink.X, 4);
  EXPECT_EQ(ink.Y, 6);
  EXPECT_EQ(ink.Width, 8);
  EXPECT_EQ(ink.Height, 8);
  // A source rectangle of zero width is refused, as is drawing a bitmap that failed to load.
  EXPECT_EQ(g.DrawImage(&image, Rect(0, 0, 4, 4), 0, 0, 0, 2, UnitPixel), InvalidParameter);
  Bitmap failed(u"C:\\none.png");
  EXPECT_EQ(g.DrawImage(&failed, 0, 0), InvalidParameter);
}

TEST_F(GraphicsTest, InterpolationModesDecideTheInBetweenPixels) {
  // Black and white side by side, stretched eight times.
  Bitmap image(2, 1);
  image.SetPixel(0, 0, Color(0xFF000000));
  image.SetPixel(1, 0, Color(0xFFFFFFFF));
  struct Case {
    InterpolationMode mode;
    bool blended;
  };
  for (const Case& c : {Case{InterpolationModeNearestNeighbor, false}, Case{InterpolationModeBilinear, true},
                        Case{InterpolationModeHighQualityBicubic, true}}) {
    Bitmap canvas(16, 1);
    Graphics g(&canvas);
    ASSERT_EQ(g.SetInterpolationMode(c.mode), Ok);
    g.DrawImage(&image, 0, 0, 16, 1);
    int greys = 0;
    for (int x = 0; x < 16; ++x) {
      // Channel shift 0 is blue. Black and white share every channel, so blue alone tells grey
      // levels apart.
      const int level = Channel(PixelAt(canvas, x, 0), 0);
      // Levels 21–234 count as in-between. Nearest-neighbour must produce none, while the blending
      // modes must produce some. Either way, the ends stay near pure black and white.
      greys += level > 20 && level < 235;
    }
    EXPECT_EQ(greys > 0, c.blended) << c.mode;
    EXPECT_LT(Channel(PixelAt(canvas, 0, 0), 0), 20) << c.mode;
    EXPECT_GT(Channel(PixelAt(canvas, 15, 0), 0), 235) << c.mode;
  }
}

TEST_F(GraphicsTest, ColourMatricesGreyAndFade) {
  Bitmap image(4, 4);
  PaintQuarters(image);
  // Each row weights one input channel (R, G, B, A) into the output columns, so every colour
  // channel becomes 0.299R + 0.587G + 0.114B. For red this is 0.299 × 255 = 76.2, rounding to
  // 0xFF4C4C4C.
  ColorMatrix grey = {{{0.299f, 0.299f, 0.299f, 0, 0},
                       {0.587f, 0.587f, 0.587f, 0, 0},
                       {0.114f, 0.114f, 0.114f, 0, 0},
                       {0, 0, 0, 1, 0},
                       {0, 0, 0, 0, 1}}};
  // Only alpha is scaled, by 0.5. Over opaque black each channel halves and the result stays
  // opaque: green 255 → 127.5, which rounds to 128.
  ColorMatrix half = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0.5f, 0}, {0, 0, 0, 0, 1}}};
  struct Case {
    const ColorMatrix* matrix;
    std::function<ARGB(ARGB)> expected;  // of a source pixel, drawn on opaque black
  };
  const Case cases[] = {
      {&grey,
       [](ARGB c) {
         const int level = static_cast<int>(std::lround(0.299 * Channel(c, 16) + 0.587 * Channel(c, 8) + 0.114 * Channel(c, 0)));
         return 0xFF000000u | (level << 16) | (level << 8) | level;
       }},
      {&half,
       [](ARGB c) {
         auto mix = [&](int shift) { return static_cast<ARGB>(std::lround(Channel(c, shift) * 0.5)) << shift; };
         return 0xFF000000u | mix(16) | mix(8) | mix(0);
       }},
  };
  for (const Case& c : cases) {
    Bitmap canvas(4, 4);
    Graphics g(&canvas);
    g.Clear(Color(0xFF000000));
    ImageAttributes attributes;
    ASSERT_EQ(attributes.SetColorMatrix(c.matrix), Ok);
    ASSERT_EQ(g.DrawImage(&image, Rect(0, 0, 4, 4), 0, 0, 4, 4, UnitPixel, &attributes), Ok);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const ARGB want = c.expected(PixelAt(image, x, y)), got = PixelAt(canvas, x, y);
        // All four channels are allowed one step of rounding.
        for (int shift : {0, 8, 16, 24}) EXPECT_NEAR(Channel(got, shift), Channel(want, shift), 1) << x << "," << y;
      }
    }
  }
  ImageAttributes attributes;
  // A null matrix is refused.
  EXPECT_EQ(attributes.SetColorMatrix(nullptr), InvalidParameter);
}

TEST_F(GraphicsTest, ShapesFillWhereTheyShould) {
  Bitmap canvas(60, 60);
  Graphics g(&canvas);
  SolidBrush red(Color(255, 255, 0, 0));
  ASSERT_EQ(g.FillRectangle(&red, 5, 7, 10, 4), Ok);
  EXPECT_EQ(Count(canvas, 0xFFFF0000), 40);
  const Rect box = Ink(canvas, 0);
  EXPECT_EQ(box.X, 5);
  EXPECT_EQ(box.Y, 7);

  Bitmap ellipse(60, 60);
  Graphics ge(&ellipse);
  // A 60 x 40 ellipse covers about π × 30 × 20 ≈ 1885 pixels; the test allows 3%.
  ge.FillEllipse(&red, 0, 0, 60, 40);
  EXPECT_NEAR(Count(ellipse, 0xFFFF0000), M_PI * 30 * 20, M_PI * 30 * 20 * 0.03);

  // From +x clockwise a quarter turn: on the screen, the lower-right quarter.
  Bitmap pie(60, 60);
  Graphics gp(&pie);
  // The angles run clockwise because y grows downward. A quarter of a 60-wide circle is about 707
  // pixels, allowed within 5%.
  gp.FillPie(&red, 0, 0, 60, 60, 0.0f, 90.0f);
  Rect quarter = Ink(pie, 0);
  EXPECT_GE(quarter.X, 29);
  EXPECT_GE(quarter.Y, 29);
  EXPECT_NEAR(Count(pie, 0xFFFF0000), M_PI * 30 * 30 / 4, M_PI * 30 * 30 / 4 * 0.05);
  Bitmap arc(60, 60);
  Graphics ga(&arc);
  Pen pen(Color(255, 0, 0, 255), 2.0f);
  // Starting at 180° (−x) and turning 90° clockwise passes through the top, keeping the 2-wide rim
  // within x, y ≤ 32.
  ga.DrawArc(&pen, 0, 0, 59, 59, 180.0f, 90.0f);  // the upper-left quarter of the rim
  quarter = Ink(arc, 0);
  EXPECT_LE(quarter.GetRight(), 32);
  EXPECT_LE(quarter.GetBottom(), 32);
  EXPECT_GT(Count(arc, 0xFF0000FF), 40);
  EXPECT_EQ(g.FillRectangle(nullptr, 0, 0, 1, 1), InvalidParameter);
}

TEST_F(GraphicsTest, TextMeasuresAsGdiAndSitsWhereItsFormatSays) {
  Bitmap canvas(200, 60);
  Graphics g(&canvas);
  FontFamily family(u"Tahoma");
  Font font(&family, 9.0f, FontStyleRegular);  // 9 points at 96 dpi: 12 pixels
  RectF measured;
  ASSERT_EQ(g.MeasureString(u"Volume", -1, &font, PointF(0, 0), &measured), Ok);
  HDC dc = CreateCompatibleDC(nullptr);
  LOGFONTA lf{};
  // A negative height asks for a character height of 12 pixels, matching the 9-point font at 96
  // dpi.
  lf.lfHeight = -12;
  std::strcpy(lf.lfFaceName, "Tahoma");
  HFONT gdiFont = CreateFontIndirectA(&lf);
  HGDIOBJ old = SelectObject(dc, gdiFont);
  SIZE size{};
  GetTextExtentPoint32A(dc, "Volume", 6, &size);
  // A font made from GDI's LOGFONT (or the DC's font) measures the same.
  Font fromLogFont(dc, &lf), fromDc(dc);
  RectF viaLogFont, viaDc;
  ASSERT_EQ(g.MeasureString(u"Volume", -1, &fromLogFont, PointF(0, 0), &viaLogFont), Ok);
  ASSERT_EQ(g.MeasureString(u"Volume", -1, &fromDc, PointF(0, 0), &viaDc), Ok);
  SelectObject(dc, old);
  DeleteObject(gdiFont);
  DeleteDC(dc);
  // The test requires the GDI+ width and height to equal GDI's text extent exactly.
  EXPECT_EQ(measured.Width, size.cx);
  EXPECT_EQ(measured.Height, size.cy);
  EXPECT_EQ(viaLogFont.Width, size.cx);
  EXPECT_EQ(viaDc.Width, size.cx);

  // Centred in its layout rectangle, single-bit text: only the brush colour and the background.
  g.Clear(Color(0xFFFFFFFF));
  g.SetTextRenderingHint(TextRenderingHintSingleBitPerPixelGridFit);
  StringFormat format;
  format.SetAlignment(StringAlignmentCenter);
  format.SetLineAlignment(StringAlignmentCenter);
  SolidBrush black(Color(0xFF000000));
  ASSERT_EQ(g.DrawString(u"Volume", -1, &font, RectF(0, 0, 200, 60), &format, &black), Ok);
  const Rect ink = Ink(canvas, 0xFFFFFFFF);
  // The centre of the ink must land within 2 pixels of x = 100 and within 3 of y = 30, the middle
  // of the 200 x 60 layout.
  EXPECT_NEAR(ink.X + ink.Width / 2.0, 100, 2);
  EXPECT_NEAR(ink.Y + ink.Height / 2.0, 30, 3);
  EXPECT_EQ(Count(canvas, 0xFF000000) + Count(canvas, 0xFFFFFFFF), 200 * 60);
  // A font with an empty family name is refused when drawing.
  Font bad(u"", 9.0f);
  EXPECT_EQ(g.DrawString(u"x", -1, &bad, PointF(0, 0), &black), InvalidParameter);
}

TEST_F(GraphicsTest, GraphicsOnADcDrawsWhereTheDcDraws) {
  BITMAPINFO info{};
  // A positive height makes the DIB bottom-up: 20 x 20 pixels at 32 bits.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 20, 20, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, dib);
  // The right edge is exclusive, so columns 0–9 can be drawn.
  IntersectClipRect(dc, 0, 0, 10, 20);  // the left half only
  {
    // Scoped so the Graphics is destroyed before the bits are read.
    Graphics g(dc);
    SolidBrush blue(Color(0xFF0000FF));
    ASSERT_EQ(g.FillRectangle(&blue, 0, 0, 20, 1), Ok);
  }
  // Bottom-up DIB: the top row on screen is the last in memory.
  const auto* pixels = static_cast<const uint32_t*>(bits);
  // Index 19 × 20 is the top row on screen. Column 9 is the last inside the clip, column 10 the
  // first outside it, and index 0 lies on the bottom row, which was never filled.
  EXPECT_EQ(pixels[19 * 20 + 0], 0xFF0000FFu);
  EXPECT_EQ(pixels[19 * 20 + 9], 0xFF0000FFu);
  EXPECT_EQ(pixels[19 * 20 + 10], 0u);
  EXPECT_EQ(pixels[0], 0u);
  // The old bitmap is selected back before the DC and the DIB are deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(dib);
}

}  // namespace
