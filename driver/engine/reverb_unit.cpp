// CReverbUnit: clamping, the three vocabularies' updates into the parameter
// block and the hand-over to the reverb network node.
#include "driver/engine/reverb_unit.h"

#include <cmath>
#include <cstring>

#include "driver/engine/reverb_network_node.h"
#include "driver/engine/source_reverb_unit.h"
#include "driver/engine/spin_guard.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

// Clamps that also take a NaN to the lower bound: values come from property
// records and must never reach the block as NaN.
float ClampF(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}
LONG ClampL(LONG v, LONG lo, LONG hi) { return v < lo ? lo : (v > hi ? hi : v); }

float DensityValue(float density, float decayTime) {
  return ClampF((2.0f - density * 0.01f) * ((decayTime - 1.0f) * 5.0f), 1.0f, 60.0f);
}

}  // namespace

LONG ReverbRound(double value) {
  const double t = std::trunc(value + 0.5);
  if (!(t > -2147483648.0)) return INT32_MIN;
  if (!(t < 2147483647.0)) return INT32_MAX;
  const LONG r = static_cast<LONG>(t);
  return r < 0 ? r - 1 : r;
}

// The unit's guard: setters take it for a few stores, updates for the whole
// update. The render path only tries it and leaves the work for its next pass
// when a property-path update holds it, so it never waits.
class CReverbUnit::Guard : public CSpinGuard {
 public:
  Guard(const CReverbUnit* unit, bool tryOnly) : CSpinGuard(&unit->m_Lock, tryOnly) {}
};

CReverbUnit::CReverbUnit(CWdmDriverContext* engine) : m_Engine(engine) { KeInitializeSpinLock(&m_Lock); }

CReverbUnit::~CReverbUnit() {
  SourceEntry* entry = m_Sources;
  while (entry != nullptr) {
    SourceEntry* next = entry->Next;
    if (entry->Source != nullptr) entry->Source->ForgetOwner();
    AlignedPoolFree(entry);
    entry = next;
  }
  m_Sources = nullptr;
}

// ---- Processor and sources -----------------------------------------------------------

void CReverbUnit::Attach(CFxNode* processor) {
  Guard g(this, false);
  m_Processor = processor;
  ResetBlock();
}

ULONG CReverbUnit::AddSource(CFxSourceUnit* source) {
  auto* entry = static_cast<SourceEntry*>(AlignedPoolAlloc(sizeof(SourceEntry)));
  if (entry == nullptr) return 0;
  Guard g(this, false);
  entry->Source = source;
  entry->Next = m_Sources;
  m_Sources = entry;
  return 1;
}

void CReverbUnit::RemoveSource(CFxSourceUnit* source) {
  SourceEntry* found = nullptr;
  {
    Guard g(this, false);
    for (SourceEntry** link = &m_Sources; *link != nullptr; link = &(*link)->Next) {
      if ((*link)->Source == source) {
        found = *link;
        *link = found->Next;
        break;
      }
    }
  }
  AlignedPoolFree(found);
}

ULONG CReverbUnit::SourceCount() const {
  Guard g(this, false);
  ULONG n = 0;
  for (const SourceEntry* e = m_Sources; e != nullptr; e = e->Next) ++n;
  return n;
}

// ---- Block ----------------------------------------------------------------------------

void CReverbUnit::ResetBlock() {
  std::memset(&m_Block, 0, sizeof(m_Block));
  m_Block.HFDecayLimit = 20.0f;
  m_Block.HFReference = 5000.0f;
  m_BlockMask.store(kReverbResetMask, std::memory_order_release);
}

ReverbParamBlock CReverbUnit::Block() const {
  Guard g(this, false);
  return m_Block;
}

// Lock-free: source units read it from the render path.
FLOAT CReverbUnit::HFReference() const { return m_HFReferenceCopy.load(std::memory_order_acquire); }

void CReverbUnit::StorePresetCopy(const I3dl2ListenerRecord& record) {
  if (m_Engine != nullptr) m_Engine->ReverbRecord.Store(record);
}

