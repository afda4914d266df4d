// The window station against programs that misbehave: one that stops reading
// stalls nobody and keeps its connection (what others post it past its share
// is refused), one that floods requests without reading is cut off, replies count only from the program a message
// went to, a send to a program that leaves is answered, and what a program
// may hold is bounded.
#include <gtest/gtest.h>
#include <hostlink/station_hub.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hostlink_test {
namespace {

namespace st = hostlink::station;
namespace wire = hostlink::wire;

// A program on the station: its socket, the host's side served on a thread.
class StationProgram {
 public:
  explicit StationProgram(uint32_t processId) : m_ProcessId(processId) {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_Pair);
    m_Server = std::thread([this] { hostlink::ServeStationClient(m_Pair[0], m_ProcessId); });
    wire::Message welcome;
    st::WelcomeBody body{};
    if (Next(st::Welcome, &welcome) && wire::Read(welcome.Body, &body)) m_HandleBase = body.HandleBase;
  }
  ~StationProgram() { Leave(); }
  void Leave() {
    if (!m_Server.joinable()) return;
    shutdown(m_Pair[1], SHUT_RDWR);
    m_Server.join();
    close(m_Pair[0]);
    close(m_Pair[1]);
  }
  bool Send(uint32_t type, const std::vector<uint8_t>& body) { return wire::Send(m_Pair[1], type, body); }
  // The next message of `type`, others skipped; false at the end of the connection.
  bool Next(uint32_t type, wire::Message* m) {
    while (wire::Receive(m_Pair[1], m)) {
      if (m->Type == type) return true;
    }
    return false;
  }
  st::QueryAnswerBody Ask(uint32_t type, const std::vector<uint8_t>& body) {
    Send(type, body);
    wire::Message m;
    st::QueryAnswerBody answer{};
    if (Next(st::QueryAnswer, &m)) wire::Read(m.Body, &answer);
    return answer;
  }
  bool Publish(uint32_t window, const std::string& title, const std::string& className = "K") {
    const st::WindowRecord record{1, m_HandleBase + window, 0, 0, 0, static_cast<uint32_t>(className.size()),
                                  static_cast<uint32_t>(title.size()), 0};
    std::vector<uint8_t> body = wire::Bytes(record, className.data(), className.size());
    body.insert(body.end(), title.begin(), title.end());
    return Ask(st::Publish, body).Found != 0;
  }
  bool SetHook() {
    const std::string path = "C:\\hook.dll";
    const st::HookSetBody record{2, static_cast<uint32_t>(path.size()), 0};
    return Ask(st::HookSet, wire::Bytes(record, path.data(), path.size())).Found != 0;
  }
  uint32_t Window(uint32_t n) const { return m_HandleBase + n; }
  int Socket() const { return m_Pair[1]; }

 private:
  uint32_t m_ProcessId;
  int m_Pair[2] = {-1, -1};
  std::thread m_Server;
  uint32_t m_HandleBase = 0;
};

std::vector<uint8_t> Message(uint32_t request, uint32_t target, size_t payload = 0) {
  const std::vector<uint8_t> bytes(payload, 0x33);
  return wire::Bytes(st::MessageBody{request, target, 0x400, st::NoPayload, 0, 0}, bytes.data(), bytes.size());
}

