// The wire of our "ZEVR.dll" and its fake receivers: UDP datagrams on one
// loopback address per simulated machine. Each socket has a counting
// semaphore in the machine's name space that every sender releases after a
// datagram, so receivers wait in the machine's virtual time, not on the host.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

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

// The loopback address of this machine: 127.x.y.z from the process id
// unless set, so machines of parallel test programs never share ports.
std::string WireAddress();
void SetWireAddress(const std::string& address);

class WireSocket {
 public:
  WireSocket() = default;
  WireSocket(const WireSocket&) = delete;
  WireSocket& operator=(const WireSocket&) = delete;
  ~WireSocket() { Close(); }

  // Port 0 takes a free one. False when the port is taken.
  bool Open(uint16_t port);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  uint16_t Port() const { return port_; }

  bool Send(uint16_t toPort, uint32_t kind, const void* header, size_t headerLength, const void* payload,
            size_t payloadLength);
  // Waits up to `timeoutMs` of virtual time (or until `stop` is set) for a
  // datagram; returns its total length (0 on time-out or a malformed one).
  size_t Receive(uint8_t* buffer, size_t capacity, uint16_t* fromPort, DWORD timeoutMs, HANDLE stop = nullptr);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  HANDLE arrivals_ = nullptr;
};

}  // namespace outside