// ---- I3DL2 ----------------------------------------------------------------------------

void CReverbUnit::SetProperties(const I3dl2ListenerRecord& record, LONG overrideWord) {
  Guard g(this, false);
  m_Pending = record;
  m_Override.store(overrideWord, std::memory_order_release);
  m_ApplyPending.store(1, std::memory_order_release);
  ResetBlock();
}

void CReverbUnit::ClearPending() {
  Guard g(this, false);
  m_ApplyPending.store(0, std::memory_order_release);
  m_I3dl2Mask.store(0, std::memory_order_release);
}

void CReverbUnit::SetI3dl2Record(const I3dl2ListenerRecord& record) {
  Guard g(this, false);
  m_I3dl2 = record;
  m_I3dl2Mask.store(0xFFF, std::memory_order_release);
  if (m_Override.load(std::memory_order_acquire) == 0) ResetBlock();
}

void CReverbUnit::InitStereo() {
  SetLevel(kReverbLevelStereo);
  SetI3dl2Record(kI3dl2DefaultListener);
}

void CReverbUnit::InitQuad() {
  SetLevel(kReverbLevelQuad);
  SetI3dl2Record(kI3dl2DefaultListener);
}

I3dl2ListenerRecord CReverbUnit::GetI3dl2Record() const {
  Guard g(this, false);
  return m_I3dl2;
}

void CReverbUnit::ClampAndCopyI3dl2(I3dl2ListenerRecord& r) {
  r.Room = ClampL(r.Room, -10000, 0);
  r.RoomHF = ClampL(r.RoomHF, -10000, 0);
  r.RoomRolloffFactor = ClampF(r.RoomRolloffFactor, 0.0f, 10.0f);
  r.DecayTime = ClampF(r.DecayTime, 0.1f, 20.0f);
  r.DecayHFRatio = ClampF(r.DecayHFRatio, 0.1f, 2.0f);
  r.Reflections = ClampL(r.Reflections, -10000, 1000);
  r.ReflectionsDelay = ClampF(r.ReflectionsDelay, 0.0f, 0.3f);
  r.Reverb = ClampL(r.Reverb, -10000, 2000);
  r.ReverbDelay = ClampF(r.ReverbDelay, 0.0f, 0.1f);
  r.Diffusion = ClampF(r.Diffusion, 0.0f, 100.0f);
  r.Density = ClampF(r.Density, 0.0f, 100.0f);
  r.HFReference = ClampF(r.HFReference, 20.0f, 20000.0f);
}

void CReverbUnit::ApplyPendingRecord() {
  I3dl2ListenerRecord r = m_Pending;
  ClampAndCopyI3dl2(r);
  m_Pending = r;
  m_Block.Room = r.Room;
  m_Block.RoomHF = r.RoomHF;
  m_Block.RoomRolloffFactor = r.RoomRolloffFactor;
  m_Block.DecayTime = r.DecayTime;
  m_Block.DecayHFRatio = r.DecayHFRatio;
  m_Block.Reflections = r.Reflections;
  m_Block.ReflectionsDelay = r.ReflectionsDelay;
  m_Block.Reverb = r.Reverb;
  m_Block.ReverbDelay = r.ReverbDelay;
  m_Block.Diffusion = r.Diffusion * 0.01f;
  m_Block.HFReference = r.HFReference;
  m_Block.RoomSize = DensityValue(r.Density, r.DecayTime);
  m_BlockMask.fetch_or(kReverbResetMask, std::memory_order_acq_rel);
  m_ApplyPending.store(0, std::memory_order_release);
  m_I3dl2 = r;
  StorePresetCopy(r);
  MirrorEax1();
}

