// GDI+ drawing: a Graphics on an image draws into its pixels, one on a DC
// through gdi32's canvas (the DC's clip and place). Images with source
// rectangles, interpolation and colour matrices; filled and outlined shapes.
#include <algorithm>
#include <cmath>
#include <vector>

#include "pixels.h"
#include "w32internal/gdi32/device_context.h"

namespace Gdiplus {
namespace {

// Nearest neighbour maps to nearest; the listed high-quality modes map to good; every other mode,
// Default included, falls back to bilinear.
cairo_filter_t FilterOf(InterpolationMode mode) {
  switch (mode) {
    case InterpolationModeNearestNeighbor: return CAIRO_FILTER_NEAREST;
    // cairo's "good" filter averages the whole footprint when shrinking and
    // interpolates when enlarging: the high-quality modes.
    case InterpolationModeHighQualityBicubic:
    case InterpolationModeBicubic:
    case InterpolationModeHighQuality:
    case InterpolationModeHighQualityBilinear: return CAIRO_FILTER_GOOD;
    default: return CAIRO_FILTER_BILINEAR;
  }
}

void SetColor(cairo_t* cr, const Color& c) {
  // Colour bytes become cairo's 0..1 range; cairo takes the source colour unpremultiplied.
  cairo_set_source_rgba(cr, c.GetR() / 255.0, c.GetG() / 255.0, c.GetB() / 255.0, c.GetA() / 255.0);
}

// The source rectangle of `pixels` through a colour matrix, as a new surface.
cairo_surface_t* ThroughMatrix(const detail::Pixels& pixels, int x0, int y0, int width, int height,
                               const ColorMatrix& m) {
  // The caller owns the returned surface and must destroy it; DrawImage does so after painting.
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_flush(out);
  unsigned char* data = cairo_image_surface_get_data(out);
  const int stride = cairo_image_surface_get_stride(out);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const int sx = x0 + x, sy = y0 + y;
      // Source pixels outside the image come out transparent.
      if (sx < 0 || sy < 0 || sx >= pixels.width || sy >= pixels.height) {
        row[x] = 0;
        continue;
      }
      const ARGB c = pixels.Get(sx, sy);
      // The input is a row vector in the order R, G, B, A, 1, so the matrix's fifth row adds
      // constant offsets. Each output channel is the sum of in[i]·m[i][j]. For example, a matrix
      // whose only change from identity is m[3][3] = 0.5 turns alpha 255 into lround(127.5) = 128.
      const double in[5] = {((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                            (c >> 24) / 255.0, 1.0};
      uint32_t channel[4];
      for (int j = 0; j < 4; ++j) {
        double v = 0;
        for (int i = 0; i < 5; ++i) v += in[i] * m.m[i][j];
        channel[j] = static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
      }
      // Channels 0 to 2 are R, G, B and channel 3 is A; they are packed back as ARGB and
      // premultiplied for cairo.
      row[x] = detail::Premultiply((channel[3] << 24) | (channel[0] << 16) | (channel[1] << 8) | channel[2]);
    }
  }
  cairo_surface_mark_dirty(out);
  return out;
}

}  // namespace

Graphics::Graphics(HDC dc) : dc_(dc) {
  // A bad DC only records InvalidParameter; the object is still made, and Paint refuses later.
  if (w32::gdi::LookupDc(dc) == nullptr) lastStatus_ = InvalidParameter;
}

Graphics::Graphics(Image* image) : image_(image) {
  if (detail::Pixels::Of(image) == nullptr) lastStatus_ = InvalidParameter;
}

Graphics* Graphics::FromHDC(HDC dc) { return new Graphics(dc); }
Graphics* Graphics::FromImage(Image* image) { return new Graphics(image); }
Graphics::~Graphics() = default;

Status Graphics::SetInterpolationMode(InterpolationMode mode) {
  // The range check relies on the enum values running without gaps from Default to
  // HighQualityBicubic; the same holds for the two setters below.
  if (mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic) return lastStatus_ = InvalidParameter;
  interpolation_ = mode;
  return Ok;
}

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  if (mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias) return lastStatus_ = InvalidParameter;
  smoothing_ = mode;
  return Ok;
}

