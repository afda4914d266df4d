// Font files found and opened once, sized per use, and the layout of text
// from FreeType's hinted advances (no kerning, as GDI draws by default).
#include "w32internal/gdi32/fonts.h"

#include <fontconfig/fontconfig.h>
#include FT_TRUETYPE_TABLES_H
#include <cairo-ft.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "base/ansi_text.h"
#include "w32internal/gdi32/file_bytes.h"

namespace w32::gdi {
namespace {

struct OpenFace {
  // FreeType reads a memory face from this buffer without copying it. The shared pointer keeps the
  // buffer alive as long as the map's copy of the face.
  std::shared_ptr<std::vector<uint8_t>> bytes;  // a face read through the Win32 file calls
  FT_Face face = nullptr;
  cairo_font_face_t* cairoFace = nullptr;
};

// These caches last for the whole process. Nothing closes faces or removes entries, except
// AddFontResourceEx mappings in added.
struct FontFiles {
  FT_Library library = nullptr;
  std::map<std::string, OpenFace> open;              // by file path
  std::map<std::string, std::string> added;          // lower-case family -> machine file (AddFontResourceEx)
  std::map<std::string, std::string> matched;        // "family|bold|italic" -> file
};

FontFiles& Files() {
  // Created once and never freed. If FreeType fails to initialise, library stays null and every
  // Open returns null.
  static auto* files = [] {
    auto* f = new FontFiles;
    FT_Init_FreeType(&f->library);
    return f;
  }();
  return *files;
}

std::string Lower(std::string s) {
  // Lowers each byte separately with tolower, which fits the ASCII face names in the substitute
  // table.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A host file (fontconfig's answer), or with `windowsPath` a file of the machine.
OpenFace* Open(const std::string& path, bool windowsPath = false) {
  FontFiles& files = Files();
  // Machine files are cached under a "win:" prefix, so they cannot collide with host paths.
  // Failures are not cached and are tried again on the next call.
  const std::string key = (windowsPath ? "win:" : "") + path;
  auto it = files.open.find(key);
  if (it != files.open.end()) return &it->second;
  OpenFace face;
  if (files.library == nullptr) return nullptr;
  if (windowsPath) {
    face.bytes = std::make_shared<std::vector<uint8_t>>();
    // A machine file is read into memory with a 64 MiB cap. An empty file is refused.
    if (!ReadFileBytes(path.c_str(), face.bytes.get(), 64u << 20) || face.bytes->empty() ||
        FT_New_Memory_Face(files.library, face.bytes->data(), static_cast<FT_Long>(face.bytes->size()), 0,
                           &face.face) != 0) {
      return nullptr;
    }
  } else if (FT_New_Face(files.library, path.c_str(), 0, &face.face) != 0) {
    return nullptr;
  }
  face.cairoFace = cairo_ft_font_face_create_for_ft_face(face.face, 0);
  // The face is stored in a std::map, and map nodes never move, so the returned pointer stays
  // valid for the process.
  return &(files.open[key] = face);
}

std::string Match(const std::string& family, bool bold, bool italic) {
  // The key for bold italic DejaVu Sans is "DejaVu Sans|bi", and for regular it is "DejaVu Sans|".
  const std::string key = family + (bold ? "|b" : "|") + (italic ? "i" : "");
  FontFiles& files = Files();
  auto it = files.matched.find(key);
  if (it != files.matched.end()) return it->second;
  std::string path;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // fontconfig's configured and default substitutions are applied to the pattern before the match,
  // as FcFontMatch expects.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) path = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  // An empty path is cached too, so a family fontconfig cannot place is not queried again.
  return files.matched[key] = path;
}

// A font installed the way setup programs install one: a value "<face>
// (TrueType)" under the system's Fonts key naming the file (a bare name is in
// the Windows fonts folder). Empty when there is none.
std::string InstalledFontFile(const std::string& face) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0, KEY_READ,
                    &key) != ERROR_SUCCESS) {
    return {};
  }
  // The buffer is one byte larger than the size passed to the registry, so a value stored without
  // a terminator still ends in a zero. strnlen also keeps within size.
  char path[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH, type = 0;
  const std::string name = face + " (TrueType)";
  const LONG status = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(path), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) return {};
  std::string file(path, strnlen(path, size));
  // A value with no backslash and no drive colon is taken as a bare file name in the fonts folder.
  if (file.find('\\') == std::string::npos && file.find(':') == std::string::npos) file = "C:\\Windows\\Fonts\\" + file;
  return file;
}

