// The SFX convolution virtualizer measured against direct convolution: its
// output for stereo and 5.1 input (impulses on every channel, and noise on
// all at once) equals the head responses applied through the slot tables
// plus the room tail one filter length late, 511 frames late with the
// engine's 128-frame calls; 128-frame calls give the one-call output 511
// frames later, bit for bit; a filter change crossfades from the previous
// block's extrapolated sample; a family outside the tables keeps the filters.
#include "driver/effects/sfx/sfx_convolver.h"

#include <memory>

#include "tests/driver/effects/sfx/sfx_test_support.h"
#include "tests/support/kernel_fixture.h"

namespace {

using namespace sfxtest;

constexpr long kFifoDelay = 511;

class SfxConvolverTest : public ktest::KernelTest {
 protected:
  std::unique_ptr<CSfxConvolverNode, void (*)(CSfxConvolverNode*)> MakeNode(int channels, int family, int variant) {
    std::unique_ptr<CSfxConvolverNode, void (*)(CSfxConvolverNode*)> node(new CSfxConvolverNode,
                                                                         [](CSfxConvolverNode* n) { delete n; });
    EXPECT_NE(node, nullptr);
    const SfxFormat f = Format(static_cast<USHORT>(channels));
    EXPECT_EQ(node->Configure(&f), 0);
    node->SetFamily(family);
    node->SetVariant(variant);
    return node;
  }

  static FloatPlanes Run(CSfxConvolverNode& node, const FloatPlanes& in, size_t chunk) {
    return RunInChunks(in, chunk, 2, [&](float* const* p, ULONG n) { EXPECT_EQ(node.ProcessInPlace(p, n), n); });
  }
};

TEST_F(SfxConvolverTest, ImpulseOnEachInputGivesItsHeadResponseAndRoomTail) {
  struct Case {
    int channels;
    int input;
  };
  const Case cases[] = {{2, 0}, {2, 1}, {6, 0}, {6, 1}, {6, 2}, {6, 3}, {6, 4}, {6, 5}};
  const size_t frames = 6144;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, impulse on input " << c.input);
    auto node = MakeNode(c.channels, 0, 0);
    FloatPlanes in(c.channels, std::vector<float>(frames, 0.0f));
    in[c.input][300] = 1.0f;
    const FloatPlanes out = Run(*node, in, 128);
    const auto ref = ReferenceVirtualizer(in, 0, 0, kFifoDelay, frames);
    EXPECT_LT(RelativeError(out[0], ref[0]), 1e-4);
    EXPECT_LT(RelativeError(out[1], ref[1]), 1e-4);
    for (long n = 0; n < 300 + kFifoDelay; ++n) ASSERT_NEAR(out[0][n], 0.0f, 1e-6) << "before the impulse, frame " << n;
  }
}

TEST_F(SfxConvolverTest, NoiseOnAllInputsEqualsDirectConvolutionForEveryFamily) {
  const size_t frames = 4096;  // past the tail's start and over several of its partitions
  for (int channels : {2, 6}) {
    for (int family = channels == 2 ? 1 : 0; family < (channels == 2 ? 2 : kSfxFamilies); ++family) {
      SCOPED_TRACE(testing::Message() << channels << " channels, family " << family);
      const int variant = family + 1;
      auto node = MakeNode(channels, family, variant);
      const FloatPlanes in = Noise(channels, frames, 11u + family);
      const FloatPlanes out = Run(*node, in, 128);
      const auto ref = ReferenceVirtualizer(in, family, variant, kFifoDelay, frames);
      EXPECT_LT(RelativeError(out[0], ref[0]), 1e-4);
      EXPECT_LT(RelativeError(out[1], ref[1]), 1e-4);
    }
  }
}

TEST_F(SfxConvolverTest, EqualStereoInputsGiveEqualOutputsUntilTheTailArrives) {
  auto node = MakeNode(2, 1, 2);
  FloatPlanes in = Noise(2, 4096, 5);
  in[1] = in[0];
  const FloatPlanes out = Run(*node, in, 128);
  // The side slot is silent; only the room tails (hL0 and hL1 differ),
  // 1024 frames after the direct sound, tell the outputs apart.
  for (long n = 0; n < kFifoDelay + 1024; ++n) ASSERT_EQ(out[0][n], out[1][n]) << n;
  double diff = 0.0;
  for (size_t n = kFifoDelay + 1024; n < out[0].size(); ++n) diff = std::max(diff, double(std::fabs(out[0][n] - out[1][n])));
  EXPECT_GT(diff, 1.0);
}

