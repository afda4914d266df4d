// The mixer page's two views as the screen shows them. For a person to look
// at: MIXER_PLAYBACK_PNG and MIXER_RECORD_PNG save the views' pictures; with
// an X display (xvfb-run) MIXER_SCREEN_PNG saves the X screen showing the
// record view.
#include <cstdlib>

#include "tests/app/pages/mixer/mixer_page_fixture.h"

namespace mixerpagetest {
namespace {

// A skin image's pixel (RGB), or 0x1000000 when it cannot be read.
uint32_t SkinPixel(const char* file, int x, int y) {
  Gdiplus::Bitmap image(AnsiToWide(CAppSettings::GetInstance()->SkinFolder() + file).data());
  Gdiplus::Color color;
  if (image.GetWidth() == 0 || image.GetPixel(x, y, &color) != Gdiplus::Ok) return 0x1000000;
  return color.GetValue() & 0xFFFFFF;
}

int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift : {0, 8, 16}) {
    d += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
  }
  return d;
}

class MixerViewTest : public MixerPageTest {
 protected:
  void Capture(const char* pngVariable) {
    page().RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ASSERT_TRUE(w32sim::CaptureWindow(page().m_hWnd, &image_));
    if (const char* png = std::getenv(pngVariable)) {
      EXPECT_TRUE(w32sim::SaveWindowPng(page().m_hWnd, png));
    }
    ASSERT_EQ(image_.width, kPageWidth);
    ASSERT_EQ(image_.height, kPageHeight);
  }
  uint32_t Rgb(int x, int y) {
    if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) {
      ADD_FAILURE() << "(" << x << ", " << y << ") is outside the picture";
      return 0x1000000;
    }
    return image_.At(x, y) & 0xFFFFFF;
  }
  uint32_t Centre(const CRect& r) { return Rgb(r.CenterPoint().x, r.CenterPoint().y); }
  // Pixels of the page's text grey, RGB(120, 120, 120) give or take its smoothing.
  int TextPixels(const CRect& r) {
    int count = 0;
    for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, image_.height); ++y) {
      for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, image_.width); ++x) {
        count += Distance(Rgb(x, y), 0x787878) < 30 ? 1 : 0;
      }
    }
    return count;
  }
  // Strongly red pixels (the skin's muted and recording glyphs).
  int RedPixels(const CRect& r) {
    int count = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        const uint32_t c = Rgb(x, y);
        count += ((c >> 16) & 0xFF) > 0x90 && (c & 0xFF) < 0x70 && ((c >> 8) & 0xFF) < 0x70 ? 1 : 0;
      }
    }
    return count;
  }
  CRect ButtonRect(UINT id) {
    CRect r;
    page().GetButton(id)->GetWindowRect(&r);
    page().ScreenToClient(&r);
    return r;
  }
  w32sim::WindowImage image_;
};

