// SrcStage: building, running and clearing the converter's fixed-ratio stages.
#include "driver/effects/stream_filters/src_stage.h"

#include <cstring>

#include "driver/effects/stream_filters/src_filter_tables.h"

namespace {

// History each kind needs for its filter, as the converter's stages have
// always kept it.
constexpr LONG kFilterHistory[SrcStageKindCount] = {66, 132, 72, 24};
// Extra history so that input left over when the output room runs out (at
// most a few samples; see Run) can be taken up by the next call.
constexpr LONG kCarryMargin = 16;
// Oldest sample a stage reads, counted back from its position.
constexpr LONG kReachDown[SrcStageKindCount] = {SRC_H2_TAPS - 1, SRC_H4_TAPS - 1, SRC_H6_TAPS - 1,
                                                SRC_DOWN_TAPS - 1};
constexpr LONG kReachUp[SrcStageKindCount] = {SRC_H2_TAPS / 2 - 1, SRC_H4_TAPS / 4 - 1, SRC_H6_STORED / 6 - 1,
                                              SRC_UP_TAPS - 1};
constexpr ULONG kStageTag[SrcStageKindCount] = {SRC_STAGE2_POOL_TAG, SRC_STAGE4_POOL_TAG, SRC_STAGE6_POOL_TAG,
                                                SRC_STAGE147_POOL_TAG};

// Input frames a stage takes per call so that its output fits the room.
LONGLONG CapacityFor(SrcStageKind kind, bool up, LONGLONG room) {
  switch (kind) {
    case SrcStageKind2: return up ? (room / 2 + 2) / 4 * 4 : (room * 2 + 2) / 4 * 4;
    case SrcStageKind4: return up ? (room / 4 + 2) / 4 * 4 : (room * 4 + 2) / 4 * 4;
    case SrcStageKind6: return up ? (room / 6 + 2) / 4 * 4 : (room * 6 + 2) / 4 * 4;
    default: return up ? (room * 44100 / 48000 + 4) / 4 * 4 : (room * 48000 / 44100 + 4) / 4 * 4;
  }
}

float* AllocateBuffer(LONG samples) {
  const SIZE_T bytes = static_cast<SIZE_T>(samples) * sizeof(float);
  auto* p = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, bytes, SRC_BUFFER_POOL_TAG));
  if (p != nullptr) RtlZeroMemory(p, bytes);
  return p;
}

}  // namespace

