// StreamTagEmbedder: hides a device instance's stream tag in captured PCM.
// Each block of three sections carries one bit of a sequence (sync bits,
// then the tag interleaved and convolutionally coded) as the relative
// loudness of its sections. A plain DSP object: no platform calls.
#pragma once
#include <cstdint>
#include <vector>

namespace kvsdk {

// The fixed seed of the interleaving generator; a reader of the tag uses
// the same value.
constexpr uint32_t kStreamTagSeed = 0x5EED7A61;
// The sync bits every sequence starts with.
constexpr int kStreamTagSyncBits = 20;
// Payload bits per coded block, and coded bits per block (21 + 3 flush, rate 1/2).
constexpr int kStreamTagBlockBits = 21;
constexpr int kStreamTagCodedBits = 48;

// The run-time library's generator (x * 214013 + 2531011, bits 16-30 out).
class CrtRandom {
 public:
  explicit CrtRandom(uint32_t seed) : m_state(seed) {}
  int Next() {
    m_state = m_state * 214013u + 2531011u;
    return static_cast<int>((m_state >> 16) & 0x7FFF);
  }

 private:
  uint32_t m_state;
};

// The interleaving order of `count` payload bits.
std::vector<int> StreamTagPermutation(int count, uint32_t seed);

class StreamTagEmbedder {
 public:
  // tag: at most 255 bytes are used (its length travels in 8 bits).
  void Initialise(const char* tag, int channels, int bits, int sectionFrames, double factor);
  // frames must be three sections; in and out interleaved 16-bit samples
  // (they may be the same buffer). False, and out untouched, otherwise.
  bool Process(const int16_t* in, int16_t* out, int frames);

  const std::vector<uint8_t>& BitSequence() const { return m_sequence; }
  uint64_t Blocks() const { return m_blockCounter; }

 private:
  void EmbedBit(int bit, int64_t sums[3], int iMax, int iMid, int iMin);
  void Amplify(int section, int64_t sums[3], int index);
  void Attenuate(int section, int64_t sums[3], int index);

  int m_sectionFrames = 0;
  int m_channels = 0;
  int m_bits = 16;
  double m_factor = 0;
  std::vector<uint8_t> m_sequence;
  uint64_t m_blockCounter = 0;
  std::vector<int16_t> m_work;
  std::vector<double> m_window;
};

namespace stream_tag {
// One sample amplified / attenuated by w, with its section's sum kept.
int AmplifySample(int x, double w, int64_t* sum);
int AttenuateSample(int x, double w, int64_t* sum);
}  // namespace stream_tag

}  // namespace kvsdk
