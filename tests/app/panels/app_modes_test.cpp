// The status panel's application modes on the simulated device: entering a
// mode saves the normal state and loads the mode's file for the speaker
// configuration, switching modes loads without saving, leaving loads the
// normal state back; the stored mode at start, a page's DSP change, and
// -1 with no mode leaving the device alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/device/app_mode.h"
#include "app/device/dev_event_notify.h"
#include "app/panels/status_panel_modes.h"
#include "tests/app/support/app_device_fixture.h"

namespace {

// Records the mode and parameter-file events the panel sends.
class EventRecorder : public CDevEventNotify {
 public:
  void OnAppModeChange() override { events.push_back("AppModeChange"); }
  void OnParamsLoaded() override { events.push_back("ParamsLoaded"); }
  std::vector<std::string> events;
};

class AppModeSwitchTest : public apptest::AppDeviceTest {
 protected:
  void SetUp() override {
    apptest::AppDeviceTest::SetUp();
    ASSERT_TRUE(MakeSureDirectoryPathExists(ModeFolder().c_str()));
  }

  static std::string ModeFolder() { return std::string(apptest::kProgramFolder) + "AppMode\\"; }
  // The device's first equaliser band tells the loaded files apart.
  static int Band() {
    int bands[10] = {};
    EXPECT_TRUE(device()->KVSUP_W_GetEQBands(bands));
    return bands[0];
  }
  static void SetBand(int value) {
    int bands[10] = {};
    bands[0] = value;
    ASSERT_TRUE(device()->KVSUP_W_SetEQBands(bands));
  }
  // A mode file made as the maker makes them: the device in a state, saved.
  static void MakeModeFile(const std::string& name, int speakerConfig, int band) {
    ASSERT_TRUE(device()->KVSUP_W_SetSpkData(speakerConfig));
    SetBand(band);
    ASSERT_TRUE(device()->SaveParamsFile((ModeFolder() + name).c_str()));
  }
  static int Speakers() {
    int config = -1;
    EXPECT_TRUE(device()->KVSUP_W_GetSpkData(&config));
    return config;
  }

  CStatusPanelModes MakeModes() {
    CStatusPanelHooks hooks;
    hooks.repaint = [this] { ++repaints_; };
    hooks.refreshCurrentPage = [this] { ++pageRefreshes_; };
    return CStatusPanelModes(hooks, 100, 200);
  }

  int repaints_ = 0, pageRefreshes_ = 0;
};

TEST_F(AppModeSwitchTest, EnterSwitchAndLeaveSaveAndLoadTheFilesOfTheSpeakerConfiguration) {
  MakeModeFile("DVDHeadphone.dat", 1, 10);
  MakeModeFile("MusicHeadphone.dat", 1, 11);
  MakeModeFile("DVD2CH.dat", 4, 12);
  // The user's own state, as a reference file of the same moment.
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(1));
  SetBand(3);
  const std::string reference = "C:\\reference.dat";
  ASSERT_TRUE(device()->SaveParamsFile(reference.c_str()));
  const std::string normal = NormalStateParamsPath();
  EXPECT_EQ(normal, settings()->SettingsFolder() + "PARAMS_ORVANE.DAT");

  EventRecorder recorder;
  CStatusPanelModes modes = MakeModes();
  ASSERT_EQ(modes.CurrentAppMode(), -1);

