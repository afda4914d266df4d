// The kit's biquad-cascade IIR and FIR filters against direct evaluation of
// their difference equations, with state carried across blocks.
#include <ipps.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<double> NoiseDouble(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(n);
  for (auto& v : x) v = u(rng);
  return x;
}

std::vector<float> NoiseFloat(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (auto& v : x) v = u(rng);
  return x;
}

// ---- IIR

// Sections of (b0, b1, b2, a0, a1, a2): the effects' LFE low-pass poles with
// unity DC gain, a high-pass, a resonance, and one section given with
// a0 = 2 that must be normalised.
std::vector<double> CascadeTaps() {
  const double lpA1 = -1.988872, lpA2 = 0.988917;
  const double lpB = (1 + lpA1 + lpA2) / 4;
  const double hpA1 = -1.95, hpA2 = 0.953;
  const double hpB = (1 - hpA1 + hpA2) / 4;
  return {
      lpB, 2 * lpB, lpB, 1.0, lpA1, lpA2,  //
      hpB, -2 * hpB, hpB, 1.0, hpA1, hpA2,  //
      0.5, -0.3, 0.2, 1.0, -1.8, 0.9,       //
      1.0, 0.6, 0.2, 2.0, -0.7, 0.24,       //
  };
}

// y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, section after section, in long
// double, starting from rest.
std::vector<long double> DirectCascade(const std::vector<double>& taps, const std::vector<double>& x) {
  std::vector<long double> signal(x.begin(), x.end());
  for (size_t s = 0; s < taps.size() / 6; ++s) {
    const double* t = &taps[6 * s];
    const long double a0 = t[3];
    long double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (auto& v : signal) {
      long double y = (t[0] * v + t[1] * x1 + t[2] * x2 - t[4] * y1 - t[5] * y2) / a0;
      x2 = x1;
      x1 = v;
      y2 = y1;
      y1 = y;
      v = y;
    }
  }
  return signal;
}

class IirTest : public ::testing::Test {
 protected:
  void SetUp() override { taps_ = CascadeTaps(); }
  void TearDown() override {
    for (IppsIIRState_64f* s : states_) EXPECT_EQ(ippsIIRFree_64f(s), ippStsNoErr);
  }
  IppsIIRState_64f* NewState(const double* dly = nullptr) {
    IppsIIRState_64f* state = nullptr;
    EXPECT_EQ(ippsIIRInitAlloc_BiQuad_64f(&state, taps_.data(), kSections, dly), ippStsNoErr);
    states_.push_back(state);
    return state;
  }
  // Filters x in blocks of `block` samples (the last may be shorter).
  std::vector<double> FilterInBlocks(IppsIIRState_64f* state, std::vector<double> x, int block) {
    for (size_t at = 0; at < x.size(); at += block) {
      int len = static_cast<int>(std::min<size_t>(block, x.size() - at));
      EXPECT_EQ(ippsIIR_64f_I(x.data() + at, len, state), ippStsNoErr);
    }
    return x;
  }

  static constexpr int kSections = 4;
  std::vector<double> taps_;
  std::vector<IppsIIRState_64f*> states_;
};

TEST_F(IirTest, ImpulseResponseMatchesTheDifferenceEquations) {
  std::vector<double> impulse(2000, 0.0);
  impulse[0] = 1.0;
  std::vector<double> out(impulse.size());
  ASSERT_EQ(ippsIIR_64f(impulse.data(), out.data(), static_cast<int>(out.size()), NewState()), ippStsNoErr);
  std::vector<long double> expected = DirectCascade(taps_, impulse);
  long double peak = 0, worst = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    peak = std::max(peak, std::fabs(expected[i]));
    worst = std::max(worst, std::fabs(out[i] - expected[i]));
  }
  EXPECT_LE(static_cast<double>(worst / peak), 1e-12);
  // Response still ringing at the end, so the comparison covered the tail.
  EXPECT_GT(std::fabs(expected.back()), 1e-9 * peak);
}

TEST_F(IirTest, BlockSplitAndInPlaceDoNotChangeTheOutput) {
  std::vector<double> x = NoiseDouble(1000, 3);
  std::vector<double> whole(x.size());
  ASSERT_EQ(ippsIIR_64f(x.data(), whole.data(), static_cast<int>(x.size()), NewState()), ippStsNoErr);
  for (int block : {1, 7, 64}) {
    std::vector<double> split = FilterInBlocks(NewState(), x, block);
    EXPECT_EQ(std::memcmp(split.data(), whole.data(), whole.size() * sizeof(double)), 0) << "block " << block;
  }
  std::vector<long double> expected = DirectCascade(taps_, x);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(whole[i], static_cast<double>(expected[i]), 1e-11) << i;
}

