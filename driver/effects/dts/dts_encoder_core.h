// CDtsEncoderCore: codes 512 samples of 48 kHz 5.1 audio (planes in 24-bit
// range) into one 2031-byte DTS coherent-acoustics core frame with fixed
// parameters: five primary channels (AMODE 9) plus LFE, 32 subbands, one
// subframe of two subsubframes, no entropy coding. Driven by the DTS-format
// encoder stream, which wraps each frame in an IEC 61937 burst.
#pragma once
#include <wdm.h>

#include <cstdint>

constexpr ULONG kDtsFrameSamples = 512;
constexpr ULONG kDtsFrameBytes = 2031;
constexpr ULONG kDtsFrameBits = kDtsFrameBytes * 8;  // 16248
constexpr ULONG kDtsFrameWords = 512;
constexpr int kDtsPrimaryChannels = 5;
constexpr int kDtsPlanes = 6;  // centre, L, R, Ls, Rs, LFE
constexpr int kDtsSubbands = 32;
constexpr int kDtsCodedSubbands = 30;  // high-frequency VQ from subband 30
constexpr int kDtsPredictedSubbands = 15;  // prediction is tried in subbands 0..14
constexpr SIZE_T kDtsCoreBytes = 72896;
constexpr ULONG kDtsSyncWord = 0x7FFE8001;

// The core record: plain data in one zero-filled non-paged block of
// kDtsCoreBytes, made and freed by the stream.
struct CDtsEncoderCore {
  // Fills the parameters, writes the fixed header once and prepares the
  // scale-factor thresholds and the transform table.
  void Create(ULONG bitsPerSample);
  // Codes input[][] into frame[]; returns the bits written.
  ULONG EncodeFrame();
  // Packs the coded values of this frame after the header, re-packing once
  // when the bits hold the sync pattern; returns the bits written.
  ULONG PackFrame();

  // ---- Shared with the stream.
  int32_t input[kDtsPlanes][kDtsFrameSamples];
  uint32_t frame[kDtsFrameWords];  // stream bits from bit 31 down in each word

  // ---- Set by Create.
  ULONG pcmr;
  ULONG headerWord;  // word and bit count where the fixed header ends
  ULONG headerBits;
  float midpoints[124];
  float cosTable[kDtsSubbands][kDtsSubbands];
  ULONG predictionOff;  // diagnostics: nonzero codes every subband without prediction

  // ---- State carried from frame to frame.
  float history[kDtsPrimaryChannels][2 * kDtsFrameSamples];  // previous frame, then this one
  double lfeState[3][2];
  float predInput[kDtsPrimaryChannels][kDtsPredictedSubbands][4];  // last 4 analysed samples, oldest first
  float predRecon[kDtsPrimaryChannels][kDtsPredictedSubbands][4];  // last 4 samples as a decoder rebuilds them
  ULONG guardRepacks;  // frames re-packed to break a sync pattern

  // ---- This frame.
  float subband[kDtsPrimaryChannels][kDtsSubbands][16];
  float priority[kDtsPrimaryChannels][kDtsSubbands];
  UCHAR tmode[kDtsPrimaryChannels][kDtsSubbands];
  UCHAR abits[kDtsPrimaryChannels][kDtsSubbands];
  UCHAR pmode[kDtsPrimaryChannels][kDtsSubbands];
  USHORT pvq[kDtsPrimaryChannels][kDtsSubbands];
  UCHAR scaleIndex[kDtsPrimaryChannels][kDtsSubbands][2];
  int32_t codes[kDtsPrimaryChannels][kDtsSubbands][16];
  float recon[kDtsPrimaryChannels][kDtsPredictedSubbands][16];  // samples as a decoder rebuilds them
  USHORT hfvq[kDtsPrimaryChannels][2];
  int32_t lfeCodes[8];
  ULONG lfeIndex;
  ULONG bitPos;  // packing cursor in bits from the start of the frame

 private:
  void PutBits(uint32_t value, ULONG bits);
  void Analyse();
  void ChooseScales();
  void Predict();
  void CodeLfe();
  void Allocate();
  void Quantize();
  void Pack();
  void KeepHistory();
  bool HasSyncAfterFirstWord() const;
  ULONG ScaleIndexFor(float rms) const;
};

static_assert(sizeof(CDtsEncoderCore) <= kDtsCoreBytes, "the core record fits the stream's allocation");
