// The machine's window station for tests of programs on it: this test
// serves the station as kestrel-host does and joins it, starts the second
// program (station_program.cpp) when asked, and can join a program that
// publishes a window and then reads nothing.
#pragma once
#include <gtest/gtest.h>
#include <hostlink/station_hub.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <w32sim/user.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/child_program.h"
#include "tests/support/machine_wait.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/user_fixture.h"

namespace user32_station {

// The second program's process id.
constexpr DWORD kProgramId = 0x1234;

class StationTest : public ktest::UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    // Calls on the other program's windows wait for it as long as any wait
    // for another program: only a hung one runs out of time.
    callLimit_ = w32sim::SetWindowCallLimit(ktest::kOtherProgramMilliseconds);
    ASSERT_TRUE(served_.Serve("/tmp/user32-station-XXXXXX"));
    ASSERT_TRUE(w32sim::JoinWindowStation(served_.Socket()));
  }
  void TearDown() override {
    program_.reset();  // a failed test leaves no program behind
    w32sim::LeaveWindowStation();
    served_.Stop();
    w32sim::SetWindowCallLimit(callLimit_);
    UserTest::TearDown();
  }

  // Starts the second program and waits (reading its output) until its window is up.
  void Start(const char* mode) {
    program_ = std::make_unique<ktest::ChildProgram>();
    ASSERT_TRUE(program_->Start({ktest::ProgramBesideTests(USER32_STATION_PROGRAM), served_.Socket(), mode}));
    EXPECT_EQ(program_->Line(), "ready");
  }

  int Finish() {
    const int code = program_->Wait();
    EXPECT_TRUE(hostlink::WaitForStationProcessToLeave(kProgramId, ktest::kOtherProgramMilliseconds));
    return code;
  }

  ktest::ServedMachine served_;
  std::unique_ptr<ktest::ChildProgram> program_;
  unsigned callLimit_ = 0;
};

// A program on the station that publishes one window, titled "stalled", and
// then reads nothing more.
class StalledProgram {
 public:
  static constexpr uint32_t kProcessId = 0x4321;
  ~StalledProgram() {
    if (socket_ >= 0) close(socket_);
  }
  bool Join(const std::string& path) {
    namespace st = hostlink::station;
    namespace wire = hostlink::wire;
    socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !wire::Send(socket_, st::StationHello, wire::Bytes(st::HelloBody{kProcessId}))) {
      return false;
    }
    wire::Message m;
    st::WelcomeBody welcome{};
    if (!wire::Receive(socket_, &m) || m.Type != st::Welcome || !wire::Read(m.Body, &welcome)) return false;
    const std::string names = std::string("Stalled") + "stalled";
    const st::WindowRecord record{1, welcome.HandleBase + 1, 1, WS_VISIBLE, 0, 7, 7, 0};
    if (!wire::Send(socket_, st::Publish, wire::Bytes(record, names.data(), names.size()))) return false;
    st::QueryAnswerBody answer{};
    while (wire::Receive(socket_, &m)) {
      if (m.Type == st::QueryAnswer && wire::Read(m.Body, &answer)) return answer.Found != 0;
    }
    return false;
  }

 private:
  int socket_ = -1;
};

}  // namespace user32_station
