// CFxNode and CFxDelayNode: the reverb network's configuration, its parameter
// update from the reverb unit's block and the per-block processing.
#include "driver/engine/reverb_network_node.h"

#include <cmath>
#include <cstring>
#include <new>

#include "driver/engine/spin_guard.h"
#include "driver/engine/system_time_seed.h"

namespace {

// Calls op(dst index, src index) for n frames read from a ring of length len
// starting at pos, in at most two runs so the inner loops stay plain.
template <typename Op>
inline void ForRun(ULONG pos, ULONG n, ULONG len, Op op) {
  ULONG first = len - pos;
  if (first > n) first = n;
  for (ULONG i = 0; i < first; ++i) op(i, pos + i);
  for (ULONG i = first; i < n; ++i) op(i, i - first);
}

inline ULONG Advance(ULONG pos, ULONG n, ULONG len) {
  pos += n;
  while (pos >= len) pos -= len;
  return pos;
}

// Jitter factor 1 + j for one rand() draw: 0.95..1.05.
inline float Jitter(int r) { return static_cast<float>(2 * r - 32767) * 0.05f / 32767.0f; }

// (base - delay) reduced into 0..len-1, then down to a multiple of `align`.
inline ULONG PositionBehind(LONGLONG base, LONGLONG delay, ULONG len, ULONG align) {
  LONGLONG p = (base - delay) % static_cast<LONGLONG>(len);
  if (p < 0) p += len;
  return static_cast<ULONG>(p) & ~(align - 1);
}

// Mask bits the node takes; the others (RoomHF, HF decay limit,
// AirAbsorptionHF, HFReference, preset flags) stay set for the unit.
constexpr ULONG kNodeHandledBits = 0x1 | 0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x4000 |
                                   0x8000 | kReverbResetBit0 | kReverbResetBit1;

}  // namespace

// ---- CFxNode ------------------------------------------------------------------------------

CFxNode::CFxNode() = default;
CFxNode::~CFxNode() = default;

ULONG CFxNode::Configure(ULONG rate, ULONG mode, ULONG block) {
  if (rate == 0 || block == 0 || block > rate) return 5;
  Rate = rate;
  Mode = mode;
  BlockFrames = block;
  LineCount = 4;
  RingLength = LineLength = block * (rate / block);
  LineWritePos = 0;
  srand(SystemTimeSeed());
  return 0;
}

void CFxNode::Close() { Reset(); }

void CFxNode::SetParams(const ReverbParamBlock*, ULONG*) {}

void CFxNode::Reset() {
  Rate = Mode = BlockFrames = LineCount = 0;
  TailBlocks = TailCount = 0;
  RingLength = WritePos = LineLength = 0;
  std::memset(TapA, 0, sizeof(TapA));
  std::memset(TapB, 0, sizeof(TapB));
  std::memset(LateTap, 0, sizeof(LateTap));
  LineWritePos = 0;
  std::memset(LineReadPos, 0, sizeof(LineReadPos));
}

ULONG CFxNode::ProcessBlock(const float*, const float*, ULONG, float*, float*, float*, float*, ULONG) { return 0; }

// ---- CFxDelayNode -----------------------------------------------------------------------------

CFxDelayNode::CFxDelayNode() { KeInitializeSpinLock(&m_StageLock); }

CFxDelayNode::~CFxDelayNode() { Close(); }

CFxDelayNode* CFxDelayNode::Create() { return new CFxDelayNode(); }

