// kestrel-host's server against programs that misbehave: a hang-up ends the
// session's waits and pending requests, a process id has one live session,
// connections are bounded before anything is allocated for them, one process
// holds only its share of connections and events, no descriptor outlives the
// message or connection it came with, and a socket left by a killed host
// gives way to the next.
#include <malloc.h>
#include <hostlink/audio_notices.h>
#include <hostlink/hostlink.h>
#include <hostlink/registry_requests.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <ksim/registry.h>
#include <ksim/clock.h>
#include <ksim/io.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <semaphore>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/descriptor_frames.h"
#include "platform/hostlink/give_back.h"
#include "platform/hostlink/named_objects.h"
#include "platform/hostlink/outbox.h"
#include <hostlink/peer_quotas.h>
#include "platform/hostlink/process_identity.h"
#include "tests/platform/hostlink/probe_device.h"
#include "tests/support/child_program.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/machine_wait.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizer_build.h"

namespace hostlink_test {
namespace {

namespace wire = hostlink::wire;

// A hand-written program speaking the wire as it likes.
class RawProgram {
 public:
  explicit RawProgram(const std::string& socketPath) {
    m_Socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (connect(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(m_Socket);
      m_Socket = -1;
    }
  }
  ~RawProgram() {
    if (m_Socket >= 0) close(m_Socket);
  }
  bool Connected() const { return m_Socket >= 0; }
  bool Send(uint32_t type, const std::vector<uint8_t>& body, int fd = -1) {
    return wire::Send(m_Socket, type, body, fd);
  }
  // The answer of `type`, skipping the machine's own messages; status -1 when the host closed.
  int32_t Status(uint32_t type, wire::Message* kept = nullptr) {
    wire::Message m;
    while (wire::Receive(m_Socket, &m)) {
      if (m.Fd >= 0 && kept == nullptr) close(m.Fd);
      if (m.Type != type) continue;
      wire::StatusBody status{};
      if (kept != nullptr) *kept = std::move(m);
      return wire::Read(kept != nullptr ? kept->Body : m.Body, &status) ? status.Status : -2;
    }
    return -1;
  }
  bool Hello(uint32_t id) {
    Send(wire::Hello, wire::Bytes(wire::HelloBody{id, 0}));
    return Status(wire::HelloAnswer) == 0;
  }
  uint64_t Named(uint32_t type, uint32_t kind, uint32_t flags, const std::u16string& name) {
    Send(type, wire::Bytes(wire::NamedBody{kind, flags, 0}, name.data(), name.size() * 2));
    wire::Message answer;
    wire::NamedAnswerBody result{};
    if (Status(type + 1, &answer) != 0 || !wire::Read(answer.Body, &result)) return 0;
    return result.Object;
  }
  // Hangs up its side and waits until the host has ended the session (its end of the socket closes).
  bool HangUpAndWaitForTheEnd() {
    shutdown(m_Socket, SHUT_WR);
    char buffer[256];
    ssize_t n;
    while ((n = read(m_Socket, buffer, sizeof buffer)) > 0) {
    }
    return n == 0;
  }
  // True when the host closed the connection (end of input before any answer).
  bool ClosedByHost() {
    char byte;
    return read(m_Socket, &byte, 1) == 0;
  }
  int Socket() const { return m_Socket; }

 private:
  int m_Socket = -1;
};

// The host's limits with `connections` in all (no reserve) and
// `helloMilliseconds` to say Hello.
hostlink::HostLimits Limits(size_t connections, uint32_t helloMilliseconds) {
  hostlink::HostLimits limits;
  limits.Connections = hostlink::Bound{limits.Connections.PerProgram, connections, 0, 0};
  limits.HelloMilliseconds = helloMilliseconds;
  return limits;
}

class HostServerTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    CreateProbeDevice();
    char folder[] = "/tmp/host-server-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_Folder = folder;
    m_Socket = m_Folder + "/machine";
  }
  void TearDown() override {
    if (m_Server) m_Server->Stop();
    m_Server.reset();
    std::filesystem::remove_all(m_Folder);
    RemoveProbeDevice();
    KernelTest::TearDown();
  }
  void Serve(const hostlink::HostLimits& limits = {}) {
    hostlink::Status status = 0;
    m_Server = hostlink::HostServer::Listen(m_Socket, &status, limits);
    ASSERT_NE(m_Server, nullptr);
  }
  static std::vector<uint8_t> Name16(const std::u16string& s) {
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(s.data()),
                                reinterpret_cast<const uint8_t*>(s.data() + s.size()));
  }

  std::string m_Folder, m_Socket;
  std::unique_ptr<hostlink::HostServer> m_Server;
};

constexpr uint32_t kEvent = 1, kMutex = 2;

TEST_F(HostServerTest, AProgramThatDiesInAnInfiniteWaitEndsItsSessionAndAbandonsItsMutex) {
  Serve();
  RawProgram dying(m_Socket);
  ASSERT_TRUE(dying.Hello(601));
  ASSERT_NE(dying.Named(wire::NamedCreate, kMutex, 1, u"i61-held"), 0u) << "created owned";
  hostlink::Status status = 0;
  auto other = hostlink::ConnectToHost(m_Socket, {602, false}, &status);
  ASSERT_NE(other, nullptr);
  hostlink::NamedObject mutex;
  ASSERT_EQ(other->OpenNamed(hostlink::NamedKind::Mutex, u"i61-held", &mutex), 0);
  EXPECT_EQ(other->WaitNamed(mutex.Object, 0), STATUS_TIMEOUT);
  const uint64_t never = dying.Named(wire::NamedCreate, kEvent, 1, u"i61-never");
  ASSERT_NE(never, 0u);
  ASSERT_TRUE(dying.Send(wire::NamedWait, wire::Bytes(wire::NamedWaitBody{never, 0xFFFFFFFFu, 0})));
  ASSERT_TRUE(dying.HangUpAndWaitForTheEnd()) << "the hang-up ends the wait and the session";
  EXPECT_EQ(other->WaitNamed(mutex.Object, 0), STATUS_ABANDONED_WAIT_0) << "the next taker hears it was abandoned";
  EXPECT_EQ(other->SignalNamed(mutex.Object, hostlink::NamedOperation::ReleaseMutex), 0);
  EXPECT_EQ(other->WaitNamed(mutex.Object, 0), STATUS_WAIT_0) << "only once";
}

TEST_F(HostServerTest, AHangUpCancelsTheRequestTheDriverLeftPending) {
  Serve();
  RawProgram dying(m_Socket);
  ASSERT_TRUE(dying.Hello(611));
  const std::u16string name = kProbeDeviceName;
  dying.Send(wire::Open, wire::Bytes(wire::OpenBody{0x80000000u}, name.data(), name.size() * 2));
  wire::Message opened;
  ASSERT_EQ(dying.Status(wire::OpenAnswer, &opened), 0);
  wire::OpenAnswerBody file{};
  ASSERT_TRUE(wire::Read(opened.Body, &file));
  const int before = ProbeCancelledRequests();
  dying.Send(wire::DeviceControl, wire::Bytes(wire::DeviceControlBody{file.File, kProbePend, 0, 0, 0}));
  ASSERT_TRUE(dying.HangUpAndWaitForTheEnd());
  EXPECT_EQ(ProbeCancelledRequests(), before + 1);
  EXPECT_EQ(LeakReport(), "");
}

