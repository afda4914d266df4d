// GDI+ text: families and fonts by name (through gdi32's font table), string
// formats, and strings laid out in lines (word-wrapped in a layout rectangle,
// aligned near, centre or far each way), measured and drawn alike.
#include <cmath>
#include <cstring>

#include "base/ansi_text.h"
#include "pixels.h"
#include "w32internal/gdi32/device_context.h"
#include "w32internal/gdi32/fonts.h"

namespace Gdiplus {
namespace {

// A null name gives an empty string, which the FontFamily and Font constructors then reject with
// InvalidParameter.
std::string NameOf(const WCHAR* name) { return name == nullptr ? std::string() : w32::detail::WideToAnsi(name); }

// A negative length reads up to the terminating zero. Otherwise exactly length UTF-16 units are
// copied, zeros included. Null text gives an empty string.
std::u16string TextOf(const WCHAR* text, INT length) {
  if (text == nullptr) return {};
  if (length < 0) return std::u16string(text);
  return std::u16string(text, static_cast<size_t>(length));
}

// Lines at `width` (0: no wrapping), breaking between words.
std::vector<std::u16string> Lines(const w32::gdi::SizedFont& font, const std::u16string& text, double width) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  // Each '\n' ends a paragraph, so text ending in '\n' gets a last empty line. Empty text still
  // yields one empty line, so the result is never an empty vector.
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string paragraph = text.substr(start, end - start);
    // A trailing '\r' is dropped so that "\r\n" breaks like "\n".
    if (!paragraph.empty() && paragraph.back() == u'\r') paragraph.pop_back();
    // A paragraph that fits, or any paragraph when width is 0 or less, stays whole as one line.
    if (width <= 0 || w32::gdi::LayoutText(font, paragraph, nullptr) <= width) {
      lines.push_back(paragraph);
    } else {
      std::u16string line;
      size_t i = 0;
      // Greedy fill: a word joins the line while the joined text measures within width. With width
      // 100 and words 60 and 50 wide, "w1 w2" is too wide, so w2 starts a new line. A word wider
      // than width still gets its own line, since an empty line accepts any word.
      while (i <= paragraph.size()) {
        size_t next = paragraph.find(u' ', i);
        if (next == std::u16string::npos) next = paragraph.size();
        const std::u16string word = paragraph.substr(i, next - i);
        const std::u16string trial = line.empty() ? word : line + u" " + word;
        if (!line.empty() && w32::gdi::LayoutText(font, trial, nullptr) > width) {
          lines.push_back(line);
          line = word;
        } else {
          line = trial;
        }
        // Steps past the space. When next is the paragraph's size, i becomes larger than that size
        // and the loop ends.
        i = next + 1;
      }
      lines.push_back(line);
    }
    start = end + 1;
  }
  return lines;
}

// Example with origin 10, room 100 and size 40: near gives 10, centre gives 40, far gives 70. With
// room 0, centre gives -10 and far gives -30.
double Aligned(StringAlignment align, double origin, double room, double size) {
  switch (align) {
    case StringAlignmentCenter: return origin + (room - size) / 2;
    case StringAlignmentFar: return origin + room - size;
    default: return origin;
  }
}

}  // namespace

// A null or empty name leaves the family unavailable and records InvalidParameter. The collection
// argument is ignored.
FontFamily::FontFamily(const WCHAR* name, const FontCollection*) : name_(NameOf(name)) {
  if (name_.empty()) lastStatus_ = InvalidParameter;
}

// Copies at most LF_FACESIZE - 1 units plus a terminating zero, so name must hold LF_FACESIZE
// WCHARs. Longer names are cut.
Status FontFamily::GetFamilyName(WCHAR* name, LANGID) const {
  if (name == nullptr) return lastStatus_ = InvalidParameter;
  const std::u16string wide = w32::detail::AnsiToWide(name_);
  const size_t n = std::min<size_t>(wide.size(), LF_FACESIZE - 1);
  std::memcpy(name, wide.data(), n * sizeof(WCHAR));
  name[n] = 0;
  return Ok;
}

// Copies the family's name, so the FontFamily need not outlive the Font. A null family gives an
// empty name.
Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit)
    : family_(family != nullptr ? family->name_ : std::string()), size_(emSize), style_(style), unit_(unit) {
  // Written as !(emSize > 0) so that NaN is rejected along with zero and negative sizes.
  if (family_.empty() || !(emSize > 0)) lastStatus_ = InvalidParameter;
}

Font::Font(const WCHAR* familyName, REAL emSize, INT style, Unit unit, const FontCollection*)
    : family_(NameOf(familyName)), size_(emSize), style_(style), unit_(unit) {
  if (family_.empty() || !(emSize > 0)) lastStatus_ = InvalidParameter;
}

