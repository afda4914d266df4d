// CFxMixStage: the summing element of one rate tier and one channel pair of a
// mix bus. A tier's master stage (pair 0, L/R) knows the tier's other pair
// stages (Ls/Rs, C/LFE, Lb/Rb), pulls every node linked to it into their
// planes once per pass, runs the cross-feed on the 3D mix, and carries the
// rate converters through which the bus folds its tiers into its own rate:
// interpolation and decimation by 2, and 44100 <-> 48000 Hz polyphase
// conversion through a FIFO.
#pragma once
#include <wdm.h>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/stream_interfaces.h"

class CWdmDriverContext;
class CEngineSettings;
class CFxNodeLink;

// ProcessStage flags.
constexpr ULONG kStageNewPass = 0x1;
constexpr ULONG kStage3DPass = 0x2;
constexpr ULONG kStage2DPass = 0x4;
constexpr ULONG kStageNodePass = 0x8;

class CFxMixStage {
 public:
  static constexpr ULONG kHistory = 72;        // samples kept before the planes for the converters
  static constexpr ULONG kFifoFrames = 256;    // per plane, at 44100 and 48000 Hz
  static constexpr ULONG kRampLength = 128;    // entries of the fade ramps
  static constexpr ULONG kMaxCrossFeed = 10;   // samples of cross-feed delay
  static constexpr ULONG kHalfBandPairs = 18;  // coefficient pairs of the by-2 converters
  // The 18 pair coefficients of the by-2 converters, outer pair first.
  static const float kHalfBand[kHalfBandPairs];

  CFxMixStage();
  CFxMixStage(const CFxMixStage&) = delete;
  CFxMixStage& operator=(const CFxMixStage&) = delete;

