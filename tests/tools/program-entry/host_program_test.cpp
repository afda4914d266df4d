// A program of kestrel-host that cannot join says why: a host that answered
// it is full or refused it (also when only its first connection found a
// place), or no host there. One whose machine's folder is gone makes none.
#include <gtest/gtest.h>
#include <hostlink/wire.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

namespace {

namespace wire = hostlink::wire;

// Hookwarden started as a program of the host at `socket`: its exit code and
// what it said on standard error.
std::pair<int, std::string> StartProgram(const std::string& folder, const std::string& socket,
                                         const std::string& state = {}) {
  const std::string errors = folder + "/errors";
  const int code = ktest::RunProgram({ktest::ProgramBesideTests(HOOKWARDEN_PROGRAM)}, {}, errors, {},
                                     {"KESTREL_START_HOST_SOCKET=" + socket, "KESTREL_START_STATE_FOLDER=" + state,
                                      "KESTREL_START_PROGRAM_PATH=C:\\Windows\\System32\\Hookwarden.exe"});
  std::ostringstream text;
  text << std::ifstream(errors).rdbuf();
  return {code, text.str()};
}

TEST(HostProgramTest, AProgramSaysWhetherTheHostIsFullRefusedItOrIsAbsent) {
  char name[] = "/tmp/host-program-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string folder = name, socketPath = folder + "/machine";

  auto [absentCode, absent] = StartProgram(folder, socketPath);
  EXPECT_EQ(absentCode, 1);
  EXPECT_NE(absent.find("cannot be reached"), std::string::npos) << absent;

  // A host that refuses answers each newcomer with its reason and closes;
  // with one place left the program's link takes it (its Hello answered) and
  // its window station's connection is refused. Full (no place in total, or
  // the program's share taken) or refused otherwise (its process id held by
  // another), never "cannot be reached".
  struct Refusal {
    int places;
    int32_t status;
    const char* said;
  };
  for (const Refusal& refusal : {Refusal{0, static_cast<int32_t>(0xC000009A), "is full"},
                                 Refusal{1, static_cast<int32_t>(0xC000009A), "is full"},
                                 Refusal{0, static_cast<int32_t>(0xC0000044), "is full"},
                                 Refusal{1, static_cast<int32_t>(0xC0000044), "is full"},
                                 Refusal{0, static_cast<int32_t>(0xC0000022), "refused it (status 0xc0000022)"}}) {
    SCOPED_TRACE(refusal.places);
    SCOPED_TRACE(refusal.said);
    std::filesystem::remove(socketPath);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    std::thread host([listener, refusal] {
      std::vector<int> served;
      for (int s; (s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        // The Hello is read before any answer, as the host does: a socket
        // closed with it unread resets the connection, and the program could
        // meet the reset before the answer.
        wire::Message hello;
        wire::Receive(s, &hello);
        if (static_cast<int>(served.size()) < refusal.places) {
          wire::Send(s, wire::HelloAnswer, wire::Bytes(wire::StatusBody{0}));
          served.push_back(s);
          continue;
        }
        wire::Send(s, wire::HelloAnswer, wire::Bytes(wire::StatusBody{refusal.status}));
        close(s);
      }
      for (int s : served) close(s);
    });
    auto [refusedCode, said] = StartProgram(folder, socketPath);
    shutdown(listener, SHUT_RDWR);  // ends the host's accept
    host.join();
    close(listener);
    EXPECT_EQ(refusedCode, 1);
    EXPECT_NE(said.find(refusal.said), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot be reached"), std::string::npos) << said;
  }
  std::filesystem::remove_all(folder);
}

// A program that starts after its machine ended (its host and its folder
// gone, as a second start's device monitor copy may) fails saying so, and
// makes no folder where the machine's was: nothing of the machine outlives
// its clean-up.
TEST(HostProgramTest, AProgramWhoseMachinesFolderIsGoneMakesNoneAndSaysSo) {
  char name[] = "/tmp/host-program-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string folder = name, gone = folder + "/run-app/state";

  auto [code, said] = StartProgram(folder, folder + "/run-app/machine", gone);
  EXPECT_EQ(code, 1);
  EXPECT_NE(said.find(gone + " is not a folder"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(folder + "/run-app")) << "the ended machine's folder was made again";
  std::filesystem::remove_all(folder);
}

}  // namespace