TEST_F(SfxConvolverTest, SmallCallsGiveTheOneCallOutputDelayedByTheFifo) {
  const size_t frames = 1024;
  for (int channels : {2, 6}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    const FloatPlanes in = Noise(channels, frames, 21);
    auto whole = MakeNode(channels, 0, 3);
    const FloatPlanes once = Run(*whole, in, 1024);
    auto chunked = MakeNode(channels, 0, 3);
    FloatPlanes padded = in;
    for (auto& p : padded) p.resize(frames + kFifoDelay + 1, 0.0f);
    const FloatPlanes small = Run(*chunked, padded, 128);
    for (int c = 0; c < 2; ++c) {
      for (long n = 0; n < kFifoDelay; ++n) ASSERT_EQ(small[c][n], 0.0f) << n;
      for (size_t n = 0; n < frames; ++n) ASSERT_EQ(small[c][n + kFifoDelay], once[c][n]) << "channel " << c << " frame " << n;
    }
    // Whole blocks before the FIFOs start are processed undelayed.
    const auto ref = ReferenceVirtualizer(in, 0, 3, 0, frames);
    EXPECT_LT(RelativeError(once[0], ref[0]), 1e-4);
  }
}

TEST_F(SfxConvolverTest, FilterChangeCrossfadesFromTheExtrapolatedSample) {
  // A slow sine: the extrapolation of the last two samples predicts the next
  // one closely, so the output must continue without a step.
  const size_t frames = 4096;
  FloatPlanes in(2, std::vector<float>(frames));
  for (size_t n = 0; n < frames; ++n) in[0][n] = in[1][n] = 1000.0f * static_cast<float>(std::sin(0.01 * n));
  auto node = MakeNode(2, 0, 2);
  FloatPlanes out(2, std::vector<float>(frames));
  const size_t change = 2048;  // a block boundary of the node's input
  for (size_t at = 0; at < frames; at += 128) {
    if (at == change) node->SetVariant(3);
    FloatPlanes block = {std::vector<float>(in[0].begin() + at, in[0].begin() + at + 128),
                    std::vector<float>(in[1].begin() + at, in[1].begin() + at + 128)};
    float* b[2] = {block[0].data(), block[1].data()};
    node->ProcessInPlace(b, 128);
    for (int c = 0; c < 2; ++c) std::copy_n(block[c].begin(), 128, out[c].begin() + at);
  }
  // The new filters reach the output at the first block processed after the
  // change: input block 4 (frames 2048..2559), output from 2048 + 511.
  const size_t first = change + kFifoDelay;
  const float step = out[0][first] - out[0][first - 1];
  const float slope = out[0][first - 1] - out[0][first - 2];
  EXPECT_LT(std::fabs(step - slope), 1e-3f * std::fabs(out[0][first])) << "a jump at the filter change";
  // After the 128-sample blend the new filters alone (the delay lines were
  // cleared by the load, so compare the block's last sample to a fresh node).
  auto fresh = MakeNode(2, 0, 3);
  FloatPlanes tailIn = in;
  for (auto& p : tailIn) std::fill(p.begin(), p.begin() + change, 0.0f);
  const auto after = ReferenceVirtualizer(tailIn, 0, 3, kFifoDelay, frames);
  EXPECT_NEAR(out[0][first + 500], after[0][first + 500], 1e-3 * 4000.0);
}

TEST_F(SfxConvolverTest, FamilyOutsideTheTablesKeepsTheFilters) {
  const FloatPlanes in = Noise(6, 3072, 8);
  auto reference = MakeNode(6, 2, 1);
  const FloatPlanes a = Run(*reference, in, 128);
  auto node = MakeNode(6, 2, 1);
  EXPECT_EQ(node->Commit(), 2) << "the first commit loads the set (node and convolver report it)";
  node->SetFamily(5);
  EXPECT_EQ(node->Commit(), 0) << "family 5 loads nothing";
  const FloatPlanes b = Run(*node, in, 128);
  for (size_t n = 0; n < a[0].size(); ++n) ASSERT_EQ(b[0][n], a[0][n]) << n;
}

TEST_F(SfxConvolverTest, RefusesChannelCountsOtherThanTwoOrSix) {
  for (USHORT channels : {1, 3, 4, 5, 7, 8}) {
    CSfxConvolverNode* node = new CSfxConvolverNode;
    const SfxFormat f = Format(channels);
    EXPECT_EQ(node->Configure(&f), -1) << channels;
    EXPECT_EQ(node->Status(), -1);
    std::vector<float> plane(128, 1.0f);
    float* p[8];
    for (float*& q : p) q = plane.data();
    EXPECT_EQ(node->ProcessInPlace(p, 128), 0u);
    EXPECT_EQ(plane[5], 1.0f) << "output untouched";
    delete node;
  }
}

}  // namespace
