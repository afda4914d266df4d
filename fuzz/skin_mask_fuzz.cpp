// Feeds the window-outline code arbitrary BMP bytes as a skin's mask file
// would reach it: whatever the reader accepts becomes a bitmap, and the
// region cut from it must lie inside the picture and hold exactly the
// pixels that are not pure white.
#include <w32internal/gdi32/bmp_file.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/shell/skin/region_from_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  w32::gdi::DecodedImage mask;
  if (!w32::gdi::DecodeBmp(data, size, &mask)) return 0;
  if (static_cast<uint64_t>(mask.width) * mask.height > 512 * 512) return 0;  // a window's size at most
  HBITMAP bitmap = CreateBitmap(mask.width, mask.height, 1, 32, mask.pixels.data());
  if (bitmap == nullptr) return 0;
  HRGN region = CreateRegionFromMask(bitmap, 0xFFFFFFFF, 0x101010);
  if (region == nullptr) std::abort();  // a readable mask always gives a region
  RECT box;
  GetRgnBox(region, &box);
  if (box.left < 0 || box.top < 0 || box.right > mask.width || box.bottom > mask.height) std::abort();
  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; ++x) {
      const bool kept = (mask.pixels[static_cast<size_t>(y) * mask.width + x] & 0xFFFFFF) != 0xFFFFFF;
      if ((PtInRegion(region, x, y) != FALSE) != kept) std::abort();
    }
  }
  DeleteObject(region);
  DeleteObject(bitmap);
  return 0;
}
