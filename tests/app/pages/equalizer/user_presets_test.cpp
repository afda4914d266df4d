// Named user presets: add, refuse, select and delete, with "kvicnfu.ini"
// compared byte for byte after each step, and read back by a new page.
#include <string>
#include <vector>

#include "tests/app/pages/equalizer/equalizer_fixture.h"

namespace eqtest {
namespace {

// The presets' bands in 16.16 dB (dB x 65536, truncated toward zero).
const Bands kBass = {734003, 471859, 183500, 0, 0, -367001, -655360, -629145, -104857, -104857};
const Bands kJazz = {-550502, 393216, 0, 524288, -524288, 629145, -104857, 838860, 550502, 52428};

std::vector<std::string> PresetLines(int i, const std::string& name, const Bands& b) {
  std::vector<std::string> lines{"EQITEMNAME" + std::to_string(i) + "=" + name};
  for (int k = 0; k < 10; ++k) {
    lines.push_back("EQITEMNAME" + std::to_string(i) + "_Data" + std::to_string(k) + "=" + std::to_string(b[k]));
  }
  return lines;
}

// The file as a whole: [KVI_EQ] and the keys in the order they first went in.
std::string IniText(int count, int mode, int selection, const Bands& gains,
                const std::vector<std::vector<std::string>>& presets) {
  std::string text = "[KVI_EQ]\r\n";
  text += "CustomerEQCount=" + std::to_string(count) + "\r\n";
  text += "CurrentEQMode=" + std::to_string(mode) + "\r\n";
  text += "ComboSelectMode=" + std::to_string(selection) + "\r\n";
  for (int k = 0; k < 10; ++k) text += "ComboGain" + std::to_string(k) + "=" + std::to_string(gains[k]) + "\r\n";
  for (const auto& preset : presets) {
    for (const std::string& line : preset) text += line + "\r\n";
  }
  return text;
}

std::vector<std::string> ComboEntries(CWndSoundEffect& eq) {
  std::vector<std::string> entries;
  for (int i = 0; i < eq.UserPresetCombo().GetCount(); ++i) {
    CString text;
    eq.UserPresetCombo().GetLBText(i, text);
    entries.emplace_back(static_cast<LPCSTR>(text));
  }
  return entries;
}

TEST_F(EqualizerTest, UserPresetsAddRefuseSelectDeleteWithTheIniAfterEachStep) {
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetEQMode(1));  // Bass
  CWndSoundEffect& eq = OpenPage();
  EXPECT_EQ(Ini(), "<missing>") << "nothing written at creation";
  EXPECT_EQ(recorder.notices, (std::vector<Notice>{{'E', 11, "BASS"}}));
  recorder.notices.clear();

  // Added while Bass is on: the preset takes Bass's values and is selected.
  AddPreset("  Road Trip ");
  EXPECT_EQ(ComboEntries(eq), std::vector<std::string>{"Road Trip"});
  EXPECT_EQ(eq.GetPresetIndex(), 12);
  EXPECT_EQ(LitButtons(), "12");
  EXPECT_TRUE(eq.IsUserFlag());
  EXPECT_EQ(DeviceBands(), kBass);
  EXPECT_EQ(recorder.notices, (std::vector<Notice>{{'D', 11, "Road Trip"}}));
  const auto roadTrip = PresetLines(0, "Road Trip", kBass);
  EXPECT_EQ(Ini(), IniText(1, 12, 0, {}, {roadTrip}));
  CString name;
  eq.NameBox().GetWindowText(name);
  EXPECT_EQ(std::string(name), "") << "the name box is emptied";

  // Refused: a name differing in case and blanks only, and an empty name.
  const std::string before = Ini();
  struct Refused {
    const char* typed;
    const char* warning;
  };
  for (const Refused& r : {Refused{" road TRIP", "Pelion Marlo Audio Center | A preset with this name already exists."},
                           Refused{"   ", "Pelion Marlo Audio Center | Please enter a name for the preset."}}) {
    std::string warning;
    AddPreset(r.typed, &warning);
    EXPECT_EQ(warning, r.warning) << r.typed;
    EXPECT_EQ(eq.GetUserPresetCount(), 1) << r.typed;
    eq.NameBox().GetWindowText(name);
    EXPECT_EQ(std::string(name), r.typed) << "the name box keeps the text";
    EXPECT_EQ(Ini(), before);
  }

  // A second preset from Jazz.
  PressPreset(7);
  ASSERT_EQ(DeviceBands(), kJazz);
  AddPreset("Jazz Copy");
  EXPECT_EQ(ComboEntries(eq), (std::vector<std::string>{"Road Trip", "Jazz Copy"}));
  EXPECT_EQ(eq.GetPresetIndex(), 13);
  const auto jazzCopy = PresetLines(1, "Jazz Copy", kJazz);
  EXPECT_EQ(Ini(), IniText(2, 13, 1, {}, {roadTrip, jazzCopy}));

