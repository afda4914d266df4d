// Sample sources that simulated IN endpoints play: a tone, the counter
// pattern of the bit-exact tests, and a buffer of PCM (a decoded WAV file).
#include <ksim/usb_device.h>

#include <cmath>

namespace ksim::usb {
namespace {

int32_t FullScale(uint32_t bits) { return bits >= 32 ? INT32_MAX : static_cast<int32_t>((1u << (bits - 1)) - 1); }

class ToneSource final : public SampleSource {
 public:
  ToneSource(double frequency, double amplitude, bool quadrature)
      : frequency_(frequency), amplitude_(amplitude), quadrature_(quadrature) {}
  void Start(uint32_t sampleRate, uint32_t, uint32_t) override {
    rate_ = sampleRate ? sampleRate : 48000;
    n_ = 0;
  }
  void NextFrame(int32_t* samples, uint32_t channels, uint32_t bits) override {
    const double phase = 2.0 * M_PI * frequency_ * static_cast<double>(n_++) / rate_;
    const double scale = amplitude_ * FullScale(bits);
    for (uint32_t c = 0; c < channels; ++c) {
      const double offset = quadrature_ ? c * M_PI / 2.0 : 0.0;
      samples[c] = static_cast<int32_t>(std::lround(scale * std::sin(phase + offset)));
    }
  }

 private:
  double frequency_;
  double amplitude_;
  bool quadrature_;
  double rate_ = 48000;
  uint64_t n_ = 0;
};

class CounterSource final : public SampleSource {
 public:
  explicit CounterSource(uint32_t firstFrame) : first_(firstFrame), frame_(firstFrame) {}
  void Start(uint32_t, uint32_t, uint32_t) override { frame_ = first_; }
  void NextFrame(int32_t* samples, uint32_t channels, uint32_t bits) override {
    const uint32_t counterBits = bits - 4;
    for (uint32_t c = 0; c < channels; ++c) {
      const uint32_t word = ((c + 1u) << counterBits) | static_cast<uint32_t>(frame_ & ((1ull << counterBits) - 1));
      // Sign-extend the `bits`-wide word.
      samples[c] = static_cast<int32_t>(word << (32 - bits)) >> (32 - bits);
    }
    ++frame_;
  }

 private:
  uint32_t first_;
  uint64_t frame_;
};

class BufferSource final : public SampleSource {
 public:
  BufferSource(std::vector<int32_t> samples, uint32_t channels, bool loop)
      : samples_(std::move(samples)), channels_(channels ? channels : 1), loop_(loop) {}
  void Start(uint32_t, uint32_t, uint32_t) override { position_ = 0; }
  void NextFrame(int32_t* samples, uint32_t channels, uint32_t) override {
    const size_t frames = samples_.size() / channels_;
    if (position_ >= frames && loop_ && frames > 0) position_ = 0;
    for (uint32_t c = 0; c < channels; ++c) {
      samples[c] = position_ < frames && c < channels_ ? samples_[position_ * channels_ + c] : 0;
    }
    ++position_;
  }

 private:
  std::vector<int32_t> samples_;
  uint32_t channels_;
  bool loop_;
  size_t position_ = 0;
};

}  // namespace

std::shared_ptr<SampleSource> MakeToneSource(double frequency, double amplitude, bool quadrature) {
  return std::make_shared<ToneSource>(frequency, amplitude, quadrature);
}

std::shared_ptr<SampleSource> MakeCounterSource(uint32_t firstFrame) {
  return std::make_shared<CounterSource>(firstFrame);
}

std::shared_ptr<SampleSource> MakeBufferSource(std::vector<int32_t> interleaved, uint32_t channels, bool loop) {
  return std::make_shared<BufferSource>(std::move(interleaved), channels, loop);
}

}  // namespace ksim::usb
