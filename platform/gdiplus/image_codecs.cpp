// PNG through libpng's simplified reader, JPEG through libjpeg with its
// errors turned into a failed load, BMP through gdi32's reader. Sizes are
// checked before any pixel memory is taken.
#include "image_codecs.h"

#include "jpeg_reader.h"

#include <png.h>

#include <cstring>

namespace gdiplus_impl {
namespace {

using Gdiplus::Status;

Status DecodePng(const uint8_t* data, size_t size, w32::gdi::DecodedImage* image) {
  png_image png;
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data, size)) return Gdiplus::UnknownImageFormat;
  if (png.width == 0 || png.height == 0 || static_cast<uint64_t>(png.width) * png.height > w32::gdi::kMaxImagePixels) {
    png_image_free(&png);
    return Gdiplus::OutOfMemory;
  }
  png.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB in memory order
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->pixels.assign(static_cast<size_t>(png.width) * png.height, 0);
  if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return Gdiplus::OutOfMemory;
  }
  return Gdiplus::Ok;
}

}  // namespace

Status DecodeImage(const uint8_t* data, size_t size, w32::gdi::DecodedImage* image) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (data == nullptr || size < 4) return Gdiplus::UnknownImageFormat;
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return DecodePng(data, size, image);
  if (data[0] == 0xFF && data[1] == 0xD8) {
    image->pixels.clear();
    if (!ReadJpeg(data, size, w32::gdi::kMaxImagePixels, &image->width, &image->height, &image->pixels)) {
      *image = {};
      return Gdiplus::OutOfMemory;
    }
    return Gdiplus::Ok;
  }
  if (data[0] == 'B' && data[1] == 'M') return w32::gdi::DecodeBmp(data, size, image) ? Gdiplus::Ok : Gdiplus::OutOfMemory;
  return Gdiplus::UnknownImageFormat;
}

}  // namespace gdiplus_impl
