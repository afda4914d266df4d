// The default skin: its table names every file the application's code asks
// for, once (Windows finds names without regard to case), and the skin the
// generator writes is read back through the application's own readers at
// the table's sizes, masks white exactly where the windows are cut.
#include <gtest/gtest.h>
#include <ksim/files.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "app/shell/common/skin_values.h"
#include "app/shell/skin/layout.h"
#include "app/shell/skin/skin_drawing.h"
#include "app/shell/skin/toolkit_skin_files.h"
#include "tests/platform/gdiplus/gdiplus_test_support.h"
#include "tools/default-skin/skin_files.h"
#include "tools/default-skin/skin_writer.h"

namespace {

constexpr char kSkinFolder[] = "C:\\Program Files\\Orvane\\Skin\\";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

const skin::SkinImage* Find(const std::string& path) {
  for (const skin::SkinImage& image : skin::DefaultSkinImages()) {
    if (Lower(image.path) == Lower(path)) return &image;
  }
  return nullptr;
}

TEST(DefaultSkinTableTest, EachFileOnceWithAnImageKind) {
  std::set<std::string> seen;
  for (const skin::SkinImage& image : skin::DefaultSkinImages()) {
    EXPECT_TRUE(seen.insert(Lower(image.path)).second) << image.path << " twice (names differ only in case)";
    EXPECT_NE(skin::ImageKind(image.path), "") << image.path;
    EXPECT_GT(image.width, 0) << image.path;
    EXPECT_GT(image.height, 0) << image.path;
  }
  for (const skin::SkinText& text : skin::DefaultSkinTexts()) {
    EXPECT_TRUE(seen.insert(Lower(text.path)).second) << text.path;
  }
}

TEST(DefaultSkinTableTest, NamesEveryFileTheToolkitLoads) {
  std::vector<std::string> names(std::begin(toolkit_skin::kButtonSet1), std::end(toolkit_skin::kButtonSet1));
  names.insert(names.end(), std::begin(toolkit_skin::kButtonSet3), std::end(toolkit_skin::kButtonSet3));
  names.insert(names.end(), std::begin(toolkit_skin::kButtonSet7), std::end(toolkit_skin::kButtonSet7));
  names.insert(names.end(), std::begin(toolkit_skin::kDialogCloseButton), std::end(toolkit_skin::kDialogCloseButton));
  names.insert(names.end(), std::begin(toolkit_skin::kBalanceSlider), std::end(toolkit_skin::kBalanceSlider));
  names.push_back(toolkit_skin::kMessageDialogBackground);
  for (const char* folder : toolkit_skin::kGraphicSliderFolders) {
    for (const char* file : toolkit_skin::kGraphicSliderImages) names.push_back(std::string(folder) + file);
  }
  for (const std::string& name : names) EXPECT_NE(Find(name), nullptr) << name;
}

TEST(DefaultSkinTableTest, SizesFollowTheWindowsLayouts) {
  // Masks cut the window their background sizes.
  for (const auto& [body, mask] : {std::pair{"main.jpg", "Mask.bmp"},
                                   std::pair{"Status\\USB\\StatusPanel.jpg", "Status\\StatusPanel_Mask.bmp"}}) {
    ASSERT_NE(Find(body), nullptr);
    ASSERT_NE(Find(mask), nullptr);
    EXPECT_EQ(Find(body)->width, Find(mask)->width) << mask;
    EXPECT_EQ(Find(body)->height, Find(mask)->height) << mask;
  }
  // Page backgrounds fill the main window's page area.
  const CLayout* layout = CLayout::GetInstance();
  for (const char* page : {"subPanel_Black.png", "subPanel_Brown.png", "subPanel_Green.png"}) {
    EXPECT_EQ(Find(page)->width, layout->m_nRight - layout->m_nLeft) << page;
    EXPECT_EQ(Find(page)->height, layout->m_nBottom - layout->m_nTop) << page;
  }
  // The main window holds its controls: the buttons reach x 582 and the
  // captions under the lowest mode button (bottom 280).
  EXPECT_GE(Find("main.jpg")->width, 582);
  EXPECT_GE(Find("main.jpg")->height, 300);
  // The status panel holds its content rectangle (67, 67)-(462, 267) and,
  // behind the main window at 7 left of it, reaches past its right edge by
  // its three title buttons (27 wide, 2 apart, the last 15 from the right
  // edge) and more: they and the open arrow below them stay in sight.
  EXPECT_GE(Find("Status\\USB\\StatusPanel.jpg")->width, 462);
  EXPECT_GT(Find("Status\\USB\\StatusPanel.jpg")->width - 7 - 15 - 3 * 27 - 2 * 2, Find("main.jpg")->width);
  EXPECT_GE(Find("Status\\USB\\StatusPanel.jpg")->height, 280);
  // Its device picture, drawn at (76, 10), ends left of its three title
  // buttons (27 wide, 2 apart, the last 15 from the right edge).
  const int firstButton = Find("Status\\USB\\StatusPanel.jpg")->width - 15 - 3 * 27 - 2 * 2;
  for (const char* device : {"Status\\USB\\Tresk.png", "Status\\USB\\Quendal.png", "Status\\USB\\common.png"}) {
    EXPECT_LE(76 + Find(device)->width, firstButton) << device;
  }
  // The room view is its background's size; the field colours slide by one
  // whole shape, so they are twice its height.
  EXPECT_EQ(Find("DSP\\Shifter\\ShifteBG.png")->width, 158);
  EXPECT_EQ(Find("DSP\\Shifter\\ShifteBG.png")->height, 157);
  for (const char* colours : {"DSP\\Shifter\\fliter_blue.png", "DSP\\Shifter\\fliter_red.png"}) {
    EXPECT_EQ(Find(colours)->height, 2 * Find("DSP\\Shifter\\mask.png")->height) << colours;
    EXPECT_EQ(Find(colours)->width, Find("DSP\\Shifter\\mask.png")->width) << colours;
  }
  // The message dialogs' skin (kind 3 places its buttons at 49, 133, 217).
  EXPECT_EQ(Find("Common\\Dialog.jpg")->width / 4 - 35, 49);
}

class DefaultSkinFilesTest : public ktest::GdiplusTest {
 protected:
  void SetUp() override {
    GdiplusTest::SetUp();
    std::string folder;
    ASSERT_EQ(ksim::CreateStateDirectory(u"\\??\\C:\\Program Files\\Orvane\\Skin"), STATUS_SUCCESS);
    ASSERT_EQ(ksim::NtPathToHostPath(u"\\??\\C:\\Program Files\\Orvane\\Skin", &folder), STATUS_SUCCESS);
    std::string error;
    ASSERT_TRUE(skin::WriteDefaultSkin(folder, &error)) << error;
  }
};

TEST_F(DefaultSkinFilesTest, EveryImageReadsBackAtItsSize) {
  for (const skin::SkinImage& image : skin::DefaultSkinImages()) {
    Gdiplus::Bitmap* bitmap = LoadGdiplusBitmap(std::string(kSkinFolder) + image.path);
    ASSERT_NE(bitmap, nullptr) << image.path;
    EXPECT_EQ(bitmap->GetWidth(), static_cast<UINT>(image.width)) << image.path;
    EXPECT_EQ(bitmap->GetHeight(), static_cast<UINT>(image.height)) << image.path;
    delete bitmap;
  }
}

TEST_F(DefaultSkinFilesTest, MasksAreWhiteExactlyWhereTheBodyIsCut) {
  for (const auto& [body, mask] : {std::pair{"main.jpg", "Mask.bmp"},
                                   std::pair{"Status\\USB\\StatusPanel.jpg", "Status\\StatusPanel_Mask.bmp"}}) {
    auto bitmap = static_cast<HBITMAP>(LoadImageA(nullptr, (std::string(kSkinFolder) + mask).c_str(), IMAGE_BITMAP,
                                                  0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION | LR_DEFAULTSIZE));
    ASSERT_NE(bitmap, nullptr) << mask;
    BITMAP info = {};
    ASSERT_EQ(GetObjectA(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, Find(mask)->width);
    EXPECT_EQ(info.bmHeight, Find(mask)->height);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const int w = info.bmWidth, h = info.bmHeight;
    // Corners cut (pure white, the only colour the region leaves out),
    // the body and the middle of each edge kept.
    for (const POINT p : {POINT{0, 0}, POINT{w - 1, 0}, POINT{0, h - 1}, POINT{w - 1, h - 1}}) {
      EXPECT_EQ(GetPixel(dc, p.x, p.y), RGB(255, 255, 255)) << mask << " " << p.x << "," << p.y;
    }
    for (const POINT p : {POINT{w / 2, 0}, POINT{0, h / 2}, POINT{w / 2, h / 2}, POINT{w - 1, h / 2},
                          POINT{skin::kWindowCornerRadius, skin::kWindowCornerRadius}}) {
      EXPECT_EQ(GetPixel(dc, p.x, p.y), RGB(0, 0, 0)) << mask << " " << p.x << "," << p.y;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
}

TEST_F(DefaultSkinFilesTest, PositionFilesPlaceTheStatusPanelContent) {
  const std::string root = std::string(kSkinFolder) + "Position.ini";
  const std::string status = std::string(kSkinFolder) + "Status\\Position.ini";
  EXPECT_EQ(GetPrivateProfileIntA("POS", "STATUS_PANEL_EXPAND_Y", 0, root.c_str()), 253u);
  char text[MAX_PATH] = {};
  GetPrivateProfileStringA("POS", "SPECTRUM_POS", "", text, MAX_PATH, status.c_str());
  const RECT meter = ParseRectValue(text);
  const int panelWidth = Find("Status\\USB\\StatusPanel.jpg")->width;
  const int panelHeight = Find("Status\\USB\\StatusPanel.jpg")->height;
  EXPECT_GT(meter.right, meter.left);
  EXPECT_GT(meter.bottom, meter.top + 28) << "the meter's rows start 28 below its top";
  EXPECT_LE(meter.right, panelWidth);
  EXPECT_LE(meter.bottom, panelHeight);
  for (const char* key : {"VOLUME_POS", "DSP_MODE_POS", "EQ_EFFECT_POS", "OUTPUT_DEVICE_POS", "APP_MODE_POS"}) {
    GetPrivateProfileStringA("POS", key, "", text, MAX_PATH, status.c_str());
    const POINT at = ParsePointValue(text);
    EXPECT_GT(at.x, 0) << key;
    EXPECT_GT(at.y, 0) << key;
    EXPECT_LT(at.x, meter.left) << key << " left of the meter";
    EXPECT_LT(at.y, panelHeight) << key;
  }
}

}  // namespace
