// CFxVoice: the engine's DirectSound-style voice, one per client sound that
// the driver's wave streams play through the engine. It pulls PCM from the
// stream's IVoiceReader, resamples it to its mix rate (16.16 stepping, linear
// interpolation) and spreads it over the engine's planes; the mix input that
// the voice admission connects it to pulls those planes through the voice's
// output port (CFxVoicePort). Mixing resources (mix input, staging buffer)
// are held only while connected; the engine may take them away again.
#pragma once
#include <unknwn.h>
#include <wdm.h>

#include <atomic>

#include "driver/engine/engine_interfaces.h"
#include "driver/engine/fx_3d_buffer.h"
#include "driver/engine/fx_ref_counted.h"
#include "driver/engine/fx_voice_reader.h"
#include "driver/engine/stream_interfaces.h"

DEFINE_GUID(IID_IVoiceOutput, 0xF289CF21, 0xC5D5, 0x11D3, 0xAF, 0x00, 0x00, 0x50, 0x04, 0x4F, 0x07, 0xBE);
DEFINE_GUID(IID_IVoice3D, 0xF6F2E8E0, 0xD842, 0x11D0, 0x8F, 0x75, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA);

class CWdmDriverContext;
class CFxVoice;
class CFxSourceUnit;
class CFxGraphNode;
class CFxListener;
struct EnginePropertyRequest;
struct VoicePropertyTarget;

// Changes a voice's client PCM format.
struct IVoiceOutput : public IUnknown {
  // 0x88780032 while the voice plays; otherwise releases the resources, takes
  // the first 18 bytes of the format and re-acquires resources; returns 0.
  STDMETHOD(SetFormat)(const EngineWaveFormat* format) = 0;

 protected:
  ~IVoiceOutput() = default;
};

// The property interface of a 3D voice (DirectSound 3D buffer, EAX buffer,
// voice-manager and engine-information requests).
struct IVoice3D : public IUnknown {
  STDMETHOD(EngineGetProperty)(const EnginePropertyRequest* request, PVOID reserved1, PVOID reserved2, PVOID buffer,
                               ULONG bufferSize, ULONG* bytesReturned) = 0;
  STDMETHOD(EngineSetProperty)(const EnginePropertyRequest* request, PVOID reserved1, PVOID reserved2,
                               const VOID* buffer, ULONG bufferSize) = 0;
  // Always S_OK; *support: bit 0 GET, bit 1 SET, 0 for anything unsupported.
  STDMETHOD(EngineQueryPropertySupport)(const GUID* set, ULONG id, ULONG* support) = 0;

 protected:
  ~IVoice3D() = default;
};

// The values the 3D processing computes for a voice and the mix parameters
// consume: angles in degrees, gains and factors 16.16 (distance gain 0..0xFFFF).
struct VoiceSpatialState {
  LONG Azimuth = 0;
  LONG Elevation = 0;
  ULONG DistanceGain = 0xFFFF;
  ULONG DopplerFactor = 0x10000;
  ULONG FrontFactor = 0x10000;
  ULONG RearFactor = 0;
  ULONG Mode = 0;  // the 3D buffer mode; 2 switches the 3D processing off
};

// The voice's output port: what its consumer (a mix input, or a channel
// splitter in front of two of them) pulls the rendered planes from. It lives
// inside the voice; its own count answers IUnknown only.
class CFxVoicePort : public CFxRefCounted, public IVoicePort {
 public:
  CFxVoicePort() : CFxRefCounted(nullptr) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override { return CFxRefCounted::QueryInterface(iid, object); }
  STDMETHODIMP_(ULONG) AddRef() override { return CFxRefCounted::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CFxRefCounted::Release(); }
  // The voice owns the memory; the last Release frees nothing.
  void DeletingDestructor(ULONG) override {}

