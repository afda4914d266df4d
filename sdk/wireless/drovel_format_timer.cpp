// The 700 ms reconnect after an output change. The timer belongs to the
// client window (or, without one, to the thread that made the change); a
// small table finds the engine when it fires and forgets it when the engine
// goes.
#include <cstring>

#include "sdk/wireless/drovel.h"

namespace kvwireless {
namespace {

constexpr UINT_PTR kSpeakerTimerId = 272;
constexpr UINT_PTR kDigitalOutputTimerId = 273;
constexpr UINT kReconnectDelayMs = 700;
constexpr int kMaxPendingTimers = 8;

struct PendingTimer {
  HWND window;
  UINT_PTR id;
  CDrovel* engine;
};

struct TimerTable {
  CRITICAL_SECTION lock;
  PendingTimer pending[kMaxPendingTimers] = {};
  TimerTable() { InitializeCriticalSection(&lock); }
};

TimerTable& Timers() {
  static TimerTable table;
  return table;
}

}  // namespace

void CDrovel::FollowOutputChange(bool digitalOutput) {
  RefreshStreamFormat();
  if (digitalOutput && m_nSelected < 0) return;
  const UINT_PTR wanted = digitalOutput ? kDigitalOutputTimerId : kSpeakerTimerId;
  const HWND window = m_hwndClient != nullptr && IsWindow(m_hwndClient) ? m_hwndClient : nullptr;
  TimerTable& t = Timers();
  EnterCriticalSection(&t.lock);
  // A window timer with the same id restarts; a thread timer gets a new id.
  const UINT_PTR id = SetTimer(window, window != nullptr ? wanted : 0, kReconnectDelayMs, FormatTimerProc);
  if (id != 0) {
    int slot = -1;
    for (int i = 0; i < kMaxPendingTimers; ++i) {
      const PendingTimer& p = t.pending[i];
      if (p.engine == this && p.window == window && p.id == id) slot = i;
      if (slot < 0 && p.engine == nullptr) slot = i;
    }
    if (slot >= 0)
      t.pending[slot] = {window, id, this};
    else
      KillTimer(window, id);
  }
  LeaveCriticalSection(&t.lock);
}

void CALLBACK CDrovel::FormatTimerProc(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  TimerTable& t = Timers();
  CDrovel* engine = nullptr;
  EnterCriticalSection(&t.lock);
  for (PendingTimer& p : t.pending) {
    if (p.engine != nullptr && p.window == window && p.id == id) {
      engine = p.engine;
      p = PendingTimer{};
    }
  }
  // Reconnect runs under the table lock so the engine cannot go meanwhile.
  if (engine != nullptr) engine->Reconnect(engine->m_nStreamParameter);
  LeaveCriticalSection(&t.lock);
}

void CDrovel::KillFormatTimers() {
  TimerTable& t = Timers();
  EnterCriticalSection(&t.lock);
  for (PendingTimer& p : t.pending) {
    if (p.engine != this) continue;
    KillTimer(p.window, p.id);
    p = PendingTimer{};
  }
  LeaveCriticalSection(&t.lock);
}

}  // namespace kvwireless