// Requests a program leaves pending: bounded in number, checked before the
// driver sees them, ended with an IoComplete the host sends on its own, and
// cancelled when the program hangs up.
TEST_F(HostServerTest, PendingRequestsAreCheckedBoundedAndEndWithTheirProgram) {
  Serve();
  RawProgram program(m_Socket);
  ASSERT_TRUE(program.Hello(612));
  const std::u16string name = kProbeDeviceName;
  program.Send(wire::Open, wire::Bytes(wire::OpenBody{0x80000000u}, name.data(), name.size() * 2));
  wire::Message opened;
  ASSERT_EQ(program.Status(wire::OpenAnswer, &opened), 0);
  wire::OpenAnswerBody file{};
  ASSERT_TRUE(wire::Read(opened.Body, &file));
  auto start = [&](wire::IoStartBody body, const std::vector<uint8_t>& tail = {}) {
    program.Send(wire::IoStart, wire::Bytes(body, tail.data(), tail.size()));
    return program.Status(wire::IoStartAnswer);
  };
  constexpr uint32_t kRead = 1, kWrite = 2, kControl = 3;
  const int32_t invalid = STATUS_INVALID_PARAMETER;
  // Lengths that do not add up, a kind that is none, a write with an output: refused unseen.
  EXPECT_EQ(start({1, file.File, 0, kControl, kProbeAwait, 4, 4, 0, 0}), invalid) << "input missing";
  EXPECT_EQ(start({2, file.File, 0, kControl, kProbeAwait, 0, 4, 1, 0}), invalid) << "carried output missing";
  EXPECT_EQ(start({3, file.File, 0, 9, 0, 0, 0, 0, 0}), invalid);
  EXPECT_EQ(start({4, file.File, 0, kWrite, 0, 0, 4, 0, 0}), invalid);
  EXPECT_EQ(start({5, file.File, 0, kRead, 0, 0, wire::kMaxBody, 0, 0}), invalid) << "an output beyond the bound";
  EXPECT_EQ(start({6, 12345, 0, kRead, 0, 0, 4, 0, 0}), STATUS_INVALID_HANDLE);

  // Pending, then ended by another request: the IoComplete follows that request's answer.
  EXPECT_EQ(start({7, file.File, 0, kControl, kProbeAwait, 0, 4, 0, 0}), STATUS_PENDING);
  EXPECT_EQ(start({7, file.File, 0, kControl, kProbeAwait, 0, 4, 0, 0}), invalid) << "a tag already pending";
  const uint32_t word = 0xABCD;
  program.Send(wire::DeviceControl, wire::Bytes(wire::DeviceControlBody{file.File, kProbeRelease, 4, 0, 0}, &word, 4));
  ASSERT_EQ(program.Status(wire::DeviceControlAnswer), 0);
  wire::Message completion;
  ASSERT_EQ(program.Status(wire::IoComplete, &completion), 0);
  wire::IoAnswerBody ended{};
  ASSERT_TRUE(wire::Read(completion.Body, &ended));
  EXPECT_EQ(ended.Tag, 7u);
  EXPECT_EQ(ended.Returned, 4u);
  ASSERT_EQ(completion.Body.size(), sizeof ended + 4);
  EXPECT_EQ(std::memcmp(completion.Body.data() + sizeof ended, &word, 4), 0);

  // No more than the bound at once; what is pending ends (cancelled) with the hang-up.
  const int before = ProbeCancelledRequests();
  int pending = 0;
  int32_t last = 0;
  for (uint64_t tag = 100; tag < 100 + 300 && (last = start({tag, file.File, 0, kControl, kProbePend, 0, 0, 0, 0})) ==
                                                  STATUS_PENDING;
       ++tag) {
    ++pending;
  }
  EXPECT_EQ(pending, 256);
  EXPECT_EQ(last, static_cast<int32_t>(0xC0000044)) << "STATUS_QUOTA_EXCEEDED: the program's share";
  program.Send(wire::IoCancel, wire::Bytes(wire::HandleBody{100}));
  EXPECT_EQ(program.Status(wire::IoCancelAnswer), 0);
  program.Send(wire::IoCancel, wire::Bytes(wire::HandleBody{100}));
  EXPECT_EQ(program.Status(wire::IoCancelAnswer), STATUS_NOT_FOUND) << "ended already";
  ASSERT_TRUE(program.HangUpAndWaitForTheEnd());
  EXPECT_EQ(ProbeCancelledRequests(), before + pending);
  EXPECT_EQ(ksim::LiveIrps(), 0u);
  EXPECT_EQ(LeakReport(), "");
}

// A program that leaves with requests pending counts what they held (their
// buffers as charged) as it goes, so the host has the allocator give that
// memory back; and every charge of theirs is back.
TEST_F(HostServerTest, WhatPendingRequestsHeldIsCountedAndGivenBackAfterALeave) {
  Serve();
  using R = hostlink::PeerResource;
  constexpr uint32_t kOut = 1u << 20, kControl = 3, kRequests = 16;
  const hostlink::GivenBack before = hostlink::MemoryGivenBack();
  {
    RawProgram program(m_Socket);
    ASSERT_TRUE(program.Hello(1201));
    const std::u16string name = kProbeDeviceName;
    program.Send(wire::Open, wire::Bytes(wire::OpenBody{0x80000000u}, name.data(), name.size() * 2));
    wire::Message opened;
    wire::OpenAnswerBody file{};
    ASSERT_EQ(program.Status(wire::OpenAnswer, &opened), 0);
    ASSERT_TRUE(wire::Read(opened.Body, &file));
    for (uint64_t tag = 1; tag <= kRequests; ++tag) {
      program.Send(wire::IoStart, wire::Bytes(wire::IoStartBody{tag, file.File, 0, kControl, kProbePend, 0, kOut, 0, 0}));
      ASSERT_EQ(program.Status(wire::IoStartAnswer), STATUS_PENDING) << tag;
    }
    EXPECT_EQ(m_Server->Quotas().InUse(R::PendingIoBytes), size_t{kRequests} * 2 * kOut);
    ASSERT_TRUE(program.HangUpAndWaitForTheEnd());
  }
  ASSERT_TRUE(m_Server->WaitUntilNoSessions(ktest::kOtherProgramLimit));
  const hostlink::GivenBack after = hostlink::MemoryGivenBack();
  EXPECT_GE(after.Bytes - before.Bytes, size_t{kRequests} * 2 * kOut) << "what the requests held";
  EXPECT_GT(after.Trims, before.Trims) << "and the allocator gave it back";
  EXPECT_EQ(m_Server->Quotas().InUse(R::PendingIoBytes), 0u);
  EXPECT_EQ(m_Server->Quotas().InUse(R::PendingIo), 0u);
}

// A close with nothing pending is not waited for, yet the host has closed
// the file before the program's next request; one with a request pending is
// waited for and ends that request.
TEST_F(HostServerTest, AClosedFileIsGoneBeforeTheProgramsNextRequest) {
  Serve();
  hostlink::Status status = 0;
  auto link = hostlink::ConnectToHost(m_Socket, {641, false}, &status);
  ASSERT_NE(link, nullptr);
  uint32_t returned = 0;
  ProbeIdentity id{};
  for (int round = 0; round < 3; ++round) {
    uint64_t file = 0;
    ASSERT_EQ(link->Open(kProbeDeviceName, 0x80000000u, &file), STATUS_SUCCESS);
    ASSERT_EQ(link->DeviceControl(file, kProbeIdentify, nullptr, 0, &id, sizeof id, &returned), STATUS_SUCCESS);
    EXPECT_EQ(link->Close(file), STATUS_SUCCESS);
    EXPECT_EQ(link->DeviceControl(file, kProbeIdentify, nullptr, 0, &id, sizeof id, &returned),
              STATUS_INVALID_HANDLE) << round;
  }
  uint64_t file = 0;
  ASSERT_EQ(link->Open(kProbeDeviceName, 0x80000000u, &file), STATUS_SUCCESS);
  std::binary_semaphore ended{0};
  uint32_t word = 0;
  hostlink::IoRequest await;
  await.File = file;
  await.Code = kProbeAwait;
  await.Out = &word;
  await.OutLength = sizeof word;
  uint64_t request = 0;
  ASSERT_EQ(link->StartIo(await, [&](hostlink::Status, uint32_t) { ended.release(); }, &request, &returned),
            STATUS_PENDING);
  EXPECT_EQ(link->Close(file), STATUS_SUCCESS) << "waited for: its own answer, past those not waited for";
  // The close ends the pending request on the link's reader thread; the bound only catches a hang.
  EXPECT_TRUE(ended.try_acquire_for(ktest::kOtherProgramLimit)) << "the close ended the pending request";
  ASSERT_EQ(link->Open(kProbeDeviceName, 0x80000000u, &file), STATUS_SUCCESS);
  EXPECT_EQ(link->DeviceControl(file, kProbeIdentify, nullptr, 0, &id, sizeof id, &returned), STATUS_SUCCESS);
  EXPECT_EQ(id.ProcessId, 641u) << "the link still pairs each request with its answer";
  EXPECT_EQ(link->Close(file), STATUS_SUCCESS);
  link.reset();
  EXPECT_EQ(ksim::LiveIrps(), 0u);
  EXPECT_EQ(LeakReport(), "");
}

TEST_F(HostServerTest, StopEndsSessionsBlockedInInfiniteWaits) {
  Serve();
  RawProgram waiting(m_Socket);
  ASSERT_TRUE(waiting.Hello(621));
  const uint64_t never = waiting.Named(wire::NamedCreate, kEvent, 1, u"i61-stop");
  ASSERT_TRUE(waiting.Send(wire::NamedWait, wire::Bytes(wire::NamedWaitBody{never, 0xFFFFFFFFu, 0})));
  m_Server->Stop();  // returns: the wait was cancelled
  EXPECT_EQ(m_Server->Sessions(), 0u);
  EXPECT_EQ(waiting.Status(wire::NamedWaitAnswer), -1) << "the program sees the machine go";
}

