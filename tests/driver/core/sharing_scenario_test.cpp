// The sharing scenario end to end: a program identifies the DIVO object,
// passes the time check, counts activity, plays an ASIO render ring and a
// hook DMA ring at once, and both tones reach the device at their level; the
// program runs in the test's process and, the same, as a separate program
// over the socket kestrel-host serves.
#include <ks.h>
#include <ksim/clock.h>
#include <pcsim/portcls.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tests/driver/core/sharing_fixture.h"
#include "tests/driver/core/sharing_scenario.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/render_job.h"

extern char** environ;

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
  char folder[] = "/tmp/kestrel-sharing-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string socketPath = std::string(folder) + "/machine";
  hostlink::Status status = 0;
  auto server = hostlink::HostServer::Listen(socketPath, &status);
  ASSERT_NE(server, nullptr);

  int toProgram[2], fromProgram[2];
  ASSERT_EQ(pipe(toProgram), 0);
  ASSERT_EQ(pipe(fromProgram), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toProgram[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromProgram[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, toProgram[1]);
  posix_spawn_file_actions_addclose(&actions, fromProgram[0]);
  const std::u16string wide = WavePath();
  std::string path(wide.begin(), wide.end());
  std::string program = SHARING_PROGRAM;
  std::string socketArg = socketPath;
  char* argv[] = {program.data(), socketArg.data(), path.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(toProgram[0]);
  close(fromProgram[1]);

  FILE* output = fdopen(fromProgram[0], "r");
  char line[64] = {};
  double asioToneHz = 0;
  const bool playing = std::fgets(line, sizeof line, output) != nullptr &&
                       std::sscanf(line, "playing %lf", &asioToneHz) == 1;
  if (playing) ExpectBothTonesAtTheDevice(asioToneHz);
  (void)!write(toProgram[1], "go\n", 3);
  close(toProgram[1]);
  int exitStatus = 0;
  ASSERT_EQ(waitpid(child, &exitStatus, 0), child);
  fclose(output);
  EXPECT_TRUE(playing);
  ASSERT_TRUE(WIFEXITED(exitStatus));
  EXPECT_EQ(WEXITSTATUS(exitStatus), 0) << "the program's failed step";
  server->Stop();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ktest
