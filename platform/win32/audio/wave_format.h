// A program's wave format checked and turned into the data format a wave pin
// is created with (KSDATAFORMAT followed by the WAVEFORMATEX or
// WAVEFORMATEXTENSIBLE).
#pragma once
#include <ks.h>
#include <mmsystem.h>

#include <cstdint>
#include <vector>

#include "audio/ks_audio_devices.h"

namespace w32::winmm {

struct WaveShape {
  WAVEFORMATEXTENSIBLE format{};  // the caller's, extensible part only when tagged so
  bool isFloat = false;
  ULONG ContainerBits() const { return format.Format.wBitsPerSample; }
};

// False for what no wave pin plays (unknown tag, zero fields, a block align
// that does not match channels and bits, a short extensible record).
bool ReadWaveFormat(const WAVEFORMATEX* format, WaveShape* shape);
bool RangeTakes(const PcmRange& range, const WaveShape& shape);
std::vector<uint8_t> PinDataFormat(const WaveShape& shape);

}  // namespace w32::winmm
