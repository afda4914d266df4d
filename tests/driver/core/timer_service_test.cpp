// CTimerService on the virtual clock: six 2 ms clients, slot reuse, the timer
// stopping with the last client, and removal waiting for a running callback.
#include "driver/core/timer_service.h"

#include <gtest/gtest.h>

#include <ksim/clock.h>
#include <ksim/pool.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/kernel_fixture.h"

namespace {

using namespace std::chrono_literals;

struct Client {
  int id = 0;
  std::atomic<int> calls{0};
  std::vector<int>* order = nullptr;
};

void Count(PVOID context, PVOID, PVOID) {
  auto* client = static_cast<Client*>(context);
  client->calls++;
  if (client->order != nullptr) client->order->push_back(client->id);
}

class TimerServiceTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    PUNKNOWN unknown = nullptr;
    ASSERT_EQ(CreateTimerService(&unknown, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(unknown->QueryInterface(IID_ITimerClient, reinterpret_cast<PVOID*>(&timer_)), STATUS_SUCCESS);
    unknown->Release();
  }
  void TearDown() override {
    if (timer_ != nullptr) timer_->Release();
    EXPECT_EQ(ksim::SetTimerCount(), 0u);
    KernelTest::TearDown();
  }

  ULONG Add(Client& client) {
    TimerClientRecord record = {TIMER_CLIENT_TAG_NONE, &client, Count};
    ULONG index = 99;
    EXPECT_EQ(timer_->AddClient(&record, &index), STATUS_SUCCESS);
    return index;
  }

  PTIMERCLIENT timer_ = nullptr;
};

TEST_F(TimerServiceTest, SixClientsGetA2msCallbackInSlotOrder) {
  std::vector<int> order;
  Client clients[6];
  for (int i = 0; i < 6; ++i) {
    clients[i].id = i;
    clients[i].order = &order;
    EXPECT_EQ(Add(clients[i]), static_cast<ULONG>(i));
  }
  Client seventh;
  TimerClientRecord record = {TIMER_CLIENT_TAG_NONE, &seventh, Count};
  ULONG index = 99;
  EXPECT_EQ(timer_->AddClient(&record, &index), STATUS_INVALID_PARAMETER);

  ksim::Advance(1ms);
  EXPECT_EQ(clients[0].calls, 0);  // the first tick is one period after the first client
  ksim::Advance(19ms);
  for (const Client& c : clients) EXPECT_EQ(c.calls, 10);
  EXPECT_EQ(seventh.calls, 0);
  ASSERT_EQ(order.size(), 60u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int>(i % 6));
  for (ULONG i = 0; i < 6; ++i) EXPECT_EQ(timer_->RemoveClient(i), STATUS_SUCCESS);
}

TEST_F(TimerServiceTest, RemovedSlotIsReusedAndBadRemovalsChangeNothing) {
  Client clients[6];
  for (Client& c : clients) Add(c);
  EXPECT_EQ(timer_->RemoveClient(3), STATUS_SUCCESS);
  EXPECT_EQ(timer_->RemoveClient(3), STATUS_INVALID_PARAMETER);  // already empty
  EXPECT_EQ(timer_->RemoveClient(6), STATUS_INVALID_PARAMETER);
  Client again;
  EXPECT_EQ(Add(again), 3u);
  ksim::Advance(4ms);
  EXPECT_EQ(clients[3].calls, 0);
  EXPECT_EQ(again.calls, 2);
  // The failed removals did not count a client down: removing the six that
  // are there stops the timer, not earlier.
  for (ULONG i = 0; i < 5; ++i) timer_->RemoveClient(i);
  EXPECT_EQ(ksim::SetTimerCount(), 1u);
  timer_->RemoveClient(5);
  EXPECT_EQ(ksim::SetTimerCount(), 0u);
}

TEST_F(TimerServiceTest, LastRemovalStopsTheTimerAndANewClientRestartsIt) {
  Client client;
  ULONG index = Add(client);
  ksim::Advance(4ms);
  EXPECT_EQ(client.calls, 2);
  EXPECT_EQ(timer_->RemoveClient(index), STATUS_SUCCESS);
  EXPECT_EQ(ksim::SetTimerCount(), 0u);
  ksim::Advance(10ms);
  EXPECT_EQ(client.calls, 2);

  index = Add(client);
  ksim::Advance(2ms);
  EXPECT_EQ(client.calls, 3);
  timer_->RemoveClient(index);
}

TEST_F(TimerServiceTest, RecordsWithoutCallbackOrPlaceAreRefused) {
  TimerClientRecord record = {TIMER_CLIENT_TAG_NONE, nullptr, nullptr};
  ULONG index = 0;
  EXPECT_EQ(timer_->AddClient(&record, &index), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(timer_->AddClient(nullptr, &index), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ksim::SetTimerCount(), 0u);
}

// A client may free its context as soon as RemoveClient returns, so a
// callback that is running must be over by then.
TEST_F(TimerServiceTest, RemoveClientWaitsForARunningCallback) {
  // The callback holds its DPC until the remover sits in a kernel wait, then
  // notes whether RemoveClient had already returned.
  struct Blocking {
    std::atomic<bool> entered{false};
    std::atomic<bool> running{false};
    std::atomic<bool> removed{false};
    std::atomic<bool> removedWhileRunning{false};
    std::atomic<PETHREAD> remover{nullptr};
  } blocking;
  auto callback = [](PVOID context, PVOID, PVOID) {
    auto* b = static_cast<Blocking*>(context);
    b->running = true;
    b->entered = true;
    while (b->remover.load() == nullptr || !ksim::IsThreadWaiting(b->remover.load())) std::this_thread::yield();
    b->removedWhileRunning = b->removed.load();
    b->running = false;
  };
  TimerClientRecord record = {TIMER_CLIENT_TAG_NONE, &blocking, callback};
  ULONG index = 0;
  ASSERT_EQ(timer_->AddClient(&record, &index), STATUS_SUCCESS);

  std::thread clock([] { ksim::Advance(2ms); });
  while (!blocking.entered) std::this_thread::yield();
  bool runningWhenRemoved = true;
  PETHREAD remover = ksim::StartMachineThread([&] {
    timer_->RemoveClient(index);
    runningWhenRemoved = blocking.running;
    blocking.removed = true;
  });
  ASSERT_NE(remover, nullptr);
  blocking.remover = remover;
  clock.join();
  KeWaitForSingleObject(remover, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(remover);
  EXPECT_FALSE(blocking.removedWhileRunning) << "RemoveClient returned while the callback ran";
  EXPECT_TRUE(blocking.removed);
  EXPECT_FALSE(runningWhenRemoved);
}

TEST_F(TimerServiceTest, ReleasingTheServiceWithAClientLeftStopsTheTimer) {
  Client client;
  Add(client);
  ksim::Advance(2ms);
  timer_->Release();
  timer_ = nullptr;
  EXPECT_EQ(ksim::SetTimerCount(), 0u);
  ksim::Advance(10ms);
  EXPECT_EQ(client.calls, 1);
}

class TimerServiceCreationTest : public ktest::KernelTest {};

TEST_F(TimerServiceCreationTest, FailuresGiveInsufficientResources) {
  EXPECT_EQ(CreateTimerService(nullptr, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  ksim::FailAllocationsWithTag('EMIT', 1);  // "TIME"
  PUNKNOWN unknown = reinterpret_cast<PUNKNOWN>(1);
  EXPECT_EQ(CreateTimerService(&unknown, nullptr), STATUS_INSUFFICIENT_RESOURCES);
}

}  // namespace
