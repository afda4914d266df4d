// A user-mode program for the link tests: connects to the machine's socket as
// process 77 and goes through the probe device's requests, checking each
// answer: requests the driver leaves pending end later (or when cancelled)
// with their answers, and a driver's sets and resets of the program's event
// arrive in order. It leaves without closing anything and with a request
// still pending, as a program that dies would. With "socket-in-flight"
// after the socket's path it only leaves its connection where the host holds it.
// Exit code 0 when every step behaved; else the number of the failed step.
#include <fcntl.h>
#include <hostlink/hostlink.h>
#include <hostlink/wire.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tests/platform/hostlink/probe_device.h"

using namespace hostlink_test;

namespace {

// One pending request's end, as the link's reader reports it.
struct Ending {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  hostlink::Status status = 0;
  uint32_t returned = 0;
  hostlink::IoDone Callback() {
    return [this](hostlink::Status s, uint32_t n) {
      std::lock_guard<std::mutex> guard(lock);
      status = s;
      returned = n;
      done = true;
      ended.notify_all();
    };
  }
  bool Wait() {
    std::unique_lock<std::mutex> guard(lock);
    return ended.wait_for(guard, std::chrono::seconds(10), [this] { return done; });
  }
};

bool NextRecord(int fd, uint64_t* record) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 10000) == 1 && read(fd, record, sizeof *record) == sizeof *record;
}

