// The karaoke page against the real driver: its value texts, what it shows
// of the device, each switch and slider written to the driver, key shift
// heard at the device, the microphone notice before a microphone effect, and
// the vocal-effects echo row with its memory and record-source guard.
#include <cmath>
#include <cstdlib>
#include <span>

#include "app/device/dev_event_instance.h"
#include "app/pages/setting_tabs.h"
#include "app/shell/skin/notice_dlg.h"
#include "tests/app/pages/karaoke/karaoke_fixture.h"
#include "tests/sdk/core/device_sound.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace karaoketest {
namespace {

TEST(KaraokeValueTextTest, EachSliderHasItsForm) {
  const struct {
    UINT slider;
    int value;
    const char* text;
  } cases[] = {
      {IDC_KARAOKE_SLIDER_KEY, 3, "+3 #"},      {IDC_KARAOKE_SLIDER_KEY, -2, "-2 b"},
      {IDC_KARAOKE_SLIDER_KEY, 0, "+0"},        {IDC_KARAOKE_SLIDER_KEY, 4, "+4 #"},
      {IDC_KARAOKE_SLIDER_KEY, -4, "-4 b"},     {IDC_KARAOKE_SLIDER_VOCAL, 50, "+50"},
      {IDC_KARAOKE_SLIDER_VOCAL, 0, "+0"},      {IDC_KARAOKE_SLIDER_MIC_ECHO, -12, "-12"},
      {IDC_KARAOKE_SLIDER_MIC_ECHO, 0, "0"},    {IDC_KARAOKE_SLIDER_MIC_ECHO, 12, "12"},
      {IDC_KARAOKE_SLIDER_CADRELLE_ECHO, 7, "7"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(CKaraokeWnd::FormatSliderValue(c.slider, c.value), c.text) << c.slider << " at " << c.value;
  }
}

// The pixel colour a COLORREF paints.
uint32_t Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// What the device holds is what the page shows: switches, slider places,
// value boxes and the texts' colours. KARAOKE_PNG saves the page's picture;
// with an X display (xvfb-run) KARAOKE_SCREEN_PNG saves the X screen showing it.
TEST_F(KaraokePageTest, ShowsTheDevice) {
  Write({.on = 1, .keyOn = 1, .key = -2, .vocalOn = 0, .vocal = 30, .micOn = 0, .micGain = 5, .type = 1, .voice = 3});
  CKaraokeWnd& page = OpenPage();
  ASSERT_FALSE(page.IsCompact()) << "this device has the karaoke microphone effect";
  EXPECT_TRUE(page.ButtonOf(IDC_KARAOKE_ON)->IsActive());
  EXPECT_TRUE(page.ButtonOf(IDC_KARAOKE_KEY_SHIFT)->IsActive());
  EXPECT_FALSE(page.ButtonOf(IDC_KARAOKE_VOCAL_CANCEL)->IsActive());
  EXPECT_FALSE(page.ButtonOf(IDC_KARAOKE_MIC_EFFECT)->IsActive());
  EXPECT_TRUE(page.ButtonOf(IDC_KARAOKE_EFFECT_MAGIC)->IsActive()) << "the type, though the effect is off";
  EXPECT_FALSE(page.ButtonOf(IDC_KARAOKE_EFFECT_MAGIC)->IsWindowEnabled());
  EXPECT_TRUE(page.ButtonOf(IDC_KARAOKE_MAGIC_MALE)->IsActive());
  EXPECT_FALSE(page.ButtonOf(IDC_KARAOKE_MAGIC_MALE)->IsWindowEnabled());
  EXPECT_EQ(page.SliderOf(IDC_KARAOKE_SLIDER_KEY)->GetPos(), -2);
  EXPECT_EQ(page.SliderOf(IDC_KARAOKE_SLIDER_VOCAL)->GetPos(), 30);
  EXPECT_EQ(page.SliderOf(IDC_KARAOKE_SLIDER_MIC_ECHO)->GetPos(), 5);
  EXPECT_TRUE(page.SliderOf(IDC_KARAOKE_SLIDER_KEY)->IsSliderEnabled());
  EXPECT_FALSE(page.SliderOf(IDC_KARAOKE_SLIDER_MIC_ECHO)->IsSliderEnabled());
  EXPECT_TRUE(page.IsSliderGroupActive(IDC_KARAOKE_SLIDER_KEY));
  EXPECT_FALSE(page.IsSliderGroupActive(IDC_KARAOKE_SLIDER_MIC_ECHO));
  // Each slider's thumb at its value's pixel.
  for (UINT id : {IDC_KARAOKE_SLIDER_KEY, IDC_KARAOKE_SLIDER_VOCAL, IDC_KARAOKE_SLIDER_MIC_ECHO}) {
    CMySlider& slider = *page.SliderOf(id);
    EXPECT_NEAR(slider.GetThumbRect().CenterPoint().x, ThumbX(slider, slider.GetPos()), 1) << id;
  }

  page.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(container.m_hWnd, &image));
  if (const char* png = std::getenv("KARAOKE_PNG")) {
    EXPECT_TRUE(w32sim::SaveWindowPng(container.m_hWnd, png));
  }
  const char* screen = std::getenv("KARAOKE_SCREEN_PNG");
  if (screen != nullptr && w32sim::StartPresenter()) {
    EXPECT_TRUE(w32sim::PresenterSync());
    EXPECT_TRUE(w32sim::SaveScreenPng(screen));
    w32sim::StopPresenter();
  }
  // Pixels of about `colour` (text is smoothed at its edges).
  auto count = [&](const CRect& r, uint32_t colour) {
    auto near = [colour](uint32_t c) {
      for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((c >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF)) > 24) {
          return false;
        }
      }
      return true;
    };
    int n = 0;
    for (int y = std::max<int>(0, r.top); y < std::min<int>(r.bottom, image.height); ++y) {
      for (int x = std::max<int>(0, r.left); x < std::min<int>(r.right, image.width); ++x) {
        n += near(image.At(x, y) & 0xFFFFFF) ? 1 : 0;
      }
    }
    return n;
  };
  const uint32_t active = Rgb(settings()->ActiveTextColor()), disabled = Rgb(settings()->DisabledTextColor());
  ASSERT_NE(active, disabled);
  // The key-shift box: filled, its value "-2 b" in the active colour.
  const CRect keyBox = page.ValueBoxOf(IDC_KARAOKE_SLIDER_KEY);
  EXPECT_EQ(image.At(keyBox.left + 1, keyBox.top + 1) & 0xFFFFFF, Rgb(CKaraokeWnd::kValueBoxColour));
  EXPECT_GT(count(keyBox, active), 5) << "the value in the active colour";
  // The microphone-echo box: its group is off, the value in black.
  const CRect micBox = page.ValueBoxOf(IDC_KARAOKE_SLIDER_MIC_ECHO);
  EXPECT_EQ(count(micBox, active), 0);
  EXPECT_GT(count(micBox, 0x000000u), 3);
  // Labels: "Key shifting" active; "Magic voice" (row of radio 5009) greyed.
  CRect keyLabel = page.ValueBoxOf(IDC_KARAOKE_SLIDER_KEY);
  keyLabel.left = 46, keyLabel.right = 180;
  EXPECT_GT(count(keyLabel, active), 15);
  CWnd* magic = page.GetDlgItem(IDC_KARAOKE_EFFECT_MAGIC);
  CRect magicRow;
  magic->GetWindowRect(&magicRow);
  page.ScreenToClient(&magicRow);
  const CRect magicLabel(magicRow.right + 4, magicRow.top, 180, magicRow.bottom);
  EXPECT_GT(count(magicLabel, disabled), 15);
  EXPECT_EQ(count(magicLabel, active), 0);
  // The key-shift box shows its check mark, the vocal-cancel box (off) not:
  // the two boxes' pictures differ.
  auto boxPicture = [&](UINT id) {
    CRect r;
    page.GetDlgItem(id)->GetWindowRect(&r);
    container.ScreenToClient(&r);
    std::vector<uint32_t> pixels;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) pixels.push_back(image.At(x, y) & 0xFFFFFF);
    }
    return pixels;
  };
  EXPECT_NE(boxPicture(IDC_KARAOKE_KEY_SHIFT), boxPicture(IDC_KARAOKE_VOCAL_CANCEL));
  EXPECT_EQ(page.ButtonOf(IDC_KARAOKE_KEY_SHIFT)->GetCheck(), BST_CHECKED);
  EXPECT_EQ(page.ButtonOf(IDC_KARAOKE_VOCAL_CANCEL)->GetCheck(), BST_UNCHECKED);
}