ULONG CFxDelayNode::Configure(ULONG rate, ULONG mode, ULONG block) {
  Close();
  const ULONG result = CFxNode::Configure(rate, mode, block);
  if (result != 0) return result;
  const SIZE_T ringBytes = static_cast<SIZE_T>(RingLength) * 2 * sizeof(float);
  RingL = static_cast<float*>(AlignedPoolAlloc(ringBytes));
  Lines = static_cast<Line*>(AlignedPoolAlloc(sizeof(Line) * 4));
  // Cleared before anything can fail, so a failed set-up frees only what it got.
  if (Lines != nullptr) std::memset(Lines, 0, sizeof(Line) * 4);
  if (RingL == nullptr || Lines == nullptr) {
    Close();
    return 5;
  }
  std::memset(RingL, 0, ringBytes);
  RingR = RingL + RingLength;
  for (ULONG i = 0; i < 4; ++i) {
    Lines[i].DelayLine = static_cast<float*>(AlignedPoolAlloc(static_cast<SIZE_T>(LineLength) * sizeof(float)));
    Lines[i].LineOut = static_cast<float*>(AlignedPoolAlloc(static_cast<SIZE_T>(BlockFrames) * sizeof(float)));
    if (Lines[i].DelayLine == nullptr || Lines[i].LineOut == nullptr) {
      Close();
      return 5;
    }
    std::memset(Lines[i].DelayLine, 0, static_cast<SIZE_T>(LineLength) * sizeof(float));
    std::memset(Lines[i].LineOut, 0, static_cast<SIZE_T>(BlockFrames) * sizeof(float));
  }
  return 0;
}

void CFxDelayNode::Close() { Reset(); }

// Frees what the node holds before clearing the pointers, so a reset never
// leaks the lines.
void CFxDelayNode::Reset() {
  if (Lines != nullptr) {
    for (ULONG i = 0; i < 4; ++i) {
      AlignedPoolFree(Lines[i].LineOut);
      AlignedPoolFree(Lines[i].DelayLine);
    }
    AlignedPoolFree(Lines);
  }
  AlignedPoolFree(RingL);
  Lines = nullptr;
  RingL = RingR = nullptr;
  MixSelf = MixOther = 0.0f;
  std::memset(&Params, 0, sizeof(Params));
  m_StagedMask = 0;
  m_StagePending.store(0, std::memory_order_release);
  CFxNode::Reset();
}

// The unit may hand its block over from the property path while a block runs
// on the render path: the words are staged here and taken at the start of the
// next block, on the render path.
void CFxDelayNode::SetParams(const ReverbParamBlock* block, ULONG* mask) {
  if (block == nullptr || mask == nullptr) return;
  {
    CSpinGuard guard(&m_StageLock);
    m_Staged = *block;
    m_StagedMask |= *mask;
    m_StagePending.store(1, std::memory_order_release);
  }
  *mask &= ~kNodeHandledBits;
}

void CFxDelayNode::TakeStaged() {
  if (m_StagePending.load(std::memory_order_acquire) == 0) return;
  ULONG mask;
  {
    CSpinGuard guard(&m_StageLock, true);
    if (!guard.Held()) return;  // next block
    Params = m_Staged;
    mask = m_StagedMask;
    m_StagedMask = 0;
    m_StagePending.store(0, std::memory_order_release);
  }
  ApplyParams(mask);
}

