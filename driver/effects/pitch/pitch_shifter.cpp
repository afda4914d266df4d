// CPitchShifter: resampler, overlap-search splicer and output ring. Every
// channel is resampled at one position and spliced with the lag found on
// channel 0, so the channels stay aligned sample for sample.
#include "driver/effects/pitch/pitch_shifter.h"

#include <cstring>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/engine_settings.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

// 2^(shift / 12) in 16.16, index shift + 12.
constexpr ULONG kSemitoneRatio[2 * CPitchShifter::kMaxShift + 1] = {
    32768, 34717, 36781, 38968,  41285,  43740,  46341,  49097,  52016,
    55109, 58386, 61858, 65536,  69433,  73562,  77936,  82570,  87480,
    92682, 98193, 104032, 110218, 116772, 123716, 131072};

constexpr ULONG kUnitRatio = 65536;
constexpr ULONG kUnitInverse = 32768;  // Q15
// Larger pieces would not fit the 16-bit integer part of the resampler position.
constexpr ULONG kMaxBlockFrames = 4096;

LONG ClampShift(LONG semitones) {
  if (semitones > CPitchShifter::kMaxShift) return CPitchShifter::kMaxShift;
  if (semitones < -CPitchShifter::kMaxShift) return -CPitchShifter::kMaxShift;
  return semitones;
}

SHORT FloatToSample(float v) {
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  if (v != v) return 0;  // NaN from upstream must not reach the integer conversion
  return static_cast<SHORT>(static_cast<LONG>(v));
}

// The integer part of a 16.16 position, its high 16 bits read as signed.
LONG IntegerPart(ULONG position) { return static_cast<SHORT>(static_cast<USHORT>(position >> 16)); }

}  // namespace

CPitchShifter::CPitchShifter(CWdmDriverContext* owner)
    : buffer(nullptr),
      input{},
      work{},
      output{},
      lastOutput{},
      channels(0),
      blockFrames(0),
      workCapacity(0),
      outputCapacity(0),
      totalSamples(0),
      initialised(0),
      phase(0),
      inputFrames(0),
      workFill(0),
      outputFill(0),
      appliedShift(0),
      requestedShift(0),
      ratio(kUnitRatio),
      inverseRatio(kUnitInverse),
      minLag(0),
      maxLag(0),
      spliceLength(0),
      lag(0),
      remaining(0),
      owner(owner),
      searches(0) {}

CPitchShifter::~CPitchShifter() { Free(); }

int CPitchShifter::Init(ULONG channelCount, ULONG frames, ULONG mode) {
  if (channelCount != 2 && channelCount != 4 && channelCount != 6 && channelCount != 8) return 0;
  if (initialised) return 1;
  if (frames == 0 || frames > kMaxBlockFrames) return 0;

  const ULONG lagLow = mode == 1 ? 500 : 300;
  const ULONG lagHigh = mode == 1 ? 750 : 450;
  const ULONG work2 = 2 * (lagHigh + frames);
  // The ring starts half full. A splice waits for two longest periods of
  // resampled input; at +12 they take twice as long as their own length to
  // arrive, and a half ring of only maxLag + blockFrames ran dry before the
  // first splice (and before every one at a steep up-shift), holding a
  // sample for up to a second. Half a ring of 2 x maxLag + blockFrames
  // covers the wait at every shift.
  const ULONG out4 = 4 * (2 * lagHigh + frames);
  const ULONG total = channelCount * (2 + frames + work2 + out4);
  auto* memory = static_cast<SHORT*>(AlignedPoolAlloc(static_cast<SIZE_T>(total) * sizeof(SHORT)));
  if (memory == nullptr) return 0;

  buffer = memory;
  channels = channelCount;
  blockFrames = frames;
  minLag = lagLow;
  maxLag = lagHigh;
  workCapacity = work2;
  outputCapacity = out4;
  totalSamples = total;
  SHORT* area = buffer;
  for (ULONG c = 0; c < kMaxChannels; ++c) {
    if (c >= channels) {
      input[c] = work[c] = output[c] = nullptr;
      continue;
    }
    input[c] = area + 2;  // the two samples before it carry the previous block's tail
    work[c] = input[c] + blockFrames;
    output[c] = work[c] + workCapacity;
    area = output[c] + outputCapacity;
  }
  initialised = 1;
  std::memset(buffer, 0, static_cast<size_t>(totalSamples) * sizeof(SHORT));
  std::memset(lastOutput, 0, sizeof(lastOutput));

  phase = 0;
  inputFrames = 0;
  workFill = 0;
  // The ring starts half full of silence: that is the shifter's latency,
  // 2 x (2 x maxLag + blockFrames) frames.
  outputFill = static_cast<LONG>(outputCapacity / 2);
  remaining = 0;
  appliedShift = 0;
  lag = 600;
  ratio = kUnitRatio;
  inverseRatio = kUnitInverse;
  if (owner != nullptr && owner->Settings != nullptr) {
    requestedShift.store(ClampShift(LoadWord(owner->Settings->KeyShiftLevel)), std::memory_order_relaxed);
  }
  return 1;
}

