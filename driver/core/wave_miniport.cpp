// CWaveMiniport: construction and destruction, the interface table, the
// hand-out of the two descriptors, the wave Init that creates the engine,
// the processing hosts, the wave filter and the parameter and sharing
// objects, the streams, the private and control interfaces and power.
#include "driver/core/wave_miniport.h"

#include "driver/core/analog_capture_stream.h"
#include "driver/core/analog_render_stream.h"
#include "driver/core/asio_support.h"
#include "driver/core/divo_requests.h"
#include "driver/core/divo_system.h"
#include "driver/core/hook_support.h"
#include "driver/core/private_ioctl_dispatcher.h"
#include "driver/core/bass_management_param.h"
#include "driver/core/capture_effects_host.h"
#include "driver/core/capture_monitor_stream.h"
#include "driver/core/channel_volume_param.h"
#include "driver/core/digital_render_stream.h"
#include "driver/core/engine_host.h"
#include "driver/core/mic_effect_param.h"
#include "driver/core/neo_param.h"
#include "driver/core/registry_settings.h"
#include "driver/core/render_effects_host.h"
#include "driver/core/smart_volume_param.h"
#include "driver/core/voice_effect_param.h"
#include "driver/core/topology_filter_tables.h"
#include "driver/core/vm_recorder.h"
#include "driver/engine/coefficient_file_loader.h"
#include "driver/engine/wdm_driver_context.h"

// The components built so far; the rest stay null until they are.
WaveMiniportComponents g_WaveMiniportComponents = [] {
  // Value-initialised, so any component not assigned here stays null. Each user checks for null
  // before calling, and Init falls back to EffectsEngineFactory when CreateEffectsEngine is null.
  WaveMiniportComponents components = {};
  components.CreateAnalogRenderStream = CreateAnalogRenderStream;
  components.CreateDigitalRenderStream = CreateDigitalRenderStream;
  components.CreateRenderEffectsHost = CreateRenderEffectsHost;
  components.CreatePrivateIoctlDispatcher = CreatePrivateIoctlDispatcher;
  components.CreateDivoSystem = CreateDivoSystem;
  components.CreateHookSupport = CreateHookSupport;
  components.CreateAsioSupport = CreateAsioSupport;
  components.CreateAnalogCaptureStream = CreateAnalogCaptureStream;
  components.CreateCaptureEffectsHost = CreateCaptureEffectsHost;
  components.CreateCaptureMonitorStream = CreateCaptureMonitorStream;
  components.CreateRecorderTapParams = CreateRecorderTapParams;
  components.CreateChannelVolumeParam = CreateChannelVolumeParam;
  components.CreateNeoParam = CreateNeoParam;
  components.CreateBassManagementParam = CreateBassManagementParam;
  components.CreateSmartVolumeParam = CreateSmartVolumeParam;
  components.CreateMicEffectsParameter = CreateMicEffectParam;
  components.CreateCadrelleParam = CreateVoiceEffectParam;
  components.LoadSettings = LoadWaveSettings;
  components.CreatePrivateIoctlDispatcher = CreatePrivateIoctlDispatcher;
  components.CreateDivoSystem = CreateDivoSystem;
  return components;
}();

namespace {

// The coefficient file of devices with the alternate filter sets.
constexpr char kAlternateFilterFile[] = "FltrKestrel.dll";
// A mask over the features word (Words[6]). Any set bit makes Init switch to kAlternateFilterFile.
constexpr ULONG kAlternateFilterFeatures = 0x60C;
constexpr ULONG kFeatureDecoderBoost = 0x8;
constexpr ULONG kFeature3DBoost = 0x400;
constexpr ULONG kFeatureVirtualizer = 0x10;
constexpr ULONG kFeatureNeo = 0x40;
constexpr ULONG kFeatureSmartVolume = 0x80;
constexpr ULONG kFeatureHeadphoneV2 = 0x800;
constexpr ULONG kFeatureVirtualSpeaker = 0x204;
constexpr ULONG kFlagDipole = 0x800;
constexpr ULONG kFlagDrcLimit = 0x1000;
constexpr ULONG kFlagCadrelle = 0x2000;
constexpr ULONG kRecorderRate48000 = 0x20;
constexpr ULONG kRecorderRate8000 = 0x1;
constexpr ULONG kFeatureSurroundChannels = 11;  // HasFeature key: the device can play 6 channels
constexpr ULONG kControlMonitorPath = 13;       // the device model's node with the effect-path switch
constexpr ULONG kPrivateCommandPower = 15;
// PowerChangeNotify clears this high bit before it compares the state with D0 to D3.
constexpr ULONG kPowerStateFlag = 0x80000000;
constexpr ULONG kEngineVoiceLimit = 65;
constexpr ULONG kEngineLatencyMs = 30;
constexpr ULONG kEngineRate96 = 96000;
constexpr ULONG kEngineRate192 = 192000;
constexpr ULONG kParameterObjectVoiceEffects = 1;
constexpr ULONG kChannelVolumeRecordWords = 10;

// Turns an engine HRESULT into an NTSTATUS. Any success code gives STATUS_SUCCESS, E_OUTOFMEMORY
// gives STATUS_INSUFFICIENT_RESOURCES, and every other failure gives STATUS_UNSUCCESSFUL.
NTSTATUS StatusOf(HRESULT hr) {
  if (SUCCEEDED(hr)) return STATUS_SUCCESS;
  return hr == E_OUTOFMEMORY ? STATUS_INSUFFICIENT_RESOURCES : STATUS_UNSUCCESSFUL;
}

// Leaves the out-pointer null on failure, so callers need only test the pointer. The matching
// ReleaseInterface happens in the destructor or in ReleaseAfterFailedInit.
template <class T>
void QueryEngine(IEffectsEngine* engine, REFIID iid, T** place) {
  *place = nullptr;
  if (FAILED(engine->QueryInterface(iid, reinterpret_cast<void**>(place)))) *place = nullptr;
}

}  // namespace

// ---- Construction and destruction ------------------------------------------------------------

