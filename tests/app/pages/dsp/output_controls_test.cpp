// The DSP list's output controls on the real driver: what the combos offer
// for the device, what a choice leaves in the driver (read back through the
// device layer), the function switches following the output, the per-user
// channel memory, and front-panel headphones plugged in and out.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/pages/speaker_settings/speaker_env.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/common/music_handler.h"

#include "tests/app/pages/dsp/dsp_list_fixture.h"
#include "tests/app/support/programmable_driver.h"

namespace dsplisttest {
namespace {

std::vector<std::string> Items(CComboBox& combo) {
  std::vector<std::string> items;
  for (int i = 0; i < combo.GetCount(); ++i) {
    CString text;
    combo.GetLBText(i, text);
    items.push_back(std::string(static_cast<LPCSTR>(text)) + "=" + std::to_string(combo.GetItemData(i)));
  }
  return items;
}

// A per-user channel-memory value, -1 when it is not there.
long ChannelConfig(const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kChannelConfigKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long>(value) : -1;
}

class OutputControlsTest : public DspListTest {
 protected:
  void SetUp() override {
    DspListTest::SetUp();
    RegDeleteKeyA(HKEY_CURRENT_USER, kChannelConfigKey);
  }
  void TearDown() override {
    RegDeleteKeyA(HKEY_CURRENT_USER, kChannelConfigKey);
    DspListTest::TearDown();
  }

