// The flexible bass page against the device: the size lists and speakers
// each speaker configuration shows, what a size choice writes, the
// crossover dragged with the mouse, Reset, the master switch, and the
// page's picture.
#include <algorithm>

#include "app/pages/flex_bass/wnd_flex_setting.h"
#include "app/pages/setting_tabs.h"
#include "tests/app/pages/effect/setting_page_fixture.h"
#include "tests/sdk/core/device_sound.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace pagetest {
namespace {

using Writes = std::vector<std::string>;

class FlexSettingPageTest : public SettingPageTest {
 protected:
  // The driver serves its bass management on this device when told to.
  void BeforePlug() override {
    SettingPageTest::BeforePlug();
    machine_.SetSetting(u"EnableSpeakerManger", 1);
  }
  // The device's bass management: on, a crossover, every speaker large or small.
  static void SetDevice(int on, int crossover, int large) {
    ASSERT_TRUE(device()->KVSUP_W_SetFlexBassEnable(on));
    ASSERT_TRUE(device()->KVSUP_W_SetFlexBassCrossover(crossover));
    for (int speaker : {0, 1, 2, 4, 5, 6, 7}) ASSERT_TRUE(device()->KVSUP_W_SetLargeSpeakers(speaker, large));
  }
  static int Large(int speaker) {
    int large = -1;
    EXPECT_TRUE(device()->KVSUP_W_GetLargeSpeakers(speaker, &large));
    return large;
  }
  static int Crossover() {
    int hz = -1;
    EXPECT_TRUE(device()->KVSUP_W_GetFlexBassCrossover(&hz));
    return hz;
  }
  CWndFlexSetting& Open() { return OpenPage<CWndFlexSetting>(10005); }

  // The shown lists by id, in the order of the table.
  static std::string ShownLists(CWndFlexSetting& page) {
    std::string shown;
    for (UINT id : {8002u, 8003u, 8004u, 8005u, 8001u}) {
      CWnd* list = page.GetDlgItem(id);
      if ((list->GetStyle() & WS_VISIBLE) == 0) continue;
      shown += (shown.empty() ? "" : " ") + std::to_string(id);
    }
    return shown;
  }
  // The drawn speaker slots by name.
  static std::string DrawnSlots(const CWndFlexSetting& page) {
    static const char* const kNames[9] = {"L", "R", "LS", "RS", "LB", "RB", "C", "Sub", "HP"};
    std::string drawn;
    for (int slot = 0; slot < 9; ++slot) {
      if (page.DrawnSlotRect(slot).IsRectEmpty()) continue;
      drawn += (drawn.empty() ? "" : " ") + std::string(kNames[slot]);
    }
    return drawn;
  }
};

TEST_F(FlexSettingPageTest, EachSpeakerConfigurationShowsItsListsAndSpeakers) {
  SetDevice(1, 80, 0);
  FailSpeakerReads(true);
  CWndFlexSetting& page = Open();
  EXPECT_EQ(page.GetChannelCount(), 0);
  EXPECT_EQ(ShownLists(page), "") << "no configuration read yet: nothing shown";
  EXPECT_EQ(DrawnSlots(page), "");
  FailSpeakerReads(false);
  const struct {
    int code, channels;
    const char* lists;
    const char* slots;
  } cases[] = {
      {1, 1, "8001", "HP"},
      {2, 2, "8002", "L R"},
      {3, 4, "8002 8003", "L R LS RS"},
      {4, 2, "8002", "L R"},
      {5, 4, "8002 8003", "L R LS RS"},
      {6, 6, "8002 8003 8004", "L R LS RS C Sub"},
      {7, 8, "8002 8003 8004 8005", "L R LS RS LB RB C Sub"},
      {0, 2, "8002", "L R"},
      {9, 2, "8002", "L R"},
      {-1, 2, "8002", "L R"},
  };
  for (const auto& c : cases) {
    ReportSpeakerCode(c.code);
    page.RefreshState();
    EXPECT_EQ(page.GetChannelCount(), c.channels) << c.code;
    EXPECT_EQ(ShownLists(page), c.lists) << c.code;
    EXPECT_EQ(DrawnSlots(page), c.slots) << c.code;
    for (UINT id : {8001u, 8002u, 8003u, 8004u, 8005u}) {
      CWnd* list = page.GetDlgItem(id);
      EXPECT_EQ(list->IsWindowEnabled() != 0, (list->GetStyle() & WS_VISIBLE) != 0) << c.code << " list " << id;
    }
  }
  // A failed read keeps the last configuration.
  FailSpeakerReads(true);
  page.RefreshState();
  EXPECT_EQ(ShownLists(page), "8002");
  EXPECT_TRUE(driver->Writes().empty()) << "reading writes nothing";
  // The lists one below the other from y 76, 30 apart, x 50..120; the
  // headphone list at the front list's place.
  for (int row = 0; row < 4; ++row) {
    const CRect r = ChildRect(page, 8002 + row);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.right, 120);
    EXPECT_EQ(r.top, 76 + 30 * row);
  }
  EXPECT_EQ(ChildRect(page, 8001).TopLeft(), ChildRect(page, 8002).TopLeft());
}

