// GDI+ images: start-up, bitmaps from PNG, JPEG and BMP files found by their
// content, failed loads giving width 0, and pixel access.
#include <cstring>

#include "tests/platform/gdiplus/gdiplus_test_support.h"
#include "tests/platform/gdiplus/image_writers.h"

namespace {

using namespace Gdiplus;
using ktest::Channel;
using ktest::GdiplusTest;

// Adds nothing to the GDI+ fixture.
class ImagesTest : public GdiplusTest {};

// 16 x 16 in four 8 x 8 quarters: red, green / blue, half-transparent white.
std::vector<uint32_t> Quarters() {
  std::vector<uint32_t> p(256);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The bottom-right quarter is white at alpha 0x80.
      p[y * 16 + x] = y < 8 ? (x < 8 ? 0xFFFF0000 : 0xFF00FF00) : (x < 8 ? 0xFF0000FF : 0x80FFFFFF);
    }
  }
  return p;
}

// The 14-byte file header plus the 40-byte info header put the pixels at offset 54, with 0x4D42
// being "BM" read little-endian. A row is 16 × 3 = 48 bytes, already a multiple of 4, so it needs
// no padding.
std::string BmpBytes(const std::vector<uint32_t>& pixels) {
  std::string out(54 + 16 * 16 * 3, '\0');
  BITMAPFILEHEADER f{0x4D42, static_cast<DWORD>(out.size()), 0, 0, 54};
  BITMAPINFOHEADER h{40, 16, 16, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(&out[0], &f, 14);
  std::memcpy(&out[14], &h, 40);
  for (int y = 0; y < 16; ++y) {
    // Rows are stored bottom-up, so source row y goes to row 15 − y. Copying the low 3 bytes of
    // each word gives B, G, R and drops alpha.
    for (int x = 0; x < 16; ++x) std::memcpy(&out[54 + (15 - y) * 48 + x * 3], &pixels[y * 16 + x], 3);
  }
  return out;
}

TEST_F(ImagesTest, StartupTakesVersionOneOnly) {
  ULONG_PTR token = 0;
  GdiplusStartupInput input;
  // Only version 1 is accepted, and a null token is refused.
  input.GdiplusVersion = 2;
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), UnsupportedGdiplusVersion);
  EXPECT_EQ(GdiplusStartup(nullptr, &input, nullptr), InvalidParameter);
  // Without the background thread the caller runs the hooks it is given.
  GdiplusStartupInput quiet(nullptr, TRUE);
  GdiplusStartupOutput output{};
  // With the background thread suppressed, the output is required so the caller can receive the
  // hook functions.
  EXPECT_EQ(GdiplusStartup(&token, &quiet, nullptr), InvalidParameter);
  ASSERT_EQ(GdiplusStartup(&token, &quiet, &output), Ok);
  ULONG_PTR hook = 0;
  ASSERT_NE(output.NotificationHook, nullptr);
  EXPECT_EQ(output.NotificationHook(&hook), Ok);
  output.NotificationUnhook(hook);
  GdiplusShutdown(token);
}

TEST_F(ImagesTest, FilesOfEachFormatLoadByTheirContent) {
  const std::vector<uint32_t> pixels = Quarters();
  struct Case {
    const char* name;
    std::string bytes;
    // The PNG keeps alpha. The other formats are expected opaque, so the half-transparent white
    // reads back as opaque white.
    int tolerance;  // JPEG is lossy
    bool alpha;
  };
  const Case cases[] = {
      {"png", ktest::PngBytes(16, 16, pixels), 0, true},
      {"jpeg", ktest::JpegBytes(16, 16, pixels), 12, false},
      {"bmp", BmpBytes(pixels), 0, false},
  };
  for (const Case& c : cases) {
    // The name's extension says nothing: the content decides.
    WriteWhole("C:\\skin.img", c.bytes);
    Bitmap bitmap(u"C:\\skin.img");
    ASSERT_EQ(bitmap.GetLastStatus(), Ok) << c.name;
    ASSERT_EQ(bitmap.GetWidth(), 16u) << c.name;
    ASSERT_EQ(bitmap.GetHeight(), 16u) << c.name;
    // Each point sits inside one 8 x 8 quarter, away from the edges where JPEG blurs.
    const int points[4][2] = {{2, 2}, {13, 2}, {2, 13}, {13, 13}};
    for (const auto& p : points) {
      uint32_t expected = pixels[p[1] * 16 + p[0]];
      if (!c.alpha) expected |= 0xFF000000;
      const ARGB got = PixelAt(bitmap, p[0], p[1]);
      for (int shift : {0, 8, 16, 24}) {
        // Colour channels get one more step than the format's tolerance, while alpha must be
        // exact.
        EXPECT_NEAR(Channel(got, shift), Channel(expected, shift), c.tolerance + (shift == 24 ? 0 : 1))
            << c.name << " at " << p[0] << "," << p[1] << " shift " << shift;
      }
    }
  }
}