void CFxDelayNode::ApplyParams(ULONG mask) {
  if (Lines == nullptr || RingLength == 0) return;
  const ReverbParamBlock& p = Params;
  const ULONG u = Rate * 4 / 44100;
  // 1. A reset counts as a Room change; RoomRolloffFactor is not the node's.
  if (mask & kReverbResetBit0) mask |= 0x1;
  mask &= ~(kReverbResetBit0 | 0x4);
  // 2. Tail length from the decay time (the longer HF decay when it is longer).
  if (mask & (0x8 | 0x10)) {
    // A NaN, infinite or negative decay would make a tail count that
    // overflows the integer (or is negative): no tail, and at most 1e6 blocks.
    const float decayTime = std::isfinite(p.DecayTime) && p.DecayTime > 0.0f ? p.DecayTime : 0.0f;
    const float ratio = std::isfinite(p.DecayHFRatio) ? p.DecayHFRatio : 0.0f;
    const float decay = ratio >= 1.0f ? decayTime * ratio : decayTime;
    float blocks = std::floor(decay * 1.25f * static_cast<float>(Rate) / static_cast<float>(BlockFrames) + 0.5f);
    if (blocks > 1.0e6f) blocks = 1.0e6f;
    TailBlocks = static_cast<LONG>(blocks);
    if (TailCount != 0) TailCount = TailBlocks;
  }
  // Delays in frames, kept inside the ring so a tap never overtakes the writer.
  auto frames = [this](float seconds) -> LONGLONG {
    if (!(seconds > 0.0f)) return 0;
    const double f = std::trunc(static_cast<double>(Rate) * seconds);
    const double limit = static_cast<double>(RingLength) / 2;
    return static_cast<LONGLONG>(f < limit ? f : limit);
  };
  // 3. Early taps.
  if (mask & 0x80) {
    const LONGLONG reflections = frames(p.ReflectionsDelay);
    for (ULONG i = 0; i < 4; ++i) {
      const LONGLONG a = static_cast<LONGLONG>(std::trunc(u * kEarlyA[i] * (1.0f + Jitter(rand()))));
      const ULONG posA = PositionBehind(RingLength + static_cast<LONGLONG>(WritePos), a + reflections, RingLength, 16);
      const LONGLONG b = static_cast<LONGLONG>(std::trunc(u * kEarlyB[i] * (1.0f + Jitter(rand()))));
      const ULONG posB = PositionBehind(RingLength + static_cast<LONGLONG>(WritePos), b + reflections, RingLength, 16);
      TapA[i].Position = TapA[i].Stored = posA;
      TapA[i].Flag = 1;
      TapB[i].Position = TapB[i].Stored = posB;
      TapB[i].Flag = 1;
    }
    mask &= ~0x80u;
    mask |= 0x200;
  }
  // 4. Late taps into the lines.
  if (mask & 0x200) {
    const LONGLONG late = frames(p.ReverbDelay + p.ReflectionsDelay);
    for (ULONG i = 0; i < 4; ++i) {
      const LONGLONG a = static_cast<LONGLONG>(std::trunc(u * kEarlyA[i] * (1.0f + Jitter(rand()))));
      const ULONG pos = PositionBehind(RingLength + static_cast<LONGLONG>(WritePos), a + late, RingLength, 16);
      LateTap[i].Position = LateTap[i].Stored = pos;
      LateTap[i].Gain = 1.0f;
      LateTap[i].Flag = 1;
    }
    mask &= ~0x200u;
  }
  // 5. Line lengths from room size and diffusion.
  if (mask & (0x400 | 0x800 | 0x4000 | 0x8000)) {
    const float size = std::isfinite(p.RoomSize) ? p.RoomSize : 7.5f;
    const float diffusion = std::isfinite(p.Diffusion) ? p.Diffusion : 1.0f;
    for (ULONG i = 0; i < 4; ++i) {
      const float l = ((1.0f + Jitter(rand())) * kSpread[i] * diffusion + 1.0f) * static_cast<float>(Rate);
      const float x = size < 2.5f ? (size + 1.0f) * 5.0f / kSpeedOfSound * l : (size + 15.0f) / kSpeedOfSound * l;
      double delay = std::floor(static_cast<double>(x) + 0.5);
      // A line shorter than a block, or longer than the line, is not a delay the network can run.
      if (!(delay >= 8.0)) delay = 8.0;
      if (delay > LineLength - 8.0) delay = LineLength - 8.0;
      LineReadPos[i] =
          PositionBehind(static_cast<LONGLONG>(LineWritePos) + LineLength, static_cast<LONGLONG>(delay), LineLength, 8);
    }
    mask &= ~0x800u;
  }
  // 6. Feedback matrix.
  if (mask & kReverbResetBit1) {
    MixOther = 2.0f / static_cast<float>(LineCount);
    MixSelf = 2.0f / static_cast<float>(LineCount) - 1.0f;
    mask &= ~kReverbResetBit1;
  }
  // 7. Early gains.
  if (mask & (0x1 | 0x40)) {
    const float c = static_cast<float>(std::pow(10.0, (static_cast<double>(p.Room) + p.Reflections) / 2000.0));
    for (ULONG i = 0; i < 4; ++i) {
      const float j = Jitter(rand());
      const float j2 = Jitter(rand());
      const float gl = (1.0f + j) * c * (1.0f - static_cast<float>(kEarlyA[i] - 37) * 0.5f / 138.0f);
      const float gr = (1.0f + j2) * c * (1.0f - static_cast<float>(kEarlyB[i] - 41) * 0.5f / 105.0f);
      Lines[i].EarlyGainL = j > 0.0f ? gl : -gl;
      Lines[i].EarlyGainR = j2 > 0.0f ? -gr : gr;
    }
    mask &= ~0x40u;
  }
  // 8. Late gains, alternating in sign by line.
  if (mask & (0x1 | 0x100)) {
    const float c = static_cast<float>(std::pow(10.0, (static_cast<double>(p.Room) + p.Reverb) / 2000.0));
    for (ULONG i = 0; i < 4; ++i) Lines[i].LateGain = (i & 1) ? -c : c;
  }
  // 9. Per-line decay: 60 dB per DecayTime over the line's loop.
  if (mask & (0x8 | 0x400)) {
    for (ULONG i = 0; i < 4; ++i) {
      ULONG d = LineWritePos + LineLength + BlockFrames - LineReadPos[i];
      while (d >= LineLength) d -= LineLength;
      // A decay time of 0 or below would divide by zero (or grow the loop).
      Lines[i].DecayGain = p.DecayTime > 0.0f
                               ? static_cast<float>(std::pow(10.0, -3.0 * d / static_cast<double>(Rate) / p.DecayTime))
                               : 0.0f;
    }
  }
}

