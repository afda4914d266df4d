// Image files for GDI+ decoded from memory by their content: PNG (libpng),
// JPEG (libjpeg) and BMP (gdi32's reader), to 0xAARRGGBB pixels top-down.
#pragma once
#include <gdiplus.h>

#include "w32internal/gdi32/bmp_file.h"

namespace gdiplus_impl {

// Ok, or UnknownImageFormat / OutOfMemory for what cannot be read.
Gdiplus::Status DecodeImage(const uint8_t* data, size_t size, w32::gdi::DecodedImage* image);

}  // namespace gdiplus_impl