  // A choice in a combo as the user makes it: the selection moves, the list
  // hears CBN_SELCHANGE.
  void Choose(CComboBox& combo, DWORD_PTR data) {
    const int index = FindComboItemByData(combo, data);
    ASSERT_GE(index, 0) << "no entry " << data;
    combo.SetCurSel(index);
    list_->SendMessage(WM_COMMAND, MAKEWPARAM(combo.GetDlgCtrlID(), CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(combo.m_hWnd));
    apptest::Pump();
  }
  void ClickSpdifCheck() {
    list_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DSP_CHECK_SPDIF, 0),
                       reinterpret_cast<LPARAM>(list_->SpdifCheck().m_hWnd));
    apptest::Pump();
  }
  static int DeviceAnalog() { return static_cast<int>(CDSPFuncSDK::GetAnalogOutputIndex()); }
  static int DeviceSpdif() { return CDSPFuncSDK::GetSpdifMode(); }
  static int DeviceRate() {
    int code = 0;
    EXPECT_TRUE(CDSPFuncSDK::SetXSampleRate(FALSE, &code));
    return code;
  }
  static DWORD_PTR Selected(CComboBox& combo) {
    const int index = combo.GetCurSel();
    return index < 0 ? static_cast<DWORD_PTR>(-1) : combo.GetItemData(index);
  }
  // The box is on the screen and shows the skin's ticked or clear image, as
  // told by the pixel where the two images differ most (the tick).
  static void ExpectBoxShows(CxSkinButton& box, bool ticked) {
    auto load = [](const char* name) {
      return std::make_unique<Gdiplus::Bitmap>(AnsiToWide(settings()->SkinFolder() + "Common\\" + name).data());
    };
    const auto clearImage = load("Checkbox_big_0.png"), tickedImage = load("Checkbox_big_1.png");
    ASSERT_EQ(clearImage->GetWidth(), 22u);
    ASSERT_EQ(tickedImage->GetWidth(), 22u);
    auto rgb = [](Gdiplus::Bitmap& image, int x, int y) {
      Gdiplus::Color c;
      image.GetPixel(x, y, &c);
      return c.GetValue() & 0xFFFFFFu;
    };
    auto distance = [](uint32_t a, uint32_t b) {
      int d = 0;
      for (int shift : {0, 8, 16}) d += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
      return d;
    };
    CPoint mark;
    int most = -1;
    for (int y = 0; y < 22; ++y) {
      for (int x = 0; x < 22; ++x) {
        const int d = distance(rgb(*clearImage, x, y), rgb(*tickedImage, x, y));
        if (d > most) most = d, mark = CPoint(x, y);
      }
    }
    ASSERT_GT(most, 80) << "the skin's two boxes differ";
    EXPECT_TRUE(box.IsWindowVisible());
    EXPECT_TRUE(box.IsWindowEnabled());
    EXPECT_EQ(box.IsActive() != FALSE, ticked);
    box.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    w32sim::WindowImage image;
    ASSERT_TRUE(w32sim::CaptureWindow(box.m_hWnd, &image));
    ASSERT_EQ(image.width, 22);
    const uint32_t seen = image.At(mark.x, mark.y) & 0xFFFFFFu;
    const uint32_t expected = rgb(ticked ? *tickedImage : *clearImage, mark.x, mark.y);
    EXPECT_LT(distance(seen, expected), 40) << std::hex << "seen 0x" << seen << ", expected 0x" << expected;
  }
};

// The eight-channel device offers every analog output, its rates and its
// S/PDIF modes; the controls show the device's current state.
TEST_F(OutputControlsTest, EightChannelDeviceOffersEveryOutput) {
  SetDevice(3, 0, {});
  CWndListDspFunctions& list = OpenList();
  EXPECT_EQ(Items(list.ChannelCombo()),
            (std::vector<std::string>{"Headphones =0", "2 Speakers=1", "4 Speakers=2", "6 Speakers=3", "8 Speakers=4"}));
  EXPECT_EQ(list.GetSelectChannel(), 3);
  EXPECT_EQ(Selected(list.ChannelCombo()), 3u);
  int mask = 0;
  ASSERT_TRUE(CDSPFuncSDK::GetSupportedSampleRates(&mask));
  std::vector<std::string> rates;
  for (auto [code, text] : {std::pair{4, "PCM 44.1 kHz"}, {8, "PCM 48 kHz"}, {16, "PCM 96 kHz"}, {32, "PCM 192 kHz"}}) {
    if (mask & code) rates.push_back(std::string(text) + "=" + std::to_string(code));
  }
  ASSERT_FALSE(rates.empty());
  EXPECT_EQ(Items(list.SampleRateCombo()), rates);
  EXPECT_EQ(Selected(list.SampleRateCombo()), static_cast<DWORD_PTR>(DeviceRate()));
  std::vector<std::string> modes;
  for (auto [mode, text] : {std::pair{256, "PCM"}, {16, "Dolby Digital Live"}, {32, "DTS Connect"},
                            {4, "S/PDIF in"}}) {
    if (CDSPFuncSDK::IsSpdifModeSupported(mode)) modes.push_back(std::string(text) + "=" + std::to_string(mode));
  }
  EXPECT_EQ(Items(list.SpdifCombo()), modes);
  EXPECT_FALSE(list.SpdifCheck().IsActive()) << "S/PDIF output off";
  EXPECT_FALSE(list.SpdifCombo().IsWindowEnabled());
  EXPECT_EQ(list.GetStatusListCount(), CDSPFuncSDK::GetChannelCount());
  EXPECT_FALSE(list.IsHdmiSupported());
}

// The S/PDIF box shows the device's state: its ticked image while the
// S/PDIF output is on, the clear one while it is off.
TEST_F(OutputControlsTest, SpdifBoxShowsTheDevicesState) {
  for (const int mode : {256, 0}) {
    SCOPED_TRACE(mode);
    SetDevice(4, mode, {});
    CWndListDspFunctions& list = OpenList();
    EXPECT_EQ(list.SpdifCheck().GetKind(), CxSkinButton::kPushButton) << "made owner-drawn: the push kind";
    ExpectBoxShows(list.SpdifCheck(), mode != 0);
    CloseList();
  }
}

// What each chip family's device answers reaches the controls whole: the
// speaker types its driver accepts, and sample rates and S/PDIF modes only
// where the device has a digital output (the rates are those its
// digital-output record allows). R584 (8-channel render, no S/PDIF) offers
// every analog output; 9112 (stereo, no S/PDIF output) headphones and two
// speakers.
struct FamilyOutputs {
  const char* family;
  std::vector<std::string> channels;
  bool digital;
};

void PrintTo(const FamilyOutputs& f, std::ostream* out) { *out << f.family; }

class FamilyOutputsTest : public OutputControlsTest, public ::testing::WithParamInterface<FamilyOutputs> {
 protected:
  const kestrel::sim::FamilyChoice& Family() override { return *kestrel::sim::FindFamily(GetParam().family); }
};

TEST_P(FamilyOutputsTest, ControlsOfferWhatTheDeviceAnswers) {
  CDSPFuncSDK::ForgetCachedValues();
  CWndListDspFunctions& list = OpenList();
  EXPECT_EQ(Items(list.ChannelCombo()), GetParam().channels);
  EXPECT_EQ(list.SampleRateCombo().GetCount() > 0, GetParam().digital);
  EXPECT_EQ(list.SpdifCombo().GetCount() > 0, GetParam().digital);
}

// Clicks on the S/PDIF box, as a person makes them: after each the box is
// still there, clickable, drawn in the state the device took.
TEST_P(FamilyOutputsTest, SpdifBoxStaysInTheDevicesState) {
  CDSPFuncSDK::ForgetCachedValues();
  CWndListDspFunctions& list = OpenList();
  CxSkinButton& box = list.SpdifCheck();
  for (int click = 1; click <= 2; ++click) {
    SCOPED_TRACE(click);
    CRect r;
    box.GetClientRect(&r);
    const bool wasOn = DeviceSpdif() != 0;
    ASSERT_TRUE(w32sim::InjectClick(box.m_hWnd, r.Width() / 2, r.Height() / 2));
    apptest::Pump();
    const int mode = DeviceSpdif();
    EXPECT_EQ(mode != 0, GetParam().digital && !wasOn) << "mode " << mode;
    ExpectBoxShows(box, mode != 0);
    EXPECT_EQ(list.SpdifCombo().GetCount() > 0, GetParam().digital);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, FamilyOutputsTest,
    ::testing::Values(FamilyOutputs{"r584",
                                    {"Headphones =0", "2 Speakers=1", "4 Speakers=2", "6 Speakers=3", "8 Speakers=4"},
                                    false},
                      FamilyOutputs{"9112", {"Headphones =0", "2 Speakers=1"}, false},
                      FamilyOutputs{"r307",
                                    {"Headphones =0", "2 Speakers=1", "4 Speakers=2", "6 Speakers=3", "8 Speakers=4"},
                                    true}),
    [](const ::testing::TestParamInfo<FamilyOutputs>& info) { return std::string("F") + info.param.family; });

// Every output change saves the five switches of the old output and
// restores those of the new one: analog outputs, S/PDIF PCM, the live AC-3
// encoder and the DTS encoder. Each choice ends in what the device reports.
TEST_F(OutputControlsTest, SwitchesFollowTheOutput) {
  SetDevice(2, 0, {});
  CWndListDspFunctions& list = OpenList();
  SetSwitches({.prologic = 1});
  list.RefreshRowStates();

  struct Step {
    const char* what;
    enum { kChannel, kSpdif, kCheck } control;
    int value;          // analog index or S/PDIF mode
    int analog, spdif;  // the device afterwards
    Switches restored;  // the switches the new output gets back
    Switches set;       // then set by the user on that output
  };
  const Step steps[] = {
      // Each output starts with the switches of the moment the list was made (all off).
      {"to two speakers", Step::kChannel, 1, 1, 0, {}, {.prologic = 1, .vspeaker = 1}},
      {"S/PDIF on (PCM)", Step::kCheck, 0, 1, 256, {.prologic = 1, .vspeaker = 1}, {.prologic = 1, .vspeaker = 1}},
      {"DTS encoder", Step::kSpdif, 32, 1, 32, {}, {.neo = 1}},
      {"PCM again", Step::kSpdif, 256, 1, 256, {.prologic = 1, .vspeaker = 1}, {.prologic = 1, .vspeaker = 1}},
      // The live AC-3 encoder's upmix switches Pro Logic IIx on by itself.
      {"live AC-3 encoder", Step::kSpdif, 16, 1, 16, {.prologic = 1}, {.prologic = 1}},
      {"DTS from AC-3", Step::kSpdif, 32, 1, 32, {.neo = 1}, {.neo = 1}},
      {"AC-3 from DTS", Step::kSpdif, 16, 1, 16, {.prologic = 1}, {.prologic = 1}},
      {"S/PDIF off", Step::kCheck, 0, 1, 0, {.prologic = 1, .vspeaker = 1}, {.prologic = 1, .vspeaker = 1}},
      {"four speakers again", Step::kChannel, 2, 2, 0, {.prologic = 1}, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.control == Step::kChannel) Choose(list.ChannelCombo(), static_cast<DWORD_PTR>(step.value));
    if (step.control == Step::kSpdif) Choose(list.SpdifCombo(), static_cast<DWORD_PTR>(step.value));
    if (step.control == Step::kCheck) ClickSpdifCheck();
    EXPECT_EQ(DeviceAnalog(), step.analog);
    EXPECT_EQ(DeviceSpdif(), step.spdif);
    EXPECT_EQ(Read(), step.restored);
    EXPECT_EQ(list.GetCurrentAnalog(), step.analog);
    EXPECT_EQ(list.SpdifCheck().IsActive(), step.spdif != 0);
    if (step.spdif != 0) {
      EXPECT_EQ(Selected(list.SpdifCombo()), static_cast<DWORD_PTR>(step.spdif));
    }
    // With an encoder on, the analog choice and the rate are not the user's.
    const bool encoder = step.spdif == 16 || step.spdif == 32;
    EXPECT_EQ(list.ChannelCombo().IsWindowEnabled(), !encoder);
    EXPECT_EQ(list.SampleRateCombo().IsWindowEnabled(), !encoder);
    EXPECT_EQ(list.SpeakerAdvanceButton().IsWindowVisible() && encoder, false);
    SetSwitches(step.set);
    list.RefreshRowStates();
  }
}

// A channel choice writes the channel memory: the combo index and "not
// chosen by the jack"; choosing the current channel again changes nothing.
TEST_F(OutputControlsTest, ChannelChoiceWritesTheChannelMemory) {
  SetDevice(4, 0, {});
  CWndListDspFunctions& list = OpenList();
  Choose(list.ChannelCombo(), 4);
  EXPECT_EQ(ChannelConfig(kChannelSettingValue), -1) << "the current channel again";
  EXPECT_TRUE(page.refreshes.empty());
  for (int analog : {0, 3, 1}) {
    SCOPED_TRACE(analog);
    Choose(list.ChannelCombo(), static_cast<DWORD_PTR>(analog));
    EXPECT_EQ(DeviceAnalog(), analog);
    EXPECT_EQ(ChannelConfig(kChannelSettingValue), list.ChannelCombo().GetCurSel());
    EXPECT_EQ(ChannelConfig(kFpAutoDetectValue), 0);
    EXPECT_EQ(page.refreshes.back(), (Refresh{kRefreshOutputChannel, 0}));
  }
}

// The rate combo sets the driver's rate; a rate the device took is the one
// shown; with an encoder on the combo is disabled and shows the last PCM rate.
TEST_F(OutputControlsTest, SampleRateChoice) {
  SetDevice(1, 256, {});
  CWndListDspFunctions& list = OpenList();
  ASSERT_GE(list.SampleRateCombo().GetCount(), 1);
  for (int i = 0; i < list.SampleRateCombo().GetCount(); ++i) {
    const int code = static_cast<int>(list.SampleRateCombo().GetItemData(i));
    SCOPED_TRACE(code);
    Choose(list.SampleRateCombo(), static_cast<DWORD_PTR>(code));
    EXPECT_EQ(DeviceRate(), code);
    EXPECT_EQ(list.GetLastPcmRate(), code);
  }
  const int last = list.GetLastPcmRate();
  if (!CDSPFuncSDK::IsSpdifModeSupported(32)) GTEST_SKIP() << "no DTS encoder";
  Choose(list.SpdifCombo(), 32);
  EXPECT_FALSE(list.SampleRateCombo().IsWindowEnabled());
  EXPECT_EQ(Selected(list.SampleRateCombo()), static_cast<DWORD_PTR>(last));
}

// The speaker-advance button shows where the device has speaker settings
// for the output (swaps on 5.1 and 7.1; none on two or four speakers) and
// never while an encoder runs; it opens the speaker settings dialog, whose
// swap reaches the driver.
TEST_F(OutputControlsTest, SpeakerAdvanceButtonOpensTheSpeakerSettings) {
  int centreBass = 0;
  ASSERT_TRUE(device()->GetSwapCenterBass(&centreBass)) << "the device has the centre/bass swap";
  SetDevice(1, 0, {});
  CWndListDspFunctions& list = OpenList();
  struct Case {
    int analog, spdif;
    bool shown;
  };
  for (const Case& c : {Case{1, 0, false}, Case{2, 0, false}, Case{3, 0, true}, Case{4, 0, true}, Case{4, 32, false}}) {
    SCOPED_TRACE(c.analog * 100 + c.spdif);
    ASSERT_TRUE(device()->KVSUP_W_SetSpkData(kSpkCode[c.analog]));
    ASSERT_TRUE(device()->KVSUP_W_SetSpdifStatus(c.spdif));
    list.RefreshState();
    apptest::Pump();
    EXPECT_EQ(list.SpeakerAdvanceButton().IsWindowVisible(), c.shown);
  }
  ASSERT_TRUE(device()->KVSUP_W_SetSpdifStatus(0));
  list.RefreshState();
  ASSERT_TRUE(list.SpeakerAdvanceButton().IsWindowVisible());
  std::string caption;
  OnNextModal([&caption](CWnd& dialog) {
    CString text;
    dialog.GetWindowText(text);
    caption = static_cast<LPCSTR>(text);
    CWnd* swap = dialog.GetDlgItem(IDC_SPEAKER_SWAPCENTERBASS);
    if (swap != nullptr) swap->SendMessage(BM_CLICK);
    dialog.SendMessage(WM_COMMAND, IDCANCEL);
  });
  list.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DSP_BTN_SPEAKER_ADVANCE, 0),
                   reinterpret_cast<LPARAM>(list.SpeakerAdvanceButton().m_hWnd));
  apptest::Pump();
  EXPECT_EQ(caption, "Speaker Swap");
  int swapped = 0;
  ASSERT_TRUE(device()->GetSwapCenterBass(&swapped));
  EXPECT_NE(swapped, centreBass) << "the dialog's swap reached the driver";
}

