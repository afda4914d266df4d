// Sends the driver's private device-control requests, with buffers and
// lengths from the input, as user-mode programs do: DIVO requests (0x22208C,
// through the dispatcher to the DIVO object and the hook-support objects)
// and ASIO requests (0x222084). Each input is a fresh program of the bitness
// it chooses, which opens the wave filter, sends its requests and ends, so
// whatever a request left open (connections, rings mapped into the program)
// is released at its end as well.
//
// Input: records of {flags, input length, output length, extra bytes, bytes...};
// flags bit 0 picks the ASIO code, bit 1 a 32-bit program (first record
// only). Connection handles are not known in advance, so a record can name
// the handles earlier opens answered: bit 2 (extra byte h) puts open number
// h into the header's handle, bit 3 (extra byte l) open number l into the
// stream set-up record's link; bit 4 (extra byte r) sends the record r + 1
// times, the handle pick one further each time (and the link pick with it
// when bit 5 is set). So a few records open many connections, link them in
// a ring or make them all members of one 3D primary.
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
  constexpr size_t kHandleAt = 8;              // in the request header
  constexpr size_t kLinkAt = 24 + 12 + 8;      // in a stream set-up record after the header and frame
  std::vector<uint64_t> handles;                // what earlier opens answered
  auto extra = [&](uint8_t flags, uint8_t bit, size_t* at) -> uint8_t {
    if (!(flags & bit) || *at >= size) return 0;
    return data[(*at)++];
  };
  size_t at = 0;
  for (int records = 0; records < 16 && at + 3 <= size; ++records) {
    const uint8_t flags = data[at];
    const uint32_t inLength = data[at + 1] * 4u;
    const uint32_t outLength = data[at + 2] * 4u;
    at += 3;
    const uint8_t handlePick = extra(flags, 0x04, &at);
    const uint8_t linkPick = extra(flags, 0x08, &at);
    const int repeats = 1 + extra(flags, 0x10, &at);
    std::vector<uint8_t> request(inLength);
    const size_t n = std::min<size_t>(inLength, size - at);
    if (n != 0) std::memcpy(request.data(), data + at, n);
    at += n;
    for (int k = 0; k < repeats; ++k) {
      std::vector<uint8_t> in = request, out(outLength);
      if (!handles.empty() && (flags & 0x04) && inLength >= kHandleAt + 8) {
        std::memcpy(in.data() + kHandleAt, &handles[(handlePick + k) % handles.size()], 8);
      }
      if (!handles.empty() && (flags & 0x08) && inLength >= kLinkAt + 8) {
        const size_t pick = linkPick + ((flags & 0x20) ? k : 0);
        std::memcpy(in.data() + kLinkAt, &handles[pick % handles.size()], 8);
      }
      uint32_t returned = 0;
      const uint32_t code = (flags & 1) ? IOCTL_KESTREL_ASIO_REQUEST : IOCTL_KESTREL_DIVO_REQUEST;
      const auto status = static_cast<NTSTATUS>(link->DeviceControl(
          file, code, in.empty() ? nullptr : in.data(), inLength, out.empty() ? nullptr : out.data(), outLength,
          &returned));
      if (returned > outLength) __builtin_trap();
      uint32_t command = 0;
      if (inLength >= 8) std::memcpy(&command, in.data() + 4, 4);
      if (!(flags & 1) && NT_SUCCESS(status) && (command == 16 || command == 18) && returned >= kHandleAt + 8) {
        uint64_t handle;
        std::memcpy(&handle, out.data() + kHandleAt, 8);
        handles.push_back(handle);
      }
    }
  }
  return 0;  // the program ends with the link: its connections and rings go with it
}
