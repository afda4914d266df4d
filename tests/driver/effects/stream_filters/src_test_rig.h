// A host for the sample-rate converter in tests: owns the output ring and its
// descriptor, feeds interleaved integer or float stereo in chosen block
// sizes, and collects everything the converter writes into the ring.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <ksim/pool.h>

#include <string>

#include "driver/effects/stream_filters/sample_rate_converter.h"
#include "tests/support/signal_generators.h"

namespace srctest {

inline constexpr ULONG kRates[] = {8000, 44100, 48000, 96000, 192000};

// Live pool blocks allocated since `mark` whose tag reads `name` in memory.
inline size_t LiveBlocksTagged(const std::string& name, uint64_t mark) {
  size_t blocks = 0;
  for (const ksim::PoolTagUsage& usage : ksim::LivePoolByTag(mark)) {
    if (ksim::PoolTagName(usage.tag) == name) blocks += usage.blocks;
  }
  return blocks;
}

struct SrcFormat {
  ULONG inputRate;
  ULONG inputBits;
  ULONG ringRate;
  ULONG ringBits;
  ULONG ringFrames;
};

inline void StoreSample(uint8_t* p, ULONG bits, int32_t v) {
  for (ULONG b = 0; b < bits / 8; ++b) p[b] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b));
}

inline int32_t LoadSample(const uint8_t* p, ULONG bits) {
  uint32_t u = 0;
  for (ULONG b = 0; b < bits / 8; ++b) u |= static_cast<uint32_t>(p[b]) << (8 * b);
  const int shift = 32 - static_cast<int>(bits);
  return static_cast<int32_t>(u << shift) >> shift;
}

// Interleaved samples as the converter reads them (16, 24 packed or 32 bits).
inline std::vector<uint8_t> Encode(const std::vector<int32_t>& samples, ULONG bits) {
  std::vector<uint8_t> bytes(samples.size() * bits / 8);
  for (size_t i = 0; i < samples.size(); ++i) StoreSample(&bytes[i * bits / 8], bits, samples[i]);
  return bytes;
}

class SrcRig {
 public:
  explicit SrcRig(const SrcFormat& f) : format_(f), ringBytes_(f.ringFrames * f.ringBits / 8 * 2, 0xA5) {
    ring_.Base = ringBytes_.data();
    ring_.Size = static_cast<LONG>(ringBytes_.size());
    ring_.WriteOffset = 0;
    ring_.Format.wFormatTag = WAVE_FORMAT_PCM;
    ring_.Format.nChannels = 2;
    ring_.Format.nSamplesPerSec = f.ringRate;
    ring_.Format.nBlockAlign = static_cast<WORD>(f.ringBits / 8 * 2);
    ring_.Format.nAvgBytesPerSec = f.ringRate * ring_.Format.nBlockAlign;
    ring_.Format.wBitsPerSample = static_cast<WORD>(f.ringBits);
    ring_.Format.cbSize = 0;
  }
  ~SrcRig() {
    if (filter_ != nullptr) filter_->Release();
  }
  SrcRig(const SrcRig&) = delete;
  SrcRig& operator=(const SrcRig&) = delete;

  SrcConfig Config() {
    SrcConfig config{};
    config.Ring = &ring_;
    config.InputFormat.wf.wFormatTag = WAVE_FORMAT_PCM;
    config.InputFormat.wf.nChannels = 2;
    config.InputFormat.wf.nSamplesPerSec = format_.inputRate;
    config.InputFormat.wf.nBlockAlign = static_cast<WORD>(format_.inputBits / 8 * 2);
    config.InputFormat.wf.nAvgBytesPerSec = format_.inputRate * config.InputFormat.wf.nBlockAlign;
    config.InputFormat.wBitsPerSample = static_cast<WORD>(format_.inputBits);
    return config;
  }

