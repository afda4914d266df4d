// The output limiter's loudness weighting filters: symmetric 101-tap FIRs,
// one for a 48000 Hz output and one for every other rate. Each table holds
// taps 0..50 (tap k equals tap 100 - k) as IEEE single-precision bit
// patterns, before the doubling the limiter applies.
#pragma once
#include <wdm.h>

constexpr ULONG kLimiterWeightingTaps = 101;
constexpr ULONG kLimiterWeightingStoredTaps = 51;

extern const ULONG kLimiterWeighting48000[kLimiterWeightingStoredTaps];
extern const ULONG kLimiterWeightingOther[kLimiterWeightingStoredTaps];

// The 101 taps the filter runs with at this output rate: the stored half
// mirrored and doubled; at 48000 Hz tap 0 becomes 1.0, which passes the
// current sample through beside the weighted history.
void BuildLimiterWeightingTaps(ULONG rate, float taps[kLimiterWeightingTaps]);
