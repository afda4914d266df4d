// The mode files the build writes for the AppMode folder, read back through
// the application's own parameter-file loader: every file the mode buttons
// may ask for exists, and each carries its mode's equalizer.
#include "tools/app-mode-files/app_mode_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/device/device_parameters.h"
#include "tests/app/support/app_files_fixture.h"

namespace {

class AppModeFilesTest : public apptest::AppFilesTest {
 protected:
  // Encodes the mode's settings, writes them to "C:\" plus the file name, and reads them back
  // through CDeviceParameters::Serialize; an archive exception means the loader refused the bytes
  // and gives false.
  bool Load(const appmode::ModeFile& mode, CDeviceParameters* record) {
    const std::vector<uint8_t> bytes = appmode::EncodeParameterFile(mode.settings);
    const std::string path = "C:\\" + mode.name;
    WriteWhole(path.c_str(), std::string(bytes.begin(), bytes.end()));
    CFile file;
    if (!file.Open(path.c_str(), CFile::modeRead)) return false;
    try {
      CArchive ar(&file, CArchive::load);
      record->Serialize(ar);
    } catch (CException* e) {
      e->Delete();
      return false;
    }
    return true;
  }
};

TEST_F(AppModeFilesTest, EveryModeFileTheButtonsAskForExistsWithItsModesEqualizer) {
  std::vector<std::string> names;
  for (const appmode::ModeFile& f : appmode::AppModeFiles()) names.push_back(f.name);
  // Fifteen names are checked, for example "DVD6CH.dat" and "GameHeadphone.dat"; the failure
  // message names the missing pair.
  for (const char* mode : {"DVD", "Music", "Game"}) {
    for (const char* configuration : {"Headphone", "2CH", "4CH", "6CH", "8CH"}) {
      EXPECT_NE(std::find(names.begin(), names.end(), std::string(mode) + configuration + ".dat"), names.end())
          << mode << configuration;
    }
  }
  // Hi-Fi has a single file with no speaker configuration.
  EXPECT_NE(std::find(names.begin(), names.end(), "Hifi.dat"), names.end());

  // Hifi.dat expects the equalizer off, mode 0 and flat bands.
  const struct {
    const char* file;
    int on, mode;
    double band0Db, band7Db;
  } cases[] = {{"DVD6CH.dat", 1, 4, -6.0, 2.8}, {"Music2CH.dat", 1, 2, 5.2, 9.6},
               {"GameHeadphone.dat", 1, 1, 11.2, -9.6}, {"Hifi.dat", 0, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<appmode::ModeFile> files = appmode::AppModeFiles();
    const appmode::ModeFile* file = nullptr;
    // Keeps the last entry whose name matches; null means the file is absent.
    for (const appmode::ModeFile& f : files) file = f.name == c.file ? &f : file;
    ASSERT_NE(file, nullptr);
    CDeviceParameters record;
    ASSERT_TRUE(Load(*file, &record)) << "the loader refuses the file";
    EXPECT_EQ(record.m_eq_bEnable, c.on);
    EXPECT_EQ(record.m_eq_nMode, c.mode);
    // 16.16 dB, as the equalizer page writes its presets.
    EXPECT_EQ(record.m_eq_nBands[0], static_cast<int>(c.band0Db * 65536));
    EXPECT_EQ(record.m_eq_nBands[7], static_cast<int>(c.band7Db * 65536));
    EXPECT_EQ(record.m_env_bEnable, 0) << "the room effect is off in every mode";
    EXPECT_EQ(record.m_shift_bEnableState, 0);
    // Fields the loader would correct hold valid values already.
    EXPECT_EQ(record.m_dh_RoomType, 3);
    EXPECT_EQ(record.m_virtualspeaker_dwMode, 5);
    EXPECT_EQ(record.m_env_iSize, 1);
  }
}

}  // namespace