Font::Font(HDC, const LOGFONTA* logFont) : size_(0), style_(FontStyleRegular), unit_(UnitPixel) {
  if (logFont == nullptr) {
    lastStatus_ = InvalidParameter;
    return;
  }
  // One byte larger than the face field, so the copy is zero-terminated even when lfFaceName fills
  // all LF_FACESIZE bytes.
  char face[LF_FACESIZE + 1] = {};
  std::memcpy(face, logFont->lfFaceName, LF_FACESIZE);
  family_ = face;
  // Guards gdi32's font table during SizeLogFont, as Text does around SizeFont.
  std::lock_guard<std::mutex> guard(w32::gdi::FontLock());
  w32::gdi::SizedFont sized;
  // On failure the face is cleared so that IsAvailable reports false.
  if (family_.empty() || !w32::gdi::SizeLogFont(*logFont, &sized)) {
    family_.clear();
    lastStatus_ = InvalidParameter;
    return;
  }
  // The em height comes back in pixels, matching the UnitPixel set in the initialiser.
  size_ = static_cast<REAL>(sized.em);
  // Weights from FW_BOLD upward, such as 700 or 800, set Bold. Lighter weights stay regular.
  if (logFont->lfWeight >= FW_BOLD) style_ |= FontStyleBold;
  if (logFont->lfItalic) style_ |= FontStyleItalic;
  if (logFont->lfUnderline) style_ |= FontStyleUnderline;
  if (logFont->lfStrikeOut) style_ |= FontStyleStrikeout;
}

namespace {
// Any failure, including a short read from GetObjectA, yields a zeroed LOGFONTA. Its empty face
// name makes the delegated constructor report InvalidParameter.
LOGFONTA LogFontOf(HGDIOBJ font) {
  LOGFONTA lf{};
  if (font == nullptr || GetObjectA(font, sizeof(lf), &lf) != static_cast<int>(sizeof(lf))) lf = LOGFONTA{};
  return lf;
}
}  // namespace

// The temporary from LogFontOf lives to the end of the full-expression, which covers the delegated
// constructor call, so the pointer stays valid while it is read.
Font::Font(HDC dc, HFONT font) : Font(dc, &static_cast<const LOGFONTA&>(LogFontOf(font))) {}

Font::Font(HDC dc) : Font(dc, &static_cast<const LOGFONTA&>(LogFontOf(GetCurrentObject(dc, OBJ_FONT)))) {}

// These setters store the value unchecked and always return Ok.
Status StringFormat::SetAlignment(StringAlignment align) {
  align_ = align;
  return Ok;
}
Status StringFormat::SetLineAlignment(StringAlignment align) {
  lineAlign_ = align;
  return Ok;
}
Status StringFormat::SetFormatFlags(INT flags) {
  flags_ = flags;
  return Ok;
}

