// CDtsEncoderCore: subband analysis, transient modes, prediction, scale
// factors, LFE decimation, greedy bit allocation, quantization and packing of
// one core frame.
#include "driver/effects/dts/dts_encoder_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "driver/effects/dts/dts_tables.h"
#include "driver/voice/signal_primitives.h"

namespace {

// Energy ratio above which the second half of a subband counts as an attack.
const float kTransientRatio[kDtsSubbands] = {6.0f,   6.315f, 6.63f,  6.945f, 7.26f,   7.575f,  7.89f,   8.205f,
                                             8.52f,  8.835f, 9.165f, 9.48f,  9.795f,  10.11f,  10.425f, 10.74f,
                                             11.055f, 11.37f, 11.685f, 12.0f, 1498.5f, 1498.5f, 1498.5f, 1498.5f,
                                             1498.5f, 1498.5f, 1498.5f, 1498.5f, 1498.5f, 1498.5f, 1498.5f, 1498.5f};

// Bits of 16 samples at ABITS 1..7 (block codes) and the unit steps of the allocation.
const int kBlockCost[8] = {0, 28, 40, 48, 52, 60, 68, 76};
const int kUnitCost[8] = {28, 12, 8, 4, 8, 8, 8, 4};
const float kUnitFactor[8] = {0.08838834614f, 0.3535533845f, 0.5f, 0.7071067691f, 0.5f, 0.5f, 0.5f, 0.7071067691f};
const int kLevels[8] = {0, 3, 5, 7, 9, 13, 17, 25};
const int kBlockBits[8] = {0, 7, 10, 12, 13, 15, 17, 19};

// Header bits (336), SSC/PSC/DSYNC (37), per-channel side info (486) and the LFE (72).
constexpr int kFixedBits = 336 + 37 + 486 * kDtsPrimaryChannels + 72;
// The sync guard may add one 7-bit scale factor the allocation did not count.
constexpr int kAllocationLimit = 16233 - 7;

int SamplesCost(int abits) { return abits <= 7 ? kBlockCost[abits] : 16 * abits - 48; }

// A subband is predicted when prediction lowers its mean square by more than this.
constexpr float kPredictionGain = 2.8284271f;

// One predicted sample from the four before it (newest first), rounded and
// held to the 24-bit range as the decoder does.
float PredictSample(const int16_t* c, float x1, float x2, float x3, float x4) {
  const float sum = c[0] * x1 + c[1] * x2 + c[2] * x3 + c[3] * x4;
  const float p = std::floor(sum * (1.0f / 8192.0f) + 0.5f);
  return p < -8388608.0f ? -8388608.0f : (p > 8388607.0f ? 8388607.0f : p);
}

// Order-4 Levinson-Durbin recursion: predictor a with x[n] ~ sum a[j] x[n-1-j].
bool Levinson(const float (&r)[5], float (&a)[4]) {
  float err = r[0];
  if (!(err > 0.0f)) return false;
  for (float& v : a) v = 0.0f;
  for (int i = 0; i < 4; ++i) {
    float acc = r[i + 1];
    for (int j = 0; j < i; ++j) acc -= a[j] * r[i - j];
    const float k = acc / err;
    float next[4];
    for (int j = 0; j < i; ++j) next[j] = a[j] - k * a[i - 1 - j];
    for (int j = 0; j < i; ++j) a[j] = next[j];
    a[i] = k;
    err *= 1.0f - k * k;
    if (!(err > 0.0f)) break;  // already predicted exactly
  }
  return true;
}

float Distance(const int16_t* entry, const float (&target)[4]) {
  float d = 0.0f;
  for (int i = 0; i < 4; ++i) d += (entry[i] - target[i]) * (entry[i] - target[i]);
  return d;
}

// Two-stage search of the coefficient codebook: the nearest group vector,
// then the nearest entry of that group; the earlier candidate wins a tie.
int SearchCodebook(const float (&target)[4]) {
  int group = 0;
  float best = Distance(kDtsAdpcmGroupMeans[0], target);
  for (int g = 1; g < kDtsAdpcmVqGroups; ++g) {
    const float d = Distance(kDtsAdpcmGroupMeans[g], target);
    if (d < best) {
      best = d;
      group = g;
    }
  }
  const int first = 64 * group;
  int index = first;
  best = Distance(kDtsAdpcmVq[first], target);
  for (int e = first + 1; e < first + 64; ++e) {
    const float d = Distance(kDtsAdpcmVq[e], target);
    if (d < best) {
      best = d;
      index = e;
    }
  }
  return index;
}

struct HeaderField {
  uint32_t value;
  ULONG bits;
};

}  // namespace