  // Allocates and constructs a stage; null when the pool is empty.
  static CFxMixStage* Create();
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* p) { AlignedPoolFree(p); }

  // ---- Virtual operations, in slot order ------------------------------------------
  // Records the two planes the cross-feed works on.
  virtual void BindPlanes(float* left, float* right);
  // Clears the cross-feed, picks its coefficients for the rate, fills the ramps.
  virtual void Prepare();
  // The cross-feed on the bound planes over the current frames.
  virtual void PostFilter3D();
  // Frees the work buffer and lets go of any link still on the list.
  virtual ~CFxMixStage();
  // fade-in[i] = i / 128, fade-out[i] = (128 - i) / 128.
  virtual const float* FadeInRamp() const { return m_FadeIn; }
  virtual const float* FadeOutRamp() const { return m_FadeOut; }
  // Frames the rate converter has appended that DrainFifo has not taken yet.
  virtual ULONG FifoFill() const { return m_FifoFill; }

  // ---- Set-up ------------------------------------------------------------------
  // rate: one of the six tier rates (E_INVALIDARG otherwise); pairs 1..3 or
  // null; kind: the bus kind. E_OUTOFMEMORY when the work buffer cannot be made.
  HRESULT InitStage(ULONG rate, CFxMixStage* pair1, CFxMixStage* pair2, CFxMixStage* pair3,
                    CWdmDriverContext* engine, ULONG kind);
  // Switches the 3D cross-feed by speaker configuration (low byte): on for
  // 2..7, 19 and 20, unless the settings' VoiceEffectsEnable is set.
  void SetSpeakerMode(ULONG speakerConfig);

  // Links a node to the stage (at the head of its list) and hands the link to
  // the node as its sink; returns the node's AttachSink result, E_OUTOFMEMORY
  // when the link cannot be made. A link the node did not keep is freed.
  // Set-up path only: the list takes no lock, so links come and go while the
  // engine's tick is held off (PauseCount and event 0).
  static HRESULT LinkNode(CFxMixStage* stage, IStreamSource* node, ULONG classA, ULONG classB);
  // Called by a link's destructor.
  void UnlinkNode(CFxNodeLink* link);

  // ---- Per pass -----------------------------------------------------------------
  // One pass of the tier over `frames` frames (at most the block length).
  void ProcessStage(ULONG flags, ULONG frames);
  // Copies the planes into the outputs (or adds when *written is set) when
  // the stage holds data this pass, and sets *written; with a kind-1 stage in
  // focus mode the samples are multiplied by 10. Outputs are left alone when
  // the stage holds nothing. A cross-feed switched off since the last call
  // clears the whole work buffer, one switched on the histories. Returns the
  // block length.
  ULONG ReadStage(float* outL, float* outR, PULONG written, ULONG frames);
  // Copies the planes, or zeros when the stage holds nothing.
  void ReadPlanes(float* outL, float* outR, ULONG frames);
  // ReadPlanes; with reset set the stage and its pair stages then count as
  // empty, so the same block cannot be delivered twice.
  void ReadPlanesReset(int reset, float* outL, float* outR, ULONG frames);

  // ---- Rate converters (this stage is the source) -----------------------------------
  // Each converts this stage's planes of this pass into `target` (adding when
  // the target already holds data) and returns 1 when it delivered signal.
  // A source that is silent this pass still lets its history ring out, so a
  // sound that stops keeps its filter tail.
  int Upsample2(CFxMixStage* target);
  int Downsample2(CFxMixStage* target);
  // Through this stage's FIFO; the target takes its own frames of this pass.
  int Resample441To48(CFxMixStage* target);
  int Resample48To441(CFxMixStage* target);
  // Moves `frames` frames from the FIFO into the consumer's planes and
  // shifts the FIFO; 1 when they carried signal.
  int DrainFifo(CFxMixStage* consumer, ULONG frames);

  // ---- State --------------------------------------------------------------------
  ULONG Rate() const { return m_Rate; }
  ULONG Kind() const { return m_Kind; }
  ULONG BlockLength() const { return m_Block; }
  ULONG Frames() const { return m_Frames; }
  ULONG CrossFeedLength() const { return m_CrossFeedLength; }
  ULONG LinkCount() const { return m_LinkCount; }
  bool CrossFeedActive() const { return m_Active != 0; }
  bool HoldsData() const { return m_Written != 0; }
  float* Left() const { return m_Left; }
  float* Right() const { return m_Right; }
  PULONG WrittenFlag() { return &m_Written; }
  CFxMixStage* Pair(ULONG index) const { return index >= 1 && index <= 3 ? m_Pairs[index - 1] : nullptr; }
  // Converter state, for the bus's bookkeeping and for tests.
  LONG ConverterPosition() const { return m_InPos; }
  ULONG ConverterPhase() const { return m_Phase; }
  ULONG FifoUnderruns() const { return m_FifoUnderruns; }
  ULONG FifoOverruns() const { return m_FifoOverruns; }
  // Marks the stage (and its pair stages) as holding nothing this pass.
  void ClearWritten();

 private:
  void PullLinks(bool (*select)(const CFxNodeLink*), ULONG pass);
  void PullOne(CFxNodeLink* link, ULONG pass);
  void ApplyFocus();
  // Readies the planes as a converter input for this pass: false when the
  // source and its history are silent (nothing to convert).
  bool PrepareSource();
  void ShiftHistory(ULONG frames, bool live);
  void CopyOut(float* outL, float* outR, PULONG written, ULONG frames);
  ULONG ReserveFifo(ULONG maxOutputs);
  void AppendSilence(ULONG count);

  CWdmDriverContext* m_Engine;
  CEngineSettings* m_Settings;
  ULONG m_Kind;
  ULONG m_Rate;
  ULONG m_Block;
  ULONG m_Frames;
  ULONG m_CrossFeedLength;
  LONG m_Active;
  LONG m_ReadActive;  // the cross-feed switch as the last ReadStage saw it

  void* m_Work;
  SIZE_T m_WorkBytes;
  float* m_Left;
  float* m_Right;
  float* m_FifoL;
  float* m_FifoR;

  CFxMixStage* m_Pairs[3];
  ULONG m_Written;  // content flag handed to the nodes
  ULONG m_PrevWritten;

  LIST_ENTRY m_Links;
  ULONG m_LinkCount;
  LONG m_Prepared;

  // Converter: input position (relative to this pass's first frame) and
  // phase; FIFO fill; how much of the FIFO's head may hold signal; how many
  // history samples may hold signal.
  LONG m_InPos;
  ULONG m_Phase;
  ULONG m_FifoFill;
  ULONG m_FifoLive;
  ULONG m_HistoryLive;
  ULONG m_FifoUnderruns;
  ULONG m_FifoOverruns;

  // Cross-feed.
  float* m_BoundL;
  float* m_BoundR;
  float m_DelayL[kMaxCrossFeed];
  float m_DelayR[kMaxCrossFeed];
  float m_MemoryL;
  float m_MemoryR;
  ULONG m_RingIndex;
  float m_CoefA;
  float m_CoefB;

  float m_FadeIn[kRampLength];
  float m_FadeOut[kRampLength];
  float m_Gain;
};
