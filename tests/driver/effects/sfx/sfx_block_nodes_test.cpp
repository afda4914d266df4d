// The SFX block-node services: the shared FFT cache (one FFT per size for
// every engine, move-to-front of sizes found beyond position 4, freed with
// the last service), the forward transform against a naive DFT, the
// real-FFT split (forward against a naive DFT of 2N reals, inverse back to
// the samples), and the re-blocking FIFO (B - 1 frames of delay for small
// calls, none for whole blocks before the FIFOs start, any call pattern
// giving the same stream).
#include <ksim/pool.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "driver/effects/sfx/sfx_block_node.h"
#include "driver/effects/sfx/sfx_fft_service.h"
#include "driver/effects/sfx/sfx_spectrum.h"
#include "tests/driver/effects/sfx/sfx_test_support.h"
#include "tests/support/kernel_fixture.h"

namespace {

using namespace sfxtest;

class SfxBlockNodesTest : public ktest::KernelTest {};

std::vector<std::complex<double>> NaiveDft(const std::vector<std::complex<double>>& x) {
  const size_t n = x.size();
  std::vector<std::complex<double>> y(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> s = 0.0;
    for (size_t j = 0; j < n; ++j) s += x[j] * std::polar(1.0, -2.0 * M_PI * double(k * j % n) / double(n));
    y[k] = s;
  }
  return y;
}

// Runs first in its program, so the size table is still in its initial order.
TEST_F(SfxBlockNodesTest, CacheIsSharedAndMovesLateSizesToTheFront) {
  const ULONG initial[kSfxFftSizes] = {8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
  for (int i = 0; i < kSfxFftSizes; ++i) ASSERT_EQ(CSfxFftService::SizeAt(i), initial[i]);
  {
    CSfxFftHandle a, b;
    ASSERT_NE(a.Service(), nullptr);
    EXPECT_EQ(CSfxFftService::Instances(), 2);
    std::vector<float> re(32768, 0.0f), im(32768, 0.0f);
    re[0] = 1.0f;
    EXPECT_EQ(a.Node()->Transform(re.data(), im.data(), 512), 512u);
    const CSfxFft* made = CSfxFftService::CachedAt(0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Size(), 512u);
    EXPECT_EQ(b.Node()->Transform(re.data(), im.data(), 512), 512u);
    EXPECT_EQ(CSfxFftService::CachedAt(0), made) << "the second service uses the same FFT";
    EXPECT_EQ(b.Node()->Transform(re.data(), im.data(), 32768), 32768u);
    const ULONG expected[kSfxFftSizes] = {32768, 512, 8, 16, 32, 64, 128, 256, 1024, 2048, 4096, 8192, 16384};
    for (int i = 0; i < kSfxFftSizes; ++i) EXPECT_EQ(CSfxFftService::SizeAt(i), expected[i]) << i;
    // Sizes within the first five positions stay where they are.
    EXPECT_EQ(a.Node()->Transform(re.data(), im.data(), 16), 16u);
    EXPECT_EQ(CSfxFftService::SizeAt(3), 16u);
    // A size outside the table does nothing.
    std::vector<float> before = re;
    EXPECT_EQ(a.Node()->Transform(re.data(), im.data(), 1000), 0u);
    EXPECT_EQ(re, before);
  }
  EXPECT_EQ(CSfxFftService::Instances(), 0);
  for (int i = 0; i < kSfxFftSizes; ++i) EXPECT_EQ(CSfxFftService::CachedAt(i), nullptr) << "freed with the last service";
  EXPECT_EQ(CSfxFftService::SizeAt(0), 32768u) << "the order outlives the services";
}

TEST_F(SfxBlockNodesTest, TransformIsTheUnscaledForwardDft) {
  CSfxFftHandle fft;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (ULONG size : {8u, 64u, 512u}) {
    std::vector<float> re(size), im(size), outRe(size), outIm(size);
    std::vector<std::complex<double>> x(size);
    for (ULONG i = 0; i < size; ++i) {
      re[i] = u(rng);
      im[i] = u(rng);
      x[i] = {re[i], im[i]};
    }
    ASSERT_EQ(fft.ForwardSeparate(re.data(), im.data(), outRe.data(), outIm.data(), size), size);
    const auto y = NaiveDft(x);
    for (ULONG k = 0; k < size; ++k) {
      ASSERT_NEAR(outRe[k], y[k].real(), 1e-5 * size) << size << " bin " << k;
      ASSERT_NEAR(outIm[k], y[k].imag(), 1e-5 * size) << size << " bin " << k;
    }
    EXPECT_EQ(fft.InverseSeparate(), 0u);
    EXPECT_EQ(fft.InverseInPlace(), 0u);
  }
}

TEST_F(SfxBlockNodesTest, RealSplitGivesTheSpectrumOfTwiceAsManyRealsAndBack) {
  constexpr ULONG N = 512;
  CSfxFftHandle fft;
  CSfxSpectrum w1, w2, z, x, back;
  ASSERT_TRUE(SfxMakeTwiddles(w1, w2, N));
  ASSERT_TRUE(z.Resize(N + 1) && x.Resize(N + 1) && back.Resize(N + 1));
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> samples(2 * N);
  std::vector<std::complex<double>> xs(2 * N);
  for (ULONG i = 0; i < 2 * N; ++i) {
    samples[i] = u(rng);
    xs[i] = samples[i];
  }
  for (ULONG i = 0; i < N; ++i) {
    z.re[i] = samples[2 * i];
    z.im[i] = samples[2 * i + 1];
  }
  ASSERT_TRUE(SfxRealForward(fft.Service(), z, w1, w2, x));
  const auto ref = NaiveDft(xs);
  double peak = 0.0, err = 0.0;
  for (ULONG k = 0; k <= N; ++k) {
    peak = std::max(peak, std::abs(ref[k]));
    err = std::max(err, std::abs(std::complex<double>(x.re[k], x.im[k]) - ref[k]));
  }
  EXPECT_LT(err / peak, 1e-5);
  ASSERT_TRUE(SfxRealInverse(fft.Service(), x, w1, w2, back));
  for (ULONG i = 0; i < N; ++i) {
    ASSERT_NEAR(back.re[i] / N, samples[2 * i], 1e-5) << i;
    ASSERT_NEAR(back.im[i] / N, samples[2 * i + 1], 1e-5) << i;
  }
}

// A block node whose block operation depends on the position in the block,
// so any misalignment of the re-blocking shows.
class ReverseMixNode : public CSfxBlockNode {
 public:
  explicit ReverseMixNode(ULONG b) : CSfxBlockNode(b) {}
  void ProcessBlock(float* const* in, float* const* out) override {
    const ULONG B = BlockLength();
    for (ULONG c = 0; c < OutputChannels(); ++c) {
      std::vector<float> x(in[c], in[c] + B);
      for (ULONG i = 0; i < B; ++i) out[c][i] = x[i] + 0.5f * x[B - 1 - i] + static_cast<float>(c);
    }
  }
};

TEST_F(SfxBlockNodesTest, FifoDelaysSmallCallsByOneBlockLessOneFrame) {
  constexpr ULONG B = 512;
  const FloatPlanes in = Noise(2, 4 * B, 7);
  const SfxFormat f = Format(2);
  auto run = [&](size_t chunk, size_t frames) {
    std::unique_ptr<ReverseMixNode> node(new ReverseMixNode(B));
    EXPECT_EQ(node->Configure(&f), 0);
    FloatPlanes padded = in;
    for (auto& p : padded) p.resize(frames, 0.0f);
    return RunInChunks(padded, chunk, 2, [&](float* const* p, ULONG n) { EXPECT_EQ(node->ProcessInPlace(p, n), n); });
  };
  const FloatPlanes whole = run(4 * B, 4 * B);  // whole blocks before the FIFOs start: in place, no delay
  for (ULONG i = 0; i < B; ++i) ASSERT_EQ(whole[1][i], in[1][i] + 0.5f * in[1][B - 1 - i] + 1.0f) << i;
  for (size_t chunk : {128u, 100u, 37u, 700u}) {
    SCOPED_TRACE(testing::Message() << chunk << "-frame calls");
    const FloatPlanes small = run(chunk, 4 * B + B - 1);
    for (int c = 0; c < 2; ++c) {
      for (ULONG n = 0; n < B - 1; ++n) ASSERT_EQ(small[c][n], 0.0f) << n;
      for (size_t n = 0; n < 4 * B; ++n) ASSERT_EQ(small[c][n + B - 1], whole[c][n]) << c << " " << n;
    }
  }
}

TEST_F(SfxBlockNodesTest, SpectrumViewsShareTheirSourceAndOwnNothing) {
  CSfxSpectrum store, view;
  ASSERT_TRUE(store.Resize(10));
  view.View(store, 4, 3);
  view.re[0] = 5.0f;
  EXPECT_EQ(store.re[4], 5.0f);
  EXPECT_EQ(view.view, 1u);
  view.Free();  // must not free the store's arrays
  EXPECT_EQ(store.re[4], 5.0f);
}

}  // namespace
