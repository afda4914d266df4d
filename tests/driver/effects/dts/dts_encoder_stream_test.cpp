// The DTS-format encoder stream and core through the shared test doubles of
// the encoder streams: burst framing read back byte by byte, core frame
// header fields, format refusals, allocation failures, Close and destruction,
// and ffmpeg's spdif demuxer and dca decoder as the outside decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <ksim/pool.h>

#include "driver/effects/dts/dts_encoder_stream.h"
#include "tests/driver/effects/ac3/ac3_test_rig.h"
#include "tests/support/kernel_fixture.h"

namespace {

using ac3test::FakeLiveEncodeRender;
using ac3test::FakeRenderHost;

std::vector<std::vector<double>> Tones(size_t frames, const double (&hz)[6], const double (&amp)[6]) {
  std::vector<std::vector<double>> planes(6, std::vector<double>(frames));
  for (int c = 0; c < 6; ++c) {
    for (size_t n = 0; n < frames; ++n) planes[c][n] = amp[c] * std::sin(2 * M_PI * hz[c] * n / 48000.0);
  }
  return planes;
}

struct DtsRun {
  std::vector<uint8_t> output;
  NTSTATUS formatStatus = STATUS_SUCCESS;
};

// Runs the PCM (order L, R, C, LFE, Ls, Rs) through a stream in host passes,
// with two frames of silence after it to push the last frame out.
DtsRun EncodeThroughDts(const std::vector<std::vector<double>>& planes, size_t chunkFrames = 96) {
  DtsRun run;
  FakeRenderHost host;
  FakeLiveEncodeRender render;
  auto padded = planes;
  for (auto& p : padded) p.resize(p.size() + 2 * 512, 0.0);
  render.pcm = ac3test::Pcm16(padded);
  render.frameBytes = 12;
  render.chunkFrames = chunkFrames;
  auto* stream = new (NonPagedPool, kAc3StreamObjectTag) CDtsEncoderStream(&host);
  if (stream == nullptr) return run;
  stream->NonDelegatingAddRef();
  const WAVEFORMATEX format = ac3test::PcmFormat(6);
  run.formatStatus = stream->SetFormat(&format);
  if (NT_SUCCESS(run.formatStatus)) {
    stream->SetPullSource(&render);
    stream->AttachSource(IID_IStreamSource, &render);
    while (!render.Done()) host.Pass();
    stream->AttachSource(IID_IStreamSource, nullptr);
  }
  run.output = host.received;
  stream->NonDelegatingRelease();
  return run;
}

// Reads bits MSB first from the core frame in stream byte order.
struct BitReader {
  const std::vector<uint8_t>& bytes;
  size_t pos = 0;
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | ((bytes[pos / 8] >> (7 - pos % 8)) & 1);
    return v;
  }
};

class DtsStreamTest : public ktest::KernelTest {};

