// Wave formats of the wave API: checks, the pin's data format, volume scaling.
#include "winmm/wave_format.h"

#include <ksmedia.h>

#include <cstring>

namespace w32::winmm {

bool ReadWaveFormat(const WAVEFORMATEX* format, WaveShape* shape) {
  WaveShape s;
  std::memcpy(&s.format.Format, format, sizeof(WAVEFORMATEX));
  const WAVEFORMATEX& f = s.format.Format;
  if (f.nChannels == 0 || f.nSamplesPerSec == 0 || f.wBitsPerSample == 0 || f.wBitsPerSample % 8 != 0) return false;
  if (f.nBlockAlign != f.nChannels * (f.wBitsPerSample / 8)) return false;
  switch (f.wFormatTag) {
    case WAVE_FORMAT_PCM:
      if (f.wBitsPerSample > 32) return false;
      s.format.Format.cbSize = 0;
      break;
    case WAVE_FORMAT_IEEE_FLOAT:
      if (f.wBitsPerSample != 32) return false;
      s.format.Format.cbSize = 0;
      s.isFloat = true;
      break;
    case WAVE_FORMAT_EXTENSIBLE:
      if (f.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return false;
      std::memcpy(&s.format, format, sizeof(WAVEFORMATEXTENSIBLE));
      s.format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
      if (IsEqualGUID(s.format.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) {
        s.isFloat = true;
      } else if (!IsEqualGUID(s.format.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
        return false;
      }
      if (s.format.Samples.wValidBitsPerSample > f.wBitsPerSample) return false;
      break;
    default:
      return false;
  }
  *shape = s;
  return true;
}

bool RangeTakes(const PcmRange& range, const WaveShape& shape) {
  const WAVEFORMATEX& f = shape.format.Format;
  return !shape.isFloat && range.Takes(f.nChannels, f.wBitsPerSample, f.nSamplesPerSec);
}

std::vector<uint8_t> PinDataFormat(const WaveShape& shape) {
  const ULONG waveSize = sizeof(WAVEFORMATEX) + shape.format.Format.cbSize;
  std::vector<uint8_t> block(sizeof(KSDATAFORMAT) + waveSize);
  KSDATAFORMAT format = {};
  format.FormatSize = static_cast<ULONG>(block.size());
  format.SampleSize = shape.format.Format.nBlockAlign;
  format.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  format.SubFormat = shape.format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? shape.format.SubFormat
                     : shape.isFloat                                       ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
                                                                           : KSDATAFORMAT_SUBTYPE_PCM;
  format.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  std::memcpy(block.data(), &format, sizeof(format));
  std::memcpy(block.data() + sizeof(format), &shape.format, waveSize);
  return block;
}

void ScaleFrames(uint8_t* data, ULONG bytes, const WaveShape& shape, DWORD volume) {
  if (volume == 0xFFFFFFFF) return;
  const double levels[2] = {(volume & 0xFFFF) / 65535.0, (volume >> 16) / 65535.0};
  const ULONG width = shape.ContainerBits() / 8;
  const ULONG channels = shape.format.Format.nChannels;
  const ULONG samples = bytes / width;
  for (ULONG i = 0; i < samples; ++i) {
    uint8_t* p = data + static_cast<size_t>(i) * width;
    const double level = levels[(i % channels) & 1];
    if (shape.isFloat) {
      float v;
      std::memcpy(&v, p, 4);
      v = static_cast<float>(v * level);
      std::memcpy(p, &v, 4);
    } else if (width == 1) {
      *p = static_cast<uint8_t>(128 + static_cast<int>((static_cast<int>(*p) - 128) * level));
    } else {
      // Little-endian signed integers of 2, 3 or 4 bytes, kept in the top of an int64.
      int64_t v = 0;
      for (ULONG b = 0; b < width; ++b) v |= static_cast<int64_t>(p[b]) << (8 * b);
      const int shift = 64 - static_cast<int>(8 * width);
      v = static_cast<int64_t>(static_cast<uint64_t>(v) << shift) >> shift;
      v = static_cast<int64_t>(static_cast<double>(v) * level);
      for (ULONG b = 0; b < width; ++b) p[b] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * b));
    }
  }
}

}  // namespace w32::winmm
