// RIFF/WAVE files for tests: PCM 16/24/32-bit integer and 32-bit float, any
// channel count. Written as WAVE_FORMAT_EXTENSIBLE (with a channel mask) when
// there are more than 2 channels or more than 16 bits, as Windows expects.
// The reader length-checks every chunk and throws WavError on a malformed file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

namespace ktest {

enum class WavSampleFormat { kInt16, kInt24, kInt32, kFloat32 };

int BitsPerSample(WavSampleFormat format);

struct WavAudio {
  uint32_t sampleRate = 48000;
  uint16_t channels = 1;
  WavSampleFormat format = WavSampleFormat::kInt16;
  // Speaker positions (SPEAKER_FRONT_LEFT = 1, ...). 0 when writing: the usual
  // layout for the channel count, DefaultChannelMask. Reading a plain
  // (non-extensible) file leaves it 0.
  uint32_t channelMask = 0;
  // Interleaved, full scale 1.0: an integer sample v reads v / 2^(bits-1), so
  // every format round-trips bit-exactly through double.
  std::vector<double> samples;

  size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

struct WavError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a fmt chunk says.
struct WavFormat {
  WavSampleFormat format = WavSampleFormat::kInt16;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;
  uint32_t channelMask = 0;  // 0 for a plain (non-extensible) fmt
};
// A size field a streaming writer could not fill in.
inline constexpr uint32_t kWavUnknownSize = 0xFFFFFFFF;

// Parses and checks a fmt chunk's body; throws WavError.
WavFormat ParseWavFmtChunk(std::span<const uint8_t> fmt);
// RIFF, fmt and data chunk headers for `dataBytes` of samples (mask 0: the
// usual one; sizes past 4 GiB written as unknown).
std::vector<uint8_t> EncodeWavHeader(const WavFormat& format, uint64_t dataBytes);
// Samples of the format as doubles at full scale 1.0 (a partial sample at the end is ignored).
std::vector<double> DecodeWavSamples(WavSampleFormat format, std::span<const uint8_t> data);

// The usual channel mask for 1..8 channels (2: 0x3, 6: 5.1 0x3F, 8: 7.1 0x63F), else 0.
uint32_t DefaultChannelMask(uint16_t channels);

// Integer formats round to nearest and clip to the format's range; float keeps the value.
std::vector<uint8_t> EncodeWav(const WavAudio& audio);
WavAudio DecodeWav(std::span<const uint8_t> bytes);

void WriteWav(const std::filesystem::path& path, const WavAudio& audio);  // throws WavError on I/O failure
WavAudio ReadWav(const std::filesystem::path& path);

}  // namespace ktest
