// The game-audio page as the screen shows it: bright or grey texts and value
// boxes, and in the demonstration view the radar sector's width and which
// rings are dark. For a person to look at: GAME_AUDIO_PAGE_PNG saves the
// page's picture there; under Xvfb GAME_AUDIO_SCREEN_PNG saves the screen.
#include <cstdlib>

#include "tests/app/pages/game_audio/game_audio_fixture.h"

namespace gametest {
namespace {

constexpr uint32_t kSector = 0xFFC800, kNearRing = 0x141450, kFarRing = 0x808080;

uint32_t Rgb(COLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

class GameAudioViewTest : public GameAudioTest {
 protected:
  void Capture(CWnd& window, w32sim::WindowImage* image) {
    window.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    apptest::Pump();
    ASSERT_TRUE(w32sim::CaptureWindow(window.m_hWnd, image));
  }
  static int Count(const w32sim::WindowImage& image, const CRect& r, uint32_t rgb) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) n += (image.At(x, y) & 0xFFFFFF) == rgb ? 1 : 0;
    }
    return n;
  }
  // Pixels within 15 of `rgb` in each channel: a text's ink, its stems' edges
  // blended with the background however the face's stems fall on the pixels.
  static int CountNear(const w32sim::WindowImage& image, const CRect& r, uint32_t rgb) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        const uint32_t c = image.At(x, y);
        bool near = true;
        for (int shift : {0, 8, 16}) near = near && std::abs(int((c >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) < 16;
        n += near ? 1 : 0;
      }
    }
    return n;
  }
  // Whether the sector's colour lies `degrees` off straight up at `radius` from the centre.
  static bool SectorAt(const w32sim::WindowImage& image, int w, int h, double degrees, double radius) {
    const double a = degrees * M_PI / 180;
    const int x = static_cast<int>(std::lround(w / 2.0 + radius * std::sin(a)));
    const int y = static_cast<int>(std::lround(h / 2.0 - radius * std::cos(a)));
    return (image.At(x, y) & 0xFFFFFF) == kSector;
  }
  // The colour of ring i (0 outermost) where it crosses the view's vertical
  // middle below the centre, or 0 when neither ring colour is there.
  static uint32_t RingColour(const w32sim::WindowImage& image, int w, int h, int i) {
    const int bottom = h - (i + 1) * (w / 14);
    for (int y = bottom - 2; y <= bottom + 1; ++y) {
      const uint32_t c = image.At(w / 2, y) & 0xFFFFFF;
      if (c == kNearRing || c == kFarRing) return c;
    }
    return 0;
  }
};

TEST_F(GameAudioViewTest, TextsAreBrightOnlyWhileTheirFeatureIsOn) {
  CWndJq30& page = OpenPage();
  w32sim::WindowImage on, radarOff, masterOff;
  Capture(page, &on);
  ASSERT_EQ(on.width, kPageWidth);
  if (const char* png = std::getenv("GAME_AUDIO_PAGE_PNG")) {
    EXPECT_TRUE(w32sim::SaveWindowPng(page.m_hWnd, png));
  }
  // Under Xvfb: the screen as the presenter shows it.
  if (const char* screen = std::getenv("GAME_AUDIO_SCREEN_PNG"); screen != nullptr && w32sim::StartPresenter()) {
    EXPECT_TRUE(w32sim::PresenterSync());
    EXPECT_TRUE(w32sim::SaveScreenPng(screen));
    w32sim::StopPresenter();
  }
  Click(IDC_JQ30_RADAR);
  Capture(page, &radarOff);
  Click(IDC_JQ30_RADAR);
  Click(IDC_JQ30_ON);
  Capture(page, &masterOff);

  const uint32_t bright = Rgb(CWndJq30::kBrightTextColor), dim = Rgb(CWndJq30::kDimTextColor);
  const uint32_t box = Rgb(CWndJq30::kValueBoxColor), value = Rgb(CWndJq30::kBrightValueColor);
  struct Shot {
    const char* name;
    const w32sim::WindowImage* image;
    bool booster, radar;
  };
  for (const Shot& s : {Shot{"all on", &on, true, true}, Shot{"radar off", &radarOff, true, false},
                        Shot{"master off", &masterOff, false, false}}) {
    SCOPED_TRACE(s.name);
    for (int group = 0; group < 2; ++group) {
      const bool lit = group == 0 ? s.booster : s.radar;
      EXPECT_GT(CountNear(*s.image, page.TitleRect(group), lit ? bright : dim), 10) << "title " << group;
      // Edge pixels of bright text may blend to the dim grey, never the reverse.
      if (!lit) {
        EXPECT_EQ(Count(*s.image, page.TitleRect(group), bright), 0) << "title " << group;
      }
    }
    for (int i = 0; i < 4; ++i) {
      const bool lit = i < 2 ? s.booster : s.radar;
      EXPECT_GT(CountNear(*s.image, page.LabelRect(i), lit ? bright : dim), 5) << "label " << i;
      if (!lit) {
        EXPECT_EQ(Count(*s.image, page.LabelRect(i), bright), 0) << "label " << i;
      }
      const CRect r = page.ValueRect(i);
      EXPECT_EQ(s.image->At(r.left + 1, r.top + 1) & 0xFFFFFF, box) << "value box " << i;
      EXPECT_GT(CountNear(*s.image, r, lit ? value : dim), 3) << "value text " << i;
      EXPECT_EQ(Count(*s.image, r, lit ? dim : value), 0) << "value text " << i;
    }
  }
}

TEST_F(GameAudioViewTest, DemoShowsTheSectorWidthAndTheNearRingsOfTheValues) {
  CWndJq30& page = OpenPage();
  CWndJq30Demo& demo = page.Demo();
  CRect view;
  demo.GetClientRect(&view);
  const int w = view.Width(), h = view.Height();
  // Between the third and fourth rings from the outside.
  const double radius = w / 2.0 - 3.5 * (w / 14);
  // The source, its waves and label out of the way: to the bottom left corner.
  const CPoint at = demo.SoundSource()->GetPosition();
  demo.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  demo.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(0, h));
  demo.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(0, h));
  ASSERT_EQ(demo.SoundSource()->GetPosition(), CPoint(10, h - 6));
  struct Case {
    int angleIndex, distanceIndex, degrees, darkRings;
  };
  for (const Case& c : {Case{2, 2, 60, 3}, Case{0, 0, 30, 1}, Case{4, 4, 120, 5}, Case{3, 1, 90, 2}}) {
    SCOPED_TRACE(c.degrees);
    Slide(CWndJq30Data::kAngle, c.angleIndex);
    Slide(CWndJq30Data::kDistance, c.distanceIndex);
    w32sim::WindowImage image;
    Capture(demo, &image);
    for (double side : {-1.0, 1.0}) {
      EXPECT_TRUE(SectorAt(image, w, h, side * (c.degrees / 2.0 - 5), radius)) << "inside, side " << side;
      EXPECT_FALSE(SectorAt(image, w, h, side * (c.degrees / 2.0 + 5), radius)) << "outside, side " << side;
    }
    EXPECT_FALSE(SectorAt(image, w, h, 180, radius)) << "the sector points up";
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(RingColour(image, w, h, i), i >= 5 - c.darkRings ? kNearRing : kFarRing) << "ring " << i;
    }
  }
  // Master off: no sector, every ring grey.
  Click(IDC_JQ30_ON);
  w32sim::WindowImage off;
  Capture(demo, &off);
  EXPECT_EQ(Count(off, view, kSector), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(RingColour(off, w, h, i), kFarRing) << "ring " << i;
}

}  // namespace
}  // namespace gametest
