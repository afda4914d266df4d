// System threads: creation, the waitable thread object, termination, and the
// checks made when a thread ends.
#include <atomic>

#include "tests/support/machine_fixture.h"

namespace ktest {
namespace {

class SystemThreadTest : public MachineTest {};

struct Started {
  KEVENT Go;
  std::atomic<KIRQL> Irql{0xFF};
  std::atomic<PETHREAD> Self{nullptr};
  std::atomic<bool> IsSystem{false};
  std::atomic<bool> Finished{false};
};

void WaitForGo(PVOID p) {
  auto* s = static_cast<Started*>(p);
  s->Irql = KeGetCurrentIrql();
  s->Self = PsGetCurrentThread();
  s->IsSystem = PsIsSystemThread(PsGetCurrentThread()) != FALSE;
  KeWaitForSingleObject(&s->Go, Executive, KernelMode, FALSE, nullptr);
  s->Finished = true;
}

TEST_F(SystemThreadTest, ThreadObjectIsSignalledWhenTheThreadEnds) {
  Started s;
  KeInitializeEvent(&s.Go, NotificationEvent, FALSE);
  HANDLE handle = nullptr;
  CLIENT_ID id{};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, &id, WaitForGo, &s),
            STATUS_SUCCESS);
  EXPECT_NE(id.UniqueThread, nullptr);

  PVOID thread = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  PVOID wrongType = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, *ExEventObjectType, KernelMode, &wrongType, nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);

  ksim::RunUntilIdle();
  EXPECT_EQ(s.Irql, PASSIVE_LEVEL);
  EXPECT_EQ(s.Self.load(), static_cast<PETHREAD>(thread));
  EXPECT_NE(s.Self.load(), PsGetCurrentThread());
  EXPECT_TRUE(s.IsSystem);
  EXPECT_FALSE(PsIsSystemThread(PsGetCurrentThread()));

  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  KeSetEvent(&s.Go, 0, FALSE);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
  EXPECT_TRUE(s.Finished);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0)
      << "an ended thread stays signalled";
  ObDereferenceObject(thread);
}

struct Terminator {
  std::atomic<bool> Before{false};
  std::atomic<bool> After{false};
};

void TerminateMidway(PVOID p) {
  auto* t = static_cast<Terminator*>(p);
  t->Before = true;
  PsTerminateSystemThread(STATUS_SUCCESS);
  t->After = true;
}

TEST_F(SystemThreadTest, TerminateEndsTheThreadAtOnceAndOnlyForSystemThreads) {
  Terminator t;
  Join(StartThread(TerminateMidway, &t));
  EXPECT_TRUE(t.Before);
  EXPECT_FALSE(t.After);
  EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER) << "not on a test's own thread";
}

void EndAtDispatch(PVOID) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
}

KSPIN_LOCK g_lock;
void EndHoldingSpinLock(PVOID) {
  KIRQL old;
  KeAcquireSpinLock(&g_lock, &old);
  KeLowerIrql(old);  // only the lock is left behind
}

KMUTEX g_mutex;
void EndOwningMutex(PVOID) { KeWaitForSingleObject(&g_mutex, Executive, KernelMode, FALSE, nullptr); }

TEST_F(SystemThreadTest, ThreadEndingWithRaisedIrqlOrHeldLocksIsReported) {
  struct Case {
    PKSTART_ROUTINE routine;
    const char* rule;
  } cases[] = {
      {EndAtDispatch, "IRQL_UNEXPECTED_VALUE"},
      {EndHoldingSpinLock, "SPIN_LOCK_STILL_HELD"},
      {EndOwningMutex, "THREAD_TERMINATE_HELD_MUTEX"},
  };
  KeInitializeSpinLock(&g_lock);
  KeInitializeMutex(&g_mutex, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Join(StartThread(c.routine, nullptr));
    ExpectViolation(c.rule);
  }
  EXPECT_TRUE(KeTestSpinLock(&g_lock)) << "the lock a dead thread held is taken back";
}

TEST_F(SystemThreadTest, PriorityIsRecordedAndThereIsOneProcessor) {
  Started s;
  KeInitializeEvent(&s.Go, NotificationEvent, FALSE);
  HANDLE handle = StartThread(WaitForGo, &s);
  PVOID thread = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(KeSetPriorityThread(static_cast<PKTHREAD>(thread), 24), 8);
  EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(thread)), 24);
  EXPECT_EQ(KeGetCurrentProcessorNumber(), 0u);
  KeSetEvent(&s.Go, 0, FALSE);
  ObDereferenceObject(thread);
  Join(handle);
}

TEST_F(SystemThreadTest, MachineThreadOfAnotherLayerRunsOnTheClock) {
  std::atomic<int> wakes{0};
  PETHREAD thread = ksim::StartMachineThread([&wakes] {
    LARGE_INTEGER oneMs = MachineTest::Relative(milliseconds(1));
    for (int i = 0; i < 3; ++i) {
      KeDelayExecutionThread(KernelMode, FALSE, &oneMs);
      ++wakes;
    }
  });
  ASSERT_NE(thread, nullptr);
  ksim::Advance(milliseconds(2));
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(Elapsed(), milliseconds(3));
  ObDereferenceObject(thread);
}

}  // namespace
}  // namespace ktest
