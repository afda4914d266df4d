// The PCM shapes DirectSound buffers take: WAVEFORMATEX (tag 1) and
// WAVEFORMATEXTENSIBLE with the PCM sub-format, 8 or 16 bits, 1 to 8
// channels, checked field by field before anything trusts them.
#pragma once
#include <dsound.h>

#include <vector>

namespace w32::dsound {

struct PcmShape {
  WORD channels = 2;
  DWORD rate = 48000;
  WORD bits = 16;
  WORD blockAlign = 4;
  DWORD channelMask = 0;
  bool extensible = false;
};

// DS_OK with the shape, DSERR_BADFORMAT for a format this mixer cannot play,
// DSERR_INVALIDPARAM for an inconsistent record. `bytes` is how many bytes
// the caller vouches for (a WAVEFORMATEX is read whole, its extension only
// as far as cbSize says and `bytes` allows).
HRESULT ReadPcmShape(const WAVEFORMATEX* format, size_t bytes, PcmShape* shape);
// The record for the shape, as GetFormat gives it (18 or 40 bytes).
std::vector<BYTE> FormatRecord(const PcmShape& shape);

}  // namespace w32::dsound
