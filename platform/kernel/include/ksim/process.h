// User-mode processes of the simulated machine: their identity and bitness,
// their address space (where the kernel maps memory for them), their handle
// table, and which process the current thread acts for. The user-mode link
// (platform/hostlink) makes one for every program that talks to the machine.
#pragma once
#include <cstdint>
#include <memory>
#include <wdm.h>

namespace ksim {

// Where memory shared with the kernel appears in one process. `fd` is a
// shared-memory descriptor the caller may keep only for the call.
class UserAddressSpace {
 public:
  virtual ~UserAddressSpace() = default;
  // The address of `length` bytes of `fd` from `offset` (page multiples) in
  // the process, or 0 when it cannot be mapped.
  virtual uint64_t Map(int fd, uint64_t offset, uint64_t length, bool below4GB) = 0;
  // Takes a mapping away again (the process may do it later).
  virtual void Unmap(uint64_t address, uint64_t length) = 0;
};

// A new user process (one reference, dropped by ExitUserProcess).
PEPROCESS CreateUserProcess(uint32_t id, bool is32Bit, std::shared_ptr<UserAddressSpace> space);
// The process is gone: closes what its handle table holds and reports a
// violation for every memory mapping the kernel left in it.
void ExitUserProcess(PEPROCESS process);
uint32_t UserProcessId(PEPROCESS process);
// Mappings of kernel memory still present in the process.
size_t UserMappingCount(PEPROCESS process);

// The current thread acts for `process` (null: the system) while this lives.
class ProcessScope {
 public:
  explicit ProcessScope(PEPROCESS process);
  ~ProcessScope();
  ProcessScope(const ProcessScope&) = delete;
  ProcessScope& operator=(const ProcessScope&) = delete;

 private:
  PEPROCESS m_Previous;
};

// An event object in the process's handle table, for a handle the process
// passes to a driver. Every KeSetEvent on it also writes an 8-byte 1 to
// `signalFd` (the kernel keeps a duplicate), which is how the program sees
// it: the program's own eventfd, or a Unix stream socket's end, which is
// written without ever waiting (a full one drops the record, a broken one
// ends only this event's signals). With `recordResets` (a socket only) a
// reset or clear writes 2 too, in the order they happened.
NTSTATUS CreateUserEvent(PEPROCESS process, EVENT_TYPE type, bool initialState, int signalFd, HANDLE* handle,
                         bool recordResets = false);
// True for a Unix stream socket, the only kind of signal descriptor a
// program of another process may give: the kernel can write it without
// waiting on it. The host's link takes fewer of them (one connected, not to
// the host itself: IsProgramSignalSocket in hostlink/host_server.cpp).
bool IsSignalSocket(int fd);
// Closes a handle of the process's table.
NTSTATUS CloseUserHandle(PEPROCESS process, HANDLE handle);

}  // namespace ksim
