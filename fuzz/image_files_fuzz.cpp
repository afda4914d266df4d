// Feeds the image readers arbitrary bytes as a skin's files would reach
// them: the BMP reader behind LoadImage, the PNG/JPEG/BMP readers behind
// GDI+'s Bitmap, and the same bytes as region data for ExtCreateRegion.
// A reader either refuses or gives exactly width x height pixels.
#include <w32internal/gdi32/bmp_file.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gdiplus/image_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  w32::gdi::DecodedImage bmp;
  if (w32::gdi::DecodeBmp(data, size, &bmp)) {
    if (bmp.width <= 0 || bmp.height <= 0 || bmp.pixels.size() != static_cast<size_t>(bmp.width) * bmp.height) {
      std::abort();
    }
  }
  w32::gdi::DecodedImage image;
  if (gdiplus_impl::DecodeImage(data, size, &image) == Gdiplus::Ok) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
      std::abort();
    }
  }
  // Region data is read in place: give it an aligned copy of exactly `size` bytes.
  std::vector<uint64_t> aligned((size + 7) / 8 + 1);
  std::memcpy(aligned.data(), data, size);
  if (HRGN region = ExtCreateRegion(nullptr, static_cast<DWORD>(size), reinterpret_cast<const RGNDATA*>(aligned.data()))) {
    PtInRegion(region, 1, 1);
    DeleteObject(region);
  }
  return 0;
}
