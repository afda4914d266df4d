// A user-mode program for the link tests: connects to the machine's socket as
// process 77 and goes through the probe device's requests, checking each
// answer. It leaves without closing anything, as a program that dies would.
// Exit code 0 when every step behaved; else the number of the failed step.
#include <hostlink/hostlink.h>
#include <sys/eventfd.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/platform/hostlink/probe_device.h"

using namespace hostlink_test;

int main(int argc, char** argv) {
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

  const int signal = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  uint64_t handle = 0;
  if (link->CreateEvent(true, false, signal, &handle) != 0) return 7;
  if (link->DeviceControl(file, kProbeSignal, &handle, sizeof(handle), nullptr, 0, &returned) != 0) return 8;
  uint64_t count = 0;
  if (read(signal, &count, sizeof(count)) != sizeof(count) || count != 1) return 9;
  std::puts("done");
  std::fflush(stdout);
  // Dies with the file open and the ring mapped: the machine must clean up.
  std::_Exit(0);
}
