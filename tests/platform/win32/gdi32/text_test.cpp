// Text on DCs: extents and metrics against FreeType's own figures for the
// installed face, the point-size rule at two DPIs, where TextOut and
// DrawText put their ink, word breaks, ellipses and measuring.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstring>
#include <string>

#include "tests/platform/win32/gdi32/gdi_test_support.h"

namespace {

using ktest::GdiTest;
using ktest::MemoryCanvas;

class TextTest : public GdiTest {};

HFONT MakeFont(const char* face, int height, int weight = FW_NORMAL) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfCharSet = DEFAULT_CHARSET;
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

// What FreeType says of `text` in `family` at `em` pixels: the sum of the
// hinted advances, and the cell from the OS/2 Windows ascent and descent.
SIZE FreeTypeExtent(const char* text, int em, bool bold = false, const char* family = "DejaVu Sans") {
  const std::string name = std::string(family) + (bold ? ":bold" : "");
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* file = nullptr;
  FcPatternGetString(match, FC_FILE, 0, &file);
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(library, reinterpret_cast<const char*>(file), 0, &face), 0);
  FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  FT_Set_Char_Size(face, 0, em * 64, 72, 72);
  SIZE size{0, 0};
  for (const char* c = text; *c != '\0'; ++c) {
    FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_DEFAULT);
    size.cx += static_cast<LONG>((face->glyph->advance.x + 32) >> 6);
  }
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  size.cy = static_cast<LONG>(std::ceil(os2->usWinAscent * em / double(face->units_per_EM)) +
                              std::ceil(os2->usWinDescent * em / double(face->units_per_EM)));
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return size;
}

// Tahoma, the skin's face, stands as Liberation Sans (its widths are about
// Tahoma's) in Tahoma's own cell: its Windows ascent and descent, 2049 and
// 423 of 2048, each to the nearest pixel.
constexpr char kTahomaStandIn[] = "Liberation Sans";
LONG TahomaCell(int em) { return std::lround(2049.0 * em / 2048) + std::lround(423.0 * em / 2048); }

TEST_F(TextTest, ExtentsAreFreeTypesAdvancesAndCell) {
  struct Case {
    const char* face;
    int em;
    int weight;
    const char* text;
    const char* family;
    LONG cell;  // 0: the family's own
  };
  const Case cases[] = {
      {"Tahoma", 12, FW_NORMAL, "Volume 100%", kTahomaStandIn, TahomaCell(12)},
      {"Tahoma", 11, FW_BOLD, "7.1 Virtual Speaker Shifter", kTahomaStandIn, 13},
      {"Arial", 16, FW_BOLD, "Kestrel", "DejaVu Sans", 0},
      {"MS Sans Serif", 11, FW_NORMAL, "W.i.d.e m", "DejaVu Sans", 0},
      {"No Such Face", 20, FW_NORMAL, "fallback", "DejaVu Sans", 0},
  };
  MemoryCanvas canvas(4, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    HFONT font = MakeFont(c.face, -c.em, c.weight);
    HGDIOBJ old = SelectObject(canvas.dc(), font);
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc(), c.text, static_cast<int>(std::strlen(c.text)), &size));
    SIZE expected = FreeTypeExtent(c.text, c.em, c.weight == FW_BOLD, c.family);
    if (c.cell != 0) expected.cy = c.cell;
    EXPECT_EQ(size.cx, expected.cx);
    EXPECT_EQ(size.cy, expected.cy);
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(canvas.dc(), &tm));
    EXPECT_EQ(tm.tmHeight, expected.cy);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    SelectObject(canvas.dc(), old);
    DeleteObject(font);
  }
}

// Tahoma's cells as Windows gives them: 8 points (11 pixels) is 11 above
// the baseline and 2 below, and a cell asked for is that em's cell.
TEST_F(TextTest, TahomaKeepsItsWindowsCell) {
  MemoryCanvas canvas(4, 4);
  struct Case {
    int height;  // LOGFONT's: negative an em, positive a cell
    LONG ascent, descent;
  };
  for (const Case& c : {Case{-11, 11, 2}, Case{13, 11, 2}, Case{-13, 13, 3}, Case{16, 13, 3}}) {
    for (const int weight : {FW_NORMAL, FW_BOLD}) {
      SCOPED_TRACE(testing::Message() << "height " << c.height << " weight " << weight);
      HFONT font = MakeFont("Tahoma", c.height, weight);
      HGDIOBJ old = SelectObject(canvas.dc(), font);
      TEXTMETRICA tm{};
      ASSERT_TRUE(GetTextMetricsA(canvas.dc(), &tm));
      EXPECT_EQ(tm.tmAscent, c.ascent);
      EXPECT_EQ(tm.tmDescent, c.descent);
      SIZE size{};
      ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc(), "Shifter", 7, &size));
      EXPECT_EQ(size.cy, c.ascent + c.descent);
      EXPECT_EQ(size.cx, FreeTypeExtent("Shifter", c.ascent, weight == FW_BOLD, kTahomaStandIn).cx);
      SelectObject(canvas.dc(), old);
      DeleteObject(font);
    }
  }
}

