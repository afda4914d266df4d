// The skin gallery under a private Xvfb, its window saved as PNG and judged
// against the skin it was drawn from: the window has the size of the skin's
// main image, is transparent exactly where the mask is white, shows each
// button's label centred in its rectangle in the colour of its look, and
// puts each slider's thumb at the pixel its position maps to; each kind of
// message dialog shows its answer buttons' labels where the kind places them
// on the dialog skin's size, and nothing where it places none.
#include <gtest/gtest.h>
#include <unistd.h>
#include <w32sim/screen.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/shell/common/app_settings.h"
#include "app/shell/skin/skin_drawing.h"
#include "tests/support/run_program.h"
#include "tests/support/win32_fixture.h"
#include "tests/support/xvfb_server.h"
#include "tools/skin-gallery/gallery_layout.h"
#include "tools/skin-gallery/gallery_messages.h"
#include "tools/skin-gallery/gallery_world.h"

namespace {

namespace fs = std::filesystem;
using namespace skin_gallery;

uint32_t Rgb(uint32_t argb) { return argb & 0xFFFFFF; }
int Luminance(uint32_t argb) {
  return static_cast<int>(0.299 * ((argb >> 16) & 0xFF) + 0.587 * ((argb >> 8) & 0xFF) + 0.114 * (argb & 0xFF));
}

class SkinGalleryTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    if (!server_.Start(800, 500)) GTEST_SKIP() << "Xvfb is not installed";
    prefix_ = fs::temp_directory_path() / ("kestrel-skin-gallery-" + std::to_string(getpid()));
    png_ = prefix_.string() + ".png";
    ASSERT_EQ(ktest::RunProgram({ktest::ProgramBesideTests(SKIN_GALLERY_PROGRAM), "--window-png", png_.string(),
                                 "--dialogs-png", prefix_.string()},
                                {}, {}, {}, {"DISPLAY=" + server_.display()}),
              0);
    ASSERT_TRUE(w32sim::LoadPng(png_.string(), &window_));
    // The same skin in this process, to read its pictures.
    std::string error;
    world_ = std::make_unique<GalleryWorld>();
    ASSERT_TRUE(world_->Prepare(&error)) << error;
    background_.reset(LoadGdiplusBitmap(CAppSettings::GetInstance()->SkinFolder() + "main.jpg"));
    mask_.reset(LoadGdiplusBitmap(CAppSettings::GetInstance()->SkinFolder() + "Mask.bmp"));
    ASSERT_NE(background_, nullptr);
    ASSERT_NE(mask_, nullptr);
  }
  void TearDown() override {
    background_.reset();
    mask_.reset();
    world_.reset();
    fs::remove(png_);
    for (int kind : kMessageKinds) fs::remove(DialogPng("kind" + std::to_string(kind)));
    fs::remove(DialogPng("notice"));
    Win32Test::TearDown();
  }

  uint32_t Skin(int x, int y) const {
    Gdiplus::Color c;
    background_->GetPixel(x, y, &c);
    return c.GetValue();
  }
  // The box of the pixels in `area` that `test` picks; empty when none.
  template <typename Test>
  RECT Ink(const RECT& area, Test test) const {
    RECT ink{area.right, area.bottom, area.left, area.top};
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) {
        if (!test(x, y)) continue;
        ink = {std::min<LONG>(ink.left, x), std::min<LONG>(ink.top, y), std::max<LONG>(ink.right, x + 1),
               std::max<LONG>(ink.bottom, y + 1)};
      }
    }
    return ink;
  }
  // Drawn over the skin: the window's pixel differs from the skin image's.
  bool Drawn(int x, int y) const { return Rgb(window_.At(x, y)) != Rgb(Skin(x, y)); }

  std::string DialogPng(const std::string& name) const { return prefix_.string() + "-" + name + ".png"; }

  ktest::XvfbServer server_;
  fs::path prefix_, png_;
  w32sim::WindowImage window_;
  std::unique_ptr<GalleryWorld> world_;
  std::unique_ptr<Gdiplus::Bitmap> background_, mask_;
};