// A size choice writes the list's speakers (a pair's both, the centre
// alone) and the scene draws the group's speakers at that size.
TEST_F(FlexSettingPageTest, SizeChoicesWriteTheirSpeakers) {
  SetDevice(1, 80, 0);
  const struct {
    int code;
    UINT list;
    int choice;
    Writes writes;
    int slot;  // a slot drawn at the chosen size
  } cases[] = {
      {1, 8001, 1, {"SetLarge0(1)", "SetLarge1(1)"}, 8},
      {1, 8001, 0, {"SetLarge0(0)", "SetLarge1(0)"}, 8},
      {7, 8002, 1, {"SetLarge0(1)", "SetLarge1(1)"}, 1},
      {7, 8003, 1, {"SetLarge4(1)", "SetLarge5(1)"}, 3},
      {7, 8004, 1, {"SetLarge2(1)"}, 6},
      {7, 8005, 1, {"SetLarge6(1)", "SetLarge7(1)"}, 5},
      {7, 8002, 0, {"SetLarge0(0)", "SetLarge1(0)"}, 0},
  };
  CWndFlexSetting& page = Open();
  for (const auto& c : cases) {
    ReportSpeakerCode(c.code);
    page.RefreshState();
    driver->ClearTrace();
    Choose(*static_cast<CComboBox*>(page.GetDlgItem(c.list)), c.choice);
    EXPECT_EQ(driver->Writes(), c.writes) << c.list << " " << c.choice;
    for (const std::string& w : c.writes) {
      const int speaker = w[8] - '0';
      EXPECT_EQ(Large(speaker), c.choice) << w;
    }
    const int side = page.DrawnSlotRect(c.slot).Width();
    EXPECT_EQ(side, c.choice == 1 ? (c.slot == 8 ? 40 : 32) : (c.slot == 8 ? 24 : 20)) << c.list;
  }
}

// The crossover dragged with the mouse: each new whole-Hz position is
// written once, a press without a move writes nothing, and the device ends
// on the slider's value.
TEST_F(FlexSettingPageTest, DraggingTheCrossoverWritesEachNewPositionOnce) {
  SetDevice(1, 100, 0);
  CWndFlexSetting& page = Open();
  CMySlider& slider = page.CrossoverSlider();
  ASSERT_EQ(slider.GetPos(), 100);
  ASSERT_EQ(slider.GetRangeMin(), 50);
  ASSERT_EQ(slider.GetRangeMax(), 250);
  auto mouse = [&](UINT message, int x) {
    const int y = slider.GetThumbRect().CenterPoint().y;
    slider.SendMessage(message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(x, y));
    apptest::Pump();
  };
  const int start = slider.GetThumbRect().CenterPoint().x;
  mouse(WM_LBUTTONDOWN, start);
  mouse(WM_LBUTTONUP, start);
  EXPECT_TRUE(driver->Writes().empty()) << "a press without a move";

  mouse(WM_LBUTTONDOWN, start);
  Writes expected;
  int last = 100;
  for (int x : {start + 40, start + 40, start + 100, start + 1000, start + 2000, start - 10, start}) {
    mouse(WM_MOUSEMOVE, x);
    if (slider.GetPos() != last) expected.push_back("SetCrossover(" + std::to_string(slider.GetPos()) + ")");
    last = slider.GetPos();
  }
  mouse(WM_LBUTTONUP, start);
  EXPECT_EQ(driver->Writes(), expected);
  EXPECT_EQ(expected.size(), 5u) << "a repeated place and a second move past the end write nothing more";
  EXPECT_NE(std::find(expected.begin(), expected.end(), "SetCrossover(250)"), expected.end());
  EXPECT_EQ(Crossover(), slider.GetPos());
  EXPECT_EQ(page.GetCrossover(), slider.GetPos());
  EXPECT_EQ(slider.GetPos(), 100) << "back where the drag began";
}

