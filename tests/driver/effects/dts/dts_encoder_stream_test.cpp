// The DTS-format encoder stream through the shared test doubles of the
// encoder streams: burst framing read back byte by byte, core frame header
// fields, format refusals, allocation failures, Close and destruction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <ksim/pool.h>

#include "driver/effects/dts/dts_encoder_stream.h"
#include "tests/driver/effects/dts/dts_test_rig.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/pcm_format.h"

namespace {

using ac3test::FakeLiveEncodeRender;
using ac3test::FakeRenderHost;
using dtstest::EncodeThroughDts;
using dtstest::Tones;

// Adds nothing to ktest::KernelTest, so every test here runs under that fixture's setup and
// teardown.
class DtsStreamTest : public ktest::KernelTest {};

TEST_F(DtsStreamTest, BurstsSitOnTheirBoundariesWithTheFixedHeader) {
  const double hz[6] = {1000, 1500, 2500, 50, 3500, 5000};
  const double amp[6] = {0.25, 0.25, 0.25, 0.25, 0.25, 0.25};
  // Six frames of 512 tone samples per channel; EncodeThroughDts appends two more frames of
  // silence to push the last frame out.
  const dtstest::DtsRun run = EncodeThroughDts(Tones(512 * 6, hz, amp));
  ASSERT_EQ(run.formatStatus, STATUS_SUCCESS);
  // Seven 2048-byte units at least: the lead-in silence plus one burst per input frame.
  ASSERT_GE(run.output.size(), 2048u * 7);
  // The first 512 input frames are the lead-in silence.
  for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(run.output[i], 0) << i;
  size_t bursts = 0;
  // Bursts are walked in 2048-byte steps from the end of the lead-in, and a partial burst at the
  // tail is skipped by the bound.
  for (size_t pos = 2048; pos + 2048 <= run.output.size(); pos += 2048, ++bursts) {
    const uint8_t preamble[8] = {0x72, 0xF8, 0x1F, 0x4E, 0x0B, 0x00, 0x78, 0x3F};
    EXPECT_EQ(std::memcmp(run.output.data() + pos, preamble, 8), 0) << pos;
    const uint8_t head[12] = {0xFE, 0x7F, 0x01, 0x80, 0x3C, 0xFC, 0xE2, 0x7E, 0x00, 0x77, 0x3A, 0x0D};
    EXPECT_EQ(std::memcmp(run.output.data() + pos + 8, head, 12), 0) << pos;
    // The 8 preamble bytes plus the 2031-byte frame end at offset 2039, so offsets 2039 to 2047
    // are the burst's zero padding.
    for (size_t i = 2039; i < 2048; ++i) EXPECT_EQ(run.output[pos + i], 0) << pos << "+" << i;
    // Frame in stream order; no sync word on a 16-bit boundary after the first.
    std::vector<uint8_t> frame;
    // The burst carries the frame as 16-bit little-endian words; swapping each byte pair gives
    // stream order, and the 2032nd byte is padding beyond the 2031-byte frame.
    for (size_t i = 8; i < 8 + 2032; i += 2) {
      frame.push_back(run.output[pos + i + 1]);
      frame.push_back(run.output[pos + i]);
    }
    // Starting at byte 2 skips the header's own sync word, and the bound keeps all four compared
    // bytes inside the 2031-byte frame.
    for (size_t i = 2; i + 4 <= 2031; i += 2) {
      EXPECT_FALSE(frame[i] == 0x7F && frame[i + 1] == 0xFE && frame[i + 2] == 0x80 && frame[i + 3] == 0x01) << i;
    }
    dtstest::BitReader r{frame.data(), frame.size()};
    EXPECT_EQ(r.Get(32), 0x7FFE8001u);
    EXPECT_EQ(r.Get(1), 1u);      // FTYPE
    EXPECT_EQ(r.Get(5), 31u);     // SHORT
    EXPECT_EQ(r.Get(1), 0u);      // CPF
    // Header counts are stored minus one, so 15 means 16 blocks; FSIZE below likewise gives 2030
    // for 2031 bytes.
    EXPECT_EQ(r.Get(7), 15u);     // NBLKS: 16 blocks of 32 = 512 samples
    EXPECT_EQ(r.Get(14), 2030u);  // FSIZE: 2031 bytes
    EXPECT_EQ(r.Get(6), 9u);      // AMODE
    EXPECT_EQ(r.Get(4), 13u);     // SFREQ 48 kHz
  }
  // The tones span six frames; the silent padding can add more bursts, hence at least six rather
  // than exactly six.
  EXPECT_GE(bursts, 6u);
}

// Each case breaks one rule (channel count, rate or sample width); the second loop fails the first
// allocation under each pool tag in turn, and both checks confirm that no block with either tag
// survives the failed SetFormat.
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
    // The one reference taken here is dropped by NonDelegatingRelease at the end of the iteration.
    stream->NonDelegatingAddRef();
    const WAVEFORMATEX format = ktest::PcmFormat{.channels = c.channels, .rate = c.rate, .bits = c.bits};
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
    const WAVEFORMATEX format = ktest::PcmFormat{.channels = 6};
    EXPECT_EQ(stream->SetFormat(&format), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ksim::LivePoolBlocksWithTag(kDtsCoreTag), 0u);
    EXPECT_EQ(ksim::LivePoolBlocksWithTag(kDtsStreamPoolTag), 0u);
    stream->NonDelegatingRelease();
  }
}

TEST_F(DtsStreamTest, CloseFreesTheCoreOnceAndOutputStopsAfterIt) {
  FakeRenderHost host;
  FakeLiveEncodeRender render;
  // Twelve bytes per frame is six 16-bit channels, so this is 2048 frames of silence.
  render.pcm.assign(12 * 2048, 0);
  render.frameBytes = 12;
  render.chunkFrames = 96;
  auto* stream = new (NonPagedPool, kAc3StreamObjectTag) CDtsEncoderStream(&host);
  ASSERT_NE(stream, nullptr);
  stream->NonDelegatingAddRef();
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 6};
  ASSERT_EQ(stream->SetFormat(&format), STATUS_SUCCESS);
  // A successful SetFormat holds exactly one core block until Close.
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(kDtsCoreTag), 1u);
  stream->SetPullSource(&render);
  stream->AttachSource(IID_IStreamSource, &render);
  for (int i = 0; i < 8; ++i) host.Pass();
  EXPECT_EQ(stream->RenderBlock(nullptr, 0, nullptr), STATUS_NOT_IMPLEMENTED);
  EXPECT_TRUE(NT_SUCCESS(stream->Close()));
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(kDtsCoreTag), 0u);
  PVOID r0 = nullptr, r1 = nullptr;
  ULONG b0 = 0, b1 = 0;
  // After Close the stream hands out no buffer: the call fails and both region sizes stay zero.
  EXPECT_EQ(stream->GetRegions(&r0, &b0, &r1, &b1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(b0 + b1, 0u);
  stream->AttachSource(IID_IStreamSource, nullptr);
  // Destruction after Close must not free the core a second time (the sanitizer and the pool check watch).
  stream->NonDelegatingRelease();
}

}  // namespace