// A DC of the page with the font the page draws its texts in.
class PageTextDC {
 public:
  explicit PageTextDC(CWnd* page) : dc_(page) {
    const CAppSettings* settings = CAppSettings::GetInstance();
    font_.CreatePointFont(settings->FontSize() * 96 / settings->ScreenResolution(), settings->FontFace().c_str());
    old_ = dc_.SelectObject(&font_);
  }
  ~PageTextDC() { dc_.SelectObject(old_); }
  CSize GetTextExtent(const CString& text) { return dc_.GetTextExtent(text); }

 private:
  CClientDC dc_;
  CFont font_;
  CFont* old_ = nullptr;
};

// Every value a slider can take fits its value box whole, in the page's font:
// as wide as "+100", as high as the font below the box's top fifth.
TEST_F(KaraokePageTest, EveryValueFitsItsBox) {
  CKaraokeWnd& page = OpenPage();
  PageTextDC dc(&page);
  const struct {
    UINT id;
    int min, max;
  } sliders[] = {{IDC_KARAOKE_SLIDER_KEY, -4, 4}, {IDC_KARAOKE_SLIDER_VOCAL, 0, 100}, {IDC_KARAOKE_SLIDER_MIC_ECHO, -12, 12}};
  for (const auto& s : sliders) {
    const CRect box = page.ValueBoxOf(s.id);
    for (int value = s.min; value <= s.max; ++value) {
      const CString text = CKaraokeWnd::FormatSliderValue(s.id, value);
      const CSize extent = dc.GetTextExtent(text);
      EXPECT_LE(extent.cx, box.Width()) << static_cast<LPCSTR>(text) << " in a box " << box.Width() << " wide";
      // The text starts a fifth of the box's height down.
      EXPECT_LE(extent.cy, box.Height() - box.Height() / 5)
          << static_cast<LPCSTR>(text) << " in a box " << box.Height() << " high";
    }
  }
}