TEST_F(TextTest, PointSizesFollowTheScreenDpi) {
  // The application's rule: height = -MulDiv(points, LOGPIXELSY, 72).
  for (const int dpi : {96, 120}) {
    w32sim::SetScreenDpi(dpi);
    MemoryCanvas canvas(4, 4);
    const int pixels = MulDiv(9, GetDeviceCaps(canvas.dc(), LOGPIXELSY), 72);
    EXPECT_EQ(pixels, dpi == 96 ? 12 : 15);
    HFONT font = MakeFont("Tahoma", -pixels);
    HGDIOBJ old = SelectObject(canvas.dc(), font);
    SIZE size{};
    GetTextExtentPoint32A(canvas.dc(), "Tresk", 5, &size);
    EXPECT_EQ(size.cx, FreeTypeExtent("Tresk", pixels, false, kTahomaStandIn).cx);
    SelectObject(canvas.dc(), old);
    DeleteObject(font);
  }
  // A positive height is the cell.
  MemoryCanvas canvas(4, 4);
  HFONT cell = MakeFont("Tahoma", 20);
  HGDIOBJ old = SelectObject(canvas.dc(), cell);
  TEXTMETRICA tm{};
  GetTextMetricsA(canvas.dc(), &tm);
  EXPECT_NEAR(tm.tmHeight, 20, 1);
  SelectObject(canvas.dc(), old);
  DeleteObject(cell);
}

TEST_F(TextTest, TextOutInksInsideItsCellInTheTextColour) {
  MemoryCanvas canvas(120, 40);
  HFONT font = MakeFont("Tahoma", -16);
  HGDIOBJ old = SelectObject(canvas.dc(), font);
  SetBkMode(canvas.dc(), TRANSPARENT);
  SetTextColor(canvas.dc(), RGB(0, 0, 0));
  ASSERT_TRUE(TextOutA(canvas.dc(), 10, 8, "Hello", 5));
  SIZE size{};
  GetTextExtentPoint32A(canvas.dc(), "Hello", 5, &size);
  const RECT ink = canvas.InkBox();
  EXPECT_GE(ink.left, 10);
  EXPECT_LE(ink.left, 12);
  EXPECT_GE(ink.top, 8);
  EXPECT_LE(ink.right, 10 + size.cx);
  EXPECT_GT(ink.right, 10 + size.cx - 4);
  EXPECT_LE(ink.bottom, 8 + size.cy);
  // Opaque mode fills the cell with the background colour.
  SetBkMode(canvas.dc(), OPAQUE);
  SetBkColor(canvas.dc(), RGB(0, 0, 255));
  TextOutA(canvas.dc(), 10, 8, "Hello", 5);
  EXPECT_EQ(canvas.At(10, 8), RGB(0, 0, 255));
  EXPECT_EQ(canvas.At(10 + size.cx - 1, 8 + size.cy - 1), RGB(0, 0, 255));
  EXPECT_EQ(canvas.At(10 + size.cx, 8), RGB(255, 255, 255));
  SelectObject(canvas.dc(), old);
  DeleteObject(font);
}