  // Selecting the first applies its values and writes the selection.
  recorder.notices.clear();
  SelectEntry(0);
  EXPECT_EQ(DeviceBands(), kBass);
  EXPECT_EQ(eq.GetPresetIndex(), 12);
  EXPECT_EQ(recorder.notices, (std::vector<Notice>{{'D', 11, "Road Trip"}}));
  EXPECT_EQ(Ini(), IniText(2, 13, 0, {}, {roadTrip, jazzCopy})) << "only the selection is written";

  // Deleting the active preset: the last one left becomes the selection,
  // the user-define values and the device's bands.
  recorder.notices.clear();
  ClickOn(eq.DeleteButton());
  EXPECT_EQ(ComboEntries(eq), std::vector<std::string>{"Jazz Copy"});
  EXPECT_EQ(eq.UserPresetCombo().GetCurSel(), 0);
  EXPECT_EQ(eq.GetPresetIndex(), 12);
  EXPECT_EQ(DeviceBands(), kJazz);
  EXPECT_EQ(DeviceOn(), 1);
  EXPECT_EQ(PageBands(eq.GetUserDefineBands()), kJazz);
  EXPECT_EQ(recorder.notices.back(), (Notice{'D', 11, "Jazz Copy"}));
  // The keys of the second place stay behind the count.
  EXPECT_EQ(Ini(), IniText(1, 12, 0, kJazz, {PresetLines(0, "Jazz Copy", kJazz), jazzCopy}));

  // Deleting the only preset while it is active: flat user-define values, still on.
  recorder.notices.clear();
  ClickOn(eq.DeleteButton());
  EXPECT_EQ(eq.UserPresetCombo().GetCount(), 0);
  EXPECT_EQ(eq.GetPresetIndex(), -1);
  EXPECT_EQ(DeviceBands(), Bands{});
  EXPECT_EQ(DeviceOn(), 1);
  EXPECT_EQ(LitButtons(), "12");
  EXPECT_EQ(recorder.notices.back(), (Notice{'D', 11, "USER DEFINE"}));
  EXPECT_EQ(Ini(), IniText(0, -1, -1, {}, {PresetLines(0, "Jazz Copy", kJazz), jazzCopy}));

  // Nothing selected: the delete button does nothing.
  const std::string empty = Ini();
  ClickOn(eq.DeleteButton());
  EXPECT_EQ(Ini(), empty);
}

// A new page reads the presets back (keys beyond the count are not read),
// with the selection and the user-define values; destroying it saves.
TEST_F(EqualizerTest, PresetsAreReadBackByANewPage) {
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetEQMode(1));
  const std::string path = settings()->SettingsFolder() + "kvicnfu.ini";
  Bands gains = kJazz;
  std::string text = IniText(2, 13, 1, gains, {PresetLines(0, "Road Trip", kBass), PresetLines(1, "Jazz Copy", kJazz),
                                           PresetLines(2, "Stale", {})});
  apptest::ProgramFiles::WriteText(path, text);
  ASSERT_TRUE(device()->KVSUP_W_SetEQBands(kJazz.data()));
  CWndSoundEffect& eq = OpenPage();
  EXPECT_EQ(ComboEntries(eq), (std::vector<std::string>{"Road Trip", "Jazz Copy"}));
  EXPECT_EQ(eq.UserPresetCombo().GetCurSel(), 1);
  EXPECT_EQ(eq.GetPresetIndex(), 13) << "the user preset's index from the file stays";
  EXPECT_TRUE(eq.IsUserFlag());
  EXPECT_EQ(LitButtons(), "12");
  EXPECT_EQ(PageBands(eq.GetUserDefineBands()), kJazz);
  CString name;
  eq.GetCurrentEqName(name);
  EXPECT_EQ(std::string(name), "Jazz Copy");
  // The file changed behind the page: destroying the page writes its own
  // values back over it (the stale keys beyond the count stay as they are).
  apptest::ProgramFiles::WriteText(path, IniText(1, 0, 0, kBass, {PresetLines(0, "Other", kJazz),
                                                                    PresetLines(1, "Other Too", kBass),
                                                                    PresetLines(2, "Stale", {})}));
  ClosePage();
  EXPECT_EQ(ReadWhole(path), text) << "saved on destroy";
}