CWaveMiniport::CWaveMiniport(PUNKNOWN OuterUnknown) : CUnknown(OuterUnknown) {
  // Pool memory arrives zeroed; these are the members that start elsewhere.
  m_FunctionIndex = 0;
  // Starts powered on: PowerChangeNotify ignores a notification for the state already recorded.
  m_PowerState = PowerDeviceD0;
  m_RequestedPowerState = PowerDeviceD0;
  m_ChannelConfig = KSAUDIO_SPEAKER_STEREO;
  m_SpeakerGeometry = 0;
  m_GlobalReverb = 28;
  m_ListenerMode = 1;
  m_SpeakerConfig = 4;
  m_CenterBassXchg = 0;
  m_FrontRearXchg = 0;
  m_OutputFormat = 48000;
  m_PrepareHandlePower = 1;
  m_MaxOutputChannels = 8;
  m_DisableCommSpk = 0x30;
  m_DisableVexaroSpk = 0x30;
  // Until the settings say what the device offers, no fixed digital mode is available.
  for (UCHAR& mask : m_UnavailableModes) mask = 0xFF;
  // Both mutexes exist from construction, so Init and the streams can use them without further
  // setup.
  KeInitializeMutex(&m_SettingsMutex, 0);
  KeInitializeMutex(&m_StreamMutex, 0);
  // A notification event that starts signalled, because no stream is open yet. WaitForIdle
  // therefore returns at once until StreamOpened clears it.
  KeInitializeEvent(&m_IdleEvent, NotificationEvent, TRUE);
  m_ActiveStreams = 0;
  m_Closing = FALSE;
}

// The second construction step. It fails only when the engine host cannot be created, and
// CreateWaveMiniport then deletes the object.
bool CWaveMiniport::Construct() {
  m_pEngineHost = CreateEngineHost(this);
  return m_pEngineHost != nullptr;
}

CWaveMiniport::~CWaveMiniport() {
  // Set first so that RegisterPropertyHandler refuses new handlers while the teardown below runs.
  m_Closing = TRUE;
  // Must come before the sharing objects and the dispatcher are released below, so that no request
  // reaches them during their release.
  WithdrawSharingObjects();
  ReleaseInterface(m_pHookSupport[1]);
  ReleaseInterface(m_pHookSupport[0]);
  ReleaseInterface(m_pDivoSystem);
  ReleaseInterface(m_pDispatcher);

  FreeKindList(&m_pTopologyPinList, KIND_LIST_TOPOLOGY_TAG);
  CNodeValueStore::Destroy(m_pNodeValues);
  m_pNodeValues = nullptr;
  ReleaseInterface(m_pTopologyPort);
  FreeTopology();

  // Each entry was AddRef'd when it was registered. Entries are freed only here, which is why
  // FindPropertyHandler can walk the list without a lock.
  while (m_pHandlers != nullptr) {
    PropertyHandler* handler = m_pHandlers;
    m_pHandlers = handler->Next;
    handler->Object->Release();
    ExFreePoolWithTag(handler, WAVE_OBJECT_TAG);
  }
  ReleaseInterface(m_pKaraoke);
  ReleaseInterface(m_pCadrelle);
  ReleaseInterface(m_pChannelVolume);
  ReleaseInterface(m_pNeoParam);
  ReleaseInterface(m_pBassManagement);
  ReleaseInterface(m_pSmartVolume);
  for (IParameterBlock*& recorder : m_pRecorders) ReleaseInterface(recorder);
  // The monitor is stopped before its reference goes.
  if (m_pMonitorStream != nullptr) m_pMonitorStream->Stop();
  ReleaseInterface(m_pMonitorStream);

  ReleaseInterface(m_pMatrixDecoder);
  ReleaseInterface(m_pHeadphoneVirtualizer);
  ReleaseInterface(m_pHeadphoneV2);
  ReleaseInterface(m_pVirtualSpeaker);
  FreeKindList(&m_pWavePinList, KIND_LIST_WAVE_TAG);
  FreeKindList(&m_pWaveNodeList, KIND_LIST_WAVE_TAG);
  ReleaseInterface(m_pRenderHost);
  ReleaseInterface(m_pCaptureHost);
  ReleaseInterface(m_pWavePort);
  ReleaseInterface(m_pFunctionInfo);
  ReleaseInterface(m_pAdapter);
  // The engine keeps a plain pointer to its host: all its interfaces go before the host.
  ReleaseInterface(m_pStreamOption);
  ReleaseInterface(m_pSpeakerLayout);
  ReleaseInterface(m_pEqualizer);
  ReleaseInterface(m_pGlobalReverb);
  ReleaseInterface(m_pKaraokeEngine);
  ReleaseInterface(m_pDipole);
  ReleaseInterface(m_pEngine);
  // Detached before the release, so the host no longer refers back to this miniport.
  if (m_pEngineHost != nullptr) {
    m_pEngineHost->DetachMiniport();
    static_cast<IEngineHost*>(m_pEngineHost)->Release();
    m_pEngineHost = nullptr;
  }
  ReleaseInterface(m_pServiceGroup);
  ReleaseInterface(m_pSecondServiceGroup);
  // Harmless even after a failed Init already freed the descriptors, since FreeWaveDescriptors
  // nulls its pointers.
  FreeWaveDescriptors();
  ReleaseInterface(m_pAsioSupport);
}

// PortCls entry point. It creates the object, runs the second construction step and hands out the
// non-delegating IUnknown, which holds the caller's only reference.
NTSTATUS CreateWaveMiniport(PUNKNOWN* Unknown, REFCLSID, PUNKNOWN OuterUnknown, POOL_TYPE PoolType) {
  PAGED_CODE();
  if (Unknown == nullptr) return STATUS_INVALID_PARAMETER;
  *Unknown = nullptr;
  // A null result means the pool had no room. Construct has not run yet, so there is nothing else
  // to free.
  auto* miniport = new (PoolType, WAVE_MINIPORT_TAG) CWaveMiniport(OuterUnknown);
  if (miniport == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (!miniport->Construct()) {
    delete miniport;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The object's own unknown, whoever aggregates it.
  return miniport->CUnknown::NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(Unknown));
}

// Interfaces this object implements are AddRef'd on it at the end. The capture host and engine
// host interfaces are forwarded and return early, so the reference they return is counted on the
// host, not here.
STDMETHODIMP_(NTSTATUS) CWaveMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  *object = nullptr;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportWaveCyclic)) {
    *object = static_cast<IMiniportWaveCyclic*>(this);
  } else if (IsEqualGUID(iid, IID_IMiniportTopology)) {
    *object = static_cast<IMiniportTopology*>(this);
  } else if (IsEqualGUID(iid, IID_IMiniportPrivate)) {
    *object = static_cast<IMiniportPrivate*>(this);
  } else if (IsEqualGUID(iid, IID_IMiniportControl)) {
    *object = static_cast<IMiniportControl*>(this);
  } else if (IsEqualGUID(iid, IID_IPowerNotify)) {
    *object = static_cast<IPowerNotify*>(this);
  } else if (IsEqualGUID(iid, IID_ICaptureHost)) {
    // Without a capture host, a request for its interface fails like an unknown interface.
    if (m_pCaptureHost == nullptr) return STATUS_INVALID_PARAMETER;
    return m_pCaptureHost->QueryInterface(IID_ICaptureHost, object);
  } else if (IsEqualGUID(iid, IID_IEngineHost)) {
    if (m_pEngineHost == nullptr) return STATUS_INVALID_PARAMETER;
    return static_cast<IEngineHost*>(m_pEngineHost)->QueryInterface(iid, object);
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

// ---- Descriptors ------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CWaveMiniport::GetDescription(PPCFILTER_DESCRIPTOR* Description) {
  // The wave descriptor is tested first. Once the wave Init completes, the next call receives it,
  // and the topology descriptor is handed out only if the wave one is unavailable or already
  // given.
  if (Description == nullptr) return STATUS_INVALID_PARAMETER;
  // Each port asks once, right after its own Init: the topology port first.
  if (m_InitComplete && !m_WaveDescriptorGiven && m_pWaveDescriptor != nullptr) {
    *Description = m_pWaveDescriptor;
    m_WaveDescriptorGiven = TRUE;
    return STATUS_SUCCESS;
  }
  if (m_TopologyReady && !m_TopologyGiven && m_pTopologyDescriptor != nullptr) {
    *Description = m_pTopologyDescriptor;
    m_TopologyGiven = TRUE;
    return STATUS_SUCCESS;
  }
  // After both descriptors have been handed out once, every further call ends here.
  return STATUS_DEVICE_CONFIGURATION_ERROR;
}

