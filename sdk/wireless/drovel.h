// The engine's process-wide session layer and stream connection, reached
// through CDrovel's static operations: one engine per machine, the device
// and link tables, keep-alive, stream connect and disconnect.
#pragma once
#include <windows.h>

#include "sdk/wireless/session_records.h"

namespace kvwireless {

class CDrovel {
 public:
  // 0 started, 4 an engine runs (this or another process), 1 any failure
  // (everything done before the failure is undone).
  static int StartEngine(SessionNotifyFn notify, void* context);
  static void ShutdownEngine();

  // 0 connected, 1 not started or a library call failed, 2 no such device.
  static int Connect(const uint8_t* address, const StreamFormatRecord* format, int parameterMs, int reconnect);
  // 0 when a stream to that device was closed, else 1.
  static int DisconnectSession(const uint8_t* address);

  static DWORD WINAPI ReceiveThread(LPVOID unused);
};

}  // namespace kvwireless
