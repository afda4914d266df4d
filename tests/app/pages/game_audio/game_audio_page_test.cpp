// The game-audio page on the simulated machine: its layout, the master and
// group switches, the sliders and reset, what the demonstration view shows
// from the values, the dragged source kept inside the view, and the
// helicopter clip played through DirectSound to the device.
#include <ksim/usb_device.h>

#include "app/pages/setting_tabs.h"
#include "tests/app/pages/game_audio/game_audio_fixture.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/render_job.h"

namespace gametest {
namespace {

using std::chrono::milliseconds;
constexpr UINT kButtons[] = {IDC_JQ30_RESET, IDC_JQ30_PLAY, IDC_JQ30_STOP, IDC_JQ30_BOOSTER, IDC_JQ30_RADAR};

TEST_F(GameAudioTest, PageIsLaidOutAroundTheDemoView) {
  CWndJq30& page = OpenPage();
  // The view is square, H - 20 on a side, 5 pixels from the right edge; D is its left.
  const int side = kPageHeight - 20, d = kPageWidth - 5 - side;
  EXPECT_EQ(page.DemoRect(), CRect(d, 10, kPageWidth - 5, 10 + side));
  EXPECT_EQ(ChildRect(page, IDC_JQ30_DEMO), page.DemoRect());
  struct Place {
    UINT id;
    CRect rect;
  };
  const Place places[] = {
      {IDC_JQ30_ON, CRect(10, 10, 49, 30)},        {IDC_JQ30_RESET, CRect(59, 10, 108, 30)},
      {IDC_JQ30_PLAY, CRect(d - 41, 10, d - 5, 28)}, {IDC_JQ30_STOP, CRect(d - 41, 30, d - 5, 48)},
      {IDC_JQ30_BOOSTER, CRect(5, 42, 23, 60)},     {IDC_JQ30_RADAR, CRect(5, 117, 23, 135)},
  };
  for (const Place& p : places) EXPECT_EQ(ChildRect(page, p.id), p.rect) << p.id;
  const int tops[] = {62, 87, 137, 162};  // each item 25 below the one before in its group
  const UINT ids[] = {IDC_JQ30_ATTENUATION, IDC_JQ30_DISTANCE, IDC_JQ30_ANGLE, IDC_JQ30_GAIN};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const int t = tops[i];
    EXPECT_EQ(page.LabelRect(i), CRect(2, t + 5, d - 169, t + 25));
    EXPECT_EQ(page.SliderRect(i), CRect(d - 167, t + 5, d - 42, t + 30));
    EXPECT_EQ(page.ValueRect(i), CRect(d - 37, t, d - 2, t + 20));
    EXPECT_EQ(page.GetDlgItem(ids[i]), &page.Slider(i));
    EXPECT_EQ(ChildRect(page, ids[i]).TopLeft(), page.SliderRect(i).TopLeft());
  }
  EXPECT_EQ(page.TitleRect(0), CRect(25, 42, 205, 62));
  EXPECT_EQ(page.TitleRect(1), CRect(25, 117, 205, 137));
}

TEST_F(GameAudioTest, FreshPageShowsEverythingOnAtTheFirstValues) {
  CWndJq30& page = OpenPage();
  EXPECT_TRUE(page.Button(IDC_JQ30_ON).IsActive());
  for (UINT id : kButtons) EXPECT_TRUE(page.Button(id).IsWindowEnabled()) << id;
  EXPECT_TRUE(page.Button(IDC_JQ30_BOOSTER).IsActive());
  EXPECT_TRUE(page.Button(IDC_JQ30_RADAR).IsActive());
  EXPECT_FALSE(page.Button(IDC_JQ30_PLAY).IsActive());
  const int max[] = {4, 4, 4, 3}, pos[] = {2, 2, 2, 1};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(page.Slider(i).GetRangeMin(), 0);
    EXPECT_EQ(page.Slider(i).GetRangeMax(), max[i]);
    EXPECT_EQ(page.Slider(i).GetPos(), pos[i]);
    EXPECT_TRUE(page.Slider(i).IsSliderEnabled());
  }
  const CMoveObj* source = page.Demo().SoundSource();
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->IsSelected());
  EXPECT_EQ(source->GetMarker(), 2) << "the Attenuation index";
  EXPECT_TRUE(source->IsLabelShown());
  EXPECT_STREQ(source->GetName(), "+6");
  CRect view;
  page.Demo().GetClientRect(&view);
  EXPECT_EQ(source->GetPosition(), CPoint(view.Width() / 2, view.Height() / 4 - 3));
  EXPECT_EQ(source->GetRect().TopLeft(), CPoint(view.Width() / 2 - 5, view.Height() / 4 - 8)) << "10 x 10";
  const CWndJq30Demo::Scene scene = CWndJq30Demo::SceneFromData();
  EXPECT_EQ(scene.rings, 3);
  EXPECT_EQ(scene.angle, 60);
}

