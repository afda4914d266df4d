// Fonts as GDI objects and text on DCs: TextOut (top-left of the cell at the
// point), extents and metrics, and DrawText's lines, alignment, word breaks,
// ellipses and prefixes.
#include <cstring>

#include "w32internal/gdi32/device_context.h"
#include "w32internal/gdi32/fonts.h"

using namespace w32::gdi;

namespace {

bool DcFont(HDC dc, SizedFont* font) {
  std::shared_ptr<Dc> object = LookupDc(dc);
  if (object == nullptr || object->state.font == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return SizeLogFont(object->state.font->logFont, font);
}

// One line of text at (x, top of cell): background when opaque, glyphs,
// decorations; `advances` (when given) place the characters.
void DrawLine(cairo_t* cr, const DcState& s, const SizedFont& font, const std::u16string& text, int x, int top,
              const INT* advances = nullptr, bool background = true) {
  std::vector<cairo_glyph_t> glyphs;
  int width = LayoutText(font, text, &glyphs);
  if (advances != nullptr) {
    int at = 0;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      glyphs[i].x = at;
      at += advances[i];
    }
    width = at;
  }
  if (background && s.bkMode == OPAQUE) {
    cairo_rectangle(cr, x, top, width, font.ascent + font.descent);
    SetSource(cr, s.bkColor);
    cairo_fill(cr);
  }
  SetSource(cr, s.textColor);
  ShowGlyphs(cr, font, glyphs, x, top + font.ascent);
  const int thickness = std::max(1, static_cast<int>(font.em / 14));
  if (font.underline) {
    cairo_rectangle(cr, x, top + font.ascent + std::max(1, font.descent / 2), width, thickness);
    cairo_fill(cr);
  }
  if (font.strikeOut) {
    cairo_rectangle(cr, x, top + font.ascent - font.ascent / 3, width, thickness);
    cairo_fill(cr);
  }
}

// '&' marks the next character as a mnemonic: it is dropped ("&&" is one '&').
std::u16string StripPrefixes(const std::u16string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    else if (text[i] == u'&') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Tabs to spaces reaching the next stop, every eight average characters.
std::u16string ExpandTabs(const SizedFont& font, const std::u16string& text) {
  const int stop = std::max(1, 8 * font.averageWidth);
  std::u16string out, line;
  for (char16_t c : text) {
    if (c == u'\n') line.clear();
    if (c != u'\t') {
      out.push_back(c);
      if (c != u'\n') line.push_back(c);
      continue;
    }
    const int target = (LayoutText(font, line, nullptr) / stop + 1) * stop;
    do {
      out.push_back(u' ');
      line.push_back(u' ');
    } while (LayoutText(font, line, nullptr) < target);
  }
  return out;
}

// The longest start of `text` that fits `width` with "..." after it.
std::u16string WithEllipsis(const SizedFont& font, const std::u16string& text, int width, bool wordEnd) {
  if (LayoutText(font, text, nullptr) <= width) return text;
  std::u16string base = text;
  while (!base.empty()) {
    base.pop_back();
    if (wordEnd && !base.empty() && base.back() != u' ' && text[base.size()] != u' ') continue;
    std::u16string candidate = base;
    while (!candidate.empty() && candidate.back() == u' ') candidate.pop_back();
    candidate += u"...";
    if (LayoutText(font, candidate, nullptr) <= width) return candidate;
  }
  return u"...";
}

// The lines DrawText shows: explicit line ends, then word breaks at `width`.
std::vector<std::u16string> BreakLines(const SizedFont& font, const std::u16string& text, UINT format, int width) {
  std::vector<std::u16string> lines;
  if (format & DT_SINGLELINE) {
    std::u16string one;
    for (char16_t c : text) {
      if (c != u'\r' && c != u'\n') one.push_back(c);
    }
    lines.push_back(one);
    return lines;
  }
  std::u16string current;
  auto flush = [&](std::u16string& line) {
    if (!(format & DT_WORDBREAK) || LayoutText(font, line, nullptr) <= width) {
      lines.push_back(line);
      return;
    }
    // Greedy: as many words as fit; a word wider than the line stays whole.
    std::u16string out;
    size_t i = 0;
    while (i < line.size()) {
      size_t end = line.find(u' ', i);
      if (end == std::u16string::npos) end = line.size();
      const std::u16string word = line.substr(i, end - i);
      const std::u16string trial = out.empty() ? word : out + u" " + word;
      if (!out.empty() && LayoutText(font, trial, nullptr) > width) {
        lines.push_back(out);
        out = word;
      } else {
        out = trial;
      }
      i = end + 1;
    }
    lines.push_back(out);
  };
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\n') {
      if (!current.empty() && current.back() == u'\r') current.pop_back();
      flush(current);
      current.clear();
    } else {
      current.push_back(text[i]);
    }
  }
  return lines;
}

}  // namespace