TEST(StationHubTest, AProgramThatStopsReadingStallsNobodyAndWhatOthersPostItIsRefused) {
  StationProgram stalled(0x61A), busy(0x61B), flooder(0x61C);
  ASSERT_TRUE(stalled.Publish(1, "stalled"));
  ASSERT_TRUE(busy.Publish(1, "busy"));
  // Far more than a socket holds and than the station queues for one program.
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(busy.Send(st::Post, Message(0, st::kBroadcast, 64 << 10)));
  // Posts to its window are answered: taken while its share lasts, then refused.
  int taken = 0, full = 0;
  for (uint32_t i = 1; i <= 20000; ++i) {
    const st::QueryAnswerBody answer = busy.Ask(st::Post, Message(i, stalled.Window(1)));
    ASSERT_EQ(answer.RequestId, i);
    taken += answer.Found != 0;
    full += answer.Found == 0 && answer.Value == st::QueueFull;
  }
  EXPECT_GT(full, 10000) << taken << " taken";
  EXPECT_EQ(taken + full, 20000);
  // Sends have a share of their own (they do not wait behind posts); past it
  // they are refused at once. The first answer is a refusal: it never reads.
  for (uint32_t i = 20001; i <= 22000; ++i) ASSERT_TRUE(busy.Send(st::Send, Message(i, stalled.Window(1))));
  wire::Message m;
  st::ReplyBody reply{};
  ASSERT_TRUE(busy.Next(st::Reply, &m));
  ASSERT_TRUE(wire::Read(m.Body, &reply));
  EXPECT_GT(reply.RequestId, 20001u);
  EXPECT_EQ(reply.Delivered, 0u);
  EXPECT_EQ(reply.Result, st::QueueFull);
  const std::string name = "busy";
  const st::QueryBody find{9, st::FindWindow, 0, 0, 0xFFFFFFFFu, static_cast<uint32_t>(name.size())};
  const st::QueryAnswerBody found = busy.Ask(st::Query, wire::Bytes(find, name.data(), name.size()));
  EXPECT_EQ(found.RequestId, 9u) << "the others are still served";
  EXPECT_EQ(found.Found, 1u);
  // The receiver keeps its connection and its window: once it reads again it is answered.
  EXPECT_FALSE(hostlink::WaitForStationProcessToLeave(0x61A, 0));
  const st::QueryBody again{10, st::FindWindow, 0, 0, 0xFFFFFFFFu, 7};
  const st::QueryAnswerBody itself = stalled.Ask(st::Query, wire::Bytes(again, "stalled", 7));
  EXPECT_EQ(itself.RequestId, 10u);
  EXPECT_EQ(itself.Found, 1u);

  // A program that asks and never reads its answers is the one cut off.
  const st::QueryBody ask{11, st::FindWindow, 0, 0, 0xFFFFFFFFu, 0};
  for (int i = 0; i < 20000 && flooder.Send(st::Query, wire::Bytes(ask)); ++i) {
  }
  EXPECT_TRUE(hostlink::WaitForStationProcessToLeave(0x61C, 60000)) << "the flooder was cut off";
  EXPECT_FALSE(flooder.Next(0xFFFF, &m)) << "its connection ends after what was sent before the cut";
  EXPECT_FALSE(hostlink::WaitForStationProcessToLeave(0x61A, 0));
}

TEST(StationHubTest, OnlyTheTargetRepliesAndASendToALeaverIsAnswered) {
  StationProgram owner(0x620), sender(0x621), forger(0x622);
  ASSERT_TRUE(owner.Publish(1, "owner"));
  ASSERT_TRUE(sender.Send(st::Send, Message(5, owner.Window(1))));
  wire::Message passed;
  ASSERT_TRUE(owner.Next(st::Send, &passed));
  st::MessageBody body{};
  ASSERT_TRUE(wire::Read(passed.Body, &body));
  ASSERT_TRUE(forger.Send(st::Reply, wire::Bytes(st::ReplyBody{body.RequestId, 1, 666})));
  ASSERT_TRUE(owner.Send(st::Reply, wire::Bytes(st::ReplyBody{body.RequestId, 1, 42})));
  wire::Message reply;
  ASSERT_TRUE(sender.Next(st::Reply, &reply));
  st::ReplyBody answer{};
  ASSERT_TRUE(wire::Read(reply.Body, &answer));
  EXPECT_EQ(answer.RequestId, 5u);
  EXPECT_EQ(answer.Result, 42) << "the forged reply was not taken";

  ASSERT_TRUE(sender.Send(st::Send, Message(6, owner.Window(1))));
  ASSERT_TRUE(owner.Next(st::Send, &passed));
  owner.Leave();  // without replying
  ASSERT_TRUE(sender.Next(st::Reply, &reply));
  ASSERT_TRUE(wire::Read(reply.Body, &answer));
  EXPECT_EQ(answer.RequestId, 6u);
  EXPECT_EQ(answer.Delivered, 0u);
}

TEST(StationHubTest, WindowsHooksAndTheirStringsAreBoundedPerProgram) {
  {
    StationProgram program(0x630);
    EXPECT_FALSE(program.Publish(1, std::string(1 << 20, 't'))) << "a 1 MiB title";
    EXPECT_FALSE(program.Publish(2, "t", std::string(4096, 'c'))) << "a 4 KiB class name";
    uint32_t published = 0;
    for (uint32_t n = 1; n <= 1100 && program.Publish(n, "w"); ++n) ++published;
    EXPECT_EQ(published, 1024u);
    EXPECT_TRUE(program.Publish(1, "renamed")) << "a window published again is no new one";
    uint32_t hooks = 0;
    for (int n = 0; n < 100 && program.SetHook(); ++n) ++hooks;
    EXPECT_EQ(hooks, 64u);
  }
  EXPECT_EQ(hostlink::StationWindowCount(), 0u);
  EXPECT_EQ(hostlink::StationHookCount(), 0u);
}

