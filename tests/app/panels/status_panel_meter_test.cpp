// The status panel's level meter: the device's 16.16 dB levels in whole dB,
// which segments light for a level, where the segments sit and how they fade
// in, their pixels, and the meter following a tone played on the render road
// on the machine's virtual clock.
#include "app/panels/status_panel_meter.h"

#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <pcsim/ks_client.h>

#include <algorithm>

#include "tests/app/panels/status_panel_fixture.h"
#include "tests/platform/gdiplus/gdiplus_test_support.h"
#include "tools/kestrel-sim/render_pin.h"

namespace {

using Segment = CStatusPanelMeter::Segment;

// How many rows of bar 0 light for a level (16.16 dB as the device reports it).
int LitRows(LONG fixed, int* highestThreshold) {
  int levels[CStatusPanelMeter::kBars] = {};
  levels[0] = CStatusPanelMeter::LevelFromFixed(fixed);
  int lit = 0;
  *highestThreshold = 1;  // none
  for (const Segment& s : CStatusPanelMeter::Layout(levels, RECT{170, 48, 490, 235})) {
    if (s.bar != 0 || !s.lit) continue;
    ++lit;
    *highestThreshold = -40 + 2 * s.row;
  }
  return lit;
}

TEST(StatusPanelMeterTest, LevelsLightTheRowsBelowThem) {
  const struct {
    LONG fixed;
    int db, lit, highestThreshold;
  } cases[] = {
      {3 * 65536, 0, 20, -2},    // above 0 dB: every row
      {0, 0, 20, -2},
      {-40 * 65536, -40, 0, 1},  // the floor lights nothing
      {-45 * 65536, -40, 0, 1},
      {-163840, -2, 19, -4},     // -2.5 dB truncates toward zero to -2
      {-65535, 0, 20, -2},       // just below 0 dB is still 0
      {-39 * 65536, -39, 1, -40},
      {-38 * 65536, -38, 1, -40},  // a level equal to a threshold does not light it
      {-37 * 65536 - 1, -37, 2, -38},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CStatusPanelMeter::LevelFromFixed(c.fixed), c.db) << c.fixed;
    int highest = 0;
    EXPECT_EQ(LitRows(c.fixed, &highest), c.lit) << c.fixed;
    EXPECT_EQ(highest, c.highestThreshold) << c.fixed;
  }
}

TEST(StatusPanelMeterTest, SegmentsStackFromTheBottomAndFadeIn) {
  int levels[CStatusPanelMeter::kBars] = {};
  // 320 x 187: rows (187 - 28) / 20 = 7 high, bars (320 - 20) / 10 = 30 apart.
  const std::vector<Segment> segments = CStatusPanelMeter::Layout(levels, RECT{170, 48, 490, 235});
  ASSERT_EQ(segments.size(), 200u);
  auto find = [&](int bar, int row) {
    return *std::find_if(segments.begin(), segments.end(), [&](const Segment& s) { return s.bar == bar && s.row == row; });
  };
  const struct {
    int bar, row;
    RECT rect;
    int alpha;
  } cases[] = {
      {0, 0, {170, 229, 192, 235}, 5},
      {0, 1, {170, 222, 192, 228}, 17},
      {9, 0, {440, 229, 462, 235}, 5},
      {3, 10, {260, 159, 282, 165}, 130},
      {0, 19, {170, 96, 192, 102}, 242},  // the top row stays below top + 28
  };
  for (const auto& c : cases) {
    const Segment s = find(c.bar, c.row);
    EXPECT_EQ(CRect(s.rect), CRect(c.rect)) << c.bar << "/" << c.row;
    EXPECT_EQ(s.alpha, c.alpha) << c.bar << "/" << c.row;
  }
  // A meter too short for 20 rows of a pixel draws nothing.
  EXPECT_TRUE(CStatusPanelMeter::Layout(levels, RECT{0, 0, 100, 40}).empty());
}

class StatusPanelMeterDrawTest : public ktest::GdiplusTest {};

