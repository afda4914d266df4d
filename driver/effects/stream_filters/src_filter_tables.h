// Coefficient tables of the sample-rate converter's stages: the symmetric
// low-pass filters of the integer stages (h2 for 2:1 and 1:2, h4 for 4:1 and
// 1:4, h6 for 6:1 and 1:6, also the engine's 6:1 decimator) and the polyphase
// interpolators of the 147/160 stage (U: 44100 to 48000, D: 48000 to 44100).
#pragma once
#include <array>

#define SRC_H2_TAPS 66
#define SRC_H4_TAPS 132
#define SRC_H6_TAPS 71         // h6[71] is stored as 0
#define SRC_H6_STORED 72
#define SRC_UP_PHASES 160
#define SRC_UP_TAPS 20
#define SRC_DOWN_PHASES 147
#define SRC_DOWN_TAPS 24

extern const std::array<float, SRC_H2_TAPS> SrcTapsH2;
extern const std::array<float, SRC_H4_TAPS> SrcTapsH4;
extern const std::array<float, SRC_H6_STORED> SrcTapsH6;

// U[q][j] weighs x[p - j] to give the point q/160 of the input interval
// after x[p - 10]: Kaiser-windowed (beta 10) sinc over 20 taps, each phase
// scaled to unit sum; phase 0 is the sample x[p - 10] itself.
extern const std::array<std::array<float, SRC_UP_TAPS>, SRC_UP_PHASES> SrcPhasesU;
// D[q][j] weighs x[p - j] to give the point (1600 - q) / 147 input samples
// before x[p]: the polyphase rows of a 3201-tap Kaiser-windowed (beta 10)
// sinc low-pass at 22711.5 Hz, designed at 147 times the input rate. Taps 22
// and 23 are 0 in every phase, tap 21 from phase 114 on.
extern const std::array<std::array<float, SRC_DOWN_TAPS>, SRC_DOWN_PHASES> SrcPhasesD;
