// kestrel-host run as a program: it boots the machine, lists the audio
// interfaces, and a user-mode program in this test's process reaches the
// driver over its socket; it stops cleanly when its input ends, and a host
// killed outright leaves nothing that keeps the next from starting.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <hostlink/registry_requests.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wdm.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "driver/core/divo_requests.h"
#include "driver/core/private_control_codes.h"
#include "tests/support/child_program.h"
#include "tests/support/file_watch.h"
#include "tests/support/host_program.h"
#include "tests/support/machine_wait.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"

// The link's member, not the Win32 call (test batches may see windows.h first).
#undef CreateEvent

namespace {

TEST(KestrelHostTest, ServesAProgramOverItsSocketAndStopsWhenItsInputEnds) {
  const ktest::TemporaryFolder folder("/tmp/kestrel-host-test-XXXXXX");
  ASSERT_FALSE(folder.Path().empty());
  const std::string socketPath = folder.Path() + "/machine";
  ktest::ChildProgram host;
  ASSERT_TRUE(host.Start({ktest::ProgramBesideTests(KESTREL_HOST_PATH), "--socket", socketPath, "--stdin-stop"}));

  std::string said, wavePath;
  ASSERT_TRUE(ktest::WaitUntilHostReady(host, &said, &wavePath)) << said;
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

  host.CloseInput();  // end of input: the host stops
  EXPECT_EQ(host.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(socketPath));
}

TEST(KestrelHostTest, AHostKilledOutrightLeavesNothingThatKeepsTheNextFromStarting) {
  const ktest::TemporaryFolder folder("/tmp/kestrel-host-test-XXXXXX");
  ASSERT_FALSE(folder.Path().empty());
  const std::string socketPath = folder.Path() + "/machine";
  // The hosts' temp dir is this test's folder: the temporary state folder a
  // killed host never removes goes with it.
  const std::vector<std::string> temp = {"TMPDIR=" + folder.Path()};
  std::string said;
  {
    ktest::ChildProgram killed;
    ASSERT_TRUE(
        killed.Start({ktest::ProgramBesideTests(KESTREL_HOST_PATH), "--socket", socketPath, "--stdin-stop"}, temp));
    ASSERT_TRUE(ktest::WaitUntilHostReady(killed, &said)) << said;
    killed.Kill();
    EXPECT_EQ(killed.Wait(), -9);
  }
  ASSERT_TRUE(std::filesystem::exists(socketPath)) << "its socket stays behind";
  bool stateLeft = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    stateLeft = stateLeft || entry.path().filename().string().rfind("kestrel-state-", 0) == 0;
  }
  EXPECT_TRUE(stateLeft) << "the killed host's state folder is in the folder the test removes";

  ktest::ChildProgram next;
  ASSERT_TRUE(next.Start({ktest::ProgramBesideTests(KESTREL_HOST_PATH), "--socket", socketPath, "--stdin-stop"}, temp));
  ASSERT_TRUE(ktest::WaitUntilHostReady(next, &said)) << said;
  {
    hostlink::Status status = 0;
    auto link = hostlink::ConnectToHost(socketPath, hostlink::ProcessInfo{9, false}, &status);
    EXPECT_NE(link, nullptr) << status;
  }
  // A host that listens keeps its path from a second one.
  ktest::ChildProgram second;
  ASSERT_TRUE(
      second.Start({ktest::ProgramBesideTests(KESTREL_HOST_PATH), "--socket", socketPath, "--stdin-stop"}, temp));
  EXPECT_FALSE(ktest::WaitUntilHostReady(second, &said));
  EXPECT_EQ(second.Wait(), 1);
  next.CloseInput();
  EXPECT_EQ(next.Wait(), 0);
}

// kestrel-host on a state folder of its own, started until it says "ready".
bool StartHost(ktest::ChildProgram& host, const std::string& socketPath, const std::string& stateFolder) {
  if (!host.Start({ktest::ProgramBesideTests(KESTREL_HOST_PATH), "--socket", socketPath, "--state", stateFolder,
                   "--stdin-stop"})) {
    return false;
  }
  for (;;) {
    const std::string text = host.Line();
    if (text.rfind("ready ", 0) == 0) return true;
    if (text.rfind("<ended", 0) == 0) return false;
  }
}

constexpr char16_t kSettings[] = u"\\Registry\\User\\S-1-5-21-1004336348-1177238915-682003330-1000\\Software\\Orvane";

// Level under the user's Orvane key (or `key`), as a program of the host writes it; the status.
hostlink::Status SetLevel(const std::string& socketPath, uint32_t level, const std::u16string& key = kSettings) {
  hostlink::Status status = 0;
  auto link = hostlink::ConnectToHost(socketPath, hostlink::ProcessInfo{0x79, false}, &status);
  if (link == nullptr) return status;
  hostlink::RegistryRequest r;
  r.Operation = hostlink::RegistryOperation::OpenKey;
  r.Path = key;
  r.Access = KEY_ALL_ACCESS;
  r.Create = 1;
  hostlink::RegistryAnswer answer;
  status = link->CallRegistry(r, &answer);
  if (status != 0) return status;
  r.Operation = hostlink::RegistryOperation::SetValue;
  r.Name = u"Level";
  r.Type = REG_DWORD;
  r.Data.assign(reinterpret_cast<const uint8_t*>(&level), reinterpret_cast<const uint8_t*>(&level) + 4);
  return link->CallRegistry(r, &answer);
}

