// The DSP control sets on the simulated device: the upmix sliders against
// the driver's positions, the mode buttons, the virtualizer rooms with their
// validation, and the shifter buttons' places and enable state.
#include <gtest/gtest.h>

#include <vector>

#include "app/pages/control_sets/ctrl_sets.h"
#include "tests/app/pages/control_sets/page_driver_fixture.h"

namespace pagetest {
namespace {

constexpr int kPrologic = 2416, kNeo = 2417;
const CRect kSetRect(230, 30, 420, 190);

// The page's side of the host calls.
struct RecordingHost : CCtrlSetHost {
  std::vector<std::string> calls;
  void RefreshShifter(BOOL full) override { calls.push_back(full ? "refresh full" : "refresh"); }
  void ResetShifter() override { calls.push_back("reset"); }
};

class CtrlSetsTest : public PageDriverTest {
 protected:
  void SetUp() override {
    PageDriverTest::SetUp();
    CClientDC screen(&page);
    ASSERT_TRUE(memDC_.CreateCompatibleDC(&screen));
    ASSERT_TRUE(memBitmap_.CreateCompatibleBitmap(&screen, kPageWidth, kPageHeight));
    oldBitmap_ = memDC_.SelectObject(&memBitmap_);
    memDC_.FillSolidRect(0, 0, kPageWidth, kPageHeight, RGB(30, 30, 30));
  }
  void TearDown() override {
    // The sets' child windows go with the page; the sets themselves go first.
    set2x_.reset();
    room_.reset();
    shifter_.reset();
    memDC_.SelectObject(oldBitmap_);
    memBitmap_.DeleteObject();
    memDC_.DeleteDC();
    PageDriverTest::TearDown();
  }

  CCtrlSet2x& Make2x() {
    set2x_ = std::make_unique<CCtrlSet2x>();
    set2x_->Create(kSetRect, &page, &memDC_);
    set2x_->SetHost(&host);
    return *set2x_;
  }
  CCtrlSetDolbyRoom& MakeRoom() {
    room_ = std::make_unique<CCtrlSetDolbyRoom>();
    room_->Create(kSetRect, &page, &memDC_);
    return *room_;
  }
  CCtrlSetShifter& MakeShifter() {
    shifter_ = std::make_unique<CCtrlSetShifter>();
    shifter_->Create(kSetRect, &page, &memDC_);
    return *shifter_;
  }
  static int PrologicWidth() {
    int w = 0, d = 0, p = 0;
    device()->KVSUP_W_GetPrologic2XData(&w, &d, &p);
    return w;
  }
  static int PrologicDimension() {
    int w = 0, d = 0, p = 0;
    device()->KVSUP_W_GetPrologic2XData(&w, &d, &p);
    return d;
  }
  static bool Visible(CWnd& control) { return control.m_hWnd != nullptr && control.IsWindowVisible(); }
  static bool Enabled(CWnd& control) { return control.m_hWnd != nullptr && control.IsWindowEnabled(); }
  static CRect PlaceOf(CWnd& control) {
    CRect r;
    control.GetWindowRect(&r);
    control.GetParent()->ScreenToClient(&r);
    return r;
  }