// Reset: 120 Hz, then every speaker small (the front pair twice, for the
// headphones), whatever the slider showed.
TEST_F(FlexSettingPageTest, ResetWrites120HzAndAllSmall) {
  for (int crossover : {50, 200}) {
    SetDevice(1, crossover, 1);
    ReportSpeakerCode(7);
    CWndFlexSetting& page = Open();
    ASSERT_EQ(page.CrossoverSlider().GetPos(), crossover);
    ASSERT_TRUE(page.ResetButton().IsWindowEnabled());
    Click(page, IDC_FLEX_RESET);
    EXPECT_EQ(driver->Writes(), (Writes{"SetCrossover(120)", "SetLarge0(0)", "SetLarge1(0)", "SetLarge4(0)", "SetLarge5(0)",
                                      "SetLarge6(0)", "SetLarge7(0)", "SetLarge2(0)", "SetLarge0(0)", "SetLarge1(0)"}))
        << crossover;
    EXPECT_EQ(Crossover(), 120);
    for (int speaker : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(Large(speaker), 0) << speaker;
    EXPECT_EQ(page.CrossoverSlider().GetPos(), 120) << "the page reads the device back";
    for (UINT id : {8002u, 8003u, 8004u, 8005u}) {
      EXPECT_EQ(static_cast<CComboBox*>(page.GetDlgItem(id))->GetCurSel(), 0) << id;
    }
    ClosePage();
  }
}

// "ON" switches the bass management: off disables every list, the slider
// and Reset; a refused write changes nothing and sends no notice.
TEST_F(FlexSettingPageTest, TheMasterSwitch) {
  SetDevice(0, 120, 0);
  ReportSpeakerCode(7);
  CWndFlexSetting& page = Open();
  DspTextCounter notices;
  auto controls = [&] {
    std::string s = page.OnButton().IsActive() ? "on" : "off";
    s += page.ResetButton().IsWindowEnabled() ? " reset" : "";
    s += page.CrossoverSlider().IsSliderEnabled() ? " slider" : "";
    for (UINT id : {8002u, 8003u, 8004u, 8005u}) s += page.GetDlgItem(id)->IsWindowEnabled() ? " list" : "";
    return s;
  };
  EXPECT_EQ(controls(), "off");
  const struct {
    bool refused;
    const char* controls;
    int device, notices;
  } steps[] = {
      {false, "on reset slider list list list list", 1, 1},
      {true, "on reset slider list list list list", 1, 1},
      {false, "off", 0, 2},
  };
  for (const auto& s : steps) {
    driver->ClearTrace();
    driver->failing = s.refused ? std::set<std::string>{"SetFlexBass"} : std::set<std::string>{};
    Click(page, IDC_FLEX_ON);
    EXPECT_EQ(driver->Writes().size(), 1u);
    EXPECT_EQ(controls(), s.controls) << s.refused;
    int on = -1;
    ASSERT_TRUE(device()->KVSUP_W_GetFlexBassEnable(&on));
    EXPECT_EQ(on, s.device);
    EXPECT_EQ(notices.count, s.notices);
  }
  std::unique_ptr<CBaseWnd> made(MakeSettingPage(4, &background, nullptr));
  EXPECT_NE(dynamic_cast<CWndFlexSetting*>(made.get()), nullptr) << "the flexible bass tab";
  EXPECT_EQ(made->m_pBackgroundDC, &background);
}

// What the page writes is the driver's bass management: on a 5.1 output a
// 100 Hz tone on the small front left goes to the LFE below a 250 Hz
// crossover, much less below 50 Hz, and stays on a large front left.
TEST_F(FlexSettingPageTest, TheDevicesBassFollowsThePage) {
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(6));
  SetDevice(1, 150, 0);
  CWndFlexSetting& page = Open();
  ASSERT_EQ(page.GetChannelCount(), 6);
  CMySlider& slider = page.CrossoverSlider();
  auto dragTo = [&](int x) {
    const CPoint thumb = slider.GetThumbRect().CenterPoint();
    slider.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(thumb.x, thumb.y));
    slider.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, thumb.y));
    slider.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(x, thumb.y));
    apptest::Pump();
  };
  constexpr double kRate = 48000, kHz = 100;
  struct Levels {
    double left, lfe;
  };
  auto play = [&]() -> Levels {
    const std::vector<double> tone = ktest::Sine(kHz, kRate, static_cast<size_t>(0.5 * kRate), 0.25);
    const ktest::WavAudio out =
        sdktest::PlayAtTheDevice(machine_, 6, sdktest::OnChannels(tone, 6, {0}), std::chrono::milliseconds(450));
    const size_t from = static_cast<size_t>(0.2 * kRate), to = static_cast<size_t>(0.4 * kRate);
    const std::vector<double> left = sdktest::Slot(out, 0, from, to), lfe = sdktest::Slot(out, 3, from, to);
    if (left.size() < to - from || lfe.size() < to - from) {
      ADD_FAILURE() << "the tone was not heard: " << out.Frames() << " frames";
      return {0, 0};
    }
    return {ktest::ToneLevelDb(left, kHz, kRate), ktest::ToneLevelDb(lfe, kHz, kRate)};
  };
  dragTo(10000);
  ASSERT_EQ(Crossover(), 250);
  const Levels small250 = play();
  Choose(page.SizeList(CWndFlexSetting::kFront), 1);
  ASSERT_EQ(Large(0), 1);
  const Levels large250 = play();
  Choose(page.SizeList(CWndFlexSetting::kFront), 0);
  dragTo(-10000);
  ASSERT_EQ(Crossover(), 50);
  const Levels small50 = play();
  std::printf("100 Hz on the front left, dB (left / LFE): small at 250 Hz %.1f / %.1f, large %.1f / %.1f, "
              "small at 50 Hz %.1f / %.1f\n", small250.left, small250.lfe, large250.left, large250.lfe, small50.left,
              small50.lfe);
  EXPECT_GT(small250.lfe, -25.0) << "the small speaker's bass arrives on the LFE";
  EXPECT_GT(large250.left, small250.left + 20.0) << "a large speaker keeps its bass";
  EXPECT_LT(large250.lfe, small250.lfe - 20.0);
  EXPECT_LT(small50.lfe, small250.lfe - 10.0) << "an octave above a 50 Hz crossover";
  EXPECT_GT(small50.left, small250.left + 20.0) << "the small speaker keeps a tone above the crossover";
}