void CFxDelayNode::Input(const float* left, const float* right, ULONG inputPresent) {
  const ULONG n = BlockFrames;
  float* rl = RingL;
  float* rr = RingR;
  if (inputPresent && left != nullptr && right != nullptr) {
    ForRun(WritePos, n, RingLength, [&](ULONG i, ULONG k) {
      rl[k] = left[i];
      rr[k] = right[i];
    });
    TailCount = TailBlocks;
  } else {
    if (TailCount > 0) --TailCount;
    // Zeros whenever no input comes, so a restart never replays old input.
    ForRun(WritePos, n, RingLength, [&](ULONG, ULONG k) { rl[k] = rr[k] = 0.0f; });
  }
  // The denormal guard: 1e-12 once per frame of the block, on the block's first sample.
  for (ULONG i = 0; i < n; ++i) {
    rl[WritePos] += 1e-12f;
    rr[WritePos] += 1e-12f;
  }
  WritePos = Advance(WritePos, n, RingLength);
}

void CFxDelayNode::Network() {
  const ULONG n = BlockFrames;
  for (ULONG i = 0; i < 4; ++i) {
    float* out = Lines[i].LineOut;
    const float g = Lines[i].LateGain;
    ForRun(LateTap[i].Position, n, RingLength, [&](ULONG j, ULONG k) { out[j] += g * RingL[k]; });
    ForRun(LateTap[i].Position, n, RingLength, [&](ULONG j, ULONG k) { out[j] += g * RingR[k]; });
    LateTap[i].Position = Advance(LateTap[i].Position, n, RingLength);
  }
  const float self = MixSelf;
  const float other = MixOther;
  const float* o0 = Lines[0].LineOut;
  const float* o1 = Lines[1].LineOut;
  const float* o2 = Lines[2].LineOut;
  const float* o3 = Lines[3].LineOut;
  for (ULONG k = 0; k < 4; ++k) {
    float* line = Lines[k].DelayLine;
    ForRun(LineWritePos, n, LineLength, [&](ULONG j, ULONG m) {
      const float sum = o0[j] + o1[j] + o2[j] + o3[j];
      const float own = Lines[k].LineOut[j];
      line[m] = self * own + other * (sum - own);
    });
  }
}

void CFxDelayNode::Decay() {
  const ULONG n = BlockFrames;
  for (ULONG k = 0; k < 4; ++k) {
    float* line = Lines[k].DelayLine;
    const float g = Lines[k].DecayGain;
    ForRun(LineWritePos, n, LineLength, [&](ULONG, ULONG m) { line[m] *= g; });
  }
  LineWritePos = Advance(LineWritePos, n, LineLength);
}