// Switches: what the buttons, sliders, source and demo show after each.
TEST_F(GameAudioTest, SwitchesEnableTheirControlsAndTheDemo) {
  struct Case {
    const char* name;
    std::vector<UINT> clicks;
    int master, booster, radar;
    bool buttonsEnabled, boosterSliders, radarSliders, selected, label;
    int rings, angle;
  };
  const Case cases[] = {
      {"master off", {IDC_JQ30_ON}, 0, 1, 1, false, false, false, false, false, 0, 0},
      {"master back on", {IDC_JQ30_ON, IDC_JQ30_ON}, 1, 1, 1, true, true, true, true, true, 3, 60},
      {"booster off", {IDC_JQ30_BOOSTER}, 1, 0, 1, true, false, true, false, true, 0, 60},
      {"radar off", {IDC_JQ30_RADAR}, 1, 1, 0, true, true, false, true, false, 3, 0},
      {"radar off, then master off and on", {IDC_JQ30_RADAR, IDC_JQ30_ON, IDC_JQ30_ON}, 1, 1, 0, true, true, false,
       true, false, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWndJq30Data* data = CWndJq30Data::GetInstance();
    for (int i = 0; i < 3; ++i) data->SetSwitch(i, 1);
    CWndJq30& page = OpenPage();
    for (UINT id : c.clicks) Click(id);
    EXPECT_EQ(data->GetSwitch(0), c.master);
    EXPECT_EQ(data->GetSwitch(1), c.booster);
    EXPECT_EQ(data->GetSwitch(2), c.radar);
    EXPECT_EQ(page.Button(IDC_JQ30_ON).IsActive(), c.master);
    for (UINT id : kButtons) EXPECT_EQ(page.Button(id).IsWindowEnabled() != FALSE, c.buttonsEnabled) << id;
    EXPECT_EQ(page.Button(IDC_JQ30_BOOSTER).IsActive(), c.booster) << "the boxes keep their flags";
    EXPECT_EQ(page.Button(IDC_JQ30_RADAR).IsActive(), c.radar);
    for (int i = 0; i < 4; ++i) {
      const bool enabled = i < 2 ? c.boosterSliders : c.radarSliders;
      EXPECT_EQ(page.Slider(i).IsSliderEnabled() != FALSE, enabled) << i;
      EXPECT_EQ(page.Slider(i).IsWindowEnabled() != FALSE, enabled) << i;
    }
    const CMoveObj* source = page.Demo().SoundSource();
    EXPECT_EQ(source->IsSelected() != FALSE, c.selected);
    EXPECT_EQ(source->IsLabelShown() != FALSE, c.label);
    EXPECT_EQ(CWndJq30Demo::SceneFromData().rings, c.rings);
    EXPECT_EQ(CWndJq30Demo::SceneFromData().angle, c.angle);
    ClosePage();
  }
}

TEST_F(GameAudioTest, SlidersSetTheValuesAndResetBringsThemBack) {
  CWndJq30& page = OpenPage();
  Slide(CWndJq30Data::kAttenuation, 4);
  Slide(CWndJq30Data::kDistance, 0);
  Slide(CWndJq30Data::kAngle, 4);
  Slide(CWndJq30Data::kGain, 3);
  EXPECT_EQ(Value(0), 4);
  EXPECT_EQ(Value(1), 0);
  EXPECT_EQ(Value(2), 4);
  EXPECT_EQ(Value(3), 3);
  const CMoveObj* source = page.Demo().SoundSource();
  EXPECT_EQ(source->GetMarker(), 4);
  EXPECT_STREQ(source->GetName(), "+12") << "the gain label on the source while the radar is on";
  EXPECT_EQ(CWndJq30Demo::SceneFromData().rings, 1);
  EXPECT_EQ(CWndJq30Demo::SceneFromData().angle, 120);

  // The values outlive the page.
  ClosePage();
  CWndJq30& again = OpenPage();
  EXPECT_EQ(again.Slider(CWndJq30Data::kAngle).GetPos(), 4);
  EXPECT_STREQ(again.Demo().SoundSource()->GetName(), "+12");

  Click(IDC_JQ30_RESET);
  const int defaults[] = {2, 2, 2, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Value(i), defaults[i]) << i;
    EXPECT_EQ(again.Slider(i).GetPos(), defaults[i]) << i;
  }
  EXPECT_STREQ(again.Demo().SoundSource()->GetName(), "+6");
}

