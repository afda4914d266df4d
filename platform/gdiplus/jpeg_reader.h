// JPEG decoding with libjpeg, apart from the Windows headers (libjpeg's
// integer types clash with theirs).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gdiplus_impl {

// Opaque 0xFFRRGGBB pixels, rows top-down; false for a broken or oversized file.
bool ReadJpeg(const uint8_t* data, size_t size, uint64_t maxPixels, int* width, int* height,
              std::vector<uint32_t>* pixels);

}  // namespace gdiplus_impl
