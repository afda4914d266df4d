// A PCM (or float) wave format for tests, by named fields; the block
// alignment and byte rate follow from them:
//   const WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16};
//   WAVEFORMATEXTENSIBLE x = ktest::PcmFormat{.channels = 6, .channelMask = 0x60F}.Extensible();
#pragma once
#include <ksmedia.h>
#include <mmreg.h>

#include <cstdint>

namespace ktest {

// The counts are wide so that whatever integer a test holds them in goes in
// without a cast; the record gets them in its own widths.
struct PcmFormat {
  int64_t channels = 2;
  int64_t rate = 48000;
  int64_t bits = 16;
  bool isFloat = false;     // IEEE float samples (tag or subformat)
  int64_t validBits = 0;    // extensible: 0 means all of `bits`
  int64_t channelMask = 0;  // extensible

  WORD BlockAlign() const { return static_cast<WORD>(channels * bits / 8); }

  operator WAVEFORMATEX() const {
    WAVEFORMATEX f = {};
    f.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(channels);
    f.nSamplesPerSec = static_cast<DWORD>(rate);
    f.wBitsPerSample = static_cast<WORD>(bits);
    f.nBlockAlign = BlockAlign();
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
  }
  WAVEFORMATEX Ex() const { return *this; }

  // The same format as WAVE_FORMAT_EXTENSIBLE, with its 22 bytes of extension.
  WAVEFORMATEXTENSIBLE Extensible() const {
    WAVEFORMATEXTENSIBLE x = {};
    x.Format = *this;
    x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    x.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    x.Samples.wValidBitsPerSample = static_cast<WORD>(validBits != 0 ? validBits : bits);
    x.dwChannelMask = static_cast<DWORD>(channelMask);
    x.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return x;
  }
};

}  // namespace ktest
