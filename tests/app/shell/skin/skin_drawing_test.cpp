// The skin toolkit's drawing helpers, measured in the pixels they leave:
// three-slice faces keep their caps, cut or stretch the middle; pictures fit
// keeping their aspect; the off-screen DC reaches its target only when it
// goes; the common button set loads from the skin folder and is freed.
#include "app/shell/skin/skin_drawing.h"

#include <gtest/gtest.h>
#include <w32sim/screen.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell/common/app_settings.h"
#include "app/shell/skin/layered_button.h"
#include "app/shell/skin/mem_dc.h"
#include "tests/app/shell/skin/solid_bmp.h"
#include "tests/app/support/app_files_fixture.h"
#include "tests/platform/gdiplus/gdiplus_test_support.h"

namespace {

using skintest::SolidBmp;

// A bitmap whose column x is red x + 100 (so each source column is known).
void PaintColumns(Gdiplus::Bitmap* image) {
  for (int y = 0; y < static_cast<int>(image->GetHeight()); ++y) {
    for (int x = 0; x < static_cast<int>(image->GetWidth()); ++x) {
      image->SetPixel(x, y, Gdiplus::Color(255, static_cast<BYTE>(x + 100), 0, 0));
    }
  }
}

int RedAt(Gdiplus::Bitmap& bitmap, int x, int y) {
  Gdiplus::Color c;
  EXPECT_EQ(bitmap.GetPixel(x, y, &c), Gdiplus::Ok);
  return ktest::Channel(c.GetValue(), 16);
}

class SkinDrawingTest : public ktest::GdiplusTest {};

TEST_F(SkinDrawingTest, ThreeSliceKeepsTheCapsAndCutsOrStretchesTheMiddle) {
  Gdiplus::Bitmap face(100, 4);
  PaintColumns(&face);
  // Target column -> source column (-1: only checked to lie between its
  // neighbours, where the middle is stretched).
  const struct {
    int targetWidth;
    BOOL stretch;
    std::vector<std::pair<int, int>> columns;
  } cases[] = {
      // 100 into 80 with caps 15: the middle 50 drawn unscaled.
      {80, TRUE, {{0, 0}, {14, 14}, {15, 15}, {40, 40}, {64, 64}, {65, 85}, {79, 99}}},
      // Wider: the caps stay 15 wide, the middle 70 spreads over 100.
      {130, TRUE, {{0, 0}, {14, 14}, {115, 85}, {129, 99}}},
      // Same width: the image as it is.
      {100, TRUE, {{0, 0}, {50, 50}, {99, 99}}},
  };
  for (const auto& c : cases) {
    Gdiplus::Bitmap target(c.targetWidth, 4);
    Gdiplus::Graphics graphics(&target);
    DrawImageThreeSlice(&graphics, &face, 0, 0, c.targetWidth, 4, c.stretch, 15, 15);
    for (const auto& [targetColumn, sourceColumn] : c.columns) {
      EXPECT_EQ(RedAt(target, targetColumn, 1), sourceColumn + 100)
          << "width " << c.targetWidth << " column " << targetColumn;
    }
    if (c.targetWidth == 130) {
      // The stretched middle rises steadily from the left cap to the right.
      for (int x = 16; x < 115; ++x) EXPECT_GE(RedAt(target, x, 1), RedAt(target, x - 1, 1)) << x;
      EXPECT_NEAR(RedAt(target, 65, 1), 100 + 15 + 35, 2) << "half-way through the middle";
    }
  }
}

TEST_F(SkinDrawingTest, ThreeSliceWithoutStretchSqueezesTheWholeImage) {
  Gdiplus::Bitmap face(100, 4);
  PaintColumns(&face);
  Gdiplus::Bitmap target(50, 4);
  Gdiplus::Graphics graphics(&target);
  DrawImageThreeSlice(&graphics, &face, 0, 0, 50, 4, FALSE, 15, 15);
  EXPECT_NEAR(RedAt(target, 0, 1), 100, 2);
  EXPECT_NEAR(RedAt(target, 25, 1), 150, 2);
  EXPECT_NEAR(RedAt(target, 49, 1), 199, 2);
  DrawImageThreeSlice(nullptr, &face, 0, 0, 50, 4, TRUE, 15, 15);
  DrawImageThreeSlice(&graphics, nullptr, 0, 0, 50, 4, TRUE, 15, 15);
}

TEST_F(SkinDrawingTest, KeepAspectFitsAndCentres) {
  const struct {
    int width, height;
    RECT drawn;
  } cases[] = {
      {200, 100, {0, 25, 100, 75}},  // width-bound
      {100, 200, {25, 0, 75, 100}},  // height-bound
      {50, 50, {0, 0, 100, 100}},    // grown to fill
  };
  for (const auto& c : cases) {
    Gdiplus::Bitmap picture(c.width, c.height);
    Gdiplus::Graphics(&picture).Clear(Gdiplus::Color(255, 0, 200, 0));
    Gdiplus::Bitmap target(100, 100);
    Gdiplus::Graphics graphics(&target);
    DrawImageKeepAspect(&graphics, &picture, 0, 0, 100, 100, nullptr);
    for (int y = 0; y < 100; y += 3) {
      for (int x = 0; x < 100; x += 3) {
        const bool inside = x >= c.drawn.left && x < c.drawn.right && y >= c.drawn.top && y < c.drawn.bottom;
        const int alpha = ktest::Channel(PixelAt(target, x, y), 24);
        if (inside) {
          EXPECT_EQ(alpha, 255) << c.width << "x" << c.height << " at " << x << "," << y;
        } else {
          EXPECT_EQ(alpha, 0) << c.width << "x" << c.height << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(SkinDrawingTest, KeepAspectDrawsThroughAttributesAndSkipsEmptyImages) {
  Gdiplus::Bitmap picture(10, 10);
  Gdiplus::Graphics(&picture).Clear(Gdiplus::Color(255, 255, 0, 0));
  Gdiplus::ColorMatrix grey = {{{0.299f, 0.299f, 0.299f, 0, 0},
                                {0.587f, 0.587f, 0.587f, 0, 0},
                                {0.114f, 0.114f, 0.114f, 0, 0},
                                {0, 0, 0, 1, 0},
                                {0, 0, 0, 0, 1}}};
  Gdiplus::ImageAttributes attributes;
  attributes.SetColorMatrix(&grey);
  Gdiplus::Bitmap target(20, 20);
  Gdiplus::Graphics graphics(&target);
  DrawImageKeepAspect(&graphics, &picture, 0, 0, 20, 20, &attributes);
  const Gdiplus::ARGB c = PixelAt(target, 10, 10);
  EXPECT_NEAR(ktest::Channel(c, 16), 76, 2) << "red through the grey matrix";
  EXPECT_EQ(ktest::Channel(c, 16), ktest::Channel(c, 8));

  Gdiplus::Bitmap missing(u"C:\\Skin\\none.png");
  ASSERT_EQ(missing.GetWidth(), 0u);
  Gdiplus::Bitmap untouched(20, 20);
  Gdiplus::Graphics second(&untouched);
  DrawImageKeepAspect(&second, &missing, 0, 0, 20, 20, nullptr);
  EXPECT_EQ(PixelAt(untouched, 10, 10), 0u);
}

TEST_F(SkinDrawingTest, LoadGivesNullForAFileThatCannotBeRead) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Skin", nullptr));
  WriteWhole("C:\\Skin\\face.png", SolidBmp(7, 5, 10, 20, 30));
  WriteWhole("C:\\Skin\\broken.png", "not an image");
  Gdiplus::Bitmap* face = LoadGdiplusBitmap("C:\\Skin\\face.png");
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->GetWidth(), 7u);
  EXPECT_EQ(face->GetHeight(), 5u);
  delete face;
  EXPECT_EQ(LoadGdiplusBitmap("C:\\Skin\\broken.png"), nullptr);
  EXPECT_EQ(LoadGdiplusBitmap("C:\\Skin\\none.png"), nullptr);
}

TEST_F(SkinDrawingTest, MemDcReachesItsTargetWhenItGoes) {
  const size_t objects = w32sim::LiveGdiObjectCount();
  {
    CDC target;
    ASSERT_TRUE(target.CreateCompatibleDC(nullptr));
    CBitmap picture;
    ASSERT_TRUE(picture.CreateCompatibleBitmap(&target, 20, 20));
    CBitmap* old = target.SelectObject(&picture);
    target.FillSolidRect(0, 0, 20, 20, RGB(255, 255, 255));
    {
      CMemDC offscreen(&target, RECT{5, 5, 15, 15});
      offscreen.FillSolidRect(0, 0, 10, 10, RGB(200, 0, 0));
      EXPECT_EQ(GetPixel(target, 5, 5), RGB(255, 255, 255)) << "nothing reaches the target before the end";
    }
    const struct {
      int x, y;
      COLORREF colour;
    } pixels[] = {{5, 5, RGB(200, 0, 0)},        {14, 14, RGB(200, 0, 0)},  {4, 4, RGB(255, 255, 255)},
                  {15, 15, RGB(255, 255, 255)}, {15, 5, RGB(255, 255, 255)}};
    for (const auto& p : pixels) EXPECT_EQ(GetPixel(target, p.x, p.y), p.colour) << p.x << "," << p.y;
    target.SelectObject(old);
  }
  EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects) << "the off-screen bitmap and DC are gone";
}

TEST_F(SkinDrawingTest, CommonButtonImagesLoadFromTheSkinFolder) {
  w32sim::ModuleDefinition program;
  program.path = apptest::kProgramPath;
  w32sim::SetMainModule(program);
  CAppSettings* settings = CAppSettings::GetInstance();
  settings->InitModulePaths();
  settings->LoadSkinSettings();
  const std::string common = std::string(apptest::kProgramFolder) + "Skin\\Common\\";
  ASSERT_TRUE(MakeSureDirectoryPathExists(common.c_str()));
  WriteWhole((common + "Btn1_Normal.png").c_str(), SolidBmp(70, 24, 1, 2, 3));
  WriteWhole((common + "Btn1_Over.png").c_str(), SolidBmp(60, 24, 1, 2, 3));
  WriteWhole((common + "Btn1_Power.png").c_str(), SolidBmp(50, 24, 1, 2, 3));

  LoadCommonButtonImages();
  const struct {
    CLayeredButton::DefaultImage which;
    UINT width;  // 0: missing file, no image
  } images[] = {{CLayeredButton::kNormal, 70},
                {CLayeredButton::kDown, 0},
                {CLayeredButton::kDisable, 0},
                {CLayeredButton::kOver, 60},
                {CLayeredButton::kPower, 50}};
  for (const auto& i : images) {
    Gdiplus::Bitmap* image = CLayeredButton::DefaultSkin(i.which);
    EXPECT_EQ(image != nullptr ? image->GetWidth() : 0u, i.width) << i.which;
  }
  LoadCommonButtonImages();  // frees the first set before loading again
  EXPECT_EQ(CLayeredButton::DefaultSkin(CLayeredButton::kNormal)->GetWidth(), 70u);
  CLayeredButton::ReleaseDefaultSkin();
  for (const auto& i : images) EXPECT_EQ(CLayeredButton::DefaultSkin(i.which), nullptr);

  program.path = "C:\\Program Files\\Kestrel\\kestrel.exe";
  w32sim::SetMainModule(program);
}

}  // namespace