  // Create and Set (with the record and ring changed by `spoil` first, and
  // `size` bytes given); the status of whichever failed.
  using Spoiler = std::function<void(SrcConfig&, PcmRingDescriptor&)>;
  NTSTATUS Open(const Spoiler& spoil = {}, ULONG size = sizeof(SrcConfig)) {
    NTSTATUS status = filter_ != nullptr ? STATUS_SUCCESS : CSampleRateConverter::Create(&filter_, nullptr);
    if (!NT_SUCCESS(status)) return status;
    SrcConfig config = Config();
    if (spoil) spoil(config, ring_);
    return filter_->Set(&config, size);
  }

  IParameterBlock* filter() { return filter_; }
  CSampleRateConverter* converter() { return static_cast<CSampleRateConverter*>(filter_); }
  PcmRingDescriptor& ring() { return ring_; }
  std::vector<uint8_t>& ringBytes() { return ringBytes_; }
  ULONG ringFrameBytes() const { return format_.ringBits / 8 * 2; }

  // One Process call; the frames it added to the ring are appended to output().
  NTSTATUS Process(const uint8_t* input, ULONG frames) {
    const ULONG before = ring_.WriteOffset;
    NTSTATUS status = filter_->Process(const_cast<uint8_t*>(input), frames);
    Collect(before, ring_.WriteOffset);
    return status;
  }

  // Feeds interleaved input samples in blocks whose sizes `nextBlock` picks.
  void Feed(const std::vector<int32_t>& interleaved, const std::function<ULONG()>& nextBlock) {
    const std::vector<uint8_t> bytes = Encode(interleaved, format_.inputBits);
    const size_t frames = interleaved.size() / 2;
    const size_t frameBytes = format_.inputBits / 8 * 2;
    size_t done = 0;
    while (done < frames) {
      ULONG n = nextBlock();
      if (n > frames - done) n = static_cast<ULONG>(frames - done);
      ASSERT_EQ(Process(bytes.data() + done * frameBytes, n), STATUS_SUCCESS);
      done += n;
    }
  }
  void Feed(const std::vector<int32_t>& interleaved, ULONG blockFrames) {
    Feed(interleaved, [blockFrames] { return blockFrames; });
  }

  // Collected ring output, interleaved, sign-extended.
  std::vector<int32_t>& output() { return output_; }

 private:
  void Collect(ULONG from, ULONG to) {
    const ULONG size = static_cast<ULONG>(ring_.Size);
    const ULONG sampleBytes = format_.ringBits / 8;
    for (ULONG pos = from; pos != to; pos = (pos + sampleBytes) % size) {
      output_.push_back(LoadSample(&ringBytes_[pos], format_.ringBits));
    }
  }

  SrcFormat format_;
  std::vector<uint8_t> ringBytes_;
  PcmRingDescriptor ring_{};
  IParameterBlock* filter_ = nullptr;
  std::vector<int32_t> output_;
};

// Float stereo at the converter's 16-bit scale through a 32-bit input and a
// 32-bit ring (resolution 1/65536 of a 16-bit step), in blocks of 2 ms.
inline std::vector<ktest::Signal> ConvertFloat(ULONG inRate, ULONG outRate, const std::vector<ktest::Signal>& in) {
  const ULONG ringFrames = outRate / 25;  // 40 ms
  SrcRig rig({inRate, 32, outRate, 32, ringFrames});
  EXPECT_EQ(rig.Open(), STATUS_SUCCESS);
  std::vector<int32_t> interleaved(in[0].size() * 2);
  for (size_t i = 0; i < in[0].size(); ++i) {
    for (int c = 0; c < 2; ++c) interleaved[2 * i + c] = static_cast<int32_t>(std::lround(in[c][i] * 65536.0));
  }
  rig.Feed(interleaved, inRate / 500);
  std::vector<ktest::Signal> out(2, ktest::Signal(rig.output().size() / 2));
  for (size_t i = 0; i < out[0].size(); ++i) {
    for (int c = 0; c < 2; ++c) out[c][i] = rig.output()[2 * i + c] / 65536.0;
  }
  return out;
}

}  // namespace srctest