TEST_F(SkinGalleryTest, TheWindowTakesTheSkinsSizeAndItsMasksOutline) {
  ASSERT_EQ(window_.width, static_cast<int>(background_->GetWidth()));
  ASSERT_EQ(window_.height, static_cast<int>(background_->GetHeight()));
  ASSERT_EQ(mask_->GetWidth(), background_->GetWidth());
  int cut = 0, wrong = 0;
  for (int y = 0; y < window_.height; ++y) {
    for (int x = 0; x < window_.width; ++x) {
      Gdiplus::Color m;
      mask_->GetPixel(x, y, &m);
      const bool white = (m.GetValue() & 0xFFFFFF) == 0xFFFFFF;
      cut += white;
      wrong += white != ((window_.At(x, y) >> 24) == 0);
    }
  }
  EXPECT_GT(cut, 0) << "the default mask cuts the corners";
  EXPECT_EQ(wrong, 0);
  // Away from the controls the window shows the skin as it is.
  EXPECT_EQ(Rgb(window_.At(300, 300)), Rgb(Skin(300, 300)));
}

TEST_F(SkinGalleryTest, EachButtonShowsItsLabelCentredInTheColourOfItsLook) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = nullptr;
  {
    LOGFONTA face{};
    face.lfHeight = -MulDiv(9, GetDeviceCaps(dc, LOGPIXELSY), 72);
    std::strncpy(face.lfFaceName, CAppSettings::GetInstance()->FontFace().c_str(), sizeof face.lfFaceName - 1);
    font = CreateFontIndirectA(&face);
  }
  HGDIOBJ old = SelectObject(dc, font);
  for (const ButtonExhibit& b : kButtons) {
    SCOPED_TRACE(b.label);
    // Light ink on the dark faces, dark ink on the light disabled face; the rim left out.
    const bool dark = b.look == ButtonLook::kDisabled;
    const RECT inside{b.rect.left + 3, b.rect.top + 3, b.rect.right - 3, b.rect.bottom - 3};
    const RECT ink = Ink(inside, [&](int x, int y) {
      const int l = Luminance(window_.At(x, y));
      return dark ? l < 0x50 : l > 0xA0;
    });
    ASSERT_LT(ink.left, ink.right) << "no label";
    SIZE extent{};
    GetTextExtentPoint32A(dc, b.label, static_cast<int>(std::strlen(b.label)), &extent);
    // A pressed button's label sits a pixel lower and to the right.
    const double shift = b.look == ButtonLook::kPressed ? 1 : 0;
    EXPECT_NEAR((ink.left + ink.right) / 2.0, (b.rect.left + b.rect.right) / 2.0 + shift, 2.5);
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, (b.rect.top + b.rect.bottom) / 2.0 + shift, 2.5);
    EXPECT_NEAR(ink.right - ink.left, extent.cx, 4);
  }
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  // The hover look is lighter than the normal one where both show their face.
  auto face = [&](const ButtonExhibit& b) { return Luminance(window_.At(b.rect.left + 4, b.rect.top + 4)); };
  EXPECT_GT(face(kButtons[1]), face(kButtons[0]) + 8);
  // The active label is in the active text colour (cyan, 0xFFF000 as COLORREF).
  const ButtonExhibit& active = kButtons[4];
  int cyan = 0;
  for (int y = active.rect.top + 3; y < active.rect.bottom - 3; ++y) {
    for (int x = active.rect.left + 3; x < active.rect.right - 3; ++x) cyan += Rgb(window_.At(x, y)) == 0x00F0FF;
  }
  EXPECT_GT(cyan, 10);
}