void CReverbUnit::UpdateI3dl2Fields() {
  const ULONG mask = m_I3dl2Mask.load(std::memory_order_acquire);
  I3dl2ListenerRecord& r = m_I3dl2;
  ULONG bits = 0;
  if (mask & 0x001) {
    r.Room = ClampL(r.Room, -10000, 0);
    m_Block.Room = r.Room;
    bits |= 0x1;
  }
  if (mask & 0x002) {
    r.RoomHF = ClampL(r.RoomHF, -10000, 0);
    m_Block.RoomHF = r.RoomHF;
    bits |= 0x2;
  }
  if (mask & 0x004) {
    r.RoomRolloffFactor = ClampF(r.RoomRolloffFactor, 0.0f, 10.0f);
    m_Block.RoomRolloffFactor = r.RoomRolloffFactor;
    bits |= 0x4;
  }
  if (mask & 0x008) {
    r.DecayTime = ClampF(r.DecayTime, 0.1f, 20.0f);
    m_Block.DecayTime = r.DecayTime;
    m_Block.RoomSize = DensityValue(ClampF(r.Density, 0.0f, 100.0f), r.DecayTime);
    bits |= 0x8 | 0x400;
  }
  if (mask & 0x010) {
    r.DecayHFRatio = ClampF(r.DecayHFRatio, 0.1f, 2.0f);
    m_Block.DecayHFRatio = r.DecayHFRatio;
    bits |= 0x10;
  }
  if (mask & 0x020) {
    r.Reflections = ClampL(r.Reflections, -10000, 1000);
    m_Block.Reflections = r.Reflections;
    bits |= 0x40;
  }
  if (mask & 0x040) {
    r.ReflectionsDelay = ClampF(r.ReflectionsDelay, 0.0f, 0.3f);
    m_Block.ReflectionsDelay = r.ReflectionsDelay;
    bits |= 0x80;
  }
  if (mask & 0x080) {
    r.Reverb = ClampL(r.Reverb, -10000, 2000);
    m_Block.Reverb = r.Reverb;
    bits |= 0x100;
  }
  if (mask & 0x100) {
    r.ReverbDelay = ClampF(r.ReverbDelay, 0.0f, 0.1f);
    m_Block.ReverbDelay = r.ReverbDelay;
    bits |= 0x200;
  }
  if (mask & 0x200) {
    r.Diffusion = ClampF(r.Diffusion, 0.0f, 100.0f);
    m_Block.Diffusion = r.Diffusion * 0.01f;
    bits |= 0x800;
  }
  if (mask & 0x400) {
    r.Density = ClampF(r.Density, 0.0f, 100.0f);
    m_Block.RoomSize = DensityValue(r.Density, ClampF(r.DecayTime, 0.1f, 20.0f));
    bits |= 0x400;
  }
  if (mask & 0x800) {
    r.HFReference = ClampF(r.HFReference, 20.0f, 20000.0f);
    m_Block.HFReference = r.HFReference;
    bits |= 0x2000;
  }
  m_BlockMask.fetch_or(bits, std::memory_order_acq_rel);
  m_I3dl2Mask.store(0, std::memory_order_release);
  MirrorEax1();
}

void CReverbUnit::MirrorEax1() {
  m_Eax1.Volume = static_cast<float>(std::pow(10.0, m_Block.Room / 2000.0));
  m_Eax1.DecayTime = m_Block.DecayTime;
  m_Eax1.Damping = m_Block.DecayHFRatio;
}

// ---- EAX 1.0 ----------------------------------------------------------------------------

void CReverbUnit::SetEax1Defaults() {
  SetLevel(kReverbLevelEax1);
  Guard g(this, false);
  m_Eax1 = {0, 0.5f, 1.49f, 0.83f};
  m_Eax1Mask.store(kEax1Environment, std::memory_order_release);
}

void CReverbUnit::SetEax1Record(const Eax1ReverbRecord& record) {
  Guard g(this, false);
  m_Eax1 = record;  // the update clamps the index when it applies it
  m_Eax1Mask.store(kEax1Environment | kEax1Volume | kEax1DecayTime | kEax1Damping, std::memory_order_release);
  if (m_Override.load(std::memory_order_acquire) == 0) ResetBlock();
}

