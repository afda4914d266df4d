// The stream-tag embedder, read back by a decoder written here from the
// tag's description: section loudness per 900-frame block gives the bits,
// the sync pattern finds the start, a Viterbi decoder undoes the rate-1/2
// code and the generator's permutation the interleaving. Silence must pass
// untouched and the level of music-like input must stay close.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/core/stream_tag_embedder.h"
#include "tests/support/signal_generators.h"

namespace {

constexpr int kSection = 300;
constexpr int kBlockFrames = 3 * kSection;
constexpr uint8_t kSync[20] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};

// The reader's own copy of the interleaving: rand()-style generator, draw
// without replacement from the list 0..n-1.
std::vector<int> ReaderPermutation(int n, uint32_t seed) {
  std::vector<int> list(n), order;
  for (int i = 0; i < n; ++i) list[i] = i;
  uint32_t state = seed;
  while (list.size() > 1) {
    state = state * 214013u + 2531011u;
    const int r = static_cast<int>((state >> 16) & 0x7FFF) % static_cast<int>(list.size());
    order.push_back(list[r]);
    list.erase(list.begin() + r);
  }
  order.push_back(list[0]);
  return order;
}

// Hard-decision Viterbi for generators 7 and 5, 24 input bits (21 + flush).
std::vector<int> Viterbi(const uint8_t* coded) {
  constexpr int kSteps = 24;
  std::array<int, 4> cost = {0, 1000, 1000, 1000};
  std::vector<std::array<int, 4>> from(kSteps), input(kSteps);
  for (int t = 0; t < kSteps; ++t) {
    std::array<int, 4> next = {1 << 20, 1 << 20, 1 << 20, 1 << 20};
    for (int s = 0; s < 4; ++s) {  // s = x1 | x2 << 1
      const int x1 = s & 1, x2 = s >> 1;
      for (int x = 0; x < 2; ++x) {
        const int a = x ^ x1 ^ x2, b = x ^ x2;
        const int n = x | (x1 << 1);
        const int c = cost[s] + (a != coded[2 * t]) + (b != coded[2 * t + 1]);
        if (c < next[n]) next[n] = c, from[t][n] = s, input[t][n] = x;
      }
    }
    cost = next;
  }
  std::vector<int> bits(kSteps);
  int s = 0;  // flushed to zero
  for (int t = kSteps - 1; t >= 0; --t) {
    bits[t] = input[t][s];
    s = from[t][s];
  }
  bits.resize(21);
  return bits;
}

// The tag from a coded bit sequence that starts at its sync bits; empty
// when the sync is not there.
std::string DecodeSequence(const std::vector<uint8_t>& sequence) {
  if (sequence.size() < 20 + 48) return {};
  for (int i = 0; i < 20; ++i) {
    if (sequence[i] != kSync[i]) return {};
  }
  const int blocks = static_cast<int>((sequence.size() - 20) / 48);
  const int n = blocks * 21;
  std::vector<int> interleaved;
  for (int j = 0; j < blocks; ++j) {
    std::vector<int> bits = Viterbi(&sequence[20 + 48 * j]);
    interleaved.insert(interleaved.end(), bits.begin(), bits.end());
  }
  const std::vector<int> order = ReaderPermutation(n, kvsdk::kStreamTagSeed);
  std::vector<int> payload(n);
  for (int i = 0; i < n; ++i) payload[order[i]] = interleaved[i];
  int length = 0;
  for (int b = 0; b < 8; ++b) length = length << 1 | payload[b];
  if (8 + 8 * length > n) return {};
  std::string tag;
  for (int i = 0; i < length; ++i) {
    int byte = 0;
    for (int b = 0; b < 8; ++b) byte = byte << 1 | payload[8 + 8 * i + b];
    tag.push_back(static_cast<char>(byte));
  }
  return tag;
}

// The bit a block carries: the loudest section's lead over the middle one
// against the middle one's over the quietest, both channels together.
int BlockBit(const int16_t* block) {
  double e[3] = {0, 0, 0};
  for (int f = 0; f < kBlockFrames; ++f) e[f / kSection] += std::abs(block[2 * f]) + std::abs(block[2 * f + 1]);
  std::sort(e, e + 3);
  return (e[2] - e[1]) > (e[1] - e[0]) ? 1 : 0;
}

std::vector<int16_t> MusicLike(size_t frames, uint32_t seed) {
  // Two tones and noise, different per channel, about -16 dBFS.
  ktest::Signal left = ktest::PinkNoise(frames, 3000, seed);
  ktest::Signal right = ktest::PinkNoise(frames, 3000, seed + 1);
  ktest::Signal tone = ktest::Sine(440, 48000, frames, 2000);
  std::vector<int16_t> out(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    out[2 * i] = static_cast<int16_t>(std::lround(std::clamp(left[i] + tone[i], -32767.0, 32767.0)));
    out[2 * i + 1] = static_cast<int16_t>(std::lround(std::clamp(right[i] - tone[i], -32767.0, 32767.0)));
  }
  return out;
}

double Rms16(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t x : s) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(s.size()));
}

