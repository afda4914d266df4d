// The skin's own small face, "standard 07_57": the application installs it
// from the skin folder's STAN0757.TTF and draws the shifter's level strip
// with it, whose cells have room for a narrow face only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace skin {

inline constexpr char kSkinFontFile[] = "STAN0757.TTF";
inline constexpr char kSkinFontFamily[] = "standard 07_57";

// A narrow sans face of the system's fonts (fonts-liberation's) under the
// skin's family name, shaped as a small pixel face (ShapeAsPixelFace). False with the reason
// when the system has none.
bool SkinFontBytes(std::vector<uint8_t>* bytes, std::string* error);

// `font` (a TrueType or OpenType file) with its names replaced: family
// `family`, style Regular; the other names (copyright, licence) kept. False
// when the file's table directory does not hold.
bool RenameFont(const std::vector<uint8_t>& font, const std::string& family, std::vector<uint8_t>* renamed);

// Adds `units` to every advance width of `font`; false when its tables do not hold.
bool WidenAdvances(std::vector<uint8_t>* font, uint32_t units);
// Small glyphs in a tall cell, as a pixel face draws them: the Windows
// ascent and descent make a cell of 4/3 em (the strip's 12-pixel cell
// holds a 9-pixel em), and each advance a pixel wider at that em, so that
// a glyph's ink ends before its advance (the strip fills a label's
// measured width behind it). False when the tables do not hold.
bool ShapeAsPixelFace(std::vector<uint8_t>* font);

}  // namespace skin
