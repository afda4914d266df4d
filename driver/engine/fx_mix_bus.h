// CFxMixBus: the engine's mixing node. Voices and other nodes connect to a bus
// at one of six rate tiers (11025, 22050, 44100, 48000, 96000, 192000 Hz); once
// per block the bus runs every tier, folds them into its own rate, runs effect
// modules A and C on its mix (stereo and multichannel voice buses), and hands
// the result to its sink or to whoever pulls it through IStreamSource.
#pragma once
#include <wdm.h>

#include "driver/engine/effect_modules.h"
#include "driver/engine/engine_interfaces.h"
#include "driver/engine/fx_mix_stage.h"
#include "driver/engine/fx_ref_counted.h"
#include "driver/engine/stream_interfaces.h"

class CWdmDriverContext;
class CEngineSettings;

// Bus kinds, as the engine builds them.
enum MixBusKind : ULONG {
  kMainNode = 0,      // EngineRate, output channels; its sink is the render stream
  kVoiceNode44k = 1,  // 44100 Hz, output channels (3D voices)
  kStereoNode = 2,    // EngineRate, 2 channels
  kMultiNode6 = 3,    // EngineRate, output channels
  kMultiNode8 = 4,    // EngineRate, output channels
  kHighRateNode = 5,  // the stream rate (96000 or 192000), output channels
  kReverbNode = 6,    // 44100 Hz, 2 channels; its sink is the reverb voice mixer
};

// ProcessBlock flags beyond the stage pass flags: 0x04 also means "do not fold
// or run the modules", 0x08 "end the block at the sink".
constexpr ULONG kBusNoFold = kStage2DPass;
constexpr ULONG kBusEndBlock = kStageNodePass;

class CFxMixBus : public CFxRefCounted, public IStreamSource {
 public:
  static constexpr ULONG kTierCount = 6;
  static constexpr ULONG kPairCount = 4;
  static constexpr ULONG kTierRates[kTierCount] = {11025, 22050, 44100, 48000, 96000, 192000};
  // Blocks after a module is switched on that stay dry before the crossfade block.
  static constexpr LONG kModuleDryBlocks = 4;

  CFxMixBus();
  // Allocates and constructs a bus with no references; null when the pool is empty.
  static CFxMixBus* Create();