// A cascade gives the same bits as its sections run one after another as
// single-section states, whatever its length (short cascades run their
// sections side by side, long ones section after section).
TEST_F(IirTest, CascadeIsBitForBitItsSectionsInSeries) {
  const std::vector<double> x = NoiseDouble(700, 5);
  for (int sections : {1, 2, 3, 4, 5, 8}) {
    SCOPED_TRACE(sections);
    std::vector<double> taps;
    for (int s = 0; s < sections; ++s) {
      const auto section = taps_.begin() + 6 * (s % kSections);
      taps.insert(taps.end(), section, section + 6);
    }
    IppsIIRState_64f* cascade = nullptr;
    ASSERT_EQ(ippsIIRInitAlloc_BiQuad_64f(&cascade, taps.data(), sections, nullptr), ippStsNoErr);
    std::vector<double> together(x.size());
    ASSERT_EQ(ippsIIR_64f(x.data(), together.data(), static_cast<int>(x.size()), cascade), ippStsNoErr);
    std::vector<double> series = x;
    for (int s = 0; s < sections; ++s) {
      IppsIIRState_64f* single = nullptr;
      ASSERT_EQ(ippsIIRInitAlloc_BiQuad_64f(&single, taps.data() + 6 * s, 1, nullptr), ippStsNoErr);
      ASSERT_EQ(ippsIIR_64f_I(series.data(), static_cast<int>(series.size()), single), ippStsNoErr);
      ippsIIRFree_64f(single);
    }
    EXPECT_EQ(std::memcmp(together.data(), series.data(), x.size() * sizeof(double)), 0);
    ippsIIRFree_64f(cascade);
  }
}

TEST_F(IirTest, DelayLineContinuesAFilterInAnotherState) {
  std::vector<double> x = NoiseDouble(600, 4);
  IppsIIRState_64f* first = NewState();
  std::vector<double> whole = FilterInBlocks(first, x, 600);

  IppsIIRState_64f* head = NewState();
  std::vector<double> part(x.begin(), x.begin() + 250);
  part = FilterInBlocks(head, part, 250);
  std::vector<double> dly(2 * kSections);
  ASSERT_EQ(ippsIIRGetDlyLine_64f(head, dly.data()), ippStsNoErr);
  IppsIIRState_64f* tail = NewState(dly.data());
  std::vector<double> rest = FilterInBlocks(tail, std::vector<double>(x.begin() + 250, x.end()), 350);
  part.insert(part.end(), rest.begin(), rest.end());
  EXPECT_EQ(std::memcmp(part.data(), whole.data(), whole.size() * sizeof(double)), 0);

  // Setting a null delay line puts the filter back at rest.
  ASSERT_EQ(ippsIIRSetDlyLine_64f(first, nullptr), ippStsNoErr);
  std::vector<double> again = FilterInBlocks(first, x, 600);
  EXPECT_EQ(std::memcmp(again.data(), whole.data(), whole.size() * sizeof(double)), 0);
}

TEST_F(IirTest, RefusesBadArgumentsWithTheLibraryCodes) {
  IppsIIRState_64f* state = nullptr;
  EXPECT_EQ(ippsIIRInitAlloc_BiQuad_64f(&state, taps_.data(), 0, nullptr), ippStsIIROrderErr);
  EXPECT_EQ(ippsIIRInitAlloc_BiQuad_64f(&state, nullptr, 2, nullptr), ippStsNullPtrErr);
  EXPECT_EQ(ippsIIRInitAlloc_BiQuad_64f(nullptr, taps_.data(), 2, nullptr), ippStsNullPtrErr);
  std::vector<double> zeroA0 = taps_;
  zeroA0[6 + 3] = 0.0;
  EXPECT_EQ(ippsIIRInitAlloc_BiQuad_64f(&state, zeroA0.data(), 2, nullptr), ippStsDivByZeroErr);
  EXPECT_EQ(state, nullptr);

  IppsIIRState_64f* good = NewState();
  std::vector<double> x(16, 0.5);
  EXPECT_EQ(ippsIIR_64f(x.data(), x.data(), 0, good), ippStsSizeErr);
  EXPECT_EQ(ippsIIR_64f(x.data(), x.data(), -3, good), ippStsSizeErr);
  EXPECT_EQ(ippsIIR_64f(nullptr, x.data(), 16, good), ippStsNullPtrErr);
  EXPECT_EQ(ippsIIR_64f_I(x.data(), 16, nullptr), ippStsNullPtrErr);

  IppsFIRState_32f* fir = nullptr;
  const float tap = 1.0f;
  ASSERT_EQ(ippsFIRInitAlloc_32f(&fir, &tap, 1, nullptr), ippStsNoErr);
  auto* wrong = reinterpret_cast<IppsIIRState_64f*>(fir);
  EXPECT_EQ(ippsIIR_64f_I(x.data(), 16, wrong), ippStsContextMatchErr);
  EXPECT_EQ(ippsIIRFree_64f(wrong), ippStsContextMatchErr);
  EXPECT_EQ(ippsFIRFree_32f(fir), ippStsNoErr);
}

