// Fixture for the wireless client's tests: the outside libraries installed in
// a state folder of the test's own, fake receivers on the wire, the engine's
// notifications recorded, and helpers that let virtual time pass while this
// thread dispatches its messages (the keep-alive timer is this thread's).
#pragma once
#include <windows.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/fake_receiver.h"
#include "outside/modules.h"
#include "sdk/wireless/drovel.h"
#include "sdk/wireless/session_layer.h"
#include "tests/support/win32_files_fixture.h"
#include "tests/sdk/wireless/message_pump.h"

namespace kvtest {

// One record per engine notification; which of the three payload fields is filled depends on the
// type, and the others stay zero.
struct Notification {
  int type;
  kvwireless::SessionRecord record;  // type 1
  kvwireless::DeviceNotice notice;   // types 2, 3, 4
  kvwireless::StreamFormatRecord format;  // type 8
};

class WirelessTest : public ktest::Win32FilesTest {
 protected:
  void SetUp() override {
    Win32FilesTest::SetUp();
    // Recorded is a static that outlives each test, so it is cleared here before the engine can
    // report anything.
    outside::RegisterOutsideModules();
    Recorded().clear();
  }
  void TearDown() override {
    kvwireless::CDrovel::ShutdownEngine();
    receivers_.clear();
    Win32FilesTest::TearDown();
  }

  outside::FakeReceiver& AddReceiver(outside::ReceiverIdentity identity = {}) {
    // Each receiver gets its index as its number; holding it by unique_ptr keeps the returned
    // reference valid when the vector grows.
    receivers_.push_back(std::make_unique<outside::FakeReceiver>(static_cast<int>(receivers_.size()), identity));
    EXPECT_TRUE(receivers_.back()->Start());
    return *receivers_.back();
  }

  static int Start() { return kvwireless::CDrovel::StartEngine(Record, nullptr); }

  // The argument's layout depends on the type; the payload is copied before the lock is taken, so
  // the lock guards only the append.
  static void Record(int type, void* argument, void*) {
    Notification n{};
    n.type = type;
    if (type == kvwireless::kNotifyDeviceChanged) std::memcpy(&n.record, argument, sizeof n.record);
    if (type >= 2 && type <= 4) std::memcpy(&n.notice, argument, sizeof n.notice);
    if (type == kvwireless::kNotifyFormatChanged) std::memcpy(&n.format, argument, sizeof n.format);
    std::lock_guard<std::mutex> guard(Lock());
    Recorded().push_back(n);
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<Notification>& Recorded() {
    static std::vector<Notification> recorded;
    return recorded;
  }
  // Returns a copy of the matching records, taken under the lock, so callers can read it while
  // notifications keep arriving.
  static std::vector<Notification> Notifications(int type) {
    std::lock_guard<std::mutex> guard(Lock());
    std::vector<Notification> out;
    for (const Notification& n : Recorded())
      if (n.type == type) out.push_back(n);
    return out;
  }

  static void Pump(DWORD ms) { wirelesstest::PumpMessages(ms); }
  // Dispatches this thread's messages until the condition holds or ms pass, 3000 by default, and
  // returns whether it held.
  static bool PumpUntil(const std::function<bool()>& condition, DWORD ms = 3000) {
    return wirelesstest::PumpMessagesUntil(condition, ms);
  }

  static kvwireless::SessionLayer& L() { return kvwireless::Layer(); }
  // The count is read inside the layer's tableLock critical section.
  static int DeviceCount() {
    EnterCriticalSection(&L().tableLock);
    int count = L().deviceCount;
    LeaveCriticalSection(&L().tableLock);
    return count;
  }

  std::vector<std::unique_ptr<outside::FakeReceiver>> receivers_;
};

}  // namespace kvtest
