// The wave formats the stream filters' tests open their filters with.
#pragma once
#include <mmreg.h>

namespace filtertest {

// 48 kHz stereo PCM of `bits` per sample.
inline PCMWAVEFORMAT StereoFormat(WORD bits) {
  PCMWAVEFORMAT f{};
  f.wf.wFormatTag = WAVE_FORMAT_PCM;
  f.wf.nChannels = 2;
  f.wf.nSamplesPerSec = 48000;
  f.wf.nBlockAlign = static_cast<WORD>(bits / 8 * 2);
  f.wf.nAvgBytesPerSec = 48000 * f.wf.nBlockAlign;
  f.wBitsPerSample = bits;
  return f;
}

}  // namespace filtertest