// The file for `face`; `substitute` is the table's entry when it stands in.
std::string FileFor(const std::string& face, bool bold, bool italic, const FontSubstitute** substitute) {
  *substitute = nullptr;
  // The order of lookup is: fonts added through AddFontResourceEx, then the substitute table, then
  // the registry, then the fallback family. Machine files come back with the "win:" prefix.
  const std::string lower = Lower(face);
  auto added = Files().added.find(lower);
  if (added != Files().added.end()) return "win:" + added->second;
  for (size_t i = 0; i < kFontSubstituteCount; ++i) {
    if (lower == kFontSubstitutes[i].face) {
      *substitute = &kFontSubstitutes[i];
      return Match(kFontSubstitutes[i].family, bold, italic);
    }
  }
  const std::string installed = face.empty() ? std::string() : InstalledFontFile(face);
  if (!installed.empty()) return "win:" + installed;
  return Match(kFallbackFamily, bold, italic);
}

// Ascent and descent in font units: the OS/2 Windows metrics where the font has them.
void VerticalUnits(FT_Face face, double* ascent, double* descent) {
  // The Windows ascent and descent are used only when they add up to more than zero. FreeType's
  // descender is negative, so it is negated.
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 != nullptr && os2->usWinAscent + os2->usWinDescent > 0) {
    *ascent = os2->usWinAscent;
    *descent = os2->usWinDescent;
  } else {
    *ascent = face->ascender;
    *descent = -face->descender;
  }
}

}  // namespace

}  // namespace w32::gdi

// fontconfig 2.14 loses a few bytes while it parses its configuration files,
// once per process; the leak checker of sanitizer builds is told so (narrowly,
// by library) instead of failing every program that draws text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace w32::gdi {

// Guards the font caches. It is never freed, so it stays usable during process exit.
std::mutex& FontLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

bool SizeFont(const std::string& faceName, bool bold, bool italic, double em, SizedFont* font) {
  const FontSubstitute* substitute = nullptr;
  std::string path = FileFor(faceName, bold, italic, &substitute);
  const bool added = path.rfind("win:", 0) == 0;
  // A "win:" path loses its prefix and is opened through the Win32 file calls.
  OpenFace* face = path.empty() ? nullptr : Open(added ? path.substr(4) : path, added);
  // If the chosen file cannot be opened, the fallback family is matched and used instead.
  if (face == nullptr) face = Open(Match(kFallbackFamily, bold, italic));
  if (face == nullptr) return false;
  font->face = face->face;
  font->cairoFace = face->cairoFace;
  font->em = std::max(1.0, em);
  font->family = face->face->family_name != nullptr ? face->face->family_name : "";
  // If the face reports no units per em, 2048 is assumed.
  const double upem = face->face->units_per_EM > 0 ? face->face->units_per_EM : 2048;
  if (substitute != nullptr && substitute->unitsPerEm > 0) {
    // The Windows face's cell, to the nearest pixel as GDI gives it (Tahoma
    // at 11 pixels: 11 + 2).
    const double units = substitute->unitsPerEm;
    // For Tahoma at em 11: 2049*11/2048 rounds to 11 and 423*11/2048 rounds to 2, and cellPerEm is
    // 2472/2048, about 1.207.
    font->ascent = static_cast<int>(std::lround(substitute->winAscent * font->em / units));
    font->descent = static_cast<int>(std::lround(substitute->winDescent * font->em / units));
    font->cellPerEm = (substitute->winAscent + substitute->winDescent) / units;
  } else {
    double ascent = 0, descent = 0;
    VerticalUnits(face->face, &ascent, &descent);
    // Other faces round each part up to a whole pixel.
    font->ascent = static_cast<int>(std::ceil(ascent * font->em / upem));
    font->descent = static_cast<int>(std::ceil(descent * font->em / upem));
    font->cellPerEm = (ascent + descent) / upem;
  }
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face->face, FT_SFNT_OS2));
  // A face without an OS/2 table counts half an em as its average width.
  font->averageWidth = static_cast<int>(std::lround((os2 != nullptr ? os2->xAvgCharWidth : upem / 2) * font->em / upem));
  font->maxWidth = static_cast<int>(std::lround(face->face->max_advance_width * font->em / upem));
  font->weight = bold ? FW_BOLD : FW_NORMAL;
  // At 72 dpi one point is one pixel, so em is the pixel size in 26.6 fixed point; em 11 gives
  // 704.
  FT_Set_Char_Size(face->face, 0, static_cast<FT_F26Dot6>(std::lround(font->em * 64)), 72, 72);
  return true;
}

