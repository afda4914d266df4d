// GDI+ images: bitmaps loaded from files (a failed load leaves width 0 and
// the reason as the last status), blank bitmaps, pixel access, the flat
// image calls, and start-up.
#include <algorithm>
#include <atomic>
#include <utility>

#include "base/ansi_text.h"
#include "image_codecs.h"
#include "pixels.h"
#include "w32internal/gdi32/file_bytes.h"

namespace Gdiplus {
namespace detail {

Pixels::Pixels(int w, int h, PixelFormat f)
    : width(w), height(h), format(f), surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)) {}

Pixels::~Pixels() { cairo_surface_destroy(surface); }

// Scales each colour channel by alpha/255, rounding to nearest, because cairo's ARGB32 surfaces
// hold premultiplied colour. For example 0x80FF0000 has a = 128, and red becomes (255·128 + 127) /
// 255 = 128, giving 0x80800000.
ARGB Premultiply(ARGB c) {
  const uint32_t a = c >> 24;
  auto scale = [a](uint32_t v) { return (v * a + 127) / 255; };
  return (a << 24) | (scale((c >> 16) & 0xFF) << 16) | (scale((c >> 8) & 0xFF) << 8) | scale(c & 0xFF);
}

// Reverses Premultiply with rounding. The clamp keeps a channel larger than its alpha from passing
// 255. A fully transparent pixel comes back as 0, so its colour is lost. For example 0x80800000
// gives red (128·255 + 64) / 128 = 255, so 0x80FF0000 survives the round trip.
ARGB Unpremultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 0) return 0;
  auto scale = [a](uint32_t v) { return std::min<uint32_t>(255, (v * 255 + a / 2) / a); };
  return (a << 24) | (scale((p >> 16) & 0xFF) << 16) | (scale((p >> 8) & 0xFF) << 8) | scale(p & 0xFF);
}

ARGB Pixels::Get(int x, int y) const {
  // Flushing first puts cairo's pending drawing into the raw memory. Rows start stride bytes
  // apart, which need not be width·4. There is no bounds check here: GetPixel and ThroughMatrix
  // check before calling.
  cairo_surface_flush(surface);
  const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                                      static_cast<size_t>(y) * cairo_image_surface_get_stride(surface));
  return Unpremultiply(row[x]);
}

void Pixels::Set(int x, int y, ARGB color) {
  cairo_surface_flush(surface);
  auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface) +
                                          static_cast<size_t>(y) * cairo_image_surface_get_stride(surface));
  row[x] = Premultiply(color);
  // Marks the surface dirty so cairo rereads the memory that was written directly.
  cairo_surface_mark_dirty(surface);
}

void Pixels::From(const w32::gdi::DecodedImage& image) {
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) row[x] = Premultiply(image.pixels[static_cast<size_t>(y) * width + x]);
  }
  cairo_surface_mark_dirty(surface);
}

}  // namespace detail

namespace {

// Counts start-ups so that each token is distinct: the first is 1, the second 2.
std::atomic<int> g_started{0};

// What a program that runs its own background work calls in its place: here
// there is no background work to run.
Status HookBackground(ULONG_PTR* token) {
  // The token carries nothing, since UnhookBackground ignores it.
  if (token != nullptr) *token = 1;
  return Ok;
}
void UnhookBackground(ULONG_PTR) {}

std::shared_ptr<detail::Pixels> NewPixels(int width, int height, PixelFormat format) {
  // The product is taken in 64 bits so that a large width times height cannot overflow int before
  // the limit is checked.
  if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * height > w32::gdi::kMaxImagePixels) return nullptr;
  auto pixels = std::make_shared<detail::Pixels>(width, height, format);
  // A surface cairo failed to create is reported as null, the same as a refused size.
  return pixels->ok() ? pixels : nullptr;
}

}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (token == nullptr || input == nullptr) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  // A caller that suppresses the background thread gets the hooks to call instead.
  if (input->SuppressBackgroundThread && output == nullptr) return InvalidParameter;
  // The hooks are handed out whenever the caller gives an output, whether or not it asked to
  // suppress the thread.
  if (output != nullptr) *output = {HookBackground, UnhookBackground};
  *token = static_cast<ULONG_PTR>(++g_started);
  return Ok;
}

