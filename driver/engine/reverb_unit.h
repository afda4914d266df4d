// CReverbUnit: the listener-side parameter model of a room reverb. It takes
// an I3DL2 listener record, EAX 1.0 reverb values or an EAX 2.0 listener
// record, clamps them, turns them into the 17-word ReverbParamBlock with a
// change mask and hands that to its reverb network node (CFxDelayNode). The
// engine owns one for the global reverb; the voice-effect echo mixer another.
#pragma once
#include <wdm.h>

#include <atomic>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/engine_interfaces.h"
#include "driver/engine/reverb_unit_records.h"

class CWdmDriverContext;
class CFxNode;
class CFxSourceUnit;

// The unit's level word: which vocabulary drives it.
constexpr ULONG kReverbLevelEax1 = 1;
constexpr ULONG kReverbLevelStereo = 2;  // I3DL2, two outputs
constexpr ULONG kReverbLevelQuad = 4;    // I3DL2, four outputs (the global reverb)
constexpr ULONG kReverbLevelEax2 = 8;

constexpr ULONG kReverbPresetCount = 26;

// EAX 2.0 listener change bits (pending and active masks), bit n = field n.
constexpr ULONG kEax2Room = 0x1, kEax2RoomHF = 0x2, kEax2RoomRolloff = 0x4, kEax2DecayTime = 0x8,
                kEax2DecayHFRatio = 0x10, kEax2Reflections = 0x20, kEax2ReflectionsDelay = 0x40,
                kEax2Reverb = 0x80, kEax2ReverbDelay = 0x100, kEax2Environment = 0x200,
                kEax2EnvironmentSize = 0x400, kEax2EnvironmentDiffusion = 0x800,
                kEax2AirAbsorptionHF = 0x1000, kEax2Flags = 0x2000, kEax2All = 0x3FFF;

// EAX 1.0 change bits.
constexpr ULONG kEax1Environment = 1, kEax1Volume = 2, kEax1DecayTime = 4, kEax1Damping = 8;

// The I3DL2 default listener record (InitStereo, InitQuad, the global reverb's
// SetReverb without a record).
extern const I3dl2ListenerRecord kI3dl2DefaultListener;
// The two preset tables (EAX 2.0 and EAX 1.0) and the EAX 1.0 preset volumes.
extern const ReverbParamBlock kEaxEnvironmentPresets[kReverbPresetCount];
extern const ReverbParamBlock kEax1EnvironmentPresets[kReverbPresetCount];
extern const FLOAT kEax1PresetVolumes[kReverbPresetCount];

// Clamps a preset index from outside to the tables (above 25 -> 25).
inline ULONG ClampReverbPreset(ULONG index) { return index < kReverbPresetCount ? index : kReverbPresetCount - 1; }

// The rounding of every computed millibel value: add 0.5, truncate toward
// zero, subtract 1 when the truncated value is negative.
LONG ReverbRound(double value);

class CReverbUnit {
 public:
  // Level 2, zero block, zero records, all masks clear. engine may be null
  // (a unit of its own, such as the echo mixer's, then keeps no preset copy).
  explicit CReverbUnit(CWdmDriverContext* engine);
  virtual ~CReverbUnit();

  // Framework objects live in aligned non-paged pool; new gives null when it is empty.
  static void* operator new(size_t size) noexcept { return AlignedNew(size); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* p) { AlignedPoolFree(p); }

  // ---- Processor and source registration -------------------------------------------
  // Stores the processor (may be null to detach) and resets the block.
  void Attach(CFxNode* processor);
  // 0 when the list node cannot be allocated.
  ULONG AddSource(CFxSourceUnit* source);
  void RemoveSource(CFxSourceUnit* source);

  // ---- Level --------------------------------------------------------------------------
  ULONG Level() const { return m_Level.load(std::memory_order_acquire); }
  void SetLevel(ULONG level) { m_Level.store(level, std::memory_order_release); }

  // ---- I3DL2 ---------------------------------------------------------------------------
  // The whole record, applied (clamped) at the next Update; overrideWord is the
  // engine's ReverbEnable: non-zero keeps per-field updates from the block.
  void SetProperties(const I3dl2ListenerRecord& record, LONG overrideWord);
  // Drops a pending whole record and pending I3DL2 fields.
  void ClearPending();
  void SetI3dl2Record(const I3dl2ListenerRecord& record);
  void InitStereo();
  void InitQuad();
  I3dl2ListenerRecord GetI3dl2Record() const;

