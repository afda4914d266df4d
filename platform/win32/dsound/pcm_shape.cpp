// Format records to PCM shapes and back.
#include "dsound/pcm_shape.h"

#include <ksmedia.h>

#include <cstring>

namespace w32::dsound {

// The record is copied out with memcpy rather than read in place, so the caller's pointer need not
// be aligned for WAVEFORMATEX.
HRESULT ReadPcmShape(const WAVEFORMATEX* format, size_t bytes, PcmShape* shape) {
  if (format == nullptr || bytes < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
  WAVEFORMATEX wave;
  std::memcpy(&wave, format, sizeof(wave));
  PcmShape out;
  out.channels = wave.nChannels;
  out.rate = wave.nSamplesPerSec;
  out.bits = wave.wBitsPerSample;
  out.blockAlign = wave.nBlockAlign;
  if (wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // The extension is read only when cbSize covers it (22 bytes) and the caller vouches for the
    // whole 40-byte record. Otherwise the call fails before the copy.
    if (wave.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX) || bytes < sizeof(WAVEFORMATEXTENSIBLE)) {
      return DSERR_INVALIDPARAM;
    }
    WAVEFORMATEXTENSIBLE ext;
    std::memcpy(&ext, format, sizeof(ext));
    if (ext.SubFormat != KSDATAFORMAT_SUBTYPE_PCM) return DSERR_BADFORMAT;
    // A valid-bit count of zero is taken as unspecified. Any other value must equal the container
    // width.
    if (ext.Samples.wValidBitsPerSample != 0 && ext.Samples.wValidBitsPerSample != wave.wBitsPerSample) {
      return DSERR_BADFORMAT;
    }
    out.channelMask = ext.dwChannelMask;
    out.extensible = true;
  } else if (wave.wFormatTag != WAVE_FORMAT_PCM) {
    return DSERR_BADFORMAT;
  }
  if (out.channels == 0 || out.rate == 0 || out.bits == 0) return DSERR_INVALIDPARAM;
  // The fields must agree with each other. For 2 channels of 16 bits, blockAlign must be 4, and at
  // 44100 Hz nAvgBytesPerSec must be 176400.
  if (out.blockAlign != out.channels * (out.bits / 8) || wave.nAvgBytesPerSec != out.rate * out.blockAlign) {
    return DSERR_INVALIDPARAM;
  }
  // The support limits are checked after consistency. So an inconsistent record with 24 bits gets
  // DSERR_INVALIDPARAM, and only a consistent one gets DSERR_BADFORMAT.
  if (out.channels > 8 || (out.bits != 8 && out.bits != 16) || out.rate < DSBFREQUENCY_MIN ||
      out.rate > DSBFREQUENCY_MAX) {
    return DSERR_BADFORMAT;
  }
  *shape = out;
  return DS_OK;
}

// Builds a fresh record from the shape instead of keeping the caller's. Valid bits always equal
// the container width and the sub-format is always PCM.
std::vector<BYTE> FormatRecord(const PcmShape& shape) {
  WAVEFORMATEXTENSIBLE ext = {};
  ext.Format.wFormatTag = shape.extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
  ext.Format.nChannels = shape.channels;
  ext.Format.nSamplesPerSec = shape.rate;
  ext.Format.nAvgBytesPerSec = shape.rate * shape.blockAlign;
  ext.Format.nBlockAlign = shape.blockAlign;
  ext.Format.wBitsPerSample = shape.bits;
  ext.Format.cbSize = shape.extensible ? sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX) : 0;
  ext.Samples.wValidBitsPerSample = shape.bits;
  ext.dwChannelMask = shape.channelMask;
  ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  // For plain PCM only the leading 18 bytes are copied. That drops the extension and matches the
  // cbSize of 0 set above.
  const size_t size = shape.extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
  std::vector<BYTE> record(size);
  std::memcpy(record.data(), &ext, size);
  return record;
}

}  // namespace w32::dsound
