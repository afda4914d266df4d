// The environment page against the device: what each choice writes, what a
// device state lights, the room size, refused writes, application modes,
// the reverb tail a chosen environment leaves at the device, and the page's
// picture inside the effect tab.
#include <cmath>
#include <span>

#include "app/pages/effect/effect_wnd.h"
#include "app/pages/setting_tabs.h"
#include "tests/app/pages/effect/setting_page_fixture.h"
#include "tests/sdk/core/device_sound.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace pagetest {
namespace {

class EnvironmentPageTest : public SettingPageTest {
 protected:
  CWndEnvironment& Open() { return OpenPage<CEffectWnd>(10002).EnvironmentPage(); }
  static int DeviceEnvironment() {
    int e = -1;
    EXPECT_TRUE(device()->KVSUP_W_GetEnvironmentMode(&e));
    return e;
  }
  static int DeviceSize() {
    int s = -1;
    EXPECT_TRUE(device()->KVSUP_W_GetEnvironmentSize(&s));
    return s;
  }
  // The list entry of an environment.
  static int MoreEntry(CWndEnvironment& page, int environment) {
    for (int i = 0; i < page.MoreList().GetCount(); ++i) {
      if (static_cast<int>(page.MoreList().GetItemData(i)) == environment) return i;
    }
    return -1;
  }
  // The checked room-size radio (0 small .. 2 large), -1 none, -2 several.
  static int CheckedSize(CWndEnvironment& page) {
    int checked = -1;
    for (int size = 0; size < 3; ++size) {
      auto* radio = static_cast<CButton*>(page.GetDlgItem(IDC_ENV_SIZE_SMALL + size));
      if (radio->GetCheck() != 0) checked = checked == -1 ? size : -2;
    }
    return checked;
  }
};

TEST_F(EnvironmentPageTest, TheListOffersEveryEnvironmentButTheQuickOnesAndThreeOthers) {
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentMode(28));
  CWndEnvironment& page = Open();
  CCJFlatComboBox& list = page.MoreList();
  ASSERT_EQ(list.GetCount(), 21);
  std::set<int> offered{4, 8, 23, 27};
  for (int i = 0; i < list.GetCount(); ++i) {
    const int e = static_cast<int>(list.GetItemData(i));
    EXPECT_TRUE(offered.insert(e).second) << e << " offered twice";
    CString text;
    list.GetLBText(i, text);
    EXPECT_EQ(std::string(text), settings()->GetLangString("IDS_GLOBAL_TITLE" + std::to_string(e + 1))) << e;
  }
  for (int e : {0, 5, 9, 28}) EXPECT_EQ(offered.count(e), 0u) << e;
  EXPECT_EQ(offered.size(), 25u);
  EXPECT_EQ(list.GetItemData(0), 1u) << "in order from the first";
  EXPECT_EQ(list.GetCurSel(), 0);
  // Quick buttons 40 x 24, 45 apart at y 20; "More" 27 lower; the list right of it.
  const int c = (page.RoomSizeRect().left + 2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ChildRect(page, IDC_ENV_QUICK_0 + i), CRect(c - 2 + 45 * i, 20, c + 38 + 45 * i, 44)) << i;
  }
  EXPECT_EQ(ChildRect(page, IDC_ENV_MORE_BUTTON), CRect(c - 7, 47, c + 31, 71));
  EXPECT_EQ(ChildRect(page, IDC_ENV_MORE_LIST).left, c + 33);
}