// ---- FIR

constexpr int kTaps = 101;

// Asymmetric taps as the equaliser uses them: tap 0 replaced by 1.0.
std::vector<float> FirTaps() {
  std::vector<float> taps = NoiseFloat(kTaps, 11);
  for (int k = 0; k < kTaps; ++k) taps[k] *= std::exp(-0.03f * k);
  taps[0] = 1.0f;
  return taps;
}

// y[n] = sum taps[k] x[n-k]; samples before the block come from the delay
// line, most recent first. Also returns sum |taps[k] x[n-k]| for the bound.
void DirectFir(const std::vector<float>& taps, const std::vector<float>& dly, const std::vector<float>& x,
               std::vector<double>* y, std::vector<double>* magnitude) {
  auto sample = [&](long i) -> double { return i >= 0 ? x[i] : dly[-i - 1]; };
  y->assign(x.size(), 0.0);
  magnitude->assign(x.size(), 0.0);
  for (size_t n = 0; n < x.size(); ++n) {
    long double sum = 0, mag = 0;
    for (int k = 0; k < static_cast<int>(taps.size()); ++k) {
      long double term = static_cast<long double>(taps[k]) * sample(static_cast<long>(n) - k);
      sum += term;
      mag += std::fabs(term);
    }
    (*y)[n] = static_cast<double>(sum);
    (*magnitude)[n] = static_cast<double>(mag);
  }
}

class FirTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (IppsFIRState_32f* s : states_) EXPECT_EQ(ippsFIRFree_32f(s), ippStsNoErr);
  }
  IppsFIRState_32f* NewState(const std::vector<float>& dly) {
    IppsFIRState_32f* state = nullptr;
    EXPECT_EQ(ippsFIRInitAlloc_32f(&state, taps_.data(), kTaps, dly.empty() ? nullptr : dly.data()), ippStsNoErr);
    states_.push_back(state);
    return state;
  }
  std::vector<float> FilterInBlocks(IppsFIRState_32f* state, std::vector<float> x, int block) {
    for (size_t at = 0; at < x.size(); at += block) {
      int len = static_cast<int>(std::min<size_t>(block, x.size() - at));
      EXPECT_EQ(ippsFIR_32f_I(x.data() + at, len, state), ippStsNoErr);
    }
    return x;
  }

  std::vector<float> taps_ = FirTaps();
  std::vector<IppsFIRState_32f*> states_;
};

TEST_F(FirTest, MatchesDirectConvolutionFromTheGivenDelayLine) {
  std::vector<float> x = NoiseFloat(700, 12);
  std::vector<float> dly = NoiseFloat(kTaps, 13);
  std::vector<float> out(x.size());
  ASSERT_EQ(ippsFIR_32f(x.data(), out.data(), static_cast<int>(x.size()), NewState(dly)), ippStsNoErr);
  std::vector<double> expected, magnitude;
  DirectFir(taps_, dly, x, &expected, &magnitude);
  for (size_t n = 0; n < x.size(); ++n) {
    // Float rounding of the sum's terms; a misplaced tap is off by O(1).
    ASSERT_NEAR(out[n], expected[n], 1e-6 * magnitude[n]) << "sample " << n;
  }

  // A null delay line means silence before the first sample.
  std::vector<float> fromRest(x.size());
  ASSERT_EQ(ippsFIR_32f(x.data(), fromRest.data(), static_cast<int>(x.size()), NewState({})), ippStsNoErr);
  DirectFir(taps_, std::vector<float>(kTaps, 0.0f), x, &expected, &magnitude);
  for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(fromRest[n], expected[n], 1e-6 * magnitude[n]) << n;
}

