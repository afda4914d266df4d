// Feeds the shifter room's sound-field composition and fan what a skin's
// images and the driver's upmix values may be: images of any small size
// (the filter smaller than the mask, or empty), a dimension and a width of
// any bit pattern. The composed picture keeps the mask's alpha and, where
// the mask is opaque, takes the filter's colour from the dimension's window
// or black; the fan is 4 to 360 degrees; the mapping never leaves int range.
#include <gdiplus.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/pages/shifter/shifter_room.h"
#include "app/pages/shifter/shifter_skin.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  template <typename T>
  T Take() {
    T value{};
    const size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
  }
};

Gdiplus::Bitmap* Image(Input& in, int width, int height) {
  auto* image = new Gdiplus::Bitmap(width, height, PixelFormat32bppARGB);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) image->SetPixel(i, j, Gdiplus::Color(in.Take<uint32_t>()));
  }
  return image;
}

uint32_t Pixel(Gdiplus::Bitmap* image, int x, int y) {
  Gdiplus::Color colour;
  if (image->GetPixel(x, y, &colour) != Gdiplus::Ok) return 0xFF000000u;
  return colour.GetValue();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ULONG_PTR token = [] {
    ULONG_PTR t = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&t, &input, nullptr);
    return t;
  }();
  (void)token;
  Input in{data, size};
  const int maskWidth = 1 + in.Take<uint8_t>() % 12, maskHeight = 1 + in.Take<uint8_t>() % 12;
  const int filterWidth = 1 + in.Take<uint8_t>() % 16, filterHeight = 1 + in.Take<uint8_t>() % 28;
  const float dimension = in.Take<float>();
  const float width = in.Take<float>();
  const float x = in.Take<float>(), z = in.Take<float>();

  Gdiplus::Bitmap* mask = Image(in, maskWidth, maskHeight);
  Gdiplus::Bitmap* filter = Image(in, filterWidth, filterHeight);
  Gdiplus::Bitmap* target = new Gdiplus::Bitmap(maskWidth, maskHeight, PixelFormat32bppARGB);
  ComposeOverlay(dimension, mask, filter, target);
  const float d = dimension >= 0.0f ? (dimension > 1.0f ? 1.0f : dimension) : 0.0f;
  const int offset = static_cast<int>(static_cast<float>(maskHeight) * d);
  for (int j = 0; j < maskHeight; ++j) {
    for (int i = 0; i < maskWidth; ++i) {
      const uint32_t m = Pixel(mask, i, j), t = Pixel(target, i, j);
      if ((t >> 24) != (m >> 24)) std::abort();
      if ((m >> 24) == 0xFF && (t & 0xFFFFFF) != (Pixel(filter, i, offset + j) & 0xFFFFFF)) std::abort();
    }
  }

  const int half = OverlayFanHalfAngle(width);
  if (half < 2 || half > 180) std::abort();
  {
    Gdiplus::Bitmap canvas(40, 40, PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&canvas);
    DrawOverlayFan(&graphics, RECT{0, 0, 40, 40}, 0x80FF0000, target, dimension, width);
  }

  CShifterRoom room;  // not created: the mapping alone, any values in
  const CPoint view = room.ModelToView(x, z);
  if (view.x < -1000000 || view.x > 1000000 || view.y < -1000000 || view.y > 1000000) std::abort();
  float mx = 0, mz = 0;
  room.ViewToModel(view.x, view.y, &mx, &mz);

  delete target;
  delete filter;
  delete mask;
  return 0;
}
