// kestrel-host run as a program: it boots the machine, lists the audio
// interfaces, and a user-mode program in this test's process reaches the
// driver over its socket; it stops cleanly when its input ends.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/core/divo_requests.h"
#include "driver/core/private_control_codes.h"

extern char** environ;

namespace {

TEST(KestrelHostTest, ServesAProgramOverItsSocketAndStopsWhenItsInputEnds) {
  char folder[] = "/tmp/kestrel-host-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string socketPath = std::string(folder) + "/machine";
  int toHost[2], fromHost[2];
  ASSERT_EQ(pipe(toHost), 0);
  ASSERT_EQ(pipe(fromHost), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toHost[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromHost[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, toHost[1]);
  posix_spawn_file_actions_addclose(&actions, fromHost[0]);
  std::string program = KESTREL_HOST_PATH, socketFlag = "--socket", socketArg = socketPath, stop = "--stdin-stop";
  char* argv[] = {program.data(), socketFlag.data(), socketArg.data(), stop.data(), nullptr};
  pid_t host = 0;
  ASSERT_EQ(posix_spawn(&host, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(toHost[0]);
  close(fromHost[1]);

  FILE* output = fdopen(fromHost[0], "r");
  std::string wavePath;
  bool ready = false;
  char line[1024];
  while (!ready && std::fgets(line, sizeof line, output) != nullptr) {
    std::string text(line), lower(line);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.rfind("interface ", 0) == 0 && lower.find("\\aa_wave") != std::string::npos) {
      wavePath = text.substr(10, text.size() - 11);
    }
    ready = text.rfind("ready ", 0) == 0;
  }
  ASSERT_TRUE(ready);
  ASSERT_FALSE(wavePath.empty());

  {
    hostlink::Status status = 0;
    auto link = hostlink::ConnectToHost(socketPath, hostlink::ProcessInfo{9, false}, &status);
    ASSERT_NE(link, nullptr) << status;
    uint64_t file = 0;
    ASSERT_EQ(link->Open(std::u16string(wavePath.begin(), wavePath.end()), 0x80000000u, &file), 0);
    PrivateRequestHeader header{DIVO_PLACE_SYSTEM, 0, 0, 2, DIVO_FRAME_BYTES + DIVO_IDENTIFY_BODY};
    DivoRequestFrame frame{DIVO_SYS_IDENTIFY, DIVO_GET, DIVO_IDENTIFY_BODY};
    std::vector<uint8_t> buffer(sizeof(header) + sizeof(frame) + DIVO_IDENTIFY_BODY);
    std::memcpy(buffer.data(), &header, sizeof(header));
    std::memcpy(buffer.data() + sizeof(header), &frame, sizeof(frame));
    std::memcpy(buffer.data() + sizeof(header) + sizeof(frame), DIVO_IDENTIFY_TAG, 4);
    uint32_t returned = 0;
    const auto length = static_cast<uint32_t>(buffer.size());
    EXPECT_EQ(link->DeviceControl(file, IOCTL_KESTREL_DIVO_REQUEST, buffer.data(), length, buffer.data(), length,
                                  &returned),
              0);
    EXPECT_EQ(returned, length);
    EXPECT_EQ(buffer[sizeof(header) + sizeof(frame) + 4], 1) << "version 1.0.0.5";
  }

  close(toHost[1]);  // end of input: the host stops
  int exitStatus = 0;
  ASSERT_EQ(waitpid(host, &exitStatus, 0), host);
  fclose(output);
  ASSERT_TRUE(WIFEXITED(exitStatus));
  EXPECT_EQ(WEXITSTATUS(exitStatus), 0);
  EXPECT_FALSE(std::filesystem::exists(socketPath));
  std::filesystem::remove_all(folder);
}

}  // namespace
