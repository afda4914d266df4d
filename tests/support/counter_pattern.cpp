// Counter patterns and their checker.
#include "tests/support/counter_pattern.h"

#include <cstdio>
#include <stdexcept>

namespace ktest {
namespace {

void Validate(const CounterPattern& p) {
  if (p.channels < 1 || p.channels > 15) throw std::invalid_argument("counter pattern: 1..15 channels");
  if (p.bits != 16 && p.bits != 24 && p.bits != 32) {
    throw std::invalid_argument("counter pattern: bits must be 16, 24 or 32");
  }
}

int FrameBits(const CounterPattern& p) { return p.bits - 4; }
uint64_t FrameMask(const CounterPattern& p) { return (uint64_t{1} << FrameBits(p)) - 1; }

struct Decoded {
  bool valid = false;
  int channel = 0;
  uint64_t frame = 0;
};

Decoded Decode(const CounterPattern& p, int32_t sample) {
  const int64_t lo = -(int64_t{1} << (p.bits - 1));
  const int64_t hi = (int64_t{1} << (p.bits - 1)) - 1;
  Decoded d;
  if (sample < lo || sample > hi) return d;
  const uint64_t u = static_cast<uint64_t>(static_cast<uint32_t>(sample)) & ((uint64_t{1} << p.bits) - 1);
  const int field = static_cast<int>(u >> FrameBits(p));
  d.channel = field - 1;
  d.frame = u & FrameMask(p);
  d.valid = field >= 1 && field <= p.channels;
  return d;
}

std::string Hex(int32_t v, int bits) {
  char text[16];
  const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  std::snprintf(text, sizeof text, "0x%0*X", bits / 4, static_cast<unsigned>(static_cast<uint32_t>(v) & mask));
  return text;
}

}  // namespace

int32_t CounterSample(const CounterPattern& p, uint64_t frame, int channel) {
  Validate(p);
  if (channel < 0 || channel >= p.channels) throw std::invalid_argument("counter pattern: channel out of range");
  int64_t u = static_cast<int64_t>((static_cast<uint64_t>(channel + 1) << FrameBits(p)) | (frame & FrameMask(p)));
  if (u >= (int64_t{1} << (p.bits - 1))) u -= int64_t{1} << p.bits;
  return static_cast<int32_t>(u);
}

std::vector<int32_t> MakeCounterFrames(const CounterPattern& p, size_t frames) {
  Validate(p);
  std::vector<int32_t> out(frames * static_cast<size_t>(p.channels));
  for (size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < p.channels; ++c) {
      out[f * static_cast<size_t>(p.channels) + static_cast<size_t>(c)] = CounterSample(p, p.firstFrame + f, c);
    }
  }
  return out;
}

std::vector<int16_t> MakeCounterFrames16(const CounterPattern& p, size_t frames) {
  if (p.bits != 16) throw std::invalid_argument("MakeCounterFrames16: pattern must be 16-bit");
  const std::vector<int32_t> wide = MakeCounterFrames(p, frames);
  return std::vector<int16_t>(wide.begin(), wide.end());
}

CounterCheck CheckCounterFrames(std::span<const int32_t> in, const CounterPattern& p,
                                const CounterCheckOptions& options) {
  Validate(p);
  CounterCheck r;
  r.bits = p.bits;
  const size_t channels = static_cast<size_t>(p.channels);
  if (in.size() % channels != 0) {
    r.ok = false;
    r.problem = "received " + std::to_string(in.size()) + " samples, not a whole number of " +
                std::to_string(channels) + "-channel frames";
    return r;
  }
  const size_t frames = in.size() / channels;

  size_t start = 0;
  if (options.skipLeadingSilence) {
    for (; start < frames; ++start) {
      bool silent = true;
      for (size_t c = 0; c < channels; ++c) silent &= in[start * channels + c] == 0;
      if (!silent) break;
    }
  }
  r.leadingSilentFrames = start;
  r.framesChecked = frames - start;

  uint64_t first = p.firstFrame;
  if (options.syncToFirstFrame && start < frames) {
    const Decoded d = Decode(p, in[start * channels]);
    if (d.valid && d.channel == 0) first = d.frame;
  }

  for (size_t f = start; f < frames; ++f) {
    const uint64_t counter = first + (f - start);
    for (size_t c = 0; c < channels; ++c) {
      const int32_t expected = CounterSample(p, counter, static_cast<int>(c));
      const int32_t actual = in[f * channels + c];
      if (actual == expected) continue;
      ++r.mismatchedSamples;
      if (!r.ok) continue;
      r.ok = false;
      r.frame = f;
      r.channel = static_cast<int>(c);
      r.expected = expected;
      r.actual = actual;
      const Decoded d = Decode(p, actual);
      r.decodable = d.valid;
      if (d.valid) {
        const uint64_t period = FrameMask(p) + 1;
        int64_t slip = static_cast<int64_t>((d.frame - (counter & FrameMask(p))) & FrameMask(p));
        if (slip >= static_cast<int64_t>(period / 2)) slip -= static_cast<int64_t>(period);
        r.frameSlip = slip;
        r.channelSlip = d.channel - static_cast<int>(c);
      }
    }
  }
  return r;
}

CounterCheck CheckCounterFrames16(std::span<const int16_t> in, const CounterPattern& p,
                                  const CounterCheckOptions& options) {
  const std::vector<int32_t> wide(in.begin(), in.end());
  return CheckCounterFrames(wide, p, options);
}

std::string CounterCheck::Describe() const {
  if (!problem.empty()) return problem;
  if (ok) return "counter pattern intact over " + std::to_string(framesChecked) + " frames";
  std::string text = "first mismatch at frame " + std::to_string(frame) + " channel " + std::to_string(channel) +
                     ": expected " + Hex(expected, bits) + ", got " + Hex(actual, bits);
  if (!decodable) {
    text += " (not a counter sample: corrupt or foreign data)";
  } else {
    if (frameSlip > 0) text += " (" + std::to_string(frameSlip) + " frame(s) dropped)";
    if (frameSlip < 0) text += " (" + std::to_string(-frameSlip) + " frame(s) repeated)";
    if (channelSlip != 0) text += " (channel shifted by " + std::to_string(channelSlip) + ")";
  }
  text += "; " + std::to_string(mismatchedSamples) + " mismatched samples in " + std::to_string(framesChecked) +
          " frames";
  return text;
}

}  // namespace ktest