  // MOVIE from none: the normal state saved, then the headphone movie file loaded.
  modes.SelectAppMode(0, FALSE);
  EXPECT_EQ(ReadWhole(normal), ReadWhole(reference)) << "the normal state byte for byte";
  EXPECT_EQ(Band(), 10);
  EXPECT_EQ(ReadAppMode(), 0);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"AppModeChange"});
  EXPECT_EQ(pageRefreshes_, 1);
  EXPECT_TRUE(modes.AppMode(0).m_bSelected);

  // MUSIC next: loaded without saving (the saved normal state stays the user's).
  modes.SelectAppMode(1, FALSE);
  EXPECT_EQ(Band(), 11);
  EXPECT_EQ(ReadWhole(normal), ReadWhole(reference));
  EXPECT_EQ(ReadAppMode(), 1);
  EXPECT_EQ(recorder.events.size(), 1u) << "no second mode-change notice";
  EXPECT_FALSE(modes.AppMode(0).m_bSelected);
  EXPECT_TRUE(modes.AppMode(1).m_bSelected);

  // Re-applying after the speakers changed loads the file of the new configuration.
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(4));
  modes.SelectAppMode(1, TRUE);
  EXPECT_EQ(Band(), 11) << "no MUSIC file for 2 channels here: nothing loaded";
  modes.SelectAppMode(0, TRUE);
  EXPECT_EQ(Band(), 12);
  EXPECT_EQ(Speakers(), 4);
  EXPECT_EQ(ReadWhole(normal), ReadWhole(reference));

  // MOVIE clicked again: the normal state comes back and no mode is stored.
  modes.SelectAppMode(0, FALSE);
  EXPECT_EQ(Band(), 3);
  EXPECT_EQ(Speakers(), 4) << "a parameter file does not carry the speakers";
  EXPECT_EQ(ReadAppMode(), -1);
  EXPECT_EQ(modes.CurrentAppMode(), -1);
  EXPECT_FALSE(modes.AppMode(0).m_bSelected);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"AppModeChange", "ParamsLoaded"}));

  // -1 with no mode active (a speaker change reaching the panel) leaves the
  // device as the user has set it since: the old normal state is not reloaded.
  SetBand(5);
  modes.SelectAppMode(-1, FALSE);
  EXPECT_EQ(Band(), 5);
  EXPECT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(ReadAppMode(), -1);
}

TEST_F(AppModeSwitchTest, EachSpeakerConfigurationLoadsItsOwnFileAndHiFiOneForAll) {
  const struct {
    int config;
    const char* game;
  } configs[] = {{1, "GameHeadphone.dat"}, {3, "Game4CH.dat"}, {5, "Game4CH.dat"}, {4, "Game2CH.dat"},
                 {0x140004, "Game2CH.dat"}, {6, "Game6CH.dat"}, {7, "Game8CH.dat"}};
  // Each file remembers its own speakers and a band of its own.
  const char* files[] = {"GameHeadphone.dat", "Game4CH.dat", "Game2CH.dat", "Game6CH.dat", "Game8CH.dat"};
  const int fileConfigs[] = {1, 3, 4, 6, 7};
  for (int i = 0; i < 5; ++i) MakeModeFile(files[i], fileConfigs[i], 20 + i);
  MakeModeFile("Hifi.dat", 1, 30);
  for (const auto& c : configs) {
    int expected = 0;
    for (int i = 0; i < 5; ++i) {
      if (std::string(files[i]) == c.game) expected = 20 + i;
    }
    ASSERT_TRUE(device()->KVSUP_W_SetSpkData(c.config));
    SetBand(1);
    CStatusPanelModes modes = MakeModes();
    modes.SelectAppMode(2, FALSE);
    EXPECT_EQ(Band(), expected) << "speakers " << c.config;
    modes.SelectAppMode(2, FALSE);
    EXPECT_EQ(Band(), 1) << "left again, speakers " << c.config;
    EXPECT_EQ(Speakers(), c.config);

    ASSERT_TRUE(device()->KVSUP_W_SetSpkData(c.config));
    modes.SelectAppMode(3, FALSE);
    EXPECT_EQ(Band(), 30) << "Hi-Fi, speakers " << c.config;
    modes.SelectAppMode(3, FALSE);
  }
}

