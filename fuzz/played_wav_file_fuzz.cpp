// Feeds the voice recorders' WAV reader (a file a program names for playing
// into the capture path) arbitrary bytes: the open refuses the file or finds
// its format and data chunk, and reading it to its end copies whole buffers
// of it, never more buffers than the file could fill, with every transfer
// done and nothing left open when it is closed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <ksim/clock.h>
#include <ksim/files.h>
#include <ksim/io.h>

#include "driver/core/wav_file.h"
#include "fuzz/fuzz_machine.h"

namespace {

constexpr char16_t kPath[] = u"\\DosDevices\\C:\\played.wav";

PDEVICE_OBJECT Device() {
  static PDEVICE_OBJECT device = [] {
    kfuzz::UseFuzzMachine();
    PDRIVER_OBJECT driver = ksim::CreateDriverObject(u"\\Driver\\KestrelWavFuzz");
    PDEVICE_OBJECT made = nullptr;
    if (IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &made) != STATUS_SUCCESS) std::abort();
    return made;
  }();
  return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PDEVICE_OBJECT device = Device();
  if (ksim::WriteStateFile(kPath, data, size) != STATUS_SUCCESS) return 0;
  {
    CWavFile file(device);
    if (file.Open(kPath, FALSE, nullptr, 1024) == STATUS_SUCCESS) {
      const ULONG buffer = file.BufferBytes();
      // Every buffer read holds file bytes: at most as many buffers as the file could fill, and two more
      // reads to see its end.
      const size_t most = (size + buffer - 1) / buffer;
      std::vector<UCHAR> block(buffer);
      size_t copied = 0;
      for (size_t i = 0; i < most + 2 && !file.HasStopped(); ++i) {
        ULONG got = 0;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        (void)file.Read(block.data(), buffer, &got);
        KeLowerIrql(old);
        if (got > buffer) std::abort();
        copied += got;
        ksim::RunUntilIdle();
      }
      if (copied > most * size_t{buffer}) std::abort();
      ULONG ms = 0;
      (void)file.GetPositionMs(&ms);
      (void)file.Close();
    }
  }
  if (ksim::OpenFileObjectCount() != 0) std::abort();
  return 0;
}
