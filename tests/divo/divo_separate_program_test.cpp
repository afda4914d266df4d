// The DIVO client in a separate program over kestrel-host's socket: it finds
// and identifies the device, opens a connection and a render ring mapped into
// its own memory, and its left-only tone reaches the device's left channel.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <ksim/clock.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tests/divo/divo_fixture.h"

extern char** environ;

namespace divotest {
namespace {

using DivoSeparateProgramTest = DivoTest;

TEST_F(DivoSeparateProgramTest, ToneFromTheProgramsRingArrivesInTheLeftChannel) {
  char folder[] = "/tmp/kestrel-divo-XXXXXX";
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
  std::string program = DIVO_PEER_PROGRAM, socketArg = socketPath;
  char* argv[] = {program.data(), socketArg.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(toProgram[0]);
  close(fromProgram[1]);

  FILE* output = fdopen(fromProgram[0], "r");
  char line[32] = {};
  const bool playing = std::fgets(line, sizeof line, output) != nullptr && std::string(line) == "playing\n";
  if (playing) {
    machine_.Device().ClearOut(0x01);
    ksim::Advance(std::chrono::milliseconds(300));
    const Played played = MeasurePlayed(9600);
    EXPECT_NEAR(played.LeftDb, 20 * std::log10(kToneAmplitude), 1.0);
    EXPECT_LT(played.RightDb, -90.0);
  }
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
}  // namespace divotest
