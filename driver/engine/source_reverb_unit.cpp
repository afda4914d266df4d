// CFxSourceUnit: per-source reverb parameters, their range checks and
// commit, the four output levels and the hand-over to the send node.
#include "driver/engine/source_reverb_unit.h"

#include <cmath>

#include "driver/engine/graph_node.h"
#include "driver/engine/reverb_unit.h"
#include "driver/engine/spin_guard.h"

const EaxBufferRecord kEaxBufferDefaults = {0, 0, 0, 0, 0.0f, 0, 0.0f, 0, 0.25f, 0.5f, 0, 1.0f, 7};
const I3dl2BufferRecord kI3dl2BufferDefaults = {0, 0, 0, 0, 0.0f, 0, 0.0f, 0, 0.25f};

namespace {

bool InRange(LONG v, LONG lo, LONG hi) { return v >= lo && v <= hi; }
bool InRange(FLOAT v, FLOAT lo, FLOAT hi) { return v >= lo && v <= hi; }  // false for NaN

LONG Rnd(double v) { return ReverbRound(v); }

LONG LevelOf(double linear) {
  return linear <= 0.00001 ? -10000 : Rnd(2000.0 * std::log10(linear));
}

// Sums of millibel values stay well inside 32 bits: clamp the result there.
LONG AddMb(LONG a, LONG b) {
  const LONGLONG s = static_cast<LONGLONG>(a) + b;
  return s < INT32_MIN ? INT32_MIN : (s > INT32_MAX ? INT32_MAX : static_cast<LONG>(s));
}

}  // namespace

// Short guard between the property path and the voice's 3D step.
void CFxSourceUnit::Lock() const {
  KIRQL old;
  AcquireSpinGuard(&m_Lock, &old);
  m_LockIrql = old;
}
void CFxSourceUnit::Unlock() const { KeReleaseSpinLock(&m_Lock, m_LockIrql); }

CFxSourceUnit::CFxSourceUnit(CReverbUnit* owner) {
  KeInitializeSpinLock(&m_Lock);
  if (owner != nullptr && owner->AddSource(this)) m_Owner = owner;
}

CFxSourceUnit::~CFxSourceUnit() {
  if (m_Owner != nullptr) m_Owner->RemoveSource(this);
  m_Owner = nullptr;
}

void CFxSourceUnit::SetMixPair(LONG a, LONG b) {
  Lock();
  m_MixPair[0] = a;
  m_MixPair[1] = b;
  m_ApplyMask.fetch_or(0x1000, std::memory_order_acq_rel);
  Unlock();
}

ULONG CFxSourceUnit::SetDistance(FLOAT distance) {
  // NaN is refused with the negatives: it would reach the level's log10 and rounding.
  if (!(distance >= 0.0f)) return 0;
  Lock();
  m_Distance = distance;
  m_ApplyMask.fetch_or(0xF, std::memory_order_acq_rel);
  Unlock();
  return 1;
}

void CFxSourceUnit::SetConeFraction(FLOAT fraction) {
  // NaN would reach the HF sums and the float-to-int rounding (undefined).
  if (!std::isfinite(fraction)) fraction = 0.0f;
  Lock();
  m_ConeFraction = fraction;
  m_ApplyMask.fetch_or(0xA, std::memory_order_acq_rel);
  Unlock();
}

void CFxSourceUnit::Bind(CFxGraphNode* node) {
  Lock();
  m_Node = node;
  m_ApplyMask.store(kSourceApplyAll, std::memory_order_release);
  Unlock();
}

HRESULT CFxSourceUnit::SetOrientation(const FLOAT* v) {
  // A non-finite component would make the normalised vector NaN and reach the
  // send node's pan gains and the reverb input (the node zeroes such components
  // only as a last guard).
  if (v == nullptr || !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return E_INVALIDARG;
  float x = v[0], y = v[1], z = v[2];
  const double length = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y + static_cast<double>(z) * z);
  if (length > 1.0) {
    x = static_cast<float>(x / length);
    y = static_cast<float>(y / length);
    z = static_cast<float>(z / length);
  }
  Lock();
  m_Orientation[0] = x;
  m_Orientation[1] = y;
  m_Orientation[2] = z;
  m_ApplyMask.fetch_or(0x80, std::memory_order_acq_rel);
  Unlock();
  return S_OK;
}

// ---- Levels ----------------------------------------------------------------------------------

void CFxSourceUnit::InitEax1() {
  Lock();
  m_Level = kSourceLevelEax1;
  m_ReverbMix = -1.0f;
  m_ApplyMask.fetch_or(0x5, std::memory_order_acq_rel);
  Unlock();
}

void CFxSourceUnit::InitI3dl2() {
  InitEax1();
  Lock();
  m_Level = kSourceLevelI3dl2;
  Unlock();
  SetI3dl2Record(kI3dl2BufferDefaults);
}

