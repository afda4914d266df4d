// The built-in presets against the real driver: what each button writes,
// which device mode it selects, the name it gives; the second press that
// switches the equalizer off; the preset messages; the refresh rules.
#include "tests/app/pages/equalizer/equalizer_fixture.h"

namespace eqtest {
namespace {

struct PresetRow {
  int index;
  const char* label;
  int mode;
  int tenths[10];  // dB x 10, 30 Hz .. 16 kHz
  const char* name;
};

const PresetRow kPresets[] = {
    {0, "Default", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "DEFAULT"},
    {1, "Bass", 1, {112, 72, 28, 0, 0, -56, -100, -96, -16, -16}, "BASS"},
    {2, "Treble", 3, {-96, -108, -120, -60, 24, 76, 128, 132, 108, 140}, "TREBLE"},
    {3, "Dance", 2, {52, 20, 0, -100, -48, -4, 56, 96, 116, 112}, "DANCE"},
    {4, "Opera", 4, {-60, 0, 44, 76, 92, 88, 48, 28, 24, 8}, "OPERA"},
    {5, "Rock", 5, {60, 28, -80, -120, -44, 32, 80, 104, 100, 68}, "ROCK"},
    {6, "S-Rock", 6, {52, 48, 20, -20, -76, -116, -44, 0, 44, 88}, "SOFT ROCK"},
    {7, "Jazz", 7, {-84, 60, 0, 80, -80, 96, -16, 128, 84, 8}, "JAZZ"},
    {8, "Classic", 10, {0, 72, -8, -68, -124, -76, 0, 104, 44, -52}, "CLASSIC"},
    {9, "Rap", 9, {-128, -92, -40, 20, 76, 116, 24, -112, -20, 84}, "RAP"},
    {10, "Metal", 8, {124, 72, -28, 44, 132, 80, 28, -28, 80, 116}, "METAL"},
    {11, "H-Metal", 11, {-132, -80, 0, 56, 140, 44, -36, -72, -80, -96}, "HEAVY METAL"},
};

Bands Expected(const PresetRow& row) {
  Bands bands{};
  for (int b = 0; b < 10; ++b) bands[b] = Db16(row.tenths[b]);
  return bands;
}

TEST(EqualizerTables, SixteenSixteenValuesAreTruncatedTowardZero) {
  int bass[10], treble[10];
  CWndSoundEffect::BuiltInBands(1, bass);
  CWndSoundEffect::BuiltInBands(2, treble);
  EXPECT_EQ(bass[0], 734003) << "11.2 dB";
  EXPECT_EQ(bass[5], -367001) << "-5.6 dB";
  EXPECT_EQ(treble[8], 707788) << "10.8 dB";
  // Indexes outside 0..11 pass both mappings unchanged.
  for (int v : {-1, 12, 13, 100}) {
    EXPECT_EQ(CWndSoundEffect::PresetIndexToMode(v), v);
    EXPECT_EQ(CWndSoundEffect::ModeToPresetIndex(v), v);
  }
  EXPECT_EQ(std::string(GetBuiltInEqName(12)), "USER DEFINE");
  EXPECT_EQ(std::string(GetBuiltInEqName(-1)), "USER DEFINE");
}

// Each button, pressed while another preset is on, writes its row, selects
// its device mode (whose own bands are the same row), lights alone and names
// itself; the mode table maps back to the button.
TEST_F(EqualizerTest, EachBuiltInPresetReachesTheDevice) {
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetEQMode(11));
  CWndSoundEffect& eq = OpenPage();
  ASSERT_EQ(LitButtons(), "11");
  for (const PresetRow& row : kPresets) {
    SCOPED_TRACE(row.label);
    EXPECT_STREQ(CWndSoundEffect::PresetLabel(row.index), row.label);
    EXPECT_EQ(CWndSoundEffect::PresetIndexToMode(row.index), row.mode);
    EXPECT_EQ(CWndSoundEffect::ModeToPresetIndex(row.mode), row.index);
    recorder.notices.clear();
    PressPreset((row.index + 1) % 12);  // from another preset
    PressPreset(row.index);
    EXPECT_EQ(DeviceBands(), Expected(row));
    EXPECT_EQ(DeviceMode(), row.mode);
    EXPECT_EQ(DeviceOn(), 1);
    EXPECT_EQ(eq.GetPresetIndex(), row.index);
    EXPECT_EQ(LitButtons(), std::to_string(row.index));
    CString name;
    eq.GetCurrentEqName(name);
    EXPECT_EQ(std::string(name), row.name);
    CString shared;
    CSoundEffectInstance::GetInstance()->GetCurrentEqName(shared);
    EXPECT_EQ(std::string(shared), row.name);
    for (int b = 0; b < 10; ++b) EXPECT_EQ(eq.BandSlider(b).GetPos(), row.tenths[b] / 10) << "band " << b;
    EXPECT_EQ(recorder.notices.back(), (Notice{'D', 11, ""}));
  }
}

// The lit preset pressed again switches the equalizer off and keeps the
// preset; pressed once more it is back on with the same bands.
TEST_F(EqualizerTest, PressingTheLitPresetSwitchesTheEqualizerOffAndBack) {
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(0));
  CWndSoundEffect& eq = OpenPage();
  EXPECT_EQ(LitButtons(), "") << "off: nothing lit";
  PressPreset(5);
  const Bands rock = Expected(kPresets[5]);
  EXPECT_EQ(DeviceOn(), 1);
  EXPECT_EQ(DeviceBands(), rock);
  EXPECT_EQ(LitButtons(), "5");
  PressPreset(5);
  EXPECT_EQ(DeviceOn(), 0);
  EXPECT_EQ(DeviceBands(), rock) << "off leaves the bands";
  EXPECT_EQ(DeviceMode(), 5);
  EXPECT_EQ(eq.GetPresetIndex(), 5);
  EXPECT_EQ(LitButtons(), "");
  EXPECT_EQ(SliderPositions(), Bands{}) << "off shows flat sliders";
  CString name = "x";
  eq.GetCurrentEqName(name);
  EXPECT_EQ(std::string(name), "");
  CSoundEffectInstance::GetInstance()->GetCurrentEqName(name);
  EXPECT_EQ(std::string(name), "");
  PressPreset(5);
  EXPECT_EQ(DeviceOn(), 1);
  EXPECT_EQ(LitButtons(), "5");
  EXPECT_EQ(eq.BandSlider(0).GetPos(), 6);
}