void CDtsEncoderCore::PutBits(uint32_t value, ULONG bits) {
  for (ULONG i = bits; i-- > 0;) {
    if (bitPos >= kDtsFrameWords * 32) return;
    if ((value >> i) & 1) frame[bitPos / 32] |= 0x80000000u >> (bitPos % 32);
    ++bitPos;
  }
}

void CDtsEncoderCore::Create(ULONG bitsPerSample) {
  pcmr = bitsPerSample <= 16 ? 0 : 6;
  std::memset(frame, 0, sizeof(frame));
  bitPos = 0;
  const HeaderField header[] = {
      {kDtsSyncWord, 32}, {1, 1},  {31, 5}, {0, 1},  {15, 7}, {kDtsFrameBytes - 1, 14}, {9, 6}, {13, 4},
      {24, 5},            {0, 1},  {0, 1},  {0, 1},  {0, 1},  {0, 1},                   {0, 3}, {0, 1},
      {1, 1},             {2, 2},  {1, 1},  {0, 1},  {7, 4},  {1, 2},                   {pcmr, 3}, {0, 1},
      {0, 1},             {0, 4},  {0, 4},  {4, 3}};
  for (const HeaderField& f : header) PutBits(f.value, f.bits);
  // Per-channel fields: each written for all five channels before the next.
  const HeaderField perChannel[] = {{30, 5}, {29, 5}, {0, 3}, {3, 2}, {6, 3}, {6, 3}};
  for (const HeaderField& f : perChannel) {
    for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) PutBits(f.value, f.bits);
  }
  for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) PutBits(1, 1);
  for (int a = 2; a <= 5; ++a) {
    for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) PutBits(3, 2);
  }
  for (int a = 6; a <= 10; ++a) {
    for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) PutBits(7, 3);
  }
  headerWord = bitPos / 32;
  headerBits = bitPos;

  const int32_t* table = kDtsScaleFactorQuant7;
  for (int k = 0; k < 124; ++k) midpoints[k] = (static_cast<float>(table[k]) + static_cast<float>(table[k + 1])) / 2;
  for (int k = 0; k < kDtsSubbands; ++k) {
    for (int p = 0; p < kDtsSubbands; ++p) {
      cosTable[k][p] = static_cast<float>(std::cos(M_PI * (2 * k + 1) * (2 * p + 1) / 128.0));
    }
  }
}

ULONG CDtsEncoderCore::ScaleIndexFor(float rms) const {
  for (ULONG k = 0; k < 124; ++k) {
    if (midpoints[k] >= rms) return k;
  }
  return 124;
}

void CDtsEncoderCore::Analyse() {
  const float* h = kDtsFir32BandsNonPerfect;
  static const int kPlaneOfChannel[kDtsPrimaryChannels] = {0, 1, 2, 3, 4};
  for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
    float* hist = history[ch];
    for (ULONG n = 0; n < kDtsFrameSamples; ++n) {
      hist[kDtsFrameSamples + n] = static_cast<float>(input[kPlaneOfChannel[ch]][n]) * 5.656854f;
    }
    for (int step = 0; step < 16; ++step) {
      const float* a = hist + 32 * (step + 1);  // the 512 most recent samples, oldest first
      float b[64];
      for (int i = 0; i < 64; ++i) {
        float sum = 0.0f;
        for (int j = 0; j < 8; ++j) sum += h[i + 64 * j] * a[i + 64 * j];
        b[i] = sum;
      }
      float y[32];
      for (int p = 0; p < 32; ++p) y[p] = b[p] - b[31 - p] - b[32 + p] - b[63 - p];
      // The 32-point cosine transform as a direct sum over the table: the
      // same formula a fast transform computes, in single precision.
      for (int k = 0; k < kDtsSubbands; ++k) {
        float sum = 0.0f;
        for (int p = 0; p < 32; ++p) sum += y[p] * cosTable[k][p];
        subband[ch][k][step] = 0.25f * sum;
      }
    }
    std::memmove(hist, hist + kDtsFrameSamples, kDtsFrameSamples * sizeof(float));
  }
}