TEST_F(SkinGalleryTest, EachSliderThumbSitsWhereItsPositionMapsTo) {
  // Image sizes from the skin, travel from the layout rule: the thumb's
  // centre runs along the track inset by half a thumb.
  auto image = [](const char* relative) {
    return std::unique_ptr<Gdiplus::Bitmap>(LoadGdiplusBitmap(CAppSettings::GetInstance()->SkinFolder() + relative));
  };
  const auto trackH = image("DSP\\2xFunc\\sliderTrack_H.png"), thumbH = image("DSP\\2xFunc\\SliderThumbBtn_H_Normal.png");
  const auto trackV = image("DSP\\2xFunc\\sliderTrack_V.png"), thumbV = image("DSP\\2xFunc\\SliderThumbBtn_V_Normal.png");
  const auto wheel = image("Common\\btnWheel_gray.png");
  ASSERT_TRUE(trackH && thumbH && trackV && thumbV && wheel);
  const int lengthH = static_cast<int>(trackH->GetWidth()), thumbW = static_cast<int>(thumbH->GetWidth());
  const int thumbHh = static_cast<int>(thumbH->GetHeight()), trackHh = static_cast<int>(trackH->GetHeight());

  {  // Horizontal: rows above the track show only the thumb.
    SCOPED_TRACE("horizontal");
    const int above = (thumbHh - trackHh) / 2;
    const RECT band{kHorizontalAt.x, kHorizontalAt.y, kHorizontalAt.x + lengthH, kHorizontalAt.y + above};
    const RECT ink = Ink(band, [&](int x, int y) { return Drawn(x, y); });
    const double expected = kHorizontalAt.x + thumbW / 2.0 + kHorizontalPos / 100.0 * (lengthH - thumbW);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, expected, 1.5);
  }
  {  // Vertical: the maximum at the top; columns left of the track show only the thumb.
    SCOPED_TRACE("vertical");
    const int lengthV = static_cast<int>(trackV->GetHeight()), thumbVh = static_cast<int>(thumbV->GetHeight());
    const int left = (static_cast<int>(thumbV->GetWidth()) - static_cast<int>(trackV->GetWidth())) / 2;
    const RECT band{kVerticalAt.x, kVerticalAt.y, kVerticalAt.x + left, kVerticalAt.y + lengthV};
    const RECT ink = Ink(band, [&](int x, int y) { return Drawn(x, y); });
    const double expected = kVerticalAt.y + lengthV - thumbVh / 2.0 - kVerticalPos / 100.0 * (lengthV - thumbVh);
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, expected, 1.5);
  }
  {  // Rotary: 270 degrees from 225 (minimum) clockwise to -45 (maximum), on
     // a circle inset by half a thumb; no track, so all that is drawn is the thumb.
    SCOPED_TRACE("rotary");
    const int w = static_cast<int>(wheel->GetWidth());
    const RECT box{kRotaryAt.x, kRotaryAt.y, kRotaryAt.x + kRotarySize, kRotaryAt.y + kRotarySize};
    const RECT ink = Ink(box, [&](int x, int y) { return Drawn(x, y); });
    const double angle = (225.0 - kRotaryPos / 100.0 * 270.0) * M_PI / 180.0, radius = (kRotarySize - w) / 2.0;
    const double cx = kRotaryAt.x + kRotarySize / 2.0, cy = kRotaryAt.y + kRotarySize / 2.0;
    EXPECT_NEAR((ink.left + ink.right) / 2.0, cx + radius * std::cos(angle), 1.5);
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, cy - radius * std::sin(angle), 1.5);
    EXPECT_LE(ink.right - ink.left, w + 1);
  }
}