TEST_F(MixerViewTest, PlaybackAndRecordViewsOnScreen) {
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  CMixerPage& p = page();
  p.RefreshState();  // as the container does when it shows the page
  apptest::Pump();
  HMIXER other = nullptr;
  ASSERT_TRUE(CMixerApi::OpenMixerByName(&other, nullptr, nullptr));
  int mute = 1, sound = 0;
  ASSERT_TRUE(CMixerApi::SetPlaybackLineMute(other, TRUE, p.GetPlaybackLineId(1), &mute));
  ASSERT_TRUE(CMixerApi::SetPlaybackLineMute(other, TRUE, p.GetPlaybackLineId(0), &sound));
  CMixerApi::CloseMixer(&other);
  apptest::Pump();

  ASSERT_NO_FATAL_FAILURE(Capture("MIXER_PLAYBACK_PNG"));
  const uint32_t green = SkinPixel("Mixer\\Slider\\SliderLED_Green.png", 4, 2);
  const uint32_t black = SkinPixel("Mixer\\Slider\\SliderLED_Black.png", 4, 2);
  const uint32_t red = SkinPixel("Mixer\\Slider\\SliderLED_Red.png", 4, 2);
  ASSERT_GT(Distance(green, black), 60);
  ASSERT_GT(Distance(red, black), 60);
  EXPECT_LT(Distance(Rgb(300, 120), SkinPixel("subPanel_Green.png", 300, 120)), 8) << "the playback background";
  EXPECT_LT(Distance(Centre(p.LampRect(0, TRUE)), green), 24) << "Line In sounds";
  EXPECT_LT(Distance(Centre(p.LampRect(1, TRUE)), black), 24) << "MIC is muted";
  EXPECT_EQ((p.GetButton(CMixerPage::kIdPlaybackMute + 1)->IsActive() ? 1 : 0), 0);
  // The column panel under the sliders, off the background.
  const CRect column = p.ColumnRect(0, TRUE);
  EXPECT_GT(Distance(Rgb(column.left + 2, column.top + 60), Rgb(300, 120)), 8);
  EXPECT_GT(TextPixels(CRect(column.left - 5, column.bottom + 2, column.right + 15, column.bottom + 28)), 10)
      << "Line In under its column";
  EXPECT_GT(TextPixels(CRect(column.left - 3, 42, column.left + 10, 55)), 3) << "L";
  EXPECT_GT(TextPixels(CRect(column.left + 18, 42, column.left + 31, 55)), 3) << "R";
  // Right of the line columns, a column per speaker of the device's
  // configuration: its panel, its slider and its name under it; then nothing.
  const int lines = static_cast<int>(p.GetPlaybackLineCount());
  const int speakers = p.GetSpeakerSliderCount();
  ASSERT_GT(speakers, 0);
  for (int i = 0; i < speakers; ++i) {
    const CRect c = p.ColumnRect(lines + i, TRUE);
    EXPECT_GT(Distance(Rgb(c.left + 2, c.top + 60), Rgb(300, 120)), 8) << "speaker column " << i;
    EXPECT_TRUE(p.GetSlider(CMixerPage::kIdSpeakerLevel + i)->IsWindowVisible()) << "speaker column " << i;
    EXPECT_GT(TextPixels(CRect(c.left - 5, c.bottom + 2, c.right + 5, c.bottom + 28)), 3) << "speaker column " << i;
  }
  const CRect last = p.ColumnRect(lines + speakers - 1, TRUE);
  EXPECT_EQ(TextPixels(CRect(last.right + 15, 60, 430, 190)), 0) << "nothing right of the speaker columns";

  // Record view, Line In recording.
  Command(CMixerPage::kIdRecordTab);
  Click(p.GetButton(CMixerPage::kIdRecordSelect + 2));
  ASSERT_NO_FATAL_FAILURE(Capture("MIXER_RECORD_PNG"));
  const char* screen = std::getenv("MIXER_SCREEN_PNG");
  if (screen != nullptr && w32sim::StartPresenter()) {
    EXPECT_TRUE(w32sim::PresenterSync());
    EXPECT_TRUE(w32sim::SaveScreenPng(screen));
    w32sim::StopPresenter();
  }
  EXPECT_LT(Distance(Rgb(300, 120), SkinPixel("subPanel_Brown.png", 300, 120)), 8) << "the record background";
  const int records = static_cast<int>(p.GetRecordLineCount());
  ASSERT_EQ(records, 5) << "wave, microphone, line in, S/PDIF in, stereo mix";
  for (int k = 0; k < records; ++k) {
    EXPECT_LT(Distance(Centre(p.LampRect(k, FALSE)), k == 2 ? red : black), 24) << "column " << k;
    const int glyph = RedPixels(ButtonRect(CMixerPage::kIdRecordSelect + k));
    EXPECT_EQ(glyph > 5, k == 2) << "the recording input's select button, column " << k;
    EXPECT_TRUE(glyph == 0 || k == 2) << "column " << k;
  }
  for (int k = 0; k < records; ++k) {
    const CRect c = p.ColumnRect(k, FALSE);
    // Its name under it ("Mix" is the shortest, three thin stems).
    EXPECT_GT(TextPixels(CRect(c.left - 5, c.bottom + 17, c.right + 15, std::min<int>(c.bottom + 43, kPageHeight))), 2)
        << p.GetRecordDisplayName(k);
  }
  EXPECT_EQ(TextPixels(CRect(12 + records * 39, 60, 430, 190)), 0) << "the record columns only";
}

}  // namespace
}  // namespace mixerpagetest