Status Graphics::SetTextRenderingHint(TextRenderingHint hint) {
  if (hint < TextRenderingHintSystemDefault || hint > TextRenderingHintClearTypeGridFit) {
    return lastStatus_ = InvalidParameter;
  }
  textHint_ = hint;
  return Ok;
}

// The DPI is asked of dc_.
REAL Graphics::GetDpiX() const { return static_cast<REAL>(GetDeviceCaps(dc_, LOGPIXELSX)); }
REAL Graphics::GetDpiY() const { return static_cast<REAL>(GetDeviceCaps(dc_, LOGPIXELSY)); }

// Every drawing call goes through here. Only the AntiAlias and HighQuality smoothing modes turn
// antialiasing on; all others draw without it. On an image, each call makes a fresh cairo context,
// so clips and transforms from one call never reach the next. The flush afterwards leaves the
// result in memory for Pixels::Get.
Status Graphics::Paint(const std::function<void(cairo_t*)>& draw) {
  const cairo_antialias_t antialias =
      smoothing_ == SmoothingModeAntiAlias || smoothing_ == SmoothingModeHighQuality ? CAIRO_ANTIALIAS_DEFAULT
                                                                                     : CAIRO_ANTIALIAS_NONE;
  if (image_ != nullptr) {
    std::shared_ptr<detail::Pixels> pixels = detail::Pixels::Of(image_);
    if (pixels == nullptr) return lastStatus_ = InvalidParameter;
    cairo_t* cr = cairo_create(pixels->surface);
    cairo_set_antialias(cr, antialias);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(pixels->surface);
    return Ok;
  }
  w32::gdi::Canvas canvas(dc_);
  if (!canvas.ok()) return lastStatus_ = InvalidParameter;
  // A canvas without a context draws nothing yet still answers Ok.
  if (canvas.cr() != nullptr) {
    cairo_set_antialias(canvas.cr(), antialias);
    draw(canvas.cr());
  }
  return Ok;
}

Status Graphics::Clear(const Color& color) {
  return Paint([&](cairo_t* cr) {
    SetColor(cr, color);
    // The SOURCE operator replaces pixels, alpha included, instead of blending, so clearing with a
    // transparent colour erases.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
  });
}

Status Graphics::DrawImage(Image* image, INT x, INT y) {
  std::shared_ptr<detail::Pixels> p = detail::Pixels::Of(image);
  if (p == nullptr) return lastStatus_ = InvalidParameter;
  // Draws at the image's own size, with the whole image as the source.
  return DrawImage(image, RectF(x, y, p->width, p->height), 0, 0, p->width, p->height, UnitPixel);
}

Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
  return DrawImage(image, RectF(x, y, width, height));
}

Status Graphics::DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height) {
  return DrawImage(image, RectF(x, y, width, height));
}

Status Graphics::DrawImage(Image* image, const Rect& dest) {
  return DrawImage(image, RectF(dest.X, dest.Y, dest.Width, dest.Height));
}

Status Graphics::DrawImage(Image* image, const RectF& dest) {
  std::shared_ptr<detail::Pixels> p = detail::Pixels::Of(image);
  if (p == nullptr) return lastStatus_ = InvalidParameter;
  // Scales the whole image into dest.
  return DrawImage(image, dest, 0, 0, p->width, p->height, UnitPixel);
}

Status Graphics::DrawImage(Image* image, const Rect& dest, INT srcX, INT srcY, INT srcWidth, INT srcHeight,
                           Unit srcUnit, const ImageAttributes* attributes, DrawImageAbort callback,
                           void* callbackData) {
  return DrawImage(image, RectF(dest.X, dest.Y, dest.Width, dest.Height), srcX, srcY, srcWidth, srcHeight, srcUnit,
                   attributes, callback, callbackData);
}

