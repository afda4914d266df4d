// The equalizer page as the screen shows it: its controls' places, the lit
// preset button's face, each slider's thumb at its value's pixel and the
// scale. For a person to look at: EQ_PAGE_PNG saves the page's picture
// there; with an X display (xvfb-run) EQ_PAGE_SCREEN_PNG saves the X screen.
#include <cstdlib>

#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

#include "tests/app/pages/equalizer/equalizer_fixture.h"

namespace eqtest {
namespace {

CRect ChildRect(CWnd& parent, CWnd& child) {
  CRect r;
  child.GetWindowRect(&r);
  parent.ScreenToClient(&r);
  return r;
}

uint32_t Rgb(const w32sim::WindowImage& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
    ADD_FAILURE() << "(" << x << ", " << y << ") is outside the picture";
    return 0xFFFFFFu;
  }
  return image.At(x, y) & 0xFFFFFF;
}

// COLORREF (0x00BBGGRR) as the capture's 0xRRGGBB.
uint32_t FromColorRef(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// A pixel of a skin image (0xRRGGBB), with the image's alpha there.
uint32_t SkinPixel(const std::string& path, int x, int y, int* alpha = nullptr) {
  Gdiplus::Bitmap* image = LoadGdiplusBitmap(path);
  if (image == nullptr) {
    ADD_FAILURE() << path << " does not load";
    return 0;
  }
  Gdiplus::Color colour;
  image->GetPixel(x, y, &colour);
  delete image;
  if (alpha != nullptr) *alpha = colour.GetA();
  return (colour.GetR() << 16) | (colour.GetG() << 8) | colour.GetB();
}

int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift : {0, 8, 16}) d += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
  return d;
}

TEST_F(EqualizerTest, PageOnScreen) {
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetEQMode(1));  // Bass
  CWndSoundEffect& eq = OpenPage();
  ASSERT_EQ(LitButtons(), "1");

  // Places: buttons 50 x 16, 53 apart, rows 18 apart; sliders one per 20-px band.
  EXPECT_EQ(ChildRect(eq, eq.PresetButton(0)).Size(), CSize(50, 16));
  EXPECT_EQ(ChildRect(eq, eq.PresetButton(1)).left - ChildRect(eq, eq.PresetButton(0)).left, 53);
  EXPECT_EQ(ChildRect(eq, eq.PresetButton(4)).top - ChildRect(eq, eq.PresetButton(0)).top, 18);
  EXPECT_EQ(ChildRect(eq, eq.PresetButton(12)).top - ChildRect(eq, eq.PresetButton(8)).top, 18);
  EXPECT_EQ(ChildRect(eq, eq.AddButton()).Size(), CSize(19, 20));
  EXPECT_EQ(ChildRect(eq, eq.DeleteButton()).Size(), CSize(19, 20));
  for (int b = 0; b < 10; ++b) {
    const CRect r = ChildRect(eq, eq.BandSlider(b));
    EXPECT_EQ(r.CenterPoint().x, 32 + 20 * b) << "band " << b;
    EXPECT_EQ(r.top, 16);
    EXPECT_EQ(r.bottom, 96);
  }
  // Below the last button row: the combo with the delete button beside it,
  // then the name box with the add button beside it, inside the page.
  CRect client;
  eq.GetClientRect(&client);
  const CRect lastRow = ChildRect(eq, eq.PresetButton(12));
  CRect combo = ChildRect(eq, eq.UserPresetCombo());
  combo.bottom = combo.top + 16;  // the closed combo; its rectangle includes the drop list
  const CRect del = ChildRect(eq, eq.DeleteButton()), name = ChildRect(eq, eq.NameBox()),
              add = ChildRect(eq, eq.AddButton());
  for (const CRect& r : {combo, del, name, add}) {
    EXPECT_GE(r.top, lastRow.bottom);
    EXPECT_LE(r.right, client.right);
    EXPECT_LE(r.bottom, client.bottom);
  }
  EXPECT_LT(combo.right, del.left + 3);
  EXPECT_GE(del.left, combo.right);
  EXPECT_GE(name.left, del.right);
  EXPECT_GE(add.left, name.right);
  EXPECT_LT(add.left - name.right, 3);

  eq.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(eq.m_hWnd, &image));
  if (const char* png = std::getenv("EQ_PAGE_PNG")) {
    EXPECT_TRUE(w32sim::SaveWindowPng(eq.m_hWnd, png));
  }
  const char* screen = std::getenv("EQ_PAGE_SCREEN_PNG");
  if (screen != nullptr && w32sim::StartPresenter()) {
    EXPECT_TRUE(w32sim::PresenterSync());
    EXPECT_TRUE(w32sim::SaveScreenPng(screen));
    w32sim::StopPresenter();
  }
  ASSERT_EQ(image.width, kHostWidth - kLeft);
  ASSERT_EQ(image.height, kHostHeight);

  // The lit button wears the pressed face (orange edge) and the active
  // label colour of the preset set; the others show neither.
  const uint32_t orange = FromColorRef(0x0093FF);
  for (int i = 0; i < 13; ++i) {
    const CRect r = ChildRect(eq, eq.PresetButton(i));
    int orangePixels = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) orangePixels += Distance(Rgb(image, x, y), orange) < 60 ? 1 : 0;
    }
    if (i == 1) {
      EXPECT_GT(orangePixels, 20) << "the lit button";
    } else {
      EXPECT_EQ(orangePixels, 0) << "button " << i;
    }
  }

  // Each slider's thumb sits at its value's pixel: the rows in the slider's
  // middle column that show the thumb, centred where the value puts it.
  Gdiplus::Bitmap* thumbImage = LoadGdiplusBitmap(settings()->SkinFolder() + "SoundEffect\\Thumb.png");
  ASSERT_NE(thumbImage, nullptr);
  const int thumbWidth = static_cast<int>(thumbImage->GetWidth()), thumbHeight = static_cast<int>(thumbImage->GetHeight());
  delete thumbImage;
  const uint32_t thumbColour =
      SkinPixel(settings()->SkinFolder() + "SoundEffect\\Thumb.png", thumbWidth / 2, thumbHeight / 2);
  const int bass[10] = {11, 7, 2, 0, 0, -5, -10, -9, -1, -1};
  for (int b = 0; b < 10; ++b) {
    CMySlider& slider = eq.BandSlider(b);
    const CRect r = ChildRect(eq, slider);
    const CRect travel = slider.GetTravelRect();
    const int expected = r.top + travel.top + static_cast<int>((20.0 - bass[b]) / 40.0 * travel.Height() + 0.5);
    int first = -1, last = -1;
    for (int y = r.top; y < r.bottom; ++y) {
      if (Distance(Rgb(image, r.CenterPoint().x, y), thumbColour) < 24) {
        if (first < 0) first = y;
        last = y;
      }
    }
    ASSERT_GE(first, 0) << "band " << b << ": no thumb";
    EXPECT_NEAR((first + last + 1) / 2.0, expected, 1.0) << "band " << b;
    EXPECT_EQ(slider.GetPos(), bass[b]);
  }

  // The scale's labels and lines in the disabled-text colour left of the sliders.
  const uint32_t scaleColour = FromColorRef(settings()->DisabledTextColor());
  int scalePixels = 0;
  for (int y = 16; y < 93; ++y) {
    for (int x = 0; x < 22; ++x) scalePixels += Distance(Rgb(image, x, y), scaleColour) < 40 ? 1 : 0;
  }
  EXPECT_GT(scalePixels, 30);
  // Outside the controls and the scale: the host's background.
  EXPECT_EQ(Rgb(image, client.right - 3, 5), FromColorRef(kBackground));
}

