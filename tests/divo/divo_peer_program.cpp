// The DIVO client as a separate program: joins the machine at the socket
// given as its argument, finds the device through the factory, identifies
// it, opens a hook connection and a render ring, fills the ring with the
// left-only tone (a whole number of periods, so it loops seamlessly), starts
// it, prints "playing" and waits for a line on standard input; then stops
// and releases everything. Exit code 0, or the number of the failed step.
#include <ksim/clock.h>
#include <w32sim/machine.h>

#include <cstdio>

#include "divo/divo_factory.h"
#include "tests/divo/divo_fixture.h"

namespace {
const GUID kDriverIdentity = {0xD0A84405, 0xC689, 0x44A0, {0x87, 0x17, 0x32, 0xC9, 0x4D, 0xB9, 0x78, 0x7F}};
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  w32sim::SetProcessId(0x2300);
  ksim::SetClockMode(ksim::ClockMode::RealTime);
  if (!w32sim::UseHostMachine(argv[1])) return 10;
  IDivoFactory* factory = nullptr;
  if (divo::CDivoFactory::Create(&factory) != S_OK) return 11;
  ULONG count = 0;
  if (factory->GetDeviceCount(&kDriverIdentity, TRUE, &count) != S_OK || count != 1) return 12;
  IDivoDevice* device = nullptr;
  if (factory->CreateDevice(&device, &kDriverIdentity, 0, nullptr, nullptr) != S_OK) return 13;
  factory->Release();
  IDivoConnection* connection = nullptr;
  if (device->AcquireConnection(&connection, 1) != S_OK) return 14;
  DivoStreamFormat format = divotest::Stereo16At48k();
  IDivoDma* dma = nullptr;
  if (connection->AcquireDma(1, &format, 0, &dma, nullptr, nullptr) != S_OK) return 15;
  const ULONG frames = dma->GetBufferFrames();
  if (frames < 64 || frames % 32 != 0) return 16;
  std::vector<int16_t> first = divotest::LeftTone(0, frames - 1), last = divotest::LeftTone(frames - 1, 1);
  if (dma->Write(first.data(), frames - 1) != S_OK || dma->Write(last.data(), 1) != S_OK) return 17;
  if (dma->Start() != S_OK) return 18;
  std::printf("playing\n");
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 19;
  if (dma->Stop() != S_OK) return 20;
  dma->Release();
  connection->Release();
  device->Release();
  return DivoLivingObjects() == 0 ? 0 : 21;
}