// The device layer with a front panel and its jack over the real driver.
class StandInDeviceTest : public OutputControlsTest {
 protected:
  void SetUp() override {
    OutputControlsTest::SetUp();
    // A front-panel switch and jack (our families have none) kept by the
    // double, no HDMI output; everything else is the real driver.
    panel_ = apptest::ProgrammableDriver::Install();
    panel_->ints["FrontPanel"] = 0;
    panel_->jack = JackChangeRecord{0, 1, 2, 0x20, 0};
    panel_->failing.insert("GetHdmi");
    CMusicHandler::GetInstance()->SetJackHpPlugin(0);
  }
  void TearDown() override {
    CMusicHandler::GetInstance()->SetJackHpPlugin(0);
    OutputControlsTest::TearDown();
  }
  void Jack(int plugIn) {
    panel_->jack->PlugIn = static_cast<DWORD>(plugIn);
    // The device layer has no broadcast for jack changes: the list's slot is called.
    list_->OnChangeJackDetect(0, 0);
    apptest::Pump();
  }
  // The device without its front panel.
  void RemoveFrontPanel() { panel_->failing.insert({"GetFrontPanel", "SetFrontPanel", "GetJackChange"}); }
  apptest::ProgrammableDriver* panel_ = nullptr;
};

// Front-panel headphones plugged in while four speakers play: the old combo
// index is kept as "ChannelSetting", "FPAutoDetect" becomes 1, the front
// panel goes on, the device plays to headphones and the combo shows the
// first front-panel entry. Pulling them out changes nothing.
TEST_F(StandInDeviceTest, PlugSwitchesToFrontPanelHeadphonesUnplugChangesNothing) {
  SetDevice(2, 0, {});
  CWndListDspFunctions& list = OpenList();
  ASSERT_EQ(Items(list.ChannelCombo()),
            (std::vector<std::string>{"Headphones =0", "2 Speakers=1", "4 Speakers=2", "6 Speakers=3", "8 Speakers=4",
                                      "FP Headphones =0", "FP 2 Speakers=1"}));
  ASSERT_EQ(list.ChannelCombo().GetCurSel(), 2);

  Jack(1);
  EXPECT_EQ(CMusicHandler::GetInstance()->jackHpPlugin, 1);
  EXPECT_EQ(ChannelConfig(kChannelSettingValue), 2);
  EXPECT_EQ(ChannelConfig(kFpAutoDetectValue), 1);
  EXPECT_EQ(panel_->ints["FrontPanel"], 1);
  EXPECT_EQ(DeviceAnalog(), 0);
  EXPECT_EQ(list.ChannelCombo().GetCurSel(), 5) << "FP Headphones";
  EXPECT_EQ(list.GetSelectChannel(), 5);
  EXPECT_EQ(Rows(), "2415-* 2416- 2417- 2410") << "the headphone rows";

  Jack(0);
  EXPECT_EQ(CMusicHandler::GetInstance()->jackHpPlugin, 0);
  EXPECT_EQ(panel_->ints["FrontPanel"], 1);
  EXPECT_EQ(DeviceAnalog(), 0);
  EXPECT_EQ(list.ChannelCombo().GetCurSel(), 5);
  EXPECT_EQ(ChannelConfig(kFpAutoDetectValue), 1);

  // The user's own choice of a rear output turns the front panel off and
  // ends the jack's claim.
  Choose(list.ChannelCombo(), 3);
  EXPECT_EQ(panel_->ints["FrontPanel"], 0);
  EXPECT_EQ(DeviceAnalog(), 3);
  EXPECT_EQ(ChannelConfig(kFpAutoDetectValue), 0);
  EXPECT_EQ(ChannelConfig(kChannelSettingValue), 3);
}