void CPitchShifter::SetShift(LONG semitones) {
  requestedShift.store(ClampShift(semitones), std::memory_order_relaxed);
}

void CPitchShifter::Free() {
  AlignedPoolFree(buffer);
  buffer = nullptr;
  // A later Init must allocate again rather than run on a freed buffer.
  initialised = 0;
}

ULONG CPitchShifter::ProcessFloat(float* const* planes, ULONG frames) {
  if (!initialised || planes == nullptr) return 0;
  for (ULONG done = 0; done < frames;) {
    const ULONG n = frames - done < blockFrames ? frames - done : blockFrames;
    for (ULONG c = 0; c < channels; ++c) {
      const float* src = planes[c] + done;
      SHORT* x = input[c];
      for (ULONG i = 0; i < n; ++i) x[i] = FloatToSample(src[i]);
    }
    inputFrames = static_cast<LONG>(n);
    ProcessPiece(n);
    const ULONG ready = static_cast<ULONG>(outputFill) < n ? static_cast<ULONG>(outputFill) : n;
    for (ULONG c = 0; c < channels; ++c) {
      float* dst = planes[c] + done;
      const SHORT* ring = output[c];
      for (ULONG i = 0; i < ready; ++i) dst[i] = static_cast<float>(ring[i]);
      if (ready > 0) lastOutput[c] = ring[ready - 1];
      // A short ring (an up-shift still waiting for its first splice) holds
      // the last sample given out, so the gap starts without a step.
      for (ULONG i = ready; i < n; ++i) dst[i] = static_cast<float>(lastOutput[c]);
      dst[0] += 1.0e-12f;
      std::memmove(output[c], output[c] + ready, static_cast<size_t>(outputFill - ready) * sizeof(SHORT));
    }
    outputFill -= static_cast<LONG>(ready);
    done += n;
  }
  return frames;
}

ULONG CPitchShifter::Process16(SHORT* const* planes, ULONG frames) {
  if (!initialised || planes == nullptr) return 0;
  for (ULONG done = 0; done < frames;) {
    const ULONG n = frames - done < blockFrames ? frames - done : blockFrames;
    for (ULONG c = 0; c < channels; ++c) std::memcpy(input[c], planes[c] + done, n * sizeof(SHORT));
    inputFrames = static_cast<LONG>(n);
    ProcessPiece(n);
    const ULONG ready = static_cast<ULONG>(outputFill) < n ? static_cast<ULONG>(outputFill) : n;
    for (ULONG c = 0; c < channels; ++c) {
      SHORT* dst = planes[c] + done;
      std::memcpy(dst, output[c], ready * sizeof(SHORT));
      if (ready > 0) lastOutput[c] = output[c][ready - 1];
      for (ULONG i = ready; i < n; ++i) dst[i] = lastOutput[c];
      std::memmove(output[c], output[c] + ready, static_cast<size_t>(outputFill - ready) * sizeof(SHORT));
    }
    outputFill -= static_cast<LONG>(ready);
    done += n;
  }
  return frames;
}

void CPitchShifter::ProcessPiece(ULONG frames) {
  UpdateShift();
  if (frames == 0) return;
  Resample();
  if (appliedShift == 0) {
    SpliceShift0();
  } else {
    Splice();
  }
}

void CPitchShifter::UpdateShift() {
  const LONG requested = requestedShift.load(std::memory_order_relaxed);
  if (requested == appliedShift) return;
  // A splice cycle under way finishes under the new values; nothing is reset.
  appliedShift = requested;
  ratio = kSemitoneRatio[appliedShift + kMaxShift];
  inverseRatio = static_cast<ULONG>(2147483648u / ratio);
}