void GdiplusShutdown(ULONG_PTR) {}

Image::Image() = default;
Image::~Image() = default;

UINT Image::GetWidth() { return pixels_ != nullptr ? static_cast<UINT>(pixels_->width) : 0; }
UINT Image::GetHeight() { return pixels_ != nullptr ? static_cast<UINT>(pixels_->height) : 0; }
PixelFormat Image::GetPixelFormat() { return pixels_ != nullptr ? pixels_->format : 0; }
// Reading the status also resets it to Ok, so a second call answers Ok. GdipCreateBitmapFromFile
// therefore reads it only once.
Status Image::GetLastStatus() const { return std::exchange(lastStatus_, Ok); }

Bitmap::Bitmap(const WCHAR* filename, BOOL) {
  if (filename == nullptr) {
    lastStatus_ = InvalidParameter;
    return;
  }
  std::vector<uint8_t> bytes;
  const std::string path = w32::detail::WideToAnsi(filename);
  if (!w32::gdi::ReadFileBytes(path.c_str(), &bytes)) {
    lastStatus_ = InvalidParameter;  // what GDI+ reports for a file it cannot open
    return;
  }
  w32::gdi::DecodedImage image;
  lastStatus_ = gdiplus_impl::DecodeImage(bytes.data(), bytes.size(), &image);
  if (lastStatus_ != Ok) return;
  // Only the recorded format depends on this first-byte test; the decoded pixels are copied as
  // they are either way. The format later decides whether SetPixel forces pixels opaque.
  const bool alpha = bytes.size() >= 8 && bytes[0] == 0x89;  // PNG keeps its alpha
  pixels_ = NewPixels(image.width, image.height, alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB);
  if (pixels_ == nullptr) {
    lastStatus_ = OutOfMemory;
    return;
  }
  pixels_->From(image);
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
  pixels_ = NewPixels(width, height, format);
  // Any failure, an allocation failure included, is reported as InvalidParameter here.
  if (pixels_ == nullptr) lastStatus_ = InvalidParameter;
}

// Returns an object even when loading failed; the caller must check GetLastStatus and delete it.
Bitmap* Bitmap::FromFile(const WCHAR* filename, BOOL useIcm) { return new Bitmap(filename, useIcm); }

Status Bitmap::GetPixel(INT x, INT y, Color* color) {
  // Pixels are stored premultiplied, so the colour read back can differ slightly from the one set,
  // and a transparent pixel reads as 0.
  if (color == nullptr || pixels_ == nullptr || x < 0 || y < 0 || x >= pixels_->width || y >= pixels_->height) {
    return lastStatus_ = InvalidParameter;
  }
  color->SetValue(pixels_->Get(x, y));
  return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color) {
  if (pixels_ == nullptr || x < 0 || y < 0 || x >= pixels_->width || y >= pixels_->height) {
    return lastStatus_ = InvalidParameter;
  }
  // Formats without alpha keep every pixel opaque.
  const ARGB value = pixels_->format == PixelFormat32bppARGB || pixels_->format == PixelFormat32bppPARGB
                         ? color.GetValue()
                         : (color.GetValue() | 0xFF000000u);
  pixels_->Set(x, y, value);
  return Ok;
}

Status GdipCreateBitmapFromFile(const WCHAR* filename, GpBitmap** bitmap) {
  if (bitmap == nullptr) return InvalidParameter;
  *bitmap = nullptr;
  auto* made = new Bitmap(filename);
  const Status status = made->GetLastStatus();
  // A failed bitmap is freed here rather than handed back half-built.
  if (status != Ok) {
    delete made;
    return status;
  }
  *bitmap = made;
  return Ok;
}

Status GdipGetImageWidth(GpImage* image, UINT* width) {
  if (image == nullptr || width == nullptr) return InvalidParameter;
  *width = image->GetWidth();
  return Ok;
}

Status GdipGetImageHeight(GpImage* image, UINT* height) {
  if (image == nullptr || height == nullptr) return InvalidParameter;
  *height = image->GetHeight();
  return Ok;
}

Status GdipDisposeImage(GpImage* image) {
  if (image == nullptr) return InvalidParameter;
  delete image;
  return Ok;
}

}  // namespace Gdiplus
