// The GDI+ classes our programs use: images and bitmaps, the Graphics that
// draws on a DC or an image, brushes, pens, fonts, string formats and image
// attributes. Each keeps its last status, as GDI+ objects do.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "gdipluscolor.h"
#include "gdipluscolormatrix.h"
#include "gdiplusenums.h"
#include "gdiplustypes.h"

// cairo's context struct, forward-declared so that this header needs no cairo include. Paint's
// callback receives it.
struct _cairo;

namespace Gdiplus {

namespace detail {
// A declaration is enough because Image holds it only through a shared_ptr.
struct Pixels;  // an image's pixels
}

// Not copyable. Derived classes construct it through the protected constructor, and Graphics reads
// pixels_ as a friend.
class Image {
 public:
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  // 0 for an image that failed to load.
  UINT GetWidth();
  UINT GetHeight();
  PixelFormat GetPixelFormat();
  Status GetLastStatus() const;

 protected:
  Image();
  // Shared ownership, so other holders of the pointer keep the pixels alive.
  std::shared_ptr<detail::Pixels> pixels_;
  // Mutable so that const members can record a failure, as in the other classes here that keep a
  // status.
  mutable Status lastStatus_ = Ok;
  friend class Graphics;
  friend struct detail::Pixels;
};

class Bitmap : public Image {
 public:
  // PNG, JPEG or BMP, found by its content.
  explicit Bitmap(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  // A bitmap of width by height pixels, 32bppARGB unless told otherwise.
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  static Bitmap* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  // The pixel as ARGB; InvalidParameter outside the bitmap.
  Status GetPixel(INT x, INT y, Color* color);
  Status SetPixel(INT x, INT y, const Color& color);
};

// Base for brushes. Text draws only with the SolidBrush kind and rejects others.
class Brush {
 public:
  virtual ~Brush() = default;
  Status GetLastStatus() const { return lastStatus_; }

 protected:
  Brush() = default;
  mutable Status lastStatus_ = Ok;
};

// Graphics reads color_ directly as a friend.
class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color) : color_(color) {}
  Status GetColor(Color* color) const;
  Status SetColor(const Color& color);

 private:
  Color color_;
  friend class Graphics;
};

class Pen {
 public:
  // The width defaults to 1.
  explicit Pen(const Color& color, REAL width = 1.0f) : color_(color), width_(width) {}
  Status SetColor(const Color& color);
  Status GetColor(Color* color) const;
  Status SetWidth(REAL width);
  REAL GetWidth() const { return width_; }
  Status GetLastStatus() const { return lastStatus_; }

 private:
  Color color_;
  REAL width_;
  mutable Status lastStatus_ = Ok;
  friend class Graphics;
};

class FontCollection;

// Holds only the requested name. It is available whenever that name is non-empty, and Font copies
// the name.
class FontFamily {
 public:
  // A default family has an empty name and so is unavailable.
  FontFamily() = default;
  // Any face name works: the names our programs use map onto installed fonts.
  explicit FontFamily(const WCHAR* name, const FontCollection* collection = nullptr);
  Status GetFamilyName(WCHAR* name, LANGID language = 0) const;
  BOOL IsAvailable() const { return !name_.empty(); }
  Status GetLastStatus() const { return lastStatus_; }

 private:
  // Stored as ANSI text; GetFamilyName converts it back to wide characters.
  std::string name_;  // as asked for
  mutable Status lastStatus_ = Ok;
  friend class Font;
};

// Stores only a family name, size, style and unit. Text resolves these to a sized gdi32 font on
// every call.
class Font {
 public:
  // The size is in points unless another unit is given.
  Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
       const FontCollection* collection = nullptr);
  // GDI's font: its face, its height in pixels (GDI's sign rule) and its style.
  Font(HDC dc, const LOGFONTA* logFont);
  Font(HDC dc, HFONT font);
  explicit Font(HDC dc);
  REAL GetSize() const { return size_; }
  INT GetStyle() const { return style_; }
  Unit GetUnit() const { return unit_; }
  // False after any rejected construction. Text checks this before using the font.
  BOOL IsAvailable() const { return !family_.empty(); }
  Status GetLastStatus() const { return lastStatus_; }

 private:
  std::string family_;
  // Measured in unit_. Fonts built from a DC or LOGFONT use pixels.
  REAL size_;
  INT style_;
  Unit unit_;
  mutable Status lastStatus_ = Ok;
  friend class Graphics;
};

// Horizontal and vertical alignment plus flags. Of the flags, only NoWrap affects Text.
class StringFormat {
 public:
  // The language is ignored.
  explicit StringFormat(INT flags = 0, LANGID language = 0) : flags_(flags) { (void)language; }
  Status SetAlignment(StringAlignment align);
  StringAlignment GetAlignment() const { return align_; }
  Status SetLineAlignment(StringAlignment align);
  StringAlignment GetLineAlignment() const { return lineAlign_; }
  Status SetFormatFlags(INT flags);
  INT GetFormatFlags() const { return flags_; }

 private:
  INT flags_;
  // Places each line horizontally, relative to the layout or the origin.
  StringAlignment align_ = StringAlignmentNear;
  // Places the whole block of lines vertically.
  StringAlignment lineAlign_ = StringAlignmentNear;
};

// Holds at most one colour matrix, with hasMatrix_ telling whether it is set. Graphics reads both
// as a friend.
class ImageAttributes {
 public:
  ImageAttributes() = default;
  Status SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags flags = ColorMatrixFlagsDefault,
                        ColorAdjustType type = ColorAdjustTypeDefault);
  Status ClearColorMatrix(ColorAdjustType type = ColorAdjustTypeDefault);
  Status GetLastStatus() const { return lastStatus_; }

 private:
  bool hasMatrix_ = false;
  ColorMatrix matrix_{};
  mutable Status lastStatus_ = Ok;
  friend class Graphics;
};

