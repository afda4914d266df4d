// Fonts for GDI and GDI+: a face name resolved to a font file (fonts added by
// AddFontResourceEx, then the substitutes, then fontconfig), opened once with
// FreeType, and text laid out with FreeType's hinted advances and drawn by
// cairo at those places, so measuring and drawing always agree.
#pragma once
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace w32::gdi {

struct FontSubstitute {
  const char* face;  // lower case
  const char* family;
  // The Windows face's own ascent and descent over its em (OS/2 usWinAscent,
  // usWinDescent, unitsPerEm), where the stand-in's differ: the cell a height
  // asks for and the line height are then the Windows face's. 0: the stand-in's.
  int winAscent = 0;
  int winDescent = 0;
  int unitsPerEm = 0;
};
extern const FontSubstitute kFontSubstitutes[];
extern const size_t kFontSubstituteCount;
extern const char* const kFallbackFamily;

// FreeType faces are shared: every use below is made under this lock.
std::mutex& FontLock();

struct SizedFont {
  FT_Face face = nullptr;
  cairo_font_face_t* cairoFace = nullptr;
  double em = 0;  // pixels
  int ascent = 0;
  int descent = 0;
  double cellPerEm = 1;  // ascent + descent over the em, unrounded
  int averageWidth = 0;
  int maxWidth = 0;
  bool underline = false;
  bool strikeOut = false;
  bool antialias = true;
  LONG weight = FW_NORMAL;
  std::string family;
};

// Under FontLock. False when no font file can be opened at all.
bool SizeFont(const std::string& face, bool bold, bool italic, double em, SizedFont* font);
// GDI's rule: a negative height is the em size, a positive one the cell
// (ascent + descent), 0 a default cell.
bool SizeLogFont(const LOGFONTA& logFont, SizedFont* font);

// Glyphs of `text` from x = 0 on the baseline y = 0; returns the advance width.
int LayoutText(const SizedFont& font, const std::u16string& text, std::vector<cairo_glyph_t>* glyphs);
void ShowGlyphs(cairo_t* cr, const SizedFont& font, std::vector<cairo_glyph_t>& glyphs, double x, double baseline);

// ANSI text (the process code page) to UTF-16.
std::u16string TextOf(LPCSTR text, int length);

}  // namespace w32::gdi