TEST_F(HostServerTest, AProcessIdHasOneLiveSessionAndStaysWithItsProcess) {
  Serve();
  hostlink::Status status = 0;
  auto first = hostlink::ConnectToHost(m_Socket, {631, false}, &status);
  ASSERT_NE(first, nullptr);
  auto second = hostlink::ConnectToHost(m_Socket, {631, false}, &status);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(status, static_cast<hostlink::Status>(0xC0000022)) << "a live session's id is refused";
  uint64_t file = 0;
  EXPECT_EQ(first->Open(kProbeDeviceName, 0x80000000u, &file), 0) << "and the first program keeps its session";
  first.reset();
  EXPECT_NE(hostlink::ConnectToHost(m_Socket, {631, false}, &status), nullptr) << "free again once it left";

  // An id stays bound to the live process that used it; a dead one's is free.
  hostlink::ProcessIdentities ids;
  const pid_t parent = getppid();
  const hostlink::PeerIdentity self = hostlink::IdentityOf(getpid()).value();
  ASSERT_TRUE(ids.Claim(7, hostlink::IdentityOf(parent).value()));
  EXPECT_FALSE(ids.Claim(7, hostlink::IdentityOf(parent).value())) << "one live session";
  ids.Release(7);
  EXPECT_FALSE(ids.Claim(7, self)) << "the id's process still runs";
  const pid_t child = fork();
  if (child == 0) _exit(0);
  const hostlink::PeerIdentity gone = hostlink::IdentityOf(child).value();  // unreaped, it is read
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  ASSERT_TRUE(ids.Claim(8, gone));
  ids.Release(8);
  EXPECT_TRUE(ids.Claim(8, self)) << "its process is gone";
}

TEST_F(HostServerTest, ConnectionsAreBoundedBeforeAnythingIsAllocatedForThem) {
  Serve(Limits(2, 60000));
  {
    RawProgram early(m_Socket);
    early.Send(wire::SystemTime, {});
    EXPECT_TRUE(early.ClosedByHost()) << "nothing before Hello";
  }
  {
    RawProgram big(m_Socket);
    const wire::Header header{wire::Hello, 1u << 20};
    ASSERT_EQ(write(big.Socket(), &header, sizeof header), static_cast<ssize_t>(sizeof header));
    EXPECT_TRUE(big.ClosedByHost()) << "a Hello is a few bytes";
  }
  // A closed connection's share comes back when the host has joined its session, a moment
  // after the program saw the close.
  ASSERT_TRUE(m_Server->WaitUntilNoSessions(std::chrono::seconds(60))) << m_Server->Sessions() << " sessions left";
  RawProgram idle1(m_Socket), idle2(m_Socket);
  ASSERT_TRUE(idle1.Connected() && idle2.Connected());
  RawProgram over(m_Socket);
  EXPECT_EQ(over.Status(wire::HelloAnswer), STATUS_INSUFFICIENT_RESOURCES) << "over the cap, and told so";
  EXPECT_TRUE(over.ClosedByHost());
  m_Server->Stop();
  m_Server.reset();

  // A Hello time-out a good program meets on a loaded machine; the silent one waits it out.
  Serve(Limits(8, 3000));
  RawProgram silent(m_Socket);
  EXPECT_TRUE(silent.ClosedByHost()) << "no Hello in time";
  RawProgram talker(m_Socket);
  EXPECT_TRUE(talker.Hello(641)) << "a program that says Hello is served";

  // A body is grown as it arrives: a header announcing the largest body reserves nothing yet.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const wire::Header header{wire::DeviceControl, wire::kMaxBody};
  ASSERT_EQ(write(pair[1], &header, sizeof header), static_cast<ssize_t>(sizeof header));
  const std::vector<uint8_t> some(100000, 1);
  ASSERT_EQ(write(pair[1], some.data(), some.size()), static_cast<ssize_t>(some.size()));
  close(pair[1]);
  wire::Message message;
  EXPECT_FALSE(wire::Receive(pair[0], &message));
  EXPECT_LT(message.Body.capacity(), size_t{1} << 20);
  close(pair[0]);
}

size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator{}));
}

TEST_F(HostServerTest, DescriptorsBesideHellosAreClosedAndEndedSessionsReaped) {
  const int spare = eventfd(0, EFD_CLOEXEC);
  const size_t before = OpenDescriptors();
  Serve();
  for (uint32_t i = 0; i < 40; ++i) {
    RawProgram program(m_Socket);
    ASSERT_TRUE(program.Send(wire::Hello, wire::Bytes(wire::HelloBody{700 + i, 0}), spare));
    ASSERT_EQ(program.Status(wire::HelloAnswer), 0);
    ASSERT_TRUE(program.HangUpAndWaitForTheEnd());
  }
  {
    RawProgram refused(m_Socket);
    ASSERT_TRUE(refused.Send(wire::Open, {}, spare));
    EXPECT_TRUE(refused.ClosedByHost());
  }
  m_Server->Stop();
  m_Server.reset();
  EXPECT_EQ(OpenDescriptors(), before) << "nothing of the host's is left open";
  close(spare);
}

using ktest::SendWithDescriptors;

// A message carries one descriptor at most, taken whichever of its parts it
// comes beside; a message that brings more is refused (its connection ends)
// and leaves nothing open, however many it brings.
TEST_F(HostServerTest, AMessageCarriesOneDescriptorAndOneThatBringsMoreIsRefused) {
  std::vector<int> many;
  for (int i = 0; i < 253; ++i) many.push_back(eventfd(0, EFD_CLOEXEC));
  const std::vector<uint8_t> body{1, 2, 3};
  wire::Header header{wire::SystemTime, static_cast<uint32_t>(body.size())};
  const std::vector<uint8_t> headerBytes(reinterpret_cast<uint8_t*>(&header),
                                         reinterpret_cast<uint8_t*>(&header) + sizeof header);
  struct Case {
    const char* name;
    std::vector<uint8_t> first, second;  // the message's two parts as written
    size_t firstDescriptors, secondDescriptors;
    bool taken;
  };
  std::vector<uint8_t> whole = headerBytes;
  whole.insert(whole.end(), body.begin(), body.end());
  const Case cases[] = {
      {"one beside the header", whole, {}, 1, 0, true},
      {"one beside the body", headerBytes, body, 0, 1, true},
      {"two", whole, {}, 2, 0, false},
      {"three", whole, {}, 3, 0, false},
      {"253, the most a write carries", whole, {}, 253, 0, false},
      {"one beside each part", headerBytes, body, 1, 1, false},
  };
  // Each part written raw with its descriptors (SendWithDescriptors writes a whole frame).
  auto write = [&](int s, const std::vector<uint8_t>& bytes, size_t descriptors) {
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    std::vector<char> control(CMSG_SPACE(descriptors * sizeof(int)));
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (descriptors != 0) {
      msg.msg_control = control.data();
      msg.msg_controllen = control.size();
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(descriptors * sizeof(int));
      std::memcpy(CMSG_DATA(c), many.data(), descriptors * sizeof(int));
    }
    return sendmsg(s, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  };
  const size_t alone = OpenDescriptors();
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_TRUE(write(pair[1], c.first, c.firstDescriptors)) << c.name;
    if (!c.second.empty()) {
      ASSERT_TRUE(write(pair[1], c.second, c.secondDescriptors)) << c.name;
    }
    wire::Message message;
    EXPECT_EQ(wire::Receive(pair[0], &message), c.taken) << c.name;
    if (c.taken) {
      EXPECT_EQ(message.Body, body) << c.name;
      EXPECT_GE(message.Fd, 0) << c.name;
      if (message.Fd >= 0) close(message.Fd);
    } else {
      EXPECT_EQ(message.Fd, -1) << c.name;
    }
    close(pair[0]);
    close(pair[1]);
    EXPECT_EQ(OpenDescriptors(), alone) << c.name << ": left open";
  }
  for (int fd : many) close(fd);

  // Over the socket: a request with one beside it it does not use (closed),
  // and an event's signal socket beside a CreateEvent, a thousand times.
  int signal[2];
  ASSERT_TRUE(hostlink::OpenEventSignal(signal));
  const int a = signal[1];
  const size_t before = OpenDescriptors();
  Serve();
  RawProgram program(m_Socket);
  ASSERT_TRUE(program.Hello(661));
  const size_t serving = OpenDescriptors();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(SendWithDescriptors(program.Socket(), wire::SystemTime, {}, {a}));
    ASSERT_EQ(program.Status(wire::SystemTimeAnswer), 0);
    ASSERT_TRUE(SendWithDescriptors(program.Socket(), wire::CreateEvent, wire::Bytes(wire::CreateEventBody{0, 0}), {a}));
    wire::Message answer;
    wire::HandleAnswerBody event{};
    ASSERT_EQ(program.Status(wire::CreateEventAnswer, &answer), 0);
    ASSERT_TRUE(wire::Read(answer.Body, &event));
    program.Send(wire::CloseHandle, wire::Bytes(wire::HandleBody{event.Handle}));
    ASSERT_EQ(program.Status(wire::CloseHandleAnswer), 0);
  }
  EXPECT_EQ(OpenDescriptors(), serving) << "the host kept descriptors the requests did not use";
  // Two beside a request: the connection ends, unanswered.
  ASSERT_TRUE(SendWithDescriptors(program.Socket(), wire::CreateEvent, wire::Bytes(wire::CreateEventBody{0, 0}),
                                  {a, signal[0]}));
  EXPECT_EQ(program.Status(wire::CreateEventAnswer), -1) << "a request with two descriptors is not served";
  ASSERT_TRUE(m_Server->WaitUntilNoSessions(ktest::kOtherProgramLimit));
  m_Server->Stop();
  m_Server.reset();
  EXPECT_EQ(OpenDescriptors(), before + 1) << "the program's own socket, and nothing of the host's";
  for (int fd : {signal[0], a}) close(fd);
}