// Each choice, in turn, from the effect off: what the device gets, which
// button lights, and one notice per change.
TEST_F(EnvironmentPageTest, EachChoiceWritesTheDevice) {
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentMode(28));
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentSize(2));
  CWndEnvironment& page = Open();
  ASSERT_EQ(page.GetLitButton(), CWndEnvironment::kNoneLit);
  DspTextCounter notices;
  const int hangar = MoreEntry(page, 10), padded = MoreEntry(page, 1);
  enum Act { kQuick, kMoreButton, kList };
  const struct {
    const char* what;
    Act act;
    int which;  // quick button or list entry
    int written, lit, current;
  } steps[] = {
      {"living room", kQuick, 0, 4, 0, 4},
      {"living room again: off", kQuick, 0, 28, 5, -1},
      {"living room back on", kQuick, 0, 4, 0, 4},
      {"church", kQuick, 2, 23, 2, 23},
      {"hangar from the list", kList, hangar, 10, 4, 10},
      {"More while hangar is on: off", kMoreButton, 0, 28, 5, -1},
      {"More again: hangar", kMoreButton, 0, 10, 4, 10},
      {"stadium", kQuick, 3, 27, 3, 27},
      {"cave", kQuick, 1, 8, 1, 8},
      {"padded cell from the list", kList, padded, 1, 4, 1},
      {"the same entry again: off", kList, padded, 28, 5, -1},
  };
  int count = 0;
  for (const auto& s : steps) {
    driver->ClearTrace();
    if (s.act == kQuick) Click(page, IDC_ENV_QUICK_0 + s.which);
    if (s.act == kMoreButton) Click(page, IDC_ENV_MORE_BUTTON);
    if (s.act == kList) Choose(page.MoreList(), s.which);
    EXPECT_EQ(driver->Writes(), std::vector<std::string>{"SetEnvMode(" + std::to_string(s.written) + ")"}) << s.what;
    EXPECT_EQ(DeviceEnvironment(), s.written) << s.what;
    EXPECT_EQ(page.GetLitButton(), s.lit) << s.what;
    EXPECT_EQ(page.GetCurrentEnvironment(), s.current) << s.what;
    EXPECT_EQ(notices.count, ++count) << s.what;
  }
  EXPECT_EQ(DeviceSize(), 2) << "the room size as it was";
}

// What a device environment lights when the page reads it.
TEST_F(EnvironmentPageTest, RefreshLightsTheDevicesEnvironment) {
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentMode(28));
  CWndEnvironment& page = Open();
  const int hangar = MoreEntry(page, 10), studio = MoreEntry(page, 25);
  const struct {
    int device, lit, current, listEntry;
  } cases[] = {
      {4, 0, 4, 0},          {8, 1, 8, 0},       {23, 2, 23, 0},      {27, 3, 27, 0},
      {10, 4, 10, hangar},   {0, 5, -1, hangar},  // unoffered: the list keeps its last entry
      {25, 4, 25, studio},   {5, 5, -1, studio},  {9, 5, -1, studio}, {28, 5, -1, studio},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentMode(c.device));
    driver->ClearTrace();
    page.RefreshState();
    EXPECT_TRUE(driver->Writes().empty()) << "reading writes nothing";
    EXPECT_EQ(page.GetLitButton(), c.lit) << c.device;
    EXPECT_EQ(page.GetCurrentEnvironment(), c.current) << c.device;
    EXPECT_EQ(page.MoreList().GetCurSel(), c.listEntry) << c.device;
  }
}

TEST_F(EnvironmentPageTest, RoomSizeRadiosWriteTheDeviceAndFollowIt) {
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentSize(1));
  CWndEnvironment& page = Open();
  EXPECT_EQ(CheckedSize(page), 1);
  EXPECT_EQ(page.GetCurrentSize(), 1);
  // Large at the top, then medium and small, 28 apart, right of the picture.
  const CRect picture = page.RoomSizeRect();
  EXPECT_EQ(picture.bottom, kPageHeight - 5);
  const CRect large = ChildRect(page, IDC_ENV_SIZE_LARGE);
  EXPECT_EQ(large.Size(), CSize(18, 18));
  EXPECT_GE(large.left, picture.right);
  EXPECT_EQ(ChildRect(page, IDC_ENV_SIZE_MEDIUM).top, large.top + 28);
  EXPECT_EQ(ChildRect(page, IDC_ENV_SIZE_SMALL).top, large.top + 56);

  DspTextCounter notices;
  const struct {
    UINT radio;
    int size;
  } clicks[] = {{IDC_ENV_SIZE_LARGE, 2}, {IDC_ENV_SIZE_SMALL, 0}, {IDC_ENV_SIZE_MEDIUM, 1}};
  for (const auto& c : clicks) {
    driver->ClearTrace();
    Click(page, c.radio);
    EXPECT_EQ(driver->Writes(), std::vector<std::string>{"SetEnvSize(" + std::to_string(c.size) + ")"});
    EXPECT_EQ(DeviceSize(), c.size);
    EXPECT_EQ(CheckedSize(page), c.size);
  }
  EXPECT_EQ(notices.count, 3);

  // The device changed elsewhere: a refresh shows it; a size without a
  // radio checks none.
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentSize(0));
  page.RefreshState();
  EXPECT_EQ(CheckedSize(page), 0);
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentSize(7));
  page.RefreshState();
  EXPECT_EQ(CheckedSize(page), -1);
}

