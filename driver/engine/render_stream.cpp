// CRenderStream: set-up, the stream interfaces, the engine's operations on the
// stream's effect objects and the output write. The per-block effect chain is
// in render_chain.cpp.
#include "driver/engine/render_stream.h"

#include <cstring>
#include <new>

#include "driver/effects/bass/bass_manager.h"
#include "driver/effects/equalizer/graphic_equalizer.h"
#include "driver/effects/limiter/output_limiter.h"
#include "driver/effects/pitch/pitch_shifter.h"
#include "driver/effects/rate/decimator6.h"
#include "driver/effects/rate/dither16.h"
#include "driver/effects/rate/interpolator4x.h"
#include "driver/effects/virtualizer/dolby_headphone_v2.h"
#include "driver/effects/virtualizer/fft_virtualizer.h"
#include "driver/engine/effect_modules.h"
#include "driver/engine/engine_effect_objects.h"
#include "driver/engine/engine_interfaces.h"
#include "driver/engine/framework_log.h"
#include "driver/engine/fx_node_link.h"
#include "driver/engine/speaker_layout_panner.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

// Builds and runs one render stream that takes blocks from a mixer node and writes them, in the
// chosen sample format, into a caller's ring buffer. Setup looks up the speaker configuration,
// cuts one zeroed allocation into mix, output, dry and device scratch planes, becomes the mixer
// node's sink and builds the effect objects from the shared settings record. RenderBlock checks
// the ring, pulls 6 or 8 mix planes and runs the effect chain; WriteBlock, WriteOutput and
// WriteFrames then convert the routed output planes, wrap at the ring's end and add the device
// source's stereo pair. Stream-control calls go through to the attached sink. Setup runs once per
// stream; Close detaches the node and sources, and DeletingDestructor releases everything, with
// ReleaseObjects freeing the effects and planes.
struct SpeakerConfigRow {
  // Matched against the low byte of the caller's configuration code.
  ULONG code;
  // Kept as speakerConfig; it differs from code only in the row for code 2, which is stored as 4.
  ULONG stored;
  // Output channel count, and also the number of output planes and dry planes that Setup lays out.
  ULONG outputs;
  // Speaker count tested by HasSpeakerFor and passed to the bass manager.
  ULONG mainSpeakers;
  LONG lfe;
};

// How the stream sees each speaker configuration (code 2 is stereo speakers, as 4).
constexpr SpeakerConfigRow kSpeakerConfigs[] = {
    {1, 1, 2, 2, 0}, {2, 4, 2, 2, 0}, {3, 3, 4, 4, 0},   {4, 4, 2, 2, 0},   {5, 5, 4, 4, 0},
    {6, 6, 6, 5, 1}, {7, 7, 8, 7, 1}, {19, 19, 6, 4, 1}, {20, 20, 6, 2, 1},
};

// Linear search on the low byte only, so 0x106 finds the row for 6 (6 outputs, 5 main speakers,
// LFE); an unlisted code returns null, and Setup then refuses the stream with E_INVALIDARG.
const SpeakerConfigRow* FindSpeakerConfig(ULONG code) {
  for (const SpeakerConfigRow& row : kSpeakerConfigs) {
    if (row.code == (code & 0xFF)) return &row;
  }
  return nullptr;
}

// For objects built with placement new in AlignedPoolAlloc memory: runs the destructor by hand,
// returns the memory to the pool and nulls the caller's pointer, which is taken by reference, so a
// second call on the same pointer does nothing.
template <typename T>
void DestroyPooled(T*& object) {
  if (object == nullptr) return;
  object->~T();
  AlignedPoolFree(object);
  object = nullptr;
}

}  // namespace

// Every owned pointer starts null, so the null tests in ReleaseObjects and DeletingDestructor skip
// whatever a partial Setup never built.
CRenderStream::CRenderStream()
    : CFxRefCounted(nullptr),
      mixerNode(nullptr),
      stereoSource(nullptr),
      deviceSource(nullptr),
      sink(nullptr),
      engine(nullptr),
      settings(nullptr),
      panner(nullptr),
      equalizer(nullptr),
      pitchShifter(nullptr),
      bassManager(nullptr),
      fftVirtualizer(nullptr),
      headphoneV2(nullptr),
      interpolators{},
      decimators{},
      dithers{},
      highRateTap(nullptr),
      limiter(nullptr),
      moduleB(nullptr),
      moduleD(nullptr),
      lastAfterModuleB{},
      lastAfterModuleD{},
      fadeAfterModuleB(0),
      fadeAfterModuleD(0),
      consumerBit(kConsumerBit),
      speakerConfig(0),
      outputChannels(0),
      mixChannels(0),
      mainSpeakers(0),
      hasLfe(0),
      blockFrames(kBlockFrames),
      sampleRate(0),
      outputRate(0),
      outputFormat(0),
      planeMemory(nullptr),
      mixPlanes{},
      outputPlanes{},
      deviceLeft(nullptr),
      deviceRight(nullptr),
      dryPlanes{},
      speakerLayoutActive(0),
      channelMap{},
      pitchActive(0),
      vocalCancelActive(0),
      vocalCancelLevel(0),
      keyShiftLevel(0),
      virtualizerRoom(0),
      fadeAfterSfx(0),
      lastSfxLeft(0.0f),
      lastSfxRight(0.0f),
      silentPlane(nullptr) {
  // Each output gain starts at unity, and routing slot k starts on plane k (an identity map) until
  // SetChannelMap rewrites the slots.
  for (float& gain : outputGains) gain = 1.0f;
  for (ULONG k = 0; k < kMaxChannels; ++k) routing[k].store(k, std::memory_order_relaxed);
}

