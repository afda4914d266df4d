// The kernel's record of a user process, shared by the process, handle and
// memory-descriptor parts of the kernel stand-in.
#pragma once
#include <ksim/process.h>

#include <atomic>
#include <memory>

struct _EPROCESS {
  uint32_t Id;
  bool Is32Bit;
  std::shared_ptr<ksim::UserAddressSpace> Space;
  std::atomic<size_t> Mappings{0};
};

namespace ksim::detail {
// Null for the system.
PEPROCESS CurrentProcess();
uint32_t CurrentProcessId();
// Drops every handle the process's table holds.
void CloseProcessHandles(uint32_t processId);
// Signals the user side of an event made by CreateUserEvent (no-op otherwise).
void SignalUserEvent(PKEVENT event);
// Passes a reset on when the event's descriptor takes records (no-op otherwise).
void ResetUserEvent(PKEVENT event);
}  // namespace ksim::detail
