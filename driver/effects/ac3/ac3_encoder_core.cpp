// The AC-3 encoder core: analysis (pre-filter, transient detection, transform),
// exponents, the A/52 bit allocation with the SNR-offset search, mantissa
// quantization and packing of the syncframe with both CRCs.
#include "driver/effects/ac3/ac3_encoder_core.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "driver/effects/ac3/ac3_bit_allocation.h"
#include "driver/effects/ac3/ac3_tables.h"
#include "driver/effects/signal_kit.h"

namespace {

constexpr int kEndMant = kAc3FullBandBins;  // 37 + 3 * (chbwcod + 12) with chbwcod 36
constexpr int kChbwcod = 36;
constexpr int kLfeEnd = kAc3LfeBins;
constexpr int kHeaderBits = 69;
constexpr int kFrameEndBits = 18;  // auxdatae, crcrsv, crc2
constexpr int kBlock3Extra = 47;
constexpr int kLastBlockMantissaLimit = 7662;
constexpr ULONG kCrc1Words = kAc3FrameWords * 5 / 8;

// Bit allocation parameter codes sent in block 0, and the fast gain code of every channel.
constexpr int kSdcycod = 2, kFdcycod = 1, kSgaincod = 1, kDbpbcod = 2, kFloorcod = 7, kFgaincod = 4;

// 2^e for the exponents 0..24.
constexpr double kPowersOfTwo[25] = {1.0,       2.0,       4.0,       8.0,        16.0,       32.0,      64.0,
                                     128.0,     256.0,     512.0,     1024.0,     2048.0,     4096.0,    8192.0,
                                     16384.0,   32768.0,   65536.0,   131072.0,   262144.0,   524288.0,  1048576.0,
                                     2097152.0, 4194304.0, 8388608.0, 16777216.0};

constexpr double kPrefilterGain = 0.49975;
constexpr double kPrefilterLeak = 0.0001;
// Coefficients and segment peaks stay just below 1.
constexpr double kPeakLimit = 0.99999999;
constexpr double kSilentPeak = 0.0015259;

// Transient detector high-pass: two biquads (b0, b1, b2, a0, a1, a2).
constexpr double kTransientHighPass[12] = {0.3501609, -0.6967755, 0.3501609, 1, -0.7891901, 0.1865639,
                                           0.4616118, -0.8963049, 0.4616118, 1, -1.012085,  0.5611688};
// LFE low-pass: four biquads.
constexpr double kLfeLowPass[24] = {6.3059e-2, -0.126074, 6.3059e-2, 1, -1.988872, 0.988917,
                                    0.222851,  -0.445496, 0.222851,  1, -1.994911, 0.995118,
                                    0.008162,  -0.016206, 0.008162,  1, -1.991431, 0.99155,
                                    0.134852,  -0.269445, 0.134852,  1, -1.998188, 0.998448};
// Rise thresholds of the three peak levels: strict (block switch) and loose (exponent strategy).
constexpr double kStrictThreshold[3] = {0.1, 0.075, 0.05};
constexpr double kLooseThreshold[3] = {0.4, 0.25, 0.15};

// Unit-magnitude twiddles of the two DCT-IV sizes the transform uses (M = 256
// for a long block, 128 for each half of a short pair).
struct Twiddles {
  Ipp64fc pre256[128], post256[128];
  Ipp64fc pre128[64], post128[64];
  Twiddles() {
    const double pi = 3.14159265358979323846;
    auto fill = [pi](Ipp64fc* pre, Ipp64fc* post, int m) {
      for (int n = 0; n < m / 2; ++n) {
        const double a = -pi * (4 * n + 1) / (4.0 * m);
        pre[n] = {std::cos(a), std::sin(a)};
        const double b = -pi * n / m;
        post[n] = {std::cos(b), std::sin(b)};
      }
    };
    fill(pre256, post256, 256);
    fill(pre128, post128, 128);
  }
};

const Twiddles& GetTwiddles() {
  static const Twiddles twiddles;
  return twiddles;
}

// DCT-IV of length m through an m/2-point complex FFT that divides by m/2:
// out[k] = -(2/m) sum u[n] cos(pi/m (n + 1/2)(k + 1/2)). The sign and scale are
// those of the A/52 analysis at twice its scale.
void NegatedScaledDct4(const double* u, int m, const IppsFFTSpec_C_64fc* fft, Ipp64fc* scratch, Ipp8u* work,
                       double* out, int outStride) {
  const Twiddles& tw = GetTwiddles();
  const Ipp64fc* pre = m == 256 ? tw.pre256 : tw.pre128;
  const Ipp64fc* post = m == 256 ? tw.post256 : tw.post128;
  const int h = m / 2;
  for (int n = 0; n < h; ++n) {
    const double re = u[2 * n];
    const double im = u[m - 1 - 2 * n];
    scratch[n] = {re * pre[n].re - im * pre[n].im, re * pre[n].im + im * pre[n].re};
  }
  ippsFFTFwd_CToC_64fc(scratch, scratch, fft, work);
  for (int k = 0; k < h; ++k) {
    const double re = scratch[k].re * post[k].re - scratch[k].im * post[k].im;
    const double im = scratch[k].re * post[k].im + scratch[k].im * post[k].re;
    out[(2 * k) * outStride] = -re;
    out[(m - 1 - 2 * k) * outStride] = im;
  }
}

// ---- Bit writer: most significant bit first into 16-bit words, stored
// little-endian as the burst carries them.
// At most 16 bits a call: with fewer than 16 bits pending, a call completes
// at most one word.
inline void PutBits(CAc3EncoderCore& c, ULONG value, ULONG bits) {
  if (bits == 0) return;
  c.bitAccumulator = (c.bitAccumulator << bits) | (value & ((1u << bits) - 1));
  c.bitCount += bits;
  if (c.bitCount < 16) return;
  const ULONG word = (c.bitAccumulator >> (c.bitCount - 16)) & 0xFFFF;
  c.bitCount -= 16;
  c.bitAccumulator &= (1u << c.bitCount) - 1;
  if (c.wordsWritten < kAc3FrameWords) {
    UCHAR* p = c.params.output + 2 * c.wordsWritten;
    p[0] = static_cast<UCHAR>(word & 0xFF);
    p[1] = static_cast<UCHAR>(word >> 8);
  }
  ++c.wordsWritten;
}

void PutZeros(CAc3EncoderCore& c, ULONG bits) {
  while (bits > 16) {
    PutBits(c, 0, 16);
    bits -= 16;
  }
  PutBits(c, 0, bits);
}

void WriteWord(UCHAR* frame, ULONG index, USHORT word) {
  frame[2 * index] = static_cast<UCHAR>(word & 0xFF);
  frame[2 * index + 1] = static_cast<UCHAR>(word >> 8);
}

// The CRC register (generator x^16 + x^15 + x^2 + 1) advanced over one byte
// for each value of the byte entering it, and the map from crc1's region
// syndrome to crc1 (below); both made once, before the first block.
struct CrcTables {
  USHORT highByte[256];  // the register advanced 16 bits from (value << 8)
  USHORT lowByte[256];   // ... and from value
  USHORT leadingColumn[16];
  CrcTables();
};

// crc1 leads the region it protects: the word that, placed first, makes the
// region's syndrome zero undoes the region's shifts (multiplication by x^-1
// modulo the generator, once per bit).
USHORT UndoShifts(ULONG r, ULONG regionWords) {
  for (ULONG i = 0; i < 16 * regionWords; ++i) r = (r & 1) ? ((r ^ 0x18005) >> 1) : (r >> 1);
  return static_cast<USHORT>(r);
}

CrcTables::CrcTables() {
  auto advance16 = [](ULONG crc) {
    for (int bit = 0; bit < 16; ++bit) crc = ((crc & 0x8000) ? ((crc << 1) ^ 0x8005) : (crc << 1)) & 0xFFFF;
    return static_cast<USHORT>(crc);
  };
  for (ULONG value = 0; value < 256; ++value) {
    highByte[value] = advance16(value << 8);
    lowByte[value] = advance16(value);
  }
  // Undoing the shifts is linear in the syndrome's bits, and crc1's region
  // never changes length: the image of each single bit is all it takes.
  for (int bit = 0; bit < 16; ++bit) leadingColumn[bit] = UndoShifts(1u << bit, kCrc1Words - 1);
}

const CrcTables& GetCrcTables() {
  static const CrcTables tables;
  return tables;
}

// CRC register (starting at 0) over whole words, most significant bit first.
// A word enters the register whole, and the register then advances 16 bits:
// a linear map, so the images of its two bytes add up.
USHORT CrcWords(const UCHAR* frame, ULONG first, ULONG count) {
  const CrcTables& tables = GetCrcTables();
  ULONG crc = 0;
  for (ULONG i = first; i < first + count; ++i) {
    const ULONG x = crc ^ ((static_cast<ULONG>(frame[2 * i + 1]) << 8) | frame[2 * i]);
    crc = tables.highByte[x >> 8] ^ tables.lowByte[x & 0xFF];
  }
  return static_cast<USHORT>(crc);
}

USHORT LeadingCrc(USHORT syndromeWithZero) {
  const USHORT* column = GetCrcTables().leadingColumn;
  USHORT r = 0;
  for (int bit = 0; bit < 16; ++bit) {
    if ((syndromeWithZero >> bit) & 1) r ^= column[bit];
  }
  return r;
}

// ---- Analysis.

// |x| = 1.m 2^(E - 1023), and 2^-(e+1) < |x| <= 2^-e gives e = 1022 - E, one
// more when m is 0; zero and subnormals come out above 24 and are limited
// to it. Every x the limiting to [-1, 0.99999999] would move has |x| >= 0.5.
int ExponentOf(double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const int e = 1022 - biased + ((bits & ((uint64_t{1} << 52) - 1)) == 0 ? 1 : 0);
  return std::fabs(x) >= 0.5 ? 0 : std::min(e, 24);
}

// The block's kit filters, side by side: the transient high-pass of every
// full-band channel, keeping only what the detector reads (the peak
// magnitude of each 64-sample quarter), and the LFE low-pass in place on
// its row. Each filter runs the kit's biquad sections (transposed direct
// form II, a0 = 1) on the delay line of its own kit filter, taken and given
// back, so its arithmetic is the kit call's; each chain of dependent steps
// no longer waits for the previous one.
void RunBlockFilters(CAc3EncoderCore& c, double* const* y, double (*peaks)[4]) {
  struct Section {
    double b0, b1, b2, a1, a2;
  };
  auto sections = [](const double* taps, Section* out, int count) {
    for (int s = 0; s < count; ++s, taps += 6) out[s] = {taps[0], taps[1], taps[2], taps[4], taps[5]};
  };
  Section hp[2], lp[4];
  sections(kTransientHighPass, hp, 2);
  sections(kLfeLowPass, lp, 4);
  double z[kAc3FullBandChannels][4];
  for (int ch = 0; ch < kAc3FullBandChannels; ++ch) ippsIIRGetDlyLine_64f(c.transientFilter[ch], z[ch]);
  double lz[8];
  ippsIIRGetDlyLine_64f(c.lfeFilter, lz);
  double* lfe = y[kAc3Lfe];
  for (int quarter = 0; quarter < 4; ++quarter) {
    double peak[kAc3FullBandChannels] = {};
    for (ULONG n = 64 * quarter; n < 64 * (quarter + 1u); ++n) {
      for (int ch = 0; ch < kAc3FullBandChannels; ++ch) {
        double x = y[ch][n];
        for (int s = 0; s < 2; ++s) {
          const Section& q = hp[s];
          const double v = q.b0 * x + z[ch][2 * s];
          z[ch][2 * s] = q.b1 * x - q.a1 * v + z[ch][2 * s + 1];
          z[ch][2 * s + 1] = q.b2 * x - q.a2 * v;
          x = v;
        }
        const double magnitude = std::fabs(x);
        peak[ch] = magnitude > peak[ch] ? magnitude : peak[ch];
      }
      double x = lfe[n];
      for (int s = 0; s < 4; ++s) {
        const Section& q = lp[s];
        const double v = q.b0 * x + lz[2 * s];
        lz[2 * s] = q.b1 * x - q.a1 * v + lz[2 * s + 1];
        lz[2 * s + 1] = q.b2 * x - q.a2 * v;
        x = v;
      }
      lfe[n] = x;
    }
    for (int ch = 0; ch < kAc3FullBandChannels; ++ch) peaks[ch][quarter] = peak[ch];
  }
  for (int ch = 0; ch < kAc3FullBandChannels; ++ch) ippsIIRSetDlyLine_64f(c.transientFilter[ch], z[ch]);
  ippsIIRSetDlyLine_64f(c.lfeFilter, lz);
}

// Strict and loose transient flags of one full-band channel's block from
// its pre-filtered samples y and its high-passed quarters' peaks.
void DetectTransient(CAc3EncoderCore& c, int ch, const double* y, const double* peaks, bool* strict, bool* loose) {
  double energy = 0;
  ippsDotProd_64f(y, y, kAc3BlockFrames, &energy);
  energy /= kAc3BlockFrames;
  c.energy[ch] = energy;

  double level3[5], level2[3], level1[2];
  level3[0] = c.lastPeak[ch][2];
  level2[0] = c.lastPeak[ch][1];
  level1[0] = c.lastPeak[ch][0];
  for (int s = 0; s < 4; ++s) level3[s + 1] = std::min(peaks[s], kPeakLimit);
  level2[1] = std::max(level3[1], level3[2]);
  level2[2] = std::max(level3[3], level3[4]);
  level1[1] = std::max(level2[1], level2[2]);

  auto rises = [&](const double* t) {
    for (int s = 1; s < 2; ++s) if (level1[s - 1] < t[0] * level1[s]) return true;
    for (int s = 1; s < 3; ++s) if (level2[s - 1] < t[1] * level2[s]) return true;
    for (int s = 1; s < 5; ++s) if (level3[s - 1] < t[2] * level3[s]) return true;
    return false;
  };
  const bool quiet = level1[1] < kSilentPeak;
  const double previous = c.previousEnergy[ch];
  *strict = rises(kStrictThreshold) && !quiet && !(previous > 0.5 * energy);
  *loose = rises(kLooseThreshold) && !quiet && !(previous > energy);

  c.lastPeak[ch][0] = level1[1];
  c.lastPeak[ch][1] = level2[2];
  c.lastPeak[ch][2] = level3[4];
}

// Groups exponents (the minimum of each group), limits the first to 15 and
// every step between groups to -2..+2 by lowering only, and expands the
// result back onto the bins. Fills the coded form: exps[0] and the 7-bit groups.
template <int groupSize>
int ProcessExponents(UCHAR* exps, int count, UCHAR* coded) {
  const int groups = (count - 1) / groupSize;
  UCHAR g[91];
  g[0] = std::min<UCHAR>(exps[0], 15);
  for (int k = 1; k <= groups; ++k) {
    UCHAR m = 24;
    for (int i = 0; i < groupSize; ++i) m = std::min(m, exps[1 + (k - 1) * groupSize + i]);
    g[k] = m;
  }
  for (int k = 1; k <= groups; ++k) g[k] = std::min<UCHAR>(g[k], g[k - 1] + 2);
  for (int k = groups - 1; k >= 0; --k) g[k] = std::min<UCHAR>(g[k], g[k + 1] + 2);
  exps[0] = g[0];
  for (int k = 1; k <= groups; ++k) {
    for (int i = 0; i < groupSize; ++i) exps[1 + (k - 1) * groupSize + i] = g[k];
  }
  coded[0] = g[0];
  const int codedGroups = groups / 3;
  for (int n = 0; n < codedGroups; ++n) {
    const int d1 = g[3 * n + 1] - g[3 * n] + 2;
    const int d2 = g[3 * n + 2] - g[3 * n + 1] + 2;
    const int d3 = g[3 * n + 3] - g[3 * n + 2] + 2;
    coded[1 + n] = static_cast<UCHAR>(25 * d1 + 5 * d2 + d3);
  }
  return codedGroups;
}

int ChannelEnd(int ch) { return ch == kAc3Lfe ? kLfeEnd : kEndMant; }

int SnrOffsetOf(int u) { return (u - 240) * 4; }

static_assert(kAc3SpreadRow % kAc3SpreadChunk == 0 && kAc3SpreadRow >= kEndMant &&
                  kAc3SpreadBins - kAc3FullBandChannels * kAc3SpreadRow >= kAc3SpreadChunk,
              "each spread-mask row holds its channel's bins in whole chunks");

const int16_t* BinMaskOf(const CAc3EncoderCore& c, int ch) { return c.binMask + ch * kAc3SpreadRow; }

// Mantissa bits of every channel at u = 16 csnroffst + fsnroffst (u = 0: all
// bap 0). The masks stay as computed for the block; only the last step of the
// allocation, the table look-up, is redone, and only tallied.
LONG TrialBits(const CAc3EncoderCore& c, const Ac3BitAllocParams& ba, int u) {
  if (u == 0) return 0;
  uint64_t tally = 0;
  for (int ch = 0; ch < kAc3Channels; ++ch) {
    tally += Ac3TallyMantissas(ba, BinMaskOf(c, ch), c.psd[ch], 0, ChannelEnd(ch), SnrOffsetOf(u));
  }
  return Ac3MantissaBitsOfTally(tally);
}

// The pointers of the chosen offset.
void ApplySnrOffset(CAc3EncoderCore& c, const Ac3BitAllocParams& ba, int u) {
  for (int ch = 0; ch < kAc3Channels; ++ch) {
    if (u == 0) {
      std::fill(c.bap[ch], c.bap[ch] + 256, 0);
    } else {
      Ac3ComputeBapFromSpread(ba, BinMaskOf(c, ch), c.psd[ch], 0, ChannelEnd(ch), SnrOffsetOf(u), c.bap[ch]);
    }
  }
}

bool Fits(LONG bits, LONG budget, ULONG block) {
  return bits <= budget && (block != 5 || bits <= kLastBlockMantissaLimit);
}

// The SNR-offset search: a bisection from u = 128 over at most 8 trials.
// The mantissa bits of the offset chosen land in `bits` (its trial's count).
int SearchSnrOffset(CAc3EncoderCore& c, const Ac3BitAllocParams& ba, LONG budget, ULONG block, LONG* bits) {
  int low, high, next, best = -1;
  LONG bestBits = 0;
  const LONG first = TrialBits(c, ba, 128);
  if (Fits(first, budget, block)) {
    low = 128, high = 256, next = 192, best = 128, bestBits = first;
  } else {
    low = 0, high = 128, next = 64;
  }
  for (int trial = 0; trial < 7 && high - low > 1; ++trial) {
    const LONG trialBits = TrialBits(c, ba, next);
    if (Fits(trialBits, budget, block)) {
      low = next;
      best = next;
      bestBits = trialBits;
    } else {
      high = next;
    }
    if (high - low <= 1) break;
    const int sum = low + high;
    next = sum / 2;
    if ((sum & 1) && sum < 480) next = (sum + 1) / 2;
    if (next <= low) next = low + 1;
    if (next >= high) next = high - 1;
  }
  // No offset fits: u = 0 codes every bap as 0 (no mantissas), which always fits.
  *bits = best < 0 ? 0 : bestBits;
  return best < 0 ? 0 : best;
}

// Both quantizers as one: code = floor(clamp((m + offset) x scale, low,
// high)) >> shift. Symmetric (bap 1..5, L levels): offset 1, scale L / 2,
// bounds 0 and L - 1 ((m + 1) / 2 x L rounds the same real number once);
// asymmetric (bap 6..15, b bits): offset 2^-b, scale 32768, bounds -32768
// and 32767, shift 16 - b; bap 0 gives 0. The bounds are whole numbers, so
// clamping first gives the same code and keeps the conversion in range.
struct MantissaQuantizer {
  double offset, scale, low, high;
  int shift;
};

struct QuantizerTable {
  MantissaQuantizer bap[16];
  QuantizerTable() : bap() {
    for (int b = 1; b <= 5; ++b) {
      const double levels = ac3::quantizerLevels[b];
      bap[b] = {1.0, levels / 2.0, 0.0, levels - 1.0, 0};
    }
    for (int b = 6; b <= 15; ++b) {
      const int bits = ac3::mantissaBits[b];
      bap[b] = {1.0 / (1 << bits), 32768.0, -32768.0, 32767.0, 16 - bits};
    }
  }
};

const QuantizerTable kQuantizers;

int16_t QuantizeMantissa(double m, const MantissaQuantizer& q) {
  double v = (m + q.offset) * q.scale;
  v = v < q.low ? q.low : v;  // written for the processor's min and max (no branch)
  v = v > q.high ? q.high : v;
  int value = static_cast<int>(v);
  value -= value > v ? 1 : 0;  // round down below zero
  return static_cast<int16_t>(value >> q.shift);
}

// One kind of grouped mantissa (bap 1, 2 or 4) being laid out in coding
// order: the group's value sits at its first member, the other members
// hold -1 (they take no bits of their own).
template <int size, int m0, int m1, int m2, int middle>
struct MantissaGroup {
  int16_t* head = nullptr;
  int members = 0;
  void Add(int16_t& slot, int code) {
    const int weight = members == 0 ? m0 : (members == 1 ? m1 : m2);
    if (members == 0) {
      head = &slot;
      slot = static_cast<int16_t>(code * weight);
    } else {
      slot = -1;
      *head = static_cast<int16_t>(*head + code * weight);
    }
    if (++members == size) members = 0;
  }
  // An incomplete last group is completed with the middle code.
  void Finish() {
    while (members != 0) {
      const int weight = members == 1 ? m1 : m2;
      *head = static_cast<int16_t>(*head + middle * weight);
      if (++members == size) members = 0;
    }
  }
};

// Quantizes every mantissa and lays out the groups of bap 1, 2 and 4 across
// channels.
void Quantize(CAc3EncoderCore& c) {
  MantissaGroup<3, 9, 3, 1, 1> bap1;
  MantissaGroup<3, 25, 5, 1, 2> bap2;
  MantissaGroup<2, 11, 1, 0, 5> bap4;
  for (int ch = 0; ch < kAc3Channels; ++ch) {
    const UCHAR* bap = c.bap[ch];
    const UCHAR* exps = c.exps[ch];
    const double* coefficients = c.coefficients[ch];
    int16_t* mantissa = c.mantissa[ch];
    for (int bin = 0; bin < ChannelEnd(ch); ++bin) {
      const int b = bap[bin];
      int16_t& slot = mantissa[bin];
      const double m = coefficients[bin] * kPowersOfTwo[exps[bin]];  // exact, as ldexp
      const int16_t code = QuantizeMantissa(m, kQuantizers.bap[b]);
      if (b == 1) {
        bap1.Add(slot, code);
      } else if (b == 2) {
        bap2.Add(slot, code);
      } else if (b == 4) {
        bap4.Add(slot, code);
      } else {
        slot = code;
      }
    }
  }
  bap1.Finish();
  bap2.Finish();
  bap4.Finish();
}

// Field width of each bap's mantissa, for a value >= 0 and for -1: a group
// of bap 1 (5 bits), 2 or 4 (7 bits) is sent at its first member, the other
// members (-1) send nothing.
constexpr UCHAR kMantissaWidth[16][2] = {{0, 0},  {5, 0},   {7, 0},   {3, 3},   {7, 0},   {4, 4},
                                         {5, 5},  {6, 6},   {7, 7},   {8, 8},   {9, 9},   {10, 10},
                                         {11, 11}, {12, 12}, {14, 14}, {16, 16}};

// The mantissas go through a wider accumulator than PutBits' and without a
// branch per value: every value leaves the word its bits complete (or a word
// that a later value replaces) in a channel's staging row, whose completed
// words then go out. The words and the writer's state are those PutBits leaves.
void WriteMantissas(CAc3EncoderCore& c) {
  uint64_t accumulator = c.bitAccumulator;  // bits above `count` are stale and never read
  ULONG count = c.bitCount;
  for (int ch = 0; ch < kAc3Channels; ++ch) {
    USHORT staged[kAc3FullBandBins + 1];  // a value completes at most one word
    ULONG completed = 0;
    const UCHAR* bap = c.bap[ch];
    const int16_t* mantissa = c.mantissa[ch];
    for (int bin = 0; bin < ChannelEnd(ch); ++bin) {
      const int16_t v = mantissa[bin];
      const ULONG width = kMantissaWidth[bap[bin]][v < 0 ? 1 : 0];
      accumulator = (accumulator << width) | (static_cast<uint16_t>(v) & ((1u << width) - 1));
      count += width;                  // below 32
      const ULONG full = count >> 4;   // 0 or 1
      count -= full << 4;
      staged[completed] = static_cast<USHORT>(accumulator >> count);
      completed += full;
    }
    for (ULONG i = 0; i < completed; ++i) {
      if (c.wordsWritten < kAc3FrameWords) {
        UCHAR* p = c.params.output + 2 * c.wordsWritten;
        p[0] = static_cast<UCHAR>(staged[i] & 0xFF);
        p[1] = static_cast<UCHAR>(staged[i] >> 8);
      }
      ++c.wordsWritten;
    }
  }
  c.bitAccumulator = static_cast<ULONG>(accumulator & ((1u << count) - 1));
  c.bitCount = count;
}

void WriteHeader(CAc3EncoderCore& c, int dialnorm) {
  PutBits(c, 0x0B77, 16);  // syncword
  PutBits(c, 0, 16);       // crc1, set after block 3
  PutBits(c, 0, 2);        // fscod: 48 kHz
  PutBits(c, 36, 6);       // frmsizecod: 640 kbit/s
  PutBits(c, 4, 5);        // bsid
  PutBits(c, 0, 3);        // bsmod
  PutBits(c, 7, 3);        // acmod 3/2
  PutBits(c, 0, 2);        // cmixlev
  PutBits(c, 0, 2);        // surmixlev
  PutBits(c, 1, 1);        // lfeon
  PutBits(c, dialnorm, 5);
  PutBits(c, 0, 1);  // compre
  PutBits(c, 0, 1);  // langcode
  PutBits(c, 0, 1);  // audprodie
  PutBits(c, 0, 1);  // copyrightb
  PutBits(c, 1, 1);  // origbs
  PutBits(c, 0, 1);  // timecod1e
  PutBits(c, 0, 1);  // timecod2e
  PutBits(c, 0, 1);  // addbsie
}

// Side information of one block, in bits, up to and including skiple.
LONG SideBits(const CAc3EncoderCore& c, ULONG block) {
  LONG bits = 5 + 5 + 1;                  // blksw, dithflag, dynrnge
  bits += block == 0 ? 2 : 1;             // cplstre (and cplinu)
  bits += 2 * kAc3FullBandChannels + 1;   // chexpstr, lfeexpstr
  bits += 6 * kAc3FullBandChannels;       // chbwcod
  for (int ch = 0; ch < kAc3FullBandChannels; ++ch) bits += 4 + 7 * c.groupCount[ch] + 2;
  bits += 4 + 7 * c.groupCount[kAc3Lfe];
  bits += 1 + (block == 0 ? 11 : 0);                         // baie and parameters
  bits += 1 + 6 + 7 * kAc3FullBandChannels + 7;              // snroffste, offsets, fast gains
  bits += 1 + 1;                                             // deltbaie, skiple
  return bits;
}

void WriteAudioBlock(CAc3EncoderCore& c, ULONG block, ULONG skiple, ULONG skipl) {
  for (int ch = 0; ch < kAc3FullBandChannels; ++ch) PutBits(c, c.blksw[ch], 1);
  for (int ch = 0; ch < kAc3FullBandChannels; ++ch) PutBits(c, c.dithflag[ch], 1);
  PutBits(c, 0, 1);  // dynrnge
  if (block == 0) {
    PutBits(c, 1, 1);  // cplstre
    PutBits(c, 0, 1);  // cplinu
  } else {
    PutBits(c, 0, 1);
  }
  for (int ch = 0; ch < kAc3FullBandChannels; ++ch) PutBits(c, c.expstr[ch], 2);
  PutBits(c, 1, 1);  // lfeexpstr D15
  for (int ch = 0; ch < kAc3FullBandChannels; ++ch) PutBits(c, kChbwcod, 6);
  for (int ch = 0; ch < kAc3FullBandChannels; ++ch) {
    PutBits(c, c.groupedExps[ch][0], 4);
    for (int g = 0; g < c.groupCount[ch]; ++g) PutBits(c, c.groupedExps[ch][1 + g], 7);
    PutBits(c, 0, 2);  // gainrng
  }
  PutBits(c, c.groupedExps[kAc3Lfe][0], 4);
  for (int g = 0; g < c.groupCount[kAc3Lfe]; ++g) PutBits(c, c.groupedExps[kAc3Lfe][1 + g], 7);
  if (block == 0) {
    PutBits(c, 1, 1);  // baie
    PutBits(c, kSdcycod, 2);
    PutBits(c, kFdcycod, 2);
    PutBits(c, kSgaincod, 2);
    PutBits(c, kDbpbcod, 2);
    PutBits(c, kFloorcod, 3);
  } else {
    PutBits(c, 0, 1);
  }
  PutBits(c, 1, 1);  // snroffste
  PutBits(c, c.csnroffst, 6);
  for (int ch = 0; ch < kAc3Channels; ++ch) {
    PutBits(c, c.fsnroffst, 4);
    PutBits(c, kFgaincod, 3);
  }
  PutBits(c, 0, 1);  // deltbaie
  PutBits(c, skiple, 1);
  if (skiple) {
    PutBits(c, skipl, 9);
    PutZeros(c, 8 * skipl);
  }
  WriteMantissas(c);
}

// The DC-blocking pre-filter of every channel, channel ch into y[ch] (zeros
// for an absent channel, whose state stays as it was). Each channel's
// recursion is a chain of dependent steps; running the channels side by
// side lets the chains overlap (each channel's arithmetic is unchanged).
void Prefilter(CAc3EncoderCore& c, double* const* y) {
  const double* in[kAc3Channels];
  ULONG stride[kAc3Channels];
  double state[kAc3Channels];
  double* out[kAc3Channels];
  int channel[kAc3Channels];
  int count = 0;
  for (int ch = 0; ch < kAc3Channels; ++ch) {
    const Ac3ChannelEntry& entry = c.params.channels[ch];
    if (entry.samples == nullptr || entry.stride == 0) {
      std::fill(y[ch], y[ch] + kAc3BlockFrames, 0.0);
      continue;
    }
    in[count] = entry.samples;
    stride[count] = entry.stride;
    state[count] = c.prefilter[ch];
    out[count] = y[ch];
    channel[count] = ch;
    ++count;
  }
  for (ULONG n = 0; n < kAc3BlockFrames; ++n) {
    for (int k = 0; k < count; ++k) {
      const double v = kPrefilterGain * in[k][n * stride[k]] - state[k];
      out[k][n] = v;
      state[k] += kPrefilterLeak * v;
    }
  }
  for (int k = 0; k < count; ++k) c.prefilter[channel[k]] = state[k];
}

// Transient detection, strategies and the transform of one channel whose
// filtered block is y (peaks: its high-passed quarters, full-band only).
void AnalyseChannel(CAc3EncoderCore& c, int ch, ULONG block, double* y, const double* peaks) {
  bool shortBlocks = false;
  if (ch != kAc3Lfe) {
    bool strict = false, loose = false;
    DetectTransient(c, ch, y, peaks, &strict, &loose);
    c.blksw[ch] = strict ? 1 : 0;
    c.dithflag[ch] = (c.blksw[ch] || c.previousBlksw[ch]) ? 0 : 1;
    c.previousBlksw[ch] = c.blksw[ch];
    const bool d45 = strict || (block > 0 && c.strategyHistory[ch]) || loose;
    c.expstr[ch] = d45 ? 3 : 2;
    shortBlocks = strict;
  }
  Ac3ForwardTransform(y, c.overlap[ch], shortBlocks, c.fft64, c.fft128, c.fftScratch, c.fftWork,
                      c.coefficients[ch]);
}

}  // namespace

