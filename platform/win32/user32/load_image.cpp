// LoadImage: icons and cursors from the module's resources; bitmap files read
// through the Win32 file calls, scaled to the size asked for (nearest pixel)
// or kept at their own, into gdi32's bitmaps.
#include <cstring>

#include "w32internal/gdi32/bmp_file.h"
#include "w32internal/gdi32/file_bytes.h"
#include "w32internal/gdi32/gdi_objects.h"

using namespace w32::gdi;

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height, UINT flags) {
  // Icons and cursors come from the module's resources.
  if ((type == IMAGE_ICON || type == IMAGE_CURSOR) && !(flags & LR_LOADFROMFILE)) {
    return type == IMAGE_ICON ? LoadIconA(instance, name) : LoadCursorA(instance, name);
  }
  if (type != IMAGE_BITMAP || !(flags & LR_LOADFROMFILE) || name == nullptr ||
      reinterpret_cast<uintptr_t>(name) <= 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(name, &bytes)) return nullptr;
  DecodedImage image;
  if (!DecodeBmp(bytes.data(), bytes.size(), &image)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  const int w = width > 0 ? width : image.width, h = height > 0 ? height : image.height;
  const bool dib = (flags & LR_CREATEDIBSECTION) != 0;
  std::shared_ptr<Bitmap> bitmap = NewBitmap(w, h, dib);  // a DIB section keeps the file's bottom-up rows
  if (bitmap == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bitmap->dibSection = dib;
  for (int y = 0; y < h; ++y) {
    const int sy = static_cast<int>(static_cast<int64_t>(y) * image.height / h);
    for (int x = 0; x < w; ++x) {
      bitmap->At(x, y) = image.pixels[static_cast<size_t>(sy) * image.width + static_cast<int64_t>(x) * image.width / w];
    }
  }
  cairo_surface_mark_dirty(bitmap->surface);
  return Insert(bitmap);
}
