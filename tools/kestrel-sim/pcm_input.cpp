// The main job's inputs and their conversion to the pin's PCM.
#include "tools/kestrel-sim/pcm_input.h"

#include <cmath>
#include <numbers>

#include "tools/common/sample_formats.h"
#include "tools/common/wav_stream.h"

namespace kestrel::sim {
namespace {

// WavInput adapts the stream reader to PcmInput: it copies the format and the announced frame
// count once when it is built, then forwards each read and end query to the reader.
class WavInput : public PcmInput {
 public:
  explicit WavInput(const std::string& path) : reader_(path) {
    format_ = reader_.Format();
    frames_ = reader_.AnnouncedFrames();
    // "-" is the path that means standard input, so the display name says that instead of a dash.
    name_ = path == "-" ? "standard input" : path;
  }
  size_t Read(size_t frames, std::vector<double>* out) override { return reader_.Read(frames, out); }
  bool AtEnd() const override { return reader_.AtEnd(); }
  bool EndedShort() const override { return reader_.EndedShort(); }

 private:
  ktest::WavStreamReader reader_;
};

class BuiltInSignalInput : public PcmInput {
 public:
  // frames_ is always set here, so Read and AtEnd dereference it without a check.
  BuiltInSignalInput(uint32_t rate, uint16_t channels, double seconds) {
    format_.format = ktest::WavSampleFormat::kInt16;
    format_.channels = channels;
    format_.sampleRate = rate;
    format_.blockAlign = static_cast<uint16_t>(2 * channels);
    // Fractional frames are truncated: 0.5 s at 44100 Hz gives 22050 frames, and 0.00001 s gives
    // 0.
    frames_ = static_cast<uint64_t>(seconds * rate);
    name_ = "built-in signal";
  }
  size_t Read(size_t frames, std::vector<double>* out) override {
    // The count is clamped to the frames left, so once next_ reaches the end a read returns 0 and
    // leaves out empty.
    const uint64_t left = *frames_ - next_;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(frames, left));
    const uint16_t channels = format_.channels;
    out->resize(count * channels);
    // -12 dB as a linear gain is 10^(-12/20), about 0.251 of full scale.
    const double amplitude = std::pow(10.0, -12.0 / 20.0);
    for (uint16_t c = 0; c < channels; ++c) {
      // A phasor turned by the sample step, started exactly at each block.
      const double w = 2.0 * std::numbers::pi * (997.0 * (c + 2) / 2.0) / format_.sampleRate;
      // The phase is set from the absolute frame index at every block, so rounding drift from the
      // rotation never carries over from one block to the next; fmod keeps the argument to cos and
      // sin small.
      const double phase = std::fmod(w * static_cast<double>(next_), 2.0 * std::numbers::pi);
      double re = std::cos(phase), im = std::sin(phase);
      const double stepRe = std::cos(w), stepIm = std::sin(w);
      for (size_t i = 0; i < count; ++i) {
        (*out)[i * channels + c] = amplitude * im;
        // This is a complex multiply that turns (re, im) by w each sample, with im holding the
        // sine that was just written; r is needed because the update to im uses the old re.
        const double r = re * stepRe - im * stepIm;
        im = re * stepIm + im * stepRe;
        re = r;
      }
    }
    next_ += count;
    return count;
  }
  bool AtEnd() const override { return next_ >= *frames_; }

 private:
  uint64_t next_ = 0;
};

}  // namespace

std::unique_ptr<PcmInput> OpenWavInput(const std::string& path) { return std::make_unique<WavInput>(path); }

std::unique_ptr<PcmInput> BuiltInInput(uint32_t sampleRate, uint16_t channels, double seconds) {
  return std::make_unique<BuiltInSignalInput>(sampleRate, channels, seconds);
}

ktest::WavAudio BuiltInSignal(uint32_t sampleRate, uint16_t channels, double seconds) {
  BuiltInSignalInput input(sampleRate, channels, seconds);
  ktest::WavAudio audio;
  audio.sampleRate = sampleRate;
  audio.channels = channels;
  audio.format = ktest::WavSampleFormat::kInt16;
  // A single Read for every frame returns the whole signal as one interleaved block.
  input.Read(static_cast<size_t>(*input.Frames()), &audio.samples);
  return audio;
}

void AppendPcm(std::span<const double> samples, uint32_t bits, std::vector<uint8_t>* out, uint64_t* clipped) {
  size_t changed = 0;
  // Any width other than 24 is written as 16-bit.
  if (bits == 24) {
    const std::vector<uint8_t> packed = ktest::PackInt24(ktest::ToInt24(samples, 1.0, &changed));
    out->insert(out->end(), packed.begin(), packed.end());
  } else {
    for (int16_t v : ktest::ToInt16(samples, 1.0, &changed)) {
      out->push_back(static_cast<uint8_t>(v & 0xFF));
      // Casting to unsigned before the shift keeps the sign from spreading into the high byte; the
      // low byte goes first, so the result is little-endian.
      out->push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
    }
  }
  // clipped is optional and is added to, not overwritten.
  if (clipped != nullptr) *clipped += changed;
}

std::vector<uint8_t> Pcm16(const ktest::WavAudio& audio) {
  std::vector<uint8_t> bytes;
  AppendPcm(audio.samples, 16, &bytes, nullptr);
  return bytes;
}

}  // namespace kestrel::sim
