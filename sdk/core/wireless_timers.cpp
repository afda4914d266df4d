// The wireless timers' slots and timer procedure. The slots are read on the
// engine window's thread and written by setters on any thread: both under
// one critical section, and the procedure calls the engine while holding it
// so a concurrent ForgetWirelessEngine waits until the call is done.
#include "sdk/core/wireless_timers.h"

namespace kvsdk {
namespace {

struct TimerSlots {
  TimerSlots() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  IWirelessStreamEngine* speaker = nullptr;
  IWirelessStreamEngine* spdif = nullptr;
};

TimerSlots& Slots() {
  static TimerSlots slots;
  return slots;
}

IWirelessStreamEngine** SlotOf(UINT_PTR id) {
  return id == TIMER_SPEAKER ? &Slots().speaker : id == TIMER_SPDIF ? &Slots().spdif : nullptr;
}

void CALLBACK WirelessTimerProc(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  IWirelessStreamEngine** slot = SlotOf(id);
  if (slot == nullptr) return;
  EnterCriticalSection(&Slots().lock);
  if (IWirelessStreamEngine* engine = *slot; engine != nullptr) {
    engine->Reconnect();
    engine->SignalStreamThread(1);
  }
  LeaveCriticalSection(&Slots().lock);
}

void Arm(IWirelessStreamEngine* engine, UINT_PTR id, bool onlyConnected) {
  if (engine == nullptr) return;
  engine->RefreshStreamFormat();
  if (onlyConnected && engine->ConnectionState() < 0) return;
  EnterCriticalSection(&Slots().lock);
  *SlotOf(id) = engine;
  LeaveCriticalSection(&Slots().lock);
  // A second arming before it fires replaces the timer: 700 ms from now.
  SetTimer(engine->HiddenWindow(), id, kWirelessTimerMs, WirelessTimerProc);
}

}  // namespace

void ArmSpdifTimer(IWirelessStreamEngine* engine) { Arm(engine, TIMER_SPDIF, true); }
void ArmSpeakerTimer(IWirelessStreamEngine* engine) { Arm(engine, TIMER_SPEAKER, false); }

void ForgetWirelessEngine(IWirelessStreamEngine* engine) {
  EnterCriticalSection(&Slots().lock);
  if (Slots().speaker == engine) Slots().speaker = nullptr;
  if (Slots().spdif == engine) Slots().spdif = nullptr;
  LeaveCriticalSection(&Slots().lock);
}

}  // namespace kvsdk
