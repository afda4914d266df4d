// The sharing tests' machine, programs and request builders.
#include "tests/driver/core/sharing_fixture.h"

#include <ks.h>
#include <ksim/clock.h>
#include <pcsim/portcls.h>

namespace ktest {

void SharingTest::SetUp() {
  MachineTest::SetUp();
  // Settings are applied after boot but before the device is plugged, so settings_ must be filled
  // before this SetUp runs.
  std::string error;
  ASSERT_TRUE(machine_.Boot(&error)) << error;
  for (auto& [name, value] : settings_) machine_.SetSetting(name, value);
  ASSERT_TRUE(machine_.PlugAndStart(*kestrel::sim::FindFamily("r307"), &error)) << error;
  // Start-up leaves delayed work (the microphone effects' registration) to finish first.
  ksim::Advance(std::chrono::milliseconds(50));
}

void SharingTest::TearDown() {
  machine_.Shutdown();
  MachineTest::TearDown();
}

// Each program gets the next process id, counting up from 100. It opens the first audio interface
// whose reference string names function A's wave filter.
Program SharingTest::StartProgram(bool is32Bit) {
  Program program;
  program.Link = hostlink::OpenInProcess(hostlink::ProcessInfo{nextProcess_++, is32Bit});
  for (const pcsim::DeviceInterface& i : pcsim::DeviceInterfaces(KSCATEGORY_AUDIO)) {
    if (i.Reference == u"AA_Wave") {
      EXPECT_EQ(program.Link->Open(i.SymbolicLink, 0x80000000u, &program.File), STATUS_SUCCESS);
      return program;
    }
  }
  // If no interface matches, the test fails, and the program is returned with no file handle.
  ADD_FAILURE() << "function A's wave filter has no device interface";
  return program;
}

// One buffer serves as both input and output at the same length. Answer.Buffer is a copy that
// receives what the driver writes back.
Answer SharingTest::Control(Program& program, ULONG code, std::vector<uint8_t> buffer) {
  Answer answer{};
  answer.Buffer = buffer;
  const uint32_t length = static_cast<uint32_t>(buffer.size());
  answer.Status = program.Link->DeviceControl(program.File, code, buffer.data(), length, answer.Buffer.data(), length,
                                              &answer.Returned);
  return answer;
}

// The header's size field is the payload length, and the payload follows the header directly.
Answer SharingTest::Divo(Program& program, ULONG handler, ULONG command, ULONGLONG handle, ULONG kind,
                         const std::vector<uint8_t>& payload) {
  PrivateRequestHeader header{handler, command, handle, kind, static_cast<ULONG>(payload.size())};
  std::vector<uint8_t> buffer = BytesOf(header);
  buffer.insert(buffer.end(), payload.begin(), payload.end());
  return Control(program, IOCTL_KESTREL_DIVO_REQUEST, buffer);
}

// The body size goes into the frame header, and the body follows it.
std::vector<uint8_t> SharingTest::Frame(ULONG request, ULONG subtype, const std::vector<uint8_t>& body) {
  DivoRequestFrame frame{request, subtype, static_cast<ULONG>(body.size())};
  std::vector<uint8_t> out = BytesOf(frame);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace ktest