void CPitchShifter::Resample() {
  const LONG n = inputFrames;
  LONG i = IntegerPart(phase);
  while (i < n - 1) {
    const LONG f = static_cast<LONG>(phase & 0xFFFF);
    // A full work area would mean the splicer fell behind; the sample is
    // dropped rather than written past the area (cannot happen with the
    // capacities Init sets).
    if (static_cast<ULONG>(workFill) < workCapacity) {
      for (ULONG c = 0; c < channels; ++c) {
        const SHORT* x = input[c];
        const LONG v = (x[i] * (65536 - f) + x[i + 1] * f) >> 16;
        work[c][workFill] = static_cast<SHORT>(v);
      }
      ++workFill;
    }
    phase += ratio;
    i = IntegerPart(phase);
  }
  for (ULONG c = 0; c < channels; ++c) {
    SHORT* x = input[c];
    x[-2] = x[n - 2];
    x[-1] = x[n - 1];
  }
  const USHORT next = static_cast<USHORT>(static_cast<USHORT>(phase >> 16) - static_cast<USHORT>(n));
  phase = (static_cast<ULONG>(next) << 16) | (phase & 0xFFFF);
}

void CPitchShifter::SpliceShift0() {
  const LONG space = static_cast<LONG>(FreeOutput());
  const LONG m = workFill < space ? workFill : space;
  for (ULONG c = 0; c < channels; ++c) {
    std::memcpy(output[c] + outputFill, work[c], static_cast<size_t>(m) * sizeof(SHORT));
    std::memmove(work[c], work[c] + m, static_cast<size_t>(workFill - m) * sizeof(SHORT));
  }
  workFill -= m;
  outputFill += m;
}

void CPitchShifter::Splice() {
  LONG p = 0;
  const LONG window = static_cast<LONG>(2 * maxLag);
  while (workFill - p >= window || (p < workFill && remaining > 0)) {
    if (remaining == 0) {
      const ULONG L = FindLag(static_cast<ULONG>(p));
      lag = L;
      ++searches;
      if (appliedShift < 0) {
        // Pitch down: the resampler made too many samples; drop one period.
        spliceLength = (L * 32768u) / (inverseRatio - 32768u);
        const ULONG space = FreeOutput();
        AppendCrossfade(static_cast<ULONG>(p), L, L < space ? L : space, true);
        p += static_cast<LONG>(2 * L);
      } else {
        // Pitch up: too few samples; play one period twice.
        spliceLength = (inverseRatio * L) / (32768u - inverseRatio);
        ULONG space = FreeOutput();
        AppendCopy(static_cast<ULONG>(p), L < space ? L : space);
        space = FreeOutput();
        AppendCrossfade(static_cast<ULONG>(p), L, L < space ? L : space, false);
        p += static_cast<LONG>(L);
      }
      remaining = spliceLength - L;
    }
    const ULONG left = static_cast<ULONG>(workFill - p);
    const ULONG c = remaining < left ? remaining : left;
    const ULONG space = FreeOutput();
    AppendCopy(static_cast<ULONG>(p), c < space ? c : space);
    remaining -= c;
    p += static_cast<LONG>(c);
  }
  for (ULONG c = 0; c < channels; ++c) {
    std::memmove(work[c], work[c] + p, static_cast<size_t>(workFill - p) * sizeof(SHORT));
  }
  workFill -= p;
}

ULONG CPitchShifter::FindLag(ULONG p) const {
  const SHORT* w = work[0] + p;
  float best = 1.0e38f;
  ULONG bestLag = minLag;
  for (ULONG L = minLag; L <= maxLag; L += 2) {
    float sum = 0.0f;
    for (ULONG k = 0; k < L; ++k) {
      const float d = static_cast<float>(w[k] - w[k + L]);
      sum += d * d;
    }
    const float e = sum / static_cast<float>(L);
    // Strictly smaller only: ties keep the shorter lag.
    if (e < best) {
      best = e;
      bestLag = L;
    }
  }
  return bestLag;
}

void CPitchShifter::AppendCrossfade(ULONG p, ULONG length, ULONG count, bool intoSecond) {
  const LONG L = static_cast<LONG>(length);
  for (ULONG c = 0; c < channels; ++c) {
    const SHORT* w = work[c] + p;
    SHORT* out = output[c] + outputFill;
    for (LONG j = 0; j < static_cast<LONG>(count); ++j) {
      const LONG first = w[j];
      const LONG second = w[L + j];
      const LONG mixed = intoSecond ? (second * j + first * (L - 1 - j)) / (L - 1)
                                    : (second * (L - 1 - j) + first * j) / (L - 1);
      out[j] = static_cast<SHORT>(mixed);
    }
  }
  outputFill += static_cast<LONG>(count);
}

void CPitchShifter::AppendCopy(ULONG p, ULONG count) {
  for (ULONG c = 0; c < channels; ++c) {
    std::memcpy(output[c] + outputFill, work[c] + p, static_cast<size_t>(count) * sizeof(SHORT));
  }
  outputFill += static_cast<LONG>(count);
}
