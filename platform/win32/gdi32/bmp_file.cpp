// BMP decoding for LoadImage and GDI+: palettes, bit fields, either row order.
#include "w32internal/gdi32/bmp_file.h"

#include <windows.h>

#include <cstring>

namespace w32::gdi {
namespace {

// Copies sizeof(T) bytes with memcpy, so fields at any offset in the buffer can be read without
// alignment concerns; the bytes are taken in the host's byte order.
template <typename T>
T Read(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// A mask's value scaled to 8 bits.
uint32_t Channel(uint32_t pixel, uint32_t mask) {
  // With a zero mask the channel is 0. This keeps the loop below from running forever, because it
  // looks for a set bit.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const uint32_t max = mask >> shift;
  // The field is scaled to 0..255 with rounding. For a 5-bit field, max is 31: a field value of 16
  // gives (16*255+15)/31 = 132, and 31 gives 255.
  return static_cast<uint32_t>((static_cast<uint64_t>((pixel & mask) >> shift) * 255 + max / 2) / max);
}

}  // namespace

// Returns false on any unsupported, oversized or truncated input. It writes to image only after
// every header, palette and pixel-size check has passed.
bool DecodeBmp(const uint8_t* data, size_t size, DecodedImage* image) {
  constexpr size_t kFileHeader = sizeof(BITMAPFILEHEADER);
  if (data == nullptr || size < kFileHeader + sizeof(BITMAPINFOHEADER) || data[0] != 'B' || data[1] != 'M') return false;
  // This is bfOffBits, the offset of the pixel rows from the start of the file.
  const uint32_t pixelOffset = Read<uint32_t>(data + 10);
  BITMAPINFOHEADER h;
  std::memcpy(&h, data + kFileHeader, sizeof(h));
  // The biSize bounds keep the header inside the buffer, and also the palette offset that is
  // computed from it.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > size - kFileHeader || h.biPlanes != 1) return false;
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return false;
  // A positive height means rows are stored bottom to top; a negative one means top to bottom.
  const bool bottomUp = h.biHeight > 0;
  const int64_t width = h.biWidth, height = bottomUp ? h.biHeight : -static_cast<int64_t>(h.biHeight);
  // The product is taken in 64 bits, so two 65535 sides cannot wrap before they are compared.
  if (static_cast<uint64_t>(width) * height > kMaxImagePixels || width > 65535 || height > 65535) return false;
  const int bits = h.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bits == 16 || bits == 32))) return false;

  // Masks follow a 40-byte header for BI_BITFIELDS; later headers hold them inside.
  uint32_t red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF;
  // Without BI_BITFIELDS, 16-bit pixels are 5-5-5, and 24 and 32-bit pixels use the 8-8-8 masks
  // above.
  if (bits == 16) red = 0x7C00, green = 0x03E0, blue = 0x001F;
  size_t tableAt = kFileHeader + h.biSize;
  if (h.biCompression == BI_BITFIELDS) {
    const size_t masksAt = kFileHeader + sizeof(BITMAPINFOHEADER);
    if (size < masksAt + 12) return false;
    red = Read<uint32_t>(data + masksAt);
    green = Read<uint32_t>(data + masksAt + 4);
    blue = Read<uint32_t>(data + masksAt + 8);
    // Only a 40-byte header puts the three masks between the header and the palette. That pushes
    // the palette 12 bytes further on.
    if (h.biSize == sizeof(BITMAPINFOHEADER)) tableAt += 12;
  }
  std::vector<uint32_t> palette;
  if (bits <= 8) {
    // A zero biClrUsed means a full table: 1 << bits, for example 16 entries at 4 bits.
    const uint32_t entries = h.biClrUsed != 0 ? h.biClrUsed : (1u << bits);
    if (entries > 256u || tableAt + static_cast<size_t>(entries) * 4 > size) return false;
    for (uint32_t i = 0; i < entries; ++i) {
      // Entries are kept as 0xAARRGGBB: the low 24 bits are taken and made opaque, and the
      // reserved byte is dropped.
      palette.push_back(0xFF000000u | (Read<uint32_t>(data + tableAt + i * 4) & 0xFFFFFF));
    }
  }
  // Rows are padded to 4 bytes. For example, 3 pixels at 24 bits is 72 bits, which rounds up to 3
  // words, or 12 bytes.
  const uint64_t rowBytes = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  // pixelOffset is checked first so that size - pixelOffset cannot wrap.
  if (pixelOffset > size || rowBytes * height > size - pixelOffset) return false;

  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->pixels.assign(static_cast<size_t>(width * height), 0);
  for (int64_t y = 0; y < height; ++y) {
    // Output row y is read from file row height-1-y when the rows are stored bottom-up.
    const uint8_t* row = data + pixelOffset + rowBytes * static_cast<uint64_t>(bottomUp ? height - 1 - y : y);
    uint32_t* out = image->pixels.data() + y * width;
    for (int64_t x = 0; x < width; ++x) {
      uint32_t value = 0;
      switch (bits) {
        // The most significant bit is the leftmost pixel.
        case 1: value = (row[x / 8] >> (7 - x % 8)) & 1; break;
        // The high nibble is the left pixel of each pair.
        case 4: value = (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF; break;
        case 8: value = row[x]; break;
        case 16: value = Read<uint16_t>(row + x * 2); break;
        // The bytes are stored blue, green, red, so they are assembled to match the 0x00RRGGBB
        // default masks.
        case 24: value = row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16); break;
        case 32: value = Read<uint32_t>(row + x * 4); break;
      }
      if (bits <= 8) {
        // An index past the end of the palette becomes opaque black.
        out[x] = value < palette.size() ? palette[value] : 0xFF000000u;
      } else {
        // Any alpha in the pixel is ignored: the result is always opaque 0xFFRRGGBB.
        out[x] = 0xFF000000u | (Channel(value, red) << 16) | (Channel(value, green) << 8) | Channel(value, blue);
      }
    }
  }
  return true;
}

}  // namespace w32::gdi