TEST(AppModeFileTest, NamesByModeAndConfigurationAndNoneForTheRest) {
  CAppSettings::GetInstance();
  const std::string folder = CStatusPanelModes::AppModeFile(0, 1).substr(0, CStatusPanelModes::AppModeFile(0, 1).rfind('\\') + 1);
  EXPECT_EQ(folder.substr(folder.size() - 9), "\\AppMode\\");
  const struct {
    int mode, config;
    const char* file;
  } cases[] = {{0, 1, "DVDHeadphone.dat"}, {0, 3, "DVD4CH.dat"},  {0, 5, "DVD4CH.dat"},   {0, 4, "DVD2CH.dat"},
               {0, 0x140004, "DVD2CH.dat"}, {0, 6, "DVD6CH.dat"}, {0, 7, "DVD8CH.dat"},   {1, 1, "MusicHeadphone.dat"},
               {1, 7, "Music8CH.dat"},     {2, 3, "Game4CH.dat"}, {3, 2, "Hifi.dat"},     {3, -1, "Hifi.dat"},
               {0, 2, ""},                 {1, 8, ""},            {2, -1, ""},            {4, 1, ""},
               {-1, 1, ""}};
  for (const auto& c : cases) {
    const std::string expected = c.file[0] == '\0' ? "" : folder + c.file;
    EXPECT_EQ(CStatusPanelModes::AppModeFile(c.mode, c.config), expected) << c.mode << " " << c.config;
  }
}

TEST_F(AppModeSwitchTest, StoredModeIsShownNotLoadedAndOnlyValidModesCount) {
  MakeModeFile("MusicHeadphone.dat", 1, 11);
  SetBand(2);
  for (const auto& [stored, current] : std::vector<std::pair<const char*, int>>{
           {"1", 1}, {"7", -1}, {"-1", -1}, {"", -1}}) {
    WritePrivateProfileStringA("CUSTOMER", "APP_MODE", stored[0] ? stored : nullptr,
                               settings()->SettingsFile().c_str());
    CStatusPanelModes modes = MakeModes();
    EXPECT_EQ(modes.CurrentAppMode(), current) << "APP_MODE=" << stored;
    for (int id = 0; id < 4; ++id) EXPECT_EQ(modes.AppMode(id).m_bSelected, id == current ? 1 : 0);
    EXPECT_EQ(Band(), 2) << "nothing loaded at start";
  }
  CStatusPanelModes modes = MakeModes();
  const char* names[] = {"MOVIE", "MUSIC", "GAME", "Hi-Fi"};
  const RECT places[] = {{100, 200, 100, 200}, {150, 200, 150, 200}, {100, 211, 100, 211}, {150, 211, 150, 211}};
  for (int id = 0; id < 4; ++id) {
    EXPECT_STREQ(modes.AppMode(id).m_strName, names[id]);
    EXPECT_TRUE(EqualRect(&modes.AppMode(id).m_rcText, &places[id])) << id;
    EXPECT_EQ(modes.AppMode(id).m_bEnabled, 1);
  }
}

TEST_F(AppModeSwitchTest, APageChangeClearsTheModeWithoutLoadingAndEqTextsFollowTheirIds) {
  MakeModeFile("DVDHeadphone.dat", 1, 10);
  SetBand(3);
  CStatusPanelHooks hooks;
  hooks.repaint = [this] { ++repaints_; };
  hooks.currentEqName = [] { return std::string("Rock"); };
  CStatusPanelModes modes(hooks, 0, 0);
  modes.SelectAppMode(0, FALSE);
  ASSERT_EQ(Band(), 10);
  SetBand(8);  // the user moves an equaliser band; the page reports it
  modes.OnDspText(-1, "");
  EXPECT_EQ(modes.CurrentAppMode(), -1);
  EXPECT_EQ(ReadAppMode(), -1);
  EXPECT_FALSE(modes.AppMode(0).m_bSelected);
  EXPECT_EQ(Band(), 8) << "nothing loaded";

  modes.OnEqText(11, "Jazz");
  EXPECT_EQ(modes.m_strEqText, "Jazz");
  modes.OnEqText(11, "");
  EXPECT_EQ(modes.m_strEqText, "Rock") << "an empty text asks the equaliser";
  const int before = repaints_;
  modes.OnEqText(10, "ignored");
  EXPECT_EQ(repaints_, before + 1);
  modes.OnEqText(3, "ignored");
  EXPECT_EQ(repaints_, before + 1);
  EXPECT_EQ(modes.m_strEqText, "Rock");
}

}  // namespace