// Placement-constructs into AlignedNew memory; DeletingDestructor frees that memory with
// AlignedPoolFree when bit 0 of its flags is set. Returns null when the allocation fails.
CRenderStream* CRenderStream::Create() {
  void* memory = AlignedNew(sizeof(CRenderStream));
  if (memory == nullptr) return nullptr;
  return new (memory) CRenderStream();
}

// ---- IUnknown ------------------------------------------------------------------------

STDMETHODIMP CRenderStream::QueryInterface(REFIID iid, void** object) {
  // The IUnknown pointer is cast through CFxRefCounted to pick one of the several IUnknown bases.
  // A known IID adds a reference before returning; an unknown IID nulls the out pointer.
  if (object == nullptr) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *object = static_cast<IUnknown*>(static_cast<CFxRefCounted*>(this));
  } else if (IsEqualGUID(iid, IID_IStreamControl)) {
    *object = static_cast<IStreamControl*>(this);
  } else if (IsEqualGUID(iid, IID_IStreamSource)) {
    *object = static_cast<IStreamSource*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// Tear-down order: release the sink, detach both sources so they drop this stream as their sink,
// release the mixer node, then free the effect objects while engine is still set. The address is
// saved before the explicit destructor call, and the memory goes back to the pool only when bit 0
// of flags is set.
void CRenderStream::DeletingDestructor(ULONG flags) {
  if (sink != nullptr) {
    // Each pointer is cleared before its Release, so a nested call reaching this stream sees it
    // already gone.
    IStreamControl* old = sink;
    sink = nullptr;
    old->Release();
  }
  DetachStereoSource();
  DetachDeviceSource();
  if (mixerNode != nullptr) {
    // Not attached any more (an attached node would hold this stream alive).
    IStreamSource* node = mixerNode;
    mixerNode = nullptr;
    node->Release();
  }
  ReleaseObjects();
  void* memory = this;
  this->~CRenderStream();
  if (flags & 1) AlignedPoolFree(memory);
}

// The tap link goes first, then the effects. Pooled objects get Free and then DestroyPooled, and
// the rate and dither objects are deleted. The plane pointers are nulled last, because they all
// point into planeMemory.
void CRenderStream::ReleaseObjects() {
  if (highRateTap != nullptr) {
    CFxNodeLink* link = highRateTap;
    highRateTap = nullptr;
    link->Release();
  }
  if (panner != nullptr) {
    panner->Free();
    delete panner;
    panner = nullptr;
  }
  if (equalizer != nullptr) {
    delete equalizer;
    equalizer = nullptr;
  }
  if (pitchShifter != nullptr) {
    pitchShifter->Free();
    DestroyPooled(pitchShifter);
  }
  pitchActive = 0;
  if (bassManager != nullptr) {
    bassManager->Free();
    DestroyPooled(bassManager);
  }
  // exchange takes the object and leaves null in one atomic step, so a reader loading the atomic
  // sees either the whole object or nothing. The object only ever reaches this atomic after engine
  // was set, so engine is valid here; with no destroy function the pointer is simply dropped.
  if (CFftVirtualizer* fft = fftVirtualizer.exchange(nullptr)) {
    if (engine->EffectObjects().DestroyFftVirtualizer != nullptr) engine->EffectObjects().DestroyFftVirtualizer(fft);
  }
  if (CDolbyHeadphoneV2* v2 = headphoneV2.exchange(nullptr)) {
    if (engine->EffectObjects().DestroyHeadphoneV2 != nullptr) engine->EffectObjects().DestroyHeadphoneV2(v2);
  }
  if (limiter != nullptr) {
    limiter->Free();
    delete limiter;
    limiter = nullptr;
  }
  ReleaseModules();
  for (ULONG k = 0; k < kMaxChannels; ++k) {
    delete interpolators[k];
    delete decimators[k];
    delete dithers[k];
    interpolators[k] = nullptr;
    decimators[k] = nullptr;
    dithers[k] = nullptr;
  }
  AlignedPoolFree(planeMemory);
  planeMemory = nullptr;
  for (ULONG k = 0; k < kMaxChannels; ++k) {
    mixPlanes[k] = nullptr;
    outputPlanes[k] = nullptr;
    dryPlanes[k] = nullptr;
  }
  deviceLeft = deviceRight = nullptr;
  silentPlane = nullptr;
}

// ---- Set-up ------------------------------------------------------------------------------

HRESULT CRenderStream::Setup(CWdmDriverContext* owner, IUnknown* node, ULONG code, ULONG rate, ULONG outRate,
                             ULONG mix) {
  // Refuses a null owner, settings or node, an unknown configuration code, a mix count other than
  // 6 or 8, a zero rate, and a second Setup on the same stream, which already has planeMemory.
  const SpeakerConfigRow* row = FindSpeakerConfig(code);
  if (owner == nullptr || owner->Settings == nullptr || node == nullptr || row == nullptr || (mix != 6 && mix != 8) ||
      rate == 0 || outRate == 0 || planeMemory != nullptr) {
    return E_INVALIDARG;
  }
  engine = owner;
  settings = owner->Settings;
  sampleRate = rate;
  outputRate = outRate;
  mixChannels = mix;
  speakerLayoutActive = settings->TakeSpeakerLayoutEnable(consumerBit);
  blockFrames = kBlockFrames;
  speakerConfig = row->stored;
  outputChannels = row->outputs;
  mainSpeakers = row->mainSpeakers;
  hasLfe = row->lfe;

  // One block for every plane: mix planes with their history, output and dry
  // planes of four blocks, a reserved region, the device scratch planes and
  // one silent plane standing in for absent back planes.
  const ULONG planes = outputChannels > mixChannels ? outputChannels : mixChannels;
  // Each mix plane carries kHistory floats of history ahead of its block, and mixPlanes[k] points
  // just past that history.
  const SIZE_T mixPlaneFloats = kHistory + kBlockFrames;
  const SIZE_T bytes = static_cast<SIZE_T>(outputChannels) * 6144 + static_cast<SIZE_T>(planes) * 656 + 4112 +
                       (kHistory + kBlockFrames) * sizeof(float);
  planeMemory = AlignedPoolAlloc(bytes);
  if (planeMemory == nullptr) return E_OUTOFMEMORY;
  // Zeroing makes every history region, output plane, dry plane and the silent plane start as
  // silence.
  std::memset(planeMemory, 0, bytes);
  float* cursor = static_cast<float*>(planeMemory);
  for (ULONG k = 0; k < planes; ++k) {
    mixPlanes[k] = cursor + kHistory;
    cursor += mixPlaneFloats;
  }
  for (ULONG k = 0; k < outputChannels; ++k) {
    outputPlanes[k] = cursor;
    cursor += kOutputPlaneFrames;
  }
  for (ULONG k = 0; k < outputChannels; ++k) {
    dryPlanes[k] = cursor;
    cursor += kOutputPlaneFrames;
  }
  // Skips outputChannels x 512 floats that no plane pointer uses.
  cursor += static_cast<SIZE_T>(outputChannels) * 512;  // reserved
  deviceLeft = cursor;
  cursor += kDeviceScratch;
  deviceRight = cursor;
  cursor += kDeviceScratch;
  // Offset by kHistory in the same way as a mix plane pointer.
  silentPlane = cursor + kHistory;

  // Runs after outputChannels and mixChannels are set, because the routing it builds depends on
  // both.
  SetChannelMap(engine->ChannelMap);

  IStreamSource* source = nullptr;
  if (FAILED(node->QueryInterface(IID_IStreamSource, reinterpret_cast<void**>(&source))) || source == nullptr) {
    return E_NOINTERFACE;
  }
  node->Release();  // the caller's reference: the stream keeps the one it just took
  mixerNode = source;
  // The mixer node now calls into this stream as its sink; Close and DeletingDestructor undo this
  // before dropping the node.
  mixerNode->AttachSink(static_cast<IStreamControl*>(this));

  CreatePanner();

  // The equalizer gets the smaller of the output and mix counts: 2 outputs with 6 mix planes gives
  // 2 channels.
  equalizer = new CGraphicEqualizer();
  if (equalizer != nullptr) {
    equalizer->Init(mixPlanes, outputChannels < mixChannels ? outputChannels : mixChannels, engine);
  }

  vocalCancelLevel = LoadWord(settings->VocalCancelLevel);
  vocalCancelActive = (LoadWord(settings->VocalCancelEnable) != 0 && LoadWord(settings->KaraokeEnable) != 0) ? 1 : 0;
  // The level is stored first so that a shifter created by SetPitchShift starts with it. Vocal
  // cancel and key shift both need the karaoke switch as well as their own switch.
  SetKeyShiftLevel(LoadWord(settings->KeyShiftLevel));
  SetPitchShift(LoadWord(settings->KeyShiftEnable) != 0 && LoadWord(settings->KaraokeEnable) != 0 ? 1 : 0);

  // Sets this stream's bit in the shared OutputParamsChanged word with an atomic OR, leaving other
  // consumers' bits untouched.
  settings->OutputParamsChanged.fetch_or(consumerBit, std::memory_order_relaxed);

  // Capacity follows the rate step: kBlockFrames up to 48 kHz, twice that at 88.2 or 96 kHz and
  // four times that at 176.4 or 192 kHz, matching MaxBlockFrames.
  ULONG capacity = kBlockFrames;
  if (outputRate == 88200 || outputRate == 96000) capacity = 2 * kBlockFrames;
  if (outputRate == 176400 || outputRate == 192000) capacity = 4 * kBlockFrames;
  limiter = new COutputLimiter(outputChannels, capacity, settings, static_cast<LONG>(engine->UpmixOptionWord));
  if (limiter != nullptr) {
    // Output gains are refreshed on both branches, so they are set whether or not a limiter
    // exists.
    RefreshOutputGains();
    if (limiter->Init(outputRate)) {
      limiter->SetSmartMode(LoadWord(settings->SmartVolumeMode));
    } else {
      // A limiter without its filter states and buffers must not run.
      limiter->Free();
      delete limiter;
      limiter = nullptr;
    }
  } else {
    RefreshOutputGains();
  }

  // The choice uses the settings' configuration code, not the caller's. Headphones (1) take the
  // FFT virtualizer ahead of headphone V2, and codes 4 and 20 take the FFT virtualizer when
  // virtual speakers are on.
  const ULONG settingsCode = static_cast<ULONG>(LoadWord(settings->SpeakerConfig)) & 0xFF;
  if (settingsCode == 1 && LoadWord(settings->HeadphoneVirtualizerEnable) != 0) {
    EnableFftVirtualizer(1);
  } else if (settingsCode == 1 && LoadWord(settings->HeadphoneV2Enable) != 0) {
    EnableHeadphoneV2(1);
  } else if ((settingsCode == 4 || settingsCode == 20) && LoadWord(settings->VirtualSpeakerEnable) != 0) {
    EnableFftVirtualizer(1);
  }

  void* bassMemory = AlignedPoolAlloc(sizeof(CBassManager));
  if (bassMemory != nullptr) {
    // Placement-constructed in pool memory; a failed Init frees and destroys it, and the stream
    // then runs with no bass manager.
    bassManager = new (bassMemory) CBassManager(settings, mainSpeakers, hasLfe, 100.0f, static_cast<float>(sampleRate),
                                                LoadWord(settings->BassModeA), LoadWord(settings->BassModeB), 1);
    if (!bassManager->Init()) {
      bassManager->Free();
      DestroyPooled(bassManager);
    }
  }

  // The format setter refuses codes above 5; the settings record is shared
  // memory all the same, and an unknown code here would write no valid sample.
  outputFormat = static_cast<ULONG>(LoadWord(settings->OutputSampleFormat));
  if (outputFormat > kRenderFormatFloat) outputFormat = kRenderFormat16;

  // One interpolator per output at 176.4 or 192 kHz, and one decimator per output at 8 kHz. A
  // failed allocation returns at once, and ReleaseObjects later deletes the ones already made.
  if (outputRate == 192000 || outputRate == 176400) {
    for (ULONG k = 0; k < outputChannels; ++k) {
      interpolators[k] = new CInterpolator4x();
      if (interpolators[k] == nullptr) return E_OUTOFMEMORY;
    }
  } else if (outputRate == 8000) {
    for (ULONG k = 0; k < outputChannels; ++k) {
      decimators[k] = new CDecimator6();
      if (decimators[k] == nullptr) return E_OUTOFMEMORY;
    }
  }
  // One dither object per output, only while DitherEnable is set.
  if (LoadWord(settings->DitherEnable) != 0) {
    for (ULONG k = 0; k < outputChannels; ++k) {
      dithers[k] = new CDither16();
      if (dithers[k] == nullptr) return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

// Unlike DeletingDestructor, this tells the mixer node to drop its sink before releasing it.
// Effects and planes stay, but RenderBlock fails from then on because mixerNode is null.
void CRenderStream::Close() {
  if (mixerNode != nullptr) {
    IStreamSource* node = mixerNode;
    mixerNode = nullptr;
    node->AttachSink(nullptr);
    node->Release();
  }
  DetachStereoSource();
  DetachDeviceSource();
}

// With 5 main speakers (code 6), L, R, Ls, Rs and C have speakers but the back pair does not; with
// 4 (codes 3, 5, 19) there is no centre; with 2 only L and R, plus LFE for code 20.
bool CRenderStream::HasSpeakerFor(ULONG plane) const {
  switch (plane) {
    case kPlaneL:
    case kPlaneR: return true;
    case kPlaneLs:
    case kPlaneRs: return mainSpeakers >= 4;
    case kPlaneC: return mainSpeakers == 5 || mainSpeakers >= 7;
    case kPlaneLfe: return hasLfe != 0;
    case kPlaneLb:
    case kPlaneRb: return mainSpeakers >= 7;
    default: return false;
  }
}

// A null map changes nothing. Trace with 2 outputs, 6 mix planes and map {4, 1, 0, ...}: word 0
// names plane 4, which is not an output, so it is skipped; slot 0 takes plane 1 and slot 1 takes
// plane 0.
void CRenderStream::SetChannelMap(const LONG map[8]) {
  if (map == nullptr) return;
  const ULONG words = outputChannels > mixChannels ? outputChannels : mixChannels;
  for (ULONG k = 0; k < words && k < kMaxChannels; ++k) channelMap[k] = map[k];
  // Each output slot takes, in turn, the next word naming a plane the output
  // has; words naming no output plane are skipped, and a slot the scan cannot
  // fill keeps what it had. With 8 outputs every word counts.
  const ULONG scan = outputChannels == 8 ? 8 : mixChannels;
  ULONG next = 0;
  for (ULONG slot = 0; slot < outputChannels; ++slot) {
    while (next < scan && (channelMap[next] < 0 || static_cast<ULONG>(channelMap[next]) >= outputChannels)) ++next;
    if (next >= scan) break;
    routing[slot].store(static_cast<ULONG>(channelMap[next++]), std::memory_order_relaxed);
  }
}

HRESULT CRenderStream::GetOutputLevels(SHORT* levels, ULONG count) {
  // count must equal the stream's own output count.
  if (levels == nullptr || count != outputChannels || settings == nullptr) return E_INVALIDARG;
  // Device order of each channel count, as output-plane indices.
  static constexpr ULONG kOrder[8] = {kPlaneL, kPlaneR, kPlaneC, kPlaneLfe, kPlaneLs, kPlaneRs, kPlaneLb, kPlaneRb};
  static constexpr ULONG kQuadOrder[4] = {kPlaneL, kPlaneR, kPlaneLs, kPlaneRs};
  std::memset(levels, 0, count * sizeof(SHORT));
  for (ULONG i = 0; i < count; ++i) {
    // Four channels use the quad order without centre and LFE; any other count takes the first
    // count entries of kOrder, so 6 gives L, R, C, LFE, Ls, Rs.
    const ULONG plane = count == 4 ? kQuadOrder[i] : kOrder[i];
    levels[i] = LoadWord(settings->OutputLevels[plane]);
  }
  return S_OK;
}

// ---- Sources and tap ----------------------------------------------------------------------

HRESULT CRenderStream::AttachStereoSource(IUnknown* object) {
  // Reference rules: QueryInterface adds one. A new source keeps that one and releases the
  // caller's. The source already held releases both, and the stream keeps its earlier reference. A
  // different source releases only the added one and fails.
  if (object == nullptr) return E_INVALIDARG;
  IStreamSource* source = nullptr;
  if (FAILED(object->QueryInterface(IID_IStreamSource, reinterpret_cast<void**>(&source))) || source == nullptr) {
    return E_NOINTERFACE;
  }
  if (stereoSource != nullptr) {
    source->Release();
    if (source != stereoSource) return E_FAIL;  // one at a time; the caller keeps its reference
    object->Release();                          // the same source again: nothing more to hold
    return S_OK;
  }
  object->Release();
  stereoSource = source;
  stereoSource->AttachSink(static_cast<IStreamControl*>(this));
  return S_OK;
}

void CRenderStream::DetachStereoSource() {
  if (stereoSource == nullptr) return;
  IStreamSource* source = stereoSource;
  stereoSource = nullptr;
  source->AttachSink(nullptr);
  source->Release();
}

// Same reference rules as AttachStereoSource, for the device source that MixDeviceSource reads.
HRESULT CRenderStream::AttachDeviceSource(IUnknown* object) {
  if (object == nullptr) return E_INVALIDARG;
  IStreamSource* source = nullptr;
  if (FAILED(object->QueryInterface(IID_IStreamSource, reinterpret_cast<void**>(&source))) || source == nullptr) {
    return E_NOINTERFACE;
  }
  if (deviceSource != nullptr) {
    source->Release();
    if (source != deviceSource) return E_FAIL;  // one at a time; the caller keeps its reference
    object->Release();                          // the same source again: nothing more to hold
    return S_OK;
  }
  object->Release();
  deviceSource = source;
  deviceSource->AttachSink(static_cast<IStreamControl*>(this));
  return S_OK;
}

void CRenderStream::DetachDeviceSource() {
  if (deviceSource == nullptr) return;
  IStreamSource* source = deviceSource;
  deviceSource = nullptr;
  source->AttachSink(nullptr);
  source->Release();
}

// The stream holds one reference to the new link, released in ReleaseObjects. The link, not the
// stream, becomes the node's sink, and the node's AttachSink status is returned. Only one tap is
// allowed.
HRESULT CRenderStream::AttachHighRateTap(IStreamSource* node) {
  if (node == nullptr) return E_INVALIDARG;
  if (highRateTap != nullptr) return E_FAIL;
  CFxNodeLink* link = CFxNodeLink::Create();
  if (link == nullptr) return E_OUTOFMEMORY;
  link->AddRef();
  InitLink(link, nullptr, node, 1, 1);
  highRateTap = link;
  return node->AttachSink(static_cast<IStreamControl*>(link));
}

// ---- Effect objects --------------------------------------------------------------------------

void CRenderStream::SetPitchShift(LONG on) {
  // Asking for on while already active does nothing. Turning on builds a shifter in pool memory
  // and keeps it only if Init returns exactly 1. A failed Init and a request for off both fall
  // through to clear the flag and destroy any shifter.
  if (on && pitchActive) return;
  if (on) {
    void* memory = AlignedPoolAlloc(sizeof(CPitchShifter));
    if (memory != nullptr) {
      CPitchShifter* shifter = new (memory) CPitchShifter(engine);
      // The key shift delays the mix by the shifter's latency, 3280 frames
      // (2 x (2 x 750 + 140)), silent at its start.
      if (shifter->Init(mixChannels, 140, 1) == 1) {
        shifter->SetShift(keyShiftLevel);
        pitchShifter = shifter;
        pitchActive = 1;
        return;
      }
      shifter->Free();
      DestroyPooled(shifter);
    }
  }
  pitchActive = 0;
  if (pitchShifter != nullptr) {
    pitchShifter->Free();
    DestroyPooled(pitchShifter);
  }
}

HRESULT CRenderStream::SetKeyShiftLevel(LONG semitones) {
  // Stored even when no shifter exists, so a later SetPitchShift(1) applies it.
  keyShiftLevel = semitones;
  if (pitchActive && pitchShifter != nullptr) pitchShifter->SetShift(semitones);
  return S_OK;
}

int CRenderStream::EnableFftVirtualizer(LONG on) {
  // Returns 1 when there is nothing to do, including for off, which keeps any existing object, and
  // 0 only when a new object cannot be made. The key is the headphone room for configuration 1 and
  // the virtual speaker mode otherwise.
  if (!on || settings == nullptr) return 1;
  const LONG key = speakerConfig == 1 ? LoadWord(settings->HeadphoneRoom) : LoadWord(settings->VirtualSpeakerMode);
  if (CFftVirtualizer* existing = fftVirtualizer.load(std::memory_order_acquire)) {
    // An existing object reloads its filter sets and room only while the settings' headphone
    // virtualizer switch reads 0.
    if (LoadWord(settings->HeadphoneVirtualizerEnable) == 0) {
      existing->LoadFilterSets();
      existing->SetRoom(key, static_cast<LONG>(sampleRate));
    }
    return 1;
  }
  if (engine == nullptr || engine->CoefficientTable == nullptr ||
      engine->EffectObjects().CreateFftVirtualizer == nullptr) {
    return 0;
  }
  CFftVirtualizer* object = engine->EffectObjects().CreateFftVirtualizer(engine, key, static_cast<LONG>(sampleRate));
  if (object == nullptr) return 0;
  virtualizerRoom = key;
  // The release store pairs with the acquire loads, so a reader that sees the pointer also sees
  // the finished object.
  fftVirtualizer.store(object, std::memory_order_release);
  return 1;
}

// Created for the output rate with mixChannels - 1 (5 or 7). An existing object is reinitialised
// only while the settings' V2 switch reads 0, and off leaves it in place.
int CRenderStream::EnableHeadphoneV2(LONG on) {
  if (!on || settings == nullptr) return 1;
  CDolbyHeadphoneV2* existing = headphoneV2.load(std::memory_order_acquire);
  if (existing == nullptr) {
    if (engine->EffectObjects().CreateHeadphoneV2 == nullptr) return 0;
    CDolbyHeadphoneV2* object =
        engine->EffectObjects().CreateHeadphoneV2(static_cast<LONG>(outputRate), static_cast<LONG>(mixChannels) - 1);
    if (object == nullptr) return 0;
    headphoneV2.store(object, std::memory_order_release);
  } else if (LoadWord(settings->HeadphoneV2Enable) == 0) {
    existing->Init();
    existing->Set(static_cast<LONG>(outputRate), static_cast<LONG>(mixChannels) - 1);
  }
  return 1;
}

void CRenderStream::SetVirtualizerRoom(LONG key) {
  // The room is stored even with no virtualizer, and applied at once when one exists.
  virtualizerRoom = key;
  if (CFftVirtualizer* fft = fftVirtualizer.load(std::memory_order_acquire))
    fft->SetRoom(key, static_cast<LONG>(sampleRate));
}

void CRenderStream::SetSmartMode(LONG mode) {
  if (limiter != nullptr) limiter->SetSmartMode(mode);
}

// ---- IStreamSource ------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CRenderStream::AttachSink(IStreamControl* newSink) {
  // The new sink gets its reference before the old one is released, so attaching the sink already
  // held never drops its last reference. Null releases the current sink.
  if (newSink != nullptr) {
    newSink->AddRef();
    IStreamControl* old = sink;
    sink = newSink;
    if (old != nullptr) old->Release();
  } else if (sink != nullptr) {
    IStreamControl* old = sink;
    sink = nullptr;
    old->Release();
  }
  return STATUS_SUCCESS;
}

// Example: 6 channels of packed 24-bit give 18 bytes. The default case covers the 32-bit-container
// formats, float and the silent format, at 4 bytes per channel.
ULONG CRenderStream::FrameBytes(ULONG format, ULONG channels) {
  switch (format) {
    case kRenderFormat16:
      return channels * 2;
    case kRenderFormat24Packed:
      return channels * 3;
    default:
      return channels * 4;
  }
}

ULONG CRenderStream::MaxBlockFrames() const {
  // A 2x or 4x step to the output rate multiplies the frames by the same factor; 8 kHz divides by
  // the decimator factor, rounding up. Other pairs, such as 44.1 kHz to 96 kHz, keep blockFrames.
  if ((outputRate == 96000 && sampleRate == 48000) || (outputRate == 88200 && sampleRate == 44100)) {
    return 2 * blockFrames;
  }
  if ((outputRate == 192000 && sampleRate == 48000) || (outputRate == 176400 && sampleRate == 44100)) {
    return 4 * blockFrames;
  }
  if (outputRate == 8000) return (blockFrames + CDecimator6::kFactor - 1) / CDecimator6::kFactor;
  return blockFrames;
}

STDMETHODIMP_(NTSTATUS) CRenderStream::RenderBlock(PVOID buffer, ULONG bufferBytes, PULONG writeOffset) {
  if (planeMemory == nullptr || mixerNode == nullptr) return STATUS_UNSUCCESSFUL;
  // The caller's ring must hold a whole block of whole frames, and the offset
  // must sit on a frame inside it.
  const ULONG frameBytes = FrameBytes(outputFormat, outputChannels);
  // Example: 16-bit stereo has 4-byte frames, so a 4096-byte ring holds 1024 frames, which must be
  // at least MaxBlockFrames. Offset 4092 passes, but 4094 (not a frame start) and 4096 (past the
  // end) are refused.
  if (buffer == nullptr || writeOffset == nullptr || bufferBytes % frameBytes != 0 ||
      bufferBytes / frameBytes < MaxBlockFrames() || *writeOffset >= bufferBytes || *writeOffset % frameBytes != 0) {
    return STATUS_INVALID_PARAMETER;
  }
  // The pull matches the mix width set up in Setup. Any failing status is returned before the
  // chain runs, so nothing is written.
  const NTSTATUS status = mixChannels == 6 ? mixerNode->PullBlock6(mixPlanes, blockFrames, writeOffset)
                                           : mixerNode->PullBlock8(mixPlanes, blockFrames, writeOffset);
  if (status != STATUS_SUCCESS) return status;
  RunEffectChain(buffer, bufferBytes, writeOffset);
  return STATUS_SUCCESS;
}

// All three entry points share one path; the stream's own outputChannels, not the entry point,
// sets the layout.
STDMETHODIMP_(NTSTATUS) CRenderStream::RenderBlock4(PVOID buffer, ULONG bufferBytes, PULONG writeOffset) {
  return RenderBlock(buffer, bufferBytes, writeOffset);
}

STDMETHODIMP_(NTSTATUS) CRenderStream::RenderBlock6(PVOID buffer, ULONG bufferBytes, PULONG writeOffset) {
  return RenderBlock(buffer, bufferBytes, writeOffset);
}

STDMETHODIMP_(NTSTATUS) CRenderStream::RenderBlock8(PVOID buffer, ULONG bufferBytes, PULONG writeOffset) {
  return RenderBlock(buffer, bufferBytes, writeOffset);
}

// ---- IStreamControl ---------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CRenderStream::Play() {
  // Levels are reset on each Play. The effect root is then given 16-bit PCM: 6 channels at 48000
  // Hz give 12-byte frames and 576000 bytes per second, and ExtraSize 22 counts the extensible
  // fields after the base header.
  if (equalizer != nullptr) equalizer->ResetLevels();
  CSfxRoot* root = settings != nullptr ? settings->SfxRoot.load(std::memory_order_acquire) : nullptr;
  if (root != nullptr && engine->EffectObjects().SfxConfigure != nullptr) {
    // The root takes 2 or 6 channels: the stereo pair for stereo output, else
    // front, centre, LFE and the side pair (the back pair folded into it).
    const USHORT channels = outputChannels == 2 ? 2 : 6;
    EngineWaveFormatExtensible format = {};
    format.Format.FormatTag = kWaveFormatExtensible;
    format.Format.Channels = channels;
    format.Format.SamplesPerSec = sampleRate;
    format.Format.AvgBytesPerSec = sampleRate * channels * 2;
    format.Format.BlockAlign = static_cast<USHORT>(channels * 2);
    format.Format.BitsPerSample = 16;
    format.Format.ExtraSize = 22;
    format.ValidBitsPerSample = 16;
    format.ChannelMask = channels == 2 ? 0x3 : 0x60F;
    engine->EffectObjects().SfxConfigure(root, &format);
  }
  // Play, Stop, GetPosition and SetLead go to the attached sink; before one is
  // attached there is nothing to call through (a null dereference).
  return sink != nullptr ? sink->Play() : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CRenderStream::Stop() { return sink != nullptr ? sink->Stop() : STATUS_UNSUCCESSFUL; }

STDMETHODIMP_(NTSTATUS) CRenderStream::EndBlock() {
  // Always reports success, even with no sink to tell.
  if (sink != nullptr) sink->EndBlock();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CRenderStream::GetPosition(PULONG position) {
  return sink != nullptr ? sink->GetPosition(position) : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CRenderStream::SetLead(ULONG frames) {
  return sink != nullptr ? sink->SetLead(frames) : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(BOOL) CRenderStream::IsConnected(ULONG frames) {
  // FALSE when no sink is attached.
  return sink != nullptr ? sink->IsConnected(frames) : FALSE;
}

// ---- Output write ---------------------------------------------------------------------------------------

namespace {

// Full scale is ±32768, the scale the float output also uses. Clamping comes first, NaN gives 0,
// and rounding is half away from zero: 1.5 gives 2 and -1.5 gives -2.
inline LONG To16(float x) {
  if (x >= 32767.0f) return 32767;
  if (x <= -32768.0f) return -32768;
  if (!(x == x)) return 0;  // NaN: silence rather than an undefined conversion
  return x >= 0.0f ? static_cast<LONG>(x + 0.5f) : static_cast<LONG>(x - 0.5f);
}

inline LONG To24(float x) {
  const float y = x * 256.0f;
  if (y >= 8388607.0f) return 8388607;
  if (y <= -8388608.0f) return -8388608;
  if (!(y == y)) return 0;
  return static_cast<LONG>(y);
}

// Little-endian, low byte first; a negative value keeps its two's-complement bits, so -1 is stored
// as FF FF.
inline void Store16(UCHAR* p, LONG v) {
  const USHORT u = static_cast<USHORT>(v);
  p[0] = static_cast<UCHAR>(u);
  p[1] = static_cast<UCHAR>(u >> 8);
}

// Stores the low three bytes little-endian, so -2 becomes FE FF FF.
inline void Store24(UCHAR* p, LONG v) {
  const ULONG u = static_cast<ULONG>(v);
  p[0] = static_cast<UCHAR>(u);
  p[1] = static_cast<UCHAR>(u >> 8);
  p[2] = static_cast<UCHAR>(u >> 16);
}

inline void Store32(UCHAR* p, ULONG u) { std::memcpy(p, &u, 4); }

// Going through SHORT sign-extends, so bytes FF FF read back as -1.
inline LONG Load16(const UCHAR* p) { return static_cast<SHORT>(static_cast<USHORT>(p[0] | (p[1] << 8))); }

inline LONG Load24(const UCHAR* p) {
  const ULONG u = static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16);
  // Shifting bit 23 up to the top and back down sign-extends, so FF FF FF reads as -1.
  return static_cast<LONG>(u << 8) >> 8;
}

// memcpy reads the four bytes with no alignment requirement on p.
inline LONG Load32(const UCHAR* p) {
  LONG v;
  std::memcpy(&v, p, 4);
  return v;
}

inline LONG Clamp(LONG v, LONG lo, LONG hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Interleaves frame by frame in plane order, reading planes[k][first + i]. The left-justified
// 24-bit format moves the value into the top three bytes; the right-justified one stores the
// sign-extended value whole. Float divides by 32768, so 16384 becomes 0.5, and clamps to ±1.
void CRenderStream::WriteFrames(ULONG format, float* const* planes, ULONG channels, ULONG first, ULONG frames,
                                UCHAR* out) {
  switch (format) {
    case kRenderFormat16:
      for (ULONG i = 0; i < frames; ++i) {
        for (ULONG k = 0; k < channels; ++k, out += 2) Store16(out, To16(planes[k][first + i]));
      }
      break;
    case kRenderFormat24Packed:
      for (ULONG i = 0; i < frames; ++i) {
        for (ULONG k = 0; k < channels; ++k, out += 3) Store24(out, To24(planes[k][first + i]));
      }
      break;
    case kRenderFormat24Left32:
      for (ULONG i = 0; i < frames; ++i) {
        for (ULONG k = 0; k < channels; ++k, out += 4) {
          Store32(out, static_cast<ULONG>(To24(planes[k][first + i])) << 8);
        }
      }
      break;
    case kRenderFormat24Right32:
      for (ULONG i = 0; i < frames; ++i) {
        for (ULONG k = 0; k < channels; ++k, out += 4) Store32(out, static_cast<ULONG>(To24(planes[k][first + i])));
      }
      break;
    case kRenderFormatFloat:
      for (ULONG i = 0; i < frames; ++i) {
        for (ULONG k = 0; k < channels; ++k, out += 4) {
          const float x = planes[k][first + i];
          float y;
          if (x >= 32768.0f) {
            y = 1.0f;
          } else if (x <= -32768.0f) {
            y = -1.0f;
          } else {
            y = x == x ? x * (1.0f / 32768.0f) : 0.0f;
          }
          std::memcpy(out, &y, 4);
        }
      }
      break;
    default:  // format 4: nothing is written
      break;
  }
}

void CRenderStream::WriteOutput(ULONG first, ULONG frames, UCHAR* destination) {
  // Each slot is loaded once per call, and a SetChannelMap running at the same time can only
  // change whole slots.
  float* sources[kMaxChannels];
  for (ULONG k = 0; k < outputChannels; ++k) {
    const ULONG plane = routing[k].load(std::memory_order_relaxed);
    // Only the first outputChannels planes exist: a map entry beyond them
    // would read past the plane memory, so that slot keeps its own plane.
    sources[k] = outputPlanes[plane < outputChannels ? plane : k];
  }
  WriteFrames(outputFormat, sources, outputChannels, first, frames, destination);
}

void CRenderStream::MixDeviceSource(UCHAR* piece, ULONG frames) {
  // Reads the source even for a silent format, then adds its stereo pair onto the first two
  // channels of frames already written. In 16-bit, 30000 plus 5000 clamps to 32767.
  if (deviceSource == nullptr || frames == 0) return;
  ULONG flags = 0;
  deviceSource->AddStereo(static_cast<FLOAT*>(deviceLeft), static_cast<FLOAT*>(deviceRight), &flags, frames, 0);
  // A silent output writes nothing, but the source is still read so that it
  // keeps pace with the render offset.
  if (outputFormat == kRenderFormatSilent) return;
  const ULONG frameBytes = FrameBytes(outputFormat, outputChannels);
  if (outputFormat == kRenderFormat16) {
    const SHORT* left = static_cast<const SHORT*>(deviceLeft);
    const SHORT* right = static_cast<const SHORT*>(deviceRight);
    for (ULONG i = 0; i < frames; ++i, piece += frameBytes) {
      Store16(piece, Clamp(Load16(piece) + left[i], -32768, 32767));
      Store16(piece + 2, Clamp(Load16(piece + 2) + right[i], -32768, 32767));
    }
    return;
  }
  // Wider outputs: the source delivers 32-bit words (a 24-bit sample x 256,
  // or a 32-bit sample); each sum is taken at the buffer's own scale and
  // clamped to its range.
  const LONG* left = static_cast<const LONG*>(deviceLeft);
  const LONG* right = static_cast<const LONG*>(deviceRight);
  for (ULONG i = 0; i < frames; ++i, piece += frameBytes) {
    for (ULONG side = 0; side < 2; ++side) {
      const LONG value = side == 0 ? left[i] : right[i];
      switch (outputFormat) {
        case kRenderFormat24Packed: {
          UCHAR* p = piece + 3 * side;
          Store24(p, Clamp(Load24(p) + (value >> 8), -8388608, 8388607));
          break;
        }
        case kRenderFormat24Left32: {
          UCHAR* p = piece + 4 * side;
          // The sum is taken in double so that two 32-bit words cannot overflow before the clamp
          // to ±2147483647.
          double sum = static_cast<double>(Load32(p)) + static_cast<double>(value);
          if (sum > 2147483647.0) sum = 2147483647.0;
          if (sum < -2147483647.0) sum = -2147483647.0;
          Store32(p, static_cast<ULONG>(static_cast<LONG>(sum)));
          break;
        }
        case kRenderFormat24Right32: {
          UCHAR* p = piece + 4 * side;
          Store32(p, static_cast<ULONG>(Clamp(Load32(p) + (value >> 8), -8388608, 8388607)));
          break;
        }
        case kRenderFormatFloat: {
          UCHAR* p = piece + 4 * side;
          float stored;
          std::memcpy(&stored, p, 4);
          // The 32-bit word is brought to float scale by dividing by 2^31: 1073741824 adds 0.5,
          // and the sum is clamped to ±1.
          float sum = stored + static_cast<float>(static_cast<double>(value) * (1.0 / 2147483648.0));
          if (sum > 1.0f) sum = 1.0f;
          if (sum < -1.0f) sum = -1.0f;
          std::memcpy(p, &sum, 4);
          break;
        }
        default:
          break;
      }
    }
  }
}

// Example: a 4096-byte ring, 4-byte frames, offset 4000 and n = 256 give 24 frames at the end and
// 232 at the start. The new offset is 5024 % 4096 = 928, and the return is 5024 / 4096 = 1 wrap.
ULONG CRenderStream::WriteBlock(PVOID buffer, ULONG bufferBytes, PULONG writeOffset, ULONG n) {
  const ULONG frameBytes = FrameBytes(outputFormat, outputChannels);
  UCHAR* base = static_cast<UCHAR*>(buffer);
  const ULONG offset = *writeOffset;
  const ULONG total = n * frameBytes;
  const ULONG space = bufferBytes - offset;
  const ULONG firstFrames = total <= space ? n : space / frameBytes;
  const ULONG restFrames = n - firstFrames;
  WriteOutput(0, firstFrames, base + offset);
  if (restFrames != 0) WriteOutput(firstFrames, restFrames, base);
  // The device pair is added after both pieces are written, since it sums onto their samples. Each
  // call fills the scratch planes from the source again, and a zero-frame piece returns early.
  if (deviceSource != nullptr) {
    MixDeviceSource(base + offset, firstFrames);
    MixDeviceSource(base, restFrames);
  }
  // Taken in 64 bits so that offset plus total cannot overflow before the modulo.
  const ULONG64 end = static_cast<ULONG64>(offset) + total;
  *writeOffset = static_cast<ULONG>(end % bufferBytes);
  return static_cast<ULONG>(end / bufferBytes);
}
