// Sends the driver's private device-control requests, with buffers and
// lengths from the input, as user-mode programs do: DIVO requests (0x22208C,
// through the dispatcher to the DIVO object and the hook-support objects)
// and ASIO requests (0x222084). Each input is a fresh program of the bitness
// it chooses, which opens the wave filter, sends its requests and ends, so
// whatever a request left open (connections, rings mapped into the program)
// is released at its end as well.
//
// Input: records of {flags, input length, output length, bytes...}; flags
// bit 0 picks the ASIO code, bit 1 a 32-bit program (first record only).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <hostlink/hostlink.h>
#include <ks.h>
#include <pcsim/portcls.h>

#include "driver/core/private_control_codes.h"
#include "fuzz/fuzz_machine.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

kestrel::sim::SimMachine* Machine() {
  static kestrel::sim::SimMachine* machine = [] {
    kfuzz::UseFuzzMachine();
    auto* m = new kestrel::sim::SimMachine;
    std::string error;
    if (!m->Boot(&error) || !m->PlugAndStart(*kestrel::sim::FindFamily("r307"), &error)) __builtin_trap();
    return m;
  }();
  return machine;
}

std::u16string WaveFilterPath() {
  for (const pcsim::DeviceInterface& i : pcsim::DeviceInterfaces(KSCATEGORY_AUDIO)) {
    if (i.Reference == u"AA_Wave") return i.SymbolicLink;
  }
  __builtin_trap();
}

uint32_t program_id = 1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Machine();
  static const std::u16string path = WaveFilterPath();
  if (size < 1) return 0;
  auto link = hostlink::OpenInProcess(hostlink::ProcessInfo{++program_id, (data[0] & 2) != 0});
  uint64_t file = 0;
  if (link->Open(path, 0x80000000u, &file) != 0) __builtin_trap();
  size_t at = 0;
  for (int requests = 0; requests < 16 && at + 3 <= size; ++requests) {
    const uint8_t flags = data[at];
    const uint32_t inLength = data[at + 1] * 4u;
    const uint32_t outLength = data[at + 2] * 4u;
    at += 3;
    std::vector<uint8_t> in(inLength), out(outLength);
    const size_t n = std::min<size_t>(inLength, size - at);
    if (n != 0) std::memcpy(in.data(), data + at, n);
    at += n;
    uint32_t returned = 0;
    const uint32_t code = (flags & 1) ? IOCTL_KESTREL_ASIO_REQUEST : IOCTL_KESTREL_DIVO_REQUEST;
    link->DeviceControl(file, code, in.empty() ? nullptr : in.data(), inLength, out.empty() ? nullptr : out.data(),
                        outLength, &returned);
    if (returned > outLength) __builtin_trap();
  }
  return 0;  // the program ends with the link: its connections and rings go with it
}