bool SizeLogFont(const LOGFONTA& logFont, SizedFont* font) {
  char name[LF_FACESIZE + 1] = {};
  std::memcpy(name, logFont.lfFaceName, LF_FACESIZE);
  // Any weight of 600 or more is drawn bold.
  const bool bold = logFont.lfWeight >= 600, italic = logFont.lfItalic != 0;
  double em = logFont.lfHeight < 0 ? -static_cast<double>(logFont.lfHeight) : 0;
  if (logFont.lfHeight >= 0) {
    // A cell height: the em that makes ascent + descent that tall.
    if (!SizeFont(name, bold, italic, 12, font)) return false;
    const double cell = logFont.lfHeight == 0 ? 16 : logFont.lfHeight;
    // For a cell of 13 pixels with Tahoma's ratio of about 1.207, 13/1.207 is about 10.77, so em
    // is 11. A zero height asks for a 16-pixel cell.
    em = std::floor(cell / font->cellPerEm + 0.5);
  }
  if (!SizeFont(name, bold, italic, em, font)) return false;
  font->underline = logFont.lfUnderline != 0;
  font->strikeOut = logFont.lfStrikeOut != 0;
  font->antialias = logFont.lfQuality != NONANTIALIASED_QUALITY;
  // The reported weight is the requested one, while the face is chosen only as bold or not bold.
  if (logFont.lfWeight != FW_DONTCARE) font->weight = logFont.lfWeight;
  return true;
}

int LayoutText(const SizedFont& font, const std::u16string& text, std::vector<cairo_glyph_t>* glyphs) {
  // The size is set again here because one FT_Face is shared by every size that uses the file.
  FT_Set_Char_Size(font.face, 0, static_cast<FT_F26Dot6>(std::lround(font.em * 64)), 72, 72);
  int x = 0;
  for (char16_t c : text) {
    // Characters below 0x20 are skipped entirely: they add no glyph and no advance.
    if (c < 0x20) continue;  // control characters take no room
    const FT_UInt index = FT_Get_Char_Index(font.face, c);
    if (glyphs != nullptr) glyphs->push_back({index, static_cast<double>(x), 0});
    // Each advance is rounded separately from 26.6 to whole pixels; 416 (6.5 pixels) gives 7. A
    // glyph that fails to load still appears in glyphs, but it adds no width.
    if (FT_Load_Glyph(font.face, index, FT_LOAD_DEFAULT) == 0) x += static_cast<int>((font.face->glyph->advance.x + 32) >> 6);
  }
  return x;
}

// The glyph positions are shifted in place, so calling this twice on the same vector moves the
// glyphs twice.
void ShowGlyphs(cairo_t* cr, const SizedFont& font, std::vector<cairo_glyph_t>& glyphs, double x, double baseline) {
  for (cairo_glyph_t& g : glyphs) {
    g.x += x;
    g.y += baseline;
  }
  cairo_set_font_face(cr, font.cairoFace);
  cairo_set_font_size(cr, font.em);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, font.antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  // Hinted metrics keep cairo's spacing in line with the rounded advances LayoutText measured.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
}

std::u16string TextOf(LPCSTR text, int length) {
  if (text == nullptr) return {};
  // A negative length means the text is zero-terminated.
  const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  return w32::detail::AnsiToWide(std::string_view(text, n));
}

}  // namespace w32::gdi

using namespace w32::gdi;

int AddFontResourceExA(LPCSTR path, DWORD, PVOID) {
  // The file is registered under its lower-cased family name, replacing any earlier file for that
  // family. The face stays open in the cache.
  if (path == nullptr) return 0;
  std::lock_guard<std::mutex> guard(FontLock());
  OpenFace* face = Open(path, true);
  if (face == nullptr || face->face->family_name == nullptr) return 0;
  // FileFor checks this map before the substitute table, so an added font wins over a substitute
  // of the same name.
  Files().added[Lower(face->face->family_name)] = path;
  return 1;
}

// Removes only the first mapping whose path matches exactly, by string comparison. The face
// already opened stays in the cache.
BOOL RemoveFontResourceExA(LPCSTR path, DWORD, PVOID) {
  if (path == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(FontLock());
  auto& added = Files().added;
  for (auto it = added.begin(); it != added.end(); ++it) {
    if (it->second == path) {
      added.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}
