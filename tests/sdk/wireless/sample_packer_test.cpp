// The delta packer against the frame format: sizes and header words the
// stream relies on, and every frame decoded back by the receiver's decoder.
#include "sdk/wireless/sample_packer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "outside/packed_frame_decoder.h"

namespace {

using kvwireless::PackerState;

// Checks the delta packer: the frame sizes and header words that setup produces, a silent packet's
// exact bytes, and lossless round trips through the receiver's decoder. Setup computes a header
// word and an output bound from a channel count and a per-channel sample count, and PackFrame
// writes the header word followed by one block per channel. For stereo, kStereoSamples samples per
// channel is 2 × 338 × 2 = 1352 raw bytes. PackerWorstCase gives the buffer size that never
// refuses a frame. A smaller room makes PackFrame return 0, and that refusal is what the stream
// sees.
constexpr int kStereoSamples = 338;
constexpr size_t kStereoDataLength = 2 * kStereoSamples * 2;  // 1352

TEST(SamplePackerTest, SilentStereoPacketPacksTo138Bytes) {
  PackerState state;
  ASSERT_TRUE(kvwireless::PackerSetup(&state, 2, kStereoSamples));
  EXPECT_EQ(state.headerWord, 0x0986);
  // Integer arithmetic: 2 × 338 × 18 / 10 = 12168 / 10 = 1216 bytes.
  EXPECT_EQ(state.maximumOutput, 2 * 338 * 18 / 10);
  std::vector<int16_t> silence(2 * kStereoSamples, 0);
  uint8_t out[2048];
  size_t bytes = kvwireless::PackFrame(state, silence.data(), out, sizeof out);
  // 138 bytes is 2 header bytes plus two 68-byte channel blocks, each 67 zero bytes and an end
  // mark. The blocks therefore start at offsets 2 and 70.
  ASSERT_EQ(bytes, 138u);
  EXPECT_EQ(out[0], 0x09);
  EXPECT_EQ(out[1], 0x86);
  // Each channel block: 4 sample bytes, 21 zero codes, 42 zero sign bytes, end mark.
  for (size_t block : {size_t{2}, size_t{70}}) {
    for (size_t i = block; i < block + 67; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[block + 67], 0xE2);
  }
}

TEST(SamplePackerTest, HeaderWordFollowsChannelsAndLength) {
  struct Case {
    int channels, samples;
    uint16_t word;
  } cases[] = {
      {2, 338, 0x0986}, {2, 50, 0x0980}, {2, 66, 0x09A0}, {2, 18, 0x09C0}, {6, 194, 0x8983}, {4, 338, 0x4986},
  };
  for (const Case& c : cases) {
    PackerState state;
    ASSERT_TRUE(kvwireless::PackerSetup(&state, c.channels, c.samples));
    EXPECT_EQ(state.headerWord, c.word) << c.channels << " x " << c.samples;
  }
  PackerState state;
  // Setup rejects 2 samples, a single channel and 340 samples, and reports each by returning
  // false.
  EXPECT_FALSE(kvwireless::PackerSetup(&state, 2, 2));
  EXPECT_FALSE(kvwireless::PackerSetup(&state, 1, 338));
  EXPECT_FALSE(kvwireless::PackerSetup(&state, 2, 340));
}

// Builds interleaved PCM, with sample i of channel c at i × channels + c. The generator is seeded
// with 7 so noise and quiet input repeat from run to run. Quiet values are random() % 7 − 3,
// within −3..3. The ramp peaks at 337 × 97 − 16000 = 16689, inside int16.
std::vector<int16_t> Signal(const std::string& kind, int channels, int samples) {
  std::vector<int16_t> pcm(static_cast<size_t>(channels) * samples);
  std::mt19937 random(7);
  for (int i = 0; i < samples; ++i) {
    for (int c = 0; c < channels; ++c) {
      int16_t v = 0;
      if (kind == "sine") v = static_cast<int16_t>(std::lround(12000 * std::sin(0.05 * i * (c + 1))));
      if (kind == "noise") v = static_cast<int16_t>(random());
      if (kind == "square") v = (i / 3) % 2 ? 32767 : 0;  // wrap-around makes ±full scale a small step
      if (kind == "ramp") v = static_cast<int16_t>(i * 97 - 16000 + c);
      if (kind == "quiet") v = static_cast<int16_t>((random() % 7) - 3);
      pcm[static_cast<size_t>(i) * channels + c] = v;
    }
  }
  return pcm;
}

TEST(SamplePackerTest, FramesDecodeBackExactly) {
  struct Case {
    const char* signal;
    int channels, samples;
    bool shorterThanRaw;
  } cases[] = {
      {"sine", 2, 338, true},    {"quiet", 2, 338, true},    {"ramp", 2, 338, true},  {"noise", 2, 338, false},
      {"square", 2, 338, false}, {"sine", 6, 194, true},     {"noise", 4, 338, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + " " + std::to_string(c.channels));
    PackerState state;
    ASSERT_TRUE(kvwireless::PackerSetup(&state, c.channels, c.samples));
    std::vector<int16_t> pcm = Signal(c.signal, c.channels, c.samples);
    std::vector<uint8_t> out(kvwireless::PackerWorstCase(c.channels, c.samples));
    size_t bytes = kvwireless::PackFrame(state, pcm.data(), out.data(), out.size());
    ASSERT_GT(bytes, 0u);
    // Raw size is two bytes per sample. Sine, quiet and ramp must pack smaller than raw; noise and
    // full-scale square must not.
    EXPECT_EQ(bytes < pcm.size() * 2, c.shorterThanRaw) << bytes;
    std::vector<int16_t> decoded;
    // Each frame must decode back to the identical samples, so the packing is lossless even when
    // it grows the data.
    ASSERT_TRUE(outside::DecodePackedFrame(out.data(), bytes, c.samples, &decoded));
    EXPECT_EQ(decoded, pcm);
  }
}

TEST(SamplePackerTest, FullScaleSquareUsesWidth15AndExceedsTheDataLength) {
  PackerState state;
  kvwireless::PackerSetup(&state, 2, kStereoSamples);
  std::vector<int16_t> pcm = Signal("square", 2, kStereoSamples);
  std::vector<uint8_t> out(kvwireless::PackerWorstCase(2, kStereoSamples));
  size_t bytes = kvwireless::PackFrame(state, pcm.data(), out.data(), out.size());
  EXPECT_GT(bytes, kStereoDataLength);
  EXPECT_EQ(out[6] >> 4, 15) << "the first group's code";
  // With the stream's room of one data length the frame is refused.
  EXPECT_EQ(kvwireless::PackFrame(state, pcm.data(), out.data(), kStereoDataLength), 0u);
}

}  // namespace