// The page as the screen shows it. FLEX_BASS_PNG saves it for a person to
// look at (and FLEX_BASS_OFF_PNG with the bass management off).
TEST_F(FlexSettingPageTest, PictureOfThePage) {
  SetDevice(1, 150, 0);
  ASSERT_TRUE(device()->KVSUP_W_SetLargeSpeakers(2, 1));
  ReportSpeakerCode(7);
  CWndFlexSetting& page = Open();
  const w32sim::WindowImage on = Picture(page, "FLEX_BASS_PNG", "FLEX_BASS_SCREEN_PNG");
  ASSERT_EQ(on.width, kPageWidth);
  // The thumb at 150 Hz: the middle of the thumb's travel, on the page.
  CMySlider& slider = page.CrossoverSlider();
  const CRect sliderRect = ChildRect(page, IDC_FLEX_CROSSOVER);
  EXPECT_EQ(sliderRect.TopLeft(), CPoint(130, 40));
  const CRect travel = slider.GetTravelRect();
  const int thumbX = sliderRect.left + slider.GetThumbRect().CenterPoint().x;
  EXPECT_EQ(thumbX, sliderRect.left + travel.left + travel.Width() / 2);
  const int y = sliderRect.top + slider.GetThumbRect().CenterPoint().y;
  EXPECT_NE(Rgb(on, thumbX, y), Rgb(on, sliderRect.left + travel.left + 20, y)) << "the thumb, not the track";
  // The value box: 0xE1E1E1 with dark text in it.
  const CRect box = page.ValueBoxRect();
  EXPECT_EQ(Rgb(on, box.left + 1, box.top + 1), 0xE1E1E1u);
  int dark = 0;
  for (int yy = box.top; yy < box.bottom; ++yy) {
    for (int x = box.left; x < box.right; ++x) dark += Rgb(on, x, yy) < 0x404040u ? 1 : 0;
  }
  EXPECT_GT(dark, 15) << "\" 150 Hz\"";
  // The scene at (160, 70) with the large centre speaker drawn in it.
  const CRect scene = page.SceneRect();
  EXPECT_EQ(scene, CRect(160, 70, 404, 187));
  CRect centre = page.DrawnSlotRect(6);
  EXPECT_EQ(centre, CRect(97, 4, 129, 36)) << "large, at its large point";
  // The active-colour labels left of the lists.
  const uint32_t active = Rgb(settings()->ActiveTextColor());
  int labels = 0;
  for (int yy = 76; yy < 190; ++yy) {
    for (int x = 13; x < 50; ++x) labels += Rgb(on, x, yy) == active ? 1 : 0;
  }
  EXPECT_GT(labels, 40);
  // Each list in a frame of the active colour one pixel around it; the label
  // box left of it has none.
  for (int group : {CWndFlexSetting::kFront, CWndFlexSetting::kSurround, CWndFlexSetting::kBack}) {
    const CRect list = ChildRect(page, CWndFlexSetting::kGroupListIds[group]);
    for (int yy = list.top; yy < list.bottom; ++yy) {
      EXPECT_EQ(Rgb(on, list.left - 1, yy), active) << "group " << group << " left edge at " << yy;
      EXPECT_EQ(Rgb(on, list.right, yy), active) << "group " << group << " right edge at " << yy;
    }
    for (int x = list.left; x < list.right; ++x) {
      EXPECT_EQ(Rgb(on, x, list.top - 1), active) << "group " << group << " top edge at " << x;
    }
    EXPECT_NE(Rgb(on, list.left - 37, list.top + 2), active) << "group " << group << ": no frame at the label";
  }
  // A pair's label, one text centred in its box, puts a name in each half.
  for (int group : {CWndFlexSetting::kFront, CWndFlexSetting::kSurround, CWndFlexSetting::kBack}) {
    const CRect list = ChildRect(page, CWndFlexSetting::kGroupListIds[group]);
    const int left = list.left - 37, middle = (list.left - 37 + list.left - 1) / 2, right = list.left - 1;
    // Ink: anything but the frame's inside colour.
    const uint32_t inside = Rgb(on, left + 2, list.top + 2);
    int inLeft = 0, inRight = 0;
    for (int yy = list.top + 2; yy < list.bottom - 2; ++yy) {
      for (int x = left + 1; x < middle - 1; ++x) inLeft += Rgb(on, x, yy) != inside ? 1 : 0;
      for (int x = middle + 2; x < right - 1; ++x) inRight += Rgb(on, x, yy) != inside ? 1 : 0;
    }
    EXPECT_GT(inLeft, 5) << "group " << group;
    EXPECT_GT(inRight, 5) << "group " << group;
  }

  // Off: the scene is covered by its mask, the labels grey.
  Click(page, IDC_FLEX_ON);
  ASSERT_FALSE(page.IsFlexBassOn());
  const w32sim::WindowImage off = Picture(page, "FLEX_BASS_OFF_PNG");
  int changed = 0, greyLabels = 0, activeLabels = 0;
  for (int yy = scene.top; yy < scene.bottom; ++yy) {
    for (int x = scene.left; x < scene.right; ++x) changed += Rgb(on, x, yy) != Rgb(off, x, yy) ? 1 : 0;
  }
  for (int yy = 76; yy < 190; ++yy) {
    for (int x = 13; x < 50; ++x) {
      greyLabels += Rgb(off, x, yy) == 0x808080u ? 1 : 0;
      activeLabels += Rgb(off, x, yy) == active ? 1 : 0;
    }
  }
  EXPECT_GT(changed, scene.Width() * scene.Height() / 2) << "the mask over the scene";
  EXPECT_GT(greyLabels, 40);
  EXPECT_EQ(activeLabels, 0);
}

}  // namespace
}  // namespace pagetest
