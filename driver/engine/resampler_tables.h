// The polyphase tables of the mix stage's 44100 <-> 48000 Hz rate converters
// (CFxMixStage::Resample441To48 and Resample48To441). Designed and written by
// tools/resampler-tables; resampler_tables.cpp holds the values and the
// measured passband and stopband of each design.
#pragma once

// 160 phases of 20 taps: phase p is the output instant p / 160 of an input
// sample after the kernel centre of tap 10. Every row sums to 1.0.
extern const float Poly441To48[160][20];
// 147 phases of 24 taps (the last two 0), kernel centre on tap 11, phase p =
// p / 147 of an input sample. Every row sums to 1.0.
extern const float Poly48To441[147][24];