void CReverbUnit::SetEax1Environment(ULONG environment) {
  const ULONG index = ClampReverbPreset(environment);
  Guard g(this, false);
  m_Eax1.Environment = index;
  m_Eax1.Volume = kEax1PresetVolumes[index];
  m_Eax1.DecayTime = kEax1EnvironmentPresets[index].DecayTime;
  m_Eax1.Damping = kEax1EnvironmentPresets[index].DecayHFRatio;
  m_Eax1Mask.fetch_or(kEax1Environment, std::memory_order_acq_rel);
}

void CReverbUnit::SetEax1Volume(FLOAT volume) {
  Guard g(this, false);
  m_Eax1.Volume = volume;
  m_Eax1Mask.fetch_or(kEax1Volume, std::memory_order_acq_rel);
}

void CReverbUnit::SetEax1DecayTime(FLOAT decayTime) {
  Guard g(this, false);
  m_Eax1.DecayTime = decayTime;
  m_Eax1Mask.fetch_or(kEax1DecayTime, std::memory_order_acq_rel);
}

void CReverbUnit::SetEax1Damping(FLOAT damping) {
  Guard g(this, false);
  m_Eax1.Damping = damping;
  m_Eax1Mask.fetch_or(kEax1Damping, std::memory_order_acq_rel);
}

Eax1ReverbRecord CReverbUnit::GetEax1Record() const {
  Guard g(this, false);
  return m_Eax1;
}

void CReverbUnit::UpdateEax1Fields() {
  ULONG mask = m_Eax1Mask.load(std::memory_order_acquire);
  ULONG bits = 0;
  if (mask & kEax1Environment) {
    const ULONG index = ClampReverbPreset(m_Eax1.Environment);
    m_Eax1.Environment = index;
    m_Block = kEax1EnvironmentPresets[index];
    bits |= kReverbWordBits;
    m_Eax1.Volume = static_cast<float>(std::pow(10.0, m_Block.Room / 2000.0));
    m_Eax1.DecayTime = m_Block.DecayTime;
    m_Eax1.Damping = m_Block.DecayHFRatio;
    mask |= kEax1Volume | kEax1DecayTime | kEax1Damping;
  }
  if (mask & kEax1Volume) {
    m_Eax1.Volume = ClampF(m_Eax1.Volume, 0.0f, 1.0f);
    m_Block.Room = m_Eax1.Volume > 0.0f ? ReverbRound(2000.0 * std::log10(static_cast<double>(m_Eax1.Volume)))
                                        : -10000;
    bits |= 0x1;
  }
  if (mask & kEax1DecayTime) {
    m_Eax1.DecayTime = ClampF(m_Eax1.DecayTime, 0.1f, 20.0f);
    m_Block.DecayTime = m_Eax1.DecayTime;
    bits |= 0x8;
  }
  if (mask & kEax1Damping) {
    m_Eax1.Damping = ClampF(m_Eax1.Damping, 0.0f, 2.0f);
    m_Block.DecayHFRatio = m_Eax1.Damping;
    bits |= 0x10;
  }
  m_BlockMask.fetch_or(bits, std::memory_order_acq_rel);
  m_Eax1Mask.store(0, std::memory_order_release);
}

// ---- EAX 2.0 ----------------------------------------------------------------------------

void CReverbUnit::CaptureEax2Bases() {
  m_Base.DecayTime = m_Eax2.DecayTime;
  m_Base.Reflections = m_Eax2.Reflections;
  m_Base.ReflectionsDelay = m_Eax2.ReflectionsDelay;
  m_Base.Reverb = m_Eax2.Reverb;
  m_Base.ReverbDelay = m_Eax2.ReverbDelay;
  m_Base.EnvironmentSize = m_Eax2.EnvironmentSize;
}