// A choice the device refuses puts the combo back on the entry it had and
// changes nothing else: no output change, no channel memory, no refresh.
TEST_F(StandInDeviceTest, RefusedChoicesPutTheComboBack) {
  RemoveFrontPanel();
  SetDevice(4, 256, {.prologic = 1});
  CWndListDspFunctions& list = OpenList();
  list.RefreshState();
  apptest::Pump();
  page.refreshes.clear();
  const Switches before = Read();

  panel_->failing.insert("SetSpkData");
  Choose(list.ChannelCombo(), 1);
  EXPECT_EQ(Selected(list.ChannelCombo()), 4u);
  EXPECT_EQ(list.GetSelectChannel(), list.ChannelCombo().GetCurSel());
  EXPECT_EQ(DeviceAnalog(), 4);
  EXPECT_EQ(ChannelConfig(kChannelSettingValue), -1);
  EXPECT_TRUE(page.refreshes.empty());
  EXPECT_EQ(Read(), before);

  panel_->failing.insert("SetSpdif");
  Choose(list.SpdifCombo(), 32);
  EXPECT_EQ(Selected(list.SpdifCombo()), 256u);
  EXPECT_EQ(list.GetRememberedSpdif(), 256);
  EXPECT_EQ(DeviceSpdif(), 256);
  EXPECT_EQ(Read(), before);
}

