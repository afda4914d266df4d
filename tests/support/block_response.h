// Driving a block processor from a test: feed a signal through it block by
// block, and measure its frequency response (gain and phase per channel) with
// steady sines, so effects and converters are checked as filters.
#pragma once
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "tests/support/signal_generators.h"

namespace ktest {

// Processes one block in place: planar float channels, all `frames` long.
using BlockProcessor = std::function<void(std::span<const std::span<float>> channels)>;
// Wraps a mono processor.
BlockProcessor MonoProcessor(std::function<void(std::span<float> block)> process);

// Feeds planar `input` (channels of equal length) through the processor in
// blocks of blockFrames; a short last block is zero-padded to a full one (for
// processors that need a fixed size) and the output cut back to the input length.
std::vector<Signal> RunBlocks(const BlockProcessor& processor, const std::vector<Signal>& input,
                              size_t blockFrames);

// Steady-sine method: for each frequency a sine is fed for settle + measure
// time, and both the fed input and each output channel are read with
// MeasureTone (Hann) over the measure span; their ratio is the response.
// Latency therefore shows as phase (-2 pi f delay / rate), not as an error, as
// long as the settle time covers it and the processor's own settling.
struct ResponseOptions {
  double sampleRate = 48000;
  int channels = 1;
  size_t blockFrames = 96;      // 2 ms at 48 kHz
  double amplitude = 0.5;       // of the test sine, in the processor's units (e.g. a share of 32768)
  int driveChannel = -1;        // -1: the sine on every channel; else on this channel only
  double settleSeconds = 0.1;   // fed and discarded first; must exceed latency plus settling
  double measureSeconds = 0.1;  // stretched to at least 8 cycles at low frequencies
  std::function<void()> reset;  // when set, called before each frequency (else settle absorbs the switch)
};

struct ResponsePoint {
  double frequencyHz = 0;
  double gainDb = 0;    // output tone level / input tone level
  double phaseRad = 0;  // output phase - input phase, wrapped to (-pi, pi]
};

// response[channel][i] belongs to frequencies[i].
std::vector<std::vector<ResponsePoint>> MeasureResponse(const BlockProcessor& processor,
                                                        std::span<const double> frequencies,
                                                        const ResponseOptions& options);

// Phases unwrapped along the list (points must be close enough that the true
// phase moves less than pi between neighbours).
std::vector<double> UnwrappedPhase(const std::vector<ResponsePoint>& points);

}  // namespace ktest
