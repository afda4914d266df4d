// Wave formats of the wave API: checks and the pin's data format.
#include "audio/wave_format.h"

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

}  // namespace w32::winmm