TEST_F(SkinGalleryTest, EachMessageKindShowsItsAnswersWhereTheKindPlacesThem) {
  const std::unique_ptr<Gdiplus::Bitmap> skin(
      LoadGdiplusBitmap(CAppSettings::GetInstance()->SkinFolder() + "Common\\Dialog.jpg"));
  ASSERT_NE(skin, nullptr);
  const int w = static_cast<int>(skin->GetWidth()), h = static_cast<int>(skin->GetHeight());
  // The answer row: two slots at a third and two thirds of the width, three
  // places at the quarters for Yes, No and Cancel, or one OK in the middle;
  // each 70 wide from 40 to 12 pixels above the bottom.
  auto at = [&](int centre) { return RECT{centre - 35, h - 40, centre + 35, h - 12}; };
  const RECT slot1 = at(w / 3), slot2 = at(w / 3 + w / 3), middle = at(w / 2);
  const RECT quarter1 = at(w / 4), quarter2 = at(w / 4 + w / 4), quarter3 = at(w / 4 + 2 * (w / 4));
  struct Answer {
    const char* label;
    RECT rect;
  };
  const struct {
    int kind;
    std::vector<Answer> answers;
  } kinds[] = {
      {0, {{"OK", middle}}},
      {1, {{"OK", slot1}, {"Cancel", slot2}}},
      {3, {{"Yes", quarter1}, {"No", quarter2}, {"Cancel", quarter3}}},
      {4, {{"Yes", slot1}, {"No", slot2}}},
      {5, {{"Retry", slot1}, {"Cancel", slot2}}},
  };
  EXPECT_EQ(quarter1.left, 49) << "on the 338-pixel dialog skin";
  for (const auto& k : kinds) {
    SCOPED_TRACE("kind " + std::to_string(k.kind));
    w32sim::WindowImage dialog;
    ASSERT_TRUE(w32sim::LoadPng(DialogPng("kind" + std::to_string(k.kind)), &dialog));
    ASSERT_EQ(dialog.width, w);
    ASSERT_EQ(dialog.height, h);
    auto ink = [&](const RECT& r) {
      RECT box{r.right, r.bottom, r.left, r.top};
      for (int y = r.top + 3; y < r.bottom - 3; ++y) {
        for (int x = r.left + 3; x < r.right - 3; ++x) {
          if (Luminance(dialog.At(x, y)) <= 0xA0) continue;
          box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x + 1),
                 std::max<LONG>(box.bottom, y + 1)};
        }
      }
      return box;
    };
    for (const Answer& a : k.answers) {
      SCOPED_TRACE(a.label);
      const RECT box = ink(a.rect);
      ASSERT_LT(box.left, box.right) << "no label";
      EXPECT_NEAR((box.left + box.right) / 2.0, (a.rect.left + a.rect.right) / 2.0, 2.5);
      EXPECT_NEAR((box.top + box.bottom) / 2.0, (a.rect.top + a.rect.bottom) / 2.0, 2.5);
    }
    // Where the kind places no answer the skin shows as it is.
    for (const RECT& r : {slot1, slot2, middle, quarter1, quarter2, quarter3}) {
      bool used = false;
      for (const Answer& a : k.answers) {
        const RECT& u = a.rect;
        used = used || (r.left < u.right && u.left < r.right);
      }
      if (used) continue;
      int differ = 0;
      for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
          Gdiplus::Color c;
          skin->GetPixel(x, y, &c);
          differ += Rgb(dialog.At(x, y)) != Rgb(c.GetValue());
        }
      }
      EXPECT_EQ(differ, 0) << "a button at x " << r.left;
    }
    // The close box in the top right corner.
    const RECT close{w - 32, 0, w - 5, 27};
    int drawn = 0;
    for (int y = close.top; y < close.bottom; ++y) {
      for (int x = close.left; x < close.right; ++x) {
        Gdiplus::Color c;
        skin->GetPixel(x, y, &c);
        drawn += Rgb(dialog.At(x, y)) != Rgb(c.GetValue());
      }
    }
    EXPECT_GT(drawn, 50);
  }
  // The notice: the dialog's size, its one OK.
  w32sim::WindowImage notice;
  ASSERT_TRUE(w32sim::LoadPng(DialogPng("notice"), &notice));
  EXPECT_EQ(notice.width, w);
  EXPECT_EQ(notice.height, h);
}

}  // namespace