// The slots of this process's descriptor table: the table grows as a
// descriptor is opened past it and never shrinks, so it shows the most ever
// open at once.
size_t DescriptorTableSize() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("FDSize:", 0) == 0) return std::stoul(line.substr(7));
  }
  return 0;
}

// Descriptors beside a message never reach the host's table past the one it
// may carry: with the table a few slots short of full, 253 copies of one
// descriptor beside a request (as many as one write carries) never make it
// grow, and the connection that sent them ends.
TEST_F(HostServerTest, DescriptorsBesideAMessageNeverFillTheHostsTable) {
  Serve();
  RawProgram program(m_Socket);
  ASSERT_TRUE(program.Hello(664));
  constexpr size_t kFree = 4;
  const size_t table = DescriptorTableSize();
  ASSERT_GT(table, 0u);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < table + 512) {
    GTEST_SKIP() << "a hard limit of " << saved.rlim_max << " descriptors leaves no room past the table";
  }
  rlimit roomy = saved;
  roomy.rlim_cur = std::max<rlim_t>(saved.rlim_cur, table + 512);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &roomy), 0);
  std::vector<int> hoard;  // every slot below the table's last few
  for (;;) {
    const int fd = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (static_cast<size_t>(fd) >= table - kFree) {
      close(fd);
      break;
    }
    hoard.push_back(fd);
  }
  const bool sent = SendWithDescriptors(program.Socket(), wire::SystemTime, {}, std::vector<int>(253, hoard.front()));
  const int32_t answer = program.Status(wire::SystemTimeAnswer);
  for (int fd : hoard) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(sent);
  EXPECT_EQ(DescriptorTableSize(), table) << "the host took more than one of them into its table";
  EXPECT_EQ(answer, -1) << "the request was served";
}

// With the host's table full, a process that connects is watched (its
// process's end ends its sessions) or refused as the host is full; never
// served unwatched, never taken for another process, never dropped without
// a word. Each case leaves the host a few descriptors more.
TEST_F(HostServerTest, AProcessTheHostCannotWatchIsRefusedAsFull) {
#ifdef KESTREL_SANITIZED
  GTEST_SKIP() << "the sanitizer's own checks need descriptors";
#endif
  auto pidfds = [] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      n += std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:[pidfd]" ? 1 : 0;
    }
    return n;
  };
  const size_t othersWatched = pidfds();
  Serve();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  size_t served = 0, refused = 0;
  for (int room = 2; room <= 8; ++room) {
    rlimit tight = saved;
    tight.rlim_cur = OpenDescriptors() + 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> hoard;
    for (int fd; (fd = eventfd(0, EFD_CLOEXEC)) >= 0;) hoard.push_back(fd);
    for (int n = 0; n < room; ++n) {
      close(hoard.back());
      hoard.pop_back();
    }
    int32_t status = -1;
    size_t watched = 0;
    {
      RawProgram program(m_Socket);  // its socket takes one, the host's end another
      const bool connected = program.Connected();
      if (connected) {
        program.Send(wire::Hello, wire::Bytes(wire::HelloBody{670u + static_cast<uint32_t>(room), 0}));
        status = program.Status(wire::HelloAnswer);
      }
      for (int fd : hoard) close(fd);
      setrlimit(RLIMIT_NOFILE, &saved);
      ASSERT_TRUE(connected) << room;
      watched = pidfds() - othersWatched;
    }
    ASSERT_TRUE(m_Server->WaitUntilNoSessions(ktest::kOtherProgramLimit));
    if (status == 0) {
      ++served;
      EXPECT_EQ(watched, 1u) << "with " << room << " descriptors free: served unwatched";
    } else {
      ++refused;
      EXPECT_EQ(status, static_cast<int32_t>(0xC000009A)) << "with " << room << " descriptors free";
    }
  }
  EXPECT_GT(refused, 0u) << "the host was never short";
  EXPECT_GT(served, 0u) << "the host never had room";
  RawProgram program(m_Socket);
  EXPECT_TRUE(program.Hello(669)) << "served once descriptors are back";
  EXPECT_EQ(pidfds() - othersWatched, 1u);
}

// A connection whose writer thread cannot be made (the system out of
// threads) is refused, and the host serves the next one: a window-station
// and an audio-notice connection each, then a link session beside them.
TEST_F(HostServerTest, AConnectionWhoseWriterCannotStartIsRefusedAndTheNextServed) {
  Serve();
  struct Kind {
    const char* name;
    uint32_t hello;
    std::vector<uint8_t> body;
    uint32_t welcome;
  };
  const Kind kinds[] = {
      {"window station", hostlink::station::StationHello, wire::Bytes(hostlink::station::HelloBody{0x7E00}),
       hostlink::station::Welcome},
      {"audio notices", hostlink::audio::NoticeHello, {}, hostlink::audio::NoticeWelcome},
  };
  for (const Kind& kind : kinds) {
    hostlink::FailNextWriterStarts(1);
    {
      RawProgram refused(m_Socket);
      ASSERT_TRUE(refused.Send(kind.hello, kind.body)) << kind.name;
      EXPECT_TRUE(refused.ClosedByHost()) << kind.name << ": ended without a welcome";
    }
    RawProgram next(m_Socket);
    ASSERT_TRUE(next.Send(kind.hello, kind.body)) << kind.name;
    wire::Message welcome;
    ASSERT_TRUE(wire::Receive(next.Socket(), &welcome)) << kind.name << ": the next one";
    EXPECT_EQ(welcome.Type, kind.welcome) << kind.name;
  }
  hostlink::FailNextWriterStarts(0);
  RawProgram program(m_Socket);
  EXPECT_TRUE(program.Hello(665));
}

// One operating-system process holds its share of the host's connections and
// of the link's events, whatever its connections say they are; past it, it
// hears why, and every other process is served as before.
TEST_F(HostServerTest, OneProcessHoldsItsShareOfConnectionsAndEvents) {
  hostlink::HostLimits limits;
  limits.HelloMilliseconds = 60000;
  limits.Connections.PerProgram = 4;
  limits.Descriptors.PerProgram = 6;
  Serve(limits);
  hostlink::Status status = 0;
  auto first = hostlink::ConnectToHost(m_Socket, {671, false}, &status);
  auto second = hostlink::ConnectToHost(m_Socket, {672, false}, &status);
  ASSERT_TRUE(first && second);
  RawProgram silent(m_Socket), station(m_Socket);
  ASSERT_TRUE(station.Send(0x200, wire::Bytes(uint32_t{673})));  // a window-station connection counts as well
  RawProgram over(m_Socket);
  EXPECT_EQ(over.Status(wire::HelloAnswer), static_cast<int32_t>(0xC0000044)) << "STATUS_QUOTA_EXCEEDED";
  EXPECT_EQ(hostlink::ConnectToHost(m_Socket, {674, false}, &status), nullptr);
  EXPECT_EQ(status, static_cast<hostlink::Status>(0xC0000044));

  // Events: the process's share across all its links.
  auto event = [](hostlink::Link& link, uint64_t* handle) {
    int ends[2];
    if (!hostlink::OpenEventSignal(ends)) return static_cast<hostlink::Status>(-1);
    const hostlink::Status made = link.CreateEvent(false, false, ends[1], handle);
    close(ends[0]);
    close(ends[1]);
    return made;
  };
  std::vector<uint64_t> handles(6);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(event(i % 2 ? *second : *first, &handles[i]), 0) << i;
  uint64_t extra = 0;
  EXPECT_EQ(event(*first, &extra), static_cast<hostlink::Status>(0xC0000044));
  EXPECT_EQ(event(*second, &extra), static_cast<hostlink::Status>(0xC0000044));
  EXPECT_EQ(first->CloseHandle(handles[0]), 0);
  EXPECT_EQ(event(*second, &extra), 0) << "a closed event gives its place back";
  EXPECT_EQ(first->CloseHandle(handles[0]), STATUS_INVALID_HANDLE);
  EXPECT_EQ(event(*second, &handles[0]), static_cast<hostlink::Status>(0xC0000044)) << "and only once";
  first.reset();  // its two events end with it
  EXPECT_EQ(event(*second, &handles[0]), 0);

  // Another process is served all the while.
  ktest::ChildProgram program;
  ASSERT_TRUE(program.Start({ktest::ProgramBesideTests(HOSTLINK_USER_PROGRAM), m_Socket}));
  EXPECT_EQ(program.Wait(), 0) << "the other program's failed step";
}