TEST_F(StatusPanelMeterDrawTest, LitSegmentsAreOrangeUnlitOnesGrey) {
  CDC dc;
  ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
  CBitmap bitmap;
  ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&dc, 340, 240));
  CBitmap* old = dc.SelectObject(&bitmap);
  dc.FillSolidRect(0, 0, 340, 240, RGB(255, 255, 255));
  CStatusPanelMeter meter;
  meter.Init();
  int levels[CStatusPanelMeter::kBars] = {0, -40, -20};
  const RECT rect{10, 10, 330, 197};
  meter.DrawBars(&dc, levels, rect);
  auto pixel = [&dc](int x, int y) { return ::GetPixel(dc.m_hDC, x, y); };
  // Bar 0's top row: orange at alpha 242 over white.
  const COLORREF top = pixel(20, 60);
  EXPECT_NEAR(GetRValue(top), 228 * 242 / 255 + 255 * 13 / 255, 2);
  EXPECT_NEAR(GetGValue(top), 130 * 242 / 255 + 255 * 13 / 255, 2);
  EXPECT_NEAR(GetBValue(top), 47 * 242 / 255 + 255 * 13 / 255, 2);
  // Bar 1 (silent): black at alpha 0x3C over white in every row.
  for (int y : {60, 122, 188}) {
    const COLORREF c = pixel(50, y);
    EXPECT_NEAR(GetRValue(c), 255 - 255 * 0x3C / 255, 2) << y;
    EXPECT_EQ(GetRValue(c), GetBValue(c)) << y;
  }
  // Bar 2 at -20 dB: lit up to the row of -22 dB, grey above.
  const COLORREF lit = pixel(80, 197 - 10 * 7 + 3), unlit = pixel(80, 197 - 11 * 7 + 3);
  EXPECT_GT(GetRValue(lit), GetBValue(lit) + 40);
  EXPECT_EQ(GetRValue(unlit), GetBValue(unlit));
  // The gaps between bars and between rows stay the background.
  EXPECT_EQ(pixel(35, 188), RGB(255, 255, 255));
  EXPECT_EQ(pixel(50, 190), RGB(255, 255, 255));
  dc.SelectObject(old);
  meter.Release();
  CDriverInstance2::Release();
}

// The panel's meter on the device: a tone played through the render pin.
class StatusPanelMeterDeviceTest : public paneltest::StatusPanelTest {
 protected:
  // Lets the machine run for `ms` of virtual time, then the panel's timers.
  static void Run(int ms) {
    ksim::Advance(std::chrono::milliseconds(ms));
    apptest::Pump();
  }
};

TEST_F(StatusPanelMeterDeviceTest, MeterFollowsAToneOnTheRenderRoad) {
  CStatusPanel& panel = OpenPanel();
  const CStatusPanelMeter& meter = panel.Meter();
  Run(300);
  const std::array<int, 10> silent = meter.Levels();
  for (int level : silent) EXPECT_EQ(level, -40) << "nothing plays yet";

  std::string error;
  auto client = kestrel::sim::OpenRenderClient(machine_, 2, 48000, &error);
  ASSERT_TRUE(client) << error;
  client->SetSource(pcsim::BufferSource(paneltest::StereoTone(1000, 0.5, 1), true));
  ASSERT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  Run(600);
  const std::array<int, 10> loud = meter.Levels();
  // The 1 kHz band carries the tone; the bands far from it stay low.
  const int band = static_cast<int>(std::max_element(loud.begin(), loud.end()) - loud.begin());
  EXPECT_EQ(band, 5) << "bands 31 Hz .. 16 kHz";
  EXPECT_GT(loud[5], -15);
  EXPECT_LT(loud[0], loud[5] - 12);
  EXPECT_LT(loud[9], loud[5] - 12);

  // 20 dB quieter: the band drops by about 10 rows' worth.
  client->SetSource(pcsim::BufferSource(paneltest::StereoTone(1000, 0.05, 1), true));
  Run(1200);
  EXPECT_NEAR(meter.Levels()[5], loud[5] - 20, 2);

  // The stream stops: every bar falls to the floor by the next tick.
  client->SetState(KSSTATE_STOP);
  client.reset();
  Run(300);
  for (int level : meter.Levels()) EXPECT_EQ(level, -40);
}

TEST_F(StatusPanelMeterDeviceTest, FailedReadsLeaveTheBars) {
  CStatusPanel& panel = OpenPanel();
  Run(300);
  // The device's level reporting switched off: reads fail, nothing changes.
  ASSERT_TRUE(device()->KVSUP_W_SetMiscConfig(0));
  BYTE record[40] = {};
  ASSERT_FALSE(device()->KVSUP_W_GetMiscStatus(record));
  CStatusPanelMeter meter;
  EXPECT_EQ(meter.Update(), 0);
  EXPECT_EQ(meter.Levels()[0], 0) << "the initial level is kept";
  // The panel switched it on when it was made.
  ASSERT_TRUE(device()->KVSUP_W_SetMiscConfig(1));
  EXPECT_EQ(panel.Meter().Levels()[0], -40);
}

}  // namespace
