// CRenderStream: the engine's render output stage. Once per render call it
// pulls a block of float planes from the mixer graph, runs the render effect
// chain on it (render_chain.cpp) and writes interleaved PCM into the caller's
// cyclic buffer in the device's format, channel order and rate. It owns every
// render-side effect object; the feature interfaces reach them through the
// operations below.
#pragma once
#include <wdm.h>
#include <winerror.h>

#include <atomic>

#include "driver/engine/engine_settings.h"
#include "driver/engine/fx_ref_counted.h"
#include "driver/engine/stream_interfaces.h"

class CWdmDriverContext;
class CSpeakerLayoutPanner;
class CGraphicEqualizer;
class CPitchShifter;
class CBassManager;
class CFftVirtualizer;
class CDolbyHeadphoneV2;
class CInterpolator4x;
class CDecimator6;
class CDither16;
class CFxNodeLink;
class COutputLimiter;
class CLoudnessLeveler;
class CBassEnhancer;

// Output sample formats (OutputSampleFormat).
enum RenderOutputFormat : ULONG {
  kRenderFormat16 = 0,         // 16-bit
  kRenderFormat24Packed = 1,   // packed 24-bit little-endian
  kRenderFormat24Left32 = 2,   // 24-bit left-justified in 32
  kRenderFormat24Right32 = 3,  // 24-bit right-justified (sign-extended) in 32
  kRenderFormatSilent = 4,     // frames advance, nothing written
  kRenderFormatFloat = 5,      // 32-bit float, full scale 1.0
};

// Mix-plane indices: the chain's internal order.
enum RenderPlane : ULONG {
  kPlaneL = 0,
  kPlaneR = 1,
  kPlaneLs = 2,
  kPlaneRs = 3,
  kPlaneC = 4,
  kPlaneLfe = 5,
  kPlaneLb = 6,
  kPlaneRb = 7,
};

class CRenderStream : public CFxRefCounted, public IStreamSource, public IStreamControl {
 public:
  static constexpr ULONG kBlockFrames = 128;
  static constexpr ULONG kHistory = 36;  // floats before each mix plane (Upsample2x history)
  static constexpr ULONG kMaxChannels = 8;
  static constexpr ULONG kOutputPlaneFrames = 4 * kBlockFrames;
  static constexpr ULONG kDeviceScratch = 512;
  static constexpr ULONG kConsumerBit = kConsumerRenderStream;
  // Warm-up thresholds of the switchable stages (blocks of dry signal).
  static constexpr LONG kSfxWarmup = 12;
  static constexpr LONG kModuleDWarmup = 4;
  static constexpr LONG kModuleBWarmup = 12;
  // The virtualizer stages of headphone and stereo-speaker streams.
  enum VirtualizerKind : LONG {
    kVirtualizerNone = 0,
    kVirtualizerFft = 1,
    kVirtualizerHeadphoneV2 = 2,
    kVirtualizer3DHeadphone = 3,
    kVirtualizer3DSpeaker = 4,
    kVirtualizerSfx = 5,
    kVirtualizerOff = 6,  // not a virtualizer configuration: the plain stereo fold
  };

  CRenderStream();
  // Allocates and constructs a stream with no references; null when the pool is empty.
  static CRenderStream* Create();