// A program's own connection passed as an event's signal (or another of its
// connections, or two connections each other's) is refused: held by the host,
// that end would keep the connection open with nobody at it. A program that
// leaves its connection where the host holds it all the same (in flight in
// its event's socket) still ends its session as it exits. Either way what it
// held is given back.
TEST_F(HostServerTest, AProgramsOwnConnectionsNeverKeepItsSessionAlive) {
  Serve();
  using R = hostlink::PeerResource;
  const auto createEvent = [](RawProgram& program, int signal) {
    program.Send(wire::CreateEvent, wire::Bytes(wire::CreateEventBody{0, 0}), signal);
    return program.Status(wire::CreateEventAnswer);
  };
  {
    RawProgram first(m_Socket), second(m_Socket);
    ASSERT_TRUE(first.Hello(1101) && second.Hello(1102));
    EXPECT_EQ(createEvent(first, first.Socket()), STATUS_INVALID_PARAMETER) << "its own connection";
    EXPECT_EQ(createEvent(first, second.Socket()), STATUS_INVALID_PARAMETER) << "another of its connections";
    EXPECT_EQ(createEvent(second, first.Socket()), STATUS_INVALID_PARAMETER) << "each other's";
    const int unconnected = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(createEvent(first, unconnected), STATUS_INVALID_PARAMETER) << "one it could connect to the host later";
    close(unconnected);
    int ends[2];
    ASSERT_TRUE(hostlink::OpenEventSignal(ends));
    EXPECT_EQ(createEvent(first, ends[1]), 0) << "a signal socket of its own is taken";
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(m_Server->Quotas().InUse(R::Descriptor), 1u);
  }
  EXPECT_TRUE(m_Server->WaitUntilNoSessions(ktest::kOtherProgramLimit)) << m_Server->Sessions() << " sessions left";
  EXPECT_EQ(m_Server->Quotas().InUse(R::Descriptor), 0u);

  ktest::ChildProgram program;
  ASSERT_TRUE(program.Start({ktest::ProgramBesideTests(HOSTLINK_USER_PROGRAM), m_Socket, "socket-in-flight"}));
  ASSERT_EQ(program.Wait(), 0) << "the program's failed step";
  EXPECT_TRUE(m_Server->WaitUntilNoSessions(ktest::kOtherProgramLimit)) << m_Server->Sessions() << " sessions left";
  EXPECT_EQ(m_Server->Quotas().InUse(R::Descriptor), 0u);
  EXPECT_EQ(m_Server->Quotas().InUse(R::Connection), 0u);
}

// Programs that come and go with names of their own leave nothing in the
// shared namespace once their objects are gone.
TEST_F(HostServerTest, NamesOfObjectsThatAreGoneAreForgotten) {
  Serve();
  hostlink::Status status = 0;
  auto link = hostlink::ConnectToHost(m_Socket, {691, false}, &status);
  ASSERT_NE(link, nullptr);
  const size_t before = hostlink::SharedNameCount();
  hostlink::NamedObject kept;
  ASSERT_EQ(link->CreateNamed(hostlink::NamedKind::Event, u"i79-kept", 0, 0, &kept), 0);
  for (int i = 0; i < 2000; ++i) {
    hostlink::NamedObject object;
    const std::string name = "i79-gone-" + std::to_string(i);
    ASSERT_EQ(link->CreateNamed(hostlink::NamedKind::Event, std::u16string(name.begin(), name.end()), 0, 0, &object), 0);
    ASSERT_EQ(link->CloseNamed(object.Object), 0);
  }
  EXPECT_LE(hostlink::SharedNameCount(), before + 128) << "names of objects long gone are kept";
  hostlink::NamedObject again;
  ASSERT_EQ(link->OpenNamed(hostlink::NamedKind::Event, u"i79-kept", &again), 0) << "a live name stays";
}

TEST(PeerQuotasTest, EachProcessHasItsShareAndAllTogetherTheTotal) {
  hostlink::HostLimits limits;
  limits.Connections = {3, 5, 0, 0};
  limits.Descriptors = {1, 100, 0, 0};
  hostlink::PeerQuotas quotas(limits);
  using R = hostlink::PeerResource;
  constexpr hostlink::Status kQuota = static_cast<hostlink::Status>(0xC0000044);
  constexpr hostlink::Status kFull = static_cast<hostlink::Status>(0xC000009A);
  struct Step {
    R resource;
    pid_t peer;
    hostlink::Status expected;
  };
  const Step steps[] = {
      {R::Connection, 10, 0},      {R::Connection, 10, 0},      {R::Connection, 10, 0}, {R::Connection, 10, kQuota},
      {R::Descriptor, 10, 0},      {R::Descriptor, 10, kQuota}, {R::Descriptor, 11, 0}, {R::Connection, 11, 0},
      {R::Connection, 12, 0},      {R::Connection, 12, kFull},
  };
  const auto peer = [](pid_t pid) { return hostlink::PeerIdentity{pid, 1}; };
  for (const Step& step : steps) {
    EXPECT_EQ(quotas.Take(step.resource, peer(step.peer)), step.expected)
        << "peer " << step.peer << (step.resource == R::Descriptor ? " descriptor" : " connection");
  }
  EXPECT_EQ(quotas.Held(R::Connection, peer(10)), 3u);
  quotas.Give(R::Connection, peer(10), 3);
  quotas.Give(R::Connection, peer(10));  // more than it holds: nothing
  EXPECT_EQ(quotas.Held(R::Connection, peer(10)), 0u);
  EXPECT_EQ(quotas.Held(R::Descriptor, peer(10)), 1u) << "its descriptors are counted apart";
  EXPECT_EQ(quotas.Held(R::Descriptor, hostlink::PeerIdentity{10, 2}), 0u) << "a later process of the same pid";
  EXPECT_EQ(quotas.Take(R::Connection, peer(12)), 0) << "the total has room again";
}