void CFxSourceUnit::InitEax2() {
  Lock();
  m_Level = kSourceLevelEax2;
  m_ConeFraction = 0.0f;
  Unlock();
  SetEax2Record(kEaxBufferDefaults);
  CommitEax2Source();
}

void CFxSourceUnit::InitForLevel(ULONG reverbLevel) {
  ULONG target;
  if (reverbLevel == kReverbLevelEax2) {
    target = kSourceLevelEax2;
  } else if (reverbLevel == kReverbLevelStereo || reverbLevel == kReverbLevelQuad) {
    target = kSourceLevelI3dl2;
  } else if (reverbLevel == kReverbLevelEax1) {
    target = kSourceLevelEax1;
  } else {
    return;
  }
  if (m_Level >= target) return;
  if (target == kSourceLevelEax2) InitEax2();
  else if (target == kSourceLevelI3dl2) InitI3dl2();
  else
    InitEax1();
}

// ---- EAX 1.0 -------------------------------------------------------------------------------------

HRESULT CFxSourceUnit::SetReverbMix(FLOAT mix) {
  if (!InRange(mix, -1.0f, 1.0f)) return E_INVALIDARG;
  Lock();
  m_ReverbMix = mix;
  m_Level = kSourceLevelEax1;
  m_ApplyMask.fetch_or(0x5, std::memory_order_acq_rel);
  Unlock();
  return S_OK;
}

FLOAT CFxSourceUnit::ReverbMix() const {
  Lock();
  const FLOAT m = m_ReverbMix;
  Unlock();
  return m;
}

// ---- I3DL2 ---------------------------------------------------------------------------------------

HRESULT CFxSourceUnit::SetI3dl2Record(const I3dl2BufferRecord& r) {
  HRESULT hr = S_OK;
  Lock();
  auto take = [this](ULONG bits) { m_ApplyMask.fetch_or(bits, std::memory_order_acq_rel); };
  // Fields in order; the first bad one stops the rest (earlier ones stay).
  do {
    if (!InRange(r.Direct, -10000, 1000)) break;
    m_Applied.Direct = m_Set.Direct = r.Direct;
    take(0x1);
    if (!InRange(r.DirectHF, -10000, 0)) break;
    m_Applied.DirectHF = m_Set.DirectHF = r.DirectHF;
    take(0x2);
    if (!InRange(r.Room, -10000, 1000)) break;
    m_Applied.Room = m_Set.Room = r.Room;
    take(0x6);
    if (!InRange(r.RoomHF, -10000, 0)) break;
    m_Applied.RoomHF = m_Set.RoomHF = r.RoomHF;
    take(0xE);
    if (!InRange(r.RoomRolloffFactor, 0.0f, 10.0f)) break;
    m_Applied.RoomRolloffFactor = m_Set.RoomRolloffFactor = r.RoomRolloffFactor;
    take(0xE);
    if (!InRange(r.Obstruction, -10000, 0)) break;
    m_Applied.Obstruction = m_Set.Obstruction = r.Obstruction;
    take(0xF);
    if (!InRange(r.ObstructionLFRatio, 0.0f, 1.0f)) break;
    m_Applied.ObstructionLFRatio = m_Set.ObstructionLFRatio = r.ObstructionLFRatio;
    take(0xF);
    if (!InRange(r.Occlusion, -10000, 0)) break;
    m_Applied.Occlusion = m_Set.Occlusion = r.Occlusion;
    take(0xF);
    if (!InRange(r.OcclusionLFRatio, 0.0f, 1.0f)) break;
    m_Applied.OcclusionLFRatio = m_Set.OcclusionLFRatio = r.OcclusionLFRatio;
    take(0xF);
    Unlock();
    return S_OK;
  } while (false);
  hr = E_INVALIDARG;
  Unlock();
  return hr;
}

I3dl2BufferRecord CFxSourceUnit::GetI3dl2Record() const {
  Lock();
  const EaxBufferRecord& a = m_Applied;
  const I3dl2BufferRecord r = {a.Direct,      a.DirectHF,           a.Room,      a.RoomHF,          a.RoomRolloffFactor,
                               a.Obstruction, a.ObstructionLFRatio, a.Occlusion, a.OcclusionLFRatio};
  Unlock();
  return r;
}

// ---- EAX 2.0 -------------------------------------------------------------------------------------

#define SOURCE_SETTER(Name, Type, Field, Lo, Hi, Bits)        \
  HRESULT CFxSourceUnit::Set##Name(Type v) {                 \
    if (!InRange(v, static_cast<Type>(Lo), static_cast<Type>(Hi))) return E_INVALIDARG; \
    Lock();                                                   \
    m_Set.Field = v;                                          \
    m_PendingMask.fetch_or(Bits, std::memory_order_acq_rel);  \
    Unlock();                                                 \
    return S_OK;                                              \
  }