  // ---- IUnknown: IUnknown, IStreamSource, IStreamControl ---------------------
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return CFxRefCounted::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CFxRefCounted::Release(); }
  // Releases the sink and sources, frees the planes and every effect object.
  void DeletingDestructor(ULONG flags) override;

  // ---- IStreamSource -----------------------------------------------------------
  STDMETHODIMP_(NTSTATUS) AttachSink(IStreamControl* sink) override;
  // (cyclic buffer, its size in bytes, in/out byte offset): one block; a
  // mixer-graph failure is returned with nothing written.
  STDMETHODIMP_(NTSTATUS) RenderBlock(PVOID buffer, ULONG bufferBytes, PULONG writeOffset) override;
  STDMETHODIMP_(NTSTATUS) RenderBlock4(PVOID buffer, ULONG bufferBytes, PULONG writeOffset) override;
  STDMETHODIMP_(NTSTATUS) RenderBlock6(PVOID buffer, ULONG bufferBytes, PULONG writeOffset) override;
  STDMETHODIMP_(NTSTATUS) RenderBlock8(PVOID buffer, ULONG bufferBytes, PULONG writeOffset) override;

  // ---- IStreamControl: forwarded to the sink ------------------------------------
  STDMETHODIMP_(NTSTATUS) Play() override;
  STDMETHODIMP_(NTSTATUS) Stop() override;
  STDMETHODIMP_(NTSTATUS) EndBlock() override;
  STDMETHODIMP_(NTSTATUS) SetFrequency(ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP_(NTSTATUS) SetVolume(const LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG position) override;
  STDMETHODIMP_(NTSTATUS) SetLead(ULONG frames) override;
  STDMETHODIMP_(NTSTATUS) MarkIdle() override { return E_NOTIMPL; }
  STDMETHODIMP_(NTSTATUS) ClearIdle(IUnknown*) override { return E_NOTIMPL; }
  STDMETHODIMP_(BOOL) IsConnected(ULONG frames) override;

  // ---- Engine operations ---------------------------------------------------------
  // Builds the stream: speaker configuration code (1-7, 19, 20), processing
  // rate (the engine's EngineRate), output rate (its StreamRate), mix channels
  // (6 or 8). The caller hands over one reference to the mixer node, which
  // the stream keeps until Close; the stream attaches itself as the node's
  // sink (which references the stream). E_OUTOFMEMORY, E_INVALIDARG,
  // E_NOINTERFACE; on failure the caller drops the stream (Close, then Release).
  HRESULT Setup(CWdmDriverContext* engine, IUnknown* mixerNode, ULONG speakerConfig, ULONG sampleRate, ULONG outputRate,
                ULONG mixChannels);
  // Breaks the links that hold the stream alive: detaches it from the mixer
  // node (whose sink reference to the stream goes) and releases the node, and
  // detaches the sources. The engine calls it before its last Release.
  void Close();
  void SetChannelMap(const LONG channelMap[8]);
  // Output peak levels in the output order of the channel count; E_INVALIDARG
  // unless count equals the output channel count.
  HRESULT GetOutputLevels(SHORT* levels, ULONG count);
  // Attaches a source object when none of its kind is attached: the caller
  // hands over one reference, which the stream releases when it detaches the
  // source; the stream becomes the source's sink. S_OK (also for the source
  // already attached); E_FAIL, reference not taken, while another one is
  // attached; E_NOINTERFACE.
  HRESULT AttachStereoSource(IUnknown* source);
  void DetachStereoSource();
  HRESULT AttachDeviceSource(IUnknown* source);
  void DetachDeviceSource();
  // Registers a disabled link as the node's sink; the node's Play/Stop switch
  // the high-rate stereo signal into output planes 0 and 1.
  HRESULT AttachHighRateTap(IStreamSource* node);
  void SetPitchShift(LONG on);
  HRESULT SetKeyShiftLevel(LONG semitones);
  // Switches the FFT virtualizer (created on first use); 1 on success, 0 when
  // it cannot be created (no coefficient records, no memory).
  int EnableFftVirtualizer(LONG on);
  // Switches the delay-line headphone virtualizer; 1 or 0 as above.
  int EnableHeadphoneV2(LONG on);
  void SetVirtualizerRoom(LONG key);
  void SetSmartMode(LONG mode);
  // Geometry of one internal speaker slot for the speaker layout panner
  // (elevation is not used by the panner).
  void SetSpeakerPosition(ULONG slot, FLOAT azimuth, FLOAT elevation, FLOAT gain);

  // ---- The chain (render_chain.cpp) -------------------------------------------
  // Runs the chain on the pulled block and writes it; returns the wrap count.
  ULONG RunEffectChain(PVOID buffer, ULONG bufferBytes, PULONG writeOffset);
  void RefreshFromSettings();
  void RefreshOutputGains();

  // ---- Read-only views for the engine and tests -------------------------------------
  ULONG OutputChannels() const { return outputChannels; }
  ULONG MixChannels() const { return mixChannels; }
  ULONG MainSpeakers() const { return mainSpeakers; }
  // Whether the speaker configuration has a speaker for the plane; the
  // fold-down stages fold the planes it lacks into the others.
  bool HasSpeakerFor(ULONG plane) const;
  ULONG SpeakerConfigCode() const { return speakerConfig; }
  ULONG OutputFormat() const { return outputFormat; }
  ULONG Routing(ULONG slot) const { return slot < kMaxChannels ? routing[slot].load(std::memory_order_relaxed) : 0; }
  float* MixPlane(ULONG plane) const { return plane < kMaxChannels ? mixPlanes[plane] : nullptr; }
  float* OutputPlane(ULONG plane) const { return plane < kMaxChannels ? outputPlanes[plane] : nullptr; }
  bool HasLimiter() const { return limiter != nullptr; }
  bool HasBassManager() const { return bassManager != nullptr; }
  bool HasEqualizer() const { return equalizer != nullptr; }
  bool HasPanner() const { return panner != nullptr; }
  bool HasFftVirtualizer() const { return fftVirtualizer.load(std::memory_order_acquire) != nullptr; }
  bool HasHeadphoneV2() const { return headphoneV2.load(std::memory_order_acquire) != nullptr; }
  bool PitchActive() const { return pitchActive != 0; }

  // Frame size in bytes of an output format with this many channels.
  static ULONG FrameBytes(ULONG format, ULONG channels);
  // Writes `frames` frames of `channels` samples taken from planes[slot][first + i]
  // in the given format (0..5) at destination.
  static void WriteFrames(ULONG format, float* const* planes, ULONG channels, ULONG first, ULONG frames,
                          UCHAR* destination);
  // The 2x step from 48/44.1 kHz: 36-tap half-band on a plane with 36 history floats before it.
  static void Upsample2x(float* plane, float* output, ULONG frames);

 private:
  ~CRenderStream() = default;
  void ReleaseObjects();
  void ReleaseModules();
  void CreatePanner();
  // Output frames one block yields after the rate step (the most, at 8000 Hz).
  ULONG MaxBlockFrames() const;
  // Writes n frames at the offset (wrapping), mixes the device source, moves the offset; the wrap count.
  ULONG WriteBlock(PVOID buffer, ULONG bufferBytes, PULONG writeOffset, ULONG n);
  void WriteOutput(ULONG first, ULONG frames, UCHAR* destination);
  void MixDeviceSource(UCHAR* piece, ULONG frames);
  void MixStereoSource();
  void RouteVirtualizers();
  // The virtualizer stage of headphone and stereo-speaker streams: which one
  // the settings pick and running it on the mix planes.
  LONG ChooseVirtualizer() const;
  void RunVirtualizer(LONG kind);
  bool VirtualizerRunnable(LONG kind) const;
  void FoldToStereo();
  void RunSfx();
  void FadeAfterSfx();
  void RunModuleD();
  void FadeAfterModuleD();
  void RunModuleB(ULONG n);
  ULONG RateStep();
  void FoldDownDefault();
  void ApplyVocalCancel();

  IStreamSource* mixerNode;
  IStreamSource* stereoSource;
  IStreamSource* deviceSource;
  IStreamControl* sink;
  CWdmDriverContext* engine;
  CEngineSettings* settings;
  CSpeakerLayoutPanner* panner;
  CGraphicEqualizer* equalizer;
  CPitchShifter* pitchShifter;
  CBassManager* bassManager;
  // Made on the property path while the render path may run: published
  // complete (release), read once per block (acquire); freed only with the stream.
  std::atomic<CFftVirtualizer*> fftVirtualizer;
  std::atomic<CDolbyHeadphoneV2*> headphoneV2;
  CInterpolator4x* interpolators[kMaxChannels];
  CDecimator6* decimators[kMaxChannels];
  CDither16* dithers[kMaxChannels];
  CFxNodeLink* highRateTap;
  COutputLimiter* limiter;
  CLoudnessLeveler* moduleB;
  CBassEnhancer* moduleD;
  float lastAfterModuleB[kMaxChannels];
  float lastAfterModuleD[kMaxChannels];
  LONG fadeAfterModuleB;
  LONG fadeAfterModuleD;
  ULONG consumerBit;
  ULONG speakerConfig;
  ULONG outputChannels;
  ULONG mixChannels;
  ULONG mainSpeakers;
  LONG hasLfe;
  ULONG blockFrames;
  ULONG sampleRate;
  ULONG outputRate;
  ULONG outputFormat;
  void* planeMemory;
  float* mixPlanes[kMaxChannels];
  float* outputPlanes[kMaxChannels];
  void* deviceLeft;  // SHORT for 16-bit output, LONG otherwise
  void* deviceRight;
  float* dryPlanes[kMaxChannels];
  LONG speakerLayoutActive;
  float outputGains[kMaxChannels];
  LONG channelMap[kMaxChannels];
  // Rewritten by SetChannelMap on the property path; each entry is read once per block.
  std::atomic<ULONG> routing[kMaxChannels];
  LONG pitchActive;
  LONG vocalCancelActive;
  LONG vocalCancelLevel;
  LONG keyShiftLevel;
  LONG virtualizerRoom;
  LONG fadeAfterSfx;
  float lastSfxLeft;
  float lastSfxRight;
  // A silent plane for Lb/Rb with 6 mix channels (absent planes count as silence).
  float* silentPlane;
};
