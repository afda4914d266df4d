// Work items: where and when they run, freeing from inside the routine, and
// the misuse the verifier reports.
#include <ksim/pool.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/machine_fixture.h"

namespace ktest {
namespace {

class WorkItemTest : public MachineTest {};

PDEVICE_OBJECT FakeDevice() {
  static char device[16];
  return reinterpret_cast<PDEVICE_OBJECT>(device);
}

struct Job {
  PIO_WORKITEM Item = nullptr;
  std::atomic<int> Runs{0};
  KIRQL Irql = 0xFF;
  bool OnMachineThread = false;
  PDEVICE_OBJECT Device = nullptr;
  bool FreeWhenDone = true;
};

void RunJob(PDEVICE_OBJECT device, PVOID context) {
  auto* job = static_cast<Job*>(context);
  job->Irql = KeGetCurrentIrql();
  job->OnMachineThread = ksim::IsMachineThread();
  job->Device = device;
  ++job->Runs;
  if (job->FreeWhenDone) IoFreeWorkItem(job->Item);
}

TEST_F(WorkItemTest, RunsAtPassiveOnAWorkerAndMayFreeItself) {
  Job job;
  {
    ScopedIrql dispatch(DISPATCH_LEVEL);  // a DPC may allocate and queue one
    job.Item = IoAllocateWorkItem(FakeDevice());
    ASSERT_NE(job.Item, nullptr);
    IoQueueWorkItem(job.Item, RunJob, DelayedWorkQueue, &job);
  }
  EXPECT_EQ(job.Runs, 0) << "in stepped mode work waits for the machine to run";
  EXPECT_EQ(ksim::QueuedWorkItemCount(), 1u);
  ksim::RunUntilIdle();
  EXPECT_EQ(job.Runs, 1);
  EXPECT_EQ(job.Irql, PASSIVE_LEVEL);
  EXPECT_TRUE(job.OnMachineThread);
  EXPECT_EQ(job.Device, FakeDevice());
  EXPECT_EQ(ksim::LivePoolBlocksWithTag('kWoI'), 0u) << "freed from inside its routine";
  EXPECT_TRUE(Violations().empty());
}

struct Sleepy {
  PIO_WORKITEM Item = nullptr;
  std::atomic<bool> Done{false};
};

void SleepTwentyMs(PDEVICE_OBJECT, PVOID context) {
  auto* s = static_cast<Sleepy*>(context);
  LARGE_INTEGER twentyMs = MachineTest::Relative(milliseconds(20));
  KeDelayExecutionThread(KernelMode, FALSE, &twentyMs);
  s->Done = true;
  IoFreeWorkItem(s->Item);
}

TEST_F(WorkItemTest, RoutineSleepsInVirtualTimeAndOthersRunMeanwhile) {
  Sleepy sleepy;
  sleepy.Item = IoAllocateWorkItem(FakeDevice());
  IoQueueWorkItem(sleepy.Item, SleepTwentyMs, DelayedWorkQueue, &sleepy);
  Job quick;
  quick.Item = IoAllocateWorkItem(FakeDevice());
  IoQueueWorkItem(quick.Item, RunJob, DelayedWorkQueue, &quick);

  ksim::RunUntilIdle();
  EXPECT_EQ(quick.Runs, 1) << "not held up by the sleeping routine";
  EXPECT_FALSE(sleepy.Done);
  ksim::Advance(milliseconds(19));
  EXPECT_FALSE(sleepy.Done);
  ksim::Advance(milliseconds(1));
  EXPECT_TRUE(sleepy.Done);
}

struct Ordered {
  PIO_WORKITEM Item = nullptr;
  int Index = 0;
  std::vector<int>* Order = nullptr;
};

void AppendIndex(PDEVICE_OBJECT, PVOID context) {
  auto* o = static_cast<Ordered*>(context);
  o->Order->push_back(o->Index);
  IoFreeWorkItem(o->Item);
}

TEST_F(WorkItemTest, ItemsRunInQueueOrder) {
  std::vector<int> order;
  Ordered items[6];
  const WORK_QUEUE_TYPE types[] = {DelayedWorkQueue, CriticalWorkQueue, HyperCriticalWorkQueue};
  for (int i = 0; i < 6; ++i) {
    items[i] = Ordered{IoAllocateWorkItem(FakeDevice()), i, &order};
    IoQueueWorkItem(items[i].Item, AppendIndex, types[i % 3], &items[i]);
  }
  ksim::RunUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

struct Requeue {
  PIO_WORKITEM Item = nullptr;
  int Runs = 0;
};

void RequeueUntilThree(PDEVICE_OBJECT, PVOID context) {
  auto* r = static_cast<Requeue*>(context);
  if (++r->Runs < 3) {
    IoQueueWorkItem(r->Item, RequeueUntilThree, DelayedWorkQueue, r);
  } else {
    IoFreeWorkItem(r->Item);
  }
}

TEST_F(WorkItemTest, RoutineMayQueueItsItemAgain) {
  Requeue r;
  r.Item = IoAllocateWorkItem(FakeDevice());
  IoQueueWorkItem(r.Item, RequeueUntilThree, DelayedWorkQueue, &r);
  ksim::RunUntilIdle();
  EXPECT_EQ(r.Runs, 3);
}

TEST_F(WorkItemTest, QueueingTwiceOrFreeingWhileQueuedIsReported) {
  Job job;
  job.Item = IoAllocateWorkItem(FakeDevice());
  IoQueueWorkItem(job.Item, RunJob, DelayedWorkQueue, &job);
  IoQueueWorkItem(job.Item, RunJob, DelayedWorkQueue, &job);
  ExpectViolation("WORK_ITEM_ALREADY_QUEUED");
  IoFreeWorkItem(job.Item);
  ExpectViolation("WORK_ITEM_FREED_WHILE_QUEUED");
  ksim::RunUntilIdle();
  EXPECT_EQ(job.Runs, 1);
}

TEST_F(WorkItemTest, QueuedItemFreedAsPlainPoolIsTakenOffTheQueue) {
  Job job;
  job.Item = IoAllocateWorkItem(FakeDevice());
  IoQueueWorkItem(job.Item, RunJob, DelayedWorkQueue, &job);
  ExFreePool(job.Item);
  ExpectViolation("TIMER_OR_DPC_INVALID");
  ksim::RunUntilIdle();
  EXPECT_EQ(job.Runs, 0);
}

void ReturnAtApc(PDEVICE_OBJECT, PVOID context) {
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  IoFreeWorkItem(static_cast<PIO_WORKITEM>(context));
}

TEST_F(WorkItemTest, RoutineReturningAbovePassiveIsReported) {
  PIO_WORKITEM item = IoAllocateWorkItem(FakeDevice());
  IoQueueWorkItem(item, ReturnAtApc, DelayedWorkQueue, item);
  ksim::RunUntilIdle();
  ExpectViolation("IRQL_UNEXPECTED_VALUE");

  Job job;  // the worker is back at PASSIVE_LEVEL for the next item
  job.Item = IoAllocateWorkItem(FakeDevice());
  IoQueueWorkItem(job.Item, RunJob, DelayedWorkQueue, &job);
  ksim::RunUntilIdle();
  EXPECT_EQ(job.Irql, PASSIVE_LEVEL);
}

TEST_F(WorkItemTest, AllocationFailsWhenThePoolDoes) {
  ksim::FailNthAllocation(1);
  EXPECT_EQ(IoAllocateWorkItem(FakeDevice()), nullptr);
}

}  // namespace
}  // namespace ktest
