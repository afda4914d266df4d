// Ports of the simulated machine's wire: a queue of datagrams and a
// semaphore counting them per open port.
#include "outside/zevr_wire.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace outside {

// One open port. Senders append datagrams to queue and then raise the arrivals semaphore once per
// datagram, so the count tracks queued items.
struct WirePort {
  explicit WirePort(uint16_t number) : number(number) {
    // The count starts at zero and can reach 0x7FFFFFFF. A null handle here makes WireSocket::Open
    // fail.
    arrivals = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
  }
  ~WirePort() {
    if (arrivals != nullptr) CloseHandle(arrivals);
  }
  WirePort(const WirePort&) = delete;
  WirePort& operator=(const WirePort&) = delete;

  // from is the sending socket's port number, and bytes is the full datagram including its
  // WireHeader.
  struct Datagram {
    uint16_t from;
    std::vector<uint8_t> bytes;
  };
  const uint16_t number;
  HANDLE arrivals = nullptr;
  std::deque<Datagram> queue;  // under the wire's lock
};

namespace {

// Automatically chosen ports come from 49152 to 65535 and wrap back to the start.
constexpr uint16_t kFirstFreePort = 49152;
// A port whose reader stopped reading loses what comes beyond this, uncounted.
constexpr size_t kQueueLimit = 8192;

// Process-wide registry of open ports. lock guards ports, nextFree and every port's queue.
struct Wire {
  std::mutex lock;
  std::map<uint16_t, std::shared_ptr<WirePort>> ports;
  uint16_t nextFree = kFirstFreePort;
};

Wire& W() {
  // The registry is allocated once and never deleted, so it stays usable during static
  // destruction.
  static auto* wire = new Wire;
  return *wire;
}

// The caller must hold the wire's lock. The scan goes round-robin from nextFree and tries each of
// the 16384 automatic ports at most once. It returns 0 when all of them are open.
uint16_t FreePortLocked() {
  Wire& w = W();
  for (int tries = 0; tries < 65536 - kFirstFreePort; ++tries) {
    const uint16_t port = w.nextFree;
    // After 65535 the scan wraps to 49152. The cursor moves on even past ports that are found
    // free, so successive opens get rising numbers.
    w.nextFree = port == 65535 ? kFirstFreePort : static_cast<uint16_t>(port + 1);
    if (!w.ports.count(port)) return port;
  }
  return 0;
}

}  // namespace

bool WireSocket::Open(uint16_t port) {
  // Closes any port this socket already holds, so a socket owns at most one port.
  Close();
  std::lock_guard<std::mutex> guard(W().lock);
  if (port == 0) port = FreePortLocked();
  // Fails when no free port was found or the requested number is already open. Two sockets never
  // share a number.
  if (port == 0 || W().ports.count(port)) return false;
  auto opened = std::make_shared<WirePort>(port);
  if (opened->arrivals == nullptr) return false;
  W().ports[port] = opened;
  port_ = std::move(opened);
  return true;
}

void WireSocket::Close() {
  if (port_ == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(W().lock);
    auto it = W().ports.find(port_->number);
    // The entry is erased only when the registry still maps this number to this socket's own port
    // object.
    if (it != W().ports.end() && it->second == port_) W().ports.erase(it);
  }
  // The port object, its queue and its semaphore live on while another holder, such as a Send in
  // progress, still has a shared pointer.
  port_.reset();
}

uint16_t WireSocket::Port() const { return port_ != nullptr ? port_->number : 0; }

bool WireSocket::Send(uint16_t toPort, uint32_t kind, const void* header, size_t headerLength, const void* payload,
                      size_t payloadLength) {
  // The size limit counts the WireHeader as well as both bodies.
  if (port_ == nullptr || sizeof(WireHeader) + headerLength + payloadLength > kMaxDatagram) return false;
  WirePort::Datagram datagram{port_->number, std::vector<uint8_t>(sizeof(WireHeader) + headerLength + payloadLength)};
  // Wire layout: four magic bytes, then kind, the header length and the payload length, followed
  // by the header and payload bytes.
  WireHeader wire{{'Z', 'E', 'V', 'R'}, kind, static_cast<uint32_t>(headerLength), static_cast<uint32_t>(payloadLength)};
  std::memcpy(datagram.bytes.data(), &wire, sizeof wire);
  if (headerLength != 0) std::memcpy(datagram.bytes.data() + sizeof wire, header, headerLength);
  if (payloadLength != 0) std::memcpy(datagram.bytes.data() + sizeof wire + headerLength, payload, payloadLength);
  std::shared_ptr<WirePort> to;
  {
    std::lock_guard<std::mutex> guard(W().lock);
    auto it = W().ports.find(toPort);
    // Sending to an unopened port still reports success, like an unconnected datagram send.
    if (it == W().ports.end()) return true;  // nobody listens there
    to = it->second;
    // A full queue drops the datagram silently and still returns true.
    if (to->queue.size() >= kQueueLimit) return true;
    to->queue.push_back(std::move(datagram));
  }
  // Queued before it is counted: whoever the count wakes finds it.
  ReleaseSemaphore(to->arrivals, 1, nullptr);
  return true;
}

// Waits up to timeoutMs for one arrival, or for the optional stop handle. It returns the
// datagram's length, or 0 on timeout, stop, failure or a rejected datagram.
size_t WireSocket::Receive(uint8_t* buffer, size_t capacity, uint16_t* fromPort, DWORD timeoutMs, HANDLE stop) {
  if (port_ == nullptr) return 0;
  HANDLE handles[2] = {port_->arrivals, stop};
  DWORD woken = WaitForMultipleObjects(stop != nullptr ? 2 : 1, handles, FALSE, timeoutMs);
  // Only the arrivals semaphore may proceed. A successful wait has consumed one count, which pairs
  // with one queued datagram.
  if (woken != WAIT_OBJECT_0) return 0;
  WirePort::Datagram datagram;
  {
    std::lock_guard<std::mutex> guard(W().lock);
    if (port_->queue.empty()) return 0;
    datagram = std::move(port_->queue.front());
    port_->queue.pop_front();
  }
  // A datagram longer than the buffer is cut, as a datagram socket cuts it.
  const size_t got = datagram.bytes.size() < capacity ? datagram.bytes.size() : capacity;
  // A datagram cut below the header size is consumed and dropped.
  if (got < sizeof(WireHeader)) return 0;
  std::memcpy(buffer, datagram.bytes.data(), got);
  WireHeader wire;
  std::memcpy(&wire, buffer, sizeof wire);
  // The declared lengths must add up to exactly the bytes copied. A datagram cut by a small buffer
  // therefore fails here, is lost, and yields 0.
  if (std::memcmp(wire.magic, "ZEVR", 4) != 0 ||
      sizeof wire + static_cast<size_t>(wire.headerLength) + wire.payloadLength != got)
    return 0;
  // fromPort is written only when a datagram is returned.
  if (fromPort != nullptr) *fromPort = datagram.from;
  return got;
}

}  // namespace outside