// The level a program reads; -1 when there is none.
int64_t ReadLevel(const std::string& socketPath, const std::u16string& key = kSettings) {
  hostlink::Status status = 0;
  auto link = hostlink::ConnectToHost(socketPath, hostlink::ProcessInfo{0x7A, false}, &status);
  if (link == nullptr) return -2;
  hostlink::RegistryRequest r;
  r.Operation = hostlink::RegistryOperation::QueryValue;
  r.Path = key;
  r.Name = u"Level";
  r.Access = KEY_READ;
  hostlink::RegistryAnswer answer;
  if (link->CallRegistry(r, &answer) != 0 || answer.Data.size() != 4) return -1;
  uint32_t level = 0;
  std::memcpy(&level, answer.Data.data(), 4);
  return level;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a program writes to the machine's registry, the next run of the host
// reads: after a clean stop, and after a kill once the change had settled.
// A registry file cut short gives the machine its defaults, not half a hive.
// A second host on the state folder in use is refused.
// Whatever the host took loads again, a chain of keys as deep as a
// program's path reaches too.
TEST(KestrelHostTest, TheRegistryOutlivesTheHostInItsStateFolder) {
  std::u16string deep = kSettings;
  while (deep.size() + 2 <= hostlink::kMaxRegistryPathCharacters) deep += u"\\d";
  const ktest::TemporaryFolder folder("/tmp/kestrel-host-registry-XXXXXX");
  ASSERT_FALSE(folder.Path().empty());
  const std::string state = folder.Path() + "/state";
  const std::string file = state + "/registry.txt";
  {
    ktest::ChildProgram host;
    ASSERT_TRUE(StartHost(host, folder.Path() + "/one", state));
    EXPECT_EQ(ReadLevel(folder.Path() + "/one"), -1);
    ASSERT_EQ(SetLevel(folder.Path() + "/one", 7), 0);
    // The host's own signal that the change settled: the file holds it.
    ktest::AwaitFile(file, [&] { return FileText(file).find("\"Level\"=dword:00000007") != std::string::npos; });
    ASSERT_NE(FileText(file).find("\"Level\"=dword:00000007"), std::string::npos) << FileText(file);
  }  // killed (SIGKILL), no shutdown
  {
    ktest::ChildProgram host;
    ASSERT_TRUE(StartHost(host, folder.Path() + "/two", state));
    EXPECT_EQ(ReadLevel(folder.Path() + "/two"), 7) << "kept though the host was killed";
    // A second host on the folder in use is refused, and says why.
    const std::string errors = folder.Path() + "/second-host-errors";
    EXPECT_EQ(ktest::RunProgram({ktest::ProgramBesideTests(KESTREL_HOST_PATH), "--socket", folder.Path() + "/other",
                                 "--state", state, "--stdin-stop"},
                                {}, errors, {}, {}),
              1);
    EXPECT_NE(FileText(errors).find("is in use by another kestrel-host (process " + std::to_string(host.Pid()) + ")"),
              std::string::npos)
        << FileText(errors);
    ASSERT_EQ(SetLevel(folder.Path() + "/two", 9), 0);
    ASSERT_EQ(SetLevel(folder.Path() + "/two", 5, deep), 0);
    host.CloseInput();
    EXPECT_EQ(host.Wait(), 0);
  }
  {
    ktest::ChildProgram host;
    ASSERT_TRUE(StartHost(host, folder.Path() + "/three", state));
    EXPECT_EQ(ReadLevel(folder.Path() + "/three"), 9) << "written at the clean stop";
    EXPECT_EQ(ReadLevel(folder.Path() + "/three", deep), 5) << "the deep chain with it";
    host.CloseInput();
    EXPECT_EQ(host.Wait(), 0);
  }
  const std::string whole = FileText(file);
  const size_t cut = whole.find("\"Level\"");
  ASSERT_NE(cut, std::string::npos);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, cut + 12);
  {
    ktest::ChildProgram host;
    ASSERT_TRUE(StartHost(host, folder.Path() + "/four", state));
    EXPECT_EQ(ReadLevel(folder.Path() + "/four"), -1) << "the defaults, not the cut file's keys";
    EXPECT_TRUE(std::filesystem::exists(file + ".damaged"));
    host.CloseInput();
    EXPECT_EQ(host.Wait(), 0);
  }
}

