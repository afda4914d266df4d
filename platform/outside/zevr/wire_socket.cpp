// UDP sockets on the machine's loopback address, with a named semaphore per
// socket that counts datagrams sent to it.
#include "outside/zevr_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace outside {
namespace {

std::mutex addressLock;
std::string chosenAddress;

std::string ArrivalsName(uint16_t port) { return "ZEVR wire " + WireAddress() + ":" + std::to_string(port); }

sockaddr_in AddressOf(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, WireAddress().c_str(), &address.sin_addr);
  return address;
}

}  // namespace

std::string WireAddress() {
  std::lock_guard<std::mutex> guard(addressLock);
  if (chosenAddress.empty()) {
    // One address per process id (ids below 2^22): a low byte of 0 moves
    // to .1 in a second range, so no two ids share an address.
    unsigned pid = static_cast<unsigned>(getpid());
    unsigned second = 1 + ((pid >> 16) & 0x3F), fourth = pid & 255;
    if (fourth == 0) {
      second += 0x40;
      fourth = 1;
    }
    chosenAddress = "127." + std::to_string(second) + "." + std::to_string((pid >> 8) & 255) + "." +
                    std::to_string(fourth);
  }
  return chosenAddress;
}

void SetWireAddress(const std::string& address) {
  std::lock_guard<std::mutex> guard(addressLock);
  chosenAddress = address;
}

bool WireSocket::Open(uint16_t port) {
  Close();
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // A datagram counted by the semaphore is already queued; this only guards
  // against a lost one.
  timeval wait{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in address = AddressOf(port);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  port_ = ntohs(address.sin_port);
  arrivals_ = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, ArrivalsName(port_).c_str());
  return true;
}

void WireSocket::Close() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  CloseHandle(arrivals_);
  arrivals_ = nullptr;
  port_ = 0;
}

bool WireSocket::Send(uint16_t toPort, uint32_t kind, const void* header, size_t headerLength, const void* payload,
                      size_t payloadLength) {
  if (fd_ < 0 || sizeof(WireHeader) + headerLength + payloadLength > kMaxDatagram) return false;
  uint8_t datagram[kMaxDatagram];
  WireHeader wire{{'Z', 'E', 'V', 'R'}, kind, static_cast<uint32_t>(headerLength), static_cast<uint32_t>(payloadLength)};
  std::memcpy(datagram, &wire, sizeof wire);
  if (headerLength != 0) std::memcpy(datagram + sizeof wire, header, headerLength);
  if (payloadLength != 0) std::memcpy(datagram + sizeof wire + headerLength, payload, payloadLength);
  HANDLE arrivals = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, ArrivalsName(toPort).c_str());
  if (arrivals == nullptr) return true;  // nobody listens there: the datagram is lost, as UDP loses it
  sockaddr_in address = AddressOf(toPort);
  size_t total = sizeof wire + headerLength + payloadLength;
  bool sent = sendto(fd_, datagram, total, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
              static_cast<ssize_t>(total);
  if (sent) ReleaseSemaphore(arrivals, 1, nullptr);
  CloseHandle(arrivals);
  return sent;
}

size_t WireSocket::Receive(uint8_t* buffer, size_t capacity, uint16_t* fromPort, DWORD timeoutMs, HANDLE stop) {
  if (fd_ < 0) return 0;
  HANDLE handles[2] = {arrivals_, stop};
  DWORD woken = WaitForMultipleObjects(stop != nullptr ? 2 : 1, handles, FALSE, timeoutMs);
  if (woken != WAIT_OBJECT_0) return 0;
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  ssize_t got = recvfrom(fd_, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (got < static_cast<ssize_t>(sizeof(WireHeader))) return 0;
  WireHeader wire;
  std::memcpy(&wire, buffer, sizeof wire);
  if (std::memcmp(wire.magic, "ZEVR", 4) != 0 ||
      sizeof wire + static_cast<size_t>(wire.headerLength) + wire.payloadLength != static_cast<size_t>(got))
    return 0;
  if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
  return static_cast<size_t>(got);
}

}  // namespace outside