TEST_F(TextTest, ExtTextOutFillsItsRectangleAndPlacesCharacters) {
  MemoryCanvas canvas(60, 30);
  SetBkMode(canvas.dc(), TRANSPARENT);  // ETO_OPAQUE fills all the same, as FillSolidRect relies on
  SetBkColor(canvas.dc(), RGB(0, 200, 0));
  const RECT box{5, 6, 25, 16};
  ASSERT_TRUE(ExtTextOutA(canvas.dc(), 0, 0, ETO_OPAQUE, &box, "", 0, nullptr));
  EXPECT_EQ(canvas.Mismatches(RGB(0, 200, 0), [&](int x, int y) { return PtInRect(&box, POINT{x, y}) != FALSE; }), 0);
  // Two narrow letters forty pixels apart.
  MemoryCanvas spaced(80, 30);
  HFONT font = MakeFont("Tahoma", -14);
  HGDIOBJ old = SelectObject(spaced.dc(), font);
  SetBkMode(spaced.dc(), TRANSPARENT);
  const INT advances[2] = {40, 40};
  ASSERT_TRUE(ExtTextOutA(spaced.dc(), 2, 2, 0, nullptr, "ll", 2, advances));
  const RECT ink = spaced.InkBox();
  EXPECT_GE(ink.right - ink.left, 40);
  EXPECT_LE(ink.right - ink.left, 46);
  SelectObject(spaced.dc(), old);
  DeleteObject(font);
}

TEST_F(TextTest, DrawTextAlignsWithinItsRectangle) {
  struct Case {
    UINT format;
    int expectLeft;  // -1: centred
    int expectTop;   // -1: centred
  };
  const RECT box{20, 10, 180, 70};
  const Case cases[] = {
      {DT_LEFT | DT_SINGLELINE, 20, 10},
      {DT_RIGHT | DT_SINGLELINE | DT_BOTTOM, 180, 70},
      {DT_CENTER | DT_VCENTER | DT_SINGLELINE, -1, -1},
  };
  for (const Case& c : cases) {
    MemoryCanvas canvas(200, 80);
    HFONT font = MakeFont("Tahoma", -14);
    HGDIOBJ old = SelectObject(canvas.dc(), font);
    SetBkMode(canvas.dc(), TRANSPARENT);
    SIZE size{};
    GetTextExtentPoint32A(canvas.dc(), "Output", 6, &size);
    RECT r = box;
    DrawTextA(canvas.dc(), "Out&put", -1, &r, c.format);
    const RECT ink = canvas.InkBox();
    const int cellLeft = c.expectLeft == -1 ? (20 + 180 - size.cx) / 2 : c.format & DT_RIGHT ? 180 - size.cx : 20;
    const int cellTop = c.expectTop == -1 ? (10 + 70 - size.cy) / 2 : c.format & DT_BOTTOM ? 70 - size.cy : 10;
    EXPECT_NEAR(ink.left, cellLeft, 2) << c.format;
    EXPECT_NEAR(ink.right, cellLeft + size.cx, 3) << c.format;
    EXPECT_GE(ink.top, cellTop) << c.format;
    EXPECT_LE(ink.bottom, cellTop + size.cy) << c.format;
    SelectObject(canvas.dc(), old);
    DeleteObject(font);
  }
}

TEST_F(TextTest, WordBreaksEllipsesAndMeasuring) {
  MemoryCanvas canvas(200, 120);
  HFONT font = MakeFont("Tahoma", -12);
  HGDIOBJ old = SelectObject(canvas.dc(), font);
  SetBkMode(canvas.dc(), TRANSPARENT);
  TEXTMETRICA tm{};
  GetTextMetricsA(canvas.dc(), &tm);
  const char* sentence = "the quick brown fox jumps over the lazy dog";
  SIZE whole{};
  GetTextExtentPoint32A(canvas.dc(), sentence, static_cast<int>(std::strlen(sentence)), &whole);
  // Measured in a rectangle a third as wide: at least three lines.
  RECT measure{0, 0, whole.cx / 3, 0};
  const int height = DrawTextA(canvas.dc(), sentence, -1, &measure, DT_WORDBREAK | DT_CALCRECT);
  EXPECT_GE(height, 3 * tm.tmHeight);
  EXPECT_EQ(measure.bottom, height);
  EXPECT_EQ(canvas.InkBox().right, 0);  // measuring draws nothing
  // Drawn, the lines stay inside the width (no word is wider than it).
  RECT area{10, 10, 10 + whole.cx / 3, 120};
  EXPECT_EQ(DrawTextA(canvas.dc(), sentence, -1, &area, DT_WORDBREAK), height);
  RECT ink = canvas.InkBox();
  EXPECT_LE(ink.right, area.right);
  EXPECT_GT(ink.bottom, 10 + 2 * tm.tmHeight);
  // An ellipsis keeps an over-long single line inside even without clipping.
  MemoryCanvas line(200, 30);
  SelectObject(line.dc(), font);
  SetBkMode(line.dc(), TRANSPARENT);
  RECT narrow{0, 0, 60, 30};
  DrawTextA(line.dc(), sentence, -1, &narrow, DT_SINGLELINE | DT_WORD_ELLIPSIS | DT_NOCLIP);
  ink = line.InkBox();
  EXPECT_LE(ink.right, 60);
  EXPECT_GT(ink.right, 10);
  // Tabs reach the next stop of eight average characters; unexpanded they take no room.
  for (const UINT format : {0u, static_cast<UINT>(DT_EXPANDTABS)}) {
    MemoryCanvas tabbed(200, 30);
    SelectObject(tabbed.dc(), font);
    SetBkMode(tabbed.dc(), TRANSPARENT);
    RECT all{0, 0, 200, 30};
    DrawTextA(tabbed.dc(), "\tl", -1, &all, DT_SINGLELINE | format);
    const RECT tabInk = tabbed.InkBox();
    if (format != 0) {
      EXPECT_GE(tabInk.left, 8 * tm.tmAveCharWidth);
    } else {
      EXPECT_LT(tabInk.left, 4);
    }
    SelectObject(tabbed.dc(), GetStockObject(SYSTEM_FONT));
  }
  SelectObject(line.dc(), GetStockObject(SYSTEM_FONT));
  SelectObject(canvas.dc(), old);
  DeleteObject(font);
}

