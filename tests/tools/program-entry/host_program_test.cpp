// A program of kestrel-host that cannot join says why: a host that answered
// it is full (also when only its first connection found a place), or no host
// there.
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
std::pair<int, std::string> StartProgram(const std::string& folder, const std::string& socket) {
  const std::string errors = folder + "/errors";
  const int code = ktest::RunProgram({ktest::ProgramBesideTests(HOOKWARDEN_PROGRAM)}, {}, errors, {},
                                     {"KESTREL_START_HOST_SOCKET=" + socket, "KESTREL_START_STATE_FOLDER=",
                                      "KESTREL_START_PROGRAM_PATH=C:\\Windows\\System32\\Hookwarden.exe"});
  std::ostringstream text;
  text << std::ifstream(errors).rdbuf();
  return {code, text.str()};
}

TEST(HostProgramTest, AProgramSaysWhetherTheHostIsFullOrAbsent) {
  char name[] = "/tmp/host-program-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string folder = name, socketPath = folder + "/machine";

  auto [absentCode, absent] = StartProgram(folder, socketPath);
  EXPECT_EQ(absentCode, 1);
  EXPECT_NE(absent.find("cannot be reached"), std::string::npos) << absent;

  // A full host answers each newcomer STATUS_INSUFFICIENT_RESOURCES and
  // closes; with one place left the program's link takes it (its Hello
  // answered) and its window station's connection is refused.
  for (int places : {0, 1}) {
    SCOPED_TRACE(places);
    std::filesystem::remove(socketPath);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    std::thread host([listener, places] {
      std::vector<int> served;
      for (int s; (s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        if (static_cast<int>(served.size()) < places) {
          wire::Message hello;
          wire::Receive(s, &hello);
          wire::Send(s, wire::HelloAnswer, wire::Bytes(wire::StatusBody{0}));
          served.push_back(s);
          continue;
        }
        wire::Send(s, wire::HelloAnswer, wire::Bytes(wire::StatusBody{static_cast<int32_t>(0xC000009A)}));
        close(s);
      }
      for (int s : served) close(s);
    });
    auto [fullCode, full] = StartProgram(folder, socketPath);
    shutdown(listener, SHUT_RDWR);  // ends the host's accept
    host.join();
    close(listener);
    EXPECT_EQ(fullCode, 1);
    EXPECT_NE(full.find("is full"), std::string::npos) << full;
    EXPECT_EQ(full.find("cannot be reached"), std::string::npos) << full;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
