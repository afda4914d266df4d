// Work items: routines queued from any IRQL up to DISPATCH_LEVEL and run at
// PASSIVE_LEVEL on worker machine threads, in queue order. One queue serves
// every WORK_QUEUE_TYPE; a worker is added when all are busy (a routine
// blocked in a wait keeps its worker), up to a fixed number.
#include <ksim/verifier.h>

#include <string>

#include "dispatcher.h"

struct _IO_WORKITEM {
  LIST_ENTRY Entry;
  PDEVICE_OBJECT Device;
  PIO_WORKITEM_ROUTINE Routine;
  PVOID Context;
  WORK_QUEUE_TYPE QueueType;
  // The owner's reference, plus one while queued or running, so the routine
  // may free the item and the worker still knows when the memory goes.
  LONG References;
  BOOLEAN Queued;
  BOOLEAN Freed;
  ULONG Magic;
};

namespace ksim::detail {
namespace {

constexpr ULONG kWorkItemTag = 'kWoI';  // "IoWk" in memory
constexpr ULONG kWorkItemMagic = 0x4B4F5749;
constexpr size_t kMaxWorkers = 16;

bool ValidItem(PIO_WORKITEM item, const char* caller) {
  if (item != nullptr && item->Magic == kWorkItemMagic) return true;
  ReportViolation("INVALID_WORK_ITEM", std::string(caller) + " on memory that is not a live work item");
  return false;
}

void FreeItem(PIO_WORKITEM item) {
  item->Magic = 0;
  ExFreePoolWithTag(item, kWorkItemTag);
}

void RunWorkRoutine(PIO_WORKITEM_ROUTINE routine, PDEVICE_OBJECT device, PVOID context) {
  SetCurrentIrql(PASSIVE_LEVEL);
  routine(device, context);
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
    ReportViolation("IRQL_UNEXPECTED_VALUE", "a work item routine returned above PASSIVE_LEVEL");
    SetCurrentIrql(PASSIVE_LEVEL);
  }
  if (HeldSpinLockCount() > 0) {
    ReportViolation("SPIN_LOCK_STILL_HELD", "a work item routine returned holding a spin lock");
    ForceReleaseSpinLocksAbove(0);
  }
}

void WorkerBody() {
  Machine& m = M();
  ThreadState* self = CurrentThreadIfKnown();
  std::unique_lock<std::mutex> lock(m.Lock);
  while (!m.Shutdown) {
    // A worker that has just finished goes on with the next item; an idle one
    // waits to be handed an item, so items start in queue order.
    if (self->WorkItem == nullptr && self->Runnable && GateOpenLocked() && !IsListEmpty(&m.WorkQueue)) {
      self->WorkItem = CONTAINING_RECORD(RemoveHeadList(&m.WorkQueue), _IO_WORKITEM, Entry);
      --m.QueuedWorkItems;
    }
    if (self->WorkItem == nullptr) {
      MarkBlockedLocked(self);
      self->Wake.wait(lock);
      continue;
    }
    PIO_WORKITEM item = self->WorkItem;
    // Not queued once it starts: the routine may queue it again.
    item->Queued = FALSE;
    PIO_WORKITEM_ROUTINE routine = item->Routine;
    PDEVICE_OBJECT device = item->Device;
    PVOID context = item->Context;
    lock.unlock();
    RunWorkRoutine(routine, device, context);
    lock.lock();
    self->WorkItem = nullptr;
    if (--item->References == 0) {
      lock.unlock();
      FreeItem(item);
      lock.lock();
    }
  }
}

}  // namespace

void DispatchWorkLocked() {
  Machine& m = M();
  while (GateOpenLocked() && !IsListEmpty(&m.WorkQueue)) {
    // In stepped mode a busy worker takes the next item when it is done, so
    // items run one after another, in order; only when every worker is
    // blocked in a wait (the clock driver calls again then) does another
    // worker take one.
    ThreadState* worker = nullptr;
    for (ThreadState* w : m.Workers) {
      if (w->Runnable && m.Driving) return;
      if (worker == nullptr && w->WorkItem == nullptr && !w->Runnable) worker = w;
    }
    if (worker == nullptr) {
      if (m.Workers.size() >= kMaxWorkers) return;  // the item waits for a worker to finish
      PKTHREAD thread = SpawnThreadLocked(ThreadRole::Worker, WorkerBody, false);
      if (thread == nullptr) return;
      worker = thread->State;
      m.Workers.push_back(worker);
    }
    worker->WorkItem = CONTAINING_RECORD(RemoveHeadList(&m.WorkQueue), _IO_WORKITEM, Entry);
    --m.QueuedWorkItems;
    MarkRunnableLocked(worker);
    worker->Wake.notify_one();
  }
}

}  // namespace ksim::detail

using namespace ksim::detail;

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateWorkItem");
  auto* item = static_cast<PIO_WORKITEM>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_WORKITEM), kWorkItemTag));
  if (item == nullptr) return nullptr;
  item->Entry.Flink = item->Entry.Blink = nullptr;
  item->Device = deviceObject;
  item->Routine = nullptr;
  item->Context = nullptr;
  item->QueueType = DelayedWorkQueue;
  item->References = 1;
  item->Queued = FALSE;
  item->Freed = FALSE;
  item->Magic = kWorkItemMagic;
  return item;
}

void IoQueueWorkItem(PIO_WORKITEM ioWorkItem, PIO_WORKITEM_ROUTINE workerRoutine, WORK_QUEUE_TYPE queueType,
                     PVOID context) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoQueueWorkItem");
  if (!ValidItem(ioWorkItem, "IoQueueWorkItem")) return;
  if (workerRoutine == nullptr) {
    ksim::ReportViolation("INVALID_PARAMETER", "IoQueueWorkItem without a routine");
    return;
  }
  Machine& m = M();
  std::unique_lock<std::mutex> lock(m.Lock);
  if (ioWorkItem->Queued || ioWorkItem->Freed) {
    lock.unlock();
    ksim::ReportViolation("WORK_ITEM_ALREADY_QUEUED",
                          ioWorkItem->Queued ? "IoQueueWorkItem on an item that is queued and has not run yet"
                                             : "IoQueueWorkItem on an item that was freed");
    return;
  }
  ioWorkItem->Routine = workerRoutine;
  ioWorkItem->Context = context;
  ioWorkItem->QueueType = queueType;
  ioWorkItem->Queued = TRUE;
  ++ioWorkItem->References;
  InsertTailList(&m.WorkQueue, &ioWorkItem->Entry);
  ++m.QueuedWorkItems;
  DispatchWorkLocked();
  NotifyChangedLocked();
}

void IoFreeWorkItem(PIO_WORKITEM ioWorkItem) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "IoFreeWorkItem");
  if (!ValidItem(ioWorkItem, "IoFreeWorkItem")) return;
  Machine& m = M();
  std::unique_lock<std::mutex> lock(m.Lock);
  if (ioWorkItem->Queued || ioWorkItem->Freed) {
    lock.unlock();
    ksim::ReportViolation("WORK_ITEM_FREED_WHILE_QUEUED", ioWorkItem->Queued
                                                              ? "IoFreeWorkItem on an item that is queued and has not run yet"
                                                              : "IoFreeWorkItem twice on the same item");
    return;
  }
  ioWorkItem->Freed = TRUE;
  const bool last = --ioWorkItem->References == 0;
  lock.unlock();
  if (last) FreeItem(ioWorkItem);
}
