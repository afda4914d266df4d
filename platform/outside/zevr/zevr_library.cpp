// "ZEVR.dll": sessions as sockets, devices as receiver ports.
#include "outside/zevr_library.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/zevr_wire.h"

namespace outside {
namespace {

// Each ZevrRecvData call blocks for at most 10 ms.
constexpr DWORD kReceiveWaitMs = 10;
// Payloads handed to callers are cut to 220 bytes.
constexpr int kPayloadRoom = 220;

// Kind 0 is a control session bound to the port given to ZevrInitialize. Any other kind gets an
// automatically chosen port and talks to one connected device.
struct Session {
  int kind = 0;
  int deviceId = 0;
  WireSocket socket;
  uint16_t devicePort = 0;  // the connected device (stream sessions)
  // Running sum of every id passed to ZevrAddConnectionId.
  int connectionIds = 0;
};

// All state is guarded by lock. Sessions are keyed by the raw pointer handed out as the handle.
struct Library {
  std::mutex lock;
  bool initialized = false;
  int port = 0;
  ZevrCallback callback = nullptr;
  // Sessions live on while a receive call holds them.
  std::map<void*, std::shared_ptr<Session>> sessions;
  // Device ids are given out the first time a receiver port is seen and are never reused.
  std::map<int, uint16_t> devices;  // id -> receiver port
  int nextId = 0x2A01;
  // Events reach the callback on a thread of the library, never on a
  // caller's receive thread.
  HANDLE eventThread = nullptr;
  DWORD eventThreadId = 0;
  HANDLE eventStop = nullptr;
  HANDLE eventQueued = nullptr;
  std::vector<int> events;
};

Library& L() {
  static Library library;
  return library;
}

// The caller must hold the lock. The returned pointer stays valid only while the session remains
// in the map.
Session* Find(void* handle) {
  auto it = L().sessions.find(handle);
  return it != L().sessions.end() ? it->second.get() : nullptr;
}

// The caller must hold the lock. A linear scan finds the id already given to this port, or assigns
// the next one. For example, the first two ports seen become 0x2A01 and 0x2A02.
int IdForPortLocked(uint16_t port) {
  for (auto& [id, p] : L().devices) {
    if (p == port) return id;
  }
  int id = L().nextId++;
  L().devices[id] = port;
  return id;
}

// Compares only the low 16 bits of the ids, matching the 16-bit id ZevrSendData reads from a
// payload. For example, 0x12A01 finds device 0x2A01.
bool PortOfDeviceLocked(int deviceId, uint16_t* port) {
  for (auto& [id, p] : L().devices) {
    if ((id & 0xFFFF) == (deviceId & 0xFFFF)) {
      *port = p;
      return true;
    }
  }
  return false;
}

DWORD WINAPI DeliverEvents(LPVOID) {
  HANDLE handles[2] = {L().eventStop, L().eventQueued};
  // The loop runs until the stop event or a wait failure. The queued events are swapped out under
  // the lock, so the callback runs unlocked and may call back into the library.
  while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    std::vector<int> events;
    ZevrCallback callback;
    {
      std::lock_guard<std::mutex> guard(L().lock);
      events.swap(L().events);
      callback = L().callback;
    }
    for (int code : events) {
      if (callback != nullptr) callback(code, 0, 0);
    }
  }
  return 0;
}

// The caller holds guard. The lock is dropped while waiting so the event thread can finish a
// pending swap. If the caller is the event thread itself, such as a callback calling ZevrExit, it
// does not wait for itself.
void StopEventThreadLocked(std::unique_lock<std::mutex>& guard) {
  if (L().eventThread == nullptr) return;
  HANDLE thread = L().eventThread;
  SetEvent(L().eventStop);
  if (L().eventThreadId != GetCurrentThreadId()) {
    guard.unlock();
    WaitForSingleObject(thread, INFINITE);
    guard.lock();
  }
  CloseHandle(thread);
  CloseHandle(L().eventStop);
  CloseHandle(L().eventQueued);
  L().eventThread = L().eventStop = L().eventQueued = nullptr;
  // Events queued but not yet delivered are discarded.
  L().events.clear();
}

}  // namespace

