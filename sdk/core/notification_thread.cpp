// The notification threads: a 100 ms poll of the driver's event and of the
// stop event.
#include "sdk/core/notification_thread.h"

#include "sdk/core/kv_device_instance.h"
#include "sdk/core/property_accessors.h"

namespace kvsdk {
namespace {

constexpr DWORD kPollMs = 100;
constexpr DWORD kEndPauseMs = 200;
constexpr DWORD kRemovePauseMs = 200;

DWORD WINAPI NotificationThread(LPVOID context) {
  auto* block = static_cast<NotificationBlock*>(context);
  do {
    if (WaitForSingleObject(block->event, kPollMs) == WAIT_OBJECT_0) block->owner->OnDriverEvent(block->slot);
  } while (WaitForSingleObject(block->stop, 0) != WAIT_OBJECT_0);
  Sleep(kEndPauseMs);
  return 0;
}

}  // namespace

void StartNotification(NotificationBlock* block, const PropertyAddress& address) {
  if (block->event != nullptr) return;
  block->event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (block->event == nullptr) return;
  if (!RegisterDriverEvent(address, block->event, true, block->keyLow, block->keyHigh)) {
    CloseHandle(block->event);
    block->event = nullptr;
    return;
  }
  block->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (block->stop != nullptr) block->thread = CreateThread(nullptr, 0, NotificationThread, block, 0, nullptr);
  if (block->thread == nullptr) {
    RegisterDriverEvent(address, block->event, false, block->keyLow, block->keyHigh);
    if (block->stop != nullptr) CloseHandle(block->stop);
    CloseHandle(block->event);
    block->event = block->stop = nullptr;
  }
}

void StopNotification(NotificationBlock* block, const PropertyAddress& address) {
  if (block->event == nullptr) return;
  if (RegisterDriverEvent(address, block->event, false, block->keyLow, block->keyHigh) && block->slot != 1) {
    Sleep(kRemovePauseMs);
  }
  SetEvent(block->stop);
  // The thread reads the instance: it is waited for to its end, not for a
  // fixed time, before its events and the instance go away.
  WaitForSingleObject(block->thread, INFINITE);
  CloseHandle(block->event);
  CloseHandle(block->stop);
  CloseHandle(block->thread);
  block->event = block->stop = block->thread = nullptr;
}

}  // namespace kvsdk