SOURCE_SETTER(Direct, LONG, Direct, -10000, 1000, 0x1)
SOURCE_SETTER(DirectHF, LONG, DirectHF, -10000, 0, 0x2)
SOURCE_SETTER(Room, LONG, Room, -10000, 1000, 0x4)
SOURCE_SETTER(RoomHF, LONG, RoomHF, -10000, 0, 0x8)
SOURCE_SETTER(RoomRolloffFactor, FLOAT, RoomRolloffFactor, 0, 10, 0x4)
SOURCE_SETTER(Obstruction, LONG, Obstruction, -10000, 0, 0x3)
SOURCE_SETTER(ObstructionLFRatio, FLOAT, ObstructionLFRatio, 0, 1, 0x3)
SOURCE_SETTER(Occlusion, LONG, Occlusion, -10000, 0, 0xF)
SOURCE_SETTER(OcclusionLFRatio, FLOAT, OcclusionLFRatio, 0, 1, 0xF)
SOURCE_SETTER(OcclusionRoomRatio, FLOAT, OcclusionRoomRatio, 0, 10, 0xC)
SOURCE_SETTER(OutsideVolumeHF, LONG, OutsideVolumeHF, -10000, 0, 0xA)
SOURCE_SETTER(AirAbsorptionFactor, FLOAT, AirAbsorptionFactor, 0, 10, 0xA)
#undef SOURCE_SETTER

HRESULT CFxSourceUnit::SetFlags(ULONG v) {
  Lock();
  m_Set.Flags = v;
  m_Eax2Flags = v;
  m_PendingMask.fetch_or(0xE, std::memory_order_acq_rel);
  Unlock();
  return S_OK;
}

HRESULT CFxSourceUnit::SetEax2Record(const EaxBufferRecord& r) {
  HRESULT hr;
  if (FAILED(hr = SetDirect(r.Direct)) || FAILED(hr = SetDirectHF(r.DirectHF)) || FAILED(hr = SetRoom(r.Room)) ||
      FAILED(hr = SetRoomHF(r.RoomHF)) || FAILED(hr = SetRoomRolloffFactor(r.RoomRolloffFactor)) ||
      FAILED(hr = SetObstruction(r.Obstruction)) || FAILED(hr = SetObstructionLFRatio(r.ObstructionLFRatio)) ||
      FAILED(hr = SetOcclusion(r.Occlusion)) || FAILED(hr = SetOcclusionLFRatio(r.OcclusionLFRatio)) ||
      FAILED(hr = SetOcclusionRoomRatio(r.OcclusionRoomRatio)) ||
      FAILED(hr = SetOutsideVolumeHF(r.OutsideVolumeHF)) ||
      FAILED(hr = SetAirAbsorptionFactor(r.AirAbsorptionFactor))) {
    return hr;
  }
  return SetFlags(r.Flags);
}

void CFxSourceUnit::CommitEax2Source() {
  Lock();
  const ULONG p = m_PendingMask.exchange(0, std::memory_order_acq_rel);
  EaxBufferRecord& a = m_Applied;
  const EaxBufferRecord& s = m_Set;
  if (p & 0x1) {
    a.Direct = s.Direct;
    a.Obstruction = s.Obstruction;
    a.ObstructionLFRatio = s.ObstructionLFRatio;
    a.Occlusion = s.Occlusion;
    a.OcclusionLFRatio = s.OcclusionLFRatio;
  }
  if (p & 0x2) {
    a.DirectHF = s.DirectHF;
    a.OutsideVolumeHF = s.OutsideVolumeHF;
    a.AirAbsorptionFactor = s.AirAbsorptionFactor;
  }
  if (p & 0x4) {
    a.Room = s.Room;
    a.RoomRolloffFactor = s.RoomRolloffFactor;
    a.OcclusionRoomRatio = s.OcclusionRoomRatio;
  }
  if (p & 0x8) a.RoomHF = s.RoomHF;
  a.Flags = m_Eax2Flags;
  m_ApplyMask.fetch_or(p, std::memory_order_acq_rel);
  Unlock();
}

EaxBufferRecord CFxSourceUnit::GetEax2Record() const {
  Lock();
  EaxBufferRecord r = m_Set;
  r.Flags = m_Eax2Flags;
  Unlock();
  return r;
}

// ---- Compute and apply ---------------------------------------------------------------------------

void CFxSourceUnit::ComputeEax1() {
  const double m = m_ReverbMix;
  if (m <= 0.5) {
    m_DirectOut.store(0, std::memory_order_relaxed);
  } else {
    m_DirectOut.store(LevelOf((1.0 - m) * 2.0), std::memory_order_relaxed);
  }
  if (m >= 0.0) {
    m_RoomOut = LevelOf(m);
  } else if (m_Distance < 1.0f) {
    m_RoomOut = 0;
  } else {
    m_RoomOut = LevelOf(1.0 / (m_Distance * 0.25 + 1.0));
  }
}