// The scale reads true: its "+20", "0" and "-20" lines run through the
// thumb's centre when a slider holds that value, as the skin's track and
// thumb place it.
TEST_F(EqualizerTest, ScaleLinesMeetTheThumbsAtTheirValues) {
  CWndSoundEffect& eq = OpenPage();
  CMySlider& slider = eq.BandSlider(0);
  const CRect first = ChildRect(eq, slider), second = ChildRect(eq, eq.BandSlider(1));
  ASSERT_LT(first.right, second.left) << "a gap between the sliders where the lines show";
  const int column = (first.right + second.left) / 2;
  std::vector<int> thumbCentres;
  for (int dB : {CWndSoundEffect::kMaxDb, 0, CWndSoundEffect::kMinDb}) {
    ASSERT_TRUE(slider.SetPos(dB));
    thumbCentres.push_back(first.top + slider.GetThumbRect().CenterPoint().y);
  }

  eq.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(eq.m_hWnd, &image));
  // The runs of the scale's colour down the gap, as the centre of each run.
  const uint32_t scaleColour = FromColorRef(settings()->DisabledTextColor());
  std::vector<double> lines;
  int runStart = -1;
  for (int y = 0; y <= first.bottom; ++y) {
    const bool on = y < first.bottom && Distance(Rgb(image, column, y), scaleColour) < 40;
    if (on && runStart < 0) runStart = y;
    if (!on && runStart >= 0) {
      lines.push_back((runStart + y - 1) / 2.0);
      runStart = -1;
    }
  }
  ASSERT_EQ(lines.size(), 3u) << "three scale lines across the gap at x " << column;
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(lines[i], thumbCentres[i], 1.0) << "line " << i;
}

// Each scale label is whole: measured in the page's font at its box's width,
// the label's lines fit the box, and the box lies inside the page.
TEST_F(EqualizerTest, ScaleLabelsFitTheirBoxes) {
  CWndSoundEffect& eq = OpenPage();
  CRect client;
  eq.GetClientRect(&client);
  CClientDC dc(&eq);
  CFont font;
  font.CreatePointFont(6720 / Dpi(), settings()->FontFace().c_str());
  CFont* old = dc.SelectObject(&font);
  for (const auto& [label, dB] : {std::pair{"+20 DB", CWndSoundEffect::kMaxDb}, std::pair{"0 DB", 0},
                                  std::pair{"-20 DB", CWndSoundEffect::kMinDb}}) {
    const int y = eq.ScaleLineY(dB);
    const CRect box = eq.ScaleLabelBox(&dc, label, y);
    CRect measured(0, 0, box.Width(), 0);
    dc.DrawText(label, -1, &measured, DT_RIGHT | DT_WORDBREAK | DT_CALCRECT);
    EXPECT_LE(measured.Width(), box.Width()) << label;
    EXPECT_LE(measured.Height(), box.Height()) << label;
    CRect both;
    both.IntersectRect(&box, &client);
    EXPECT_EQ(both, box) << label << " inside the page";
    EXPECT_TRUE(box.top <= y && y <= box.bottom) << label << " beside its line";
  }
  dc.SelectObject(old);
}

}  // namespace
}  // namespace eqtest