void CDtsEncoderCore::ChooseScales() {
  for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
    for (int k = 0; k < kDtsSubbands; ++k) {
      float e1 = 0.0f;
      float e2 = 0.0f;
      for (int n = 0; n < 8; ++n) e1 += subband[ch][k][n] * subband[ch][k][n];
      for (int n = 8; n < 16; ++n) e2 += subband[ch][k][n] * subband[ch][k][n];
      e1 /= 8;
      e2 /= 8;
      if (e1 * kTransientRatio[k] > e2 || k >= kDtsCodedSubbands) {
        const float mean = (e1 + e2) / 2;
        tmode[ch][k] = 0;
        scaleIndex[ch][k][0] = scaleIndex[ch][k][1] = static_cast<UCHAR>(ScaleIndexFor(SqrtFloat(mean)));
        priority[ch][k] = mean;
      } else {
        tmode[ch][k] = 1;
        scaleIndex[ch][k][0] = static_cast<UCHAR>(ScaleIndexFor(SqrtFloat(e1)));
        scaleIndex[ch][k][1] = static_cast<UCHAR>(ScaleIndexFor(SqrtFloat(e2)));
        priority[ch][k] = e2;
      }
    }
  }
}

void CDtsEncoderCore::Predict() {
  for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
    for (int k = 0; k < kDtsSubbands; ++k) pmode[ch][k] = 0;
    if (predictionOff != 0) continue;
    for (int k = 0; k < kDtsPredictedSubbands; ++k) {
      if (tmode[ch][k] != 0) continue;
      float x[20];
      for (int n = 0; n < 4; ++n) x[n] = predInput[ch][k][n];
      for (int n = 0; n < 16; ++n) x[4 + n] = subband[ch][k][n];
      float r[5];
      for (int m = 0; m <= 4; ++m) {
        float sum = 0.0f;
        for (int n = 0; n + m < 20; ++n) sum += x[n] * x[n + m];
        r[m] = sum;
      }
      float a[4];
      if (!Levinson(r, a)) continue;
      float target[4];
      for (int i = 0; i < 4; ++i) target[i] = a[i] * 8192.0f;
      const int index = SearchCodebook(target);
      const int16_t* c = kDtsAdpcmVq[index];
      float residual = 0.0f;
      float meanSquare = 0.0f;
      for (int n = 4; n < 20; ++n) {
        const float e = x[n] - PredictSample(c, x[n - 1], x[n - 2], x[n - 3], x[n - 4]);
        residual += e * e;
        meanSquare += x[n] * x[n];
      }
      residual /= 16;
      meanSquare /= 16;
      if (meanSquare > kPredictionGain * residual) {
        pmode[ch][k] = 1;
        pvq[ch][k] = static_cast<USHORT>(index);
        scaleIndex[ch][k][0] = scaleIndex[ch][k][1] = static_cast<UCHAR>(ScaleIndexFor(SqrtFloat(residual)));
        priority[ch][k] = residual;
      }
    }
  }
}

void CDtsEncoderCore::CodeLfe() {
  static const double kSections[3][3] = {{1.969604072, -0.9698530866, -1.964335822},
                                         {1.978554576, -0.9787938539, -1.995184725},
                                         {1.992278709, -0.9925096137, -1.997418059}};
  double decimated[8];
  for (ULONG n = 0; n < kDtsFrameSamples; ++n) {
    double v = input[5][n] * 3.102837678e-05;
    for (int s = 0; s < 3; ++s) {
      const double w = v + kSections[s][0] * lfeState[s][0] + kSections[s][1] * lfeState[s][1];
      const double out = w + kSections[s][2] * lfeState[s][0] + lfeState[s][1];
      lfeState[s][1] = lfeState[s][0];
      lfeState[s][0] = w;
      v = out;
    }
    if (n % 64 == 63) decimated[n / 64] = v;
  }
  float mean = 0.0f;
  for (double d : decimated) mean += static_cast<float>(d * d);
  const int32_t* table = kDtsScaleFactorQuant7;
  float rms = SqrtFloat(mean / 8);
  if (rms < table[0]) rms = static_cast<float>(table[0]);
  if (rms > table[124]) rms = static_cast<float>(table[124]);
  lfeIndex = 124;
  for (ULONG k = 0; k <= 124; ++k) {
    if (static_cast<float>(table[k]) >= rms) {
      lfeIndex = k;
      break;
    }
  }
  const double unit = table[lfeIndex] * 0.035;
  for (int i = 0; i < 8; ++i) {
    double v = decimated[i] / unit;
    v = v < -128.0 ? -128.0 : (v > 127.0 ? 127.0 : v);
    lfeCodes[i] = static_cast<int32_t>(std::floor(v + 0.5));
    if (lfeCodes[i] > 127) lfeCodes[i] = 127;
  }
}