namespace {

void LoadEax2Preset(EaxListenerRecord& r, ULONG index) {
  const ReverbParamBlock& p = kEaxEnvironmentPresets[index];
  r.Room = p.Room;
  r.RoomHF = p.RoomHF;
  r.RoomRolloffFactor = p.RoomRolloffFactor;
  r.DecayTime = p.DecayTime;
  r.DecayHFRatio = p.DecayHFRatio;
  r.Reflections = p.Reflections;
  r.ReflectionsDelay = p.ReflectionsDelay;
  r.Reverb = p.Reverb;
  r.ReverbDelay = p.ReverbDelay;
  r.EnvironmentSize = p.RoomSize;
  r.EnvironmentDiffusion = p.Diffusion;
  r.AirAbsorptionHF = p.AirAbsorptionHF;
  r.Flags = p.Flags;
}

}  // namespace

void CReverbUnit::SetEax2Defaults() {
  SetLevel(kReverbLevelEax2);
  Guard g(this, false);
  LoadEax2Preset(m_Eax2, 0);
  m_Eax2.Environment = 0;
  CaptureEax2Bases();
  m_Eax2Active.fetch_or(m_Eax2Pending.load(std::memory_order_acquire) | kEax2Environment, std::memory_order_acq_rel);
  m_Eax2Pending.store(0, std::memory_order_release);
}

void CReverbUnit::SetEax2Record(const EaxListenerRecord& record) {
  Guard g(this, false);
  m_Eax2 = record;  // the update clamps the index when it applies it
  m_Eax2Pending.store(kEax2All, std::memory_order_release);
  CaptureEax2Bases();
  if (m_Override.load(std::memory_order_acquire) == 0) ResetBlock();
}

#define EAX2_SETTER(Name, Type, Field, Bit, Rebase)              \
  void CReverbUnit::SetEax2##Name(Type value) {                 \
    Guard g(this, false);                                       \
    m_Eax2.Field = value;                                       \
    if (Rebase) CaptureEax2Bases();                             \
    m_Eax2Pending.fetch_or(Bit, std::memory_order_acq_rel);     \
  }
EAX2_SETTER(Room, LONG, Room, kEax2Room, false)
EAX2_SETTER(RoomHF, LONG, RoomHF, kEax2RoomHF, false)
EAX2_SETTER(RoomRolloffFactor, FLOAT, RoomRolloffFactor, kEax2RoomRolloff, false)
EAX2_SETTER(DecayTime, FLOAT, DecayTime, kEax2DecayTime, true)
EAX2_SETTER(DecayHFRatio, FLOAT, DecayHFRatio, kEax2DecayHFRatio, false)
EAX2_SETTER(Reflections, LONG, Reflections, kEax2Reflections, true)
EAX2_SETTER(ReflectionsDelay, FLOAT, ReflectionsDelay, kEax2ReflectionsDelay, true)
EAX2_SETTER(Reverb, LONG, Reverb, kEax2Reverb, true)
EAX2_SETTER(ReverbDelay, FLOAT, ReverbDelay, kEax2ReverbDelay, true)
EAX2_SETTER(EnvironmentDiffusion, FLOAT, EnvironmentDiffusion, kEax2EnvironmentDiffusion, false)
EAX2_SETTER(AirAbsorptionHF, FLOAT, AirAbsorptionHF, kEax2AirAbsorptionHF, false)
EAX2_SETTER(Flags, ULONG, Flags, kEax2Flags, false)
#undef EAX2_SETTER

void CReverbUnit::SetEax2Environment(ULONG environment) {
  const ULONG index = ClampReverbPreset(environment);
  Guard g(this, false);
  LoadEax2Preset(m_Eax2, index);
  m_Eax2.Environment = index;
  CaptureEax2Bases();
  m_Eax2Pending.fetch_or(kEax2Environment, std::memory_order_acq_rel);
}

void CReverbUnit::SetEax2EnvironmentSize(FLOAT value) {
  Guard g(this, false);
  m_Eax2.EnvironmentSize = value;
  if (m_Eax2.Flags & 0x1F) RescaleForSize();
  m_Eax2Pending.fetch_or(kEax2EnvironmentSize, std::memory_order_acq_rel);
}