  // ---- IUnknown: IUnknown, IMixBus and IStreamSource, all the bus itself --------
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return CFxRefCounted::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CFxRefCounted::Release(); }
  // Releases the sink, deletes every stage, destroys the modules, frees DrySave.
  void DeletingDestructor(ULONG flags) override;

  // ---- IStreamSource (all on the bus's own tier) -----------------------------------
  STDMETHODIMP_(NTSTATUS) AttachSink(IStreamControl* sink) override;
  STDMETHODIMP_(NTSTATUS) CopyStereo(FLOAT* left, FLOAT* right, ULONG frames) override;
  STDMETHODIMP_(NTSTATUS) AddStereo(FLOAT* l, FLOAT* r, PULONG written, ULONG frames, ULONG pass) override;
  STDMETHODIMP_(NTSTATUS) AddQuad(FLOAT* l, FLOAT* r, PULONG written, FLOAT* ls, FLOAT* rs, PULONG surroundWritten,
                                  ULONG frames, ULONG pass) override;
  STDMETHODIMP_(NTSTATUS) AddSix(FLOAT* l, FLOAT* r, PULONG written, FLOAT* c, FLOAT* lfe, PULONG centreWritten,
                                 FLOAT* ls, FLOAT* rs, PULONG surroundWritten, ULONG frames, ULONG pass) override;
  STDMETHODIMP_(NTSTATUS) AddEight(FLOAT* l, FLOAT* r, PULONG written, FLOAT* c, FLOAT* lfe, PULONG centreWritten,
                                   FLOAT* ls, FLOAT* rs, PULONG surroundWritten, FLOAT* lb, FLOAT* rb,
                                   PULONG backWritten, ULONG frames, ULONG pass) override;
  // Planes L, R, Ls, Rs, C, LFE (, Lb, Rb); the write offset is not used.
  STDMETHODIMP_(NTSTATUS) PullBlock6(FLOAT** planes, ULONG frames, PULONG writeOffset) override;
  STDMETHODIMP_(NTSTATUS) PullBlock8(FLOAT** planes, ULONG frames, PULONG writeOffset) override;

  // ---- Engine operations ------------------------------------------------------------
  // rate: 44100, 48000, 96000 or 192000; channels 2, 4, 6 or 8; kind 0..6. Builds
  // the tiers and takes the engine's reference. E_OUTOFMEMORY (the stages made
  // so far go with the bus) or E_INVALIDARG.
  HRESULT Init(CWdmDriverContext* engine, ULONG rate, ULONG channels, ULONG option, ULONG kind);
  // One block of `frames` frames (at 44100/48000 Hz; the 96000 and 192000 Hz
  // tiers run 2x and 4x as many). Nothing without a sink.
  void ProcessBlock(ULONG flags, ULONG frames);
  // The sink's room for `frames` frames while its position is below the
  // output latency, else 0; 0 without a sink.
  LONG NeedsBlock(ULONG frames);
  HRESULT StartSink();
  HRESULT StopSink();
  HRESULT SetSinkLatency(ULONG frames);
  HRESULT ForwardGetPosition(ULONG* position);
  // Creates the voice's mix input at the tier of the format's rate and links
  // it. format: 16 or 32 bits, 1..8 channels, a tier rate (else 0x8878000A, as
  // is a rate whose tier the bus does not build). *input (optional) gets the
  // input's IVoiceControl with a reference of its own. Set-up path, with the
  // engine's tick held off (the input links itself to a stage).
  HRESULT ConnectVoice(IVoiceControl** input, IVoicePort* port, const EngineWaveFormat* format, ULONG is3D,
                       ULONG speakerConfig);
  // Links a node (a sub-bus, an upmix node, a reverb send or return) to the
  // master stage of the tier for `rate`, with its class words.
  HRESULT ConnectNode(IStreamSource* node, ULONG rate, ULONG classA, ULONG classB);
  // Hands the engine's speaker configuration to every tier's master stage.
  void PushSpeakerConfig();
  ULONG FramesFor44k(ULONG frames) const;
  ULONG FramesFor48k(ULONG frames) const;

  // ---- State ---------------------------------------------------------------------------
  ULONG Rate() const { return m_Rate; }
  ULONG Channels() const { return m_Channels; }
  ULONG Kind() const { return m_Kind; }
  ULONG TierCount() const { return m_TierCount; }
  ULONG OwnTier() const { return m_OwnTier; }
  ULONG BlockFrames() const { return m_BlockFrames; }
  // Own-tier frames of the last block.
  ULONG OwnFrames() const { return m_OwnFrames; }
  CFxMixStage* Stage(ULONG tier, ULONG pair) const {
    return tier < kTierCount && pair < kPairCount ? m_Tiers[tier][pair] : nullptr;
  }
  // The output planes at the own tier: pairs 0, 2, 1, 3 as the bus has them.
  float* const* Planes() const { return m_Planes; }
  IStreamControl* Sink() const { return m_Sink; }
  CCaptureSpectralModule* ModuleA() const { return m_ModuleA; }
  CCaptureVoiceModule* ModuleC() const { return m_ModuleC; }
  LONG FadeCountA() const { return m_FadeCountA; }
  LONG FadeCountC() const { return m_FadeCountC; }
  bool HasDrySave() const { return m_DrySave != nullptr; }

 private:
  // Reads pairs 0..pairs-1 of the bus's own tier into planes, two per pair.
  NTSTATUS PullPairs(FLOAT** planes, ULONG pairs, ULONG frames);
  ~CFxMixBus() = default;
  static LONG TierOf(ULONG rate);
  ULONG TierFrames(ULONG tier, ULONG frames) const;
  int FoldTiers();
  int FoldPairs(ULONG from, ULONG to, int (CFxMixStage::*convert)(CFxMixStage*));
  void RunModules(ULONG frames);
  bool EnsureDrySave(ULONG frames);
  void SaveDry(ULONG frames);
  void RestoreDry(ULONG frames);
  void CrossfadeFromDry(ULONG frames);
  void FadeFromLastSample(ULONG frames);

  CWdmDriverContext* m_Engine;
  CEngineSettings* m_Settings;
  ULONG m_Rate;
  ULONG m_StreamRate;
  ULONG m_OwnTier;
  ULONG m_Channels;
  ULONG m_BlockFrames;
  ULONG m_OwnFrames;
  IStreamControl* m_Sink;
  ULONG m_Kind;
  ULONG m_TierCount;
  ULONG m_LatencyMs;
  CCaptureVoiceModule* m_ModuleC;
  CCaptureSpectralModule* m_ModuleA;
  LONG m_FadeCountA;
  LONG m_FadeCountC;
  float* m_Planes[8];
  float* m_DrySave;
  float* m_DryPlanes[8];
  ULONG m_DryFrames;
  float m_LastSample[8];
  LONG m_ModuleCWasOn;
  LONG m_ModuleAWasOn;
  CFxMixStage* m_Tiers[kTierCount][kPairCount];
  bool m_InitCalled;
};