void CDtsEncoderCore::Allocate() {
  int used = kFixedBits;
  for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
    for (int k = 0; k < kDtsCodedSubbands; ++k) {
      abits[ch][k] = k == 0 ? 9 : k == 1 ? 7 : k == 2 ? 6 : k == 3 ? 2 : 1;
      used += SamplesCost(abits[ch][k]);
      if (tmode[ch][k]) used += 7;
      if (pmode[ch][k]) used += 12;
    }
    abits[ch][30] = abits[ch][31] = 0;
  }
  for (int round = 0; round < 1000 && used < kAllocationLimit; ++round) {
    int bestCh = -1;
    int bestK = 0;
    float best = -1.0f;
    for (int k = 0; k < kDtsCodedSubbands; ++k) {
      for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
        if (abits[ch][k] < 26 && priority[ch][k] > best) {
          best = priority[ch][k];
          bestCh = ch;
          bestK = k;
        }
      }
    }
    if (bestCh < 0) break;
    const int steps = used <= 9999 ? 4 : used <= 11999 ? 3 : used < 14000 ? 2 : 1;
    for (int s = 0; s < steps && abits[bestCh][bestK] < 26; ++s) {
      const int a = abits[bestCh][bestK];
      used += a < 8 ? kUnitCost[a] : 16;
      priority[bestCh][bestK] *= a < 8 ? kUnitFactor[a] : 0.25f;
      abits[bestCh][bestK] = static_cast<UCHAR>(a + 1);
    }
  }
}

void CDtsEncoderCore::Quantize() {
  const int32_t* table = kDtsScaleFactorQuant7;
  for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
    for (int k = 0; k < kDtsCodedSubbands; ++k) {
      const int a = abits[ch][k];
      if (a == 0) continue;
      int lo;
      int hi;
      if (a <= 7) {
        hi = (kLevels[a] - 1) / 2;
        lo = -hi;
      } else {
        hi = (1 << (a - 4)) - 1;
        lo = -(1 << (a - 4));
      }
      // Predicted subbands code the residual against what the decoder will
      // predict from its own rebuilt samples.
      const bool tracked = k < kDtsPredictedSubbands;
      const int16_t* c = pmode[ch][k] ? kDtsAdpcmVq[pvq[ch][k]] : nullptr;
      float rebuilt[20];
      if (tracked) {
        for (int n = 0; n < 4; ++n) rebuilt[n] = predRecon[ch][k][n];
      }
      for (int n = 0; n < 16; ++n) {
        const int half = (tmode[ch][k] && n >= 8) ? 1 : 0;
        const float step = static_cast<float>(kDtsLossyQuantStepSize[a]) * (1.0f / 4194304.0f) *
                           static_cast<float>(table[scaleIndex[ch][k][half]]);
        const float prediction =
            c != nullptr ? PredictSample(c, rebuilt[n + 3], rebuilt[n + 2], rebuilt[n + 1], rebuilt[n]) : 0.0f;
        // Limited before the conversion: a residual far off its scale must not overflow an int.
        float q = std::floor((subband[ch][k][n] - prediction) / step + 0.5f);
        q = q < static_cast<float>(lo) ? static_cast<float>(lo) : (q > static_cast<float>(hi) ? static_cast<float>(hi) : q);
        codes[ch][k][n] = static_cast<int32_t>(q);
        if (tracked) rebuilt[n + 4] = static_cast<float>(codes[ch][k][n]) * step + prediction;
      }
      if (tracked) {
        for (int n = 0; n < 16; ++n) recon[ch][k][n] = rebuilt[n + 4];
      }
    }
    for (int v = 0; v < 2; ++v) hfvq[ch][v] = static_cast<USHORT>(rand() % 1024);
  }
}

void CDtsEncoderCore::KeepHistory() {
  for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
    for (int k = 0; k < kDtsPredictedSubbands; ++k) {
      for (int n = 0; n < 4; ++n) {
        predInput[ch][k][n] = subband[ch][k][12 + n];
        predRecon[ch][k][n] = recon[ch][k][12 + n];
      }
    }
  }
}

