// The two process-wide 700 ms timers of the wireless family: after an
// S/PDIF or speaker change the streaming engine refreshes its format (which
// stops the capture while a session is selected) and, when the timer fires,
// reconnects its stream with the new format; the capture starts again when
// the device accepts the reopened stream. Only live engines are driven: an
// instance may outlive the connection whose engine it was given.
#pragma once
#include <windows.h>

namespace kvsdk {

// What the timers need of a streaming engine (the wireless client's engine
// object implements it).
class IWirelessStreamEngine {
 public:
  virtual ~IWirelessStreamEngine() = default;
  virtual int RefreshStreamFormat() = 0;
  virtual int SelectedSession() const = 0;  // negative: no stream selected
  virtual int StreamParameter() const = 0;  // ms
  virtual int Reconnect(int parameterMs) = 0;
  // The timers run on this window's thread; without a window, on the thread
  // that made the change (it must dispatch its messages).
  virtual HWND ClientWindow() const = 0;
};

enum WirelessTimerId : UINT_PTR { TIMER_SPEAKER = 272, TIMER_SPDIF = 273 };
constexpr UINT kWirelessTimerMs = 700;

// An engine's life: only registered engines are refreshed or reconnected.
void RegisterWirelessEngine(IWirelessStreamEngine* engine);
// The engine is going away: it leaves the register and no slot keeps it.
void ForgetWirelessEngine(IWirelessStreamEngine* engine);
// Whether an engine some object was given still exists.
bool WirelessEngineLive(IWirelessStreamEngine* engine);

// After SetSpdifStatus: refresh, then arm only while a stream is selected.
void ArmSpdifTimer(IWirelessStreamEngine* engine);
// After SetSpkData: refresh, then arm whatever the connection.
void ArmSpeakerTimer(IWirelessStreamEngine* engine);

}  // namespace kvsdk