// Two presets whose names differ only in case (a hand-edited file): deleting
// the selected entry deletes that entry's own preset, not the first of the name.
TEST_F(EqualizerTest, DeleteRemovesTheSelectedEntrysOwnPreset) {
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(0));
  const std::string path = settings()->SettingsFolder() + "kvicnfu.ini";
  apptest::ProgramFiles::WriteText(
      path, IniText(2, 0, 1, {}, {PresetLines(0, "Mix", kBass), PresetLines(1, "MIX", kJazz)}));
  CWndSoundEffect& eq = OpenPage();
  ASSERT_EQ(ComboEntries(eq), (std::vector<std::string>{"Mix", "MIX"}));
  ASSERT_EQ(eq.UserPresetCombo().GetCurSel(), 1);
  ClickOn(eq.DeleteButton());
  ASSERT_EQ(eq.GetUserPresetCount(), 1);
  EXPECT_EQ(std::string(eq.GetUserPreset(0)->m_strName), "Mix");
  EXPECT_EQ(PageBands(eq.GetUserPreset(0)->m_nBands), kBass) << "the kept entry keeps its own values";
  EXPECT_EQ(ComboEntries(eq), std::vector<std::string>{"Mix"});
}

// A damaged count does not keep the page reading; odd indexes show nothing.
TEST_F(EqualizerTest, DamagedFileValuesAreBounded) {
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetEQMode(0));
  const std::string path = settings()->SettingsFolder() + "kvicnfu.ini";
  apptest::ProgramFiles::WriteText(path, "[KVI_EQ]\r\nCustomerEQCount=2000000000\r\nCurrentEQMode=40\r\n"
                                           "ComboSelectMode=7\r\nEQITEMNAME0=Only\r\n");
  CWndSoundEffect& eq = OpenPage();
  EXPECT_EQ(ComboEntries(eq), std::vector<std::string>{"Only"});
  EXPECT_EQ(eq.UserPresetCombo().GetCurSel(), -1) << "entry 7 does not exist";
  CString name;
  eq.GetCurrentEqName(name);
  EXPECT_EQ(std::string(name), "USER DEFINE") << "an index outside 0..11 from the file is a user setting";
}

// A name longer than the file gives back is kept as it will come back.
TEST_F(EqualizerTest, ALongNameIsKeptAsTheFileGivesItBack) {
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(1));
  CWndSoundEffect& eq = OpenPage();
  const std::string longName = std::string(250, 'a') + std::string(50, 'b');
  AddPreset(longName);
  ASSERT_EQ(eq.GetUserPresetCount(), 1);
  EXPECT_EQ(std::string(eq.GetUserPreset(0)->m_strName), longName.substr(0, 259));
  ClosePage();
  CWndSoundEffect& again = OpenPage();
  EXPECT_EQ(ComboEntries(again), std::vector<std::string>{longName.substr(0, 259)});
  // ... so that the same name typed again is known.
  std::string warning;
  AddPreset(longName, &warning);
  EXPECT_EQ(warning, "Pelion Marlo Audio Center | A preset with this name already exists.");
}

// Item data is a plain number another program may set: planted numbers on a
// planted entry and on a real one select nothing, free nothing and leave the
// real presets working.
TEST_F(EqualizerTest, PlantedItemDataSelectsNothing) {
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetEQMode(1));  // Bass
  CWndSoundEffect& eq = OpenPage();
  AddPreset("Road Trip");
  PressPreset(7);  // Jazz
  ASSERT_EQ(DeviceBands(), kJazz);
  const HWND combo = eq.UserPresetCombo().m_hWnd;
  const auto planted = static_cast<LPARAM>(0x4141414141);
  const LRESULT added = ::SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Planted"));
  ASSERT_EQ(added, 1);
  const std::string ini = Ini();
  recorder.notices.clear();
  for (const WPARAM entry : {WPARAM{1}, WPARAM{0}}) {
    ASSERT_NE(::SendMessageA(combo, CB_SETITEMDATA, entry, planted), CB_ERR);
    ASSERT_EQ(::SendMessageA(combo, CB_SETCURSEL, entry, 0), static_cast<LRESULT>(entry));
    ASSERT_TRUE(::PostMessageA(eq.m_hWnd, WM_COMMAND, MAKEWPARAM(CWndSoundEffect::kComboId, CBN_SELCHANGE),
                               reinterpret_cast<LPARAM>(combo)));
    apptest::Pump();
    EXPECT_EQ(DeviceBands(), kJazz) << entry;
    EXPECT_EQ(eq.GetPresetIndex(), 7) << entry;
    EXPECT_EQ(LitButtons(), "7") << entry;
    EXPECT_EQ(Ini(), ini) << entry;
    EXPECT_TRUE(recorder.notices.empty()) << entry;
  }
  // Deleting the entry whose number was replaced frees nothing of it.
  ClickOn(eq.DeleteButton());
  EXPECT_EQ(eq.GetUserPresetCount(), 0);
  // A real preset added afterwards still selects its own values.
  AddPreset("Jazz Copy");
  PressPreset(1);
  SelectEntry(eq.UserPresetCombo().FindStringExact(-1, "Jazz Copy"));
  EXPECT_EQ(DeviceBands(), kJazz);
  ClosePage();
}

}  // namespace
}  // namespace eqtest