  // Slot 3: the voice's render dispatch (planes or one mono buffer).
  STDMETHODIMP Render(void* destination, ULONG frames, ULONG option) override;
  // Slot 4: stores and references the consumer (its IMixInput3D for 3D voices,
  // its IVoiceControl always), or releases it for null.
  STDMETHODIMP Connect(IVoiceControl* consumer) override;
  STDMETHODIMP Reserved5() override { return kStreamNotImplemented; }
  STDMETHODIMP Reserved6() override { return kStreamNotImplemented; }
  STDMETHODIMP Reserved7() override { return kStreamNotImplemented; }
  // Slot 8: the entry of a 2-channel consumer.
  STDMETHODIMP RenderTriple(float* mono, float* left, float* right, ULONG frames) override;
  STDMETHODIMP Reserved9() override { return kStreamNotImplemented; }
  STDMETHODIMP Reserved10() override { return kStreamNotImplemented; }

  CFxVoice* Owner = nullptr;
  IVoiceControl* Consumer = nullptr;
  IMixInput3D* Consumer3D = nullptr;
  IVoiceControl* ConsumerControl = nullptr;
  LONG SlotCount = 0;  // the voice's units in the engine's voice accounting
};

class CFxVoice : public IVoiceControl, public IVoiceOutput, public IVoice3D {
 public:
  // Which creation operation made the voice.
  enum Kind : ULONG { kKindBuffer = 0, kKindMultichannel = 1, kKindStereoVoice = 2 };
  static constexpr ULONG kMaxChannels = 8;
  static constexpr ULONG kMapEntries = 6;
  static constexpr ULONG kMaxStep = 0xA0000;  // 10.0 source frames per output frame

  // The format rules of the creation operations: 0x8878000A for a format the
  // voice cannot play (bad width, channel count, tag or block align).
  static HRESULT CheckFormat(const EngineWaveFormat* format, ULONG is3D, ULONG kind);
  // The body of IEffectsEngine::CreateBuffer (kind 0), CreateMultichannelSource
  // (kind 1) and CreateStereoVoice (kind 2): checks the format, allocates and
  // initialises a voice. On success *voice holds its IVoiceControl with the
  // caller's reference; on failure nothing is left.
  static HRESULT Create(CWdmDriverContext* engine, IUnknown* outer, IVoiceControl** voice, IVoiceReader* reader,
                        const EngineWaveFormat* format, ULONG is3D, ULONG deferResources, ULONG kind);
  // The voice behind its IVoiceControl (only for interfaces this class made).
  static CFxVoice* FromInterface(IVoiceControl* control) { return static_cast<CFxVoice*>(control); }
  static CFxVoice* FromLink(LIST_ENTRY* link) { return reinterpret_cast<ListNode*>(link)->Voice; }

