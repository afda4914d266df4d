// Level conversions: the tables against their decibel formulas, and the
// conversions against the values the levels must give.
#include "driver/core/level_conversions.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "driver/core/level_tables.h"

namespace {

constexpr LONG kDb = 65536;  // one decibel in 1/65536 dB

LONG RoundedDb(double db) { return static_cast<LONG>(std::lround(db * kDb)); }

TEST(LevelTablesTest, EntriesAreWholeDecibelFactors) {
  for (int i = 1; i < 100; ++i) {
    EXPECT_EQ(g_LevelAttenuationTable[i], static_cast<ULONG>(std::lround(16777216.0 * std::pow(10.0, -i / 20.0))))
        << "attenuation " << i << " dB";
  }
  EXPECT_EQ(g_LevelAttenuationTable[0], 16777215u);  // 2^24 - 1 keeps 0 dB inside 32 bits
  EXPECT_EQ(g_LevelAttenuationTable[100], 0u);
  for (int db = -99; db <= 18; ++db) {
    EXPECT_EQ(g_LevelGainTable[db + 100], static_cast<ULONG>(std::lround(2097152.0 * std::pow(10.0, db / 20.0))))
        << "gain " << db << " dB";
  }
  EXPECT_EQ(g_LevelGainTable[0], 0u);
}

struct Attenuation16Case {
  LONG a;
  LONG b;
  USHORT expected;
};

TEST(LevelConversionsTest, Attenuation16) {
  const Attenuation16Case cases[] = {
      {0, 0, 65535},
      {RoundedDb(-0.5), 0, 61972},
      {RoundedDb(-6), 0, 32845},
      {RoundedDb(-3), RoundedDb(-3), 32845},  // the two levels add
      {RoundedDb(-20), 0, 6553},
      {RoundedDb(6), 0, 65535},        // above 0 dB counts as 0 dB
      {RoundedDb(12), RoundedDb(-6), 65535},
      {-6553600, 0, 0},         // -100 dB in either level, or in the sum
      {0, -6553600, 0},
      {RoundedDb(-60), RoundedDb(-40), 0},
      {RoundedDb(-99.9), 0, 0},
      {INT_MAX, INT_MAX, 65535},  // must not wrap
      {INT_MIN, 0, 0},
  };
  for (const Attenuation16Case& c : cases) {
    EXPECT_EQ(VolumeDbToAttenuation16(c.a, c.b), c.expected) << c.a << " + " << c.b;
  }
}

TEST(LevelConversionsTest, GainQ12) {
  const struct {
    LONG level;
    SHORT expected;
  } cases[] = {
      {0, 4096},          {RoundedDb(-1), 3650},         {RoundedDb(-6), 2052},   {RoundedDb(6), 8172},
      {RoundedDb(-20), 409},     {RoundedDb(17.99), 32494},     {0x120000, 32536}, {RoundedDb(40), 32536},
      {-6553600, 0},      {INT_MIN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(VolumeDbToGainQ12(c.level), c.expected) << c.level / double(kDb) << " dB";
}

TEST(LevelConversionsTest, Linear) {
  EXPECT_FLOAT_EQ(VolumeDbToLinear(0), 0.9999848f);
  EXPECT_FLOAT_EQ(VolumeDbToLinear(RoundedDb(3)), 0.9999848f);
  EXPECT_NEAR(VolumeDbToLinear(RoundedDb(-6)), 0.501175f, 1e-6);
  EXPECT_NEAR(VolumeDbToLinear(RoundedDb(-20)), 0.0999909f, 1e-7);
  EXPECT_EQ(VolumeDbToLinear(-6553600), 0.0f);
}

// Between table entries the factors follow the level smoothly: never rising
// as the level falls, and within 0.05 dB of the true factor above -40 dB
// (below that a 16-bit factor's last bit is worth more).
TEST(LevelConversionsTest, InterpolationFollowsTheDecibelCurve) {
  USHORT previous = 65535;
  for (LONG level = 0; level > RoundedDb(-40); level -= 997) {
    USHORT v = VolumeDbToAttenuation16(level, 0);
    EXPECT_LE(v, previous);
    previous = v;
    double exact = 65536.0 * std::pow(10.0, level / double(kDb) / 20.0);
    EXPECT_NEAR(20.0 * std::log10(v / exact), 0.0, 0.05) << level / double(kDb) << " dB";
  }
}

TEST(LevelConversionsTest, AtomicHelpers) {
  LONG volatile flag = 0;
  EXPECT_EQ(AtomicExchange(&flag, 1), 0);
  EXPECT_EQ(AtomicExchange(&flag, 1), 1);
  LONG volatile counter = 41;
  EXPECT_EQ(AtomicIncrement(&counter), 42);
}

}  // namespace