// The preset messages press their presets (nothing sends them today).
TEST_F(EqualizerTest, PresetMessagesPressTheirPresets) {
  const std::pair<UINT, int> kMessages[] = {{0xD59, 3}, {0xD60, 1},  {0xD61, 2}, {0xD62, 4},
                                            {0xD63, 5}, {0xD64, 6},  {0xD65, 7}, {0xD66, 10},
                                            {0xD67, 9}, {0xD68, 8},  {0xD69, 11}};
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetEQMode(0));
  CWndSoundEffect& eq = OpenPage();
  for (const auto& [message, preset] : kMessages) {
    eq.SendMessage(message);
    EXPECT_EQ(eq.GetPresetIndex(), preset) << std::hex << message;
    EXPECT_EQ(DeviceMode(), CWndSoundEffect::PresetIndexToMode(preset));
  }
  eq.SendMessage(0xD5A);  // between the listed ones: nothing
  EXPECT_EQ(eq.GetPresetIndex(), 11);
}

// A refresh follows the device: bands equal to a row light that row; other
// bands light "UserDef"; off lights nothing.
TEST_F(EqualizerTest, RefreshMatchesTheDevicesBands) {
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetEQMode(0));
  CWndSoundEffect& eq = OpenPage();
  struct Case {
    const char* what;
    int mode;       // -1: bands written instead
    int bandShift;  // added to band 3 of the mode's row
    int on;
    int index;
    const char* lit;
  };
  const Case kCases[] = {
      {"device mode 8 is Metal", 8, 0, 1, 10, "10"},
      {"device mode 10 is Classic", 10, 0, 1, 8, "8"},
      {"off", 10, 0, 0, 8, ""},
      {"a band one unit off the row", 2, 1, 1, -1, "12"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(device()->KVSUP_W_SetEQMode(c.mode));
    if (c.bandShift != 0) {
      Bands bands = DeviceBands();
      bands[3] += c.bandShift;
      ASSERT_TRUE(device()->KVSUP_W_SetEQBands(bands.data()));
    }
    ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(c.on));
    eq.RefreshState();
    EXPECT_EQ(eq.GetPresetIndex(), c.index);
    EXPECT_EQ(LitButtons(), c.lit);
  }
  int mode = -1;
  ASSERT_TRUE(device()->KVSUP_W_GetEQMode(&mode));
  EXPECT_EQ(mode, 12) << "a device mode of 12 passes the mapping unchanged; the page shows user values";
}

// Without the device every read and write fails: the page shows nothing lit,
// a preset press lights its button but moves no slider and sends no notice.
TEST_F(EqualizerTest, WithoutTheDeviceNothingIsClaimed) {
  CDriverInstance2::Release();  // a wrapper that has not reached the device
  CWndSoundEffect& eq = OpenPage();
  EXPECT_EQ(LitButtons(), "");
  EXPECT_EQ(eq.GetPresetIndex(), -1) << "the failed mode read";
  EXPECT_TRUE(recorder.notices.empty()) << "no name to announce";
  PressPreset(5);
  EXPECT_EQ(LitButtons(), "5");
  EXPECT_EQ(SliderPositions(), Bands{}) << "the bands did not reach the device";
  EXPECT_TRUE(recorder.notices.empty()) << "the mode did not reach the device";
  CString name = "x";
  eq.GetCurrentEqName(name);
  EXPECT_EQ(std::string(name), "");
}

}  // namespace
}  // namespace eqtest