  // ---- EAX 1.0 -------------------------------------------------------------------------
  void SetEax1Defaults();
  void SetEax1Record(const Eax1ReverbRecord& record);
  // The index is clamped to the preset tables here (the preset row is read at once).
  void SetEax1Environment(ULONG environment);
  void SetEax1Volume(FLOAT volume);
  void SetEax1DecayTime(FLOAT decayTime);
  void SetEax1Damping(FLOAT damping);
  Eax1ReverbRecord GetEax1Record() const;

  // ---- EAX 2.0 -------------------------------------------------------------------------
  void SetEax2Defaults();
  void SetEax2Record(const EaxListenerRecord& record);
  void SetEax2Room(LONG value);
  void SetEax2RoomHF(LONG value);
  void SetEax2RoomRolloffFactor(FLOAT value);
  void SetEax2DecayTime(FLOAT value);
  void SetEax2DecayHFRatio(FLOAT value);
  void SetEax2Reflections(LONG value);
  void SetEax2ReflectionsDelay(FLOAT value);
  void SetEax2Reverb(LONG value);
  void SetEax2ReverbDelay(FLOAT value);
  // The index is clamped to the preset table here (the preset row is read at once).
  void SetEax2Environment(ULONG environment);
  void SetEax2EnvironmentSize(FLOAT value);
  void SetEax2EnvironmentDiffusion(FLOAT value);
  void SetEax2AirAbsorptionHF(FLOAT value);
  void SetEax2Flags(ULONG value);
  void CommitEax2();
  EaxListenerRecord GetEax2Record() const;
  ULONG Eax2PendingMask() const { return m_Eax2Pending.load(std::memory_order_acquire); }
  ULONG Eax2ActiveMask() const { return m_Eax2Active.load(std::memory_order_acquire); }

  // ---- Updates -------------------------------------------------------------------------
  // Pending whole record, I3DL2 fields, EAX 1.0 fields, then the hand-over of
  // the block to the processor. Safe from the property path and the render
  // path; a render-path call that meets a property-path update in progress
  // skips (fromRenderPath non-zero), the changes stay marked for the next.
  void Update(ULONG fromRenderPath = 0);
  // The EAX 2.0 update, then Update.
  void UpdateEax2(ULONG fromRenderPath = 0);

  // ---- Read access for source units ------------------------------------------------------
  ReverbParamBlock Block() const;
  ULONG BlockMask() const { return m_BlockMask.load(std::memory_order_acquire); }
  // Block word 13 (HFReference) as of the last Update.
  FLOAT HFReference() const;
  LONG OverrideWord() const { return m_Override.load(std::memory_order_acquire); }
  CFxNode* Processor() const { return m_Processor; }
  ULONG SourceCount() const;

 private:
  struct SourceEntry {
    SourceEntry* Next;
    CFxSourceUnit* Source;
  };
  class Guard;  // the unit's short spin guard (see reverb_unit.cpp)

  void ResetBlock();
  void ApplyPendingRecord();
  void UpdateI3dl2Fields();
  void UpdateEax1Fields();
  void UpdateEax2Fields();
  void MirrorEax1();
  void CaptureEax2Bases();
  void RescaleForSize();
  void StorePresetCopy(const I3dl2ListenerRecord& record);
  void ClampAndCopyI3dl2(I3dl2ListenerRecord& record);

  CWdmDriverContext* const m_Engine;
  CFxNode* m_Processor = nullptr;
  SourceEntry* m_Sources = nullptr;
  std::atomic<ULONG> m_Level{kReverbLevelStereo};

  ReverbParamBlock m_Block{};
  std::atomic<ULONG> m_BlockMask{0};
  std::atomic<LONG> m_Override{0};

  I3dl2ListenerRecord m_Pending{};
  std::atomic<ULONG> m_ApplyPending{0};
  I3dl2ListenerRecord m_I3dl2{};
  std::atomic<ULONG> m_I3dl2Mask{0};

  Eax1ReverbRecord m_Eax1{};
  std::atomic<ULONG> m_Eax1Mask{0};

  EaxListenerRecord m_Eax2{};
  std::atomic<ULONG> m_Eax2Pending{0};
  std::atomic<ULONG> m_Eax2Active{0};
  struct {
    FLOAT DecayTime;
    LONG Reflections;
    FLOAT ReflectionsDelay;
    LONG Reverb;
    FLOAT ReverbDelay;
    FLOAT EnvironmentSize;
  } m_Base{};

  // Block word 13 as of the last update, for readers on the render path.
  std::atomic<FLOAT> m_HFReferenceCopy{5000.0f};
  // Held for a few stores by setters and for an update; see Guard.
  mutable KSPIN_LOCK m_Lock = 0;
};