// Every resource the host grants, with the host's own bounds: programs
// taking all they can, one after another, each hold at most their share;
// all of them never pass the total; those that come once the reserve is
// reached get fewer and fewer; and a newcomer holding nothing still gets
// one. Judged by the host's own counters; each resource's bound is the one
// docs/host-limits.md gives it.
TEST(PeerQuotasTest, EveryResourceIsHeldPerProgramAndInTotalWithRoomForANewcomer) {
  using R = hostlink::PeerResource;
  constexpr size_t kMiB = 1u << 20;
  const hostlink::HostLimits limits;
  const struct {
    R resource;
    const char* what;
    size_t unit;  // what one request takes
    hostlink::Bound hostlink::HostLimits::*limit;
    hostlink::Bound documented;
  } rows[] = {
      {R::Connection, "connections", 1, &hostlink::HostLimits::Connections, {64, 256, 64, 16}},
      {R::Descriptor, "descriptors kept for programs", 1, &hostlink::HostLimits::Descriptors, {1024, 8192, 1024, 128}},
      {R::BodyBytes, "bodies still arriving", wire::kBodyStep, &hostlink::HostLimits::BodyBytes,
       {64 * kMiB, 256 * kMiB, 64 * kMiB, 16 * kMiB}},
      {R::PendingIo, "requests pending in drivers", 1, &hostlink::HostLimits::PendingIo, {256, 2048, 256, 64}},
      {R::PendingIoBytes, "their buffers", kMiB, &hostlink::HostLimits::PendingIoBytes,
       {64 * kMiB, 256 * kMiB, 64 * kMiB, 16 * kMiB}},
      {R::RingBytes, "streams' rings", 1536u << 10, &hostlink::HostLimits::RingBytes,
       {64 * kMiB, 256 * kMiB, 64 * kMiB, 16 * kMiB}},
      {R::NamedObject, "named-object handles", 1, &hostlink::HostLimits::NamedObjects, {4096, 32768, 4096, 512}},
  };
  static_assert(std::size(rows) == static_cast<size_t>(R::Count), "a row for every resource");
  // Each limit reaches its own resource, also where two are alike.
  hostlink::HostLimits distinct;
  for (size_t i = 0; i < std::size(rows); ++i) (distinct.*rows[i].limit).Total = 1000 + i;
  const hostlink::PeerQuotas named(distinct);
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(named.BoundOf(rows[i].resource).Total, 1000 + i) << rows[i].what;
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    hostlink::PeerQuotas host(limits);
    const hostlink::Bound& bound = host.BoundOf(row.resource);
    EXPECT_EQ(bound.PerProgram, row.documented.PerProgram);
    EXPECT_EQ(bound.Total, row.documented.Total);
    EXPECT_EQ(bound.Reserve, row.documented.Reserve);
    EXPECT_EQ(bound.ReserveBelow, row.documented.ReserveBelow);
    ASSERT_GE(bound.PerProgram, row.unit);
    auto takeAll = [&](pid_t pid) {
      size_t taken = 0;
      while (host.Take(row.resource, {pid, 1}, row.unit) == 0) taken += row.unit;
      return taken;
    };
    const size_t share = bound.PerProgram / row.unit * row.unit;
    pid_t pid = 100;
    size_t previous = share;
    for (; host.InUse(row.resource) + share + bound.Reserve <= bound.Total; ++pid) {
      EXPECT_EQ(takeAll(pid), share) << "program " << pid << " at its share";
    }
    // Into the reserve: each later program gets less, yet something.
    for (int late = 0; late < 8; ++late, ++pid) {
      const size_t taken = takeAll(pid);
      EXPECT_LE(taken, previous) << pid;
      EXPECT_GT(taken, 0u) << pid;
      previous = taken;
    }
    EXPECT_LE(host.InUse(row.resource), bound.Total);
    EXPECT_LT(previous, share) << "late programs get only part of a share";
    EXPECT_EQ(host.Take(row.resource, {pid + 1000, 1}, row.unit), 0) << "a newcomer holding nothing";
    EXPECT_EQ(host.Held(row.resource, {pid + 1000, 1}), row.unit);
  }
}

// A bound fitted to fewer descriptors shrinks its share and reserve with its
// total, never to nothing.
TEST(PeerQuotasTest, ABoundFittedToLessShrinksItsShareAndReserve) {
  const hostlink::Bound bound{1024, 8192, 1024, 128};
  const hostlink::Bound fitted = bound.Within(512);
  EXPECT_EQ(fitted.Total, 512u);
  EXPECT_EQ(fitted.PerProgram, 64u);
  EXPECT_EQ(fitted.Reserve, 64u);
  EXPECT_EQ(fitted.ReserveBelow, 8u);
  EXPECT_EQ(bound.Within(100000).Total, 8192u) << "never raised";
  const hostlink::HostLimits host = hostlink::FitToDescriptors({}, 1024);
  EXPECT_EQ(host.Connections.Total, 96u);
  EXPECT_EQ(host.Descriptors.Total, 384u);
  EXPECT_EQ(host.Descriptors.PerProgram, 48u);
}

// A program that announces a body and sends all of it but its last byte.
struct UnfinishedBody {
  UnfinishedBody(const std::string& socket, uint32_t id, size_t bytes) : program(socket) {
    EXPECT_TRUE(program.Hello(id));
    const wire::Header header{wire::DeviceControl, wire::kMaxBody};
    static const std::vector<uint8_t> chunk(1u << 20, 0x41);
    sent = send(program.Socket(), &header, sizeof header, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof header);
    for (size_t done = 0; sent && done < bytes;) {
      const ssize_t n = send(program.Socket(), chunk.data(), std::min(chunk.size(), bytes - done), MSG_NOSIGNAL);
      sent = n > 0;
      if (sent) done += static_cast<size_t>(n);
    }
  }
  // The host ended the connection (awaited with a hang's bound).
  bool Ended() {
    pollfd ready{program.Socket(), POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(ktest::kOtherProgramMilliseconds)) != 1) return false;
    char byte;
    return read(program.Socket(), &byte, 1) <= 0;
  }
  RawProgram program;
  bool sent = false;
};

// Bodies still arriving count as they arrive (in steps of 64 KiB, each
// charged as it starts, a body's first one free), against the process's
// share and the host's total: a connection whose next step is past either ends,
// and what it held is given back (here one process stands for several when
// the total is the smaller bound).
TEST_F(HostServerTest, UnfinishedBodiesAreBoundedPerProcessAndInTotal) {
  constexpr size_t kMiB = 1u << 20;
  const struct {
    const char* what;
    size_t perProcess, total;
  } rows[] = {{"the process's share", 4 * kMiB, 256 * kMiB}, {"the host's total", 64 * kMiB, 4 * kMiB}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    hostlink::HostLimits limits;
    limits.BodyBytes.PerProgram = row.perProcess;
    limits.BodyBytes.Total = row.total;
    Serve(limits);
    auto inFlight = [this](size_t bytes) { return m_Server->WaitUntilBodyBytesInFlight(bytes, ktest::kOtherProgramLimit); };
    {
      UnfinishedBody first(m_Socket, 801, 3 * kMiB);
      ASSERT_TRUE(first.sent);
      ASSERT_TRUE(inFlight(3 * kMiB)) << m_Server->BodyBytesInFlight();
      {
        UnfinishedBody second(m_Socket, 802, 2 * kMiB);
        EXPECT_TRUE(second.Ended()) << "past the bound, the connection ends";
        EXPECT_TRUE(inFlight(3 * kMiB)) << "and gives its part back: " << m_Server->BodyBytesInFlight();
      }
    }
    EXPECT_TRUE(inFlight(0)) << "a program that leaves gives its bodies back";
    m_Server->Stop();
    m_Server.reset();
  }
}

// With the host's own bounds one process sending eight bodies of 16 MiB
// holds four of them (its share) and no more; once it has left, it holds
// nothing. (The memory the host gives back is measured in bench/.)
TEST_F(HostServerTest, UnfinishedBodiesOfAProgramThatLeftAreGivenBack) {
  Serve();
  const size_t held = wire::kMaxBody - wire::kBodyStep;  // a body but its last step
  {
    std::vector<std::unique_ptr<UnfinishedBody>> bodies;
    size_t ended = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      bodies.push_back(std::make_unique<UnfinishedBody>(m_Socket, 810 + i, wire::kMaxBody - 1));
      // The host has taken all it will of this one.
      ASSERT_TRUE(m_Server->WaitUntilBodyBytesInFlight(std::min<size_t>(i + 1, 4) * held, ktest::kOtherProgramLimit))
          << i << ": " << m_Server->BodyBytesInFlight();
    }
    for (size_t i = 4; i < bodies.size(); ++i) ended += bodies[i]->Ended() ? 1 : 0;
    EXPECT_EQ(ended, 4u) << "past its share, each connection ended";
    EXPECT_EQ(m_Server->BodyBytesInFlight(), 4 * held) << "four bodies of 16 MiB, not eight";
  }
  ASSERT_TRUE(m_Server->WaitUntilNoSessions(ktest::kOtherProgramLimit));
  EXPECT_EQ(m_Server->BodyBytesInFlight(), 0u) << "given back once the program left";
}

