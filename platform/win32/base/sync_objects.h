// The kernel32 synchronisation objects: each holds the kernel dispatcher
// object that waits on its handle wait for.
#pragma once
#include <hostlink/hostlink.h>

#include <mutex>

#include "base/event_relay.h"
#include "base/user_objects.h"

namespace w32::detail {

struct EventObject : UserObject {
  EventObject(bool manualReset, bool initialState) : UserObject(ObjectKind::Event) {
    KeInitializeEvent(&event, manualReset ? NotificationEvent : SynchronizationEvent, initialState ? TRUE : FALSE);
  }
  ~EventObject() override {
    if (kernelEvent != nullptr) {
      ObDereferenceObject(kernelEvent);
      link->CloseHandle(kernelHandle);
    }
    if (relayFd >= 0) {
      StopRelay(relayFd);
      link->CloseHandle(kernelHandle);
    }
  }
  PKEVENT Event() { return kernelEvent != nullptr ? kernelEvent : &event; }
  PVOID Waitable() override { return Event(); }
  KEVENT event;
  // An event drivers can signal: the kernel's event of this process's handle.
  PKEVENT kernelEvent = nullptr;
  std::shared_ptr<hostlink::Link> link;
  uint64_t kernelHandle = 0;
  // Over kestrel-host: the descriptor the host's event signals through.
  int relayFd = -1;
};

struct MutexObject : UserObject {
  MutexObject() : UserObject(ObjectKind::Mutex) { KeInitializeMutex(&mutex, 0); }
  PVOID Waitable() override { return &mutex; }
  KMUTEX mutex;
};

struct SemaphoreObject : UserObject {
  SemaphoreObject(LONG count, LONG limit) : UserObject(ObjectKind::Semaphore) {
    KeInitializeSemaphore(&semaphore, count, limit);
  }
  PVOID Waitable() override { return &semaphore; }
  KSEMAPHORE semaphore;
  std::mutex releaseLock;  // the limit check and the release as one step
};

}  // namespace w32::detail