TEST_F(DtsStreamTest, BurstsSitOnTheirBoundariesWithTheFixedHeader) {
  const double hz[6] = {1000, 1500, 2500, 50, 3500, 5000};
  const double amp[6] = {0.25, 0.25, 0.25, 0.25, 0.25, 0.25};
  const DtsRun run = EncodeThroughDts(Tones(512 * 6, hz, amp));
  ASSERT_EQ(run.formatStatus, STATUS_SUCCESS);
  ASSERT_GE(run.output.size(), 2048u * 7);
  // The first 512 input frames are the lead-in silence.
  for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(run.output[i], 0) << i;
  size_t bursts = 0;
  for (size_t pos = 2048; pos + 2048 <= run.output.size(); pos += 2048, ++bursts) {
    const uint8_t preamble[8] = {0x72, 0xF8, 0x1F, 0x4E, 0x0B, 0x00, 0x78, 0x3F};
    EXPECT_EQ(std::memcmp(run.output.data() + pos, preamble, 8), 0) << pos;
    const uint8_t head[12] = {0xFE, 0x7F, 0x01, 0x80, 0x3C, 0xFC, 0xE2, 0x7E, 0x00, 0x77, 0x3A, 0x0D};
    EXPECT_EQ(std::memcmp(run.output.data() + pos + 8, head, 12), 0) << pos;
    for (size_t i = 2039; i < 2048; ++i) EXPECT_EQ(run.output[pos + i], 0) << pos << "+" << i;
    // Frame in stream order; no sync word on a 16-bit boundary after the first.
    std::vector<uint8_t> frame;
    for (size_t i = 8; i < 8 + 2032; i += 2) {
      frame.push_back(run.output[pos + i + 1]);
      frame.push_back(run.output[pos + i]);
    }
    for (size_t i = 2; i + 4 <= 2031; i += 2) {
      EXPECT_FALSE(frame[i] == 0x7F && frame[i + 1] == 0xFE && frame[i + 2] == 0x80 && frame[i + 3] == 0x01) << i;
    }
    BitReader r{frame};
    EXPECT_EQ(r.Get(32), 0x7FFE8001u);
    EXPECT_EQ(r.Get(1), 1u);      // FTYPE
    EXPECT_EQ(r.Get(5), 31u);     // SHORT
    EXPECT_EQ(r.Get(1), 0u);      // CPF
    EXPECT_EQ(r.Get(7), 15u);     // NBLKS: 16 blocks of 32 = 512 samples
    EXPECT_EQ(r.Get(14), 2030u);  // FSIZE: 2031 bytes
    EXPECT_EQ(r.Get(6), 9u);      // AMODE
    EXPECT_EQ(r.Get(4), 13u);     // SFREQ 48 kHz
  }
  EXPECT_GE(bursts, 6u);
}

TEST_F(DtsStreamTest, SetFormatTakesOnlySixChannelsAt48kAndFreesOnEveryFailure) {
  struct Case {
    WORD channels;
    DWORD rate;
    WORD bits;
  } cases[] = {{2, 48000, 16}, {4, 48000, 16}, {6, 44100, 16}, {6, 48000, 24}, {8, 48000, 16}};
  for (const Case& c : cases) {
    FakeRenderHost host;
    auto* stream = new (NonPagedPool, kAc3StreamObjectTag) CDtsEncoderStream(&host);
    ASSERT_NE(stream, nullptr);
    stream->NonDelegatingAddRef();
    const WAVEFORMATEX format = ac3test::PcmFormat(c.channels, c.bits, c.rate);
    EXPECT_EQ(stream->SetFormat(&format), STATUS_INVALID_PARAMETER) << c.channels << " " << c.rate;
    EXPECT_EQ(ksim::LivePoolBlocksWithTag(kDtsCoreTag), 0u);
    EXPECT_EQ(ksim::LivePoolBlocksWithTag(kDtsStreamPoolTag), 0u);
    stream->NonDelegatingRelease();
  }
  for (ULONG tag : {kDtsCoreTag, kDtsStreamPoolTag}) {
    FakeRenderHost host;
    auto* stream = new (NonPagedPool, kAc3StreamObjectTag) CDtsEncoderStream(&host);
    ASSERT_NE(stream, nullptr);
    stream->NonDelegatingAddRef();
    ksim::FailAllocationsWithTag(tag, 1);
    const WAVEFORMATEX format = ac3test::PcmFormat(6);
    EXPECT_EQ(stream->SetFormat(&format), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ksim::LivePoolBlocksWithTag(kDtsCoreTag), 0u);
    EXPECT_EQ(ksim::LivePoolBlocksWithTag(kDtsStreamPoolTag), 0u);
    stream->NonDelegatingRelease();
  }
}