// A refused write leaves the page as it was and sends no notice; the
// clicked radio does not stay checked.
TEST_F(EnvironmentPageTest, RefusedWritesChangeNothing) {
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentMode(8));
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentSize(0));
  CWndEnvironment& page = Open();
  DspTextCounter notices;
  driver->failing = {"SetEnvMode", "SetEnvSize"};
  Click(page, IDC_ENV_QUICK_0);
  Click(page, IDC_ENV_QUICK_0 + 1);
  Choose(page.MoreList(), 3);
  EXPECT_EQ(page.GetLitButton(), 1);
  EXPECT_EQ(page.GetCurrentEnvironment(), 8);
  Click(page, IDC_ENV_SIZE_LARGE);
  EXPECT_EQ(CheckedSize(page), 0);
  EXPECT_EQ(page.GetCurrentSize(), 0);
  EXPECT_EQ(notices.count, 0);
  EXPECT_EQ(driver->Writes().size(), 4u);
  EXPECT_EQ(DeviceEnvironment(), 8);
  EXPECT_EQ(DeviceSize(), 0);
}

// An application mode's file keeps the list's entry; loading the normal
// state back puts it back. Neither touches the device.
TEST_F(EnvironmentPageTest, ApplicationModesKeepTheListsEntry) {
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentMode(28));
  CWndEnvironment& page = Open();
  page.MoreList().SetCurSel(5);
  CDevEventInstance::GetInstance()->NotifyAppModeChange();
  page.MoreList().SetCurSel(9);
  CDevEventInstance::GetInstance()->NotifyParamsLoaded();
  EXPECT_EQ(page.MoreList().GetCurSel(), 5);
  EXPECT_TRUE(driver->Writes().empty());
}

// A reverb environment chosen on the page leaves a tail at the device after
// a burst; pressing it again (off) leaves silence.
TEST_F(EnvironmentPageTest, AChosenEnvironmentLeavesItsTailAtTheDevice) {
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentMode(28));
  CWndEnvironment& page = Open();
  constexpr double kRate = 48000;
  auto tailDb = [&] {
    std::vector<double> burst = ktest::Sine(1000, kRate, static_cast<size_t>(0.1 * kRate), 0.5);
    burst.resize(static_cast<size_t>(0.6 * kRate), 0.0);
    const ktest::WavAudio out =
        sdktest::PlayAtTheDevice(machine_, 2, sdktest::OnChannels(burst, 2, {0, 1}), std::chrono::milliseconds(550));
    const std::vector<double> left = sdktest::Slot(out, 0);
    // The burst's start at the device (the room follows it, never leads);
    // the window runs from 50 to 250 ms after its end.
    size_t first = 0;
    while (first < left.size() && std::fabs(left[first]) <= 0.25) ++first;
    const size_t from = first + static_cast<size_t>(0.15 * kRate), length = static_cast<size_t>(0.2 * kRate);
    if (first == left.size() || left.size() < from + length) {
      ADD_FAILURE() << "the burst and the window after it were not heard: " << left.size() << " frames";
      return 0.0;
    }
    return ktest::AmplitudeToDb(ktest::Rms(std::span<const double>(left.data() + from, length)));
  };
  const double before = tailDb();
  Click(page, IDC_ENV_QUICK_0 + 2);  // church
  ASSERT_EQ(page.GetLitButton(), 2);
  const double church = tailDb();
  Click(page, IDC_ENV_QUICK_0 + 2);
  ASSERT_EQ(DeviceEnvironment(), 28);
  const double off = tailDb();
  EXPECT_LT(before, -90.0) << "off: nothing after the burst";
  EXPECT_GT(church, -60.0) << "the church's tail";
  EXPECT_LT(off, -90.0) << "off again";
  RecordProperty("church_tail_db", std::to_string(church));
  std::printf("tail 50..250 ms after the burst: off %.1f dB, church %.1f dB, off again %.1f dB\n", before, church,
              off);
}

// The effect tab comes from the page maker; the environment page takes its
// left part and reads the device at once.
TEST_F(EnvironmentPageTest, TheEffectTabHoldsTheEnvironmentPage) {
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentMode(23));
  std::unique_ptr<CBaseWnd> made(MakeSettingPage(2, &background, nullptr));
  auto* effect = dynamic_cast<CEffectWnd*>(made.get());
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->m_pBackgroundDC, &background);
  ASSERT_TRUE(effect->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, kPageWidth, kPageHeight), &host,
                             10002));
  EXPECT_EQ(ChildRect(*effect, CEffectWnd::kEnvironmentId), CRect(0, 0, kPageWidth / 2 - 23, kPageHeight));
  EXPECT_EQ(effect->EnvironmentPage().GetLitButton(), 2);
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentMode(4));
  effect->RefreshState();
  EXPECT_EQ(effect->EnvironmentPage().GetLitButton(), 0);
  effect->DestroyWindow();
}

