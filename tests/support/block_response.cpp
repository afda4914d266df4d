// Block-processor driver and frequency-response measurement.
#include "tests/support/block_response.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "tests/support/signal_meters.h"

namespace ktest {

BlockProcessor MonoProcessor(std::function<void(std::span<float> block)> process) {
  return [process = std::move(process)](std::span<const std::span<float>> channels) {
    if (channels.size() != 1) throw std::invalid_argument("MonoProcessor: needs exactly one channel");
    process(channels[0]);
  };
}

std::vector<Signal> RunBlocks(const BlockProcessor& processor, const std::vector<Signal>& input,
                              size_t blockFrames) {
  if (blockFrames == 0) throw std::invalid_argument("RunBlocks: block size must be > 0");
  if (input.empty()) throw std::invalid_argument("RunBlocks: no channels");
  const size_t frames = input[0].size();
  for (const Signal& channel : input) {
    if (channel.size() != frames) throw std::invalid_argument("RunBlocks: channels differ in length");
  }
  const size_t channels = input.size();
  std::vector<std::vector<float>> buffers(channels, std::vector<float>(blockFrames));
  std::vector<std::span<float>> spans;
  for (auto& b : buffers) spans.emplace_back(b);
  std::vector<Signal> output(channels, Signal(frames));

  for (size_t start = 0; start < frames; start += blockFrames) {
    const size_t count = std::min(blockFrames, frames - start);
    for (size_t c = 0; c < channels; ++c) {
      std::fill(buffers[c].begin(), buffers[c].end(), 0.0f);
      for (size_t i = 0; i < count; ++i) buffers[c][i] = static_cast<float>(input[c][start + i]);
    }
    processor(std::span<const std::span<float>>(spans));
    for (size_t c = 0; c < channels; ++c) {
      for (size_t i = 0; i < count; ++i) output[c][start + i] = buffers[c][i];
    }
  }
  return output;
}

std::vector<std::vector<ResponsePoint>> MeasureResponse(const BlockProcessor& processor,
                                                        std::span<const double> frequencies,
                                                        const ResponseOptions& options) {
  if (options.channels < 1) throw std::invalid_argument("MeasureResponse: channels must be >= 1");
  if (options.driveChannel >= options.channels) throw std::invalid_argument("MeasureResponse: no such channel");
  const double rate = options.sampleRate;
  const size_t channels = static_cast<size_t>(options.channels);
  const size_t settle = static_cast<size_t>(std::ceil(options.settleSeconds * rate));
  std::vector<std::vector<ResponsePoint>> response(channels);

  for (double f : frequencies) {
    if (!(f > 0 && f < rate / 2)) throw std::invalid_argument("MeasureResponse: frequency outside (0, Nyquist)");
    const size_t measure = static_cast<size_t>(std::ceil(std::max(options.measureSeconds, 8.0 / f) * rate));
    // Round to float first: the processor sees floats, so the reference is what it was fed.
    Signal sine = Sine(f, rate, settle + measure, options.amplitude);
    for (double& v : sine) v = static_cast<float>(v);
    std::vector<Signal> input(channels);
    for (size_t c = 0; c < channels; ++c) {
      const bool driven = options.driveChannel < 0 || static_cast<size_t>(options.driveChannel) == c;
      input[c] = driven ? sine : Silence(sine.size());
    }
    if (options.reset) options.reset();
    const std::vector<Signal> output = RunBlocks(processor, input, options.blockFrames);

    const ToneReading in = MeasureTone(std::span(sine).subspan(settle), f, rate);
    for (size_t c = 0; c < channels; ++c) {
      const ToneReading out = MeasureTone(std::span(output[c]).subspan(settle), f, rate);
      ResponsePoint point;
      point.frequencyHz = f;
      point.gainDb = AmplitudeToDb(out.amplitude / in.amplitude);
      const double phase = std::remainder(out.phaseRad - in.phaseRad, 2 * std::numbers::pi);
      point.phaseRad = phase <= -std::numbers::pi ? phase + 2 * std::numbers::pi : phase;
      response[c].push_back(point);
    }
  }
  return response;
}

std::vector<double> UnwrappedPhase(const std::vector<ResponsePoint>& points) {
  std::vector<double> phases;
  for (const ResponsePoint& p : points) {
    double phase = p.phaseRad;
    if (!phases.empty()) phase += 2 * std::numbers::pi * std::round((phases.back() - phase) / (2 * std::numbers::pi));
    phases.push_back(phase);
  }
  return phases;
}

}  // namespace ktest