TEST_F(ImagesTest, FailedLoadsLeaveWidthZero) {
  const std::string png = ktest::PngBytes(16, 16, Quarters());
  // Five contents that do not make a whole image, down to an empty file, all written under a .png
  // name.
  const std::string cases[] = {png.substr(0, png.size() / 2), std::string("\xFF\xD8\xFF\xE0garbage", 11),
                               std::string("BM") + std::string(60, '\x7F'), "plain text", ""};
  for (const std::string& bytes : cases) {
    WriteWhole("C:\\broken.png", bytes);
    Bitmap bitmap(u"C:\\broken.png");
    EXPECT_NE(bitmap.GetLastStatus(), Ok) << bytes.size();
    EXPECT_EQ(bitmap.GetWidth(), 0u) << bytes.size();
    EXPECT_EQ(bitmap.GetHeight(), 0u);
    Color c;
    EXPECT_EQ(bitmap.GetPixel(0, 0, &c), InvalidParameter);
  }
  // A file that does not exist gives InvalidParameter.
  Bitmap missing(u"C:\\Skin\\none.png");
  EXPECT_EQ(missing.GetWidth(), 0u);
  EXPECT_EQ(missing.GetLastStatus(), InvalidParameter);
  // Set to a non-null value to show that the failed flat-API call writes null.
  GpBitmap* flat = reinterpret_cast<GpBitmap*>(1);
  EXPECT_NE(GdipCreateBitmapFromFile(u"C:\\Skin\\none.png", &flat), Ok);
  EXPECT_EQ(flat, nullptr);
  WriteWhole("C:\\good.png", png);
  ASSERT_EQ(GdipCreateBitmapFromFile(u"C:\\good.png", &flat), Ok);
  UINT width = 0;
  EXPECT_EQ(GdipGetImageWidth(flat, &width), Ok);
  EXPECT_EQ(width, 16u);
  EXPECT_EQ(GdipDisposeImage(flat), Ok);
}

TEST_F(ImagesTest, PixelsRoundTripInsideTheBitmapOnly) {
  // A new bitmap reads back as 0 at every pixel, i.e. transparent.
  Bitmap bitmap(4, 3, PixelFormat32bppARGB);
  ASSERT_EQ(bitmap.GetWidth(), 4u);
  EXPECT_EQ(PixelAt(bitmap, 0, 0), 0u);  // a new bitmap is transparent
  const ARGB values[] = {0xFF123456, 0xFF000000, 0x80FF8000, 0x00000000};
  for (ARGB v : values) {
    ASSERT_EQ(bitmap.SetPixel(3, 2, Color(v)), Ok);
    const ARGB got = PixelAt(bitmap, 3, 2);
    // Each channel may read back within 2 of what was set.
    for (int shift : {0, 8, 16, 24}) EXPECT_NEAR(Channel(got, shift), Channel(v, shift), 2) << std::hex << v;
  }
  Color c;
  // x = 4 equals the width, y = −1 is negative, and y = 3 equals the height: all are outside the
  // bitmap.
  EXPECT_EQ(bitmap.GetPixel(4, 0, &c), InvalidParameter);
  EXPECT_EQ(bitmap.GetPixel(0, -1, &c), InvalidParameter);
  EXPECT_EQ(bitmap.SetPixel(0, 3, Color(0xFFFFFFFF)), InvalidParameter);
  // A bitmap of width 0 is refused and reports width 0.
  Bitmap bad(0, 10);
  EXPECT_EQ(bad.GetWidth(), 0u);
  EXPECT_EQ(bad.GetLastStatus(), InvalidParameter);
}

}  // namespace