void CFxSourceUnit::ComputeI3dl2(ULONG mask) {
  const EaxBufferRecord& a = m_Applied;
  if (mask & 0x1) {
    m_DirectOut.store(AddMb(Rnd(static_cast<double>(a.Occlusion) * a.OcclusionLFRatio +
                                static_cast<double>(a.Obstruction) * a.ObstructionLFRatio),
                            a.Direct),
                      std::memory_order_relaxed);
  }
  if (mask & 0x2) {
    m_DirectHFOut = AddMb(Rnd((1.0 - a.ObstructionLFRatio) * a.Obstruction + (1.0 - a.OcclusionLFRatio) * a.Occlusion),
                          a.DirectHF);
  }
  if (mask & 0x4) m_RoomOut = AddMb(Rnd(static_cast<double>(a.Occlusion) * a.OcclusionLFRatio), a.Room);
  if (mask & 0x8) m_RoomHFOut = AddMb(Rnd((1.0 - a.OcclusionLFRatio) * a.Occlusion), a.RoomHF);
  if ((mask & 0x200) && m_Owner != nullptr) m_HFReference = m_Owner->HFReference();
}

void CFxSourceUnit::ComputeEax2(ULONG mask) {
  const EaxBufferRecord& a = m_Applied;
  const double f = m_ConeFraction;
  const double occRoom = (static_cast<double>(a.OcclusionRoomRatio) + 1.0) * a.Occlusion;
  if (mask & 0x1) {
    m_DirectOut.store(AddMb(Rnd(static_cast<double>(a.Occlusion) * a.OcclusionLFRatio +
                                static_cast<double>(a.Obstruction) * a.ObstructionLFRatio),
                            a.Direct),
                      std::memory_order_relaxed);
  }
  if (mask & 0x2) {
    double v = (1.0 - a.ObstructionLFRatio) * a.Obstruction + (1.0 - a.OcclusionLFRatio) * a.Occlusion;
    if (m_Eax2Flags & 0x1) v += a.OutsideVolumeHF * f;
    m_DirectHFOut = AddMb(Rnd(v), a.DirectHF);
  }
  if (mask & 0x4) m_RoomOut = AddMb(Rnd(occRoom * a.OcclusionLFRatio), a.Room);
  if (mask & 0x8) {
    double v = occRoom * (1.0 - a.OcclusionLFRatio);
    if (m_Eax2Flags & 0x4) v += a.OutsideVolumeHF * f;
    m_RoomHFOut = AddMb(Rnd(v), a.RoomHF);
  }
}

void CFxSourceUnit::Compute() {
  const ULONG mask = m_ApplyMask.load(std::memory_order_acquire);
  if (m_Level == kSourceLevelI3dl2 || m_Level == kReverbLevelQuad) {
    ComputeI3dl2(mask);
  } else if (m_Level == kSourceLevelEax2) {
    ComputeEax2(mask);
  } else {
    ComputeEax1();
  }
}

ULONG CFxSourceUnit::ApplySource() {
  // Called from the voice's render pass: when a property request is storing
  // values right now, this block keeps the old send and the next one applies.
  KIRQL old;
  if (!TryAcquireSpinGuard(&m_Lock, &old)) return 0;
  m_LockIrql = old;
  CFxGraphNode* node = m_Node;
  const ULONG mask = m_ApplyMask.load(std::memory_order_acquire);
  if (node == nullptr) {
    Unlock();
    return 0;
  }
  if (mask == 0) {
    Unlock();
    return 1;
  }
  Compute();
  const float gain = m_RoomOut <= -10000 ? 0.0f : static_cast<float>(std::pow(10.0, m_RoomOut / 2000.0));
  if (mask & (0x004 | 0x040 | 0x080)) node->SetSendGain(gain, m_Orientation);
  if (mask & (0x004 | 0x100)) node->SetSendGainFollow(gain);
  if (mask & 0x1000) node->SetSendWeights(m_MixPair[0], m_MixPair[1]);
  if (((mask & 0x400) && !node->SetOptionA(0.0f)) || ((mask & 0x800) && !node->SetOptionB(0.0f))) {
    Unlock();
    return 0;
  }
  if (mask & 0x010) node->SetIgnoredA(0.0f);
  if (mask & 0x020) node->SetIgnoredB(0.0f);
  if (mask & (0x002 | 0x200)) node->SetDirectFilter(m_DirectHFOut, m_HFReference);
  if (mask & (0x008 | 0x200)) node->SetRoomFilter(m_RoomHFOut, m_HFReference);
  m_ApplyMask.fetch_and(~mask, std::memory_order_acq_rel);
  Unlock();
  return 1;
}