// The bytes of an installed monospaced face, to copy onto the machine's disk
// as a skin ships its own font.
std::string MonospacedFontBytes() {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans Mono"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* file = nullptr;
  FcPatternGetString(match, FC_FILE, 0, &file);
  std::string bytes;
  if (FILE* in = std::fopen(reinterpret_cast<const char*>(file), "rb")) {
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), in)) > 0;) bytes.append(chunk, n);
    std::fclose(in);
  }
  FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return bytes;
}

bool Monospaced(HDC dc) {
  SIZE i{}, m{};
  GetTextExtentPoint32A(dc, "iiii", 4, &i);
  GetTextExtentPoint32A(dc, "mmmm", 4, &m);
  return i.cx == m.cx;
}

TEST_F(TextTest, FontsAddedFromAFileAnswerToTheirFamilyName) {
  const std::string bytes = MonospacedFontBytes();
  ASSERT_FALSE(bytes.empty());
  WriteWhole("C:\\MONO.TTF", bytes);
  MemoryCanvas canvas(4, 4);
  HFONT font = MakeFont("DejaVu Sans Mono", -12);
  HGDIOBJ old = SelectObject(canvas.dc(), font);
  auto monospaced = [&] { return Monospaced(canvas.dc()); };
  EXPECT_FALSE(monospaced());  // an unknown face: the proportional fallback
  ASSERT_EQ(AddFontResourceExA("C:\\MONO.TTF", FR_PRIVATE, nullptr), 1);
  EXPECT_EQ(AddFontResourceExA("C:\\MISSING.TTF", FR_PRIVATE, nullptr), 0);
  EXPECT_TRUE(monospaced());
  SelectObject(canvas.dc(), old);
  DeleteObject(font);
  EXPECT_TRUE(RemoveFontResourceExA("C:\\MONO.TTF", FR_PRIVATE, nullptr));
}

TEST_F(TextTest, FontsInstalledInTheRegistryAnswerToTheirFace) {
  // As the application installs its skin's font: the file in the skin
  // folder, its face named in the system's Fonts key.
  ASSERT_TRUE(CreateDirectoryA("C:\\Skin", nullptr));
  WriteWhole("C:\\Skin\\STAN0757.TTF", MonospacedFontBytes());
  MemoryCanvas canvas(4, 4);
  HFONT font = MakeFont("standard 07_57", -MulDiv(8640 / 96, 96, 72) / 10);
  HGDIOBJ old = SelectObject(canvas.dc(), font);
  EXPECT_FALSE(Monospaced(canvas.dc()));  // not installed yet: the fallback face
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0, nullptr, 0,
                            KEY_READ | KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char path[] = "C:\\Skin\\STAN0757.TTF";
  ASSERT_EQ(RegSetValueExA(key, "standard 07_57 (TrueType)", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                           sizeof(path) - 1),
            ERROR_SUCCESS);
  EXPECT_TRUE(Monospaced(canvas.dc()));
  RegDeleteValueA(key, "standard 07_57 (TrueType)");
  RegCloseKey(key);
  SelectObject(canvas.dc(), old);
  DeleteObject(font);
}

}  // namespace
