// CFxSourceUnit: the per-source reverb parameters of a 3D voice (or of the
// echo mixer) in the vocabulary of the engine's reverb level: the EAX 1.0
// reverb mix, the I3DL2 buffer record or the EAX 2.0 buffer record. It turns
// them, with the source's distance, orientation and cone position, into the
// direct, direct-HF, room and room-HF levels and pushes the room values to
// its send node (CFxSendNode).
#pragma once
#include <unknwn.h>
#include <wdm.h>

#include <atomic>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/reverb_unit_records.h"

class CReverbUnit;
class CFxGraphNode;

// Source unit levels.
constexpr ULONG kSourceLevelPlain = 0;
constexpr ULONG kSourceLevelEax1 = 1;
constexpr ULONG kSourceLevelI3dl2 = 2;
constexpr ULONG kSourceLevelEax2 = 8;

constexpr ULONG kSourceApplyAll = 8191;

extern const EaxBufferRecord kEaxBufferDefaults;
extern const I3dl2BufferRecord kI3dl2BufferDefaults;

class CFxSourceUnit {
 public:
  // Registers with the reverb unit (may be null) and keeps it as owner only
  // when that succeeds.
  explicit CFxSourceUnit(CReverbUnit* owner);
  // Unregisters from the owner.
  virtual ~CFxSourceUnit();

  static void* operator new(size_t size) noexcept { return AlignedNew(size); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* p) { AlignedPoolFree(p); }

  virtual void SetMixPair(LONG a, LONG b);
  // 1 when stored; a negative or non-finite distance is not stored (0).
  virtual ULONG SetDistance(FLOAT distance);
  virtual void Compute();
  virtual void SetConeFraction(FLOAT fraction);

  // The reverb unit is going: the unit keeps no owner from here on (called
  // by the reverb unit's destructor for every source still registered).
  void ForgetOwner() { m_Owner = nullptr; }
  // Stores the node (not referenced; the voice owns both), apply mask = all.
  void Bind(CFxGraphNode* node);
  // E_INVALIDARG for null or a non-finite component; normalised above length 1.
  HRESULT SetOrientation(const FLOAT* vector);
  void InitEax1();
  void InitI3dl2();
  void InitEax2();
  // Initialises for an engine reverb level: 8 EAX 2.0, 2 and 4 I3DL2, 1 EAX
  // 1.0; a unit already at a higher level is left alone.
  void InitForLevel(ULONG reverbLevel);

  // EAX 1.0 buffer: the reverb mix, -1..1 (E_INVALIDARG outside).
  HRESULT SetReverbMix(FLOAT mix);
  HRESULT SetReverbMix(const FLOAT* mix) { return mix != nullptr ? SetReverbMix(*mix) : E_INVALIDARG; }
  FLOAT ReverbMix() const;

  // I3DL2 buffer record, applied directly; stops at the first bad field.
  HRESULT SetI3dl2Record(const I3dl2BufferRecord& record);

  // EAX 2.0 buffer setters (pending until CommitEax2Source).
  HRESULT SetDirect(LONG v);
  HRESULT SetDirectHF(LONG v);
  HRESULT SetRoom(LONG v);
  HRESULT SetRoomHF(LONG v);
  HRESULT SetRoomRolloffFactor(FLOAT v);
  HRESULT SetObstruction(LONG v);
  HRESULT SetObstructionLFRatio(FLOAT v);
  HRESULT SetOcclusion(LONG v);
  HRESULT SetOcclusionLFRatio(FLOAT v);
  HRESULT SetOcclusionRoomRatio(FLOAT v);
  HRESULT SetOutsideVolumeHF(LONG v);
  HRESULT SetAirAbsorptionFactor(FLOAT v);
  HRESULT SetFlags(ULONG v);
  HRESULT SetEax2Record(const EaxBufferRecord& record);
  void CommitEax2Source();
  EaxBufferRecord GetEax2Record() const;  // the set values
  I3dl2BufferRecord GetI3dl2Record() const;

  // Compute, then the node operations of the set apply bits. 1 and the mask
  // cleared; 0 when the node refuses a setting (mask kept), no node is bound,
  // or a setter is storing at this moment (the next call applies; never waits).
  ULONG ApplySource();

  // ---- Outputs and state -------------------------------------------------------------
  LONG DirectOut() const { return m_DirectOut.load(std::memory_order_relaxed); }
  LONG DirectHFOut() const { return m_DirectHFOut; }
  LONG RoomOut() const { return m_RoomOut; }
  LONG RoomHFOut() const { return m_RoomHFOut; }
  ULONG Level() const { return m_Level; }
  ULONG ApplyMask() const { return m_ApplyMask.load(std::memory_order_acquire); }
  ULONG PendingMask() const { return m_PendingMask.load(std::memory_order_acquire); }
  CReverbUnit* Owner() const { return m_Owner; }
  CFxGraphNode* Node() const { return m_Node; }
  FLOAT HFReference() const { return m_HFReference; }
  const FLOAT* Orientation() const { return m_Orientation; }

 private:
  // Applied and set parameters: the EAX 2.0 buffer record without its flags.
  void ComputeEax1();
  void ComputeI3dl2(ULONG mask);
  void ComputeEax2(ULONG mask);
  void Lock() const;
  void Unlock() const;

  std::atomic<LONG> m_DirectOut{0};
  LONG m_DirectHFOut = 0;
  LONG m_RoomOut = -10000;
  LONG m_RoomHFOut = 0;
  FLOAT m_Orientation[3] = {};
  FLOAT m_HFReference = 5000.0f;
  FLOAT m_Distance = 0.0f;
  LONG m_MixPair[2] = {0x7FFF, 0x7FFF};
  std::atomic<ULONG> m_ApplyMask{kSourceApplyAll};
  CReverbUnit* m_Owner = nullptr;
  CFxGraphNode* m_Node = nullptr;
  ULONG m_Level = kSourceLevelPlain;
  FLOAT m_ReverbMix = -1.0f;
  EaxBufferRecord m_Applied{};
  ULONG m_Eax2Flags = 0;
  std::atomic<ULONG> m_PendingMask{0};
  EaxBufferRecord m_Set{};
  FLOAT m_ConeFraction = 0.0f;
  // Guards the records between the property path and the voice's 3D step;
  // the holder keeps the IRQL it came from beside it.
  mutable KSPIN_LOCK m_Lock = 0;
  mutable KIRQL m_LockIrql = PASSIVE_LEVEL;
};