TEST(StationHubTest, TextComesBackBoundedAndChildWindowsAreReachedByTheirSlot) {
  StationProgram owner(0x640), sender(0x641);
  ASSERT_TRUE(owner.Publish(1, "owner"));
  // A WM_GETTEXT asking for more than comes back is asked for that much only.
  ASSERT_TRUE(sender.Send(st::Send, wire::Bytes(st::MessageBody{7, owner.Window(1), 0x0D, st::GetText, 1u << 30, 0})));
  wire::Message passed;
  ASSERT_TRUE(owner.Next(st::Send, &passed));
  st::MessageBody body{};
  ASSERT_TRUE(wire::Read(passed.Body, &body));
  EXPECT_EQ(body.WParam, st::kMaxReplyData);
  // A reply carrying more than that is not passed on; one within it is, with its text.
  const std::string big(st::kMaxReplyData + 1, 'x'), text = "owner";
  ASSERT_TRUE(owner.Send(st::Reply, wire::Bytes(st::ReplyBody{body.RequestId, 1, 99}, big.data(), big.size())));
  ASSERT_TRUE(owner.Send(st::Reply, wire::Bytes(st::ReplyBody{body.RequestId, 1, 5}, text.data(), text.size())));
  wire::Message reply;
  ASSERT_TRUE(sender.Next(st::Reply, &reply));
  st::ReplyBody answer{};
  ASSERT_TRUE(wire::Read(reply.Body, &answer));
  EXPECT_EQ(answer.RequestId, 7u);
  EXPECT_EQ(answer.Result, 5);
  EXPECT_EQ(std::string(reply.Body.begin() + sizeof answer, reply.Body.end()), text);

  // A window the station does not hold (a child) is reached through the slot
  // its handle carries; a notify is passed on as is, and a broadcast one
  // reaches the others but not its sender.
  ASSERT_TRUE(sender.Send(st::Notify, wire::Bytes(st::MessageBody{0, owner.Window(0x77), 0x408, st::NoPayload, 3, 0})));
  ASSERT_TRUE(owner.Next(st::Notify, &passed));
  ASSERT_TRUE(wire::Read(passed.Body, &body));
  EXPECT_EQ(body.Target, owner.Window(0x77));
  ASSERT_TRUE(sender.Send(st::Notify, wire::Bytes(st::MessageBody{0, st::kBroadcast, 0x408, st::NoPayload, 4, 0})));
  ASSERT_TRUE(owner.Next(st::Notify, &passed));
  ASSERT_TRUE(wire::Read(passed.Body, &body));
  EXPECT_EQ(body.WParam, 4u);
  // A send to a slot nobody has is answered at once, not delivered.
  uint32_t nobodys = 0xFFF;
  while (nobodys == owner.Window(0) >> st::kHandleSlotShift || nobodys == sender.Window(0) >> st::kHandleSlotShift) {
    --nobodys;
  }
  ASSERT_TRUE(sender.Send(st::Send, wire::Bytes(st::MessageBody{8, nobodys << st::kHandleSlotShift, 0x400, 0, 0, 0})));
  ASSERT_TRUE(sender.Next(st::Reply, &reply));
  ASSERT_TRUE(wire::Read(reply.Body, &answer));
  EXPECT_EQ(answer.RequestId, 8u);
  EXPECT_EQ(answer.Delivered, 0u);
  owner.Leave();
  sender.Leave();
  EXPECT_EQ(hostlink::StationPendingSends(), 0u);
}