// What the host keeps for a process beyond its connections (its registry
// share) is charged to a number of that process alone: a later process
// given the same process id (they come round) starts with a share of its
// own, while every connection of one process shares one.
TEST_F(HostServerTest, AShareBelongsToAProcessNotToItsProcessId) {
  EXPECT_TRUE(hostlink::ProcessStartTime(getpid()).has_value());
  hostlink::ProcessSerials serials;
  const uint32_t first = serials.Enter({4242, 1000});
  EXPECT_EQ(serials.Enter({4242, 1000}), first) << "its second connection";
  serials.Leave({4242, 1000});
  const uint32_t reused = serials.Enter({4242, 2000});  // the id again, a process started later
  EXPECT_NE(reused, first);
  EXPECT_EQ(serials.Enter({4242, 1000}), first) << "the first one lives on with a connection";

  // The first process fills its registry share; the later one is still served.
  auto set = [](uint32_t program, const std::u16string& key, size_t bytes) {
    hostlink::RegistryRequest r;
    r.Operation = hostlink::RegistryOperation::OpenKey;
    r.Path = u"\\Registry\\User\\" + std::u16string(ksim::kCurrentUserSid) + u"\\Software\\" + key;
    r.Access = KEY_ALL_ACCESS;
    r.Create = 1;
    hostlink::RegistryAnswer answer;
    int32_t status = hostlink::ServeRegistryRequest(r, program, &answer);
    if (status != 0) return status;
    r.Operation = hostlink::RegistryOperation::SetValue;
    r.Name = u"v" + std::u16string(1, static_cast<char16_t>(u'a' + bytes % 26));
    r.Type = REG_BINARY;
    r.Data.assign(bytes, 0x5A);
    return hostlink::ServeRegistryRequest(r, program, &answer);
  };
  int32_t status = 0;
  for (int i = 0; i < 32 && status == 0; ++i) status = set(first, u"Filler" + std::u16string(1, u'A' + i), 1u << 20);
  EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << "the first process's share is full";
  EXPECT_EQ(set(reused, u"Later", 1024), 0) << "the later process with the same id has its own";
}

// One process holding all the host lets it (here its share is the whole
// host, standing for several at their shares) leaves room for new programs.
TEST_F(HostServerTest, ProcessesHoldingAllTheyCanLeaveRoomForANewProgram) {
  hostlink::HostLimits limits;
  limits.HelloMilliseconds = 600000;
  limits.Connections.PerProgram = limits.Connections.Total;
  Serve(limits);
  // Silent connections count from their arrival; the host takes them in
  // order, so the answer to a Hello after them comes once all are counted.
  std::vector<std::unique_ptr<RawProgram>> held;
  const size_t open = limits.Connections.Total - limits.Connections.Reserve - 1;
  for (size_t i = 0; i < open; ++i) held.push_back(std::make_unique<RawProgram>(m_Socket));
  RawProgram last(m_Socket), over(m_Socket);
  EXPECT_TRUE(last.Hello(701));
  over.Send(wire::Hello, wire::Bytes(wire::HelloBody{702, 0}));
  EXPECT_EQ(over.Status(wire::HelloAnswer), STATUS_INSUFFICIENT_RESOURCES) << "the rest is kept for newcomers";
  for (size_t i = 0; i < limits.Connections.Reserve; ++i) held.push_back(std::make_unique<RawProgram>(m_Socket));

  ktest::ChildProgram program;
  ASSERT_TRUE(program.Start({ktest::ProgramBesideTests(HOSTLINK_USER_PROGRAM), m_Socket}));
  EXPECT_EQ(program.Wait(), 0) << "the new program's failed step";
}

// An id made from a pid (as every program of kestrel-host names itself) is
// that process's alone: a process that claims the id of another, or of one
// yet to start, to keep that program off the machine is refused; its own is
// served.
TEST_F(HostServerTest, AnIdMadeFromAPidIsTakenOnlyByItsProcess) {
  Serve();
  for (const pid_t other : {getppid(), getpid() + 1}) {
    RawProgram squatter(m_Socket);
    squatter.Send(wire::Hello, wire::Bytes(wire::HelloBody{hostlink::HostProgramId(other), 0}));
    EXPECT_EQ(squatter.Status(wire::HelloAnswer), static_cast<int32_t>(0xC0000022)) << other;
  }
  RawProgram own(m_Socket);
  EXPECT_TRUE(own.Hello(hostlink::HostProgramId(getpid())));
}

// Named-object handles are a program's over all its connections, in total
// too; a program that leaves gives its place back.
TEST_F(HostServerTest, NamedObjectsAreHeldPerProgramOverAllItsConnections) {
  hostlink::HostLimits limits;
  limits.NamedObjects = {8, 64, 0, 0};
  Serve(limits);
  hostlink::Status status = 0;
  auto first = hostlink::ConnectToHost(m_Socket, {921, false}, &status);
  auto second = hostlink::ConnectToHost(m_Socket, {922, false}, &status);
  ASSERT_TRUE(first && second);
  size_t made = 0;
  hostlink::Status refused = 0;
  for (int i = 0; i < 20 && refused == 0; ++i) {
    hostlink::NamedObject object;
    const std::string name = "share-" + std::to_string(i);
    refused = (i % 2 ? *second : *first)
                  .CreateNamed(hostlink::NamedKind::Event, std::u16string(name.begin(), name.end()), 0, 0, &object);
    made += refused == 0 ? 1 : 0;
  }
  EXPECT_EQ(made, 8u) << "two connections, one share";
  EXPECT_EQ(refused, static_cast<hostlink::Status>(0xC0000044));
  const hostlink::PeerIdentity self = hostlink::IdentityOf(getpid()).value();
  EXPECT_EQ(m_Server->Quotas().Held(hostlink::PeerResource::NamedObject, self), 8u);
  first.reset();
  EXPECT_TRUE(m_Server->Quotas().WaitUntilInUse(hostlink::PeerResource::NamedObject, 4, ktest::kOtherProgramLimit))
      << "what the first connection held is given back";
}

// A program that stops in the middle of a message holds its connection only
// for the host's stall limit (a link's or a station's); one that is idle
// between messages keeps it.
TEST_F(HostServerTest, AConnectionThatStallsMidMessageEnds) {
  hostlink::HostLimits limits;
  limits.StallMilliseconds = 200;
  Serve(limits);
  RawProgram idle(m_Socket);
  ASSERT_TRUE(idle.Hello(931));
  {
    UnfinishedBody link(m_Socket, 932, 100);
    ASSERT_TRUE(link.sent);
    EXPECT_TRUE(link.Ended()) << "a link's message stalled";
  }
  RawProgram station(m_Socket);
  ASSERT_TRUE(station.Send(0x200, wire::Bytes(uint32_t{933})));
  const wire::Header header{0x203, 1024};
  ASSERT_EQ(write(station.Socket(), &header, sizeof header), static_cast<ssize_t>(sizeof header));
  // Its welcome comes first; then the end (awaited with a hang's bound).
  bool ended = false;
  for (pollfd ready{station.Socket(), POLLIN, 0};
       !ended && poll(&ready, 1, static_cast<int>(ktest::kOtherProgramMilliseconds)) == 1;) {
    char bytes[256];
    ended = read(station.Socket(), bytes, sizeof bytes) <= 0;
  }
  EXPECT_TRUE(ended) << "a station message stalled";
  idle.Send(wire::SystemTime, {});
  EXPECT_EQ(idle.Status(wire::SystemTimeAnswer), 0) << "the idle program is served";
}

// A host killed without cleaning up leaves its socket file behind, where
// nobody listens any more: the next host takes the path. A path a host still
// listens at, or a file that is no socket, stays as it is.
TEST_F(HostServerTest, AStaleSocketGivesWayAndALiveOneDoesNot) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, m_Socket.c_str(), m_Socket.size() + 1);
  const int killed = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(killed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(killed, 4), 0);
  close(killed);
  ASSERT_TRUE(std::filesystem::exists(m_Socket));

  Serve();
  hostlink::Status status = 0;
  EXPECT_NE(hostlink::ConnectToHost(m_Socket, {681, false}, &status), nullptr) << status;
  EXPECT_EQ(hostlink::HostServer::Listen(m_Socket, &status), nullptr);
  EXPECT_EQ(status, static_cast<hostlink::Status>(0xC0000035)) << "a live host keeps its path";
  EXPECT_NE(hostlink::ConnectToHost(m_Socket, {682, false}, &status), nullptr) << "and is still served";

  const std::string file = m_Folder + "/not-a-socket";
  { std::ofstream(file) << "kept"; }
  EXPECT_EQ(hostlink::HostServer::Listen(file, &status), nullptr);
  EXPECT_EQ(status, static_cast<hostlink::Status>(0xC0000035));
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