TEST_F(GameAudioTest, DraggedSourceStaysInsideTheView) {
  CWndJq30& page = OpenPage();
  CWndJq30Demo& demo = page.Demo();
  CRect view;
  demo.GetClientRect(&view);
  const CPoint start = demo.SoundSource()->GetPosition();
  auto mouse = [&demo](UINT message, int x, int y) {
    demo.SendMessage(message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(x, y));
    apptest::Pump();
  };
  mouse(WM_LBUTTONDOWN, 2, 2);  // beside the source: no drag
  mouse(WM_MOUSEMOVE, 50, 50);
  EXPECT_FALSE(demo.IsDragging());
  EXPECT_EQ(demo.SoundSource()->GetPosition(), start);
  mouse(WM_LBUTTONUP, 50, 50);

  mouse(WM_LBUTTONDOWN, start.x, start.y);
  ASSERT_TRUE(demo.IsDragging());
  EXPECT_EQ(::GetCapture(), demo.m_hWnd);
  struct Case {
    int x, y;
    CPoint at;
  };
  const int w = view.Width(), h = view.Height();
  const Case cases[] = {
      {-40, -40, CPoint(10, 6)},          {w + 40, h + 40, CPoint(w - 10, h - 6)},
      {w + 40, -40, CPoint(w - 10, 6)},   {-40, h + 40, CPoint(10, h - 6)},
      {60, 70, CPoint(60, 70)},           {9, 5, CPoint(10, 6)},
      {10, 6, CPoint(10, 6)},             {w - 10, h - 6, CPoint(w - 10, h - 6)},
  };
  for (const Case& c : cases) {
    mouse(WM_MOUSEMOVE, c.x, c.y);
    EXPECT_EQ(demo.SoundSource()->GetPosition(), c.at) << c.x << "," << c.y;
  }
  mouse(WM_LBUTTONUP, 0, 0);
  EXPECT_FALSE(demo.IsDragging());
  EXPECT_EQ(::GetCapture(), nullptr);
  mouse(WM_MOUSEMOVE, 60, 70);
  EXPECT_EQ(demo.SoundSource()->GetPosition(), CPoint(w - 10, h - 6)) << "no drag after the button is up";
}

// The helicopter clip at the device: a 1 kHz stand-in, half a second long.
class GameAudioClipTest : public GameAudioTest {
 protected:
  static constexpr double kToneHz = 1000.0;
  void SetUp() override {
    GameAudioTest::SetUp();
    const std::string folder = std::string(apptest::kProgramFolder) + "Jq30\\";
    ASSERT_TRUE(MakeSureDirectoryPathExists(folder.c_str()));
    std::vector<int16_t> samples(24000);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * kToneHz * i / 48000)));
    }
    const DWORD rate = 48000, data = static_cast<DWORD>(samples.size() * 2), riff = 36 + data, fmt = 16,
                byteRate = rate * 2;
    const WORD pcm = 1, mono = 1, align = 2, bits = 16;
    std::string bytes = "RIFF";
    auto put = [&](const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); };
    put(&riff, 4);
    bytes += "WAVEfmt ";
    put(&fmt, 4), put(&pcm, 2), put(&mono, 2), put(&rate, 4), put(&byteRate, 4), put(&align, 2), put(&bits, 2);
    bytes += "data";
    put(&data, 4);
    put(samples.data(), data);
    apptest::ProgramFiles::WriteText(folder + "3D_Helicopter.wav", bytes);
  }
  ktest::WavAudio DeviceOutput() {
    const ksim::usb::OutRecord& record = machine_.Device().Out(0x01);
    ktest::WavAudio out = kestrel::sim::DecodeRecord(
        record, kestrel::sim::DeviceChannels(static_cast<uint16_t>(record.slots.size())));
    machine_.Device().ClearOut(0x01);
    return out;
  }
  static std::vector<double> Channel(const ktest::WavAudio& out, int c) {
    std::vector<double> x;
    for (size_t f = 0; f < out.Frames(); ++f) x.push_back(out.samples[f * out.channels + c]);
    return x;
  }
};