// ---- Wave Init --------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CWaveMiniport::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST, PPORTWAVECYCLIC Port) {
  // Runs the numbered steps in order. Each failure after the port is taken goes through
  // ReleaseAfterFailedInit, and m_InitComplete is set only at the very end.
  PAGED_CODE();
  if (Port == nullptr) return STATUS_INVALID_PARAMETER;
  // A second wave Init is refused while a port is held.
  if (m_pWavePort != nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  // 1. The port; the device is on.
  m_pWavePort = Port;
  m_pWavePort->AddRef();
  m_PowerState = PowerDeviceD0;
  m_RequestedPowerState = PowerDeviceD0;
  // The topology Init normally got these; a wave Init alone gets them here.
  NTSTATUS status = AcquireAdapter(UnknownAdapter);
  if (!NT_SUCCESS(status)) {
    ReleaseAfterFailedInit();
    return status;
  }
  const ULONG flags = m_FunctionInfo.Words[0];
  const ULONG features = m_FunctionInfo.Words[6];
  const bool render = (flags & FUNCTION_FLAG_RENDER) != 0;
  const bool capture = (flags & FUNCTION_FLAG_CAPTURE) != 0;

  // 2.-4. Switches.
  m_DisableVexaroSpk = ReadByteSetting(u"DisableVexaroSpk", 0x30);
  m_DisableCommSpk = ReadByteSetting(u"DisableCommSpk", 0x30);
  // Only 6 or 8 channels are accepted, and any other setting becomes 8. A setting of 6 is raised
  // to 8 when the device has feature 11 and neither disable byte has 0x40. With both bytes at
  // 0x30, 0x30 & 0x40 is 0, so the count becomes 8. With DisableCommSpk at 0x70, the count stays
  // 6.
  ULONG channels = ReadSetting(u"MaxVexaroChannels", 8);
  if (channels != 6 && channels != 8) channels = 8;
  if (channels == 6 && HasFeature(kFeatureSurroundChannels) && !((m_DisableVexaroSpk | m_DisableCommSpk) & 0x40)) {
    channels = 8;
  }
  m_MaxOutputChannels = channels;
  m_BassEnhancement = ReadSetting(u"BassEnhancement", 0);
  m_OutputFormat = ReadSetting(u"OutputFormat", 48000);
  // 5.
  m_NoDigitalOutput = (!HasFeature(FEATURE_DIGITAL_OUT) || !OsUpdateCheck()) ? TRUE : FALSE;
  // 6. (The function information was read with the adapter; the mutexes exist since construction.)

  // 7. Voice recorders, at the rate the device records for them.
  ULONG recorderRate = 0;
  // When both rate bits are set, the 48000 bit is tested first and wins.
  if (m_FunctionInfo.Words[2] & kRecorderRate48000) {
    recorderRate = 48000;
  } else if (m_FunctionInfo.Words[2] & kRecorderRate8000) {
    recorderRate = 8000;
  }
  if (recorderRate != 0 && g_WaveMiniportComponents.CreateRecorderTapParams != nullptr) {
    WAVEFORMATEXTENSIBLE format = {};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    format.Format.nSamplesPerSec = recorderRate;
    // Two 16-bit channels make 4 bytes per frame. At 48000 that is 192000 bytes per second, and at
    // 8000 it is 32000.
    format.Format.nAvgBytesPerSec = recorderRate * 4;
    format.Format.nBlockAlign = 4;
    format.Format.wBitsPerSample = 16;
    // The extension that follows WAVEFORMATEX is 22 bytes: valid bits, channel mask and
    // sub-format.
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = 16;
    format.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    g_WaveMiniportComponents.CreateRecorderTapParams(this, &format, m_pRecorders);
  }

  // 8.
  ULONG caps[12] = {};
  // Keeps the sixth word of the engine capabilities, or 0 when the query fails.
  m_EngineCaps = QueryEngineCaps(caps) ? caps[5] : 0;

  // 9. The render host, and the coefficient file of the devices that need the other one.
  if (render) {
    if (g_WaveMiniportComponents.CreateRenderEffectsHost != nullptr) {
      // The render host gets the first recorder. The capture host takes the second and third in
      // step 19.
      status = g_WaveMiniportComponents.CreateRenderEffectsHost(this, m_pRecorders[0], &m_pRenderHost);
      // A creator that reports success without producing a host is treated as out of memory.
      if (NT_SUCCESS(status) && m_pRenderHost == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
      if (!NT_SUCCESS(status)) {
        ReleaseAfterFailedInit();
        return status;
      }
    }
    if (features & kAlternateFilterFeatures) SetFilterFileName(kAlternateFilterFile);
  }

  // 10. The engine. It keeps a plain pointer to its host and is not aggregated:
  // the host answers only its own interface, so an engine under it could not be queried.
  if (m_pEngineHost == nullptr) {
    ReleaseAfterFailedInit();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // CreateEffectsEngine is not assigned in the component table, so the factory is used unless
  // something sets it.
  auto createEngine = g_WaveMiniportComponents.CreateEffectsEngine != nullptr
                          ? g_WaveMiniportComponents.CreateEffectsEngine
                          : EffectsEngineFactory;
  // The engine gets a plain pointer to the engine host, which is why the destructor releases every
  // engine interface before the host.
  status = StatusOf(createEngine(&m_pEngine, m_pEngineHost, nullptr));
  if (!NT_SUCCESS(status)) {
    m_pEngine = nullptr;
    ReleaseAfterFailedInit();
    return status;
  }

  // 11.-14. Engine configuration from the switches; results are not looked at.
  m_Dual2D = ReadSetting(u"Dual2D", 0);
  // Runs before any engine interface is queried, and its result is not checked.
  m_pEngine->Configure(kEngineVoiceLimit, kEngineVoiceLimit, 0, 0, 0xFFFFFFFF, m_Dual2D != 0 ? 1 : 0, 0, kEngineRate96,
                       kEngineRate192, kEngineLatencyMs);
  if (ReadSetting(u"EnableDolbyDownmix", 0) != 0) m_pEngine->SetDownmix(1);
  // Boost devices read their switch, which defaults to 1. The decoder-boost bit selects
  // "EnableDolbyBoost3dB" and otherwise the 3D key is read. A value of 0 sets virtualizer flag 8
  // instead of the decoder boost.
  if (features & (kFeatureDecoderBoost | kFeature3DBoost)) {
    const ULONG boost =
        ReadSetting((features & kFeatureDecoderBoost) ? u"EnableDolbyBoost3dB" : u"Enable3DBoost3dB", 1);
    if (boost != 0) {
      m_pEngine->SetDecoderBoost(1);
    } else {
      m_pEngine->SetVirtualizerFlags(8);
    }
  }
  if (features & kFeatureVirtualizer) m_pEngine->SetVirtualizerFlags(1);
  m_pEngine->SetOutputChannels(m_MaxOutputChannels);

  // 15.-16. Service groups: the first for analog render streams, the second for capture and the digital output.
  if (render) {
    // The first group serves analog render streams, as NewStream and NewInternalStream hand it
    // out.
    status = PcNewServiceGroup(&m_pServiceGroup, nullptr);
    if (!NT_SUCCESS(status)) {
      m_pServiceGroup = nullptr;
      ReleaseAfterFailedInit();
      return status;
    }
  }
  // Created for capture devices and for digital-out devices alike, even when m_NoDigitalOutput
  // turned the digital pin off.
  if (capture || HasFeature(FEATURE_DIGITAL_OUT)) {
    status = PcNewServiceGroup(&m_pSecondServiceGroup, nullptr);
    if (!NT_SUCCESS(status)) {
      m_pSecondServiceGroup = nullptr;
      ReleaseAfterFailedInit();
      return status;
    }
  }

  // 17.
  status = BuildWaveDescriptors();
  if (!NT_SUCCESS(status)) {
    ReleaseAfterFailedInit();
    return status;
  }

  // 18. The engine interfaces the settings drive.
  if (render) {
    // ControlFlags bit 2, read from the registry inside BuildWaveDescriptors, skips the speaker
    // layout interface.
    if (!m_ControlFlags[2]) QueryEngine(m_pEngine, IID_IEngineSpeakerLayout, &m_pSpeakerLayout);
    QueryEngine(m_pEngine, IID_IEngineEqualizer, &m_pEqualizer);
    QueryEngine(m_pEngine, IID_IEngineGlobalReverb, &m_pGlobalReverb);
    // The HeadphoneV2 feature takes precedence. The older virtualizer is queried only for boost
    // devices without it.
    if (features & kFeatureHeadphoneV2) {
      QueryEngine(m_pEngine, IID_IEngineHeadphoneV2, &m_pHeadphoneV2);
    } else if (features & (kFeatureDecoderBoost | kFeature3DBoost)) {
      QueryEngine(m_pEngine, IID_IEngineHeadphoneVirtualizer, &m_pHeadphoneVirtualizer);
    }
    if (features & kFeatureVirtualSpeaker) QueryEngine(m_pEngine, IID_IEngineVirtualSpeaker, &m_pVirtualSpeaker);
    if (flags & kFlagDipole) QueryEngine(m_pEngine, IID_IEngineDipole, &m_pDipole);
    // The registry value is passed through as a signed limit, with 0 as the default.
    if (flags & kFlagDrcLimit) m_pEngine->SetDrcLimit(static_cast<LONG>(ReadSetting(u"DrcLimitValue", 0)));
  }

  // 19. The capture host.
  if (capture && g_WaveMiniportComponents.CreateCaptureEffectsHost != nullptr) {
    status = g_WaveMiniportComponents.CreateCaptureEffectsHost(this, m_pRecorders[1], m_pRecorders[2], &m_pCaptureHost);
    if (NT_SUCCESS(status) && m_pCaptureHost == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
    // Init runs only on a host that was actually created. Its failure undoes the whole wave Init.
    if (NT_SUCCESS(status)) status = m_pCaptureHost->Init();
    if (!NT_SUCCESS(status)) {
      ReleaseAfterFailedInit();
      return status;
    }
  }

  // 20. The loopback tap follows the recording source.
  if (m_pLoopbackTap != nullptr && m_pNodeValues != nullptr) {
    CNodeValue* selector = nullptr;
    if (NT_SUCCESS(m_pNodeValues->FindByKey(KEY_RECORD_SELECT, &selector))) {
      const LONG input = selector->Get(NODE_CHANNEL_LEFT);
      ULONG description[NODE_DESCRIPTION_SIZE / sizeof(ULONG)] = {};
      const bool described = NT_SUCCESS(selector->QueryListener(description));
      // True only for INPUT_SOURCE6 whose listener description has 0 in its second word. A failed
      // description query leaves it false.
      m_CaptureSourceFlag = (input == INPUT_SOURCE6 && described && description[1] == 0) ? TRUE : FALSE;
      m_MonitorLoopback = m_CaptureSourceFlag;
      // The tap runs for the wave input or when the flag above is set.
      m_pLoopbackTap->SetActive(input == INPUT_WAVE || m_CaptureSourceFlag);
    }
  }

  // 21. ASIO support; its status is not looked at.
  if (g_WaveMiniportComponents.CreateAsioSupport != nullptr) {
    // The capture host may be null here on render-only devices.
    g_WaveMiniportComponents.CreateAsioSupport(&m_pAsioSupport, nullptr, m_pDeviceObject,
                                               static_cast<IMiniportPrivate*>(this), m_pCaptureHost);
  }

  // 22.-24. Parameter objects, the settings load, the monitor and the voice objects.
  if (render) CreateParameterObjects();
  if (render && g_WaveMiniportComponents.LoadSettings != nullptr) g_WaveMiniportComponents.LoadSettings(this);
  if (capture) CreateMonitorAndVoiceObjects();

  // 25. Sharing objects; Init does not depend on them.
  CreateSharingObjects();

  // 26.
  m_InitComplete = TRUE;
  return STATUS_SUCCESS;
}

// Creator statuses are ignored, so each object may stay null. Only the channel volume's fourth
// record word is copied, into m_VolumeWord.
void CWaveMiniport::CreateParameterObjects() {
  const WaveMiniportComponents& c = g_WaveMiniportComponents;
  const ULONG features = m_FunctionInfo.Words[6];
  auto self = static_cast<IMiniportPrivate*>(this);
  if (c.CreateChannelVolumeParam != nullptr) {
    c.CreateChannelVolumeParam(&m_pChannelVolume, self, m_pDeviceObject, m_FunctionInfo.Words[1], features);
    ULONG record[kChannelVolumeRecordWords] = {};
    if (m_pChannelVolume != nullptr && NT_SUCCESS(m_pChannelVolume->Get(record, sizeof(record)))) {
      m_VolumeWord = static_cast<LONG>(record[3]);
    }
  }
  if ((features & kFeatureNeo) && c.CreateNeoParam != nullptr) c.CreateNeoParam(&m_pNeoParam, self, m_pDeviceObject);
  // Either the "EnableSpeakerManger" setting (key spelled as stored) or the virtualizer feature
  // creates bass management.
  if ((ReadSetting(u"EnableSpeakerManger", 0) != 0 || (features & kFeatureVirtualizer)) &&
      c.CreateBassManagementParam != nullptr) {
    c.CreateBassManagementParam(&m_pBassManagement, self, m_pDeviceObject);
  }
  if ((features & kFeatureSmartVolume) && c.CreateSmartVolumeParam != nullptr) {
    c.CreateSmartVolumeParam(&m_pSmartVolume, self, m_pDeviceObject);
  }
}

// Creates the capture monitor and then one effects object. The local mute-request reference is
// released on every path at the end.
void CWaveMiniport::CreateMonitorAndVoiceObjects() {
  const WaveMiniportComponents& c = g_WaveMiniportComponents;
  auto self = static_cast<IMiniportPrivate*>(this);
  PUNKNOWN muteRequest = nullptr;
  // The monitor needs the device's loopback path: a microphone and the second list's key 2.
  if (m_pFunctionInfo != nullptr && m_pFunctionInfo->HasFeature(0, 3) && m_pFunctionInfo->HasSecondFeature(0, 2)) {
    UsbControlRef control = {};
    if (NT_SUCCESS(m_pFunctionInfo->FindControl(m_FunctionIndex, kControlMonitorPath, &control)) &&
        control.Control != nullptr) {
      if (!NT_SUCCESS(control.Control->QueryInterface(IID_IMuteRequest, reinterpret_cast<PVOID*>(&muteRequest)))) {
        muteRequest = nullptr;
      }
    }
    if (c.CreateCaptureMonitorStream != nullptr) c.CreateCaptureMonitorStream(this, muteRequest, &m_pMonitorStream);
  }
  // Starts as a failure, so that the monitor is dropped when no effects creator runs.
  NTSTATUS status = STATUS_NOT_IMPLEMENTED;
  // The Cadrelle flag with CadrelleSupport non-zero (default 1) picks the voice-effects object.
  // Otherwise the microphone-effects object is made, with the mute request as well.
  if ((m_FunctionInfo.Words[0] & kFlagCadrelle) && ReadSetting(u"CadrelleSupport", 1) != 0) {
    if (c.CreateCadrelleParam != nullptr) {
      status = c.CreateCadrelleParam(&m_pCadrelle, self, m_pDeviceObject, m_pMonitorStream);
    }
  } else if (c.CreateMicEffectsParameter != nullptr) {
    status = c.CreateMicEffectsParameter(&m_pKaraoke, self, m_pDeviceObject, m_pMonitorStream, muteRequest);
  }
  // The monitor only serves the voice or microphone effects object.
  if (!NT_SUCCESS(status)) ReleaseInterface(m_pMonitorStream);
  ReleaseInterface(muteRequest);
}

// Without the device object or the dispatcher nothing is made. DIVO and hook failures are ignored,
// and Init does not check the result.
NTSTATUS CWaveMiniport::CreateSharingObjects() {
  const WaveMiniportComponents& c = g_WaveMiniportComponents;
  if (m_pDeviceObject == nullptr || c.CreatePrivateIoctlDispatcher == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = c.CreatePrivateIoctlDispatcher(&m_pDispatcher, nullptr, m_pDeviceObject);
  if (!NT_SUCCESS(status) || m_pDispatcher == nullptr) return STATUS_UNSUCCESSFUL;
  if (c.CreateDivoSystem != nullptr) {
    c.CreateDivoSystem(&m_pDivoSystem, nullptr, m_pDeviceObject, m_pDispatcher, &KSPROPSETID_DevCtrl);
  }
  if (c.CreateHookSupport != nullptr) {
    c.CreateHookSupport(&m_pHookSupport[0], nullptr, m_pDeviceObject, m_pDispatcher, HOOK_SUPPORT_TYPE_1);
    c.CreateHookSupport(&m_pHookSupport[1], nullptr, m_pDeviceObject, m_pDispatcher, HOOK_SUPPORT_TYPE_4);
  }
  return STATUS_SUCCESS;
}

void CWaveMiniport::WithdrawSharingObjects() {
  // Emptied before the miniport lets go of them, so no request can reach one
  // while its last reference goes (emptying waits for requests inside).
  PPRIVATEREQUESTREGISTRY registry = nullptr;
  // With no dispatcher or registry there are no sharing objects to withdraw.
  if (m_pDispatcher == nullptr ||
      !NT_SUCCESS(m_pDispatcher->QueryInterface(IID_IPrivateRequestRegistry, reinterpret_cast<PVOID*>(&registry)))) {
    return;
  }
  // Only places whose object exists are cleared.
  if (m_pDivoSystem != nullptr) registry->Register(DIVO_PLACE_SYSTEM, nullptr);
  if (m_pHookSupport[0] != nullptr) registry->Register(HOOK_SUPPORT_TYPE_1, nullptr);
  if (m_pHookSupport[1] != nullptr) registry->Register(HOOK_SUPPORT_TYPE_4, nullptr);
  registry->Release();
}

// Undoes a partial Init. Engine interfaces go before the engine, and the engine before its host,
// in the same order as the destructor.
void CWaveMiniport::ReleaseAfterFailedInit() {
  ReleaseInterface(m_pFunctionInfo);
  ReleaseInterface(m_pAdapter);
  FreeWaveDescriptors();
  ReleaseInterface(m_pSpeakerLayout);
  ReleaseInterface(m_pEqualizer);
  ReleaseInterface(m_pGlobalReverb);
  ReleaseInterface(m_pKaraokeEngine);
  ReleaseInterface(m_pHeadphoneVirtualizer);
  ReleaseInterface(m_pHeadphoneV2);
  ReleaseInterface(m_pVirtualSpeaker);
  ReleaseInterface(m_pDipole);
  ReleaseInterface(m_pMatrixDecoder);
  ReleaseInterface(m_pEngine);
  if (m_pEngineHost != nullptr) {
    m_pEngineHost->DetachMiniport();
    static_cast<IEngineHost*>(m_pEngineHost)->Release();
    m_pEngineHost = nullptr;
  }
  ReleaseInterface(m_pServiceGroup);
  ReleaseInterface(m_pSecondServiceGroup);
  ReleaseInterface(m_pWavePort);
}

// ---- Streams ---------------------------------------------------------------------------------

NTSTATUS CWaveMiniport::CreateStream(const WaveStreamRequest& Request, PMINIPORTWAVECYCLICSTREAM* Stream) {
  // Any class other than the two render classes uses the capture creator.
  const WaveMiniportComponents& c = g_WaveMiniportComponents;
  PFN_CREATE_WAVE_STREAM create = Request.Class == WaveStreamAnalogRender    ? c.CreateAnalogRenderStream
                                  : Request.Class == WaveStreamDigitalRender ? c.CreateDigitalRenderStream
                                                                             : c.CreateAnalogCaptureStream;
  *Stream = nullptr;
  if (create == nullptr) return STATUS_NOT_IMPLEMENTED;
  NTSTATUS status = create(this, &Request, Stream);
  // Success without a stream counts as out of memory, so callers may rely on a non-null stream
  // after success.
  if (NT_SUCCESS(status) && *Stream == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(status)) *Stream = nullptr;
  return status;
}

// Only the first open stream clears the idle event.
void CWaveMiniport::StreamOpened() {
  if (InterlockedIncrement(&m_ActiveStreams) == 1) KeClearEvent(&m_IdleEvent);
}

// Gives back each slot that NewStream claimed for this class and pin kind. The last close signals
// idle for WaitForIdle.
void CWaveMiniport::StreamClosed(WaveStreamClass Class, LONG PinKind) {
  if (Class == WaveStreamAnalogCapture) InterlockedExchange(&m_CaptureOpen, 0);
  if (Class == WaveStreamDigitalRender && PinKind == WavePinDigital) InterlockedExchange(&m_DigitalOpen, 0);
  if (Class == WaveStreamAnalogRender && PinKind == WavePinRender) InterlockedExchange(&m_RenderOpened, 0);
  if (InterlockedDecrement(&m_ActiveStreams) == 0) KeSetEvent(&m_IdleEvent, 0, FALSE);
}

STDMETHODIMP_(NTSTATUS)
CWaveMiniport::NewStream(PMINIPORTWAVECYCLICSTREAM* Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType, ULONG Pin,
                         BOOLEAN Capture, PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                         PSERVICEGROUP* ServiceGroup) {
  PAGED_CODE();
  if (Stream == nullptr || DmaChannel == nullptr || ServiceGroup == nullptr || DataFormat == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *Stream = nullptr;
  *DmaChannel = nullptr;
  *ServiceGroup = nullptr;
  const LONG kind = WavePinKind(Pin);
  const LONG osLevel = OsLevelProbe();

  // One capture stream and one digital stream at a time: the slot is claimed
  // before anything is made and given back when the request fails.
  LONG volatile* claimed = nullptr;
  if (Capture) {
    claimed = &m_CaptureOpen;
  } else if (kind == WavePinDigital) {
    claimed = &m_DigitalOpen;
  } else if (osLevel == 1 && kind == WavePinRender && m_RenderOpened != 0) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  // Moves the slot from 0 to 1 atomically. A second capture or digital open fails here without
  // changing anything.
  if (claimed != nullptr && InterlockedCompareExchange(claimed, 1, 0) != 0) return STATUS_INVALID_DEVICE_REQUEST;
  auto unclaim = [&] {
    if (claimed != nullptr) InterlockedExchange(claimed, 0);
  };

  PWAVEFORMATEX format = nullptr;
  NTSTATUS status = ValidateFormat(Capture, DataFormat, &format);
  if (!NT_SUCCESS(status)) {
    unclaim();
    return status;
  }

  WaveStreamRequest request = {};
  request.OuterUnknown = OuterUnknown;
  request.PoolType = PoolType;
  request.PinKind = kind;
  request.DataFormat = DataFormat;
  request.WaveFormat = format;
  // Mode 1 is the default and digital streams use 2. For example, a first analog render stream of
  // 8 channels on OS level 6 gets mode 2, while a second one (First FALSE) keeps 1.
  request.Mode = 1;
  if (Capture) {
    request.Class = WaveStreamAnalogCapture;
  } else if (kind == WavePinDigital) {
    request.Class = WaveStreamDigitalRender;
    request.Mode = 2;
  } else {
    request.Class = WaveStreamAnalogRender;
    request.First = m_AnalogRenderStreams == 0 ? TRUE : FALSE;
    if (request.First && format->nChannels == 8 && osLevel != 1) request.Mode = 2;
  }
  PMINIPORTWAVECYCLICSTREAM stream = nullptr;
  status = CreateStream(request, &stream);
  if (!NT_SUCCESS(status)) {
    unclaim();
    return status;
  }
  // From here the stream's own close gives the slot back.
  StreamOpened();
  if (request.Class == WaveStreamAnalogRender && osLevel == 1 && kind == WavePinRender) {
    InterlockedExchange(&m_RenderOpened, 1);
  }
  PDMACHANNEL dma = nullptr;
  status = stream->QueryInterface(IID_IDmaChannel, reinterpret_cast<PVOID*>(&dma));
  if (!NT_SUCCESS(status) || dma == nullptr) {
    // The stream's reference is dropped when it has no DMA channel. The interface returned a
    // success code without a channel, so that case is reported as an invalid request.
    stream->Release();
    return NT_SUCCESS(status) ? STATUS_INVALID_DEVICE_REQUEST : status;
  }
  // Analog render streams use the first group, and capture and digital streams the second. The
  // caller gets its own reference, or null when that group was not created.
  PSERVICEGROUP group = request.Class == WaveStreamAnalogRender ? m_pServiceGroup : m_pSecondServiceGroup;
  if (group != nullptr) group->AddRef();
  *Stream = stream;
  *DmaChannel = dma;
  *ServiceGroup = group;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS)
CWaveMiniport::NewInternalStream(PMINIPORTWAVECYCLICSTREAM* Stream, PDMACHANNEL* DmaChannel,
                                 PSERVICEGROUP* ServiceGroup, PWAVEFORMATEX Format, BOOLEAN Capture, ULONG Mode) {
  PAGED_CODE();
  // Internal streams serve render only, and a capture request is refused.
  if (Stream == nullptr || DmaChannel == nullptr || ServiceGroup == nullptr || Format == nullptr || Capture) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  *Stream = nullptr;
  *DmaChannel = nullptr;
  *ServiceGroup = nullptr;
  // The sharing objects take these formats from user mode: the engine's reader
  // must get a frame layout it can follow.
  const WAVEFORMATEX& f = *Format;
  const bool bitsOk =
      f.wBitsPerSample == 8 || f.wBitsPerSample == 16 || f.wBitsPerSample == 24 || f.wBitsPerSample == 32;
  // Each frame must be the exact product of channels and bytes per sample. For example, 6 channels
  // of 24 bits need an nBlockAlign of 18. Eight-bit mono needs 1.
  if (f.nChannels < 1 || f.nChannels > 8 || !bitsOk || f.nSamplesPerSec == 0 ||
      f.nBlockAlign != f.nChannels * (f.wBitsPerSample / 8)) {
    return STATUS_INVALID_PARAMETER;
  }
  WaveStreamRequest request = {};
  // PCM and extensible formats go to the analog render creator. Any other tag goes to the digital
  // one.
  request.Class = (f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) ? WaveStreamAnalogRender
                                                                                              : WaveStreamDigitalRender;
  request.OuterUnknown = nullptr;
  request.PoolType = NonPagedPool;
  // No slot is claimed and no outer unknown or KS data format is given. The stream is never the
  // first analog stream.
  request.PinKind = WAVE_PIN_KIND_INTERNAL;
  request.WaveFormat = Format;
  request.First = FALSE;
  request.Mode = Mode;
  PMINIPORTWAVECYCLICSTREAM stream = nullptr;
  NTSTATUS status = CreateStream(request, &stream);
  if (!NT_SUCCESS(status)) return status;
  StreamOpened();
  PDMACHANNEL dma = nullptr;
  status = stream->QueryInterface(IID_IDmaChannel, reinterpret_cast<PVOID*>(&dma));
  if (!NT_SUCCESS(status) || dma == nullptr) {
    stream->Release();
    return NT_SUCCESS(status) ? STATUS_INVALID_DEVICE_REQUEST : status;
  }
  PSERVICEGROUP group = request.Class == WaveStreamAnalogRender ? m_pServiceGroup : m_pSecondServiceGroup;
  if (group != nullptr) group->AddRef();
  *Stream = stream;
  *DmaChannel = dma;
  *ServiceGroup = group;
  return STATUS_SUCCESS;
}

// ---- IMiniportPrivate ------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS)
CWaveMiniport::GetConnectionPins(PULONG WaveRender, PULONG WaveCapture, PULONG WaveSecondRender, PULONG TopologyRender,
                                 PULONG TopologyCapture, PULONG TopologySecondRender) {
  // Fails until both kind lists exist. Output places passed as null are skipped.
  if (m_pWavePinList == nullptr || m_pTopologyPinList == nullptr) return STATUS_UNSUCCESSFUL;
  auto put = [](PULONG place, LONG id) {
    if (place != nullptr) *place = static_cast<ULONG>(id);
  };
  put(WaveRender, WavePinId(WavePinRenderBridge));
  put(WaveCapture, WavePinId(WavePinCaptureBridge));
  put(WaveSecondRender, WavePinId(WavePinDigitalBridge));
  put(TopologyRender, TopologyPinId(TopologyPinRenderIn));
  put(TopologyCapture, TopologyPinId(TopologyPinCaptureOut));
  put(TopologySecondRender, TopologyPinId(TopologyPinDigitalIn));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CWaveMiniport::RegisterPropertyHandler(ULONG Id, IParameterBlock* Object, ULONG Flag) {
  // Nothing is registered once the destructor has started.
  if (m_Closing || Object == nullptr) return STATUS_UNSUCCESSFUL;
  // A non-zero Flag adds the object to the id-keyed handler list. Zero makes it a listener of the
  // node value whose key is Id.
  if (Flag != 0) {
    auto* handler =
        static_cast<PropertyHandler*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PropertyHandler), WAVE_OBJECT_TAG));
    if (handler == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    handler->Id = Id;
    handler->Object = Object;
    Object->AddRef();
    // The newest registration of an id is found first. Entries leave only with
    // the miniport, so readers walk the list without a lock while one is pushed.
    PropertyHandler* head;
    // Lock-free push. When another push wins the exchange, the loop rereads the head and retries.
    do {
      head = m_pHandlers;
      handler->Next = head;
    } while (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&m_pHandlers), handler, head) != head);
    return STATUS_SUCCESS;
  }
  CNodeValue* value = nullptr;
  if (m_pNodeValues == nullptr || !NT_SUCCESS(m_pNodeValues->FindByKey(Id, &value))) return STATUS_UNSUCCESSFUL;
  return value->AddListener(Object);
}

// The first match is the newest registration. The object comes back AddRef'd, so the caller must
// release it.
IParameterBlock* CWaveMiniport::FindPropertyHandler(ULONG Id) {
  for (PropertyHandler* h = m_pHandlers; h != nullptr; h = h->Next) {
    if (h->Id == Id) {
      h->Object->AddRef();
      return h->Object;
    }
  }
  return nullptr;
}

// Unlike GetParameterObject, this hands out the engine without an AddRef.
STDMETHODIMP_(NTSTATUS) CWaveMiniport::GetEffectsEngine(IEffectsEngine** Engine) {
  if (Engine == nullptr) return STATUS_INVALID_PARAMETER;
  *Engine = m_pEngine;
  return m_pEngine != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CWaveMiniport::WaitForIdle() {
  PAGED_CODE();
  // Removal goes on only once the last stream has closed.
  KeWaitForSingleObject(&m_IdleEvent, Executive, KernelMode, FALSE, nullptr);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CWaveMiniport::DeviceStarted() { return STATUS_SUCCESS; }

// Asks the wave port to service the given group. It fails before the wave Init or when no group is
// given.
STDMETHODIMP_(NTSTATUS) CWaveMiniport::NotifyPort(PSERVICEGROUP ServiceGroup) {
  if (ServiceGroup == nullptr || m_pWavePort == nullptr) return STATUS_UNSUCCESSFUL;
  m_pWavePort->Notify(ServiceGroup);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CWaveMiniport::GetSubdeviceNames(PWSTR WaveName, PWSTR TopologyName) {
  // Both buffers must hold WAVE_SUBDEVICE_NAME_CHARS characters.
  if (WaveName != nullptr) wcscpy_s(WaveName, WAVE_SUBDEVICE_NAME_CHARS, u"AA_Wave");
  if (TopologyName != nullptr) wcscpy_s(TopologyName, WAVE_SUBDEVICE_NAME_CHARS, u"AA_Topology");
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CWaveMiniport::GetStreamStatus(PULONG RenderStreamCount, PULONG CaptureOpen, PULONG Reserved) {
  // Every output is required. Reserved is always 0.
  if (RenderStreamCount == nullptr || CaptureOpen == nullptr || Reserved == nullptr) return STATUS_INVALID_PARAMETER;
  *RenderStreamCount = static_cast<ULONG>(m_AnalogRenderStreams);
  *CaptureOpen = m_CaptureOpen != 0 ? 1 : 0;
  *Reserved = 0;
  return STATUS_SUCCESS;
}

// ---- Power --------------------------------------------------------------------------------------

STDMETHODIMP_(void) CWaveMiniport::PowerChangeNotify(POWER_STATE PowerState) {
  // Read as a plain word: a state with the flag bit set is no value of the enumeration.
  ULONG state = 0;
  static_assert(sizeof(PowerState) >= sizeof(state), "a power state is at least a word");
  RtlCopyMemory(&state, &PowerState, sizeof(state));
  // For example, 0x80000003 becomes 3 (D3).
  state &= ~kPowerStateFlag;
  // A repeat of the current state or anything outside D0 to D3 is ignored.
  if (state == m_PowerState || state < PowerDeviceD0 || state > PowerDeviceD3) return;
  // m_PrepareHandlePower is 1 from construction, so the device gets the new state before the hosts
  // do.
  if (m_PrepareHandlePower && m_pFunctionInfo != nullptr) {
    ULONG record = state;
    m_pFunctionInfo->SendPrivateCommand(kPrivateCommandPower, &record);
  }
  // Up: the pipes run before the hosts start streaming again; down: after they stopped.
  if (state == PowerDeviceD0 && m_pFunctionInfo != nullptr) m_pFunctionInfo->RunPipes(PowerDeviceD0);
  if (m_pCaptureHost != nullptr) {
    PCAPTUREHOSTCONTROL control = nullptr;
    if (NT_SUCCESS(m_pCaptureHost->QueryInterface(IID_ICaptureHostControl, reinterpret_cast<PVOID*>(&control))) &&
        control != nullptr) {
      control->PowerNotify(state);
      control->Release();
    }
  }
  if (m_pRenderHost != nullptr) {
    ULONG hostState = state;
    // The render host receives the address of a local copy of the state.
    m_pRenderHost->Notify(RENDER_HOST_POWER_DEVICE_STATE, reinterpret_cast<ULONG_PTR>(&hostState));
  }
  if (state != PowerDeviceD0 && m_pFunctionInfo != nullptr) m_pFunctionInfo->RunPipes(state);
  // Both states are recorded only after every notification above.
  m_PowerState = state;
  m_RequestedPowerState = state;
}

// ---- IMiniportControl -----------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CWaveMiniport::GetFunctionInfo(PVOID Record) {
  if (Record == nullptr) return STATUS_INVALID_PARAMETER;
  // Copies the whole record. The caller's buffer must hold sizeof(m_FunctionInfo) bytes.
  RtlCopyMemory(Record, &m_FunctionInfo, sizeof(m_FunctionInfo));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CWaveMiniport::GetParameterObject(ULONG Kind, IParameterBlock** Object) {
  if (Object == nullptr) return STATUS_INVALID_PARAMETER;
  *Object = nullptr;
  // Only kind 1, the voice-effects object, is handed out, and only when it was created. The caller
  // receives a reference of its own.
  if (Kind != kParameterObjectVoiceEffects || m_pCadrelle == nullptr) return STATUS_INVALID_PARAMETER;
  m_pCadrelle->AddRef();
  *Object = m_pCadrelle;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CWaveMiniport::SetMonitorMode(ULONG Mode) {
  // Mode 1 runs the monitor always and mode 0 never. Other modes follow the selected input's
  // monitor switch.
  m_MonitorMode = Mode;
  UpdateCaptureMonitor();
  return STATUS_SUCCESS;
}

// Returns -1 when the node store or the record selector is missing. Otherwise it returns the
// selector's left channel.
LONG CWaveMiniport::SelectedInput() {
  CNodeValue* selector = nullptr;
  if (m_pNodeValues == nullptr || !NT_SUCCESS(m_pNodeValues->FindByKey(KEY_RECORD_SELECT, &selector))) return -1;
  return selector->Get(NODE_CHANNEL_LEFT);
}

// Inputs 1 to 7 map onto consecutive switch keys, so input 3 gives KEY_FIRST_MONITOR_SWITCH + 2.
// INPUT_WAVE gives 0, meaning no switch, and anything else gives -1.
LONG CWaveMiniport::MonitorSwitchKey(LONG Input) {
  if (Input >= 1 && Input <= 7) return KEY_FIRST_MONITOR_SWITCH - 1 + Input;
  if (Input == INPUT_WAVE) return 0;
  return -1;
}

void CWaveMiniport::UpdateCaptureMonitor() {
  if (m_pMonitorStream == nullptr) return;
  const LONG input = SelectedInput();
  bool switchOn = false;
  // Inputs 1 to 6 read their switch. Inputs 7 to 9 go on with the switch off, and every other
  // value leaves the monitor untouched.
  if (input >= 1 && input <= 6) {
    CNodeValue* monitorSwitch = nullptr;
    switchOn = m_pNodeValues != nullptr &&
               NT_SUCCESS(m_pNodeValues->FindByKey(KEY_FIRST_MONITOR_SWITCH - 1 + input, &monitorSwitch)) &&
               monitorSwitch->Get(NODE_CHANNEL_LEFT) != 0;
  } else if (input < 7 || input > 9) {
    return;  // not a selector input
  }
  const bool run = m_MonitorMode == 1 || (m_MonitorMode != 0 && switchOn);
  // Always stopped first, so a change of mode or switch restarts it from scratch.
  m_pMonitorStream->Stop();
  if (run) {
    // Fixed 48000 Hz stereo 16-bit PCM: 4-byte frames, so 192000 bytes per second.
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    m_pMonitorStream->Start(&format);
  }
}

// Stops and restarts the monitor without changing its switch. It succeeds without doing anything
// when there is no monitor, for INPUT_WAVE, or when the switch is not found.
STDMETHODIMP_(NTSTATUS) CWaveMiniport::RestartMonitor() {
  if (m_pMonitorStream == nullptr) return STATUS_SUCCESS;
  const LONG key = MonitorSwitchKey(SelectedInput());
  if (key < 0) return STATUS_INVALID_PARAMETER;
  if (key == 0) return STATUS_SUCCESS;
  CNodeValue* monitorSwitch = nullptr;
  if (!NT_SUCCESS(m_pNodeValues->FindByKey(static_cast<ULONG>(key), &monitorSwitch))) return STATUS_SUCCESS;
  const LONG previous = monitorSwitch->Get(NODE_CHANNEL_LEFT);
  // With the switch at 0, the update stops the monitor unless the mode is 1.
  monitorSwitch->Set(0, NODE_CHANNEL_LEFT);
  UpdateCaptureMonitor();
  // Back to what it was: a restart does not switch a monitor on.
  monitorSwitch->Set(previous, NODE_CHANNEL_LEFT);
  UpdateCaptureMonitor();
  return STATUS_SUCCESS;
}