// Leaves its own connection where the host holds it (in flight inside the
// socket it passed as an event's signal) and exits: the host must end the
// session all the same. Exit code 0 when the host took the event.
int LeaveTheConnectionInFlight(const char* socketPath) {
  namespace wire = hostlink::wire;
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 60;
  auto answered = [s](uint32_t type) {
    wire::Message m;
    wire::StatusBody status{};
    while (wire::Receive(s, &m)) {
      if (m.Fd >= 0) close(m.Fd);
      if (m.Type == type) return wire::Read(m.Body, &status) && status.Status == 0;
    }
    return false;
  };
  if (!wire::Send(s, wire::Hello, wire::Bytes(wire::HelloBody{78, 0})) || !answered(wire::HelloAnswer)) return 61;
  int ends[2];
  if (!hostlink::OpenEventSignal(ends)) return 62;
  if (!wire::Send(s, wire::CreateEvent, wire::Bytes(wire::CreateEventBody{0, 0}), ends[1]) ||
      !answered(wire::CreateEventAnswer)) {
    return 63;
  }
  if (!wire::Send(ends[0], wire::SystemTime, std::vector<uint8_t>(), s)) return 64;
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[2], "socket-in-flight") == 0) return LeaveTheConnectionInFlight(argv[1]);
  if (argc != 2) return 100;
  hostlink::Status status = 0;
  auto link = hostlink::ConnectToHost(argv[1], hostlink::ProcessInfo{77, false}, &status);
  if (!link) return 1;
  uint64_t file = 0;
  if (link->Open(kProbeDeviceName, 0x80000000u, &file) != 0) return 2;

  ProbeIdentity id{};
  uint32_t returned = 0;
  if (link->DeviceControl(file, kProbeIdentify, nullptr, 0, &id, sizeof(id), &returned) != 0 ||
      returned != sizeof(id) || id.ProcessId != 77 || id.Is32Bit != 0 || id.RequestorMode != 1) {
    return 3;
  }

  uint32_t word = 41;
  if (link->DeviceControl(file, kProbeIncrement, nullptr, 0, &word, sizeof(word), &returned) != 0 || word != 42) {
    return 20;
  }

  const uint32_t bytes = 8192;
  ProbeMapAnswer map{};
  if (link->DeviceControl(file, kProbeMap, &bytes, sizeof(bytes), &map, sizeof(map), &returned) != 0 ||
      map.UserAddress == 0 || map.UserAddress == map.KernelAddress) {
    return 4;
  }
  auto* ring = reinterpret_cast<uint8_t*>(map.UserAddress);
  for (uint32_t i = 0; i < bytes; ++i) {
    if (ring[i] != ProbePattern(i)) return 5;
  }
  std::memcpy(ring, "written by user", 16);
  char readBack[16] = {};
  if (link->DeviceControl(file, kProbeRead, nullptr, 0, readBack, sizeof(readBack), &returned) != 0 ||
      std::memcmp(readBack, "written by user", 16) != 0) {
    return 6;
  }

  int signal[2];
  if (!hostlink::OpenEventSignal(signal)) return 7;
  uint64_t handle = 0;
  if (link->CreateEvent(true, false, signal[1], &handle) != 0) return 7;
  if (link->DeviceControl(file, kProbeSignal, &handle, sizeof(handle), nullptr, 0, &returned) != 0) return 8;
  uint64_t count = 0;
  if (read(signal[0], &count, sizeof(count)) != sizeof(count) || count != 1) return 9;

  // A device-control request left pending ends when another request releases it.
  {
    Ending ending;
    uint32_t answer = 0;
    uint64_t request = 0;
    hostlink::IoRequest await{hostlink::IoKind::DeviceControl, file, kProbeAwait, nullptr, 0, &answer, sizeof answer};
    if (link->StartIo(await, ending.Callback(), &request, &returned) != 0x103 || request == 0) return 30;
    const uint32_t word = 0x5EED;
    if (link->DeviceControl(file, kProbeRelease, &word, sizeof word, nullptr, 0, &returned) != 0) return 31;
    if (!ending.Wait() || ending.status != 0 || ending.returned != 4 || answer != word) return 32;
  }
  // A read waits for a write, which takes its bytes.
  {
    Ending ending;
    char got[8] = {};
    uint64_t request = 0;
    hostlink::IoRequest read{hostlink::IoKind::Read, file, 0, nullptr, 0, got, sizeof got};
    if (link->StartIo(read, ending.Callback(), &request, &returned) != 0x103) return 33;
    Ending unused;
    hostlink::IoRequest write{hostlink::IoKind::Write, file, 0, "hello", 5};
    if (link->StartIo(write, unused.Callback(), &request, &returned) != 0 || returned != 5) return 34;
    if (!ending.Wait() || ending.status != 0 || ending.returned != 5 || std::memcmp(got, "hello", 5) != 0) return 35;
  }
  // A cancel reaches the driver's cancel routine; the request ends cancelled.
  {
    Ending ending;
    uint64_t request = 0;
    hostlink::IoRequest pend{hostlink::IoKind::DeviceControl, file, kProbePend};
    if (link->StartIo(pend, ending.Callback(), &request, &returned) != 0x103) return 36;
    if (link->CancelIo(request) != 0) return 37;
    if (!ending.Wait() || ending.status != static_cast<hostlink::Status>(0xC0000120)) return 38;
    if (link->CancelIo(request) != static_cast<hostlink::Status>(0xC0000225)) return 39;  // not pending any more
  }
  // The driver's set and reset of the program's event arrive as records, in order.
  {
    int ends[2];
    if (!hostlink::OpenEventSignal(ends)) return 40;
    uint64_t event = 0;
    if (link->CreateEvent(true, false, ends[1], &event, hostlink::kEventRecordsResets) != 0) return 41;
    close(ends[1]);
    if (link->DeviceControl(file, kProbeSignal, &event, sizeof event, nullptr, 0, &returned) != 0 ||
        link->DeviceControl(file, kProbeReset, &event, sizeof event, nullptr, 0, &returned) != 0) {
      return 42;
    }
    uint64_t first = 0, second = 0;
    if (!NextRecord(ends[0], &first) || !NextRecord(ends[0], &second) || first != 1 || second != 2) return 43;
  }
  // Left pending as the program dies: the machine cancels it.
  {
    static Ending ending;
    static uint32_t answer = 0;
    uint64_t request = 0;
    hostlink::IoRequest await{hostlink::IoKind::DeviceControl, file, kProbePend, nullptr, 0, &answer, sizeof answer};
    if (link->StartIo(await, ending.Callback(), &request, &returned) != 0x103) return 44;
  }
  std::puts("done");
  std::fflush(stdout);
  // Dies with the file open, the ring mapped and a request pending: the machine must clean up.
  std::_Exit(0);
}