// Every label fits its place whole, in the page's font, and leaves the
// sliders and value boxes beside it free ("No voice" ran under the vocal
// row's value box).
TEST_F(KaraokePageTest, EveryLabelFitsItsPlace) {
  CKaraokeWnd& page = OpenPage();
  PageTextDC dc(&page);
  std::vector<CRect> controls;
  for (UINT id : {IDC_KARAOKE_SLIDER_KEY, IDC_KARAOKE_SLIDER_VOCAL, IDC_KARAOKE_SLIDER_MIC_ECHO}) {
    controls.push_back(page.ValueBoxOf(id));
    CRect slider;
    page.SliderOf(id)->GetWindowRect(&slider);
    page.ScreenToClient(&slider);
    controls.push_back(slider);
  }
  const auto labels = page.LabelPlaces();
  ASSERT_GE(labels.size(), 10u);
  for (const auto& [text, rect] : labels) {
    const CSize extent = dc.GetTextExtent(text);
    EXPECT_LE(extent.cx, rect.Width()) << static_cast<LPCSTR>(text) << " in a place " << rect.Width() << " wide";
    EXPECT_LE(extent.cy, rect.Height()) << static_cast<LPCSTR>(text);
    for (const CRect& control : controls) {
      CRect overlap;
      EXPECT_FALSE(overlap.IntersectRect(&rect, &control)) << static_cast<LPCSTR>(text) << " runs into a control";
    }
  }
}