Status Graphics::Text(const WCHAR* text, INT length, const Font* font, const RectF& layout, bool bounded,
                      const StringFormat* format, const Brush* brush, RectF* measured) const {
  // Only a SolidBrush can paint here. Any other brush type counts as no brush.
  const auto* solid = dynamic_cast<const SolidBrush*>(brush);
  // Drawing needs a solid brush and measuring needs an output rectangle. Having neither gives
  // InvalidParameter.
  if (text == nullptr || font == nullptr || !font->IsAvailable() || (measured == nullptr && solid == nullptr)) {
    return lastStatus_ = InvalidParameter;
  }
  // Image targets use 96 dpi. DC targets use the DC's vertical dpi.
  const double dpi = image_ != nullptr ? 96.0 : GetDpiY();
  double em = font->size_;
  // Converts the em size to pixels: 12 points at 96 dpi give 12 * 96 / 72 = 16. Pixel, World,
  // Display and Document sizes are used unchanged.
  if (font->unit_ == UnitPoint) em = font->size_ * dpi / 72;
  else if (font->unit_ == UnitInch) em = font->size_ * dpi;
  else if (font->unit_ == UnitMillimeter) em = font->size_ * dpi / 25.4;
  // Held until return, which covers both measuring and the paint callback that reads sized.
  std::lock_guard<std::mutex> guard(w32::gdi::FontLock());
  w32::gdi::SizedFont sized;
  if (!w32::gdi::SizeFont(font->family_, (font->style_ & FontStyleBold) != 0, (font->style_ & FontStyleItalic) != 0, em,
                          &sized)) {
    return lastStatus_ = FontFamilyNotFound;
  }
  // Both single-bit hints turn antialiasing off. Every other hint, including the default, keeps it
  // on.
  sized.antialias = textHint_ != TextRenderingHintSingleBitPerPixelGridFit && textHint_ != TextRenderingHintSingleBitPerPixel;
  // Wrapping needs a bounded layout with positive width and no NoWrap flag.
  const bool wrap = bounded && layout.Width > 0 && !(format != nullptr && (format->GetFormatFlags() & StringFormatFlagsNoWrap));
  const std::vector<std::u16string> lines = Lines(sized, TextOf(text, length), wrap ? layout.Width : 0);
  // Lines are spaced by ascent plus descent, with no extra leading. Three lines with ascent 12 and
  // descent 4 take 48 pixels.
  const int lineHeight = sized.ascent + sized.descent;
  std::vector<int> widths;
  int widest = 0;
  // Each line's width is kept for aligning it when painting. The widest line sets the measured
  // width.
  for (const auto& line : lines) widest = std::max(widest, widths.emplace_back(w32::gdi::LayoutText(sized, line, nullptr)));
  const double height = static_cast<double>(lineHeight) * lines.size();
  const StringAlignment align = format != nullptr ? format->GetAlignment() : StringAlignmentNear;
  const StringAlignment lineAlign = format != nullptr ? format->GetLineAlignment() : StringAlignmentNear;
  // Without a layout rectangle, the origin is the point the alignment refers to.
  const double roomX = bounded ? layout.Width : 0, roomY = bounded ? layout.Height : 0;
  const double top = Aligned(lineAlign, layout.Y, roomY, height);
  // Measuring returns here, before any painting. The box is placed by the same alignment that
  // drawing uses.
  if (measured != nullptr) {
    *measured = RectF(static_cast<REAL>(Aligned(align, layout.X, roomX, widest)), static_cast<REAL>(top),
                      static_cast<REAL>(widest), static_cast<REAL>(height));
    return Ok;
  }
  // Paint is non-const while Text is const, hence the cast.
  return const_cast<Graphics*>(this)->Paint([&](cairo_t* cr) {
    // Only a bounded layout with positive width and height clips. Text from a point is never
    // clipped.
    if (bounded && layout.Width > 0 && layout.Height > 0) {
      cairo_rectangle(cr, layout.X, layout.Y, layout.Width, layout.Height);
      cairo_clip(cr);
    }
    const Color c = solid->color_;
    cairo_set_source_rgba(cr, c.GetR() / 255.0, c.GetG() / 255.0, c.GetB() / 255.0, c.GetA() / 255.0);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::vector<cairo_glyph_t> glyphs;
      w32::gdi::LayoutText(sized, lines[i], &glyphs);
      const double x = Aligned(align, layout.X, roomX, widths[i]);
      // Positions are rounded to whole pixels, and each baseline sits ascent below its line's top.
      // Example: line index 2 with top 10.4, lineHeight 16 and ascent 12 has its baseline at 10 +
      // 32 + 12 = 54.
      w32::gdi::ShowGlyphs(cr, sized, glyphs, std::round(x), std::round(top) + lineHeight * static_cast<double>(i) + sized.ascent);
    }
  });
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                            const StringFormat* format, const Brush* brush) {
  return Text(text, length, font, layout, true, format, brush, nullptr);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush) {
  // A point becomes a zero-size rectangle with bounded false, so nothing wraps or clips.
  return Text(text, length, font, RectF(origin.X, origin.Y, 0, 0), false, nullptr, brush, nullptr);
}

Status Graphics::DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                            const StringFormat* format, const Brush* brush) {
  return Text(text, length, font, RectF(origin.X, origin.Y, 0, 0), false, format, brush, nullptr);
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               RectF* bounds) const {
  // Rejected up front; Text would otherwise see neither a brush nor an output.
  if (bounds == nullptr) return lastStatus_ = InvalidParameter;
  return Text(text, length, font, RectF(origin.X, origin.Y, 0, 0), false, nullptr, nullptr, bounds);
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                               const StringFormat* format, RectF* bounds) const {
  if (bounds == nullptr) return lastStatus_ = InvalidParameter;
  return Text(text, length, font, RectF(origin.X, origin.Y, 0, 0), false, format, nullptr, bounds);
}

Status Graphics::MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                               const StringFormat* format, RectF* bounds, INT* codepointsFitted,
                               INT* linesFilled) const {
  if (bounds == nullptr) return lastStatus_ = InvalidParameter;
  const Status status = Text(text, length, font, layout, true, format, nullptr, bounds);
  // Set to the full UTF-16 length of the text whatever status Text returned, e.g. 5 for u"hello"
  // with length -1.
  if (codepointsFitted != nullptr) *codepointsFitted = static_cast<INT>(TextOf(text, length).size());
  if (linesFilled != nullptr) {
    RectF one;
    // One line's height comes from measuring "X" unbounded. The rounded ratio gives the line
    // count, e.g. 48 / 16 gives 3, or 0 when that height is not positive.
    Text(u"X", 1, font, RectF(0, 0, 0, 0), false, nullptr, nullptr, &one);
    *linesFilled = one.Height > 0 ? static_cast<INT>(std::lround(bounds->Height / one.Height)) : 0;
  }
  return status;
}

}  // namespace Gdiplus
