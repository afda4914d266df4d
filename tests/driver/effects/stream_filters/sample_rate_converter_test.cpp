// CSampleRateConverter as the stream hosts use it: which set-ups it takes
// and refuses, byte-exact rings at equal rates, exact frame counts and
// unbroken streams over long runs in uneven blocks, clipping per ring width,
// and its pool blocks with failures injected at every allocation.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "tests/driver/effects/stream_filters/src_test_rig.h"
#include "tests/support/counter_pattern.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"

namespace {

using srctest::LiveBlocksTagged;
using srctest::SrcFormat;
using srctest::SrcRig;

// The stages each rate pair runs, first stage first: "2u" is 1:2, "147d" is
// 48000 to 44100, and so on. Empty: equal rates; absent: no conversion.
struct Chain {
  ULONG in;
  ULONG out;
  std::vector<std::string> stages;
};
const std::vector<Chain> kChains = {
    {8000, 48000, {"6u"}},           {8000, 44100, {"6u", "147d"}},   {44100, 48000, {"147u"}},
    {44100, 96000, {"147u", "2u"}},  {44100, 192000, {"147u", "4u"}}, {48000, 44100, {"147d"}},
    {48000, 96000, {"2u"}},          {48000, 192000, {"4u"}},         {96000, 192000, {"2u"}},
    {96000, 48000, {"2d"}},          {96000, 44100, {"2d", "147d"}},  {192000, 96000, {"2d"}},
    {192000, 48000, {"4d"}},         {192000, 44100, {"4d", "147d"}},
};

std::string ChainName(const Chain& c) { return std::to_string(c.in) + "to" + std::to_string(c.out); }
void PrintTo(const Chain& c, std::ostream* os) { *os << ChainName(c); }

// Output frames a stage has written once it has taken T input frames in all:
// 1:L gives L per input; L:1 one for every L inputs, the first at input 0;
// the 147/160 stages one output per 147/160 (160/147) input, the first at input 0.
uint64_t StageFrames(const std::string& stage, uint64_t t) {
  if (stage == "2u") return 2 * t;
  if (stage == "4u") return 4 * t;
  if (stage == "6u") return 6 * t;
  if (stage == "2d") return (t + 1) / 2;
  if (stage == "4d") return (t + 3) / 4;
  if (stage == "6d") return (t + 5) / 6;
  if (stage == "147u") return (160 * t + 146) / 147;
  return (147 * t + 159) / 160;  // 147d
}

uint64_t ChainFrames(const Chain& c, uint64_t t) {
  for (const std::string& stage : c.stages) t = StageFrames(stage, t);
  return t;
}

const char* StageTag(const std::string& stage) {
  switch (stage[0]) {
    case '2': return "SRC3";
    case '4': return "SRC4";
    case '6': return "SRC7";
    default: return "SRC5";
  }
}

std::vector<int32_t> StereoSine(double hz, double rate, size_t frames, double amplitude) {
  const ktest::Signal s = ktest::Sine(hz, rate, frames, amplitude);
  std::vector<int32_t> out(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    out[2 * i] = static_cast<int32_t>(std::lround(s[i]));
    out[2 * i + 1] = static_cast<int32_t>(std::lround(-s[i] / 2));
  }
  return out;
}

class SampleRateConverterTest : public ktest::KernelTest {};

// ---- Set-up -----------------------------------------------------------------------------------

TEST_F(SampleRateConverterTest, TakesEveryPairItHasAChainForAndRefusesTheRest) {
  for (ULONG in : srctest::kRates) {
    for (ULONG out : srctest::kRates) {
      bool hasChain = in == out;
      for (const Chain& c : kChains) hasChain |= c.in == in && c.out == out;
      const uint64_t mark = ksim::PoolMark();
      SrcRig rig({in, 16, out, 16, 1024});
      const NTSTATUS status = rig.Open();
      EXPECT_EQ(status, hasChain ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED) << in << " to " << out;
      if (!hasChain) {
        // Nothing is built, and the converter will not pretend to run.
        EXPECT_EQ(ksim::LivePoolBlocks(mark), 1u) << in << " to " << out;
        std::vector<int16_t> block(64, 100);
        EXPECT_EQ(rig.Process(reinterpret_cast<uint8_t*>(block.data()), 32), STATUS_INVALID_DEVICE_REQUEST);
        EXPECT_EQ(rig.ring().WriteOffset, 0u);
      }
    }
  }
}

TEST_F(SampleRateConverterTest, RefusesMalformedRecordsAndRings) {
  struct Case {
    const char* what;
    SrcRig::Spoiler spoil;
    ULONG size;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"short record", {}, 23, STATUS_INSUFFICIENT_RESOURCES},
      {"no ring", [](SrcConfig& c, PcmRingDescriptor&) { c.Ring = nullptr; }, 24, STATUS_INVALID_PARAMETER},
      {"no ring memory", [](SrcConfig&, PcmRingDescriptor& r) { r.Base = nullptr; }, 24, STATUS_INVALID_PARAMETER},
      {"empty ring", [](SrcConfig&, PcmRingDescriptor& r) { r.Size = 0; }, 24, STATUS_INVALID_PARAMETER},
      {"negative ring", [](SrcConfig&, PcmRingDescriptor& r) { r.Size = -4096; }, 24, STATUS_INVALID_PARAMETER},
      {"part frame", [](SrcConfig&, PcmRingDescriptor& r) { r.Size -= 2; }, 24, STATUS_INVALID_PARAMETER},
      {"offset past end", [](SrcConfig&, PcmRingDescriptor& r) { r.WriteOffset = r.Size; }, 24,
       STATUS_INVALID_PARAMETER},
      {"offset mid-frame", [](SrcConfig&, PcmRingDescriptor& r) { r.WriteOffset = 2; }, 24,
       STATUS_INVALID_PARAMETER},
      {"input rate", [](SrcConfig& c, PcmRingDescriptor&) { c.InputFormat.wf.nSamplesPerSec = 22050; }, 24,
       STATUS_INSUFFICIENT_RESOURCES},
      {"ring rate", [](SrcConfig&, PcmRingDescriptor& r) { r.Format.nSamplesPerSec = 88200; }, 24,
       STATUS_NOT_SUPPORTED},
      {"input width", [](SrcConfig& c, PcmRingDescriptor&) { c.InputFormat.wBitsPerSample = 8; }, 24,
       STATUS_NOT_SUPPORTED},
      {"ring width", [](SrcConfig&, PcmRingDescriptor& r) { r.Format.wBitsPerSample = 20; }, 24,
       STATUS_NOT_SUPPORTED},
      {"mono input", [](SrcConfig& c, PcmRingDescriptor&) { c.InputFormat.wf.nChannels = 1; }, 24,
       STATUS_NOT_SUPPORTED},
      {"six-channel ring", [](SrcConfig&, PcmRingDescriptor& r) { r.Format.nChannels = 6; }, 24,
       STATUS_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    const uint64_t mark = ksim::PoolMark();
    SrcRig rig({48000, 16, 96000, 16, 1024});
    EXPECT_EQ(rig.Open(c.spoil, c.size), c.status) << c.what;
    EXPECT_EQ(ksim::LivePoolBlocks(mark), 1u) << c.what << ": only the converter itself";
  }
  IParameterBlock* filter = nullptr;
  ASSERT_EQ(CSampleRateConverter::Create(&filter, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(filter->Set(nullptr, 24), STATUS_INVALID_PARAMETER);
  filter->Release();
}

// The set-up it has is confirmed; any other is refused.
TEST_F(SampleRateConverterTest, ASecondSetUpIsRefusedAndTheFirstKeepsConverting) {
  SrcRig rig({44100, 16, 48000, 16, 2048});
  ASSERT_EQ(rig.Open(), STATUS_SUCCESS);
  SrcRig other({48000, 16, 96000, 16, 2048});
  SrcConfig second = other.Config();
  EXPECT_EQ(rig.filter()->Set(&second, sizeof(second)), STATUS_INVALID_DEVICE_REQUEST);
  SrcConfig same = rig.Config();
  EXPECT_EQ(rig.filter()->Set(&same, sizeof(same)), STATUS_SUCCESS);
  SrcConfig wider = same;
  wider.InputFormat.wBitsPerSample = 24;
  EXPECT_EQ(rig.filter()->Set(&wider, sizeof(wider)), STATUS_INVALID_DEVICE_REQUEST);
  rig.Feed(std::vector<int32_t>(2 * 441, 1000), 441);
  EXPECT_EQ(rig.output().size(), 2u * 480);
}

// ---- Equal rates ------------------------------------------------------------------------------

TEST_F(SampleRateConverterTest, EqualRatesAndWidthsCopyTheBytesSplitAtTheRingEnd) {
  for (const ULONG bits : {16u, 24u, 32u}) {
    SrcRig rig({48000, bits, 48000, bits, 100});
    ASSERT_EQ(rig.Open(), STATUS_SUCCESS);
    const ULONG frameBytes = rig.ringFrameBytes();
    rig.ring().WriteOffset = 90 * frameBytes;
    std::vector<uint8_t> input(20 * frameBytes);
    std::mt19937 rng(bits);
    for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(rig.filter()->Process(input.data(), 20), STATUS_SUCCESS);
    EXPECT_EQ(rig.ring().WriteOffset, 10 * frameBytes);
    const uint8_t* ring = rig.ringBytes().data();
    EXPECT_TRUE(std::equal(input.begin(), input.begin() + 10 * frameBytes, ring + 90 * frameBytes)) << bits;
    EXPECT_TRUE(std::equal(input.begin() + 10 * frameBytes, input.end(), ring)) << bits;
    EXPECT_EQ(ring[10 * frameBytes], 0xA5) << "nothing written past the new offset";
  }
}

TEST_F(SampleRateConverterTest, EqualRatesConvertTheWidthByItsTopBits) {
  struct Case {
    ULONG inBits, ringBits;
    int32_t in, expected;
  };
  const Case cases[] = {
      {16, 24, 0x1234, 0x123400},     {16, 24, -2, -512},
      {16, 32, 0x1234, 0x12340000},   {16, 32, -32768, INT_MIN},
      {24, 16, 0x123456, 0x1234},     {24, 16, -1, -1},
      {24, 32, 0x123456, 0x12345600}, {24, 32, -8388608, INT_MIN},
      {32, 16, 0x12345678, 0x1234},   {32, 16, -0x12345678, -0x1235},  // truncation, not rounding
      {32, 24, 0x12345678, 0x123456}, {32, 24, INT_MIN, -8388608},
  };
  for (const Case& c : cases) {
    SrcRig rig({44100, c.inBits, 44100, c.ringBits, 16});
    ASSERT_EQ(rig.Open(), STATUS_SUCCESS);
    const std::vector<uint8_t> frame = srctest::Encode({c.in, c.in}, c.inBits);
    ASSERT_EQ(rig.Process(frame.data(), 1), STATUS_SUCCESS);
    ASSERT_EQ(rig.output().size(), 2u);
    EXPECT_EQ(rig.output()[0], c.expected) << c.inBits << " to " << c.ringBits << ": " << c.in;
    EXPECT_EQ(rig.output()[1], c.expected);
  }
}

TEST_F(SampleRateConverterTest, TwentyFourBitFrameEndingAtTheRingEndWrapsTheNext) {
  SrcRig rig({48000, 16, 48000, 24, 10});
  ASSERT_EQ(rig.Open(), STATUS_SUCCESS);
  rig.ring().WriteOffset = 54;
  const std::vector<uint8_t> frames = srctest::Encode({0x0102, 0x0304, 0x0506, 0x0708}, 16);
  ASSERT_EQ(rig.filter()->Process(const_cast<uint8_t*>(frames.data()), 2), STATUS_SUCCESS);
  const std::vector<uint8_t>& ring = rig.ringBytes();
  EXPECT_EQ(std::vector<uint8_t>(ring.begin() + 54, ring.end()), (std::vector<uint8_t>{0, 2, 1, 0, 4, 3}));
  EXPECT_EQ(std::vector<uint8_t>(ring.begin(), ring.begin() + 6), (std::vector<uint8_t>{0, 6, 5, 0, 8, 7}));
  EXPECT_EQ(rig.ring().WriteOffset, 6u);
}

TEST_F(SampleRateConverterTest, LongEqualRateRunsKeepEveryFrameInOrder) {
  const std::pair<ULONG, ULONG> widths[] = {{16, 16}, {16, 24}, {16, 32}, {24, 24}, {24, 32}, {32, 32}};
  for (const auto& [inBits, ringBits] : widths) {
    SrcRig rig({96000, inBits, 96000, ringBits, 512});
    ASSERT_EQ(rig.Open(), STATUS_SUCCESS);
    const ktest::CounterPattern pattern{2, static_cast<int>(inBits), 0};
    std::mt19937 rng(inBits * 100 + ringBits);
    rig.Feed(ktest::MakeCounterFrames(pattern, 30000), [&] { return 1 + rng() % 512; });
    std::vector<int32_t> back(rig.output().size());
    for (size_t i = 0; i < back.size(); ++i) back[i] = rig.output()[i] >> (ringBits - inBits);
    ASSERT_EQ(back.size(), 2u * 30000);
    const ktest::CounterCheck check = ktest::CheckCounterFrames(back, pattern);
    EXPECT_TRUE(check.ok) << inBits << " to " << ringBits << ": " << check.Describe();
  }
}

TEST_F(SampleRateConverterTest, ACallLongerThanTheRingLeavesItsNewestRingfulInPlace) {
  SrcRig rig({48000, 16, 48000, 16, 64});
  ASSERT_EQ(rig.Open(), STATUS_SUCCESS);
  rig.ring().WriteOffset = 10 * 4;
  const ktest::CounterPattern pattern{2, 16, 0};
  const std::vector<uint8_t> input = srctest::Encode(ktest::MakeCounterFrames(pattern, 71), 16);
  ASSERT_EQ(rig.filter()->Process(const_cast<uint8_t*>(input.data()), 71), STATUS_SUCCESS);
  EXPECT_EQ(rig.ring().WriteOffset, (10 + 71) % 64 * 4u);
  for (int i = 0; i < 64; ++i) {
    const int slot = (10 + 7 + i) % 64;
    EXPECT_EQ(srctest::LoadSample(&rig.ringBytes()[slot * 4], 16), ktest::CounterSample(pattern, 7 + i, 0)) << i;
  }
  EXPECT_EQ(rig.converter()->GetDroppedFrames(), 7u);
}

TEST_F(SampleRateConverterTest, NoInputBufferMeansSilence) {
  for (const ULONG out : {48000u, 96000u}) {
    SrcRig rig({48000, 16, out, 32, 1024});
    ASSERT_EQ(rig.Open(), STATUS_SUCCESS);
    ASSERT_EQ(rig.Process(nullptr, 100), STATUS_SUCCESS);
    EXPECT_EQ(rig.output(), std::vector<int32_t>(2 * 100 * (out / 48000), 0)) << out;
  }
}

// ---- Conversion -------------------------------------------------------------------------------

TEST_F(SampleRateConverterTest, ConstantInputDoubledSettlesAtTheFilterGain) {
  SrcRig rig({48000, 16, 96000, 16, 960});
  ASSERT_EQ(rig.Open(), STATUS_SUCCESS);
  rig.Feed(std::vector<int32_t>(2 * 400, 1000), 96);
  ASSERT_EQ(rig.output().size(), 2u * 800);
  // From output frame 64 every tap sees the input: 2 x 0.50050 x 1000.
  for (size_t i = 2 * 64; i < rig.output().size(); ++i) ASSERT_EQ(rig.output()[i], 1001) << i / 2;
}

TEST_F(SampleRateConverterTest, FourHundredFortyOneFramesBecomeFourHundredEighty) {
  SrcRig rig({44100, 16, 48000, 16, 2048});
  ASSERT_EQ(rig.Open(), STATUS_SUCCESS);
  rig.Feed(std::vector<int32_t>(2 * 441, 0), 441);
  EXPECT_EQ(rig.output().size(), 2u * 480);
  rig.Feed(std::vector<int32_t>(2 * 441, 0), 147);  // the phase runs on across calls
  EXPECT_EQ(rig.output().size(), 2u * 960);
}

TEST_F(SampleRateConverterTest, EveryInputWidthGivesTheSameSignal) {
  const std::vector<int32_t> sine = StereoSine(1000, 48000, 4800, 10000);
  std::vector<int32_t> reference;
  for (const ULONG bits : {16u, 24u, 32u}) {
    SrcRig rig({48000, bits, 96000, 32, 4096});
    ASSERT_EQ(rig.Open(), STATUS_SUCCESS);
    std::vector<int32_t> scaled(sine.size());
    for (size_t i = 0; i < sine.size(); ++i) scaled[i] = sine[i] * (1 << (bits - 16));
    rig.Feed(scaled, 96);
    if (reference.empty()) reference = rig.output();
    EXPECT_EQ(rig.output(), reference) << bits << "-bit input";
  }
}

TEST_F(SampleRateConverterTest, RingWidthsClipAtFullScale) {
  struct Case {
    ULONG ringBits;
    int32_t positive, negative;
  };
  for (const Case& c : {Case{16, 32767, -32768}, Case{24, 8388607, -8388608}, Case{32, INT_MAX, -INT_MAX}}) {
    SrcRig rig({48000, 16, 96000, c.ringBits, 960});
    ASSERT_EQ(rig.Open(), STATUS_SUCCESS);
    std::vector<int32_t> input(2 * 200);
    for (size_t i = 0; i < 200; ++i) {
      input[2 * i] = 32767;
      input[2 * i + 1] = -32768;
    }
    rig.Feed(input, 50);
    // The filter's DC gain (1.001) takes a full-scale input past full scale.
    for (size_t i = 64; i < 400; ++i) {
      ASSERT_EQ(rig.output()[2 * i], c.positive) << c.ringBits << " bits, frame " << i;
      ASSERT_EQ(rig.output()[2 * i + 1], c.negative) << c.ringBits << " bits, frame " << i;
    }
  }
}

TEST_F(SampleRateConverterTest, ResetStartsTheStagesAfresh) {
  SrcRig fresh({48000, 16, 96000, 16, 960});
  SrcRig reused({48000, 16, 96000, 16, 960});
  ASSERT_EQ(fresh.Open(), STATUS_SUCCESS);
  ASSERT_EQ(reused.Open(), STATUS_SUCCESS);
  reused.Feed(StereoSine(3000, 48000, 1000, 20000), 96);
  ASSERT_EQ(reused.filter()->Reset(), STATUS_SUCCESS);
  reused.output().clear();
  const std::vector<int32_t> step(2 * 300, 1000);
  fresh.Feed(step, 96);
  reused.Feed(step, 96);
  EXPECT_EQ(reused.output(), fresh.output());
}

TEST_F(SampleRateConverterTest, MoreInputThanOneCallTakesKeepsTheNewest) {
  SrcRig whole({48000, 16, 96000, 16, 200});
  SrcRig tail({48000, 16, 96000, 16, 200});
  ASSERT_EQ(whole.Open(), STATUS_SUCCESS);
  ASSERT_EQ(tail.Open(), STATUS_SUCCESS);
  const ULONG capacity = static_cast<ULONG>(whole.converter()->GetInputCapacity());
  ASSERT_GT(capacity, 0u);
  const std::vector<int32_t> input = StereoSine(1000, 48000, capacity + 10, 20000);
  whole.Feed(input, capacity + 10);
  tail.Feed(std::vector<int32_t>(input.begin() + 20, input.end()), capacity);
  EXPECT_EQ(whole.converter()->GetDroppedFrames(), 10u);
  EXPECT_EQ(whole.output(), tail.output());
}

TEST_F(SampleRateConverterTest, ARingTheHostBrokeIsNotWritten) {
  SrcRig rig({48000, 16, 96000, 16, 256});
  ASSERT_EQ(rig.Open(), STATUS_SUCCESS);
  std::vector<int16_t> block(2 * 64, 1000);
  for (const ULONG offset : {256u * 4, 2u}) {
    rig.ring().WriteOffset = offset;
    EXPECT_EQ(rig.filter()->Process(block.data(), 64), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(rig.ring().WriteOffset, offset);
  }
  EXPECT_EQ(rig.ringBytes(), std::vector<uint8_t>(256 * 4, 0xA5));
}

// ---- Per chain --------------------------------------------------------------------------------

class ChainTest : public ktest::KernelTest, public ::testing::WithParamInterface<Chain> {};

// Uneven blocks against even ones: the same samples, and after every call
// exactly as many frames as the rate ratio gives for the input so far.
TEST_P(ChainTest, LongRunsInUnevenBlocksCountEveryFrameAndChangeNoSample) {
  const Chain& chain = GetParam();
  const size_t frames = chain.in;  // one second
  const std::vector<int32_t> input = StereoSine(997, chain.in, frames, 20000);
  SrcRig even({chain.in, 16, chain.out, 16, chain.out / 25});
  SrcRig uneven({chain.in, 16, chain.out, 16, chain.out / 25});
  ASSERT_EQ(even.Open(), STATUS_SUCCESS);
  ASSERT_EQ(uneven.Open(), STATUS_SUCCESS);
  const ULONG capacity = static_cast<ULONG>(even.converter()->GetInputCapacity());
  even.Feed(input, capacity / 2);

  std::mt19937 rng(chain.in ^ chain.out);
  const std::vector<uint8_t> bytes = srctest::Encode(input, 16);
  uint64_t fed = 0;
  while (fed < frames) {
    const ULONG n = std::min<ULONG>(1 + rng() % (capacity / 2), static_cast<ULONG>(frames - fed));
    ASSERT_EQ(uneven.Process(bytes.data() + 4 * fed, n), STATUS_SUCCESS);
    fed += n;
    ASSERT_EQ(uneven.output().size() / 2, ChainFrames(chain, fed)) << "after " << fed << " input frames";
  }
  EXPECT_EQ(uneven.output(), even.output());
  EXPECT_EQ(uneven.converter()->GetDroppedFrames(), 0u);
}

TEST_P(ChainTest, BuildsItsStagesUnderTheirTagsAndFreesThemAll) {
  const Chain& chain = GetParam();
  const uint64_t mark = ksim::PoolMark();
  {
    SrcRig rig({chain.in, 16, chain.out, 16, 4096});
    ASSERT_EQ(rig.Open(), STATUS_SUCCESS);
    EXPECT_EQ(LiveBlocksTagged("SRC1", mark), 1u);
    EXPECT_EQ(LiveBlocksTagged("SRC2", mark), 1u);
    EXPECT_EQ(LiveBlocksTagged("SRC6", mark), 2 * chain.stages.size());
    for (const char* tag : {"SRC3", "SRC4", "SRC5", "SRC7"}) {
      size_t expected = 0;
      for (const std::string& stage : chain.stages) expected += std::string(StageTag(stage)) == tag;
      EXPECT_EQ(LiveBlocksTagged(tag, mark), expected) << tag;
    }
  }
  EXPECT_EQ(ksim::LivePoolBlocks(mark), 0u);
}

// Every allocation of Create and Set fails in turn: each failure is reported,
// leaves nothing half built, and a second Set then builds the converter.
TEST_P(ChainTest, AFailureAtAnyAllocationIsReportedAndLeavesNothingBehind) {
  const Chain& chain = GetParam();
  const uint64_t allocations = 2 + 3 * chain.stages.size();  // object, planes, per stage: itself and two buffers
  for (uint64_t nth = 1; nth <= allocations + 1; ++nth) {
    const uint64_t mark = ksim::PoolMark();
    {
      SrcRig rig({chain.in, 16, chain.out, 16, 2048});
      ksim::FailNthAllocation(nth);
      const NTSTATUS status = rig.Open();
      ksim::ClearPoolFaults();
      if (nth > allocations) {
        EXPECT_EQ(status, STATUS_SUCCESS) << "every allocation was counted";
        break;
      }
      EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << nth;
      EXPECT_EQ(ksim::LivePoolBlocks(mark), nth == 1 ? 0u : 1u) << "allocation " << nth;
      if (nth == 1) continue;
      ASSERT_EQ(rig.Open(), STATUS_SUCCESS) << "allocation " << nth;
      rig.Feed(std::vector<int32_t>(2 * chain.in / 100, 500), chain.in / 100);
      EXPECT_EQ(rig.output().size() / 2, ChainFrames(chain, chain.in / 100)) << "allocation " << nth;
    }
    EXPECT_EQ(ksim::LivePoolBlocks(mark), 0u) << "allocation " << nth;
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainTest, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return ChainName(info.param); });

}  // namespace
