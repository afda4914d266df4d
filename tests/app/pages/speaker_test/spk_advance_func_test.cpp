// The speaker levels and speaker map on the real driver: what each level
// write sends (the floor is sent as the mute value), what a read gives
// back, that every write carries all eight, and the map of each speaker
// configuration code.
#include <gtest/gtest.h>

#include <string>

#include "app/pages/speaker_test/spk_advance_func.h"
#include "tests/app/support/app_device_fixture.h"

namespace {

class SpkAdvanceFuncTest : public apptest::AppDeviceTest {
 protected:
  static int AtDevice(int slot) {
    int db = 12345;
    EXPECT_TRUE(device()->KVSUP_W_GetSpkLoudness(slot, &db)) << slot;
    return db;
  }
  static std::string Map(CSpkAdvanceFunc& levels) {
    std::string text;
    for (int i = 0; i < levels.GetSpeakerCount(); ++i) text += std::to_string(levels.GetSpeakerMap(i));
    return text;
  }
};

TEST_F(SpkAdvanceFuncTest, LevelsSentAndReadBack) {
  struct Case {
    int slot, set, sent, readBack;
  };
  const Case cases[] = {
      {0, -40, -96, -40},  // the floor is muted at the device and reads as the floor
      {1, -39, -39, -39},  {2, -3, -3, -3}, {3, 12, 12, 12}, {4, -60, -96, -40}, {7, 0, 0, 0},
  };
  CSpkAdvanceFunc levels;
  ASSERT_TRUE(levels.SetLevelDb(5, -7));
  for (const Case& c : cases) {
    ASSERT_TRUE(levels.SetLevelDb(c.slot, c.set)) << c.slot;
    EXPECT_EQ(AtDevice(c.slot), c.sent) << c.set;
    EXPECT_EQ(AtDevice(5), -7) << "every write carries all eight levels";
    CSpkAdvanceFunc fresh;
    fresh.ReadSpeakerLevels();
    EXPECT_EQ(fresh.GetSpeakerLevelDb(c.slot), c.readBack) << c.set;
  }
  for (int bad : {-1, 8}) {
    EXPECT_FALSE(levels.SetLevelDb(bad, 3)) << bad;
    EXPECT_EQ(levels.GetSpeakerLevelDb(bad), 0);
    EXPECT_EQ(levels.GetSpeakerName(bad), "");
  }
  levels.ResetSpeakerLevels();
  for (int slot = 0; slot < kSpeakerSlots; ++slot) EXPECT_EQ(AtDevice(slot), 0) << slot;
}

TEST_F(SpkAdvanceFuncTest, MapOfEachSpeakerConfiguration) {
  struct Case {
    int code;
    const char* map;
  };
  // 20 is taken whole; otherwise the low byte decides, and an unlisted code keeps the map.
  const Case cases[] = {{1, "01"},     {4, "01"},     {3, "0145"}, {5, "0145"}, {6, "012345"}, {7, "01234567"},
                        {20, "013"},   {0x107, "01234567"}, {0x114, "01234567"}, {2, "01234567"}, {0, "01234567"}};
  CSpkAdvanceFunc levels;
  EXPECT_EQ(levels.GetSpeakerCount(), 0);
  EXPECT_EQ(levels.GetSpeakerMap(0), -1);
  for (const Case& c : cases) {
    levels.RebuildMap(c.code);
    EXPECT_EQ(Map(levels), c.map) << c.code;
  }
  EXPECT_EQ(levels.GetSpeakerMap(8), -1);
  EXPECT_EQ(levels.GetSpeakerName(3), "WOOFER");
  // Read from the driver with the levels.
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(6));
  CDSPFuncSDK::ForgetCachedValues();
  CSpkAdvanceFunc read;
  read.ReadSpeakerLevels();
  EXPECT_EQ(Map(read), "012345");
  EXPECT_EQ(read.GetSpeakerMap(6), -1);
}

}  // namespace
