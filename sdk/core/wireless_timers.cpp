// The wireless timers' slots and timer procedure. The slots and the engine
// register are read on the timer's thread and written by setters and
// engines on any thread: all under one critical section, and engines are
// called while it is held, so a concurrent ForgetWirelessEngine waits until
// the call is done.
#include "sdk/core/wireless_timers.h"

#include <algorithm>
#include <vector>

namespace kvsdk {
namespace {

struct TimerSlot {
  IWirelessStreamEngine* engine = nullptr;
  HWND window = nullptr;
  UINT_PTR timer = 0;  // the id SetTimer gave (a thread timer's is its own)
};

struct TimerSlots {
  TimerSlots() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  std::vector<IWirelessStreamEngine*> live;
  TimerSlot speaker, spdif;
};

TimerSlots& Slots() {
  static TimerSlots* slots = new TimerSlots;  // timers may fire during exit
  return *slots;
}

class SlotsLock {
 public:
  SlotsLock() { EnterCriticalSection(&Slots().lock); }
  ~SlotsLock() { LeaveCriticalSection(&Slots().lock); }
  SlotsLock(const SlotsLock&) = delete;
  SlotsLock& operator=(const SlotsLock&) = delete;
};

bool Live(IWirelessStreamEngine* engine) {
  const auto& live = Slots().live;
  return engine != nullptr && std::find(live.begin(), live.end(), engine) != live.end();
}

// The caller holds the lock.
void Clear(TimerSlot* slot) {
  if (slot->timer != 0) KillTimer(slot->window, slot->timer);
  *slot = TimerSlot{};
}

// Reconnect only: the capture was stopped when the format was refreshed and
// starts again when the device accepts the reopened stream. Stopping it
// once more here could land after that start and leave the stream silent.
void CALLBACK WirelessTimerProc(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  SlotsLock lock;
  for (TimerSlot* slot : {&Slots().speaker, &Slots().spdif}) {
    if (slot->timer != id || slot->window != window) continue;
    IWirelessStreamEngine* engine = slot->engine;
    *slot = TimerSlot{};
    if (Live(engine)) engine->Reconnect(engine->StreamParameter());
  }
}

void Arm(IWirelessStreamEngine* engine, TimerSlot* slot, UINT_PTR id, bool onlyConnected) {
  SlotsLock lock;
  if (!Live(engine)) return;
  engine->RefreshStreamFormat();
  if (onlyConnected && engine->SelectedSession() < 0) return;
  HWND window = engine->ClientWindow();
  if (window != nullptr && !IsWindow(window)) window = nullptr;
  if (slot->timer != 0 && slot->window != window) Clear(slot);
  // A second arming before it fires replaces the timer: 700 ms from now.
  const UINT_PTR timer = SetTimer(window, window != nullptr ? id : slot->timer, kWirelessTimerMs, WirelessTimerProc);
  if (timer == 0) {
    *slot = TimerSlot{};
    return;
  }
  *slot = TimerSlot{engine, window, timer};
}

}  // namespace

void RegisterWirelessEngine(IWirelessStreamEngine* engine) {
  SlotsLock lock;
  if (engine != nullptr && !Live(engine)) Slots().live.push_back(engine);
}

void ForgetWirelessEngine(IWirelessStreamEngine* engine) {
  SlotsLock lock;
  std::erase(Slots().live, engine);
  for (TimerSlot* slot : {&Slots().speaker, &Slots().spdif}) {
    if (slot->engine == engine) Clear(slot);
  }
}

bool WirelessEngineLive(IWirelessStreamEngine* engine) {
  SlotsLock lock;
  return Live(engine);
}

void ArmSpdifTimer(IWirelessStreamEngine* engine) { Arm(engine, &Slots().spdif, TIMER_SPDIF, true); }
void ArmSpeakerTimer(IWirelessStreamEngine* engine) { Arm(engine, &Slots().speaker, TIMER_SPEAKER, false); }

}  // namespace kvsdk
