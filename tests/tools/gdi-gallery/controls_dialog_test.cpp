// The gallery's dialog of controls, saved as PNG by the program under a
// private Xvfb: the size its template's dialog units give, the dialog face,
// the OK button's text centred in the button where the template puts it,
// and the report list's chosen row highlighted.
#include <gtest/gtest.h>
#include <unistd.h>
#include <w32sim/screen.h>

#include <filesystem>

#include "tests/support/run_program.h"
#include "tests/support/xvfb_server.h"
#include "tools/gdi-gallery/controls_dialog.h"

namespace {

namespace fs = std::filesystem;
using namespace gallery;

int Px(int dlu, int units, int per) { return (dlu * units + per / 2) / per; }

uint32_t Argb(COLORREF c) { return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

TEST(ControlsDialogTest, TheDialogShowsEachControlWhereItsTemplatePutsIt) {
  ktest::XvfbServer server;
  if (!server.Start(800, 400)) GTEST_SKIP() << "Xvfb is not installed";
  const fs::path png = fs::temp_directory_path() / ("kestrel-gallery-dialog-" + std::to_string(getpid()) + ".png");
  ASSERT_EQ(ktest::RunProgram({ktest::ProgramBesideTests(GDI_GALLERY_PROGRAM), "--dialog-png", png.string()}, {}, {}, {},
                              {"DISPLAY=" + server.display()}),
            0);
  w32sim::WindowImage image;
  const bool loaded = w32sim::LoadPng(png.string(), &image);
  fs::remove(png);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(image.width, Px(kDialogDlu.right, kDialogUnitsX, 4));
  EXPECT_EQ(image.height, Px(kDialogDlu.bottom, kDialogUnitsY, 8));
  EXPECT_EQ(image.At(image.width - 3, image.height - 3), Argb(GetSysColor(COLOR_BTNFACE)));

  const RECT ok{Px(kOkDlu.left, kDialogUnitsX, 4), Px(kOkDlu.top, kDialogUnitsY, 8), Px(kOkDlu.right, kDialogUnitsX, 4),
                Px(kOkDlu.bottom, kDialogUnitsY, 8)};
  RECT ink{ok.right, ok.bottom, ok.left, ok.top};
  for (int y = ok.top + 3; y < ok.bottom - 3; ++y) {
    for (int x = ok.left + 3; x < ok.right - 3; ++x) {
      if (((image.At(x, y) >> 8) & 0xFF) < 0x60) {
        ink = {std::min<LONG>(ink.left, x), std::min<LONG>(ink.top, y), std::max<LONG>(ink.right, x + 1),
               std::max<LONG>(ink.bottom, y + 1)};
      }
    }
  }
  ASSERT_LT(ink.left, ink.right) << "no text on the OK button";
  EXPECT_NEAR((ink.left + ink.right) / 2.0, (ok.left + ok.right) / 2.0, 3);
  EXPECT_NEAR((ink.top + ink.bottom) / 2.0, (ok.top + ok.bottom) / 2.0, 3);

  // The list at (10, 54) DLU: a 20-pixel header, 16-pixel rows; the second row chosen.
  const int listX = Px(10, kDialogUnitsX, 4), listY = Px(54, kDialogUnitsY, 8);
  EXPECT_EQ(image.At(listX + 290, listY + 20 + 16 + 8), Argb(GetSysColor(COLOR_HIGHLIGHT)));
}

}  // namespace
