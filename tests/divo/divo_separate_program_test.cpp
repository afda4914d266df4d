// The DIVO client in a separate program over kestrel-host's socket: it finds
// and identifies the device, opens a connection and a render ring mapped into
// its own memory, and its left-only tone reaches the device's left channel.
#include <gtest/gtest.h>
#include <ksim/clock.h>

#include <cmath>

#include "tests/divo/divo_fixture.h"
#include "tests/support/child_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/run_program.h"

namespace divotest {
namespace {

using DivoSeparateProgramTest = DivoTest;

TEST_F(DivoSeparateProgramTest, ToneFromTheProgramsRingArrivesInTheLeftChannel) {
  ktest::ServedMachine served;
  ASSERT_TRUE(served.Serve("/tmp/kestrel-divo-XXXXXX"));
  ktest::ChildProgram program;
  ASSERT_TRUE(program.Start({ktest::ProgramBesideTests(DIVO_PEER_PROGRAM), served.Socket()}));

  const bool playing = program.Line() == "playing";
  if (playing) {
    machine_.Device().ClearOut(0x01);
    ksim::Advance(std::chrono::milliseconds(300));
    const Played played = MeasurePlayed(9600);
    EXPECT_NEAR(played.LeftDb, 20 * std::log10(kToneAmplitude), 1.0);
    EXPECT_LT(played.RightDb, -90.0);
  }
  program.Tell("go");
  program.CloseInput();
  EXPECT_TRUE(playing);
  EXPECT_EQ(program.Wait(), 0) << "the program's failed step";
  served.Stop();
}

}  // namespace
}  // namespace divotest