TEST_F(FirTest, BlockSplitAndInPlaceDoNotChangeTheOutput) {
  std::vector<float> x = NoiseFloat(1500, 14);
  std::vector<float> dly = NoiseFloat(kTaps, 15);
  std::vector<float> whole(x.size());
  ASSERT_EQ(ippsFIR_32f(x.data(), whole.data(), static_cast<int>(x.size()), NewState(dly)), ippStsNoErr);
  for (int block : {1, 7, 64, 128, 300}) {
    std::vector<float> split = FilterInBlocks(NewState(dly), x, block);
    EXPECT_EQ(std::memcmp(split.data(), whole.data(), whole.size() * sizeof(float)), 0) << "block " << block;
  }
  // Destination a few samples past the source inside one array.
  std::vector<float> shifted(x.size() + 5);
  std::copy(x.begin(), x.end(), shifted.begin());
  ASSERT_EQ(ippsFIR_32f(shifted.data(), shifted.data() + 5, static_cast<int>(x.size()), NewState(dly)), ippStsNoErr);
  EXPECT_EQ(std::memcmp(shifted.data() + 5, whole.data(), whole.size() * sizeof(float)), 0);
}

TEST_F(FirTest, DelayLineReadsBackMostRecentFirst) {
  std::vector<float> x = NoiseFloat(300, 16);
  IppsFIRState_32f* state = NewState({});
  FilterInBlocks(state, x, 300);
  std::vector<float> dly(kTaps);
  ASSERT_EQ(ippsFIRGetDlyLine_32f(state, dly.data()), ippStsNoErr);
  for (int k = 0; k < kTaps; ++k) ASSERT_EQ(dly[k], x[x.size() - 1 - k]) << k;

  // A state given that line continues exactly where this one is.
  IppsFIRState_32f* copy = NewState({});
  ASSERT_EQ(ippsFIRSetDlyLine_32f(copy, dly.data()), ippStsNoErr);
  std::vector<float> more = NoiseFloat(200, 17);
  std::vector<float> a = FilterInBlocks(state, more, 200);
  std::vector<float> b = FilterInBlocks(copy, more, 200);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST_F(FirTest, RefusesBadArgumentsWithTheLibraryCodes) {
  IppsFIRState_32f* state = nullptr;
  EXPECT_EQ(ippsFIRInitAlloc_32f(&state, taps_.data(), 0, nullptr), ippStsFIRLenErr);
  EXPECT_EQ(ippsFIRInitAlloc_32f(&state, taps_.data(), -1, nullptr), ippStsFIRLenErr);
  EXPECT_EQ(ippsFIRInitAlloc_32f(&state, nullptr, kTaps, nullptr), ippStsNullPtrErr);
  EXPECT_EQ(ippsFIRInitAlloc_32f(nullptr, taps_.data(), kTaps, nullptr), ippStsNullPtrErr);
  EXPECT_EQ(state, nullptr);

  IppsFIRState_32f* good = NewState({});
  std::vector<float> x(16, 0.5f);
  EXPECT_EQ(ippsFIR_32f(x.data(), x.data(), 0, good), ippStsSizeErr);
  EXPECT_EQ(ippsFIR_32f(x.data(), nullptr, 16, good), ippStsNullPtrErr);
  EXPECT_EQ(ippsFIR_32f_I(x.data(), 16, nullptr), ippStsNullPtrErr);
  EXPECT_EQ(ippsFIRGetDlyLine_32f(good, nullptr), ippStsNullPtrErr);

  IppsIIRState_64f* iir = nullptr;
  const double section[6] = {1, 0, 0, 1, 0, 0};
  ASSERT_EQ(ippsIIRInitAlloc_BiQuad_64f(&iir, section, 1, nullptr), ippStsNoErr);
  auto* wrong = reinterpret_cast<IppsFIRState_32f*>(iir);
  EXPECT_EQ(ippsFIR_32f_I(x.data(), 16, wrong), ippStsContextMatchErr);
  EXPECT_EQ(ippsFIRFree_32f(wrong), ippStsContextMatchErr);
  EXPECT_EQ(ippsIIRFree_64f(iir), ippStsNoErr);
}

}  // namespace