// The S/PDIF box follows what the device took: a refused switch on leaves
// the box off and the combo disabled; a refused switch off leaves the box on
// and the S/PDIF output's function states in place (the analog output's are
// not written over them).
TEST_F(StandInDeviceTest, RefusedSpdifSwitchLeavesTheBoxAndTheStates) {
  RemoveFrontPanel();
  SetDevice(2, 0, {});
  CWndListDspFunctions& list = OpenList();
  SetSwitches({.prologic = 1});
  list.RefreshRowStates();

  panel_->failing.insert("SetSpdif");
  ClickSpdifCheck();
  EXPECT_EQ(DeviceSpdif(), 0);
  EXPECT_FALSE(list.SpdifCheck().IsActive()) << "refused switch on";
  EXPECT_FALSE(list.SpdifCombo().IsWindowEnabled());
  EXPECT_EQ(Read(), (Switches{.prologic = 1}));

  panel_->failing.erase("SetSpdif");
  ClickSpdifCheck();
  ASSERT_EQ(DeviceSpdif(), 256);
  ASSERT_TRUE(list.SpdifCheck().IsActive());
  SetSwitches({.neo = 1});
  list.RefreshRowStates();

  panel_->failing.insert("SetSpdif");
  ClickSpdifCheck();
  EXPECT_EQ(DeviceSpdif(), 256);
  EXPECT_TRUE(list.SpdifCheck().IsActive()) << "refused switch off";
  EXPECT_TRUE(list.SpdifCombo().IsWindowEnabled());
  EXPECT_EQ(Read(), (Switches{.neo = 1})) << "the analog output's states stay saved, not written";
}

}  // namespace
}  // namespace dsplisttest
