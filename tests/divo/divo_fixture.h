// Fixture for tests of the DIVO client: a machine with a device and the
// driver started, the test's process as a user-mode program, and helpers
// that read what the device played and the path of its topology filter.
#pragma once
#include <string>
#include <vector>

#include "divo/divo_interfaces.h"
#include "tests/support/win32_fixture.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace divotest {

// A left-only 16-bit stereo tone at 48 kHz: period 32 frames, so any
// whole-period stretch of a ring loops seamlessly.
constexpr double kToneHz = 1500.0;
constexpr double kToneAmplitude = 8192.0 / 32768.0;
std::vector<int16_t> LeftTone(size_t firstFrame, size_t frames);

class DivoTest : public ktest::Win32Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The family plugged by SetUp (override before it runs).
  virtual const kestrel::sim::FamilyChoice& Family();
  // Runs after the boot, before the driver starts (settings go here).
  virtual void BeforeStart() {}

  // The device's first topology interface, found through the factory.
  std::string TopologyPath();
  // Level of the tone in each of the device's first two channels over the
  // last `frames` it received (dBFS), and the tone's residual in the left,
  // fitted where the tone is (a 48 kHz stream mixed at 44.1 kHz plays 51.9
  // ppm flat).
  struct Played {
    double LeftDb, RightDb, LeftResidualDb;
  };
  Played MeasurePlayed(size_t frames);

  kestrel::sim::SimMachine machine_;
  LONG objects_ = 0;
};

// The stereo render format of the tests' rings.
DivoStreamFormat Stereo16At48k();

}  // namespace divotest