Status Graphics::DrawImage(Image* image, const RectF& dest, REAL srcX, REAL srcY, REAL srcWidth, REAL srcHeight,
                           Unit srcUnit, const ImageAttributes* attributes, DrawImageAbort, void*) {
  std::shared_ptr<detail::Pixels> p = detail::Pixels::Of(image);
  // Only pixel source units and positive source sizes are accepted.
  if (p == nullptr || srcUnit != UnitPixel || srcWidth <= 0 || srcHeight <= 0) return lastStatus_ = InvalidParameter;
  // A zero-sized destination draws nothing but is not an error.
  if (dest.Width == 0 || dest.Height == 0) return Ok;
  cairo_surface_t* source = p->surface;
  double originX = srcX, originY = srcY;
  if (attributes != nullptr && attributes->hasMatrix_) {
    // The matrix is applied only to the integer rectangle covering the source, and the fraction
    // goes into the origin. For example, srcX 2.5 with width 3 gives x0 = 2, width ceil(5.5) − 2 =
    // 4 and originX 0.5.
    const int x0 = static_cast<int>(std::floor(srcX)), y0 = static_cast<int>(std::floor(srcY));
    source = ThroughMatrix(*p, x0, y0, static_cast<int>(std::ceil(srcX + srcWidth)) - x0,
                           static_cast<int>(std::ceil(srcY + srcHeight)) - y0, attributes->matrix_);
    originX -= x0;
    originY -= y0;
  } else {
    // Taking a reference on the image's own surface lets the single destroy after painting balance
    // both branches.
    cairo_surface_reference(source);
  }
  const Status status = Paint([&](cairo_t* cr) {
    // Clipping to dest keeps the padded edges from spreading past the destination rectangle.
    cairo_rectangle(cr, dest.X, dest.Y, dest.Width, dest.Height);
    cairo_clip(cr);
    cairo_translate(cr, dest.X, dest.Y);
    // Maps source units onto dest. For example, 100 source pixels drawn into 200 give a scale of
    // 2.
    cairo_scale(cr, dest.Width / srcWidth, dest.Height / srcHeight);
    // Offsetting by the origin puts source point (srcX, srcY) on the corner of dest.
    cairo_set_source_surface(cr, source, -originX, -originY);
    cairo_pattern_set_filter(cairo_get_source(cr), FilterOf(interpolation_));
    // PAD repeats the edge pixels, so filtering near the boundary does not fade into transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
  });
  cairo_surface_destroy(source);
  return status;
}

// kind: 0 rectangle, 1 ellipse, 2 arc, 3 pie.
Status Graphics::Shape(const Brush* brush, const Pen* pen, REAL x, REAL y, REAL width, REAL height, int kind,
                       REAL start, REAL sweep) {
  // Only solid brushes can fill. When a brush is given it fills and the pen goes unused; with
  // neither, nothing can be drawn.
  const auto* solid = dynamic_cast<const SolidBrush*>(brush);
  if ((brush != nullptr && solid == nullptr) || (brush == nullptr && pen == nullptr)) {
    return lastStatus_ = InvalidParameter;
  }
  // Negative sizes are refused; zero is allowed.
  if (width < 0 || height < 0) return lastStatus_ = InvalidParameter;
  return Paint([&](cairo_t* cr) {
    // An odd-width outline sits on pixel centres.
    const double shift = pen != nullptr && std::lround(pen->width_) % 2 == 1 ? 0.5 : 0;
    cairo_translate(cr, shift, shift);
    // Rectangles are drawn even at zero size. Curves need both sizes positive, because scaling by
    // zero would leave cairo a matrix it cannot invert.
    if (kind == 0) {
      cairo_rectangle(cr, x, y, width, height);
    } else if (width > 0 && height > 0) {
      // The path is built in a unit circle, then the state is restored to pixel space before
      // stroking. Without the restore, the line width would be stretched by the ellipse's scale.
      cairo_save(cr);
      cairo_translate(cr, x + width / 2.0, y + height / 2.0);
      cairo_scale(cr, width / 2.0, height / 2.0);
      // Degrees become radians, and angles run clockwise because y points down; the end angle is
      // start plus sweep.
      const double a0 = start * M_PI / 180, a1 = (start + sweep) * M_PI / 180;
      // A pie starts at the centre, so closing the path draws both radii.
      if (kind == 3) cairo_move_to(cr, 0, 0);
      // A negative sweep uses arc_negative to run the other way; cairo_arc with an end angle below
      // its start would add a full turn.
      if (kind == 1) cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
      else if (sweep >= 0) cairo_arc(cr, 0, 0, 1, a0, a1);
      else cairo_arc_negative(cr, 0, 0, 1, a0, a1);
      // Arcs stay open; ellipses and pies are closed.
      if (kind != 2) cairo_close_path(cr);
      cairo_restore(cr);
    }
    if (solid != nullptr) {
      SetColor(cr, solid->color_);
      cairo_fill(cr);
    } else {
      SetColor(cr, pen->color_);
      cairo_set_line_width(cr, pen->width_);
      cairo_stroke(cr);
    }
  });
}

