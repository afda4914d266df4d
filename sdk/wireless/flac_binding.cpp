// "flac.dll" bound by full path, and the per-kind packet sizes.
#include "sdk/wireless/flac_binding.h"

#include "sdk/wireless/outside_library.h"

namespace kvwireless {

bool BindFlac(FlacLibrary* flac) {
  // An already loaded module is reused, so only the function lookups run again.
  if (flac->module == nullptr) {
    flac->module = LoadOutsideLibrary("flac.dll");
    if (flac->module == nullptr) return false;
  }
  flac->streamInit = reinterpret_cast<FlacStreamInit>(GetProcAddress(flac->module, "FLAC__stream_init"));
  flac->stream = reinterpret_cast<FlacStream>(GetProcAddress(flac->module, "FLAC__stream"));
  flac->streamExit = reinterpret_cast<FlacStreamExit>(GetProcAddress(flac->module, "FLAC__stream_exit"));
  if (flac->streamInit != nullptr && flac->stream != nullptr && flac->streamExit != nullptr) return true;
  // Frees the module and resets every pointer, so a failed bind leaves nothing half set.
  UnbindFlac(flac);
  return false;
}

void UnbindFlac(FlacLibrary* flac) {
  if (flac->module != nullptr) FreeLibrary(flac->module);
  *flac = FlacLibrary{};
}

uint16_t FrameSizeFor(const StreamFormatRecord& format, int /*parameterMs*/, int compression,
                      const FlacLibrary& flac, StreamCoding* coding) {
  const int channels = format.channels;
  switch (compression) {
    case kCompressionFlac:
      // The rate goes in as whole kilohertz, 48000 giving 48. Without a bound coder, flacReady is
      // set to 0.
      coding->flacReady = flac.streamInit != nullptr ? flac.streamInit(channels, static_cast<int>(format.rate / 1000)) : 0;
      // For example, 2 channels give 2304 bytes and 6 channels give 3 × 2304 = 6912.
      return static_cast<uint16_t>(channels / 2 * 2304);
    case kCompressionPacker:
    case 5: {
      int samples = channels == 6 ? 194 : 338;
      if (compression == kCompressionPacker && channels == 2) PackerSetup(&coding->packer, 2, 338);
      // For example, 2 channels give 2 × 338 × 2 = 1352 bytes and 6 channels give 6 × 194 × 2 =
      // 2328. Kind 5 takes the same size without the packer set-up.
      return static_cast<uint16_t>(channels * samples * 2);
    }
    case 3:
      return 1440;
    default:
      return 1200;
  }
}

}  // namespace kvwireless
