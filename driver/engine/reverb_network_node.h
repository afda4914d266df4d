// CFxDelayNode: the engine's room reverb, a four-line feedback delay network
// with jittered early taps, driven by the 17-word ReverbParamBlock a
// CReverbUnit pushes into it. CFxVoiceMixer (voice_mixer.h) feeds it with the
// reverb send bus and hands its four returns to the main bus.
#pragma once
#include <wdm.h>

#include <atomic>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/reverb_unit_records.h"

// The framework's processing node: a block processor with a parameter block.
class CFxNode {
 public:
  CFxNode();
  virtual ~CFxNode();

  static void* operator new(size_t size) noexcept { return AlignedNew(size); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* p) { AlignedPoolFree(p); }

  // Stores rate, mode and block length, sizes the rings and lines to the rate
  // rounded down to whole blocks and reseeds rand() with the system time.
  // 0 on success; 5 when an allocation fails; 5 also for a zero rate or
  // block, or a block above the rate.
  virtual ULONG Configure(ULONG rate, ULONG mode, ULONG block);
  virtual void Close();
  // Takes the words whose bits are set in *mask and clears the bits it
  // handled; the rest stay set. Callable from the property path: the node
  // keeps the words and applies them at the start of its next block.
  virtual void SetParams(const ReverbParamBlock* block, ULONG* mask);
  virtual void Reset();
  // One block of BlockFrames frames: left/right input (read only when
  // inputPresent), four outputs (overwritten, or added to when add is set;
  // out3/out4 may be null for the two-output form). 1 while the tail runs.
  virtual ULONG ProcessBlock(const float* left, const float* right, ULONG inputPresent, float* out1, float* out2,
                             float* out3, float* out4, ULONG add);

  struct Tap {
    ULONG Position;
    ULONG Stored;
    FLOAT Gain;
    ULONG Flag;
  };

  ULONG Rate = 0;
  ULONG Mode = 0;
  ULONG BlockFrames = 0;
  ULONG LineCount = 0;
  LONG TailBlocks = 0;
  LONG TailCount = 0;
  ULONG RingLength = 0;
  ULONG WritePos = 0;
  ULONG LineLength = 0;
  Tap TapA[4] = {};
  Tap TapB[4] = {};
  Tap LateTap[4] = {};
  ULONG LineWritePos = 0;
  ULONG LineReadPos[4] = {};
};

class CFxDelayNode : public CFxNode {
 public:
  CFxDelayNode();
  ~CFxDelayNode() override;

  // Allocates and constructs a node; null when the pool is empty.
  static CFxDelayNode* Create();

  ULONG Configure(ULONG rate, ULONG mode, ULONG block) override;
  void Close() override;
  void SetParams(const ReverbParamBlock* block, ULONG* mask) override;
  void Reset() override;
  ULONG ProcessBlock(const float* left, const float* right, ULONG inputPresent, float* out1, float* out2, float* out3,
                     float* out4, ULONG add) override;

  // Stage operations of one block, in the order ProcessBlock runs them.
  void Input(const float* left, const float* right, ULONG inputPresent);
  void Network();
  void Decay();
  void OutputStereo(float* out1, float* out2, ULONG add);
  void OutputQuad(float* out1, float* out2, float* out3, float* out4, ULONG add);
  void ReadLines();

  // Fixed tables per line: early delays (units of Rate x 4 / 44100 frames)
  // and the line spread factors.
  static constexpr ULONG kEarlyA[4] = {37, 70, 131, 175};
  static constexpr ULONG kEarlyB[4] = {41, 83, 109, 146};
  static constexpr FLOAT kSpread[4] = {0.477f, 0.891f, 0.153f, 0.633f};
  static constexpr FLOAT kSpeedOfSound = 330.0f;

  struct Line {
    float* DelayLine;
    float* LineOut;
    FLOAT EarlyGainL;
    FLOAT EarlyGainR;
    FLOAT LateGain;
    FLOAT DecayGain;
  };

  Line* Lines = nullptr;
  float* RingL = nullptr;
  float* RingR = nullptr;
  FLOAT MixSelf = 0.0f;
  FLOAT MixOther = 0.0f;
  // The words last taken from the unit (the node's own copy of the block).
  ReverbParamBlock Params{};

 private:
  // Applies the staged words: the parameter update proper (render path).
  void ApplyParams(ULONG mask);
  void TakeStaged();

  ReverbParamBlock m_Staged{};
  ULONG m_StagedMask = 0;
  KSPIN_LOCK m_StageLock = 0;
  std::atomic<ULONG> m_StagePending{0};
};
