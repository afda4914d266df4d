// A driver call that may block (a wait for the last stream, say), made on a
// system thread of the stepped machine: once the machine is idle again the
// test sees whether it has returned, and it ends with the object.
#pragma once
#include <ksim/clock.h>

#include <atomic>
#include <functional>
#include <utility>

#include "tests/support/machine_fixture.h"

namespace ktest {

class BlockingCall {
 public:
  explicit BlockingCall(std::function<NTSTATUS()> call) : call_(std::move(call)) {
    thread_ = MachineTest::StartThread(&BlockingCall::Run, this);
    ksim::RunUntilIdle();  // runs the call until it returns or blocks
  }
  ~BlockingCall() {
    if (thread_ != nullptr) MachineTest::Join(thread_);
  }
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  bool Returned() {
    ksim::RunUntilIdle();
    return returned_.load();
  }
  NTSTATUS Status() const { return status_; }

 private:
  static void Run(PVOID context) {
    auto* self = static_cast<BlockingCall*>(context);
    self->status_ = self->call_();
    self->returned_.store(true);
  }

  std::function<NTSTATUS()> call_;
  HANDLE thread_ = nullptr;
  NTSTATUS status_ = STATUS_PENDING;
  std::atomic<bool> returned_{false};
};

}  // namespace ktest
