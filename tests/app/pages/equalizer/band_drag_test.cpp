// Band sliders dragged with the mouse: what reaches the driver, and what a
// tone played through the render path measures at the device.
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <vector>

#include "driver/effects/equalizer/graphic_equalizer_tables.h"

#include "tests/app/pages/equalizer/equalizer_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace eqtest {
namespace {

constexpr double kRate = 48000;

// The driver's equalizer as designed: a positive mean gain is taken off
// every band, then one resonator per band adds (gain - 1) x its scaled
// band-pass to the dry signal. The response (dB) at `hz` for the bands in
// 16.16 dB.
double DesignedDb(Bands bands, double hz) {
  long long sum = 0;
  for (int g : bands) sum += g;
  const long long mean = sum / 10;
  if (mean > 0) {
    for (int& g : bands) g = static_cast<int>(g - mean);
  }
  const GraphicEqCoefficientSet& set = GraphicEqCoefficientsForRate(48000);
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / kRate);
  std::complex<double> h = 1.0;
  for (int j = 0; j < 10; ++j) {
    const std::complex<double> bandPass = (1.0 - z1 * z1) / (1.0 + double(set.a1[j]) * z1 + double(set.a2[j]) * z1 * z1);
    h += (std::pow(10.0, bands[j] / 65536.0 / 20) - 1) * double(set.scale[j]) * bandPass;
  }
  return 20 * std::log10(std::abs(h));
}

class EqBandDragTest : public EqualizerTest {
 protected:
  // The level (dB) at the device of a tone played through the driver.
  double PlayedLevel(double hz) {
    const std::vector<double> tone = ktest::Sine(hz, kRate, static_cast<size_t>(0.3 * kRate), 0.1);
    const std::vector<double> left = sdktest::Slot(
        sdktest::PlayAtTheDevice(machine_, 2, sdktest::OnChannels(tone, 2, {0, 1}), std::chrono::milliseconds(250)),
        0);
    if (left.size() < static_cast<size_t>(0.2 * kRate)) return -999;  // too short to measure
    const std::span<const double> settled(left.data() + static_cast<size_t>(0.1 * kRate),
                                          static_cast<size_t>(0.1 * kRate));
    return ktest::ToneLevelDb(settled, hz, kRate);
  }

  // Drags a band's thumb with the mouse to the place of `db`, a few pixels a move.
  void DragBand(int band, int db) {
    CMySlider& slider = page().BandSlider(band);
    const CRect travel = slider.GetTravelRect();
    const CPoint from = slider.GetThumbRect().CenterPoint();
    const int to = travel.top + static_cast<int>(std::lround((20.0 - db) / 40.0 * travel.Height()));
    std::vector<POINT> path{from};
    const int step = to > from.y ? 3 : -3;
    for (int y = from.y + step; step > 0 ? y < to : y > to; y += step) path.push_back({from.x, y});
    path.push_back({from.x, to});
    ASSERT_TRUE(w32sim::InjectDragPath(slider.m_hWnd, path));
    apptest::Pump();
  }
};

// With the equalizer off (Bass stored), the first drag switches it on with
// every other band flat; the next drag changes only its own band. A tone at
// the band's centre follows the band, one at another band's centre stays.
TEST_F(EqBandDragTest, ADraggedBandIsHeardAtTheDevice) {
  // The reference: the equalizer on with flat bands.
  const Bands flat{};
  ASSERT_TRUE(device()->KVSUP_W_SetEQBands(flat.data()));
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(1));
  const double flat1k = PlayedLevel(1000), flat8k = PlayedLevel(8000);
  ASSERT_TRUE(device()->KVSUP_W_SetEQMode(1));
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(0));
  ASSERT_GT(flat1k, -30.0) << "the tone reaches the device";
  CWndSoundEffect& eq = OpenPage();
  ASSERT_EQ(LitButtons(), "");
  recorder.notices.clear();

  DragBand(5, 12);  // "1K"
  Bands expected{};
  expected[5] = 12 * 65536;
  EXPECT_EQ(DeviceOn(), 1);
  EXPECT_EQ(DeviceBands(), expected) << "switched on: the other bands flat";
  EXPECT_EQ(eq.BandSlider(5).GetPos(), 12);
  EXPECT_EQ(eq.GetPresetIndex(), -1);
  EXPECT_EQ(LitButtons(), "12");
  EXPECT_EQ(PageBands(eq.GetUserDefineBands()), expected);
  EXPECT_EQ(recorder.notices.front(), (Notice{'D', 11, ""})) << "the preset index left Bass";
  const double up1k = PlayedLevel(1000), up8k = PlayedLevel(8000);
  // One band alone moves less than its gain at its centre (its neighbours stay flat).
  EXPECT_GT(up1k - flat1k, 6.0) << "louder, as the band says";
  EXPECT_NEAR(up1k - flat1k, DesignedDb(expected, 1000), 0.2);
  EXPECT_NEAR(up8k - flat8k, DesignedDb(expected, 8000), 0.2) << "Bass's bands are gone";

  recorder.notices.clear();
  DragBand(5, -12);
  DragBand(8, 6);  // "8K"
  expected[5] = -12 * 65536;
  expected[8] = 6 * 65536;
  EXPECT_EQ(DeviceBands(), expected);
  EXPECT_TRUE(recorder.notices.empty()) << "already user values: no notice";
  const double down1k = PlayedLevel(1000) - flat1k, up8kNow = PlayedLevel(8000) - flat8k;
  EXPECT_LT(down1k, -3.0) << "quieter, as the band says";
  EXPECT_GT(up8kNow, 3.0);
  EXPECT_NEAR(down1k, DesignedDb(expected, 1000), 0.2);
  EXPECT_NEAR(up8kNow, DesignedDb(expected, 8000), 0.2);
  RecordProperty("level_1k_plus12_db", std::to_string(up1k - flat1k));
  RecordProperty("level_1k_minus12_db", std::to_string(down1k));
  CString name;
  eq.GetCurrentEqName(name);
  EXPECT_EQ(std::string(name), "USER DEFINE");

  // "UserDef" pressed while the user values are on switches them off and
  // keeps them; pressed again they come back.
  PressPreset(12);
  EXPECT_EQ(DeviceOn(), 0);
  EXPECT_EQ(SliderPositions(), Bands{});
  PressPreset(12);
  EXPECT_EQ(DeviceOn(), 1);
  EXPECT_EQ(DeviceBands(), expected);
  EXPECT_EQ(eq.BandSlider(8).GetPos(), 6);
  EXPECT_TRUE(eq.IsUserFlag());
}

// Values beyond the sliders' range show at the slider's end; a value's
// slider place is its whole dB truncated toward zero.
TEST_F(EqBandDragTest, SlidersShowTheDevicesValues) {
  const Bands values = {24 * 65536, -24 * 65536, 734003, -367001, 65535, -65535, 20 * 65536, -20 * 65536, 0, 1};
  ASSERT_TRUE(device()->KVSUP_W_SetEQBands(values.data()));
  ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(1));
  OpenPage();
  EXPECT_EQ(SliderPositions(), (Bands{20, -20, 11, -5, 0, 0, 20, -20, 0, 0}));
}

}  // namespace
}  // namespace eqtest