// The descriptor a program gives with CreateEvent, left broken (its reading
// end closed) or full (never read): the host takes no pipe at all, writes a
// socket without waiting or SIGPIPE, and goes on serving others, whose own
// events still signal. Other programs' changes set the hostile one's event.
TEST(KestrelHostTest, AProgramsBrokenOrFullDescriptorStopsNeitherTheHostNorOthers) {
  const ktest::TemporaryFolder folder("/tmp/kestrel-host-test-XXXXXX");
  ASSERT_FALSE(folder.Path().empty());
  const std::string socketPath = folder.Path() + "/machine";
  ktest::ChildProgram host;
  ASSERT_TRUE(host.Start({ktest::ProgramBesideTests(KESTREL_HOST_PATH), "--socket", socketPath, "--stdin-stop"}));
  std::string said;
  ASSERT_TRUE(ktest::WaitUntilHostReady(host, &said)) << said;
  constexpr char16_t kLine[] = u"\\??\\topology-line";
  struct Hostile {
    const char* what;
    bool socket;
    bool full;
  };
  uint32_t id = 20;
  for (const Hostile& hostile : {Hostile{"pipe, read end closed", false, false}, Hostile{"pipe, full", false, true},
                                 Hostile{"socket, other end closed", true, false}, Hostile{"socket, full", true, true}}) {
    SCOPED_TRACE(hostile.what);
    hostlink::Status status = 0;
    auto program = hostlink::ConnectToHost(socketPath, hostlink::ProcessInfo{++id, false}, &status);
    ASSERT_NE(program, nullptr) << status;
    int ends[2];
    ASSERT_EQ(hostile.socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : pipe2(ends, O_CLOEXEC), 0);
    if (hostile.full && hostile.socket) {
      const int smallest = 1;
      setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
    } else if (hostile.full) {
      fcntl(ends[1], F_SETPIPE_SZ, 4096);
    }
    if (!hostile.full) close(ends[0]);
    uint64_t event = 0, watch = 0;
    const hostlink::Status made = program->CreateEvent(false, false, ends[1], &event);
    close(ends[1]);
    if (hostile.socket) {
      ASSERT_EQ(made, 0);
      ASSERT_EQ(program->WatchMixer(kLine, event, &watch), 0);
    } else {
      EXPECT_EQ(made, static_cast<hostlink::Status>(0xC000000D)) << "a pipe is refused";
      if (made == 0) program->WatchMixer(kLine, event, &watch);
    }

    // Another program's changes, each setting the hostile event, far past
    // what a page of pipe or the socket's room holds; then a bystander's
    // event and watch, which its next change signals. Awaited with a bound
    // only a stopped host reaches.
    auto served = std::async(std::launch::async, [&] {
      auto changer = hostlink::ConnectToHost(socketPath, hostlink::ProcessInfo{++id, false}, &status);
      if (changer == nullptr) return std::string("the changer cannot connect");
      for (uint32_t value = 0; value < 1000; ++value) {
        if (changer->PublishMixerChange(kLine, 0x3D1, value) != 0) return "change " + std::to_string(value) + " failed";
      }
      auto bystander = hostlink::ConnectToHost(socketPath, hostlink::ProcessInfo{++id, false}, &status);
      int signal[2];
      uint64_t own = 0, ownWatch = 0;
      if (bystander == nullptr || !hostlink::OpenEventSignal(signal)) return std::string("the bystander cannot connect");
      const hostlink::Status created = bystander->CreateEvent(false, false, signal[1], &own);
      close(signal[1]);
      std::string wrong;
      if (created != 0 || bystander->WatchMixer(kLine, own, &ownWatch) != 0 ||
          changer->PublishMixerChange(kLine, 0x3D1, 7) != 0) {
        wrong = "the bystander's event or watch was refused";
      } else {
        pollfd readable{signal[0], POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(ktest::kOtherProgramLimit.count())) != 1) {
          wrong = "the bystander's event was never signalled";
        }
      }
      close(signal[0]);
      return wrong;
    });
    if (served.wait_for(ktest::kOtherProgramLimit * 2) != std::future_status::ready) {
      host.Kill();  // ends the calls that wait on it
      ADD_FAILURE() << "the host stopped serving";
      served.wait();
      break;
    }
    EXPECT_EQ(served.get(), "");
    if (hostile.full) close(ends[0]);
  }
  host.CloseInput();
  EXPECT_EQ(host.Wait(), 0) << "the host ends by itself, not by a signal";
}

// A host whose descriptors leave no room for the application and its monitor
// says so and ends, rather than saying "ready" and refusing every program.
TEST(KestrelHostTest, AHostWithTooFewDescriptorsSaysSoAndEnds) {
  const ktest::TemporaryFolder folder("/tmp/kestrel-host-test-XXXXXX");
  ASSERT_FALSE(folder.Path().empty());
  const std::string errors = folder.Path() + "/errors", output = folder.Path() + "/output";
  // The shell's ulimit lowers the hard limit too, so the host cannot raise it.
  EXPECT_EQ(ktest::RunProgram({"/bin/sh", "-c", "ulimit -n 300 && exec \"$0\" \"$@\"",
                               ktest::ProgramBesideTests(KESTREL_HOST_PATH), "--socket", folder.Path() + "/machine",
                               "--stdin-stop"},
                              output, errors, {}, {}),
            1);
  EXPECT_NE(FileText(errors).find("leave no room for the application"), std::string::npos) << FileText(errors);
  EXPECT_EQ(FileText(output).find("ready"), std::string::npos) << FileText(output);
}

}  // namespace