int ZevrInitialize(int port, ZevrCallback callback, void*) {
  std::lock_guard<std::mutex> guard(L().lock);
  // The port must fit a 16-bit wire port. A bad port leaves earlier state untouched.
  if (port <= 0 || port > 65535) return 0;
  L().initialized = true;
  L().port = port;
  L().callback = callback;
  // The delivery thread is started only once, and only if a callback is given. Initializing again
  // replaces the callback the running thread picks up.
  if (callback != nullptr && L().eventThread == nullptr) {
    // Stop is manual-reset so it stays signalled. The queued event is auto-reset, so one wake
    // covers every event pushed since the last swap.
    L().eventStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    L().eventQueued = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    L().eventThread = CreateThread(nullptr, 0, DeliverEvents, nullptr, 0, &L().eventThreadId);
  }
  return 1;
}

void* ZevrCreateSession(int kind, int, int) {
  std::lock_guard<std::mutex> guard(L().lock);
  if (!L().initialized) return nullptr;
  auto session = std::make_shared<Session>();
  session->kind = kind;
  // Control sessions bind the configured port, so a second control session fails while the first
  // is open.
  if (!session->socket.Open(kind == 0 ? static_cast<uint16_t>(L().port) : 0)) return nullptr;
  L().sessions[session.get()] = session;
  return session.get();
}

int ZevrSendData(void* handle, const void* header, const void* payload, int length) {
  std::lock_guard<std::mutex> guard(L().lock);
  Session* s = Find(handle);
  if (s == nullptr || header == nullptr || length < 0 || (length > 0 && payload == nullptr)) return 0;
  uint32_t messageClass;
  // The first four bytes of the header select the message class. Class 2 is audio with a 16-byte
  // header; anything else is control with an 8-byte header.
  std::memcpy(&messageClass, header, 4);
  size_t headerLength = messageClass == 2 ? 16 : 8;
  uint32_t kind = messageClass == 2 ? kWireAudio : kWireControl;
  // Non-control sessions send only to their connected device, and return 0 before ZevrConnect
  // succeeds.
  if (s->kind != 0) {
    return s->devicePort != 0 &&
           s->socket.Send(s->devicePort, kind, header, headerLength, payload, static_cast<size_t>(length));
  }
  if (length == 0) {  // a scan reaches every receiver port
    for (int i = 0; i < kReceiverPorts; ++i)
      s->socket.Send(static_cast<uint16_t>(kReceiverBasePort + i), kind, header, headerLength, nullptr, 0);
    return 1;
  }
  // A directed control message starts with the target's 16-bit device id.
  if (length < 2) return 0;
  uint16_t id;
  std::memcpy(&id, payload, 2);
  uint16_t port = 0;
  if (!PortOfDeviceLocked(id, &port)) return 0;
  return s->socket.Send(port, kind, header, headerLength, payload, static_cast<size_t>(length));
}

int ZevrConnect(void* handle, int deviceId, int, int mode, int, int linkId, const void* block, int blockLength) {
  std::lock_guard<std::mutex> guard(L().lock);
  Session* s = Find(handle);
  uint16_t port = 0;
  // Requires a non-control session, a block of 0 to 64 bytes, and a device id already learned from
  // a received message.
  if (s == nullptr || s->kind == 0 || blockLength < 0 || blockLength > 64 || !PortOfDeviceLocked(deviceId, &port))
    return 0;
  // The connect header is four 32-bit fields: device id, mode, link id and block length.
  uint32_t header[4] = {static_cast<uint32_t>(deviceId), static_cast<uint32_t>(mode), static_cast<uint32_t>(linkId),
                        static_cast<uint32_t>(blockLength)};
  if (!s->socket.Send(port, kWireConnect, header, sizeof header, block, static_cast<size_t>(blockLength))) return 0;
  // The connection is recorded only after the connect message was sent.
  s->devicePort = port;
  s->deviceId = deviceId;
  return 1;
}

