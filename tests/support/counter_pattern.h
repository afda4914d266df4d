// Counter patterns for bit-exact data-path tests: every sample of an
// interleaved stream says which channel and frame it belongs to, so a checker
// can tell a dropped or repeated frame, a channel shift or corruption apart.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ktest {

// Sample word of `bits` (16, 24 or 32): the top 4 bits hold channel + 1 (so no
// sample is ever 0 and silence stands out), the rest the frame counter modulo
// 2^(bits-4) (4096 frames for 16 bits). Up to 15 channels.
struct CounterPattern {
  int channels = 2;
  int bits = 16;
  uint32_t firstFrame = 0;  // counter of the first frame
};

// The sample for (frame counter, channel), sign-extended to int32.
int32_t CounterSample(const CounterPattern& pattern, uint64_t frame, int channel);

// `frames` interleaved frames starting at pattern.firstFrame.
std::vector<int32_t> MakeCounterFrames(const CounterPattern& pattern, size_t frames);
std::vector<int16_t> MakeCounterFrames16(const CounterPattern& pattern, size_t frames);  // bits must be 16

struct CounterCheckOptions {
  // Take the expected start from the first (non-silent) received frame instead of pattern.firstFrame.
  bool syncToFirstFrame = false;
  // All-zero frames at the start (latency before the data arrives) are skipped.
  bool skipLeadingSilence = false;
};

struct CounterCheck {
  bool ok = true;
  std::string problem;           // set when the input itself is unusable (a partial frame)
  int bits = 16;                 // of the pattern, for printing
  size_t leadingSilentFrames = 0;
  size_t framesChecked = 0;
  size_t mismatchedSamples = 0;  // in the whole buffer, counted against the expected sequence

  // First mismatch, when !ok and problem is empty.
  size_t frame = 0;  // frame index in the received buffer
  int channel = 0;
  int32_t expected = 0;
  int32_t actual = 0;
  bool decodable = false;  // the received sample carries a valid channel field
  int64_t frameSlip = 0;   // received counter - expected counter: +n = n frames dropped, -n = n repeated
  int channelSlip = 0;     // received channel - expected channel: samples shifted inside frames

  // One line for a test failure message.
  std::string Describe() const;
};

CounterCheck CheckCounterFrames(std::span<const int32_t> interleaved, const CounterPattern& pattern,
                                const CounterCheckOptions& options = {});
CounterCheck CheckCounterFrames16(std::span<const int16_t> interleaved, const CounterPattern& pattern,
                                  const CounterCheckOptions& options = {});

}  // namespace ktest
