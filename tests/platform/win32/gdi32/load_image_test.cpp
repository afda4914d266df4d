// LoadImage of BMP files as the skins ship them (24-bit bottom-up, 8-bit
// palettes, 32-bit top-down), scaled on request, and refused when the file
// is cut short or lies about its sizes.
#include <cstring>
#include <vector>

#include "tests/platform/win32/gdi32/gdi_test_support.h"

namespace {

using ktest::GdiTest;

// The GdiTest base also checks in TearDown that every loaded bitmap was deleted.
class LoadImageTest : public GdiTest {};

// A BMP of `bits` per pixel from top-down pixels (0xRRGGBB); with a palette
// for 8 bits (index = position in `palette`).
std::string MakeBmp(int width, int height, int bits, const std::vector<uint32_t>& pixels, bool topDown = false,
                    const std::vector<uint32_t>& palette = {}) {
  // Each row is padded to a multiple of 4 bytes. For example, width 2 at 24 bits is 48 bits of
  // data, giving (48 + 31) / 32 × 4 = 8 bytes, of which 6 are pixels.
  const int rowBytes = ((width * bits + 31) / 32) * 4;
  // Each palette entry takes 4 bytes, the size of an RGBQUAD.
  const int tableBytes = static_cast<int>(palette.size()) * 4;
  // The pixels start after the 14-byte file header, the 40-byte info header and the colour table.
  const DWORD offset = 14 + 40 + tableBytes;
  std::string out(offset + rowBytes * height, '\0');
  // 0x4D42 stores as the bytes "BM". The file size field is the whole buffer.
  BITMAPFILEHEADER f{0x4D42, static_cast<DWORD>(out.size()), 0, 0, offset};
  // A negative height marks a top-down file. biClrUsed gives the number of palette entries
  // written.
  BITMAPINFOHEADER h{40, width, topDown ? -height : height, 1, static_cast<WORD>(bits), BI_RGB, 0, 0, 0,
                     static_cast<DWORD>(palette.size()), 0};
  std::memcpy(&out[0], &f, 14);
  std::memcpy(&out[14], &h, 40);
  // A 0xRRGGBB value stored little-endian lays out as blue, green, red, zero, which is the RGBQUAD
  // order.
  for (size_t i = 0; i < palette.size(); ++i) std::memcpy(&out[54 + i * 4], &palette[i], 4);
  for (int y = 0; y < height; ++y) {
    // A bottom-up file stores the top row of the picture last.
    char* row = &out[offset + rowBytes * (topDown ? y : height - 1 - y)];
    for (int x = 0; x < width; ++x) {
      const uint32_t p = pixels[y * width + x];
      if (bits == 8) {
        for (size_t i = 0; i < palette.size(); ++i) {
          // A pixel takes the index of a matching palette colour. A colour missing from the
          // palette keeps index 0.
          if (palette[i] == p) row[x] = static_cast<char>(i);
        }
      } else {
        // Only the low bits/8 bytes are copied, giving blue, green, red, and for 32 bits a zero
        // fourth byte.
        std::memcpy(row + x * (bits / 8), &p, bits / 8);
      }
    }
  }
  return out;
}

// The loaded bitmap's pixels through a memory DC.
COLORREF PixelOf(HBITMAP bitmap, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  // The bitmap is selected into a scratch DC so GetPixel can read it, and the DC's previous bitmap
  // is put back before the DC is deleted.
  HGDIOBJ old = SelectObject(dc, bitmap);
  const COLORREF c = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return c;
}

TEST_F(LoadImageTest, ReadsTheFormatsSkinsUse) {
  // Top row red, green; bottom row blue, white.
  const std::vector<uint32_t> pixels = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"24-bit bottom-up", MakeBmp(2, 2, 24, pixels)},
      {"32-bit top-down", MakeBmp(2, 2, 32, pixels, true)},
      {"8-bit palette", MakeBmp(2, 2, 8, pixels, false, {0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000})},
  };
  for (const Case& c : cases) {
    WriteWhole("C:\\Mask.bmp", c.file);
    // LR_CREATEDIBSECTION asks for a DIB section, which is why bmBits must be non-null.
    auto bitmap = static_cast<HBITMAP>(
        LoadImageA(nullptr, "C:\\Mask.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION | LR_DEFAULTSIZE));
    ASSERT_NE(bitmap, nullptr) << c.name;
    BITMAP record{};
    GetObjectA(bitmap, sizeof(record), &record);
    EXPECT_EQ(record.bmWidth, 2);
    EXPECT_EQ(record.bmHeight, 2);
    EXPECT_NE(record.bmBits, nullptr);
    EXPECT_EQ(PixelOf(bitmap, 0, 0), RGB(255, 0, 0)) << c.name;
    EXPECT_EQ(PixelOf(bitmap, 1, 0), RGB(0, 255, 0)) << c.name;
    EXPECT_EQ(PixelOf(bitmap, 0, 1), RGB(0, 0, 255)) << c.name;
    EXPECT_EQ(PixelOf(bitmap, 1, 1), RGB(255, 255, 255)) << c.name;
    DeleteObject(bitmap);
  }
  // Asked for a size, it scales to it.
  WriteWhole("C:\\Env.bmp", MakeBmp(2, 2, 24, pixels));
  // Scaling 2×2 to 8×6 makes each source pixel a 4×3 block. (7, 5) maps to source (1, 1), white,
  // and (3, 2) maps to source (0, 0), red.
  auto scaled = static_cast<HBITMAP>(LoadImageA(nullptr, "C:\\Env.bmp", IMAGE_BITMAP, 8, 6, LR_LOADFROMFILE));
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(PixelOf(scaled, 7, 5), RGB(255, 255, 255));
  EXPECT_EQ(PixelOf(scaled, 3, 2), RGB(255, 0, 0));
  DeleteObject(scaled);
}

TEST_F(LoadImageTest, BrokenFilesAreRefused) {
  // This 4×4 24-bit file has 12-byte rows, so it is 54 + 48 = 102 bytes.
  const std::string good = MakeBmp(4, 4, 24, std::vector<uint32_t>(16, 0x123456));
  std::string lyingOffset = good;
  const DWORD far = 0x7FFFFFF0;
  // Bytes 10 to 13 are bfOffBits, here set to point far past the end of the file.
  std::memcpy(&lyingOffset[10], &far, 4);
  std::string hugeWidth = good;
  const LONG wide = 0x7FFFFFFF;
  // Bytes 18 to 21 are biWidth, the first field after the info header's size.
  std::memcpy(&hugeWidth[18], &wide, 4);
  std::string badDepth = good;
  // Byte 28 is biBitCount, and 7 bits per pixel is not a valid depth.
  badDepth[28] = 7;
  // The first two cases cut the file one byte short of its pixels and, at 30 bytes, inside the
  // info header. The last is text with no bitmap header.
  const std::string cases[] = {good.substr(0, good.size() - 1), good.substr(0, 30), lyingOffset, hugeWidth, badDepth,
                               "not a bitmap"};
  for (const std::string& file : cases) {
    WriteWhole("C:\\bad.bmp", file);
    // The file size is streamed so that a failing case can be told apart.
    EXPECT_EQ(LoadImageA(nullptr, "C:\\bad.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr) << file.size();
  }
  // A path with no file behind it also gives null.
  EXPECT_EQ(LoadImageA(nullptr, "C:\\none.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
}

}  // namespace
