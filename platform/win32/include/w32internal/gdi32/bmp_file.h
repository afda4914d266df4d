// The BMP file format read into 32-bit pixels: BITMAPFILEHEADER and an info
// header of 40 bytes or more; 1, 4, 8, 16, 24 or 32 bits, BI_RGB or
// BI_BITFIELDS. Every size and offset is checked against the bytes given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace w32::gdi {

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows top-down
};

bool DecodeBmp(const uint8_t* data, size_t size, DecodedImage* image);

// Images are refused above this many pixels (a 16384 x 16384 bitmap).
constexpr uint64_t kMaxImagePixels = 16384ull * 16384ull;

}  // namespace w32::gdi
