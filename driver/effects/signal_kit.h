// The signal-processing kit: the vector library's operations the effects and
// encoders use (FFTs, FIR and biquad IIR filters, vector maths), reached
// through <ipps.h>. This file holds the kit's one-time start-up.
#pragma once
#include <ipps.h>

// Picks the processor-specific code of the kit once per driver load. Returns
// 0, or 20 for an unknown processor; callers ignore the result.
IppStatus SignalKitInitialize();
