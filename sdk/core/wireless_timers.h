// The two process-wide 700 ms timers of the wireless family: after an
// S/PDIF or speaker change the streaming engine refreshes its format and,
// when the timer fires, reconnects its stream. An engine that goes away
// first takes itself out of the slots, so a late timer finds nothing.
#pragma once
#include <windows.h>

namespace kvsdk {

// What the timers need of a device instance's streaming engine.
class IWirelessStreamEngine {
 public:
  virtual ~IWirelessStreamEngine() = default;
  virtual void RefreshStreamFormat() = 0;
  virtual int ConnectionState() = 0;  // negative: not connected
  virtual void Reconnect() = 0;       // with the engine's stored stream parameter
  virtual void SignalStreamThread(int value) = 0;
  virtual HWND HiddenWindow() = 0;    // its thread pumps messages
};

enum WirelessTimerId : UINT_PTR { TIMER_SPEAKER = 272, TIMER_SPDIF = 273 };
constexpr UINT kWirelessTimerMs = 700;

// After SetSpdifStatus: refresh, then arm only while connected.
void ArmSpdifTimer(IWirelessStreamEngine* engine);
// After SetSpkData: refresh, then arm whatever the connection.
void ArmSpeakerTimer(IWirelessStreamEngine* engine);
// The engine is going away: no slot keeps it.
void ForgetWirelessEngine(IWirelessStreamEngine* engine);

}  // namespace kvsdk