HFONT CreateFontIndirectA(const LOGFONTA* logFont) {
  if (logFont == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto font = std::make_shared<Font>();
  font->logFont = *logFont;
  font->logFont.lfFaceName[LF_FACESIZE - 1] = '\0';
  return static_cast<HFONT>(Insert(font));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR face) {
  LOGFONTA lf{height,
              width,
              escapement,
              orientation,
              weight,
              static_cast<BYTE>(italic),
              static_cast<BYTE>(underline),
              static_cast<BYTE>(strikeOut),
              static_cast<BYTE>(charSet),
              static_cast<BYTE>(outPrecision),
              static_cast<BYTE>(clipPrecision),
              static_cast<BYTE>(quality),
              static_cast<BYTE>(pitchAndFamily),
              {}};
  if (face != nullptr) std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
  if (text == nullptr && length != 0) return FALSE;
  Canvas canvas(dc);
  if (!canvas.ok()) return FALSE;
  if (canvas.cr() == nullptr || length == 0) return TRUE;
  std::lock_guard<std::mutex> guard(FontLock());
  SizedFont font;
  if (!SizeLogFont(canvas.dc().state.font->logFont, &font)) return FALSE;
  DrawLine(canvas.cr(), canvas.dc().state, font, TextOf(text, length), x, y);
  return TRUE;
}

BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length,
                 const INT* advances) {
  if ((text == nullptr && length != 0) || length > 0x7FFFFFFF) return FALSE;
  Canvas canvas(dc);
  if (!canvas.ok()) return FALSE;
  cairo_t* cr = canvas.cr();
  if (cr == nullptr) return TRUE;
  const DcState& s = canvas.dc().state;
  if (rect != nullptr && (options & ETO_OPAQUE)) {
    cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    SetSource(cr, s.bkColor);
    cairo_fill(cr);
  }
  if (length == 0) return TRUE;
  cairo_save(cr);
  if (rect != nullptr && (options & ETO_CLIPPED)) {
    cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    cairo_clip(cr);
  }
  std::lock_guard<std::mutex> guard(FontLock());
  SizedFont font;
  const bool sized = SizeLogFont(s.font->logFont, &font);
  // One advance per character given: text of another code page could differ in length.
  const std::u16string wide = TextOf(text, static_cast<int>(length));
  if (sized) DrawLine(cr, s, font, wide, x, y, wide.size() == length ? advances : nullptr, !(options & ETO_OPAQUE));
  cairo_restore(cr);
  return sized ? TRUE : FALSE;
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size) {
  if (size == nullptr || (text == nullptr && length > 0)) return FALSE;
  std::lock_guard<std::mutex> guard(FontLock());
  SizedFont font;
  if (!DcFont(dc, &font)) return FALSE;
  size->cx = length == 0 ? 0 : LayoutText(font, TextOf(text, length), nullptr);
  size->cy = font.ascent + font.descent;
  return TRUE;
}

BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics) {
  if (metrics == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(FontLock());
  SizedFont font;
  if (!DcFont(dc, &font)) return FALSE;
  *metrics = TEXTMETRICA{};
  metrics->tmAscent = font.ascent;
  metrics->tmDescent = font.descent;
  metrics->tmHeight = font.ascent + font.descent;
  metrics->tmInternalLeading = std::max(0, metrics->tmHeight - static_cast<int>(font.em + 0.5));
  metrics->tmAveCharWidth = font.averageWidth;
  metrics->tmMaxCharWidth = font.maxWidth;
  metrics->tmWeight = font.weight;
  metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = GetDeviceCaps(dc, LOGPIXELSY);
  metrics->tmFirstChar = 0x20;
  metrics->tmLastChar = 0xFF;
  metrics->tmDefaultChar = '?';
  metrics->tmBreakChar = ' ';
  metrics->tmUnderlined = font.underline;
  metrics->tmStruckOut = font.strikeOut;
  metrics->tmPitchAndFamily = 0x06;  // variable pitch, TrueType
  return TRUE;
}

int GetTextFaceA(HDC dc, int size, LPSTR face) {
  std::shared_ptr<Dc> object = LookupDc(dc);
  if (object == nullptr || object->state.font == nullptr) return 0;
  const char* name = object->state.font->logFont.lfFaceName;
  const int length = static_cast<int>(strnlen(name, LF_FACESIZE));
  if (face == nullptr) return length + 1;
  if (size <= 0) return 0;
  const int copied = std::min(length, size - 1);
  std::memcpy(face, name, copied);
  face[copied] = '\0';
  return copied;
}

int DrawTextA(HDC dc, LPCSTR text, int length, LPRECT rect, UINT format) {
  if (rect == nullptr || (text == nullptr && length != 0)) return 0;
  std::u16string content = TextOf(text, length);
  if (!(format & DT_NOPREFIX)) content = StripPrefixes(content);
  Canvas canvas(dc);
  if (!canvas.ok()) return 0;
  std::lock_guard<std::mutex> guard(FontLock());
  SizedFont font;
  if (!SizeLogFont(canvas.dc().state.font->logFont, &font)) return 0;
  const int width = rect->right - rect->left;
  if (format & DT_EXPANDTABS) content = ExpandTabs(font, content);
  std::vector<std::u16string> lines = BreakLines(font, content, format, width);
  if (format & (DT_WORD_ELLIPSIS | DT_END_ELLIPSIS)) {
    for (auto& line : lines) line = WithEllipsis(font, line, width, (format & DT_WORD_ELLIPSIS) != 0);
  }
  const int lineHeight = font.ascent + font.descent;
  const int total = lineHeight * static_cast<int>(lines.size());
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const auto& line : lines) widest = std::max(widest, LayoutText(font, line, nullptr));
    if (!(format & DT_WORDBREAK) || widest > width) rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }
  int top = rect->top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (format & DT_BOTTOM) top = rect->bottom - lineHeight;
  }
  cairo_t* cr = canvas.cr();
  if (cr != nullptr) {
    cairo_save(cr);
    if (!(format & DT_NOCLIP)) {
      cairo_rectangle(cr, rect->left, rect->top, width, rect->bottom - rect->top);
      cairo_clip(cr);
    }
    int y = top;
    for (const auto& line : lines) {
      const int lineWidth = LayoutText(font, line, nullptr);
      int x = rect->left;
      if (format & DT_CENTER) x = rect->left + (width - lineWidth) / 2;
      else if (format & DT_RIGHT) x = rect->right - lineWidth;
      DrawLine(cr, canvas.dc().state, font, line, x, y);
      y += lineHeight;
    }
    cairo_restore(cr);
  }
  return top - rect->top + total;
}