// Each control, clicked as a user clicks, and what the driver then holds.
TEST_F(KaraokePageTest, ControlsWriteTheDriver) {
  ASSERT_TRUE(CVistaKaraoakeFunc::GetInstance()->SetMicDefault()) << "the microphone records";
  Write({.vocal = 20, .micGain = 6});
  CKaraokeWnd& page = OpenPage();
  // With karaoke off the switches that need it are greyed; their commands
  // switch karaoke on with them.
  EXPECT_FALSE(page.ButtonOf(IDC_KARAOKE_KEY_SHIFT)->IsWindowEnabled());
  page.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_KARAOKE_KEY_SHIFT, BN_CLICKED), 0);
  EXPECT_EQ(Read(), (Karaoke{.on = 1, .keyOn = 1, .vocal = 20, .micGain = 6}));
  EXPECT_TRUE(page.ButtonOf(IDC_KARAOKE_ON)->IsActive());
  EXPECT_TRUE(page.ButtonOf(IDC_KARAOKE_KEY_SHIFT)->IsWindowEnabled());
  const struct {
    UINT click;
    Karaoke after;
    const char* why;
  } steps[] = {
      {IDC_KARAOKE_ON, {.on = 0, .keyOn = 1, .vocal = 20, .micGain = 6}, "karaoke off"},
      {IDC_KARAOKE_ON, {.on = 1, .keyOn = 1, .vocal = 20, .micGain = 6}, "karaoke on"},
      {IDC_KARAOKE_VOCAL_CANCEL, {.on = 1, .keyOn = 1, .vocalOn = 1, .vocal = 20, .micGain = 6}, "vocal cancellation"},
      {IDC_KARAOKE_MIC_EFFECT, {.on = 1, .keyOn = 1, .vocalOn = 1, .vocal = 20, .micOn = 1, .micGain = 6},
       "microphone effect, the microphone recording"},
      {IDC_KARAOKE_EFFECT_MAGIC, {1, 1, 0, 1, 20, 1, 6, 1, 0}, "magic voice"},
      {IDC_KARAOKE_MAGIC_CARTOON, {1, 1, 0, 1, 20, 1, 6, 1, 2}, "cartoon"},
      {IDC_KARAOKE_EFFECT_ECHO, {1, 1, 0, 1, 20, 1, 6, 0, 2}, "echo"},
      {IDC_KARAOKE_RESET, {1, 1, 0, 1, 50, 1, 0, 0, 0}, "reset: vocal level 50, not 0"},
      {IDC_KARAOKE_KEY_SHIFT, {1, 0, 0, 1, 50, 1, 0, 0, 0}, "key shifting off"},
  };
  for (const auto& step : steps) {
    Click(step.click);
    EXPECT_EQ(Read(), step.after) << step.why;
  }
  // The magic-voice buttons are greyed while the type is echo, and
  // ignored as commands.
  EXPECT_FALSE(page.ButtonOf(IDC_KARAOKE_MAGIC_MONSTER)->IsWindowEnabled());
  page.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_KARAOKE_MAGIC_MONSTER, BN_CLICKED), 0);
  EXPECT_EQ(Read().voice, 0);
  // The karaoke switch greys what depends on it.
  Click(IDC_KARAOKE_ON);
  EXPECT_EQ(Read().on, 0);
  EXPECT_FALSE(page.ButtonOf(IDC_KARAOKE_RESET)->IsWindowEnabled());
  EXPECT_FALSE(page.SliderOf(IDC_KARAOKE_SLIDER_VOCAL)->IsSliderEnabled());
}

// Sliders dragged with the mouse write each move; the value box follows.
TEST_F(KaraokePageTest, SlidersWriteTheDriver) {
  Write({.on = 1, .keyOn = 1, .vocalOn = 1, .vocal = 50, .micOn = 1});
  ASSERT_TRUE(CVistaKaraoakeFunc::GetInstance()->SetMicDefault());
  CKaraokeWnd& page = OpenPage();
  const struct {
    UINT slider;
    int value;
    int Karaoke::*field;
  } drags[] = {
      {IDC_KARAOKE_SLIDER_KEY, 2, &Karaoke::key},       {IDC_KARAOKE_SLIDER_KEY, -4, &Karaoke::key},
      {IDC_KARAOKE_SLIDER_VOCAL, 80, &Karaoke::vocal},  {IDC_KARAOKE_SLIDER_VOCAL, 0, &Karaoke::vocal},
      {IDC_KARAOKE_SLIDER_MIC_ECHO, -6, &Karaoke::micGain}, {IDC_KARAOKE_SLIDER_MIC_ECHO, 12, &Karaoke::micGain},
  };
  for (const auto& d : drags) {
    DragSlider(d.slider, d.value);
    EXPECT_EQ(page.SliderOf(d.slider)->GetPos(), d.value) << d.slider;
    EXPECT_EQ(Read().*d.field, d.value) << d.slider;
  }
}

