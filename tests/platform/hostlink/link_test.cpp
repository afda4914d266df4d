// The user-mode link: requests reach a driver as user-mode IRPs with the
// caller's process and bitness; memory a driver maps appears at an address of
// the caller's own; handles are per process; a process that ends is cleaned
// up; and the same holds for a separate program over kestrel-host's socket.
#include <hostlink/hostlink.h>
#include <ksim/pool.h>
#include <ksim/process.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/platform/hostlink/probe_device.h"
#include "tests/support/kernel_fixture.h"

extern char** environ;

namespace hostlink_test {
namespace {

class LinkTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    CreateProbeDevice();
  }
  void TearDown() override {
    RemoveProbeDevice();
    KernelTest::TearDown();
  }

  static uint64_t OpenProbe(hostlink::Link& link) {
    uint64_t file = 0;
    EXPECT_EQ(link.Open(kProbeDeviceName, 0x80000000u, &file), STATUS_SUCCESS);
    return file;
  }
};

TEST_F(LinkTest, RequestsCarryTheCallersProcessAndBitness) {
  const hostlink::ProcessInfo cases[] = {{12, false}, {13, true}};
  for (const hostlink::ProcessInfo& process : cases) {
    auto link = hostlink::OpenInProcess(process);
    const uint64_t file = OpenProbe(*link);
    ProbeIdentity id{};
    uint32_t returned = 0;
    ASSERT_EQ(link->DeviceControl(file, kProbeIdentify, nullptr, 0, &id, sizeof(id), &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, sizeof(id));
    EXPECT_EQ(id.ProcessId, process.Id);
    EXPECT_EQ(id.Is32Bit, process.Is32Bit ? 1u : 0u);
    EXPECT_EQ(id.RequestorMode, static_cast<uint32_t>(UserMode));
  }
}

TEST_F(LinkTest, UnknownPathsAndFilesAreRefused) {
  auto link = hostlink::OpenInProcess({5, false});
  uint64_t file = 0;
  EXPECT_EQ(link->Open(u"\\Device\\NoSuchDevice", 0, &file), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(link->Open(u"C:\\file.txt", 0, &file), STATUS_OBJECT_NAME_INVALID);
  uint32_t returned = 0;
  EXPECT_EQ(link->DeviceControl(999, kProbeIdentify, nullptr, 0, nullptr, 0, &returned), STATUS_INVALID_HANDLE);
  EXPECT_EQ(link->Close(999), STATUS_INVALID_HANDLE);
}

TEST_F(LinkTest, MappedRingIsSharedAtTheProcessesOwnAddress) {
  for (const bool is32Bit : {false, true}) {
    auto link = hostlink::OpenInProcess({21, is32Bit});
    const uint64_t file = OpenProbe(*link);
    const uint32_t bytes = 5000;  // not a page multiple
    ProbeMapAnswer map{};
    uint32_t returned = 0;
    ASSERT_EQ(link->DeviceControl(file, kProbeMap, &bytes, sizeof(bytes), &map, sizeof(map), &returned),
              STATUS_SUCCESS);
    EXPECT_NE(map.UserAddress, map.KernelAddress);
    if (is32Bit) {
      EXPECT_LT(map.UserAddress, 1ull << 32);
    }
    auto* user = reinterpret_cast<uint8_t*>(map.UserAddress);
    for (uint32_t i = 0; i < bytes; ++i) ASSERT_EQ(user[i], ProbePattern(i)) << i;
    user[0] = 0xEE;
    user[bytes - 1] = 0xDD;
    uint8_t back[5000] = {};
    ASSERT_EQ(link->DeviceControl(file, kProbeRead, nullptr, 0, back, sizeof(back), &returned), STATUS_SUCCESS);
    EXPECT_EQ(back[0], 0xEE);
    EXPECT_EQ(back[bytes - 1], 0xDD);
    EXPECT_EQ(link->Close(file), STATUS_SUCCESS);
  }
}

TEST_F(LinkTest, EventHandlesBelongToTheirProcess) {
  auto owner = hostlink::OpenInProcess({31, false});
  auto other = hostlink::OpenInProcess({32, false});
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  uint64_t handle = 0;
  ASSERT_EQ(owner->CreateEvent(true, false, fd, &handle), STATUS_SUCCESS);
  uint32_t returned = 0;
  const uint64_t otherFile = OpenProbe(*other);
  EXPECT_EQ(other->DeviceControl(otherFile, kProbeSignal, &handle, sizeof(handle), nullptr, 0, &returned),
            STATUS_INVALID_HANDLE);
  uint64_t count = 0;
  EXPECT_LT(read(fd, &count, sizeof(count)), 0);
  const uint64_t ownerFile = OpenProbe(*owner);
  EXPECT_EQ(owner->DeviceControl(ownerFile, kProbeSignal, &handle, sizeof(handle), nullptr, 0, &returned),
            STATUS_SUCCESS);
  ASSERT_EQ(read(fd, &count, sizeof(count)), static_cast<ssize_t>(sizeof(count)));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(owner->CloseHandle(handle), STATUS_SUCCESS);
  EXPECT_EQ(owner->CloseHandle(handle), STATUS_INVALID_HANDLE);
  close(fd);
}

TEST_F(LinkTest, ProcessEndCleansUpItsFiles) {
  {
    auto link = hostlink::OpenInProcess({41, false});
    const uint64_t file = OpenProbe(*link);
    const uint32_t bytes = 4096;
    ProbeMapAnswer map{};
    uint32_t returned = 0;
    ASSERT_EQ(link->DeviceControl(file, kProbeMap, &bytes, sizeof(bytes), &map, sizeof(map), &returned),
              STATUS_SUCCESS);
  }  // the program ends with the file open: cleanup unmaps in its context
  EXPECT_EQ(LeakReport(), "");
}

TEST_F(LinkTest, MappingLeftAtProcessEndIsReported) {
  {
    auto link = hostlink::OpenInProcess({42, false});
    const uint64_t file = OpenProbe(*link);
    const uint32_t bytes = 4096;
    ProbeMapAnswer map{};
    uint32_t returned = 0;
    ASSERT_EQ(link->DeviceControl(file, kProbeMap, &bytes, sizeof(bytes), &map, sizeof(map), &returned),
              STATUS_SUCCESS);
    ASSERT_EQ(link->DeviceControl(file, kProbeKeepMapping, nullptr, 0, nullptr, 0, &returned), STATUS_SUCCESS);
  }
  ExpectViolation("PROCESS_HAS_LOCKED_PAGES");
}

// A separate program reaches the machine over the socket, as it would reach kestrel-host.
TEST_F(LinkTest, SeparateProgramOverTheSocket) {
  char folder[] = "/tmp/hostlink-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string socketPath = std::string(folder) + "/machine";
  hostlink::Status status = 0;
  auto server = hostlink::HostServer::Listen(socketPath, &status);
  ASSERT_NE(server, nullptr);

  pid_t child = 0;
  char program[] = HOSTLINK_USER_PROGRAM;
  std::string socketArg = socketPath;
  char* argv[] = {program, socketArg.data(), nullptr};
  ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
  int exitStatus = 0;
  ASSERT_EQ(waitpid(child, &exitStatus, 0), child);
  ASSERT_TRUE(WIFEXITED(exitStatus));
  EXPECT_EQ(WEXITSTATUS(exitStatus), 0) << "the program's failed step";

  server->Stop();  // waits for the dead program's session to end
  EXPECT_EQ(server->Sessions(), 0u);
  EXPECT_EQ(LeakReport(), "");
  std::filesystem::remove_all(folder);
}

TEST(DeviceListingTest, NodesAndInterfacesSurviveTheirEncodingAndShortBodiesAreRefused) {
  hostlink::ListedNode node;
  node.Key = 0x1234;
  node.ParentKey = 0x99;
  node.Present = true;
  node.InstanceId = u"USB\\VID_7A11&PID_3071\\0000";
  node.Service = u"Kestrel";
  node.Properties[1] = {1, 2, 3};
  node.Properties[9] = {};
  hostlink::ListedNode absent;
  absent.Key = 7;
  hostlink::ListedInterface entry;
  entry.Category[0] = 0x40;
  entry.Category[15] = 0xEE;
  entry.SymbolicLink = u"\\\\?\\usb#x#{c}\\topology";

  const std::vector<uint8_t> nodes = hostlink::EncodeNodes({node, absent});
  std::vector<hostlink::ListedNode> decoded;
  ASSERT_TRUE(hostlink::DecodeNodes(nodes.data(), nodes.size(), &decoded));
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].Key, node.Key);
  EXPECT_EQ(decoded[0].ParentKey, node.ParentKey);
  EXPECT_TRUE(decoded[0].Present);
  EXPECT_EQ(decoded[0].InstanceId, node.InstanceId);
  EXPECT_EQ(decoded[0].Service, node.Service);
  EXPECT_EQ(decoded[0].Properties, node.Properties);
  EXPECT_FALSE(decoded[1].Present);
  const std::vector<uint8_t> interfaces = hostlink::EncodeInterfaces({entry});
  std::vector<hostlink::ListedInterface> listed;
  ASSERT_TRUE(hostlink::DecodeInterfaces(interfaces.data(), interfaces.size(), &listed));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(std::memcmp(listed[0].Category, entry.Category, 16), 0);
  EXPECT_EQ(listed[0].SymbolicLink, entry.SymbolicLink);
  // Every shorter body, and a longer one, is refused.
  for (size_t n = 0; n < nodes.size(); ++n) EXPECT_FALSE(hostlink::DecodeNodes(nodes.data(), n, &decoded)) << n;
  for (size_t n = 0; n < interfaces.size(); ++n) {
    EXPECT_FALSE(hostlink::DecodeInterfaces(interfaces.data(), n, &listed)) << n;
  }
  std::vector<uint8_t> longer = nodes;
  longer.push_back(0);
  EXPECT_FALSE(hostlink::DecodeNodes(longer.data(), longer.size(), &decoded));
}

}  // namespace
}  // namespace hostlink_test
