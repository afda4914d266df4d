// Waits on another program's work: bounded by host time, never by the
// machine's clock, on which any number of pauses passes in microseconds
// while the machine is idle; a hung program fails the wait with what was
// awaited instead of hanging the test.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/child_program.h"
#include "tests/support/machine_wait.h"

namespace {

using namespace std::chrono_literals;

// Work done on the host's time, as another program's loader thread does it.
TEST(OtherProgramWaitTest, WorkThatTakesHostTimeIsAwaitedWhateverTheMachineClockDoes) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    std::this_thread::sleep_for(300ms);
    done = true;
  });
  EXPECT_TRUE(ktest::WaitForOtherProgram([&] { return done.load(); }));
  worker.join();
}

TEST(OtherProgramWaitTest, AWaitThatNeverEndsFailsAtItsHostLimit) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ktest::WaitForOtherProgram([] { return false; }, {}, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(OtherProgramWaitTest, AProgramsLinesComeWhenItWritesThemAndASilentOneShowsWhatWasAwaited) {
  ktest::ChildProgram program;
  // exec: the kill below ends the sleep itself; a sleep left behind by the
  // shell would hold the test's output open, and CTest would wait its 30 s.
  ASSERT_TRUE(program.Start({"/bin/sh", "-c", "sleep 0.3; echo ready; printf 'last'; read line; exec sleep 30"}));
  EXPECT_EQ(program.Line(), "ready") << "a line that takes host time to come";
  EXPECT_EQ(program.Line(200ms), "<no line within 200 ms>") << "an unfinished line is not a line";
  program.CloseInput();
  EXPECT_EQ(program.Line(200ms), "<no line within 200 ms>");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(program.Wait(200ms), -SIGKILL), "did not end within 200 ms");
}

TEST(OtherProgramWaitTest, AnEndedProgramsLastLinesAndExitCode) {
  ktest::ChildProgram program;
  ASSERT_TRUE(program.Start({"/bin/sh", "-c", "echo one; printf two; exit 3"}));
  EXPECT_EQ(program.Line(), "one");
  EXPECT_EQ(program.Line(), "two") << "the output's end ends its last line";
  EXPECT_EQ(program.Line(), "<ended 3>");
}

}  // namespace
