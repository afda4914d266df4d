// Feeds the wireless session layer random datagrams as its receive threads
// hand them on: a run of control messages (class 1) and stream reports
// (class 8), each with a type, a received length and its bytes in the
// 220-byte receive buffer. Every length inside a message is the sender's
// word; nothing may be read past what arrived.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_machine.h"
#include "outside/modules.h"
#include "sdk/wireless/drovel.h"
#include "sdk/wireless/session_layer.h"

namespace {

void IgnoreNotification(int, void*, void*) {}

bool StartLayer() {
  kfuzz::UseFuzzMachine();
  outside::RegisterOutsideModules();
  return kvwireless::CDrovel::StartEngine(IgnoreNotification, nullptr) == 0;
}

// Each input starts from empty tables, with no stream open.
void ResetLayer() {
  kvwireless::SessionLayer& l = kvwireless::Layer();
  for (int i = 0; i < kvwireless::kMaxDevices; ++i) {
    EnterCriticalSection(&l.tableLock);
    bool open = i < l.deviceCount && l.devices[i].streamSession != nullptr;
    uint8_t address[6];
    if (open) std::memcpy(address, l.devices[i].address, 6);
    LeaveCriticalSection(&l.tableLock);
    if (open) kvwireless::CDrovel::DisconnectSession(address);
  }
  EnterCriticalSection(&l.tableLock);
  kvwireless::ClearTables();
  LeaveCriticalSection(&l.tableLock);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = StartLayer();
  if (!started) return 0;
  ResetLayer();
  uint8_t buffer[kvwireless::kReceivePayloadBytes];
  size_t at = 0;
  while (size - at >= 3) {
    const uint8_t kind = data[at];
    const uint32_t type = data[at + 1] % 64;
    int length = data[at + 2];  // up to 255: past the buffer is refused
    at += 3;
    std::memset(buffer, 0, sizeof buffer);
    size_t count = std::min<size_t>({size - at, sizeof buffer, static_cast<size_t>(length)});
    std::memcpy(buffer, data + at, count);
    at += count;
    if (length > static_cast<int>(sizeof buffer)) length = static_cast<int>(sizeof buffer) + (length & 1);
    kvwireless::ControlHeader header{kind & 1 ? kvwireless::kStreamReportClass : kvwireless::kControlClass, type};
    if (header.messageClass == kvwireless::kControlClass) {
      kvwireless::HandleSessionMessage(header, buffer, length);
    } else {
      kvwireless::HandleStreamReport(header, buffer, length);
    }
  }
  return 0;
}
