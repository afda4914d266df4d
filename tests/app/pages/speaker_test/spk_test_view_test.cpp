// What the speaker test page shows: the scene of its mode, the clicked
// speaker's Click picture at its place, the other offered speakers' Normal
// pictures, and nothing of the speakers not offered. SPK_TEST_PNG=<file>
// saves the 7.1 view, SPK_TEST_HP_PNG=<file> the headphone view.
#include <cstdlib>
#include <memory>
#include <string>

#include "app/shell/skin/skin_drawing.h"
#include "tests/app/pages/speaker_test/spk_test_fixture.h"

namespace spktest {
namespace {

// A point inside a speaker picture's body, clear of its cone and label.
constexpr int kBodyX = 4, kBodyY = 16;

uint32_t Rgb(uint32_t argb) { return argb & 0xFFFFFF; }

class SpkTestViewTest : public SpkTestPageTest {
 protected:
  uint32_t SkinArgb(const std::string& file, int x, int y) {
    std::unique_ptr<Gdiplus::Bitmap> image(LoadGdiplusBitmap(settings()->SkinFolder() + "Dsp\\SpeakerTest\\" + file));
    EXPECT_NE(image, nullptr) << file;
    Gdiplus::Color color;
    if (image) image->GetPixel(x, y, &color);
    return color.GetValue();
  }
  uint32_t SkinPixel(const std::string& file, int x, int y) { return Rgb(SkinArgb(file, x, y)); }
  // Checks every id's place against the picture it should show.
  // `covered`: a part drawn over the scene, where no unoffered speaker is checked.
  void ExpectView(const char* scene, const char* png, const CRect& covered = CRect(0, 0, 0, 0)) {
    CWndSpkTest& page = *page_;
    const int current = page.GetCurrent();
    apptest::Pump();
    ASSERT_EQ(page.GetCurrent(), current);
    w32sim::WindowImage shot;
    ASSERT_TRUE(w32sim::CaptureWindow(page.m_hWnd, &shot));
    if (const char* path = std::getenv(png)) {
      EXPECT_TRUE(w32sim::SaveWindowPng(page.m_hWnd, path));
    }
    ASSERT_EQ(shot.width, kPageSize);
    ASSERT_EQ(shot.height, kPageSize);
    static const char* const kPictures[] = {"L", "R", "Ls", "Rs", "Lb", "Rb", "Center", "Sub", "HP_Left", "HP_Right"};
    for (int id = 0; id < CWndSpkTest::kSpeakerIds; ++id) {
      const CRect r = CWndSpkTest::HitRect(id);
      const int x = r.left + kBodyX, y = r.top + kBodyY;
      if (!page.IsOffered(id) && covered.PtInRect(CPoint(x, y))) continue;
      uint32_t expected = SkinPixel(scene, x, y);
      if (id == page.GetCurrent()) {
        expected = SkinPixel(std::string(kPictures[id]) + "_Click.png", kBodyX, kBodyY);
      } else if (page.IsOffered(id)) {
        expected = SkinPixel(std::string(kPictures[id]) + "_Normal.png", kBodyX, kBodyY);
      }
      EXPECT_EQ(Rgb(shot.At(x, y)), expected) << "id " << id << " at " << x << "," << y;
    }
  }
};

TEST_F(SpkTestViewTest, SpeakersOfTheModeAreDrawnAndTheClickedOneStandsOut) {
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(7));
  CDSPFuncSDK::ForgetCachedValues();
  CWndSpkTest& page = OpenPage();
  page.SendMessage(WM_COMMAND, IDC_SPKTEST_START_CYCLE);
  ASSERT_EQ(page.GetCurrent(), CWndSpkTest::kLeft);
  ExpectView("SpeakerTest_scene.png", "SPK_TEST_PNG");
  page.SendMessage(WM_COMMAND, IDC_SPKTEST_STOP_CYCLE);

  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(1));
  CDSPFuncSDK::ForgetCachedValues();
  page.RefreshState();
  page.SendMessage(WM_COMMAND, IDC_SPKTEST_START_CYCLE);
  ASSERT_EQ(page.GetCurrent(), CWndSpkTest::kHpLeft);
  const CRect overlay(68, 49, 68 + 60, 49 + 24);
  ExpectView("SPKTest_HP.png", "SPK_TEST_HP_PNG", overlay);
  // The headphone overlay sits 68 right of and 49 below the scene's corner,
  // blended over the scene.
  w32sim::WindowImage shot;
  ASSERT_TRUE(w32sim::CaptureWindow(page.m_hWnd, &shot));
  for (const CPoint p : {CPoint(2, 2), CPoint(30, 12), CPoint(57, 21)}) {
    const uint32_t top = SkinArgb("HP_top_Normal.png", p.x, p.y);
    const uint32_t under = SkinPixel("SPKTest_HP.png", overlay.left + p.x, overlay.top + p.y);
    const uint32_t got = Rgb(shot.At(overlay.left + p.x, overlay.top + p.y));
    const double alpha = (top >> 24) / 255.0;
    for (int shift : {0, 8, 16}) {
      const double want = alpha * ((top >> shift) & 0xFF) + (1 - alpha) * ((under >> shift) & 0xFF);
      EXPECT_NEAR((got >> shift) & 0xFF, want, 3) << p.x << "," << p.y;
    }
  }
  page.SendMessage(WM_COMMAND, IDC_SPKTEST_STOP_CYCLE);
  apptest::Pump();
}

}  // namespace
}  // namespace spktest