void CFxDelayNode::OutputQuad(float* out1, float* out2, float* out3, float* out4, ULONG add) {
  const ULONG n = BlockFrames;
  float* outs[4] = {out1, out2, out3, out4};
  if (TailCount == 0) {
    if (!add) {
      for (float* o : outs) {
        if (o != nullptr) std::memset(o, 0, n * sizeof(float));
      }
    }
    return;
  }
  // Per output: two early taps (left ring for 1 and 3, right ring for 2 and 4) and one line.
  static constexpr ULONG kTapLines[4][2] = {{0, 1}, {0, 1}, {2, 3}, {2, 3}};
  static constexpr ULONG kLateLine[4] = {0, 3, 1, 2};
  for (ULONG o = 0; o < 4; ++o) {
    float* out = outs[o];
    if (out == nullptr) continue;
    const bool leftRing = (o == 0 || o == 2);
    const float* ring = leftRing ? RingL : RingR;
    const Tap* taps = leftRing ? TapA : TapB;
    const float* late = Lines[kLateLine[o]].LineOut;
    if (!add) std::memcpy(out, late, n * sizeof(float));
    else
      for (ULONG i = 0; i < n; ++i) out[i] += late[i];
    for (ULONG t : kTapLines[o]) {
      const float g = leftRing ? Lines[t].EarlyGainL : Lines[t].EarlyGainR;
      ForRun(taps[t].Position, n, RingLength, [&](ULONG j, ULONG k) { out[j] += g * ring[k]; });
    }
  }
}

void CFxDelayNode::OutputStereo(float* out1, float* out2, ULONG add) {
  const ULONG n = BlockFrames;
  if (TailCount == 0) {
    if (!add) {
      if (out1 != nullptr) std::memset(out1, 0, n * sizeof(float));
      if (out2 != nullptr) std::memset(out2, 0, n * sizeof(float));
    }
    return;
  }
  for (ULONG side = 0; side < 2; ++side) {
    float* out = side == 0 ? out1 : out2;
    if (out == nullptr) continue;
    const float* ring = side == 0 ? RingL : RingR;
    const Tap* taps = side == 0 ? TapA : TapB;
    const float* la = Lines[side == 0 ? 0 : 2].LineOut;
    const float* lb = Lines[side == 0 ? 1 : 3].LineOut;
    for (ULONG i = 0; i < n; ++i) out[i] = (add ? out[i] : 0.0f) + la[i] + lb[i];
    for (ULONG t = 0; t < 4; ++t) {
      const float g = side == 0 ? Lines[t].EarlyGainL : Lines[t].EarlyGainR;
      ForRun(taps[t].Position, n, RingLength, [&](ULONG j, ULONG k) { out[j] += g * ring[k]; });
    }
  }
}

void CFxDelayNode::ReadLines() {
  const ULONG n = BlockFrames;
  for (ULONG i = 0; i < 4; ++i) {
    float* out = Lines[i].LineOut;
    const float* line = Lines[i].DelayLine;
    ForRun(LineReadPos[i], n, LineLength, [&](ULONG j, ULONG k) { out[j] = line[k]; });
    LineReadPos[i] = Advance(LineReadPos[i], n, LineLength);
  }
}

ULONG CFxDelayNode::ProcessBlock(const float* left, const float* right, ULONG inputPresent, float* out1, float* out2,
                                 float* out3, float* out4, ULONG add) {
  if (Lines == nullptr || RingL == nullptr) return 0;
  TakeStaged();
  Input(left, right, inputPresent);
  if (TailCount != 0) {
    Network();
    Decay();
  }
  if (out3 != nullptr || out4 != nullptr) OutputQuad(out1, out2, out3, out4, add);
  else
    OutputStereo(out1, out2, add);
  // The lines are read only in blocks in which they were written: read and
  // write positions move in step, so every line keeps the loop length its
  // decay gain was computed for across idle stretches.
  if (TailCount != 0) ReadLines();
  for (ULONG i = 0; i < 4; ++i) {
    TapA[i].Position = Advance(TapA[i].Position, BlockFrames, RingLength);
    TapB[i].Position = Advance(TapB[i].Position, BlockFrames, RingLength);
  }
  return TailCount != 0 ? 1 : 0;
}
