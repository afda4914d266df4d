// A started driver on the simulated machine, reached the way user-mode
// programs reach it: through the user-mode link, on function A's wave filter.
// Helpers build private requests and send them as a given program.
#pragma once
#include <hostlink/hostlink.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/core/divo_requests.h"
#include "driver/core/private_control_codes.h"
#include "tests/support/machine_fixture.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace ktest {

// A program's open handle on the wave filter.
struct Program {
  std::unique_ptr<hostlink::Link> Link;
  uint64_t File = 0;
};

// What a request gave back: status, bytes returned and the buffer after it.
struct Answer {
  NTSTATUS Status;
  uint32_t Returned;
  std::vector<uint8_t> Buffer;
  template <typename T>
  T At(size_t offset) const {
    T value;
    std::memcpy(&value, Buffer.data() + offset, sizeof(T));
    return value;
  }
};

class SharingTest : public MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new program with its own process id; it opens the wave filter.
  Program StartProgram(bool is32Bit = false);
  Answer Control(Program& program, ULONG code, std::vector<uint8_t> buffer);
  // A DIVO request: the 24-byte header, then the payload.
  Answer Divo(Program& program, ULONG handler, ULONG command, ULONGLONG handle, ULONG kind,
              const std::vector<uint8_t>& payload);
  // A device-level or typed request payload: {request, subtype, body size, body}.
  static std::vector<uint8_t> Frame(ULONG request, ULONG subtype, const std::vector<uint8_t>& body);

  kestrel::sim::SimMachine machine_;
  std::vector<std::pair<std::u16string, uint32_t>> settings_;  // applied before the driver starts

 private:
  uint32_t nextProcess_ = 100;
};

template <typename T>
std::vector<uint8_t> BytesOf(const T& value) {
  std::vector<uint8_t> out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

}  // namespace ktest