typedef BOOL (*DrawImageAbort)(void*);

// Draws on either dc_ or image_. Shapes go through Paint's cairo callback, and every DrawString
// and MeasureString overload funnels into Text.
class Graphics {
 public:
  // Draws through the DC (its clip and place) or into the image's pixels.
  explicit Graphics(HDC dc);
  explicit Graphics(Image* image);
  static Graphics* FromHDC(HDC dc);
  static Graphics* FromImage(Image* image);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  Status GetLastStatus() const { return lastStatus_; }

  Status SetInterpolationMode(InterpolationMode mode);
  InterpolationMode GetInterpolationMode() const { return interpolation_; }
  Status SetSmoothingMode(SmoothingMode mode);
  SmoothingMode GetSmoothingMode() const { return smoothing_; }
  Status SetTextRenderingHint(TextRenderingHint hint);
  // The default SystemDefault hint gives antialiased text.
  TextRenderingHint GetTextRenderingHint() const { return textHint_; }
  // Text calls GetDpiY only for DC targets. Image targets count as 96 dpi.
  REAL GetDpiX() const;
  REAL GetDpiY() const;

  Status Clear(const Color& color);

  Status DrawImage(Image* image, INT x, INT y);
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
  Status DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height);
  Status DrawImage(Image* image, const Rect& dest);
  Status DrawImage(Image* image, const RectF& dest);
  Status DrawImage(Image* image, const Rect& dest, INT srcX, INT srcY, INT srcWidth, INT srcHeight, Unit srcUnit,
                   const ImageAttributes* attributes = nullptr, DrawImageAbort callback = nullptr,
                   void* callbackData = nullptr);
  Status DrawImage(Image* image, const RectF& dest, REAL srcX, REAL srcY, REAL srcWidth, REAL srcHeight,
                   Unit srcUnit, const ImageAttributes* attributes = nullptr, DrawImageAbort callback = nullptr,
                   void* callbackData = nullptr);

  Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height);
  Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
  Status FillRectangle(const Brush* brush, const Rect& rect);
  Status FillRectangle(const Brush* brush, const RectF& rect);
  Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height);
  Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height);
  Status DrawRectangle(const Pen* pen, const Rect& rect);
  Status DrawRectangle(const Pen* pen, const RectF& rect);
  Status FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height);
  Status FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
  Status FillEllipse(const Brush* brush, const Rect& rect);
  Status FillEllipse(const Brush* brush, const RectF& rect);
  Status DrawEllipse(const Pen* pen, INT x, INT y, INT width, INT height);
  Status DrawEllipse(const Pen* pen, REAL x, REAL y, REAL width, REAL height);
  Status DrawEllipse(const Pen* pen, const Rect& rect);
  Status DrawEllipse(const Pen* pen, const RectF& rect);
  // Angles in degrees, clockwise from the +x axis.
  Status DrawArc(const Pen* pen, INT x, INT y, INT width, INT height, REAL startAngle, REAL sweepAngle);
  Status DrawArc(const Pen* pen, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle);
  Status DrawArc(const Pen* pen, const Rect& rect, REAL startAngle, REAL sweepAngle);
  Status DrawArc(const Pen* pen, const RectF& rect, REAL startAngle, REAL sweepAngle);
  Status FillPie(const Brush* brush, INT x, INT y, INT width, INT height, REAL startAngle, REAL sweepAngle);
  Status FillPie(const Brush* brush, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle);
  Status FillPie(const Brush* brush, const Rect& rect, REAL startAngle, REAL sweepAngle);
  Status FillPie(const Brush* brush, const RectF& rect, REAL startAngle, REAL sweepAngle);
  Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2);
  Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
  Status DrawLine(const Pen* pen, const Point& a, const Point& b);
  Status DrawLine(const Pen* pen, const PointF& a, const PointF& b);
  Status FillPolygon(const Brush* brush, const Point* points, INT count);
  Status FillPolygon(const Brush* brush, const PointF* points, INT count);

  // Text: a length of -1 means up to the terminating zero.
  Status DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout, const StringFormat* format,
                    const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const StringFormat* format,
                    const Brush* brush);
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin, RectF* bounds) const;
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                       const StringFormat* format, RectF* bounds) const;
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                       const StringFormat* format, RectF* bounds, INT* codepointsFitted = nullptr,
                       INT* linesFilled = nullptr) const;

 private:
  // Runs draw with a cairo context for the target. Text calls it only when drawing, not when
  // measuring.
  Status Paint(const std::function<void(_cairo*)>& draw);
  Status Shape(const Brush* brush, const Pen* pen, REAL x, REAL y, REAL width, REAL height, int kind, REAL start,
               REAL sweep);
  // bounded tells a layout rectangle from a bare origin. A non-null measured selects measuring;
  // otherwise brush draws.
  Status Text(const WCHAR* text, INT length, const Font* font, const RectF& layout, bool bounded,
              const StringFormat* format, const Brush* brush, RectF* measured) const;

  HDC dc_ = nullptr;
  // Text checks this pointer to choose between 96 dpi and the DC's dpi.
  Image* image_ = nullptr;
  // Bilinear by default.
  InterpolationMode interpolation_ = InterpolationModeBilinear;
  // Smoothing is off by default.
  SmoothingMode smoothing_ = SmoothingModeNone;
  TextRenderingHint textHint_ = TextRenderingHintSystemDefault;
  // Mutable so that const calls such as MeasureString can record errors.
  mutable Status lastStatus_ = Ok;
};

}  // namespace Gdiplus