  RecordingHost host;
  CDC memDC_;
  CBitmap memBitmap_;
  CBitmap* oldBitmap_ = nullptr;
  std::unique_ptr<CCtrlSet2x> set2x_;
  std::unique_ptr<CCtrlSetDolbyRoom> room_;
  std::unique_ptr<CCtrlSetShifter> shifter_;
};

// Moving a slider writes the new position unless the rounded driver value
// already is the slider's; the driver then holds what the sliders show.
TEST_F(CtrlSetsTest, UpmixSliderWritesOnlyChangedPositions) {
  SetDevice(4, 0, {.prologic = 1});
  ASSERT_TRUE(device()->KVSUP_W_SetPrologic2XData(3, 7, 0));
  CCtrlSet2x& set = Make2x();
  set.SetFunction(TRUE, kPrologic);
  const int max = set.GetDimensionMax();
  ASSERT_GT(max, 1);
  ASSERT_EQ(set.WidthSlider().GetPos(), 3) << "refresh reads the driver";
  ASSERT_EQ(set.DimensionSlider().GetPos(), 7);
  struct Case {
    const char* name;
    int width, dimension;  // slider positions before the change
    BOOL result;
    int writes;
  } cases[] = {
      {"unchanged", 3, 7, FALSE, 0},
      {"width up", 4, 7, TRUE, 1},
      {"same again", 4, 7, FALSE, 0},
      {"dimension to the top", 4, max, TRUE, 1},
      {"both to zero", 0, 0, TRUE, 1},
      {"width to the end", 7, 0, TRUE, 1},
  };
  for (const Case& c : cases) {
    driver->ClearTrace();
    host.calls.clear();
    set.WidthSlider().SetPos(c.width);
    set.DimensionSlider().SetPos(c.dimension);
    EXPECT_EQ(set.OnSliderChange(&set.WidthSlider()), c.result) << c.name;
    EXPECT_EQ(PositionWrites(), c.writes) << c.name;
    EXPECT_EQ(PrologicWidth(), c.width) << c.name;
    EXPECT_EQ(PrologicDimension(), c.dimension) << c.name;
    EXPECT_EQ(host.calls, c.writes ? std::vector<std::string>{"reset"} : std::vector<std::string>{}) << c.name;
  }
  driver->ClearTrace();
  EXPECT_FALSE(set.OnSliderChange(nullptr)) << "no slider, nothing";
  EXPECT_EQ(PositionWrites(), 0);
}

// DTS NEO:PC: the centre gain is a fraction the slider rounds; a gain that
// rounds to the slider's place is left as it is.
TEST_F(CtrlSetsTest, NeoCentreGainRoundsToTheSlider) {
  SetDevice(4, 0, {.neo = 1});
  ASSERT_TRUE(device()->KVSUP_W_SetNeoPCMode(2));
  ASSERT_TRUE(device()->KVSUP_W_SetNeoPCCenterGain(0.3f));  // 2.1 sevenths
  CCtrlSet2x& set = Make2x();
  set.SetFunction(TRUE, kNeo);
  ASSERT_EQ(set.WidthSlider().GetPos(), 2);
  driver->ClearTrace();
  EXPECT_FALSE(set.OnSliderChange(&set.DimensionSlider()));
  EXPECT_EQ(PositionWrites(), 0);
  float gain = 0;
  ASSERT_TRUE(device()->KVSUP_W_GetNeoPCCenterGain(&gain));
  EXPECT_EQ(gain, 0.3f) << "not rewritten as 2/7";

  set.WidthSlider().SetPos(5);
  EXPECT_TRUE(set.OnSliderChange(&set.WidthSlider()));
  ASSERT_TRUE(device()->KVSUP_W_GetNeoPCCenterGain(&gain));
  EXPECT_FLOAT_EQ(gain, 5.0f / 7.0f);
}

// Mode buttons only for DTS NEO:PC, enabled while it is on; sliders, reset
// and icons only in Music mode; a mode click ends in the driver.
TEST_F(CtrlSetsTest, ModeButtonsAndMusicOnlyControls) {
  SetDevice(4, 0, {.prologic = 1});
  CCtrlSet2x& set = Make2x();
  set.SetFunction(TRUE, kPrologic);
  EXPECT_FALSE(Visible(set.MusicButton()));
  EXPECT_FALSE(Visible(set.MovieButton()));

  SetSwitches({.neo = 1});
  ASSERT_TRUE(device()->KVSUP_W_SetNeoPCMode(1));
  set.SetFunction(TRUE, kNeo);
  EXPECT_TRUE(Visible(set.MusicButton()));
  EXPECT_TRUE(Enabled(set.MusicButton()));
  EXPECT_TRUE(set.MovieButton().IsActive());
  EXPECT_FALSE(set.IsMusicMode());
  EXPECT_FALSE(Visible(set.WidthSlider())) << "Movie mode: no sliders";
  EXPECT_FALSE(Visible(set.ResetButton()));

  host.calls.clear();
  EXPECT_TRUE(set.OnCommand(IDC_DSP_2X_BTN_MUSIC));
  int mode = 0;
  ASSERT_TRUE(device()->KVSUP_W_GetNeoPCMode(&mode));
  EXPECT_EQ(mode, 2);
  EXPECT_TRUE(set.MusicButton().IsActive());
  EXPECT_TRUE(Visible(set.WidthSlider()));
  EXPECT_TRUE(Visible(set.DimensionSlider()));
  EXPECT_TRUE(Visible(set.ResetButton()));
  EXPECT_EQ(host.calls, std::vector<std::string>{"refresh"});

  // DTS NEO:PC off: no mode is read, so the buttons are shown but disabled
  // and the sliders and reset button, Music's own, are hidden.
  SetSwitches({});
  set.Refresh();
  EXPECT_TRUE(Visible(set.MusicButton()));
  EXPECT_FALSE(Enabled(set.MusicButton()));
  EXPECT_FALSE(Visible(set.WidthSlider()));
  EXPECT_FALSE(Visible(set.ResetButton()));

  set.SetFunction(FALSE, kNeo);
  EXPECT_FALSE(Visible(set.MusicButton()));
  EXPECT_FALSE(Visible(set.WidthSlider()));
  EXPECT_FALSE(Visible(set.ResetButton()));
}

// Reset puts dimension 0.5 and centre width 3/7 in the driver and the sliders.
TEST_F(CtrlSetsTest, ResetWritesTheDefaults) {
  SetDevice(4, 0, {.prologic = 1});
  ASSERT_TRUE(device()->KVSUP_W_SetPrologic2XData(6, 1, 0));
  CCtrlSet2x& set = Make2x();
  set.SetFunction(TRUE, kPrologic);
  EXPECT_TRUE(set.OnCommand(IDC_DSP_2X_BTN_RESET));
  const int max = set.GetDimensionMax();
  EXPECT_EQ(PrologicWidth(), 3);
  EXPECT_EQ(PrologicDimension(), (max + 1) / 2);
  EXPECT_EQ(set.WidthSlider().GetPos(), 3);
  EXPECT_EQ(set.DimensionSlider().GetPos(), (max + 1) / 2);
  EXPECT_EQ(set.IconRect(1), CRect(kSetRect.left + 93, kSetRect.top - 12, kSetRect.left + 107, kSetRect.top - 2));
  EXPECT_EQ(set.IconRect(3), CRect(kSetRect.left + 163, kSetRect.top + 93, kSetRect.left + 176, kSetRect.top + 106));
  // The sliders keep to their places: clear of the reset button and the mode buttons.
  const CRect width = PlaceOf(set.WidthSlider()), dimension = PlaceOf(set.DimensionSlider());
  EXPECT_EQ(width.TopLeft(), CPoint(kSetRect.left + 20, kSetRect.top - 12));
  EXPECT_LE(width.right, PlaceOf(set.ResetButton()).left);
  EXPECT_EQ(dimension.top, kSetRect.top + 32);
  EXPECT_LE(dimension.bottom, PlaceOf(set.MusicButton()).top);
  EXPECT_EQ(PlaceOf(set.MusicButton()), CRect(kSetRect.left + 160, kSetRect.top + 109, kSetRect.left + 183,
                                               kSetRect.top + 131));
  EXPECT_TRUE(set.OnLButtonDown(CPoint(kSetRect.left + 1, kSetRect.top + 1)));
  EXPECT_FALSE(set.OnLButtonDown(CPoint(kSetRect.left - 1, kSetRect.top)));

  SetSwitches({});
  EXPECT_FALSE(set.OnCommand(IDC_DSP_2X_BTN_RESET)) << "no upmixer on: the write is refused";
}

// Room and mode reads outside the tables fall back to the first value and
// are logged; the buttons follow the driver's value and switch.
TEST_F(CtrlSetsTest, RoomValidationTable) {
  struct Case {
    const char* name;
    int speakers;  // analog output index
    std::optional<int> reported;
    int shown;
    UINT checkedButton;
    const char* log;
  } cases[] = {
      {"room 2", 0, 2, 2, IDC_DSP_DH_ROOM_2, nullptr},
      {"room 7", 0, 7, 1, IDC_DSP_DH_ROOM_1, "KVSUP_W_GetDolbyHeadphoneRoomType: 7, illeagal, use default 1"},
      {"room 0", 0, 0, 1, IDC_DSP_DH_ROOM_1, "KVSUP_W_GetDolbyHeadphoneRoomType: 0, illeagal, use default 1"},
      {"mode 6", 1, 6, 6, IDC_DSP_DVS_MODE_2, nullptr},
      {"mode 3", 1, 3, 5, IDC_DSP_DVS_MODE_1, "KVSUP_W_GetDolbyVirtualSpeakerMode: 3, illeagal, use default 5"},
  };
  for (const Case& c : cases) {
    SetDevice(c.speakers, 0,
              c.speakers == 0 ? dsplisttest::Switches{.headphone = 1} : dsplisttest::Switches{.vspeaker = 1});
    Report("GetDhRoom", c.speakers == 0 ? c.reported : std::nullopt);
    Report("GetVsMode", c.speakers == 1 ? c.reported : std::nullopt);
    CCtrlSetDolbyRoom& set = MakeRoom();
    set.Show(TRUE);
    EXPECT_EQ(set.GetCurrentValue(), c.shown) << c.name;
    for (UINT id : {IDC_DSP_DH_ROOM_1, IDC_DSP_DH_ROOM_2, IDC_DSP_DH_ROOM_3, IDC_DSP_DVS_MODE_1, IDC_DSP_DVS_MODE_2}) {
      const bool group = c.speakers == 0 ? id <= IDC_DSP_DH_ROOM_3 : id >= IDC_DSP_DVS_MODE_1;
      EXPECT_EQ(Visible(*set.Button(id)), group) << c.name << " " << id;
      if (group) {
        EXPECT_EQ(set.Button(id)->IsActive(), id == c.checkedButton) << c.name << " " << id;
        EXPECT_TRUE(Enabled(*set.Button(id))) << c.name << " " << id;
      }
    }
    if (c.log != nullptr) {
      EXPECT_TRUE(Logged(c.log)) << c.name;
    }
  }
}

// A click on the current room does nothing; another room ends in the driver.
TEST_F(CtrlSetsTest, RoomClicks) {
  SetDevice(0, 0, {.headphone = 1});
  ASSERT_TRUE(device()->KVSUP_W_SetDolbyHeadphoneRoomType(1));
  CCtrlSetDolbyRoom& set = MakeRoom();
  set.Show(TRUE);
  ASSERT_EQ(set.GetKind(), CCtrlSetDolbyRoom::kHeadphones);
  EXPECT_FALSE(set.OnCommand(IDC_DSP_DH_ROOM_1));
  EXPECT_TRUE(set.OnCommand(IDC_DSP_DH_ROOM_3));
  int room = 0;
  ASSERT_TRUE(device()->KVSUP_W_GetDolbyHeadphoneRoomType(&room));
  EXPECT_EQ(room, 3);
  EXPECT_TRUE(set.Button(IDC_DSP_DH_ROOM_3)->IsActive());
  EXPECT_FALSE(set.Button(IDC_DSP_DH_ROOM_1)->IsActive());
  EXPECT_FALSE(set.OnCommand(IDC_DSP_DVS_MODE_1)) << "not the headphone group's";

  // Dolby Headphone off: the rooms are greyed, the label is the function's name.
  SetSwitches({});
  set.Refresh();
  EXPECT_FALSE(Enabled(*set.Button(IDC_DSP_DH_ROOM_2)));
  // The picture's colours: channels equal (grey) while off, the room's tone while on.
  auto greyPixels = [&] {
    const CRect p = set.PictureRect();
    int grey = 0, total = 0;
    for (int y = p.top + 20; y < p.bottom - 30; y += 7) {
      for (int x = p.left + 10; x < p.right - 10; x += 7) {
        const COLORREF c = memDC_.GetPixel(x, y);
        grey += GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c) ? 1 : 0;
        ++total;
      }
    }
    return std::make_pair(grey, total);
  };
  set.Draw(&memDC_);
  EXPECT_EQ(set.Label(), "Dolby Headphone");
  const auto off = greyPixels();
  EXPECT_EQ(off.first, off.second) << "greyed picture";
  SetSwitches({.headphone = 1});
  set.Refresh();
  ASSERT_TRUE(set.IsSwitchOn());
  ASSERT_EQ(set.GetCurrentValue(), 3);
  set.Draw(&memDC_);
  EXPECT_EQ(set.Label(), "Headphone room 3: cinema");
  EXPECT_LT(greyPixels().first, off.second / 2) << "the picture in colour";
  EXPECT_EQ(set.PictureRect(), CRect(kSetRect.left, kSetRect.top, kSetRect.left + 158, kSetRect.top + 157));
}

TEST_F(CtrlSetsTest, OutputKinds) {
  const struct {
    int code, kind;
  } cases[] = {{1, 0}, {4, 1}, {6, 2}, {7, 2}};
  for (const auto& c : cases) {
    ASSERT_TRUE(device()->KVSUP_W_SetSpkData(c.code));
    EXPECT_EQ(CCtrlSetDolbyRoom::GetOutputKind(), c.kind) << c.code;
  }
  FailSpeakerData(true);
  EXPECT_EQ(CCtrlSetDolbyRoom::GetOutputKind(), CCtrlSetDolbyRoom::kOther);
}

// The shifter's buttons in a column under the volume icon, enabled while
// the shifter is on; free-hand rotation starts selected.
TEST_F(CtrlSetsTest, ShifterButtons) {
  SetDevice(4, 0, {.shifter = 1});
  CCtrlSetShifter& set = MakeShifter();
  const int l = kSetRect.left, t = kSetRect.top;
  EXPECT_EQ(PlaceOf(*set.Button(IDC_DSP_SHIFTER_BTN_RESET)), CRect(l + 118, t - 15, l + 156, t));
  EXPECT_EQ(PlaceOf(*set.Button(IDC_DSP_SHIFTER_BTN_PLUS)), CRect(l + 162, t + 21, l + 177, t + 37));
  EXPECT_EQ(PlaceOf(*set.Button(IDC_DSP_SHIFTER_BTN_MINUS)), CRect(l + 162, t + 40, l + 177, t + 56));
  EXPECT_EQ(PlaceOf(*set.Button(IDC_DSP_SHIFTER_BTN_ROTATE_LEFT)), CRect(l + 160, t + 59, l + 183, t + 82));
  EXPECT_EQ(PlaceOf(*set.Button(IDC_DSP_SHIFTER_BTN_PLAIN)), CRect(l + 160, t + 128, l + 183, t + 151));
  EXPECT_TRUE(set.Button(IDC_DSP_SHIFTER_BTN_PLAIN)->IsActive());
  set.Show(TRUE);
  for (UINT id = IDC_DSP_SHIFTER_BTN_RESET; id <= IDC_DSP_SHIFTER_BTN_PLAIN; ++id) {
    EXPECT_TRUE(Visible(*set.Button(id))) << id;
    EXPECT_TRUE(Enabled(*set.Button(id))) << id;
    EXPECT_EQ(set.Button(id)->GetKind(), CxSkinButton::kPushButton) << "drawn as a face, not a check box: " << id;
  }
  SetSwitches({});
  set.RefreshEnable();
  for (UINT id = IDC_DSP_SHIFTER_BTN_RESET; id <= IDC_DSP_SHIFTER_BTN_PLAIN; ++id) {
    EXPECT_FALSE(Enabled(*set.Button(id))) << id;
  }
  set.Show(FALSE);
  EXPECT_FALSE(Visible(*set.Button(IDC_DSP_SHIFTER_BTN_ROTATE_LEFT)));
}

}  // namespace
}  // namespace pagetest