// Under a soft limit of 1024 descriptors, one process taking every event the
// host grants it (and a shared mapping, which holds a descriptor as well)
// leaves the host able to answer another program and grant it its own: the
// grants fit what the host may open.
TEST_F(HostServerTest, WhatTheHostGrantsFitsTheDescriptorsItMayOpen) {
#ifdef KESTREL_SANITIZED
  GTEST_SKIP() << "the sanitizer's own checks need descriptors";
#endif
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  Serve(hostlink::FitToDescriptors({}, tight.rlim_cur));  // as kestrel-host fits them at start
  hostlink::Status status = 0;
  auto greedy = hostlink::ConnectToHost(m_Socket, {681, false}, &status);
  ASSERT_NE(greedy, nullptr);
  size_t granted = 0;
  for (;;) {
    int ends[2];
    ASSERT_TRUE(hostlink::OpenEventSignal(ends));
    uint64_t handle = 0;
    const hostlink::Status made = greedy->CreateEvent(false, false, ends[1], &handle);
    close(ends[0]);
    close(ends[1]);
    if (made != 0) {
      EXPECT_EQ(made, static_cast<hostlink::Status>(0xC0000044)) << "refused past its share, after " << granted;
      break;
    }
    ++granted;
  }
  EXPECT_GT(granted, 0u);
  // A shared mapping holds a descriptor too: past the share, none is made.
  hostlink::NamedObject mapping;
  EXPECT_EQ(greedy->CreateNamed(hostlink::NamedKind::Mapping, u"greedy mapping", 0, 4096, &mapping),
            static_cast<hostlink::Status>(0xC0000044));
  ktest::ChildProgram program;
  ASSERT_TRUE(program.Start({ktest::ProgramBesideTests(HOSTLINK_USER_PROGRAM), m_Socket}));
  EXPECT_EQ(program.Wait(), 0) << "the other program's failed step";
  greedy.reset();
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(HostServerTest, TheHostAcceptsAgainAfterRunningOutOfDescriptors) {
#ifdef KESTREL_SANITIZED
  GTEST_SKIP() << "the sanitizer's own checks need descriptors";
#endif
  Serve();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = OpenDescriptors() + 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> hoard;
  for (int fd; (fd = eventfd(0, EFD_CLOEXEC)) >= 0;) hoard.push_back(fd);
  close(hoard.back());
  hoard.pop_back();
  RawProgram program(m_Socket);  // takes the last descriptor: the host's accept fails
  ASSERT_TRUE(program.Connected());
  ASSERT_TRUE(program.Send(wire::Hello, wire::Bytes(wire::HelloBody{651, 0})));
  for (int fd : hoard) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(program.Status(wire::HelloAnswer), 0) << "accepted once descriptors are back";
}

namespace stress {

size_t Threads() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator{}));
}

// One hostile program's turn: one of the faults the host must survive.
void MisbehaveOnce(const std::string& socketPath, uint32_t id, uint32_t victimId, unsigned fault) {
  RawProgram program(socketPath);
  switch (fault % 6) {
    case 0: {  // takes the shared mutex, waits for ever and dies
      if (!program.Hello(id)) return;
      program.Named(wire::NamedCreate, kMutex, 0, u"i61-stress");
      program.Send(wire::NamedWait, wire::Bytes(wire::NamedWaitBody{1, 0xFFFFFFFFu, 0}));
      const uint64_t never = program.Named(wire::NamedCreate, kEvent, 1, u"i61-stress-never-" + std::u16string(1, u'a' + id % 20));
      program.Send(wire::NamedWait, wire::Bytes(wire::NamedWaitBody{never, 0xFFFFFFFFu, 0}));
      break;
    }
    case 1: {  // announces the largest body and sends a little of it
      if (!program.Hello(id)) return;
      const wire::Header header{wire::DeviceControl, wire::kMaxBody};
      (void)!write(program.Socket(), &header, sizeof header);
      break;
    }
    case 2:  // says nothing: the Hello time-out drops it
      program.ClosedByHost();
      return;
    case 3:  // claims a live program's id
      program.Send(wire::Hello, wire::Bytes(wire::HelloBody{victimId, 0}));
      EXPECT_EQ(program.Status(wire::HelloAnswer), static_cast<int32_t>(0xC0000022));
      return;
    case 4: {  // leaves a request pending in the driver and dies
      if (!program.Hello(id)) return;
      const std::u16string name = kProbeDeviceName;
      program.Send(wire::Open, wire::Bytes(wire::OpenBody{0x80000000u}, name.data(), name.size() * 2));
      wire::Message opened;
      wire::OpenAnswerBody file{};
      if (program.Status(wire::OpenAnswer, &opened) != 0 || !wire::Read(opened.Body, &file)) return;
      program.Send(wire::DeviceControl, wire::Bytes(wire::DeviceControlBody{file.File, kProbePend, 0, 0, 0}));
      break;
    }
    default: {  // descriptors beside garbage
      const int fd = eventfd(0, EFD_CLOEXEC);
      program.Send(wire::Hello, wire::Bytes(wire::HelloBody{id, 0}), fd);
      program.Send(0x7777, std::vector<uint8_t>(100, 0xAB), fd);
      close(fd);
      break;
    }
  }
  program.HangUpAndWaitForTheEnd();
}

}  // namespace stress

// Twenty programs that behave beside twenty that do not: the good ones'
// requests and waits all complete, and once everyone has left the host holds
// no more threads or descriptors than before.
TEST_F(HostServerTest, WellBehavedProgramsAreServedBesideHostileOnes) {
  constexpr int kPrograms = 20, kRounds = 15;
  const size_t descriptors = OpenDescriptors();
  // The machine's own DPC context starts with its first run and lives as long
  // as the machine: it belongs to the starting count, not to any session.
  ksim::RunUntilIdle();
  const size_t threads = stress::Threads() + 1;  // and the host's acceptor
  // A Hello time-out long enough for a good program on a loaded machine; the
  // silent hostile ones wait it out. All forty programs are this one process,
  // and an ended connection holds its share until the host reaps it: the
  // process's share is the whole host here, so a claim of a live id meets
  // the refusal it tests, not the share (other cases test the shares).
  hostlink::HostLimits limits;
  limits.Connections.Total = 256;
  limits.HelloMilliseconds = 3000;
  limits.Connections.PerProgram = limits.Connections.Total;
  Serve(limits);
  std::atomic<int> served{0};
  // The good programs are all there before the others start, and stay until they are done.
  std::latch joined(kPrograms), hostileDone(kPrograms);
  std::vector<std::thread> programs;
  for (int i = 0; i < kPrograms; ++i) {
    programs.emplace_back([&, i] {
      hostlink::Status status = 0;
      auto link = hostlink::ConnectToHost(m_Socket, {static_cast<uint32_t>(800 + i), false}, &status);
      joined.count_down();
      ASSERT_NE(link, nullptr) << status;
      uint64_t file = 0;
      ASSERT_EQ(link->Open(kProbeDeviceName, 0x80000000u, &file), 0);
      hostlink::NamedObject mutex, own;
      ASSERT_EQ(link->CreateNamed(hostlink::NamedKind::Mutex, u"i61-stress", 0, 0, &mutex), 0);
      ASSERT_EQ(link->CreateNamed(hostlink::NamedKind::Event, u"i61-own-" + std::u16string(1, u'a' + i), 0, 0, &own), 0);
      for (int round = 0; round < kRounds; ++round) {
        ProbeIdentity identity{};
        uint32_t returned = 0;
        ASSERT_EQ(link->DeviceControl(file, kProbeIdentify, nullptr, 0, &identity, sizeof identity, &returned), 0);
        EXPECT_EQ(identity.ProcessId, static_cast<uint32_t>(800 + i)) << "nobody speaks as this program";
        ASSERT_EQ(link->SignalNamed(own.Object, hostlink::NamedOperation::SetEvent), 0);
        ASSERT_EQ(link->WaitNamed(own.Object, 0xFFFFFFFFu), STATUS_WAIT_0);
        const hostlink::Status taken = link->WaitNamed(mutex.Object, 0xFFFFFFFFu);
        ASSERT_TRUE(taken == STATUS_WAIT_0 || taken == STATUS_ABANDONED_WAIT_0) << taken;
        ASSERT_EQ(link->SignalNamed(mutex.Object, hostlink::NamedOperation::ReleaseMutex), 0);
        ++served;
      }
      hostileDone.wait();
    });
  }
  for (int i = 0; i < kPrograms; ++i) {
    programs.emplace_back([&, i] {
      joined.wait();
      for (int round = 0; round < kRounds; ++round) {
        stress::MisbehaveOnce(m_Socket, 900 + i, 800 + (i + round) % kPrograms,
                              static_cast<unsigned>(i * 7 + round * 13));
      }
      hostileDone.count_down();
    });
  }
  for (std::thread& t : programs) t.join();
  EXPECT_EQ(served.load(), kPrograms * kRounds);
  // Sessions end as their programs leave: the host is back to where it started.
  ASSERT_TRUE(m_Server->WaitUntilNoSessions(std::chrono::seconds(60))) << m_Server->Sessions() << " sessions left";
  m_Server->Stop();
  m_Server.reset();
  EXPECT_EQ(stress::Threads() + 1, threads) << "a session's thread outlived it";
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor outlived its connection";
  EXPECT_EQ(LeakReport(), "");
}

}  // namespace
}  // namespace hostlink_test