Status Graphics::FillRectangle(const Brush* b, INT x, INT y, INT w, INT h) { return Shape(b, nullptr, x, y, w, h, 0, 0, 0); }
Status Graphics::FillRectangle(const Brush* b, REAL x, REAL y, REAL w, REAL h) { return Shape(b, nullptr, x, y, w, h, 0, 0, 0); }
Status Graphics::FillRectangle(const Brush* b, const Rect& r) { return Shape(b, nullptr, r.X, r.Y, r.Width, r.Height, 0, 0, 0); }
Status Graphics::FillRectangle(const Brush* b, const RectF& r) { return Shape(b, nullptr, r.X, r.Y, r.Width, r.Height, 0, 0, 0); }
Status Graphics::DrawRectangle(const Pen* p, INT x, INT y, INT w, INT h) { return Shape(nullptr, p, x, y, w, h, 0, 0, 0); }
Status Graphics::DrawRectangle(const Pen* p, REAL x, REAL y, REAL w, REAL h) { return Shape(nullptr, p, x, y, w, h, 0, 0, 0); }
Status Graphics::DrawRectangle(const Pen* p, const Rect& r) { return Shape(nullptr, p, r.X, r.Y, r.Width, r.Height, 0, 0, 0); }
Status Graphics::DrawRectangle(const Pen* p, const RectF& r) { return Shape(nullptr, p, r.X, r.Y, r.Width, r.Height, 0, 0, 0); }
Status Graphics::FillEllipse(const Brush* b, INT x, INT y, INT w, INT h) { return Shape(b, nullptr, x, y, w, h, 1, 0, 0); }
Status Graphics::FillEllipse(const Brush* b, REAL x, REAL y, REAL w, REAL h) { return Shape(b, nullptr, x, y, w, h, 1, 0, 0); }
Status Graphics::FillEllipse(const Brush* b, const Rect& r) { return Shape(b, nullptr, r.X, r.Y, r.Width, r.Height, 1, 0, 0); }
Status Graphics::FillEllipse(const Brush* b, const RectF& r) { return Shape(b, nullptr, r.X, r.Y, r.Width, r.Height, 1, 0, 0); }
Status Graphics::DrawEllipse(const Pen* p, INT x, INT y, INT w, INT h) { return Shape(nullptr, p, x, y, w, h, 1, 0, 0); }
Status Graphics::DrawEllipse(const Pen* p, REAL x, REAL y, REAL w, REAL h) { return Shape(nullptr, p, x, y, w, h, 1, 0, 0); }
Status Graphics::DrawEllipse(const Pen* p, const Rect& r) { return Shape(nullptr, p, r.X, r.Y, r.Width, r.Height, 1, 0, 0); }
Status Graphics::DrawEllipse(const Pen* p, const RectF& r) { return Shape(nullptr, p, r.X, r.Y, r.Width, r.Height, 1, 0, 0); }
Status Graphics::DrawArc(const Pen* p, INT x, INT y, INT w, INT h, REAL s, REAL e) { return Shape(nullptr, p, x, y, w, h, 2, s, e); }
Status Graphics::DrawArc(const Pen* p, REAL x, REAL y, REAL w, REAL h, REAL s, REAL e) { return Shape(nullptr, p, x, y, w, h, 2, s, e); }
Status Graphics::DrawArc(const Pen* p, const Rect& r, REAL s, REAL e) { return Shape(nullptr, p, r.X, r.Y, r.Width, r.Height, 2, s, e); }
Status Graphics::DrawArc(const Pen* p, const RectF& r, REAL s, REAL e) { return Shape(nullptr, p, r.X, r.Y, r.Width, r.Height, 2, s, e); }
Status Graphics::FillPie(const Brush* b, INT x, INT y, INT w, INT h, REAL s, REAL e) { return Shape(b, nullptr, x, y, w, h, 3, s, e); }
Status Graphics::FillPie(const Brush* b, REAL x, REAL y, REAL w, REAL h, REAL s, REAL e) { return Shape(b, nullptr, x, y, w, h, 3, s, e); }
Status Graphics::FillPie(const Brush* b, const Rect& r, REAL s, REAL e) { return Shape(b, nullptr, r.X, r.Y, r.Width, r.Height, 3, s, e); }
Status Graphics::FillPie(const Brush* b, const RectF& r, REAL s, REAL e) { return Shape(b, nullptr, r.X, r.Y, r.Width, r.Height, 3, s, e); }

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (pen == nullptr) return lastStatus_ = InvalidParameter;
  return Paint([&](cairo_t* cr) {
    // Applies the same half-pixel shift as Shape to odd-width lines.
    const double shift = std::lround(pen->width_) % 2 == 1 ? 0.5 : 0;
    cairo_move_to(cr, x1 + shift, y1 + shift);
    cairo_line_to(cr, x2 + shift, y2 + shift);
    SetColor(cr, pen->color_);
    cairo_set_line_width(cr, pen->width_);
    cairo_stroke(cr);
  });
}
Status Graphics::DrawLine(const Pen* p, INT x1, INT y1, INT x2, INT y2) {
  return DrawLine(p, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2), static_cast<REAL>(y2));
}
Status Graphics::DrawLine(const Pen* p, const Point& a, const Point& b) { return DrawLine(p, a.X, a.Y, b.X, b.Y); }
Status Graphics::DrawLine(const Pen* p, const PointF& a, const PointF& b) { return DrawLine(p, a.X, a.Y, b.X, b.Y); }