  // ---- IUnknown: forwarded to the outer unknown ------------------------------------
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // ---- IStreamControl / IVoiceControl ---------------------------------------------
  STDMETHODIMP_(NTSTATUS) Play() override;
  STDMETHODIMP_(NTSTATUS) Stop() override;
  STDMETHODIMP_(NTSTATUS) EndBlock() override;
  STDMETHODIMP_(NTSTATUS) SetFrequency(ULONG frequency) override;
  STDMETHODIMP_(NTSTATUS) SetVolume(const LONG* gains) override;
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG position) override;
  STDMETHODIMP_(NTSTATUS) SetLead(ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP_(NTSTATUS) MarkIdle() override { return E_NOTIMPL; }
  STDMETHODIMP_(NTSTATUS) ClearIdle(IUnknown*) override { return E_NOTIMPL; }
  STDMETHODIMP_(BOOL) IsConnected(ULONG) override { return Port.Consumer != nullptr ? TRUE : FALSE; }
  // channel: below the voice's channel count, or negative for all.
  STDMETHODIMP SetChannelVolume(LONG channel, ULONG gain) override;
  STDMETHODIMP AcquireResources(ULONG force) override;

  // ---- IVoiceOutput ---------------------------------------------------------------
  STDMETHODIMP SetFormat(const EngineWaveFormat* format) override;

  // ---- IVoice3D (answered only for 3D voices) -------------------------------------
  STDMETHODIMP EngineGetProperty(const EnginePropertyRequest* request, PVOID reserved1, PVOID reserved2, PVOID buffer,
                                 ULONG bufferSize, ULONG* bytesReturned) override;
  STDMETHODIMP EngineSetProperty(const EnginePropertyRequest* request, PVOID reserved1, PVOID reserved2,
                                 const VOID* buffer, ULONG bufferSize) override;
  STDMETHODIMP EngineQueryPropertySupport(const GUID* set, ULONG id, ULONG* support) override;

  // ---- Engine side -------------------------------------------------------------------
  // Gives back the mix input, slot units, graph node and staging buffer.
  void ReleaseResources();
  // Voice stealing: marks the voice evicted and stops its consumer; the
  // engine releases the resources afterwards.
  void Evict();
  // ((volume 0 + volume 1) >> 1) x distance gain + 1: the voice manager's ranking.
  ULONG PriorityValue() const;
  // Recomputes pan, delays, gains and the step for a 3D consumer.
  void UpdateMixParameters();
  void SetListenerKey(LONG key);
  // Binds to the listener with `key` on first use (nothing while there is
  // none), runs the 3D update against it and, when it reports a change and the
  // voice plays, recomputes the mix parameters.
  void ApplyListener(LONG key);
  // 1 for 1- and 2-channel voices; else allocates the 128-float downmix buffer (0 on failure).
  ULONG AllocateDownmix();
  // Makes the 3D source unit ready for a reverb mode (3D voices for modes 1,
  // 2, 4 and 8, others for mode 4); E_OUTOFMEMORY when it cannot be made.
  HRESULT PrepareSourceUnit(ULONG mode);

  // ---- Render path (through the port) --------------------------------------------------
  NTSTATUS Render(void* destination, ULONG frames);
  NTSTATUS RenderTriple(float* mono, float* left, float* right, ULONG frames);
  // A stereo 8- or 16-bit voice as one 16-bit mono plane; returns the frames
  // written (0 for other formats).
  ULONG RenderStereoToMono16(SHORT* out, ULONG frames);
  static void ZeroFloats(float* buffer, ULONG count, ULONG start);
  // Writes the low and high signed 16 bits of each 32-bit word to two planes;
  // stride in 16-bit units.
  static void UnpackPairs(const ULONG* words, ULONG stride, float* first, float* second, ULONG count, ULONG start);

  // ---- State, in the voice's order (read by the engine, the property
  // handlers and tests) -------------------------------------------------------------
  CWdmDriverContext* const Engine;
  // The DirectSound 3D parameters as set and as applied, and what they come
  // to against the listener; Spatial holds the results the mix parameters use.
  CFx3DBuffer Buffer3D;
  VoiceSpatialState Spatial;
  // The voice's link in the engine's voice list (the entry first, so a list
  // entry leads back to its voice).
  struct ListNode {
    LIST_ENTRY Link;
    CFxVoice* Voice;
  };
  ListNode EngineLink;
  UCHAR* StagingBuffer = nullptr;
  ULONG StagingBytes = 0;
  ULONG StagedFrames = 0;
  LONG Is3D = 0;
  LONG PlayState = 0;  // 0 created, 1 playing, 2 stopped
  LONG UsesSpatialNode = 0;
  LONG StandardLayout = 1;
  EngineWaveFormatExtensible Format{};
  EngineWaveFormatExtensible MixFormat{};
  ULONG FramesThisCall = 0;
  ULONG BlockFrames = 0;
  ULONG FracPosition = 0;
  ULONG Step = 0x10000;
  // Written by the property and stream-state paths, read by the render path
  // when StepDirty says the step must follow them.
  std::atomic<ULONG> Frequency{0};
  std::atomic<ULONG> DopplerFactor{0x10000};
  // Raised by the property path, taken by the render path.
  std::atomic<LONG> StepDirty{1};
  LONG SpeakerConfig = 0;
  ULONG ChannelVolume[kMaxChannels] = {};
  ULONG DistanceGain = 0xFFFF;
  LONG VolumeChanged = 0;
  LONG ChannelMap[kMapEntries] = {0, 1, 4, 5, 2, 3};
  IVoiceReader* HostSource = nullptr;
  CFxSourceUnit* SourceUnit = nullptr;
  CFxGraphNode* GraphNode = nullptr;
  LONG DeferResources = 0;
  LONG MultichannelSource = 0;
  LONG StereoVoice = 0;
  LONG VoiceManagerState = 1;  // 0 playing, 1 stopped, 2 taken by the voice manager, 3 no resources in Play
  LONG Priority = 0;
  LONG ListenerKey = 0;
  CFxListener* Listener = nullptr;
  CFxVoicePort Port;
  float* DownmixBuffer = nullptr;

  // Frames the staging buffer holds; a render call never stages more.
  ULONG StagingFrames = 0;
  // The mix rate (MixFormat's) and the highest source rate the step allows.
  ULONG MixRate() const { return MixFormat.Format.SamplesPerSec; }
  ULONG MaxVoiceRate() const;

  // One term of the multichannel placement: source channel -> plane, with
  // its gain (fold-downs) and the half-level rule of unmapped channels.
  struct Route {
    UCHAR Source;
    UCHAR Plane;
    UCHAR Half;   // half the value (integer kernels: shifted right by one)
    UCHAR First;  // first term of its plane: stores, later ones add
    UCHAR Unity;  // gain 1.0: the value as it is
    float Gain;
  };
  static constexpr ULONG kMaxRoutes = 96;
  // The placement for the current mix channel count (built on Connect).
  Route Routes[kMaxRoutes] = {};
  ULONG RouteCount = 0;
  // Planes below the mix channel count that no route writes: zeroed per call.
  ULONG SilentPlanes = 0;
  // Builds ChannelMap from the channel mask (layouts that are not standard, below 6 channels).
  void BuildChannelMap();
  // Builds Routes for the source layout folded to `mixChannels` planes.
  void BuildRoutes(ULONG mixChannels);

 private:
  class XInnerUnknown : public CFxRefCounted {
   public:
    XInnerUnknown(CFxVoice* voice, IUnknown* outer) : CFxRefCounted(outer), m_Voice(voice) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    void DeletingDestructor(ULONG flags) override;

   private:
    CFxVoice* const m_Voice;
  };

  CFxVoice(CWdmDriverContext* engine, IUnknown* outer);
  ~CFxVoice();
  CFxVoice(const CFxVoice&) = delete;
  CFxVoice& operator=(const CFxVoice&) = delete;

  HRESULT Initialize(IVoiceControl** out, IVoiceReader* reader, const EngineWaveFormat* format, ULONG is3D,
                     ULONG deferResources, ULONG kind);
  HRESULT Connect(ULONG force);
  // What the property dispatch needs of this voice.
  VoicePropertyTarget PropertyTarget();
  static void Apply3DFromProperty(void* voice, LONG listenerKey);
  void UpdateStep();
  // Reads and converts what a call of `frames` output frames needs; returns
  // the frames to render (clamped to what the staging buffer can hold).
  ULONG StageFor(ULONG frames);
  void Consume(ULONG consumed);
  // The render kernels are members, not further slots of the voice's main
  // interface: nothing calls them through it, and there is no base voice
  // class to answer 0 for them.
  template <class W, int C, class Store>
  void RunFrames(ULONG frames, Store&& store);
  template <class W>
  void RenderMonoT(float* out, ULONG frames);
  template <class W>
  void RenderStereoT(float* mono, float* left, float* right, ULONG frames);
  template <class W>
  void RenderStereoToMono16T(SHORT* out, ULONG frames);
  template <class W>
  void RenderRoutedT(float* const* planes, ULONG frames);
  void RenderRouted(float* const* planes, ULONG frames);

  XInnerUnknown m_Inner;
};