void CReverbUnit::RescaleForSize() {
  float size = m_Eax2.EnvironmentSize;
  if (!std::isfinite(size)) size = 7.5f;
  size = ClampF(size, 1.0f, 100.0f);
  m_Eax2.EnvironmentSize = size;
  // A base of 0 (never set) would divide by zero: scale from the size itself.
  const float base = m_Base.EnvironmentSize > 0.0f ? m_Base.EnvironmentSize : size;
  const float ratio = size / base;
  const LONG delta = ReverbRound(2000.0 * std::log10(static_cast<double>(base) / size));
  ULONG bits = 0;
  const ULONG flags = m_Eax2.Flags;
  if (flags & 0x01) {
    m_Eax2.DecayTime = ClampF(ratio * m_Base.DecayTime, 0.1f, 20.0f);
    bits |= kEax2DecayTime;
  }
  if (flags & 0x02) {
    m_Eax2.Reflections = ClampL(delta + m_Base.Reflections, -10000, 1000);
    bits |= kEax2Reflections;
  }
  if (flags & 0x04) {
    m_Eax2.ReflectionsDelay = ClampF(ratio * m_Base.ReflectionsDelay, 0.0f, 0.3f);
    bits |= kEax2ReflectionsDelay;
  }
  if (flags & 0x08) {
    m_Eax2.Reverb = ClampL(delta + m_Base.Reverb, -10000, 2000);
    bits |= kEax2Reverb;
  }
  if (flags & 0x10) {
    m_Eax2.ReverbDelay = ClampF(ratio * m_Base.ReverbDelay, 0.0f, 0.1f);
    bits |= kEax2ReverbDelay;
  }
  m_Eax2Pending.fetch_or(bits, std::memory_order_acq_rel);
}

void CReverbUnit::CommitEax2() {
  Guard g(this, false);
  m_Eax2Active.fetch_or(m_Eax2Pending.exchange(0, std::memory_order_acq_rel), std::memory_order_acq_rel);
}

EaxListenerRecord CReverbUnit::GetEax2Record() const {
  Guard g(this, false);
  return m_Eax2;
}

