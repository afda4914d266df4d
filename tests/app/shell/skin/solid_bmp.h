// A bitmap file the skin tests load their images from.
#pragma once
#include <cstdint>
#include <string>

namespace skintest {

// A 24-bit BMP file of one colour (GDI+ finds the format by content, and
// LoadImage reads it too).
inline std::string SolidBmp(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  const int stride = (width * 3 + 3) & ~3;
  const uint32_t pixels = static_cast<uint32_t>(stride * height);
  std::string file = "BM";
  auto put = [&file](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(54 + pixels, 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(static_cast<uint32_t>(width), 4);
  put(static_cast<uint32_t>(height), 4);
  put(1, 2);
  put(24, 2);
  for (int i = 0; i < 6; ++i) put(0, 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      file.push_back(static_cast<char>(b));
      file.push_back(static_cast<char>(g));
      file.push_back(static_cast<char>(r));
    }
    for (int pad = width * 3; pad < stride; ++pad) file.push_back(0);
  }
  return file;
}

}  // namespace skintest