TEST(StreamTagEmbedderTest, TheSequenceOfATenCharacterTagDecodesBackToIt) {
  kvsdk::StreamTagEmbedder embedder;
  embedder.Initialise("KESTREL-07", 2, 16, kSection, 0.05);
  const std::vector<uint8_t>& sequence = embedder.BitSequence();
  // ceil((80 + 8) / 21) = 5 blocks of 48 coded bits after 20 sync bits.
  ASSERT_EQ(sequence.size(), 260u);
  EXPECT_EQ(DecodeSequence(sequence), "KESTREL-07");
  for (const char* tag : {"x", "a tag of twenty-one!!", ""}) {
    kvsdk::StreamTagEmbedder other;
    other.Initialise(tag, 2, 16, kSection, 0.05);
    EXPECT_EQ(DecodeSequence(other.BitSequence()), tag) << tag;
  }
  const std::string longest(255, 'q');
  kvsdk::StreamTagEmbedder longer;
  longer.Initialise((longest + "beyond").c_str(), 2, 16, kSection, 0.05);
  EXPECT_EQ(DecodeSequence(longer.BitSequence()), longest) << "the length travels in 8 bits";
}

TEST(StreamTagEmbedderTest, TheTagIsReadBackFromTheSectionLoudnessOfTheAudio) {
  const std::string tag = "KESTREL-07";
  kvsdk::StreamTagEmbedder embedder;
  embedder.Initialise(tag.c_str(), 2, 16, kSection, 0.05);
  const size_t bits = embedder.BitSequence().size();
  // Start mid-stream: the reader finds the sync itself.
  const size_t blocks = bits + 37;
  std::vector<int16_t> input = MusicLike(blocks * kBlockFrames, 11);
  std::vector<int16_t> output(input.size());
  for (size_t b = 0; b < blocks; ++b) {
    ASSERT_TRUE(embedder.Process(&input[2 * kBlockFrames * b], &output[2 * kBlockFrames * b], kBlockFrames));
  }
  std::vector<uint8_t> received;
  for (size_t b = 0; b < blocks; ++b) received.push_back(static_cast<uint8_t>(BlockBit(&output[2 * kBlockFrames * b])));
  size_t errors = 0;
  for (size_t b = 0; b < blocks; ++b) errors += received[b] != embedder.BitSequence()[b % bits];
  EXPECT_LE(errors, blocks / 50) << "bit errors before decoding";
  RecordProperty("bit_errors", static_cast<int>(errors));
  RecordProperty("blocks", static_cast<int>(blocks));

  std::string found;
  for (size_t start = 0; start + bits <= received.size() && found.empty(); ++start) {
    std::vector<uint8_t> window(received.begin() + static_cast<long>(start),
                                received.begin() + static_cast<long>(start + bits));
    found = DecodeSequence(window);
  }
  EXPECT_EQ(found, tag);
  // The marking is a loudness change of a few dB at most.
  const double change = 20 * std::log10(Rms16(output) / Rms16(input));
  EXPECT_LT(std::fabs(change), 3.0) << change << " dB";
  RecordProperty("level_change_millibel", static_cast<int>(std::lround(change * 100)));
}

TEST(StreamTagEmbedderTest, SilencePassesUnchangedAndOtherBlockSizesAreRefused) {
  kvsdk::StreamTagEmbedder embedder;
  embedder.Initialise("KESTREL-07", 2, 16, kSection, 0.05);
  std::vector<int16_t> silence(2 * kBlockFrames, 0), out(2 * kBlockFrames, 7);
  for (int b = 0; b < 30; ++b) {
    ASSERT_TRUE(embedder.Process(silence.data(), out.data(), kBlockFrames));
    ASSERT_EQ(out, silence) << "block " << b;
  }
  std::vector<int16_t> untouched(out);
  EXPECT_FALSE(embedder.Process(silence.data(), out.data(), kBlockFrames - 1));
  EXPECT_FALSE(embedder.Process(silence.data(), out.data(), 2 * kBlockFrames));
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(embedder.Blocks(), 30u);
}

TEST(StreamTagEmbedderTest, AmplifiedSamplesClipAtFullScaleAndKeepTheirSectionSum) {
  struct Case {
    int x;
    double w;
    int amplified;
    int64_t amplifiedSum;
    int attenuated;
    int64_t attenuatedSum;
  };
  const Case cases[] = {
      {30000, 0.5, 32767, 2767, 15000, -7500},
      {-30000, 0.5, -32767, 2767, -15000, -7500},
      {1000, 0.05, 1050, 52, 950, -47},
      {-999, 1.0, -1998, 1998, 0, 0},
  };
  for (const Case& c : cases) {
    int64_t sum = 0;
    EXPECT_EQ(kvsdk::stream_tag::AmplifySample(c.x, c.w, &sum), c.amplified) << c.x;
    EXPECT_EQ(sum, c.amplifiedSum) << c.x;
    sum = 0;
    EXPECT_EQ(kvsdk::stream_tag::AttenuateSample(c.x, c.w, &sum), c.attenuated) << c.x;
    EXPECT_EQ(sum, c.attenuatedSum) << c.x;
  }
}

}  // namespace
