// The window station against programs that misbehave: one that stops reading
// stalls nobody and keeps its connection (what others post it past its share
// is refused), one that floods requests without reading is cut off, replies
// count only from the program a message went to, a send to a program that
// leaves is answered, a window call is passed on only whole, what a program
// may hold is bounded for its OS process however many connections it opens
// and in total, a leave comes off the station's tables in short steps, and
// an atom goes with the last program that registered its name.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <hostlink/station_hub.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hostlink/give_back.h"
#include "tests/support/station_client.h"

namespace hostlink_test {
namespace {

namespace st = hostlink::station;
namespace wire = hostlink::wire;

// A message of `payload` bytes from a program to `target`.
std::vector<uint8_t> Message(uint32_t request, uint32_t target, size_t payload = 0) {
  const std::vector<uint8_t> bytes(payload, 0x33);
  return wire::Bytes(st::MessageBody{request, target, 0x400, st::NoPayload, 0, 0}, bytes.data(), bytes.size());
}

// A program's station connection: its socket, the host's side served on a
// thread. Connections of one OS process share a peer; by default each is a
// process of its own.
class StationProgram : public ktest::StationClient {
 public:
  explicit StationProgram(uint32_t processId, pid_t peer = 0)
      : StationClient(processId, peer != 0 ? peer : static_cast<pid_t>(processId)) {}
  bool Publish(uint32_t window, const std::string& title, const std::string& className = "K") {
    const st::WindowRecord record{1, HandleBase() + window, 0, 0, 0, static_cast<uint32_t>(className.size()),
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
  // RegisterWindowMessage's number for `name`, 0 when refused.
  uint32_t Register(const std::string& name) {
    const st::QueryBody q{3, st::AddAtom, 0, 0, static_cast<uint32_t>(name.size()), 0};
    const st::QueryAnswerBody answer = Ask(st::Query, wire::Bytes(q, name.data(), name.size()));
    return answer.Found != 0 ? answer.Value : 0;
  }
  // Sends to `window` of another program and waits for the station to have
  // taken it: false when it was refused as past a share.
  bool SendTaken(uint32_t window, size_t payload = 0) {
    Send(st::Send, Message(0x5E, window, payload));
    const st::QueryBody barrier{0xBA, st::WindowInfo, 0, 0, 0, 0};
    Send(st::Query, wire::Bytes(barrier));
    bool refused = false;
    wire::Message m;
    while (wire::Receive(Socket(), &m) && m.Type != st::QueryAnswer) {
      st::ReplyBody reply{};
      refused |= m.Type == st::Reply && wire::Read(m.Body, &reply) && reply.RequestId == 0x5E &&
                 reply.Result == st::QueueFull;
    }
    return !refused;
  }
  uint32_t Window(uint32_t n) const { return HandleBase() + n; }

};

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

// A call on another program's window travels as a send of its own kind: the
// station passes on only one of the calls with its record and no numbers
// besides, and refuses the rest to its sender at once.
TEST(StationHubTest, AWindowCallIsPassedOnOnlyWithItsRecord) {
  StationProgram owner(0x648), sender(0x649);
  ASSERT_TRUE(owner.Publish(1, "owner"));
  const std::vector<uint8_t> position(sizeof(st::WindowPositionRecord), 0);
  struct Case {
    const char* what;
    uint32_t kind;
    size_t recordLength;
    uint64_t wParam;
    bool passed;
  } cases[] = {
      {"SetForegroundWindow", st::ForegroundCall, 0, 0, true},
      {"SetWindowPos", st::PositionCall, position.size(), 0, true},
      {"SetForegroundWindow with a record", st::ForegroundCall, 4, 0, false},
      {"SetWindowPos short of its record", st::PositionCall, position.size() - 1, 0, false},
      {"SetWindowPos past its record", st::PositionCall, position.size() + 1, 0, false},
      {"a number besides", st::ForegroundCall, 0, 7, false},
      {"no such call", 3, 0, 0, false},
  };
  uint32_t request = 100;
  for (const Case& c : cases) {
    ++request;
    const st::MessageBody body{request, owner.Window(1), c.kind, st::WindowCall, c.wParam, 0};
    const std::vector<uint8_t> record(c.recordLength, 0);
    ASSERT_TRUE(sender.Send(st::Send, wire::Bytes(body, record.data(), record.size()))) << c.what;
    if (c.passed) {
      wire::Message passed;
      ASSERT_TRUE(owner.Next(st::Send, &passed)) << c.what;
      st::MessageBody arrived{};
      ASSERT_TRUE(wire::Read(passed.Body, &arrived));
      EXPECT_EQ(arrived.Message, c.kind) << c.what;
      EXPECT_EQ(passed.Body.size() - sizeof arrived, c.recordLength) << c.what;
      ASSERT_TRUE(owner.Send(st::Reply, wire::Bytes(st::ReplyBody{arrived.RequestId, 1, 0})));
    }
    wire::Message reply;
    st::ReplyBody answer{};
    ASSERT_TRUE(sender.Next(st::Reply, &reply)) << c.what;
    ASSERT_TRUE(wire::Read(reply.Body, &answer));
    EXPECT_EQ(answer.RequestId, request) << c.what;
    EXPECT_EQ(answer.Delivered, c.passed ? 1u : 0u) << c.what;
    EXPECT_EQ(answer.Result, c.passed ? 0 : int64_t{st::BadCall}) << c.what;
  }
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

// The station counts what it queues (a broadcast's body once); the memory
// behind the count is measured in bench/.
TEST(StationHubTest, WhatTheStationHoldsForProgramsThatDoNotReadIsBoundedSharedAndGivenBack) {
  constexpr size_t kBound = 64u << 20;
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
  const size_t held = hostlink::StationQueuedBytes();
  EXPECT_LE(held, kBound);
  EXPECT_GE(held, kBound / 2) << "it held what fitted";

  stalled.clear();
  EXPECT_LT(hostlink::StationQueuedBytes(), 1u << 20) << "given back as they left";
}

// One OS process with many station connections holds each share once: what
// it publishes, hooks and registers, what others may queue for it, and the
// queue of its own answers, cut off past 4096 messages or 16 MiB in all.
TEST(StationHubTest, EveryShareOfAProgramIsCountedForItsProcessHoweverManyConnectionsItOpens) {
  constexpr pid_t kProcess = 0x7A00;
  constexpr size_t kConnections = 65;
  std::vector<std::unique_ptr<StationProgram>> connections;
  for (uint32_t i = 0; i < kConnections; ++i) {
    connections.push_back(std::make_unique<StationProgram>(0x7A0 + i, kProcess));
  }
  auto at = [&](size_t n) -> StationProgram& { return *connections[n % kConnections]; };
  auto few = [&](size_t n) -> StationProgram& { return *connections[n % 8]; };
  StationProgram other(0x7F0);
  const std::string title(st::kMaxTitle, 't');
  ASSERT_TRUE(other.Publish(1, title));
  constexpr size_t kPassed = (1u << 20) - 64;  // a body of 1 MiB with its record
  struct Row {
    const char* what;
    size_t share;
    std::function<bool(size_t)> take;
  };
  const Row rows[] = {
      {"published windows", 1024,
       [&](size_t n) { return at(n).Publish(1 + static_cast<uint32_t>(n / kConnections), "w"); }},
      {"global hooks", 64, [&](size_t n) { return at(n).SetHook(); }},
      {"registered names", 1024, [&](size_t n) { return at(n).Register("Name " + std::to_string(n)) != 0; }},
      // Half of its queue (8 MiB) for what others post, a quarter for what
      // they send, over eight of its connections.
      {"posts of 1 MiB", 8, [&](size_t n) {
         const std::vector<uint8_t> bytes(kPassed, 0x33);
         const auto post = wire::Bytes(st::MessageBody{static_cast<uint32_t>(n + 1), few(n).Window(1), 0x400, 0, 0, 0},
                                       bytes.data(), bytes.size());
         return other.Ask(st::Post, post).Found != 0;
       }},
      {"sends of 1 MiB", 4, [&](size_t n) { return other.SendTaken(few(n).Window(1), kPassed); }},
  };
  for (const Row& row : rows) {
    size_t taken = 0;
    for (size_t n = 0; n < row.share + 100; ++n) taken += row.take(n) ? 1 : 0;
    EXPECT_EQ(taken, row.share) << row.what;
  }
  // The connections that took those leave. Each other asks 200 times for the
  // 4 KiB title and reads nothing: far within a connection's bound and the
  // station's, far past the program's.
  connections.erase(connections.begin(), connections.begin() + 8);
  const st::QueryBody info{4, st::WindowInfo, other.Window(1), 0, 0, 0};
  for (auto& c : connections) {
    for (int i = 0; i < 200; ++i) c->Send(st::Query, wire::Bytes(info));
  }
  size_t cutOff = 0;
  for (auto& c : connections) {
    int answers = 0;
    wire::Message m;
    while (answers < 200 && wire::Receive(c->Socket(), &m)) {
      answers += m.Type == st::QueryAnswer && m.Body.size() > 4096;
    }
    cutOff += answers < 200;
  }
  EXPECT_GT(cutOff, 0u);
  EXPECT_FALSE(hostlink::WaitForStationProcessToLeave(0x7F0, 0)) << "the other program is served on";
}

// Global hooks are bounded in total too, the last part kept for programs
// that hold few (each later one fewer); a newcomer loads every one right
// after its welcome and keeps its connection.
TEST(StationHubTest, TheHooksOfAllProgramsAreBoundedInTotalAndANewcomerLoadsThemAll) {
  std::vector<std::unique_ptr<StationProgram>> programs;
  std::vector<size_t> hooks;
  for (uint32_t i = 0; i < 6; ++i) {
    programs.push_back(std::make_unique<StationProgram>(0x7B0 + i));
    size_t set = 0;
    while (set < 100 && programs.back()->SetHook()) ++set;
    hooks.push_back(set);
  }
  EXPECT_EQ(hooks, (std::vector<size_t>{64, 64, 64, 8, 7, 6}));
  EXPECT_EQ(hostlink::StationHookCount(), 213u);
  StationProgram newcomer(0x7BF);
  const st::QueryBody find{7, st::FindWindow, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
  ASSERT_TRUE(newcomer.Send(st::Query, wire::Bytes(find)));
  size_t loads = 0;
  wire::Message m;
  while (wire::Receive(newcomer.Socket(), &m) && m.Type != st::QueryAnswer) loads += m.Type == st::HookLoad;
  EXPECT_EQ(m.Type, st::QueryAnswer);
  EXPECT_EQ(loads, 213u);
  programs.clear();
  EXPECT_EQ(hostlink::StationHookCount(), 0u);
}

// A program leaves while others hold many windows and another program calls:
// its records come off in short holds of the station's lock, as many as it
// held, however many the others hold; the caller is answered throughout and
// never finds a window of it again once it has gone.
TEST(StationHubTest, ALeaveCostsWhatTheProgramHeldInShortHoldsWhileAnotherProgramCalls) {
  std::vector<std::unique_ptr<StationProgram>> others;
  for (uint32_t i = 0; i < 4; ++i) {
    others.push_back(std::make_unique<StationProgram>(0x7C0 + i));
    for (uint32_t n = 1; n <= 1024; ++n) ASSERT_TRUE(others.back()->Publish(n, "other"));
  }
  StationProgram leaver(0x7C8), caller(0x7C9);
  for (uint32_t n = 1; n <= 1024; ++n) ASSERT_TRUE(leaver.Publish(n, "leaver"));
  ASSERT_TRUE(leaver.SetHook());
  ASSERT_TRUE(leaver.Register("Leaver's own name") != 0);
  std::atomic<bool> left{false};
  std::atomic<int> wrong{0}, answered{0};
  std::thread calls([&] {
    const st::QueryBody find{0, st::FindWindow, 0, 0, 0xFFFFFFFFu, 6};
    for (uint32_t i = 1; !left.load() || i < 3; ++i) {
      const bool gone = left.load();
      st::QueryBody q = find;
      q.RequestId = i;
      const st::QueryAnswerBody a = caller.Ask(st::Query, wire::Bytes(q, "leaver", 6));
      wrong += a.RequestId != i || (gone && a.Found != 0);
      ++answered;
    }
  });
  leaver.Leave();
  left.store(true);
  calls.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(answered.load(), 2);
  const hostlink::StationLeaveWork work = hostlink::LatestStationLeave();
  EXPECT_EQ(work.Records, 1024u + 1u + 1u) << "its windows, its hook and its name";
  EXPECT_LE(work.MostInOneHold, 256u);
  EXPECT_GE(work.Holds, 4u);
  EXPECT_EQ(hostlink::StationWindowCount(), 4u * 1024u);
}

// A leave counts what its windows held, long titles and all, so that one of
// more than a mebibyte has the allocator give the memory back.
TEST(StationHubTest, ALeaveCountsItsWindowsTitlesAndGivesTheMemoryBack) {
  constexpr uint32_t kWindows = 256;
  constexpr size_t kTitle = 4000;
  const hostlink::GivenBack before = hostlink::MemoryGivenBack();
  {
    StationProgram leaver(0x7D0);
    for (uint32_t n = 1; n <= kWindows; ++n) ASSERT_TRUE(leaver.Publish(4 * n, std::string(kTitle, 'a') + std::to_string(n)));
  }
  const hostlink::GivenBack after = hostlink::MemoryGivenBack();
  EXPECT_EQ(after.Leaves, before.Leaves + 1);
  EXPECT_GE(after.Bytes - before.Bytes, kWindows * 2 * kTitle) << "its titles, in its records and the index";
  EXPECT_EQ(after.Trims, before.Trims + 1);
}

// Sends waiting for an answer (to a program that reads and never answers)
// are bounded per process and in total, past that refused as a full queue
// is, and go when their sender leaves. However many programs have taken
// what they could, one that holds none can still send.
TEST(StationHubTest, SendsWaitingForAnAnswerAreBoundedPerProgramAndInTotalAndGoWithTheirSender) {
  StationProgram silent(0x7D0);
  ASSERT_TRUE(silent.Publish(1, "silent"));
  std::thread reads([&] {
    wire::Message m;
    while (wire::Receive(silent.Socket(), &m)) {
    }
  });
  // One process with two connections, fourteen with one, and one more.
  std::vector<std::unique_ptr<StationProgram>> senders;
  senders.push_back(std::make_unique<StationProgram>(0x7D1, 0x7D10));
  senders.push_back(std::make_unique<StationProgram>(0x7D2, 0x7D10));
  for (uint32_t i = 0; i < 15; ++i) senders.push_back(std::make_unique<StationProgram>(0x7E0 + i));
  auto sendAll = [&](StationProgram& sender, size_t count) {
    size_t taken = 0;
    for (size_t i = 0; i < count; ++i) taken += sender.SendTaken(silent.Window(1)) ? 1 : 0;
    return taken;
  };
  EXPECT_EQ(sendAll(*senders[0], 600) + sendAll(*senders[1], 600), 1024u) << "one process, two connections";
  for (size_t i = 2; i < 16; ++i) EXPECT_EQ(sendAll(*senders[i], 1100), 1024u) << i;
  EXPECT_EQ(sendAll(*senders[16], 100), 61u) << "the total's last part, to a process that holds few";
  for (uint32_t i = 0; i < 16; ++i) {
    senders.push_back(std::make_unique<StationProgram>(0x7F0 + i));
    EXPECT_GT(sendAll(*senders.back(), 100), 0u) << "late program " << i;
  }
  EXPECT_LE(hostlink::StationPendingSends(), 16384u);
  {
    StationProgram newcomer(0xA00);
    EXPECT_TRUE(newcomer.SendTaken(silent.Window(1))) << "a program that holds none still sends";
  }
  const size_t held = hostlink::StationPendingSends();
  senders.erase(senders.begin(), senders.begin() + 2);
  EXPECT_EQ(hostlink::StationPendingSends(), held - 1024u);
  EXPECT_EQ(sendAll(*senders[14], 100), 100u) << "its place given back";
  senders.clear();
  EXPECT_EQ(hostlink::StationPendingSends(), 0u);
  silent.Leave();
  reads.join();
}

// Published windows are bounded in total as well as per program, the last
// part kept for programs that hold few; a bystander's FindWindow by class
// finds its own window among them all.
TEST(StationHubTest, WindowsAreBoundedInTotalAndFoundByClassAmongThemAll) {
  StationProgram bystander(0x900);
  ASSERT_TRUE(bystander.Publish(4, "mine", "Bystander"));
  std::vector<std::unique_ptr<StationProgram>> crowd;
  size_t atShare = 0;
  for (uint32_t i = 0; i < 40; ++i) {
    crowd.push_back(std::make_unique<StationProgram>(0x910 + i));
    size_t published = 0;
    while (published < 1100 && crowd.back()->Publish(0x20 + 4 * static_cast<uint32_t>(published), "w", "Crowd")) {
      ++published;
    }
    atShare += published == 1024 ? 1 : 0;
    EXPECT_LE(published, 1024u) << i;
  }
  EXPECT_EQ(atShare, 29u) << "the total's last part is kept (beside the bystander's window)";
  EXPECT_LE(hostlink::StationWindowCount(), 32768u);
  StationProgram newcomer(0x9FF);
  EXPECT_TRUE(newcomer.Publish(4, "new")) << "a program that holds none still publishes";
  const st::QueryBody find{9, st::FindWindow, 0, 0, 9, 0xFFFFFFFFu};
  const st::QueryAnswerBody found = newcomer.Ask(st::Query, wire::Bytes(find, "bystander", 9));
  EXPECT_EQ(found.Found, 1u);
  EXPECT_EQ(found.Value, bystander.Window(4));
  crowd.clear();
  EXPECT_EQ(hostlink::StationWindowCount(), 2u);
}

// An atom stays while a program that registered its name is on the station,
// and goes with the last of them; a program's share of the table is its own.
TEST(StationHubTest, AnAtomGoesWithTheLastProgramThatRegisteredItsName) {
  const size_t before = hostlink::StationAtomCount();
  auto first = std::make_unique<StationProgram>(0x7E0), second = std::make_unique<StationProgram>(0x7E1);
  const uint32_t number = first->Register("Kestrel shared name");
  ASSERT_NE(number, 0u);
  EXPECT_EQ(second->Register("KESTREL SHARED NAME"), number);
  first.reset();
  EXPECT_EQ(hostlink::StationAtomCount(), before + 1);
  EXPECT_EQ(second->Register("kestrel shared name"), number);
  second.reset();
  EXPECT_EQ(hostlink::StationAtomCount(), before);
  // A greedy program's share goes with it: the table serves the next.
  {
    StationProgram greedy(0x7E2);
    size_t taken = 0;
    while (taken < 1100 && greedy.Register("Greedy " + std::to_string(taken)) != 0) ++taken;
    EXPECT_EQ(taken, 1024u);
  }
  EXPECT_EQ(hostlink::StationAtomCount(), before);
  StationProgram next(0x7E3);
  EXPECT_NE(next.Register("Kelvra HiFi Message"), 0u);
}

// Through the host's socket a program is its OS process (the socket's peer
// credentials), whatever process ids its station connections claim: two
// connections of this test's process share one process's windows.
TEST(StationHubTest, TheHostCountsAStationConnectionForItsOsProcessNotTheIdItClaims) {
  char folder[] = "/tmp/station-peer-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/machine";
  hostlink::Status status = 0;
  auto server = hostlink::HostServer::Listen(path, &status);
  ASSERT_NE(server, nullptr) << status;
  struct Claimed {
    int socket = -1;
    uint32_t base = 0;
    bool Publish(uint32_t n) {
      const st::WindowRecord record{n, base + 0x20 + 4 * n, 0, 0, 0, 0, 1, 0};
      wire::Send(socket, st::Publish, wire::Bytes(record, "w", 1));
      wire::Message m;
      st::QueryAnswerBody answer{};
      while (wire::Receive(socket, &m) && !(m.Type == st::QueryAnswer && wire::Read(m.Body, &answer))) {
      }
      return answer.Found != 0;
    }
  } connections[2];
  for (uint32_t i = 0; i < 2; ++i) {
    Claimed& c = connections[i];
    c.socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(connect(c.socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(wire::Send(c.socket, st::StationHello, wire::Bytes(st::HelloBody{0x7F10 + i})));
    wire::Message welcome;
    st::WelcomeBody body{};
    ASSERT_TRUE(wire::Receive(c.socket, &welcome) && wire::Read(welcome.Body, &body));
    c.base = body.HandleBase;
  }
  uint32_t published = 0;
  for (uint32_t n = 0; n < 1000; ++n) published += connections[0].Publish(n) ? 1 : 0;
  for (uint32_t n = 0; n < 100; ++n) published += connections[1].Publish(n) ? 1 : 0;
  EXPECT_EQ(published, 1024u);
  for (Claimed& c : connections) close(c.socket);
  EXPECT_TRUE(hostlink::WaitForStationProcessToLeave(0x7F10, 60000));
  EXPECT_TRUE(hostlink::WaitForStationProcessToLeave(0x7F11, 60000));
  server->Stop();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace hostlink_test