// Key shift +2 from the page, heard at the device: a 400 Hz tone comes out
// two semitones higher.
TEST_F(KaraokePageTest, KeyShiftPlusTwoIsHeardAtTheDevice) {
  std::string error;
  ASSERT_TRUE(kestrel::sim::ApplySettings(machine_, {"reverb=off"}, &error)) << error;
  Write({});
  CKaraokeWnd& page = OpenPage();
  Click(IDC_KARAOKE_ON);
  Click(IDC_KARAOKE_KEY_SHIFT);
  DragSlider(IDC_KARAOKE_SLIDER_KEY, 2);
  ASSERT_EQ(Read().key, 2);
  ASSERT_EQ(Read().on, 1);
  EXPECT_STREQ(CKaraokeWnd::FormatSliderValue(IDC_KARAOKE_SLIDER_KEY, page.SliderOf(IDC_KARAOKE_SLIDER_KEY)->GetPos()),
               "+2 #");
  constexpr double kRate = 48000;
  const std::vector<double> tone = ktest::Sine(400, kRate, static_cast<size_t>(kRate / 2), 0.25);
  const std::vector<double> left = sdktest::Slot(
      sdktest::PlayAtTheDevice(machine_, 2, sdktest::OnChannels(tone, 2, {0, 1}), std::chrono::milliseconds(450)), 0);
  ASSERT_GE(left.size(), static_cast<size_t>(0.4 * kRate));
  const std::span<const double> settled(left.data() + static_cast<size_t>(0.2 * kRate),
                                        static_cast<size_t>(0.2 * kRate));
  const double shifted = 400 * std::pow(2.0, 2.0 / 12);
  const double atShifted = ktest::ToneLevelDb(settled, shifted, kRate);
  const double atPlayed = ktest::ToneLevelDb(settled, 400, kRate);
  RecordProperty("level_at_shifted_db", std::to_string(atShifted));
  RecordProperty("level_at_played_db", std::to_string(atPlayed));
  EXPECT_GT(atShifted - atPlayed, 30.0) << "the tone is two semitones up";
  EXPECT_NEAR(atShifted, 20 * std::log10(0.25), 2.0) << "at the level it was played";
}

// Switching the microphone effect on while another device records: the
// notice asks first; Cancel leaves everything, OK makes the microphone the
// default record device and switches the effect on.
TEST_F(KaraokePageTest, MicrophoneEffectAsksForTheMicrophone) {
  Write({.on = 1});
  ASSERT_TRUE(MakeOtherRecordDeviceDefault()) << "the device records from more than its microphone";
  CKaraokeWnd& page = OpenPage();
  for (UINT answer : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(answer == IDOK ? "OK" : "Cancel");
    CString title;
    OnNextModal([&](CWnd& notice) {
      notice.GetWindowText(title);
      notice.SendMessage(WM_COMMAND, answer);
    });
    Click(IDC_KARAOKE_MIC_EFFECT);
    EXPECT_FALSE(container.modalAct) << "the notice came";
    EXPECT_EQ(Read().micOn, answer == IDOK ? 1 : 0);
    EXPECT_EQ(CVistaKaraoakeFunc::GetInstance()->IsMainDeviceDefault(), answer == IDOK);
    EXPECT_EQ(page.ButtonOf(IDC_KARAOKE_MIC_EFFECT)->IsActive(), answer == IDOK);
  }
  // Another record device chosen later: the next refresh switches the effect off.
  ASSERT_TRUE(MakeOtherRecordDeviceDefault());
  page.RefreshState();
  EXPECT_EQ(Read().micOn, 0);
  EXPECT_FALSE(page.ButtonOf(IDC_KARAOKE_MIC_EFFECT)->IsActive());
  // With the notice turned off the microphone is chosen without asking.
  WritePrivateProfileStringA("KARAOKE", "SHOW_MIC_NOTICE", "0", settings()->SettingsFile().c_str());
  ASSERT_FALSE(CNoticeDlg::IsShowMicNotice());
  Click(IDC_KARAOKE_MIC_EFFECT);
  EXPECT_EQ(Read().micOn, 1);
  EXPECT_TRUE(CVistaKaraoakeFunc::GetInstance()->IsMainDeviceDefault());
}

// The setting container's tab 3 is this page, on the page background it is given.
TEST_F(KaraokePageTest, TabThreeIsTheKaraokePage) {
  CDC background;
  std::unique_ptr<CBaseWnd> page(MakeSettingPage(3, &background, nullptr));
  auto* karaoke = dynamic_cast<CKaraokeWnd*>(page.get());
  ASSERT_NE(karaoke, nullptr);
  EXPECT_EQ(karaoke->m_pBackgroundDC, &background);
}

}  // namespace
}  // namespace karaoketest