TEST_F(GameAudioClipTest, PlayedClipReachesTheDeviceAndItsEndClearsThePlayButton) {
  CWndJq30& page = OpenPage();
  DeviceOutput();
  Click(IDC_JQ30_PLAY);
  EXPECT_TRUE(page.Button(IDC_JQ30_PLAY).IsActive());
  ksim::Advance(milliseconds(300));
  const ktest::WavAudio playing = DeviceOutput();
  ASSERT_GE(playing.channels, 2);
  EXPECT_GT(ktest::ToneLevelDb(Channel(playing, 0), kToneHz, playing.sampleRate), -30.0) << "the clip, left";
  EXPECT_TRUE(page.Button(IDC_JQ30_PLAY).IsActive()) << "still playing";
  ksim::Advance(milliseconds(700));
  apptest::Pump();
  EXPECT_FALSE(page.Button(IDC_JQ30_PLAY).IsActive()) << "the end message works as the stop button";
}

TEST_F(GameAudioClipTest, StopButtonSilencesTheClip) {
  CWndJq30& page = OpenPage();
  Click(IDC_JQ30_PLAY);
  ksim::Advance(milliseconds(100));
  Click(IDC_JQ30_STOP);
  EXPECT_FALSE(page.Button(IDC_JQ30_PLAY).IsActive());
  DeviceOutput();
  ksim::Advance(milliseconds(300));
  const ktest::WavAudio after = DeviceOutput();
  if (after.channels > 0) {
    EXPECT_LT(ktest::ToneLevelDb(Channel(after, 0), kToneHz, after.sampleRate), -60.0) << "nothing after the stop";
  }
}

// Values are stored as given; the view and the texts never read past their tables.
TEST_F(GameAudioTest, ValuesOutsideTheTablesDrawNothingOutOfBounds) {
  CWndJq30Data* data = CWndJq30Data::GetInstance();
  struct Case {
    int distance, angle, gain;
    int rings, degrees;
    const char* label;
  };
  for (const Case& c : {Case{7, 9, 4, 5, 0, ""}, Case{-3, -1, -1, 0, 0, ""}, Case{4, 4, 3, 5, 120, "+12"}}) {
    SCOPED_TRACE(c.distance);
    ASSERT_TRUE(data->SetValue(CWndJq30Data::kDistance, c.distance));
    ASSERT_TRUE(data->SetValue(CWndJq30Data::kAngle, c.angle));
    ASSERT_TRUE(data->SetValue(CWndJq30Data::kGain, c.gain));
    EXPECT_EQ(CWndJq30Demo::SceneFromData().rings, c.rings);
    EXPECT_EQ(CWndJq30Demo::SceneFromData().angle, c.degrees);
    CWndJq30& page = OpenPage();
    EXPECT_STREQ(page.Demo().SoundSource()->GetName(), c.label);
    page.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ClosePage();
  }
}

TEST_F(GameAudioTest, TheMakerGivesTabSevenThisPage) {
  CDC background;
  std::unique_ptr<CBaseWnd> page(MakeSettingPage(7, &background, nullptr));
  ASSERT_NE(dynamic_cast<CWndJq30*>(page.get()), nullptr);
  EXPECT_EQ(page->m_pBackgroundDC, &background);
}

}  // namespace
}  // namespace gametest
