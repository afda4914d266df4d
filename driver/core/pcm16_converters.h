// The voice recorders' eight PCM16 converters: channel count changes at one
// rate and 6:1 rate changes between 48000 and 8000 Hz through a 72-tap
// low-pass. Each works in whole units of input and keeps its filter history
// across calls, so a stream converted block by block equals one converted whole.
#pragma once
#include <wdm.h>

enum Pcm16Conversion : ULONG {
  Pcm16StereoToMono,
  Pcm16MonoToStereo,
  Pcm16Decimate,              // 48000 stereo to 8000 stereo
  Pcm16DecimateToMono,        // 48000 stereo to 8000 mono
  Pcm16DecimateMonoToStereo,  // 48000 mono to 8000 stereo
  Pcm16Interpolate,           // 8000 stereo to 48000 stereo
  Pcm16InterpolateToMono,     // 8000 stereo to 48000 mono
  Pcm16InterpolateMonoToStereo,  // 8000 mono to 48000 stereo
  Pcm16ConversionCount,
};

// Bytes of one unit of input and of its output.
struct Pcm16Unit {
  ULONG InputBytes;
  ULONG OutputBytes;
};
Pcm16Unit Pcm16UnitOf(Pcm16Conversion Kind);

// Filter history: 256 entries per channel and one 8-bit position.
struct Pcm16History {
  float Samples[2][256];
  UCHAR Index;
  UCHAR Phase;  // input samples since the last decimated output
};

// Query form (both buffers null): *InputBytes gets the input that makes
// *OutputBytes of output, rounded down to whole units so the convert form
// consumes all of it (half a sample would be dropped or split). Convert form: converts the whole units of
// *InputBytes (rounded down and returned there) into Output, which must hold
// their output, and sets *OutputBytes. Mono-to-stereo at one rate may convert
// in place. Null counts, only one null buffer, or an unknown kind:
// STATUS_UNSUCCESSFUL.
NTSTATUS Pcm16Convert(Pcm16Conversion Kind, const SHORT* Input, SHORT* Output, PULONG InputBytes,
                      PULONG OutputBytes, Pcm16History* History);
