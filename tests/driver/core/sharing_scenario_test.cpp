// The sharing scenario end to end: a program identifies the DIVO object,
// passes the time check, counts activity, plays an ASIO render ring and a
// hook DMA ring at once, and both tones reach the device at their level; the
// program runs in the test's process and, the same, as a separate program
// over the socket kestrel-host serves.
#include <ks.h>
#include <ksim/clock.h>
#include <pcsim/portcls.h>

#include <cmath>
#include <cstdio>

#include "tests/driver/core/sharing_fixture.h"
#include "tests/driver/core/sharing_scenario.h"
#include "tests/support/child_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/signal_meters.h"
#include "tests/support/run_program.h"
#include "tools/kestrel-sim/render_job.h"

namespace ktest {
namespace {

class SharingScenarioTest : public SharingTest {
 protected:
  static std::u16string WavePath() {
    for (const pcsim::DeviceInterface& i : pcsim::DeviceInterfaces(KSCATEGORY_AUDIO)) {
      if (i.Reference == u"AA_Wave") return i.SymbolicLink;
    }
    return {};
  }
  // Plays on while the rings run, then checks both tones in the device's left channel.
  void ExpectBothTonesAtTheDevice(double asioToneHz) {
    machine_.Device().ClearOut(0x01);
    ksim::Advance(std::chrono::milliseconds(300));
    const WavAudio out = kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
    ASSERT_GT(out.Frames(), 9600u);
    std::vector<double> left;
    for (size_t i = out.Frames() - 9600; i < out.Frames(); ++i) left.push_back(out.samples[i * 2]);
    const double expected = 20 * std::log10(sharing_scenario::kToneAmplitude);
    EXPECT_NEAR(ToneLevelDb(left, asioToneHz, out.sampleRate), expected, 1.0) << "ASIO ring";
    EXPECT_NEAR(ToneLevelDb(left, sharing_scenario::kHookToneHz, out.sampleRate), expected, 1.0) << "hook ring";
  }
};

TEST_F(SharingScenarioTest, InTheTestsOwnProcess) {
  auto link = hostlink::OpenInProcess(hostlink::ProcessInfo{400, false});
  sharing_scenario::Session session;
  session.Link = link.get();
  ASSERT_EQ(sharing_scenario::Start(session, WavePath()), 0) << "failed step";
  ExpectBothTonesAtTheDevice(session.AsioToneHz);
  EXPECT_EQ(sharing_scenario::Finish(session), 0) << "failed step";
}

TEST_F(SharingScenarioTest, AsASeparateProgramOverTheSocket) {
  ktest::ServedMachine served;
  ASSERT_TRUE(served.Serve("/tmp/kestrel-sharing-XXXXXX"));
  const std::u16string wide = WavePath();
  ktest::ChildProgram program;
  ASSERT_TRUE(program.Start({ktest::ProgramBesideTests(SHARING_PROGRAM), served.Socket(), std::string(wide.begin(), wide.end())}));

  double asioToneHz = 0;
  const bool playing = std::sscanf(program.Line().c_str(), "playing %lf", &asioToneHz) == 1;
  if (playing) ExpectBothTonesAtTheDevice(asioToneHz);
  program.Tell("go");
  program.CloseInput();
  EXPECT_TRUE(playing);
  EXPECT_EQ(program.Wait(), 0) << "the program's failed step";
  served.Stop();
}

}  // namespace
}  // namespace ktest
