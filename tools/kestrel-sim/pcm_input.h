// What the main job plays: a WAV file (or standard input) read block by
// block, or the built-in test signal made block by block, and the step that
// turns a block into the PCM bytes the render pin takes.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/common/wav_file.h"

namespace kestrel::sim {

class PcmInput {
 public:
  virtual ~PcmInput() = default;
  const ktest::WavFormat& Format() const { return format_; }
  // Frames to come when known.
  std::optional<uint64_t> Frames() const { return frames_; }
  const std::string& Name() const { return name_; }
  // Up to `frames` frames, interleaved at full scale 1.0, into `out` (cleared first).
  virtual size_t Read(size_t frames, std::vector<double>* out) = 0;
  virtual bool AtEnd() const = 0;
  // True when the data ended before the length the file announced.
  virtual bool EndedShort() const { return false; }

 protected:
  ktest::WavFormat format_;
  std::optional<uint64_t> frames_;
  std::string name_;
};

// "-" reads standard input. Throws ktest::WavError with the reason.
std::unique_ptr<PcmInput> OpenWavInput(const std::string& path);
// One sine per channel (997 Hz x (channel + 1) / 2 steps apart, so each
// channel is recognisable), -12 dBFS, 16-bit.
std::unique_ptr<PcmInput> BuiltInInput(uint32_t sampleRate, uint16_t channels, double seconds);
// The built-in signal whole (for tests).
ktest::WavAudio BuiltInSignal(uint32_t sampleRate, uint16_t channels, double seconds);

// Appends the samples as little-endian PCM of `bits` (16 or 24): rounded,
// clipped, NaN played as silence; `clipped` counts the samples changed so.
void AppendPcm(std::span<const double> samples, uint32_t bits, std::vector<uint8_t>* out, uint64_t* clipped);
// Interleaved 16-bit little-endian PCM of the audio (for tests).
std::vector<uint8_t> Pcm16(const ktest::WavAudio& audio);

}  // namespace kestrel::sim