void CReverbUnit::UpdateEax2Fields() {
  const ULONG mask = m_Eax2Active.load(std::memory_order_acquire);
  EaxListenerRecord& r = m_Eax2;
  ULONG bits = 0;
  if (mask & kEax2Environment) {
    r.Environment = ClampReverbPreset(r.Environment);
    m_Block = kEaxEnvironmentPresets[r.Environment];
    bits |= kReverbWordBits;
  }
  if (mask & kEax2Room) {
    r.Room = ClampL(r.Room, -10000, 0);
    m_Block.Room = r.Room;
    bits |= 0x1;
  }
  if (mask & kEax2RoomHF) {
    r.RoomHF = ClampL(r.RoomHF, -10000, 0);
    m_Block.RoomHF = r.RoomHF;
    bits |= 0x2;
  }
  if (mask & kEax2RoomRolloff) {
    r.RoomRolloffFactor = ClampF(r.RoomRolloffFactor, 0.0f, 10.0f);
    m_Block.RoomRolloffFactor = r.RoomRolloffFactor;
    bits |= 0x4;
  }
  if (mask & kEax2DecayTime) {
    r.DecayTime = ClampF(r.DecayTime, 0.1f, 20.0f);
    m_Block.DecayTime = r.DecayTime;
    bits |= 0x8;
  }
  if (mask & kEax2DecayHFRatio) {
    r.DecayHFRatio = ClampF(r.DecayHFRatio, 0.1f, 2.0f);
    m_Block.DecayHFRatio = r.DecayHFRatio;
    bits |= 0x10;
  }
  if (mask & kEax2Reflections) {
    r.Reflections = ClampL(r.Reflections, -10000, 1000);
    m_Block.Reflections = r.Reflections;
    bits |= 0x40;
  }
  if (mask & kEax2ReflectionsDelay) {
    r.ReflectionsDelay = ClampF(r.ReflectionsDelay, 0.0f, 0.3f);
    m_Block.ReflectionsDelay = r.ReflectionsDelay;
    bits |= 0x80;
  }
  if (mask & kEax2Reverb) {
    r.Reverb = ClampL(r.Reverb, -10000, 2000);
    m_Block.Reverb = r.Reverb;
    bits |= 0x100;
  }
  if (mask & kEax2ReverbDelay) {
    r.ReverbDelay = ClampF(r.ReverbDelay, 0.0f, 0.1f);
    m_Block.ReverbDelay = r.ReverbDelay;
    bits |= 0x200;
  }
  if (mask & kEax2EnvironmentSize) {
    r.EnvironmentSize = ClampF(r.EnvironmentSize, 1.0f, 100.0f);
    m_Block.RoomSize = r.EnvironmentSize;
    bits |= 0x400;
  }
  if (mask & kEax2EnvironmentDiffusion) {
    r.EnvironmentDiffusion = ClampF(r.EnvironmentDiffusion, 0.0f, 1.0f);
    m_Block.Diffusion = r.EnvironmentDiffusion;
    bits |= 0x800;
  }
  auto hfLimit = [&r]() {
    return (r.Flags & 0x20) ? static_cast<float>(20.0 * std::pow(10.0, r.AirAbsorptionHF / 10.0)) : 20.0f;
  };
  if (mask & kEax2AirAbsorptionHF) {
    r.AirAbsorptionHF = ClampF(r.AirAbsorptionHF, -100.0f, 0.0f);
    m_Block.AirAbsorptionHF = r.AirAbsorptionHF;
    m_Block.HFDecayLimit = hfLimit();
    bits |= 0x1000 | 0x20;
  }
  if (mask & kEax2Flags) {
    m_Block.HFDecayLimit = hfLimit();
    bits |= 0x10000 | 0x20;
  }
  m_BlockMask.fetch_or(bits, std::memory_order_acq_rel);
  m_Eax2Active.store(0, std::memory_order_release);

  I3dl2ListenerRecord& i = m_I3dl2;
  i.Room = m_Block.Room;
  i.RoomHF = m_Block.RoomHF;
  i.RoomRolloffFactor = m_Block.RoomRolloffFactor;
  i.DecayTime = m_Block.DecayTime;
  i.DecayHFRatio = m_Block.DecayHFRatio;
  i.Reflections = m_Block.Reflections;
  i.ReflectionsDelay = m_Block.ReflectionsDelay;
  i.Reverb = m_Block.Reverb;
  i.ReverbDelay = m_Block.ReverbDelay;
  i.Diffusion = m_Block.Diffusion * 100.0f;
  i.HFReference = m_Block.HFReference;
  StorePresetCopy(i);
  MirrorEax1();
}

// ---- Updates ----------------------------------------------------------------------------

void CReverbUnit::Update(ULONG fromRenderPath) {
  Guard g(this, fromRenderPath != 0);
  if (!g.Held()) return;
  const bool free = m_Override.load(std::memory_order_acquire) == 0;
  if (m_ApplyPending.load(std::memory_order_acquire)) ApplyPendingRecord();
  if (free && m_I3dl2Mask.load(std::memory_order_acquire) != 0) UpdateI3dl2Fields();
  if (free && m_Eax1Mask.load(std::memory_order_acquire) != 0) UpdateEax1Fields();
  m_HFReferenceCopy.store(m_Block.HFReference, std::memory_order_release);
  ULONG mask = m_BlockMask.load(std::memory_order_acquire);
  if (mask != 0 && m_Processor != nullptr) {
    m_Processor->SetParams(&m_Block, &mask);
    m_BlockMask.store(mask, std::memory_order_release);
  }
}

void CReverbUnit::UpdateEax2(ULONG fromRenderPath) {
  {
    Guard g(this, fromRenderPath != 0);
    if (!g.Held()) return;
    if (m_Override.load(std::memory_order_acquire) == 0 && m_Eax2Active.load(std::memory_order_acquire) != 0) {
      UpdateEax2Fields();
    }
  }
  Update(fromRenderPath);
}