void CDtsEncoderCore::Pack() {
  // Back to the header alone.
  bitPos = headerBits;
  frame[headerWord] &= headerBits % 32 == 0 ? 0u : ~(0xFFFFFFFFu >> (headerBits % 32));
  std::memset(frame + headerWord + 1, 0, (kDtsFrameWords - headerWord - 1) * sizeof(uint32_t));

  PutBits(1, 2);  // SSC: two subsubframes
  PutBits(0, 3);  // PSC
  for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
    for (int k = 0; k < kDtsSubbands; ++k) PutBits(pmode[ch][k], 1);
  }
  for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
    for (int k = 0; k < kDtsSubbands; ++k) {
      if (pmode[ch][k]) PutBits(pvq[ch][k], 12);
    }
  }
  for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
    for (int k = 0; k < kDtsCodedSubbands; ++k) PutBits(abits[ch][k], 5);
  }
  for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
    for (int k = 0; k < kDtsCodedSubbands; ++k) {
      if (abits[ch][k] > 0) PutBits(tmode[ch][k], 2);
    }
  }
  for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
    for (int k = 0; k < kDtsCodedSubbands; ++k) {
      if (abits[ch][k] == 0) continue;
      PutBits(scaleIndex[ch][k][0], 7);
      if (tmode[ch][k]) PutBits(scaleIndex[ch][k][1], 7);
    }
    PutBits(scaleIndex[ch][30][0], 7);
    PutBits(scaleIndex[ch][31][0], 7);
  }
  for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
    PutBits(hfvq[ch][0], 10);
    PutBits(hfvq[ch][1], 10);
  }
  for (int i = 0; i < 8; ++i) PutBits(static_cast<uint32_t>(lfeCodes[i]) & 0xFF, 8);
  PutBits(lfeIndex & 0x7F, 8);
  for (int sub = 0; sub < 2; ++sub) {
    for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
      for (int k = 0; k < kDtsCodedSubbands; ++k) {
        const int a = abits[ch][k];
        if (a == 0) continue;
        const int32_t* q = codes[ch][k] + 8 * sub;
        if (a <= 7) {
          const int levels = kLevels[a];
          const int offset = (levels - 1) / 2;
          for (int blk = 0; blk < 2; ++blk) {
            uint32_t code = 0;
            for (int i = 3; i >= 0; --i) code = code * levels + static_cast<uint32_t>(q[4 * blk + i] + offset);
            PutBits(code, kBlockBits[a]);
          }
        } else {
          const ULONG width = static_cast<ULONG>(a - 3);
          for (int i = 0; i < 8; ++i) PutBits(static_cast<uint32_t>(q[i]) & ((1u << width) - 1), width);
        }
      }
    }
    PutBits(0xFFFF, 16);  // DSYNC
  }
}

bool CDtsEncoderCore::HasSyncAfterFirstWord() const {
  const ULONG lastWord = bitPos / 32;  // whole words written
  for (ULONG w = 1; w < lastWord && w < kDtsFrameWords; ++w) {
    if (frame[w] == kDtsSyncWord) return true;
    if (w + 1 < kDtsFrameWords && ((frame[w] << 16) | (frame[w + 1] >> 16)) == kDtsSyncWord) return true;
  }
  return false;
}

ULONG CDtsEncoderCore::EncodeFrame() {
  Analyse();
  ChooseScales();
  Predict();
  CodeLfe();
  Allocate();
  Quantize();
  KeepHistory();
  return PackFrame();
}

ULONG CDtsEncoderCore::PackFrame() {
  Pack();
  if (HasSyncAfterFirstWord()) {
    // One more scale factor shifts everything after it by 7 bits; the decoded
    // signal is the same since both halves keep the same scale.
    for (int ch = 0; ch < kDtsPrimaryChannels; ++ch) {
      for (int k = 0; k < kDtsCodedSubbands; ++k) {
        if (abits[ch][k] > 0 && tmode[ch][k] == 0 && pmode[ch][k] == 0) {
          tmode[ch][k] = 1;
          scaleIndex[ch][k][1] = scaleIndex[ch][k][0];
          ch = kDtsPrimaryChannels;
          break;
        }
      }
    }
    ++guardRepacks;
    Pack();
  }
  return bitPos;
}
