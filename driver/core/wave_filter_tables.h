// The data behind function A's wave filter ("AA_Wave"): the data ranges of
// its capture, render and digital pins as stored (the builder copies them into
// the miniport and widens some fields from the device) and the bridge ranges.
// The nodes' automation tables are in wave_node_properties.h.
#pragma once
#include <portcls.h>

DEFINE_GUID(NAME_WAVE_SUM, 0x209A9FAC, 0x0A88, 0x4EC9, 0xAE, 0xF4, 0x84, 0xC0, 0x1B, 0xD5, 0x47, 0x7F);

// Capture rates by bit of the capture rate word, highest first.
struct RateBit {
  ULONG Bit;
  ULONG Rate;
};
inline constexpr RateBit kCaptureRateBits[] = {{0x80, 192000}, {0x40, 96000}, {0x20, 48000}, {0x10, 44100}};
// Capture widths by bit of the capture width word, widest first.
inline constexpr RateBit kCaptureWidthBits[] = {{0x8, 32}, {0x4, 24}, {0x2, 16}};
// Digital rates by bit of the digital rate word; every other bit means 48000.
inline constexpr RateBit kDigitalRateBits[] = {{0x10, 44100}, {0x40, 96000}, {0x80, 192000}};
#define DIGITAL_RATE_DEFAULT 48000

// Words of the function information the wave builder reads its capabilities from.
#define FUNCTION_WORD_CAPTURE_RATES 2
#define FUNCTION_WORD_DIGITAL_RATES 4
#define FUNCTION_WORD_OUTPUT_WIDTHS 7
#define FUNCTION_WORD_CAPTURE_WIDTHS 8

// Instance limits.
#define WAVE_RENDER_INSTANCES 65
#define WAVE_RENDER_INSTANCES_LEVEL1 1

constexpr KSDATARANGE_AUDIO AudioRange(const GUID& subFormat, const GUID& specifier, ULONG channels, ULONG minBits,
                                       ULONG maxBits, ULONG minRate, ULONG maxRate) {
  KSDATARANGE_AUDIO range = {};
  range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
  range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  range.DataRange.SubFormat = subFormat;
  range.DataRange.Specifier = specifier;
  range.MaximumChannels = channels;
  range.MinimumBitsPerSample = minBits;
  range.MaximumBitsPerSample = maxBits;
  range.MinimumSampleFrequency = minRate;
  range.MaximumSampleFrequency = maxRate;
  return range;
}

// Capture pin: PCM in both the DirectSound and the WAVEFORMATEX form.
inline constexpr KSDATARANGE_AUDIO kCaptureRanges[2] = {
    AudioRange(KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_DSOUND, 2, 16, 16, 44100, 48000),
    AudioRange(KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 16, 44100, 48000),
};
// Render pin: up to 8 channels (the builder sets the miniport's maximum).
inline constexpr KSDATARANGE_AUDIO kRenderRanges[2] = {
    AudioRange(KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_DSOUND, 8, 16, 24, 8000, 96000),
    AudioRange(KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 8, 16, 24, 8000, 96000),
};
// Digital pin: PCM and the two compressed forms carried over S/PDIF.
inline constexpr KSDATARANGE_AUDIO kDigitalRanges[3] = {
    AudioRange(KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 16, 48000, 48000),
    AudioRange(KSDATAFORMAT_SUBTYPE_WMA_SPDIF, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 16, 48000, 48000),
    AudioRange(KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 16, 48000, 48000),
};

constexpr KSDATARANGE BridgeRange() {
  KSDATARANGE range = {};
  range.FormatSize = sizeof(KSDATARANGE);
  range.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  range.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
  range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
  return range;
}
