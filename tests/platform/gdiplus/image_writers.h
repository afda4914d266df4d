// Image files made by the tests: PNG (libpng) and JPEG (libjpeg) bytes from
// 0xAARRGGBB pixels, rows top-down. Kept apart from the Windows headers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ktest {

std::string PngBytes(int width, int height, const std::vector<uint32_t>& pixels);
std::string JpegBytes(int width, int height, const std::vector<uint32_t>& pixels, int quality = 95);

}  // namespace ktest