TEST(StationHubTest, SlotsOfProgramsThatLeftAreGivenAgainAndReachOnlyTheirNewHolder) {
  StationProgram earlier(0x650), sender(0x651);
  ASSERT_TRUE(earlier.Publish(1, "earlier"));
  // More joins than there are slots, four programs at a time, each leaving
  // before its next comes. None is given a slot a program still holds.
  std::atomic<int> wrong{0};
  std::vector<std::thread> joiners;
  for (int t = 0; t < 4; ++t) {
    joiners.emplace_back([&] {
      for (int i = 0; i < 1050; ++i) {
        StationProgram passing(0x652);
        const uint32_t slot = passing.Window(0) >> st::kHandleSlotShift;
        if (slot == 0 || slot == earlier.Window(0) >> st::kHandleSlotShift ||
            slot == sender.Window(0) >> st::kHandleSlotShift) {
          ++wrong;
        }
      }
    });
  }
  for (auto& joiner : joiners) joiner.join();
  EXPECT_EQ(wrong.load(), 0);
  StationProgram newcomer(0x653);
  ASSERT_TRUE(newcomer.Publish(1, "newcomer"));
  const st::QueryBody find{1, st::FindWindow, 0, 0, 0xFFFFFFFFu, 8};
  const st::QueryAnswerBody found = sender.Ask(st::Query, wire::Bytes(find, "newcomer", 8));
  EXPECT_EQ(found.Found, 1u);
  EXPECT_EQ(found.Value, newcomer.Window(1));
  EXPECT_EQ(found.ProcessId, 0x653u);
  // A message for each program's window, and one for a child window of the
  // newcomer's (reached by its slot), come to their own programs.
  for (uint32_t target : {newcomer.Window(1), earlier.Window(1), newcomer.Window(0x99)}) {
    ASSERT_TRUE(sender.Send(st::Notify, wire::Bytes(st::MessageBody{0, target, 0x400, st::NoPayload, target, 0})));
  }
  wire::Message passed;
  st::MessageBody body{};
  for (uint32_t expected : {newcomer.Window(1), newcomer.Window(0x99)}) {
    ASSERT_TRUE(newcomer.Next(st::Notify, &passed));
    ASSERT_TRUE(wire::Read(passed.Body, &body));
    EXPECT_EQ(body.WParam, expected);
  }
  ASSERT_TRUE(earlier.Next(st::Notify, &passed));
  ASSERT_TRUE(wire::Read(passed.Body, &body));
  EXPECT_EQ(body.WParam, earlier.Window(1));
}

// The memory the test process has in use (resident), in bytes.
size_t Resident() {
  size_t pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%zu %zu", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST(StationHubTest, WhatTheStationHoldsForProgramsThatDoNotReadIsBoundedSharedAndGivenBack) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kMeasureMemory = false;  // the sanitizer keeps freed memory aside
#elif defined(__has_feature)
  constexpr bool kMeasureMemory = !__has_feature(address_sanitizer);
#else
  constexpr bool kMeasureMemory = true;
#endif
  constexpr size_t kBound = 64u << 20;
  const size_t before = Resident();
  StationProgram sender(0x660);
  std::vector<std::unique_ptr<StationProgram>> stalled;
  for (uint32_t i = 0; i < 64; ++i) stalled.push_back(std::make_unique<StationProgram>(0x661 + i));
  // Four broadcasts of the largest body, then to each program sends of 3 MiB
  // (within its own share); none of them reads.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sender.Send(st::Post, Message(0, st::kBroadcast, (4u << 20) - 64)));
  for (auto& program : stalled) ASSERT_TRUE(sender.Send(st::Send, Message(0x100, program->Window(1), 3u << 20)));
  // Once this is answered the station has taken all of it; the sends past
  // the bound were refused before, and the sender heard so.
  const st::QueryBody find{1, st::FindWindow, 0, 0, 0xFFFFFFFFu, 0};
  ASSERT_TRUE(sender.Send(st::Query, wire::Bytes(find)));
  int refused = 0;
  wire::Message m;
  while (wire::Receive(sender.Socket(), &m) && m.Type != st::QueryAnswer) {
    st::ReplyBody reply{};
    refused += m.Type == st::Reply && wire::Read(m.Body, &reply) && reply.Result == st::QueueFull;
  }
  ASSERT_EQ(m.Type, st::QueryAnswer);
  EXPECT_GT(refused, 0);
  const size_t held = hostlink::StationQueuedBytes(), full = Resident();
  EXPECT_LE(held, kBound);
  EXPECT_GE(held, kBound / 2) << "it held what fitted";
  if (kMeasureMemory) {
    EXPECT_LT(full, before + kBound + (96u << 20)) << "from " << before;
  }

  stalled.clear();
  EXPECT_LT(hostlink::StationQueuedBytes(), 1u << 20);
  if (kMeasureMemory) {
    EXPECT_LT(Resident(), before + (32u << 20)) << "from " << before << " and " << full;
  }
}

}  // namespace
}  // namespace hostlink_test