TEST_F(DtsStreamTest, CloseFreesTheCoreOnceAndOutputStopsAfterIt) {
  FakeRenderHost host;
  FakeLiveEncodeRender render;
  render.pcm.assign(12 * 2048, 0);
  render.frameBytes = 12;
  render.chunkFrames = 96;
  auto* stream = new (NonPagedPool, kAc3StreamObjectTag) CDtsEncoderStream(&host);
  ASSERT_NE(stream, nullptr);
  stream->NonDelegatingAddRef();
  const WAVEFORMATEX format = ac3test::PcmFormat(6);
  ASSERT_EQ(stream->SetFormat(&format), STATUS_SUCCESS);
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(kDtsCoreTag), 1u);
  stream->SetPullSource(&render);
  stream->AttachSource(IID_IStreamSource, &render);
  for (int i = 0; i < 8; ++i) host.Pass();
  EXPECT_EQ(stream->RenderBlock(nullptr, 0, nullptr), STATUS_NOT_IMPLEMENTED);
  EXPECT_TRUE(NT_SUCCESS(stream->Close()));
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(kDtsCoreTag), 0u);
  PVOID r0 = nullptr, r1 = nullptr;
  ULONG b0 = 0, b1 = 0;
  EXPECT_EQ(stream->GetRegions(&r0, &b0, &r1, &b1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(b0 + b1, 0u);
  stream->AttachSource(IID_IStreamSource, nullptr);
  // Destruction after Close must not free the core a second time (the sanitizer and the pool check watch).
  stream->NonDelegatingRelease();
}

class DtsDecodeTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_TRUE(ac3test::FfmpegPresent()) << "ffmpeg (the outside decoder) is not installed: run scripts/bootstrap";
  }
};

// Best fit of `decoded` to `reference` over lags 0..maxLag: returns SNR in dB and the gain.
void FitSnr(const std::vector<double>& reference, const std::vector<double>& decoded, size_t from, size_t count,
            double* snrDb, double* gain) {
  double bestSnr = -1e9;
  for (size_t lag = 0; lag < 1200; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t n = from; n < from + count; ++n) {
      const double x = reference[n];
      const double y = n + lag < decoded.size() ? decoded[n + lag] : 0.0;
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    if (xx == 0) continue;
    const double g = xy / xx;
    const double err = yy - g * xy;
    const double snr = 10 * std::log10(g * xy / std::max(err, 1e-30));
    if (snr > bestSnr) {
      bestSnr = snr;
      *gain = g;
    }
  }
  *snrDb = bestSnr;
}

TEST_F(DtsDecodeTest, FfmpegDecodesEveryFrameAndTheToneComesBack) {
  const double hz[6] = {0, 0, 1000, 0, 0, 0};
  const double amp[6] = {0, 0, 0.2511886, 0, 0, 0};  // -12 dBFS in the centre
  const auto planes = Tones(512 * 20, hz, amp);
  const DtsRun run = EncodeThroughDts(planes);
  ASSERT_EQ(run.formatStatus, STATUS_SUCCESS);
  const auto decoded = ac3test::DecodeWithFfmpeg(run.output);
  // DecodeWithFfmpeg asks for crc checks; the dca decoder checks DSYNC and block codes itself.
  EXPECT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_EQ(decoded.errors, "");
  EXPECT_EQ(decoded.audio.Frames(), (run.output.size() / 2048 - 1) * 512);
  ASSERT_EQ(decoded.audio.channels, 6u) << decoded.errors;
  EXPECT_EQ(decoded.audio.sampleRate, 48000u);
  // Find the channel that carries the tone.
  size_t best = 0;
  double level = -1;
  for (size_t c = 0; c < 6; ++c) {
    const auto p = ac3test::Plane(decoded.audio, c);
    double e = 0;
    for (double v : p) e += v * v;
    if (e > level) {
      level = e;
      best = c;
    }
  }
  double snr = 0, gain = 0;
  FitSnr(planes[2], ac3test::Plane(decoded.audio, best), 2048, 4096, &snr, &gain);
  std::printf("DTS centre 1 kHz -12 dBFS: SNR %.1f dB, gain %.3f (%.2f dB)\n", snr, gain, 20 * std::log10(std::abs(gain)));
  // The stand-in prototype and scale factors (see dts_tables.cpp) bound the figure for now.
  EXPECT_GT(snr, 20.0);
}

}  // namespace
