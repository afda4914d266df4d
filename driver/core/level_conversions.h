// Levels in 1/65536 dB (signed 32-bit, the KS unit of volume levels; -100 dB
// and below is silence) turned into linear factors for the render streams,
// the chip families' capture levels and function B; and the two interlocked
// helpers the USB stream and the pipe engine share.
#pragma once
#include <ntdef.h>

// -100 dB in 1/65536 dB: at or below it every conversion gives silence.
#define LEVEL_SILENCE_DB16 (-6553600)

// Factor of the level a + b: unsigned 16-bit, 65535 = 0 dB; levels above 0 dB count as 0 dB.
USHORT VolumeDbToAttenuation16(LONG LevelA, LONG LevelB);
// Signed 16-bit gain in Q12 (4096 = 0 dB), up to +18 dB.
SHORT VolumeDbToGainQ12(LONG Level);
// Single-precision factor; levels above 0 dB count as 0 dB.
FLOAT VolumeDbToLinear(LONG Level);

// Sets the flag and returns its old value.
LONG AtomicExchange(LONG volatile* Flag, LONG Value);
// Adds 1 and returns the new value.
LONG AtomicIncrement(LONG volatile* Counter);
