// The counter-pattern checker must name the fault a data path makes: a
// dropped or repeated frame, a sample shifted between channels, garbage.
#include "tests/support/counter_pattern.h"

#include <gtest/gtest.h>

namespace ktest {
namespace {

TEST(CounterPatternTest, IntactStreamPassesAcrossTheCounterWrap) {
  for (int bits : {16, 24, 32}) {
    const CounterPattern pattern{6, bits, 4000};  // the 16-bit counter wraps at 4096
    const std::vector<int32_t> frames = MakeCounterFrames(pattern, 5000);
    const CounterCheck check = CheckCounterFrames(frames, pattern);
    EXPECT_TRUE(check.ok) << check.Describe();
    EXPECT_EQ(check.framesChecked, 5000u);
    for (int32_t s : frames) ASSERT_NE(s, 0) << "no sample may look like silence";
  }
  // Every sample distinct within a frame and from frame to frame.
  const CounterPattern p16{2, 16, 0};
  EXPECT_NE(CounterSample(p16, 7, 0), CounterSample(p16, 7, 1));
  EXPECT_NE(CounterSample(p16, 7, 0), CounterSample(p16, 8, 0));
  EXPECT_EQ(CounterSample(p16, 7, 0), CounterSample(p16, 7 + 4096, 0));
}

struct FaultCase {
  const char* name;
  int bits;
  int64_t frameSlip;
  int channelSlip;
  bool decodable;
};

TEST(CounterPatternTest, ReportsTheFirstFaultAndWhatItIs) {
  const FaultCase cases[] = {
      {"dropped", 16, 1, 0, true},   {"dropped three", 24, 3, 0, true}, {"repeated", 16, -1, 0, true},
      {"sample lost", 32, 0, 1, true}, {"corrupt", 16, 0, 0, false},
  };
  for (const FaultCase& c : cases) {
    const CounterPattern pattern{4, c.bits, 10};
    std::vector<int32_t> frames = MakeCounterFrames(pattern, 2000);
    const size_t at = 1234;  // frame where the fault happens
    auto first = frames.begin() + static_cast<std::ptrdiff_t>(at * 4);
    if (c.frameSlip > 0) {
      frames.erase(first, first + c.frameSlip * 4);
    } else if (c.frameSlip < 0) {
      const std::vector<int32_t> previous(first - 4, first);
      frames.insert(first, previous.begin(), previous.end());
    } else if (c.channelSlip != 0) {
      frames.erase(first + 1);  // channel 1's sample lost: the rest moves up one channel
      frames.push_back(0);
    } else {
      first[2] = 0x0123;  // channel field 0: no channel owns this
    }
    const CounterCheck check = CheckCounterFrames(frames, pattern);
    SCOPED_TRACE(std::string(c.name) + ": " + check.Describe());
    ASSERT_FALSE(check.ok);
    EXPECT_TRUE(check.problem.empty());
    EXPECT_EQ(check.frame, at);
    EXPECT_EQ(check.channel, c.frameSlip != 0 ? 0 : c.channelSlip != 0 ? 1 : 2);
    EXPECT_EQ(check.decodable, c.decodable);
    EXPECT_EQ(check.frameSlip, c.frameSlip);
    EXPECT_EQ(check.channelSlip, c.channelSlip);
  }
}

TEST(CounterPatternTest, DescribesADroppedFrame) {
  const CounterPattern pattern{2, 16, 0};
  std::vector<int16_t> frames = MakeCounterFrames16(pattern, 100);
  frames.erase(frames.begin() + 40, frames.begin() + 42);  // frame 20
  const CounterCheck check = CheckCounterFrames16(frames, pattern);
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.frame, 20u);
  EXPECT_EQ(check.Describe(),
            "first mismatch at frame 20 channel 0: expected 0x1014, got 0x1015 (1 frame(s) dropped); "
            "158 mismatched samples in 99 frames");
}

TEST(CounterPatternTest, SkipsLeadingSilenceAndSyncsToTheFirstFrame) {
  const CounterPattern pattern{2, 16, 0};
  CounterPattern late = pattern;
  late.firstFrame = 777;  // the device started mid-stream
  std::vector<int16_t> received(2 * 50, 0);
  const std::vector<int16_t> data = MakeCounterFrames16(late, 300);
  received.insert(received.end(), data.begin(), data.end());

  EXPECT_FALSE(CheckCounterFrames16(received, pattern).ok);
  const CounterCheck check = CheckCounterFrames16(received, pattern, {.syncToFirstFrame = true, .skipLeadingSilence = true});
  EXPECT_TRUE(check.ok) << check.Describe();
  EXPECT_EQ(check.leadingSilentFrames, 50u);
  EXPECT_EQ(check.framesChecked, 300u);

  received.pop_back();
  const CounterCheck partial = CheckCounterFrames16(received, pattern);
  EXPECT_FALSE(partial.ok);
  EXPECT_NE(partial.problem.find("whole number"), std::string::npos);
}

}  // namespace
}  // namespace ktest