// The equalizer page takes the tab's right part over the same background,
// once it is part of the program; until then nothing is there.
TEST_F(EnvironmentPageTest, TheEqualizerPagesPlace) {
  CEffectWnd& effect = OpenPage<CEffectWnd>(10002);
  CBaseWnd* equalizer = effect.EqualizerPage();
  ASSERT_NE(dynamic_cast<CWndSoundEffect*>(equalizer), nullptr);
  EXPECT_EQ(equalizer->m_pBackgroundDC, &background);
  EXPECT_EQ(ChildRect(effect, CEffectWnd::kEqualizerId), CRect(kPageWidth / 2 - 23, 0, kPageWidth, kPageHeight));
  EXPECT_TRUE(equalizer->IsWindowVisible());
}

// The page as the screen shows it: the lit button's face, the room picture
// with its size's text, the groove and the titles. ENVIRONMENT_PNG saves
// the effect tab's picture for a person to look at.
TEST_F(EnvironmentPageTest, PictureOfThePage) {
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentMode(8));
  ASSERT_TRUE(device()->KVSUP_W_SetEnvironmentSize(2));
  CEffectWnd& effect = OpenPage<CEffectWnd>(10002);
  CWndEnvironment& page = effect.EnvironmentPage();
  const w32sim::WindowImage image = Picture(effect, "ENVIRONMENT_PNG", "ENVIRONMENT_SCREEN_PNG");
  ASSERT_EQ(image.width, kPageWidth);
  // The lit button (cave) shows its pressed face: its frame differs from an unlit one's.
  const CRect cave = ChildRect(page, IDC_ENV_QUICK_0 + 1), living = ChildRect(page, IDC_ENV_QUICK_0);
  int differing = 0;
  for (int y = 0; y < cave.Height(); ++y) {
    for (int x = 0; x < cave.Width(); ++x) {
      differing += Rgb(image, cave.left + x, cave.top + y) != Rgb(image, living.left + x, living.top + y) ? 1 : 0;
    }
  }
  EXPECT_GT(differing, cave.Width() * cave.Height() / 4);
  // The room picture fills its rectangle; the size's text in 0xFF5050 at its bottom right.
  const CRect picture = page.RoomSizeRect();
  EXPECT_GT(Drawn(image, picture), picture.Width() * picture.Height() * 9 / 10);
  int sizeText = 0;
  for (int y = picture.bottom - 20; y < picture.bottom - 5; ++y) {
    for (int x = picture.CenterPoint().x; x < picture.right - 5; ++x) {
      const uint32_t c = Rgb(image, x, y);
      sizeText += (c & 0xFF) > ((c >> 16) & 0xFF) + 100 ? 1 : 0;  // blue over red: 0xFF5050 and its edges
    }
  }
  EXPECT_GT(sizeText, 10) << "\"Large\" at the picture's bottom right";
  // The groove: 0x3C3C3C at y 76, 0x1E1E1E at y 78.
  EXPECT_EQ(Rgb(image, 60, 76), 0x3C3C3Cu);
  EXPECT_EQ(Rgb(image, 60, 78), 0x1E1E1Eu);
  // The titles in the text colour.
  const uint32_t text = Rgb(settings()->TextColor());
  int titles = 0;
  for (int y = 4; y < 18; ++y) {
    for (int x = 10; x < 90; ++x) titles += Rgb(image, x, y) == text ? 1 : 0;
  }
  EXPECT_GT(titles, 10);
  // The checked radio (large) differs from the unchecked ones.
  const CRect large = ChildRect(page, IDC_ENV_SIZE_LARGE), small = ChildRect(page, IDC_ENV_SIZE_SMALL);
  int radio = 0;
  for (int y = 0; y < 18; ++y) {
    for (int x = 0; x < 18; ++x) {
      radio += Rgb(image, large.left + x, large.top + y) != Rgb(image, small.left + x, small.top + y) ? 1 : 0;
    }
  }
  EXPECT_GT(radio, 20);
}

}  // namespace
}  // namespace pagetest