NTSTATUS SrcStage::Build(SrcStageKind Kind, BOOLEAN Up, LONG Room, float* OutputLeft, float* OutputRight,
                         SrcStage** Stage) {
  *Stage = nullptr;
  if (Kind < 0 || Kind >= SrcStageKindCount || Room < 1 || Room > SRC_MAX_ROOM_FRAMES) {
    return STATUS_INVALID_PARAMETER;
  }
  const LONGLONG capacity = CapacityFor(Kind, Up != FALSE, Room);
  if (capacity < 1) return STATUS_INVALID_PARAMETER;

  auto* stage = static_cast<SrcStage*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(SrcStage), kStageTag[Kind]));
  if (stage == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(stage, sizeof(*stage));
  stage->Kind = Kind;
  stage->Up = Up ? 1 : 0;
  stage->Room = Room;
  stage->Capacity = static_cast<LONG>(capacity);
  stage->History = kFilterHistory[Kind] + kCarryMargin;
  stage->LowestPosition = (Up ? kReachUp[Kind] : kReachDown[Kind]) - stage->History;
  stage->OutputLeft = OutputLeft;
  stage->OutputRight = OutputRight;
  stage->OutputLimit = OutputLeft + Room;

  const LONG samples = stage->History + stage->Capacity;
  stage->BufferLeft = AllocateBuffer(samples);
  stage->BufferRight = stage->BufferLeft != nullptr ? AllocateBuffer(samples) : nullptr;
  if (stage->BufferRight == nullptr) {
    Free(stage);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  stage->InputLeft = stage->BufferLeft + stage->History;
  stage->InputRight = stage->BufferRight + stage->History;
  *Stage = stage;
  return STATUS_SUCCESS;
}

void SrcStage::Free(SrcStage* Stage) {
  if (Stage == nullptr) return;
  if (Stage->BufferLeft != nullptr) ExFreePoolWithTag(Stage->BufferLeft, SRC_BUFFER_POOL_TAG);
  if (Stage->BufferRight != nullptr) ExFreePoolWithTag(Stage->BufferRight, SRC_BUFFER_POOL_TAG);
  ExFreePoolWithTag(Stage, kStageTag[Stage->Kind]);
}

void SrcStage::Reset() {
  const SIZE_T bytes = static_cast<SIZE_T>(History + Capacity) * sizeof(float);
  RtlZeroMemory(BufferLeft, bytes);
  RtlZeroMemory(BufferRight, bytes);
  Position = 0;
  Count = 0;
  Phase = 0;
}

// 1:Ratio: every input sample gives Ratio outputs, phase q from taps q,
// q + Ratio, q + 2 Ratio, ... (the zero-stuffed input through the low-pass),
// scaled by Ratio for the stuffed zeros.
template <int Ratio>
void SrcStage::RunUp(const float* taps, LONG n, float*& out) {
  constexpr int kPerPhase = Ratio == 6 ? SRC_H6_STORED / 6 : Ratio == 4 ? SRC_H4_TAPS / 4 : SRC_H2_TAPS / 2;
  const float* xl = InputLeft;
  const float* xr = InputRight;
  float* ol = out;
  float* orr = OutputRight + (out - OutputLeft);
  LONG p = Position;
  while (p < n && ol + Ratio <= OutputLimit) {
    for (int q = 0; q < Ratio; ++q) {
      float sl = 0.0f, sr = 0.0f;
      for (int j = 0; j < kPerPhase; ++j) {
        const float h = taps[Ratio * j + q];
        sl += h * xl[p - j];
        sr += h * xr[p - j];
      }
      *ol++ = static_cast<float>(Ratio) * sl;
      *orr++ = static_cast<float>(Ratio) * sr;
    }
    ++p;
  }
  Position = p;
  out = ol;
}

// Ratio:1: one output every Ratio inputs through the symmetric low-pass,
// mirrored input pairs added before the multiplication.
template <int Ratio, int Taps>
void SrcStage::RunDown(const float* taps, LONG n, float*& out) {
  const float* xl = InputLeft;
  const float* xr = InputRight;
  float* ol = out;
  float* orr = OutputRight + (out - OutputLeft);
  LONG p = Position;
  while (p < n && ol < OutputLimit) {
    float sl = 0.0f, sr = 0.0f;
    for (int k = 0; k < Taps / 2; ++k) {
      const float h = taps[k];
      sl += h * (xl[p - k] + xl[p - (Taps - 1) + k]);
      sr += h * (xr[p - k] + xr[p - (Taps - 1) + k]);
    }
    if constexpr (Taps % 2 == 1) {
      sl += taps[Taps / 2] * xl[p - Taps / 2];
      sr += taps[Taps / 2] * xr[p - Taps / 2];
    }
    *ol++ = sl;
    *orr++ = sr;
    p += Ratio;
  }
  Position = p;
  out = ol;
}

// 44100 to 48000: 160 outputs for every 147 inputs; the phase counts the
// output's place between two inputs in 1/160 steps.
void SrcStage::RunUp147(LONG n, float*& out) {
  const float* xl = InputLeft;
  const float* xr = InputRight;
  float* ol = out;
  float* orr = OutputRight + (out - OutputLeft);
  LONG p = Position;
  LONG phase = Phase;
  while (p < n && ol < OutputLimit) {
    const float* u = SrcPhasesU[phase].data();
    float sl = 0.0f, sr = 0.0f;
    for (int j = 0; j < SRC_UP_TAPS; ++j) {
      sl += u[j] * xl[p - j];
      sr += u[j] * xr[p - j];
    }
    *ol++ = sl;
    *orr++ = sr;
    phase += 147;
    if (phase >= 160) {
      phase -= 160;
      ++p;
    }
  }
  Position = p;
  Phase = phase;
  out = ol;
}

// 48000 to 44100: 147 outputs for every 160 inputs; each output moves the
// input by one sample and 13/147, the phase holding the fraction.
void SrcStage::RunDown147(LONG n, float*& out) {
  const float* xl = InputLeft;
  const float* xr = InputRight;
  float* ol = out;
  float* orr = OutputRight + (out - OutputLeft);
  LONG p = Position;
  LONG phase = Phase;
  while (p < n && ol < OutputLimit) {
    const float* d = SrcPhasesD[phase].data();
    float sl = 0.0f, sr = 0.0f;
    for (int j = 0; j < SRC_DOWN_TAPS; ++j) {
      sl += d[j] * xl[p - j];
      sr += d[j] * xr[p - j];
    }
    *ol++ = sl;
    *orr++ = sr;
    phase += 13;
    ++p;
    if (phase > 146) {
      phase -= 147;
      ++p;
    }
  }
  Position = p;
  Phase = phase;
  out = ol;
}

LONG SrcStage::Run(LONG Frames) {
  if (Frames < 0) Frames = 0;
  if (Frames > Capacity) Frames = Capacity;
  Count = Frames;
  float* out = OutputLeft;
  switch (Kind) {
    case SrcStageKind2:
      if (Up) RunUp<2>(SrcTapsH2.data(), Frames, out);
      else RunDown<2, SRC_H2_TAPS>(SrcTapsH2.data(), Frames, out);
      break;
    case SrcStageKind4:
      if (Up) RunUp<4>(SrcTapsH4.data(), Frames, out);
      else RunDown<4, SRC_H4_TAPS>(SrcTapsH4.data(), Frames, out);
      break;
    case SrcStageKind6:
      if (Up) RunUp<6>(SrcTapsH6.data(), Frames, out);
      else RunDown<6, SRC_H6_TAPS>(SrcTapsH6.data(), Frames, out);
      break;
    default:
      if (Up) RunUp147(Frames, out);
      else RunDown147(Frames, out);
      break;
  }

  // The newest samples become the history in front of the next call's input.
  const SIZE_T historyBytes = static_cast<SIZE_T>(History) * sizeof(float);
  memmove(InputLeft - History, InputLeft + Frames - History, historyBytes);
  memmove(InputRight - History, InputRight + Frames - History, historyBytes);
  Position -= Frames;
  // Input the room could not take is carried into the next call through the
  // history; beyond what the history holds the oldest of it is dropped.
  if (Position < LowestPosition) {
    DroppedSamples += static_cast<ULONG>(LowestPosition - Position);
    Position = LowestPosition;
  }
  return static_cast<LONG>(out - OutputLeft);
}