void ZevrDisconnect(void* handle) {
  std::lock_guard<std::mutex> guard(L().lock);
  Session* s = Find(handle);
  if (s == nullptr || s->devicePort == 0) return;
  // The device is told of the disconnect before the session forgets its port.
  s->socket.Send(s->devicePort, kWireDisconnect, nullptr, 0, nullptr, 0);
  s->devicePort = 0;
}

void ZevrRecvData(void* handle, void* header, void* payload, int* length) {
  // Outputs are cleared first so every early return reports a zero length. Only 8 header bytes are
  // cleared.
  if (header != nullptr) std::memset(header, 0, 8);
  if (length != nullptr) *length = 0;
  std::shared_ptr<Session> session;
  {
    std::lock_guard<std::mutex> guard(L().lock);
    auto it = L().sessions.find(handle);
    if (it == L().sessions.end() || header == nullptr || payload == nullptr || length == nullptr) return;
    // Holding a shared pointer keeps the session alive if it is destroyed during the wait. The
    // lock is released so the 10 ms wait does not block other calls.
    session = it->second;
  }
  const int kind = session->kind;
  uint8_t datagram[kMaxDatagram];
  uint16_t from = 0;
  size_t got = session->socket.Receive(datagram, sizeof datagram, &from, kReceiveWaitMs);
  if (got == 0) return;
  WireHeader wire;
  std::memcpy(&wire, datagram, sizeof wire);
  // Receive has already checked that the declared lengths match the received size, so body lies
  // inside the datagram.
  const uint8_t* body = datagram + sizeof wire + wire.headerLength;
  // An event with a 12-byte header queues its first 32-bit field as the event code. It is dropped
  // when no delivery thread runs.
  if (wire.kind == kWireEvent && wire.headerLength == 12) {
    int32_t event[3];
    std::memcpy(event, datagram + sizeof wire, sizeof event);
    std::lock_guard<std::mutex> guard(L().lock);
    if (L().eventThread != nullptr) {
      L().events.push_back(event[0]);
      SetEvent(L().eventQueued);
    }
    return;
  }
  // Control messages count only on control sessions and reports only on stream sessions. Both must
  // carry an 8-byte header; everything else is discarded.
  bool control = wire.kind == kWireControl && kind == 0;
  bool report = wire.kind == kWireReport && kind != 0;
  if ((!control && !report) || wire.headerLength != 8) return;
  std::memcpy(header, datagram + sizeof wire, 8);
  size_t count = wire.payloadLength < kPayloadRoom ? wire.payloadLength : kPayloadRoom;
  std::memcpy(payload, body, count);
  uint32_t messageClass;
  std::memcpy(&messageClass, header, 4);
  // Text pieces (class 2) arrive as sent; messages carry the sender's id.
  if (count >= 4 && messageClass != 2) {
    std::lock_guard<std::mutex> guard(L().lock);
    int32_t id = control ? IdForPortLocked(from) : session->deviceId;
    std::memcpy(payload, &id, 4);
  }
  *length = static_cast<int>(count);
}

void ZevrExit() {
  std::unique_lock<std::mutex> guard(L().lock);
  // The delivery thread is stopped before state is cleared. Sessions still held by a receive call
  // survive until that call returns.
  StopEventThreadLocked(guard);
  L().sessions.clear();
  L().devices.clear();
  L().initialized = false;
  L().callback = nullptr;
}

int ZevrUpdateDeviceRemove(int deviceId) {
  std::lock_guard<std::mutex> guard(L().lock);
  // Unlike the lookups, removal needs the exact id. It returns that id, or -1 when it was unknown.
  return L().devices.erase(deviceId) != 0 ? deviceId : -1;
}

void ZevrAddConnectionId(void* handle, int id) {
  std::lock_guard<std::mutex> guard(L().lock);
  if (Session* s = Find(handle)) s->connectionIds += id;
}

// Duplication is not supported and always yields null.
void* ZevrDuplicateSession(void*) { return nullptr; }

void ZevrDestroySession(void* handle) {
  std::lock_guard<std::mutex> guard(L().lock);
  // This drops the library's reference. The socket closes when the last holder, possibly a receive
  // in progress, lets go.
  L().sessions.erase(handle);
}

}  // namespace outside
