// DbToGainQ10: 16.16 fixed-point decibels to a linear gain with 1024 = 0 dB,
// by linear interpolation in a table of whole decibels from -100 to +23.
#pragma once
#include <wdm.h>
#include <winerror.h>

// -100 dB or less gives 0; +23 dB or more gives 14464.
ULONG DbToGainQ10(LONG db16);