void Ac3ForwardTransform(const double* x, double* overlap, bool shortBlocks, const IppsFFTSpec_C_64fc* fft64,
                         const IppsFFTSpec_C_64fc* fft128, Ipp64fc* scratch, Ipp8u* work, double* coefficients) {
  // The current block is the falling half of the window; folded, it is the
  // first half of the DCT-IV input. The previous block (rising half) left its
  // fold in `overlap`.
  double u[256];
  for (int n = 0; n < 128; ++n) {
    u[n] = -x[127 - n] * ac3::window[128 + n] - x[128 + n] * ac3::window[127 - n];
  }
  if (shortBlocks) {
    NegatedScaledDct4(overlap, 128, fft64, scratch, work, coefficients, 2);
    NegatedScaledDct4(u, 128, fft64, scratch, work, coefficients + 1, 2);
  } else {
    std::copy(overlap, overlap + 128, u + 128);
    NegatedScaledDct4(u, 256, fft128, scratch, work, coefficients, 1);
  }
  for (int n = 0; n < 128; ++n) overlap[n] = x[n] * ac3::window[n] - x[255 - n] * ac3::window[255 - n];
}

NTSTATUS CAc3EncoderCore::Create() {
  currentBurst = 1;
  fft64 = nullptr;
  fft128 = nullptr;
  lfeFilter = nullptr;
  for (auto& f : transientFilter) f = nullptr;
  params.blockNumber = 0;
  SignalKitInitialize();
  GetTwiddles();
  GetCrcTables();
  bool ok = ippsFFTInitAlloc_C_64fc(&fft64, 6, IPP_FFT_DIV_FWD_BY_N, ippAlgHintAccurate) == ippStsNoErr &&
            ippsFFTInitAlloc_C_64fc(&fft128, 7, IPP_FFT_DIV_FWD_BY_N, ippAlgHintAccurate) == ippStsNoErr;
  // The five transient high-pass states and the LFE low-pass state are made
  // here, with the transforms, rather than on the first block: the coded
  // output is the same, and the block path never allocates (nor fails half
  // way through a frame for want of memory).
  for (int ch = 0; ok && ch < kAc3FullBandChannels; ++ch) {
    ok = ippsIIRInitAlloc_BiQuad_64f(&transientFilter[ch], kTransientHighPass, 2, nullptr) == ippStsNoErr;
  }
  ok = ok && ippsIIRInitAlloc_BiQuad_64f(&lfeFilter, kLfeLowPass, 4, nullptr) == ippStsNoErr;
  int workBytes = 0;
  ok = ok && ippsFFTGetBufSize_C_64fc(fft128, &workBytes) == ippStsNoErr &&
       workBytes <= static_cast<int>(sizeof(fftWork));
  if (!ok) {
    ReleaseKitObjects();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

void CAc3EncoderCore::ReleaseKitObjects() {
  for (auto& f : transientFilter) {
    if (f != nullptr) ippsIIRFree_64f(f);
    f = nullptr;
  }
  if (lfeFilter != nullptr) ippsIIRFree_64f(lfeFilter);
  lfeFilter = nullptr;
  if (fft64 != nullptr) ippsFFTFree_C_64fc(fft64);
  if (fft128 != nullptr) ippsFFTFree_C_64fc(fft128);
  fft64 = nullptr;
  fft128 = nullptr;
}

void CAc3EncoderCore::Free() {
  ReleaseKitObjects();
  ExFreePool(this);
}

ULONG CAc3EncoderCore::EncodeBlock() {
  const ULONG block = params.blockNumber;
  if (block >= kAc3BlocksPerFrame || params.output == nullptr) return params.frameWords;
  const ULONG words = CodeBlock(block);
  params.blockNumber = (block + 1) % kAc3BlocksPerFrame;
  return words;
}

ULONG CAc3EncoderCore::CodeBlock(ULONG block) {
  if (block == 0) {
    if (!firstFrameDone) {
      // The record starts zeroed; say so for the states that must start at rest.
      std::fill(&overlap[0][0], &overlap[0][0] + kAc3Channels * 128, 0.0);
      std::fill(prefilter, prefilter + kAc3Channels, 0.0);
      std::fill(energy, energy + kAc3FullBandChannels, 0.0);
      std::fill(previousEnergy, previousEnergy + kAc3FullBandChannels, 0.0);
      std::fill(previousBlksw, previousBlksw + kAc3FullBandChannels, 0);
      std::fill(strategyHistory, strategyHistory + kAc3FullBandChannels, 0);
      firstFrameDone = 1;
    }
    const int acmod = params.modeWord & 7;
    const int lfeon = (params.modeWord >> 3) & 1;
    const int fscod = (params.modeWord >> 12) & 3;
    const int dsurmod = (params.serviceWord >> 5) & 3;
    const int dialnorm = params.serviceWord & 31;
    const int bandwidth = (params.serviceWord >> 7) & 15;
    errorState = (acmod != 7 || lfeon != 1 || fscod != 0 || dsurmod != 0 || dialnorm != 31 || bandwidth != 9) ? 1 : 0;
    bitAccumulator = 0;
    bitCount = 0;
    wordsWritten = 0;
    carry = 0;
    const LONG available = kAc3FrameWords * 16 - kHeaderBits - kFrameEndBits;
    const LONG perBlock = (available - kBlock3Extra) / 6;
    const LONG extra = available - kBlock3Extra - 6 * perBlock;
    for (ULONG b = 0; b < kAc3BlocksPerFrame; ++b) {
      blockBudget[b] = perBlock + (static_cast<LONG>(b) < extra ? 1 : 0) + (b == 3 ? kBlock3Extra : 0);
    }
  }
  if (errorState) return params.frameWords;

  // Until its own transform fills it, a channel's coefficient row holds its
  // pre-filtered block; the analysis reads it from the work area.
  double* const prefiltered[kAc3Channels] = {work,            coefficients[1], coefficients[2],
                                             coefficients[3], coefficients[4], coefficients[5]};
  Prefilter(*this, prefiltered);
  double peaks[kAc3FullBandChannels][4];
  RunBlockFilters(*this, prefiltered, peaks);
  for (int ch = 0; ch < kAc3Channels; ++ch) {
    if (ch > 0) std::copy(prefiltered[ch], prefiltered[ch] + kAc3BlockFrames, work);
    AnalyseChannel(*this, ch, block, work, ch == kAc3Lfe ? nullptr : peaks[ch]);
  }

  const Ac3BitAllocParams ba = Ac3BitAllocParamsFromCodes(kSdcycod, kFdcycod, kSgaincod, kDbpbcod, kFloorcod);
  const int fgain = ac3::fastgain[kFgaincod];
  for (int ch = 0; ch < kAc3Channels; ++ch) {
    const int end = ChannelEnd(ch);
    for (int bin = 0; bin < end; ++bin) exps[ch][bin] = static_cast<UCHAR>(ExponentOf(coefficients[ch][bin]));
    // The group size is fixed per call, so each form's member loops unroll.
    const int groups = ch == kAc3Lfe   ? ProcessExponents<1>(exps[ch], end, groupedExps[ch])
                       : expstr[ch] == 3 ? ProcessExponents<4>(exps[ch], end, groupedExps[ch])
                                         : ProcessExponents<2>(exps[ch], end, groupedExps[ch]);
    groupCount[ch] = static_cast<UCHAR>(groups);
    Ac3ComputePsd(exps[ch], 0, end, psd[ch], bndpsd[ch]);
    Ac3ComputeMask(ba, bndpsd[ch], 0, end, fgain, mask[ch]);
    Ac3SpreadMask(ba, mask[ch], 0, end, binMask + ch * kAc3SpreadRow);
  }

  if (block == 0) WriteHeader(*this, params.serviceWord & 31);

  const LONG budget = blockBudget[block] + carry - SideBits(*this, block);
  LONG mantissaBits = 0;
  const int u = SearchSnrOffset(*this, ba, budget, block, &mantissaBits);
  ApplySnrOffset(*this, ba, u);
  csnroffst = static_cast<ULONG>(u) / 16;
  fsnroffst = static_cast<ULONG>(u) % 16;
  Quantize(*this);

  LONG leftover = budget - mantissaBits;
  ULONG skiple = 0, skipl = 0;
  if (leftover >= 9) {
    skiple = 1;
    skipl = std::min<ULONG>(static_cast<ULONG>(leftover - 9) / 8, 511);
    leftover -= 9 + 8 * static_cast<LONG>(skipl);
  }
  WriteAudioBlock(*this, block, skiple, skipl);
  carry = leftover;

  UCHAR* frame = params.output;
  if (block == 3) {
    WriteWord(frame, 1, 0);
    WriteWord(frame, 1, LeadingCrc(CrcWords(frame, 1, kCrc1Words - 1)));
  }
  if (block == 5) {
    PutZeros(*this, static_cast<ULONG>(std::max<LONG>(carry, 0)));
    PutBits(*this, 0, 1);   // auxdatae
    PutBits(*this, 0, 1);   // crcrsv
    PutBits(*this, 0, 16);  // crc2
    carry = 0;
    WriteWord(frame, kAc3FrameWords - 1, CrcWords(frame, kCrc1Words, kAc3FrameWords - kCrc1Words - 1));
  } else {
    std::copy(energy, energy + kAc3FullBandChannels, previousEnergy);
    std::copy(blksw, blksw + kAc3FullBandChannels, strategyHistory);
  }
  return std::min<ULONG>(wordsWritten, kAc3FrameWords);
}
