// The SFX crosstalk filter measured as a 2x2 FIR network: an impulse on
// either input gives the preset's same-side response hA on that side and
// the opposite-side response hB on the other, 767 frames late with 128-frame
// calls; noise on both inputs equals the direct FIR network; equal inputs
// give (hA + hB) * L on both sides; preset numbers above 3 select preset 4.
#include "driver/effects/sfx/sfx_crosstalk.h"

#include <memory>

#include "tests/driver/effects/sfx/sfx_test_support.h"
#include "tests/support/kernel_fixture.h"

namespace {

using namespace sfxtest;

// Frames from an input sample to its first output when the node is fed 128-frame calls; every
// check below shifts the expected response by this amount.
constexpr long kCrosstalkFifoDelay = 767;

class SfxCrosstalkTest : public ktest::KernelTest {
 protected:
  // A named function instead of a lambda, so the Node alias can hold it as a plain function
  // pointer.
  static void Delete(CSfxCrosstalkNode* n) { delete n; }
  using Node = std::unique_ptr<CSfxCrosstalkNode, void (*)(CSfxCrosstalkNode*)>;

  // Configures for stereo before setting the preset, so each preset is applied to an already
  // configured node.
  Node MakeNode(LONG preset) {
    Node node(new CSfxCrosstalkNode, Delete);
    EXPECT_NE(node, nullptr);
    const SfxFormat f = Format(2);
    EXPECT_EQ(node->Configure(&f), 0);
    node->SetPreset(preset);
    return node;
  }
  // Always feeds 128-frame calls, the size the delay constant belongs to, and requires each call
  // to report every frame processed.
  static FloatPlanes Run(CSfxCrosstalkNode& node, const FloatPlanes& in) {
    return RunInChunks(in, 128, 2, [&](float* const* p, ULONG n) { EXPECT_EQ(node.ProcessInPlace(p, n), n); });
  }
  // left = hA*L + hB*R, right = hB*L + hA*R, `delay` frames late.
  static std::vector<Signal> Reference(const FloatPlanes& in, int preset, long delay) {
    // A preset row holds hA followed directly by hB, each kSfxCrosstalkTaps long.
    const float* hA = SfxCrosstalkPresetTable[preset];
    const float* hB = hA + kSfxCrosstalkTaps;
    std::vector<Signal> out(2, Signal(in[0].size(), 0.0));
    AddConvolution(out[0], in[0], hA, kSfxCrosstalkTaps, 1.0, delay);
    AddConvolution(out[0], in[1], hB, kSfxCrosstalkTaps, 1.0, delay);
    AddConvolution(out[1], in[0], hB, kSfxCrosstalkTaps, 1.0, delay);
    AddConvolution(out[1], in[1], hA, kSfxCrosstalkTaps, 1.0, delay);
    return out;
  }
};

// A fresh node per preset and side, so no filter state from an earlier impulse leaks into the next
// case.
TEST_F(SfxCrosstalkTest, ImpulseOnOneSideGivesTheTwoFiltersOfThePreset) {
  for (int preset = 0; preset < kSfxCrosstalkPresets; ++preset) {
    for (int side = 0; side < 2; ++side) {
      SCOPED_TRACE(testing::Message() << "preset " << preset << ", impulse on " << (side == 0 ? "left" : "right"));
      auto node = MakeNode(preset);
      FloatPlanes in(2, std::vector<float>(2048, 0.0f));
      in[side][0] = 1.0f;
      const FloatPlanes out = Run(*node, in);
      const float* hA = SfxCrosstalkPresetTable[preset];
      const float* hB = hA + kSfxCrosstalkTaps;
      // Only the left plane is checked for silence before the delay; the tap checks cover both
      // planes after it.
      for (long n = 0; n < kCrosstalkFifoDelay; ++n) ASSERT_EQ(out[0][n], 0.0f) << n;
      for (int k = 0; k < kSfxCrosstalkTaps; ++k) {
        // With the impulse at frame 0, output frame 767 + k must equal tap k of the matching
        // filter.
        ASSERT_NEAR(out[side][kCrosstalkFifoDelay + k], hA[k], 1e-5) << "same side, tap " << k;
        ASSERT_NEAR(out[1 - side][kCrosstalkFifoDelay + k], hB[k], 1e-5) << "opposite side, tap " << k;
      }
      // The network is pure FIR, so past the last tap both planes must be silent to within
      // rounding.
      for (size_t n = kCrosstalkFifoDelay + kSfxCrosstalkTaps; n < out[0].size(); ++n) {
        ASSERT_NEAR(out[0][n], 0.0f, 1e-6) << n;
        ASSERT_NEAR(out[1][n], 0.0f, 1e-6) << n;
      }
    }
  }
}

TEST_F(SfxCrosstalkTest, NoiseEqualsTheDirectFirNetwork) {
  auto node = MakeNode(1);
  const FloatPlanes in = Noise(2, 6000, 3);
  const FloatPlanes out = Run(*node, in);
  const auto ref = Reference(in, 1, kCrosstalkFifoDelay);
  EXPECT_LT(RelativeError(out[0], ref[0]), 1e-5);
  EXPECT_LT(RelativeError(out[1], ref[1]), 1e-5);
}

TEST_F(SfxCrosstalkTest, EqualInputsGiveTheSumFilterOnBothSides) {
  auto node = MakeNode(0);
  FloatPlanes in = Noise(2, 3000, 4);
  in[1] = in[0];
  const FloatPlanes out = Run(*node, in);
  std::vector<float> sum(kSfxCrosstalkTaps);
  // Row 0's second filter starts 256 floats in; the sum is the single filter that equal inputs see
  // on either side.
  for (int k = 0; k < kSfxCrosstalkTaps; ++k) sum[k] = SfxCrosstalkPresetTable[0][k] + SfxCrosstalkPresetTable[0][k + 256];
  Signal ref(in[0].size(), 0.0);
  AddConvolution(ref, in[0], sum.data(), kSfxCrosstalkTaps, 1.0, kCrosstalkFifoDelay);
  EXPECT_LT(RelativeError(out[0], ref), 1e-5);
  // Exact equality, not a tolerance: with L equal to R both sides compute the same sums.
  for (size_t n = 0; n < out[0].size(); ++n) ASSERT_EQ(out[0][n], out[1][n]) << n;
}

TEST_F(SfxCrosstalkTest, PresetsAboveThreeSelectPresetFour) {
  const FloatPlanes in = Noise(2, 2048, 9);
  auto four = MakeNode(4);
  // Made with preset 3 and then changed to 7, so the clamp is exercised on a preset changed after
  // Configure, and must match preset 4 bit for bit.
  auto seven = MakeNode(3);
  seven->SetPreset(7);
  const FloatPlanes a = Run(*four, in);
  const FloatPlanes b = Run(*seven, in);
  for (int c = 0; c < 2; ++c)
    for (size_t n = 0; n < a[c].size(); ++n) ASSERT_EQ(a[c][n], b[c][n]) << n;
}

TEST_F(SfxCrosstalkTest, SixChannelInputIsDownmixedFirstAndOtherCountsAreRefused) {
  Node node(new CSfxCrosstalkNode, Delete);
  const SfxFormat six = Format(6);
  ASSERT_EQ(node->Configure(&six), 0);
  EXPECT_EQ(node->GetOutputFormat()->Format.Channels, 2);
  const FloatPlanes in = Noise(6, 2048, 12);
  const FloatPlanes out = RunInChunks(in, 128, 2, [&](float* const* p, ULONG n) { node->ProcessInPlace(p, n); });
  FloatPlanes stereo(2, std::vector<float>(in[0].size()));
  // The downmix takes non-const plane pointers, so it runs on a copy and leaves the input for the
  // node untouched.
  FloatPlanes copy = in;
  std::vector<float*> src;
  for (auto& p : copy) src.push_back(p.data());
  float* dst[2] = {stereo[0].data(), stereo[1].data()};
  SfxDownmix6To2(src.data(), dst, static_cast<ULONG>(in[0].size()));
  // The node was never given a preset, so matching preset 2 checks the preset it starts with.
  const auto ref = Reference(stereo, 2, kCrosstalkFifoDelay);
  EXPECT_LT(RelativeError(out[0], ref[0]), 1e-5);

  // Besides two and six, these counts must be refused at Configure.
  for (USHORT channels : {1, 4, 8}) {
    Node bad(new CSfxCrosstalkNode, Delete);
    const SfxFormat f = Format(channels);
    EXPECT_EQ(bad->Configure(&f), -1) << channels;
  }
}

}  // namespace
