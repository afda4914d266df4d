// The wire of our "ZEVR.dll" and its fake receivers: datagrams between ports
// of the simulated machine. A sender queues the datagram at the port and
// then releases the port's counting semaphore, so a receiver waits in the
// machine's virtual time and finds each datagram it was told of, in the
// order sent; nothing on the way runs on the host's time.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace outside {

// First port of the fake receivers; a scan reaches this and the next seven.
constexpr uint16_t kReceiverBasePort = 58600;
constexpr int kReceiverPorts = 8;

enum WireKind : uint32_t {
  kWireControl = 1,     // session control message: 8-byte header {class, type}
  kWireConnect = 2,     // header {device id, connect mode, link id, block length}, payload the block
  kWireAudio = 3,       // 16-byte audio header, payload the packet
  kWireDisconnect = 4,  // no header
  kWireReport = 5,      // stream report to a stream session: header {class 0, type}
  kWireEvent = 6,       // header {event code, x, y}: raised by the library's callback
};

struct WireHeader {
  char magic[4];  // "ZEVR"
  uint32_t kind;
  uint32_t headerLength;
  uint32_t payloadLength;
};
static_assert(sizeof(WireHeader) == 16);

constexpr size_t kMaxDatagram = 16 + 64 + 8192;

struct WirePort;

class WireSocket {
 public:
  WireSocket() = default;
  WireSocket(const WireSocket&) = delete;
  WireSocket& operator=(const WireSocket&) = delete;
  ~WireSocket() { Close(); }

  // Port 0 takes a free one. False when the port is taken.
  bool Open(uint16_t port);
  void Close();
  bool IsOpen() const { return port_ != nullptr; }
  uint16_t Port() const;

  // A datagram to a port nobody has open is lost, as UDP loses it.
  bool Send(uint16_t toPort, uint32_t kind, const void* header, size_t headerLength, const void* payload,
            size_t payloadLength);
  // Waits up to `timeoutMs` of virtual time (or until `stop` is set) for a
  // datagram; returns its total length (0 on time-out or a malformed one).
  size_t Receive(uint8_t* buffer, size_t capacity, uint16_t* fromPort, DWORD timeoutMs, HANDLE stop = nullptr);

 private:
  std::shared_ptr<WirePort> port_;
};

}  // namespace outside