Status Graphics::FillPolygon(const Brush* brush, const PointF* points, INT count) {
  const auto* solid = dynamic_cast<const SolidBrush*>(brush);
  // At least three points are needed to enclose an area.
  if (solid == nullptr || points == nullptr || count < 3) return lastStatus_ = InvalidParameter;
  return Paint([&](cairo_t* cr) {
    for (INT i = 0; i < count; ++i) i == 0 ? cairo_move_to(cr, points[i].X, points[i].Y) : cairo_line_to(cr, points[i].X, points[i].Y);
    cairo_close_path(cr);
    // Even-odd filling leaves the overlapping parts of a self-crossing polygon empty, such as the
    // centre of a five-pointed star.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    SetColor(cr, solid->color_);
    cairo_fill(cr);
  });
}

Status Graphics::FillPolygon(const Brush* brush, const Point* points, INT count) {
  // Converts the points to REAL and leaves the brush check to the REAL overload.
  if (points == nullptr || count < 3) return lastStatus_ = InvalidParameter;
  std::vector<PointF> real;
  for (INT i = 0; i < count; ++i) real.emplace_back(points[i].X, points[i].Y);
  return FillPolygon(brush, real.data(), count);
}

// ---- Brushes, pens, attributes ----

Status SolidBrush::GetColor(Color* color) const {
  if (color == nullptr) return lastStatus_ = InvalidParameter;
  *color = color_;
  return Ok;
}
Status SolidBrush::SetColor(const Color& color) {
  color_ = color;
  return Ok;
}
Status Pen::SetColor(const Color& color) {
  color_ = color;
  return Ok;
}
Status Pen::GetColor(Color* color) const {
  if (color == nullptr) return lastStatus_ = InvalidParameter;
  *color = color_;
  return Ok;
}
Status Pen::SetWidth(REAL width) {
  // Written as !(width >= 0) so that NaN is refused along with negative widths.
  if (!(width >= 0)) return lastStatus_ = InvalidParameter;
  width_ = width;
  return Ok;
}

Status ImageAttributes::SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags flags, ColorAdjustType type) {
  // A null matrix is InvalidParameter; flags other than the default, and adjust types other than
  // default or bitmap, are NotImplemented. Only DrawImage uses the stored matrix.
  if (matrix == nullptr || flags != ColorMatrixFlagsDefault ||
      (type != ColorAdjustTypeDefault && type != ColorAdjustTypeBitmap)) {
    return lastStatus_ = matrix == nullptr ? InvalidParameter : NotImplemented;
  }
  matrix_ = *matrix;
  hasMatrix_ = true;
  return Ok;
}

Status ImageAttributes::ClearColorMatrix(ColorAdjustType) {
  // The adjust type is ignored, so the matrix is dropped for every type.
  hasMatrix_ = false;
  return Ok;
}

}  // namespace Gdiplus
