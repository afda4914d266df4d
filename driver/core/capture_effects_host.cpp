// CCaptureEffectsHost: the device's capture stream shared among the capture clients.
#include "driver/core/capture_effects_host.h"

#include "driver/core/adapter_extension.h"
#include "driver/core/mic_effect_param.h"
#include "driver/core/node_value.h"
#include "driver/core/registry_settings.h"
#include "driver/core/wave_miniport.h"
#include "driver/effects/stream_filters/dc_blocker.h"
#include "driver/effects/stream_filters/volume_filter.h"
#include "driver/voice/voice_processor.h"
#include "driver/voice/voice_property.h"

namespace {

constexpr ULONG kNoTimerClient = static_cast<ULONG>(-1);
constexpr ULONG kInitialRingSize = 4096;
constexpr ULONG kDeviceStateD0 = 1;
constexpr ULONG kVoiceFeatures = 0x41C;
constexpr ULONG kEchoFeatures = 0x4 | 0x8;
constexpr ULONG kArrayFeature = 0x10;
constexpr ULONG kNoiseFeature = 0x400;
constexpr ULONG kRenderFlag = 0x1;
constexpr ULONG kMonitorLevelKey = 4;
constexpr ULONG kMonitorMuteKey = 13;
constexpr ULONG kMonitorAttenuationKey = 26;
constexpr ULONG kFirstInputKey = 23;
constexpr ULONG kMicModeMagicVoice = 1;

struct RateBit {
  ULONG Bit;
  ULONG Rate;
};
constexpr RateBit kCaptureRates[] = {{0x80, 192000}, {0x40, 96000}, {0x20, 48000},
                                     {0x10, 44100},  {0x4, 16000},  {0x1, 8000}};

ULONG CaptureRate(ULONG word) {
  for (const RateBit& r : kCaptureRates) {
    if (word & r.Bit) return r.Rate;
  }
  return 48000;
}

bool IsRecorderFormat(const WAVEFORMATEX& f) {
  return (f.nSamplesPerSec == 48000 || f.nSamplesPerSec == 8000) && f.nChannels == 2 && f.wBitsPerSample == 16;
}

PCMWAVEFORMAT FormatRecord(const WAVEFORMATEX& f) {
  PCMWAVEFORMAT record = {};
  record.wf.wFormatTag = f.wFormatTag;
  record.wf.nChannels = f.nChannels;
  record.wf.nSamplesPerSec = f.nSamplesPerSec;
  record.wf.nBlockAlign = static_cast<WORD>(f.nChannels * (f.wBitsPerSample / 8));
  record.wf.nAvgBytesPerSec = f.nSamplesPerSec * record.wf.nBlockAlign;
  record.wBitsPerSample = f.wBitsPerSample;
  return record;
}

ULONGLONG Now() { return KeQueryInterruptTime(); }

class CStreamMutex {
 public:
  explicit CStreamMutex(CWaveMiniport* miniport) : m_Mutex(miniport != nullptr ? miniport->StreamMutex() : nullptr) {
    if (m_Mutex != nullptr) KeWaitForSingleObject(m_Mutex, Executive, KernelMode, FALSE, nullptr);
  }
  ~CStreamMutex() {
    if (m_Mutex != nullptr) KeReleaseMutex(m_Mutex, FALSE);
  }

 private:
  PKMUTEX m_Mutex;
};

}  // namespace

ULONG CaptureRingBytes(const WAVEFORMATEX& Format) {
  const ULONG block = Format.nChannels * (Format.wBitsPerSample / 8);
  if (block == 0) return 0;
  if (Format.nSamplesPerSec < 11025) return 256 * block;
  return (Format.nSamplesPerSec * block / 20 / block) * block;
}

CCaptureEffectsHost::CCaptureEffectsHost(CWaveMiniport* Miniport, PADAPTERCOMMONUSB Adapter,
                                         IParameterBlock* Playback, IParameterBlock* Mixture)
    : CUnknown(nullptr),
      m_pMiniport(Miniport),
      m_pAdapter(Adapter),
      m_pTimer(nullptr),
      m_TimerIndex(kNoTimerClient),
      m_Clients{},
      m_RunningMask(0),
      m_pPlayback(Playback),
      m_pMixture(Mixture),
      m_pMixtureBuffer(nullptr),
      m_bPrimed(FALSE),
      m_pInputFilter(nullptr),
      m_pMonitorFilter(nullptr),
      m_pDcFilter(nullptr),
      m_pInputNode(nullptr),
      m_pMonitorNode(nullptr),
      m_pDcNode(nullptr),
      m_pVoiceProcessor(nullptr),
      m_pVoiceProps{},
      m_pCaptureRing(nullptr),
      m_pEffectsRing(nullptr),
      m_pReferenceRing(nullptr),
      m_RingSize(0),
      m_RingWrite(0),
      m_pUsbStream(nullptr),
      m_pStreamDma(nullptr),
      m_pShadow(nullptr),
      m_pStreamData(nullptr),
      m_StreamSize(0),
      m_StreamRead(0),
      m_Callback{&CCaptureEffectsHost::FormatChanged, this},
      m_Format{WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0},
      m_FrameBytes(4),
      m_TapFormat{},
      m_pTap(nullptr),
      m_bRunning(FALSE),
      m_bSuspended(FALSE),
      m_bLoopbackMode(FALSE),
      m_bMonitorVolumeFlag(TRUE),
      m_LastFillTime(0) {
  KeInitializeSpinLock(&m_Lock);
  if (m_pAdapter != nullptr) m_pAdapter->AddRef();
  if (m_pPlayback != nullptr) m_pPlayback->AddRef();
  if (m_pMixture != nullptr) m_pMixture->AddRef();
}

CCaptureEffectsHost::~CCaptureEffectsHost() {
  RemoveTimer();
  if (m_pTimer != nullptr) m_pTimer->Release();
  if (m_pTap != nullptr) {
    if (m_pMiniport != nullptr && m_pMiniport->LoopbackTap() == m_pTap) m_pMiniport->PublishLoopbackTap(nullptr);
    CLoopbackTap::Destroy(m_pTap);
    m_pTap = nullptr;
  }
  FreeRings();
  if (m_pPlayback != nullptr) m_pPlayback->Release();
  if (m_pMixture != nullptr) m_pMixture->Release();
  if (m_pInputNode != nullptr) m_pInputNode->Release();
  if (m_pMonitorNode != nullptr) m_pMonitorNode->Release();
  if (m_pDcNode != nullptr) m_pDcNode->Release();
  if (m_pInputFilter != nullptr) m_pInputFilter->Release();
  if (m_pMonitorFilter != nullptr) m_pMonitorFilter->Release();
  if (m_pDcFilter != nullptr) m_pDcFilter->Release();
  for (IParameterBlock*& prop : m_pVoiceProps) {
    if (prop != nullptr) prop->Release();
  }
  if (m_pVoiceProcessor != nullptr) m_pVoiceProcessor->Release();
  CloseCaptureStream();
  if (m_pAdapter != nullptr) m_pAdapter->Release();
}

STDMETHODIMP_(NTSTATUS) CCaptureEffectsHost::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ICaptureHost)) {
    *object = static_cast<ICaptureHost*>(this);
  } else if (IsEqualGUID(iid, IID_ICaptureHostControl)) {
    *object = static_cast<ICaptureHostControl*>(this);
  } else if (IsEqualGUID(iid, IID_ICaptureInputMeter)) {
    *object = static_cast<ICaptureInputMeter*>(this);
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

// The filter lives as long as the host; the running mask says whether its peaks are current.
STDMETHODIMP_(NTSTATUS) CCaptureEffectsHost::GetInputLevels(USHORT Levels[2]) {
  if (Levels == nullptr || m_pInputFilter == nullptr) return STATUS_UNSUCCESSFUL;
  if (InterlockedCompareExchange(reinterpret_cast<LONG volatile*>(&m_RunningMask), 0, 0) == 0) {
    return STATUS_UNSUCCESSFUL;
  }
  USHORT peaks[2] = {};
  const NTSTATUS status = m_pInputFilter->Get(peaks, sizeof(peaks));
  if (!NT_SUCCESS(status)) return status;
  Levels[0] = peaks[0];
  Levels[1] = peaks[1];
  return STATUS_SUCCESS;
}

// ---- Init -------------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CCaptureEffectsHost::Init() {
  if (m_pMiniport == nullptr) return STATUS_UNSUCCESSFUL;
  // 1.
  m_RingSize = kInitialRingSize;
  PDEVICE_OBJECT device = m_pMiniport->RegistryDevice();
  if (device != nullptr && device->DeviceExtension != nullptr && m_pTimer == nullptr) {
    PUNKNOWN service = GetAdapterExtension(device)->TimerService;
    if (service == nullptr ||
        !NT_SUCCESS(service->QueryInterface(IID_ITimerClient, reinterpret_cast<PVOID*>(&m_pTimer)))) {
      m_pTimer = nullptr;
    }
  }

  // 2. Voice processing for the functions that have it.
  const ULONG word0 = m_pMiniport->FunctionRecord().Words[0];
  auto miniport = static_cast<IMiniportPrivate*>(m_pMiniport);
  if (word0 & kVoiceFeatures) {
    ULONG arrayType = 1;
    if (device != nullptr) RegistryBinaryValue(device, REGISTRY_OPERATION_READ, &arrayType, sizeof(arrayType), u"MicArrayType");
    NTSTATUS status = CreateVoiceProcessorForDevice(&m_pVoiceProcessor, miniport, arrayType, device);
    if (NT_SUCCESS(status) && (word0 & kEchoFeatures)) {
      status = CreateAecProp(&m_pVoiceProps[0], miniport, device, m_pVoiceProcessor);
    }
    if (NT_SUCCESS(status) && (word0 & kArrayFeature)) {
      status = CreateMicArrayProp(&m_pVoiceProps[1], miniport, device, m_pVoiceProcessor);
    }
    if (NT_SUCCESS(status) && (word0 & kNoiseFeature)) {
      status = CreateNoiseReductionProp(&m_pVoiceProps[2], miniport, device, m_pVoiceProcessor);
    }
    if (!NT_SUCCESS(status)) return status;
  }

  // 3. A failed ring is a failed Init even once the voice processor exists:
  // its status would report the failure as success.
  if (!NT_SUCCESS(AllocateRings())) return STATUS_INSUFFICIENT_RESOURCES;

  // 4.
  if ((word0 & kRenderFlag) && m_pMiniport->LoopbackTap() == nullptr) {
    m_pTap = CLoopbackTap::Create();
    if (m_pTap != nullptr) m_pMiniport->PublishLoopbackTap(m_pTap);
  }

  // 5.-7.
  CreateVolumeNodes();

  // 8.
  PDEVICEFUNCTIONINFO info = m_pMiniport->FunctionInfo();
  m_bMonitorVolumeFlag =
      (info != nullptr && info->HasFeature(0, 3) && info->HasSecondFeature(0, 2)) ? FALSE : TRUE;

  // 9.
  if (m_pMixture != nullptr) {
    m_pMixtureBuffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, m_RingSize, CAPTURE_RING_TAG));
    if (m_pMixtureBuffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(m_pMixtureBuffer, m_RingSize);
  }
  return STATUS_SUCCESS;
}

void CCaptureEffectsHost::CreateVolumeNodes() {
  CNodeValueStore* values = m_pMiniport->NodeValues();
  auto attach = [values](ULONG key, IParameterBlock* node) {
    CNodeValue* value = nullptr;
    if (values != nullptr && node != nullptr && NT_SUCCESS(values->FindByKey(key, &value))) value->AddListener(node);
  };
  auto independent = [values](ULONG key, BOOLEAN* flag) {
    CNodeValue* value = nullptr;
    if (values == nullptr || !NT_SUCCESS(values->FindByKey(key, &value))) return false;
    ULONG description[NODE_DESCRIPTION_SIZE / sizeof(ULONG)] = {};
    *flag = NT_SUCCESS(value->QueryListener(description)) ? (description[2] != 0 ? TRUE : FALSE) : TRUE;
    return true;
  };

  // 5. Input volume, following the selector and the nine input levels.
  if (NT_SUCCESS(CVolumeFilter::Create(&m_pInputFilter, 16, nullptr))) {
    m_pInputNode = new (NonPagedPool, CAPTURE_NODE_TAG) CInputVolumeNode(m_pInputFilter);
    if (m_pInputNode != nullptr) {
      m_pInputNode->AddRef();
      for (ULONG i = 0; i < CAPTURE_INPUT_COUNT; ++i) {
        BOOLEAN flag = TRUE;
        if (independent(kFirstInputKey + i, &flag)) m_pInputNode->SetInput(i, flag);
      }
      attach(CAPTURE_KEY_SELECTOR, m_pInputNode);
      for (ULONG i = 0; i < CAPTURE_INPUT_COUNT; ++i) attach(kFirstInputKey + i, m_pInputNode);
    }
  }

  // 6. Monitor volume.
  if (NT_SUCCESS(CVolumeFilter::Create(&m_pMonitorFilter, 16, nullptr))) {
    m_pMonitorNode = new (NonPagedPool, CAPTURE_NODE_TAG) CMonitorVolumeNode(m_pMonitorFilter);
    if (m_pMonitorNode != nullptr) {
      m_pMonitorNode->AddRef();
      BOOLEAN flag = FALSE;
      if (independent(kMonitorAttenuationKey, &flag)) m_pMonitorNode->SetIndependent(flag);
      CNodeValue* level = nullptr;
      if (values != nullptr && NT_SUCCESS(values->FindByKey(kMonitorLevelKey, &level))) {
        attach(kMonitorAttenuationKey, m_pMonitorNode);
        attach(kMonitorLevelKey, m_pMonitorNode);
        attach(kMonitorMuteKey, m_pMonitorNode);
      }
    }
  }

  // 7. The DC blocker only when the registry turns it on.
  ULONG disable = 1;
  if (m_pMiniport->RegistryDevice() != nullptr) {
    RegistryBinaryValue(m_pMiniport->RegistryDevice(), REGISTRY_OPERATION_READ, &disable, sizeof(disable),
                        u"DisabeRemoveDc");
  }
  if (disable == 0 && NT_SUCCESS(CDcBlocker::Create(&m_pDcFilter, nullptr))) {
    m_pDcNode = new (NonPagedPool, CAPTURE_NODE_TAG) CDcBlockerNode(m_pDcFilter);
    if (m_pDcNode != nullptr) {
      m_pDcNode->AddRef();
      attach(CAPTURE_KEY_SELECTOR, m_pDcNode);
    }
  }
}

// ---- Rings and format -------------------------------------------------------------------------

NTSTATUS CCaptureEffectsHost::AllocateRings() {
  FreeRings();
  PUCHAR* rings[3] = {&m_pCaptureRing, &m_pEffectsRing, &m_pReferenceRing};
  for (PUCHAR* ring : rings) {
    *ring = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, m_RingSize, CAPTURE_RING_TAG));
    if (*ring == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(*ring, m_RingSize);
  }
  return STATUS_SUCCESS;
}

void CCaptureEffectsHost::FreeRings() {
  PUCHAR* rings[4] = {&m_pCaptureRing, &m_pEffectsRing, &m_pReferenceRing, &m_pMixtureBuffer};
  for (PUCHAR* ring : rings) {
    if (*ring != nullptr) ExFreePoolWithTag(*ring, CAPTURE_RING_TAG);
    *ring = nullptr;
  }
}

void CCaptureEffectsHost::SetCaptureFormat(const WAVEFORMATEX& Format) {
  m_Format = Format;
  m_Format.nBlockAlign = static_cast<WORD>(Format.nChannels * (Format.wBitsPerSample / 8));
  m_Format.nAvgBytesPerSec = Format.nSamplesPerSec * m_Format.nBlockAlign;
  m_Format.cbSize = 0;
  m_FrameBytes = m_Format.nBlockAlign;
}

void CCaptureEffectsHost::GiveFormatToNodes() {
  PCMWAVEFORMAT record = FormatRecord(m_Format);
  if (m_pDcNode != nullptr) m_pDcNode->Set(&record, sizeof(record));
  if (m_pInputNode != nullptr) m_pInputNode->Set(&record, sizeof(record));
  // The monitor filter too: in its default layout it would misread the effects
  // ring of a device that captures in another (R584's 32 bits).
  if (m_pMonitorFilter != nullptr) m_pMonitorFilter->Set(&record, sizeof(record));
  if (m_pVoiceProcessor != nullptr) {
    static_cast<CVoiceProcessor*>(m_pVoiceProcessor)
        ->SetCaptureFormat(m_Format.nSamplesPerSec, m_Format.wBitsPerSample, m_Format.nChannels);
  }
}

void CCaptureEffectsHost::TellClients(PWAVEFORMATEX Format) {
  for (ICaptureClient* client : m_Clients) {
    if (client != nullptr) client->FormatChanged(Format);
  }
}

LONG CCaptureEffectsHost::FindClient(ICaptureClient* Client) const {
  for (LONG i = 0; i < CAPTURE_HOST_CLIENTS; ++i) {
    if (Client != nullptr && m_Clients[i] == Client) return i;
  }
  return -1;
}

bool CCaptureEffectsHost::UsesDevice() const {
  return !m_bLoopbackMode || (m_pMiniport != nullptr && m_pMiniport->CaptureSourceFlag());
}

// ---- The capture stream -----------------------------------------------------------------------

NTSTATUS CCaptureEffectsHost::OpenCaptureStream() {
  if (m_pUsbStream != nullptr) return STATUS_SUCCESS;
  if (m_pAdapter == nullptr) return STATUS_UNSUCCESSFUL;
  WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, CaptureRate(m_pMiniport->FunctionRecord().Words[2]), 0, 4, 16, 0};
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  UsbStreamRequest request = {};
  request.FunctionIndex = 0;
  request.Capture = TRUE;
  request.SecondRender = FALSE;
  request.Callback = &m_Callback;
  request.Format = &format;
  PUSBSTREAM stream = nullptr;
  NTSTATUS status = m_pAdapter->OpenStream(&request, &stream);
  if (!NT_SUCCESS(status)) return status;
  if (stream == nullptr) return STATUS_UNSUCCESSFUL;
  SetCaptureFormat(format);

  PDMACHANNEL dma = nullptr;
  IStreamShadowBuffer* shadow = nullptr;
  status = stream->QueryInterface(IID_IDmaChannel, reinterpret_cast<PVOID*>(&dma));
  if (NT_SUCCESS(status) && dma == nullptr) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status) &&
      !NT_SUCCESS(stream->QueryInterface(IID_IStreamShadowBuffer, reinterpret_cast<PVOID*>(&shadow)))) {
    shadow = nullptr;
  }
  const ULONG size = CaptureRingBytes(m_Format);
  if (NT_SUCCESS(status)) status = dma->AllocateBuffer(size, nullptr);
  if (NT_SUCCESS(status)) status = stream->SetFormat(&m_Format);
  if (!NT_SUCCESS(status)) {
    if (shadow != nullptr) shadow->Release();
    if (dma != nullptr) dma->Release();
    stream->Close();
    return status;
  }
  m_pUsbStream = stream;
  m_pStreamDma = dma;
  m_pShadow = shadow;
  m_pStreamData = static_cast<PUCHAR>(dma->SystemAddress());
  m_StreamSize = size;
  m_StreamRead = 0;
  return STATUS_SUCCESS;
}

void CCaptureEffectsHost::CloseCaptureStream() {
  PUSBSTREAM stream = m_pUsbStream;
  m_pUsbStream = nullptr;
  if (m_pShadow != nullptr) m_pShadow->Release();
  m_pShadow = nullptr;
  if (m_pStreamDma != nullptr) m_pStreamDma->Release();
  m_pStreamDma = nullptr;
  m_pStreamData = nullptr;
  m_StreamSize = 0;
  if (stream != nullptr) stream->Close();
}

NTSTATUS CCaptureEffectsHost::StartCapturing() {
  if (m_pUsbStream == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = m_pUsbStream->Start();
  if (!NT_SUCCESS(status)) return status;
  const ULONG position = m_StreamSize != 0 ? m_pUsbStream->GetPosition() % m_StreamSize : 0;
  m_StreamRead = m_FrameBytes != 0 ? position - position % m_FrameBytes : 0;
  return STATUS_SUCCESS;
}

NTSTATUS CCaptureEffectsHost::StopCapturing() {
  if (m_pUsbStream == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = m_pUsbStream->Stop();
  m_bPrimed = FALSE;
  if (m_pMixtureBuffer != nullptr) RtlZeroMemory(m_pMixtureBuffer, m_RingSize);
  return status;
}

void CCaptureEffectsHost::RegisterTimer() {
  if (m_pTimer == nullptr || m_TimerIndex != kNoTimerClient) return;
  TimerClientRecord record = {TIMER_CLIENT_TAG_NONE, this, &CCaptureEffectsHost::TimerTick};
  ULONG index = kNoTimerClient;
  if (NT_SUCCESS(m_pTimer->AddClient(&record, &index))) m_TimerIndex = index;
}

void CCaptureEffectsHost::RemoveTimer() {
  if (m_pTimer == nullptr || m_TimerIndex == kNoTimerClient) return;
  m_pTimer->RemoveClient(m_TimerIndex);
  m_TimerIndex = kNoTimerClient;
}

// ---- Clients ----------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CCaptureEffectsHost::AttachClient(ICaptureClient* Client, PWAVEFORMATEX Format) {
  if (Client == nullptr || Format == nullptr) return STATUS_INVALID_PARAMETER;
  CStreamMutex lock(m_pMiniport);
  static const WAVEFORMATEX kZero = {};
  const bool monitor = RtlCompareMemory(Format, &kZero, sizeof(kZero)) == sizeof(kZero);
  LONG slot = -1;
  bool others = false;
  if (monitor) {
    slot = CAPTURE_MONITOR_SLOT;
    for (LONG i = 1; i < CAPTURE_HOST_CLIENTS; ++i) others |= m_Clients[i] != nullptr;
  } else {
    for (LONG i = 1; i < CAPTURE_HOST_CLIENTS; ++i) {
      if (m_Clients[i] == nullptr && slot < 0) slot = i;
    }
    if (slot < 0) return STATUS_INSUFFICIENT_RESOURCES;
    for (LONG i = 0; i < CAPTURE_HOST_CLIENTS; ++i) others |= i != slot && m_Clients[i] != nullptr;
  }
  // A replaced monitor client stops receiving first.
  if (monitor && m_Clients[slot] != nullptr && m_Clients[slot] != Client) {
    InterlockedAnd(reinterpret_cast<LONG volatile*>(&m_RunningMask), ~(1L << slot));
  }

  if (!others) {
    // a. The loopback tap decides where the data comes from.
    m_bLoopbackMode = FALSE;
    if (m_pTap != nullptr) {
      m_pTap->ClearSynchronised();
      m_pTap->InstallCallback(&CCaptureEffectsHost::LoopbackChanged, this);
      m_TapFormat = m_pTap->Format();
      WAVEFORMATEX format = m_TapFormat;
      format.wFormatTag = WAVE_FORMAT_PCM;
      format.nChannels = 2;
      format.wBitsPerSample = 16;
      SetCaptureFormat(format);
      m_bLoopbackMode = m_pTap->IsActive();
    }
    // b.
    bool opened = false;
    if (UsesDevice()) {
      NTSTATUS status = OpenCaptureStream();
      if (!NT_SUCCESS(status)) {
        if (m_pTap != nullptr) m_pTap->RemoveCallback();
        return status;
      }
      opened = true;
    }
    // c.-e.
    m_RingSize = CaptureRingBytes(m_Format);
    NTSTATUS status = AllocateRings();
    if (NT_SUCCESS(status) && m_pMixture != nullptr) {
      m_pMixtureBuffer =
          static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, m_RingSize, CAPTURE_RING_TAG));
      if (m_pMixtureBuffer == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
      } else {
        RtlZeroMemory(m_pMixtureBuffer, m_RingSize);
      }
    }
    GiveFormatToNodes();
    if (!NT_SUCCESS(status)) {
      FreeRings();
      if (opened) CloseCaptureStream();
      if (m_pTap != nullptr) m_pTap->RemoveCallback();
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_RingWrite = 0;
    m_LastFillTime = Now();
  }

  m_Clients[slot] = Client;
  *Format = m_Format;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CCaptureEffectsHost::DetachClient(ICaptureClient* Client) {
  const LONG slot = FindClient(Client);
  if (slot < 0) return STATUS_UNSUCCESSFUL;
  StopClient(Client);
  CStreamMutex lock(m_pMiniport);
  m_Clients[slot] = nullptr;
  for (ICaptureClient* c : m_Clients) {
    if (c != nullptr) return STATUS_SUCCESS;
  }
  if (m_pTap != nullptr) m_pTap->RemoveCallback();
  if (UsesDevice()) CloseCaptureStream();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CCaptureEffectsHost::StartClient(ICaptureClient* Client) {
  const LONG slot = FindClient(Client);
  if (slot < 0) return STATUS_UNSUCCESSFUL;
  InterlockedOr(reinterpret_cast<LONG volatile*>(&m_RunningMask), 1L << slot);
  if (!m_bRunning && m_RunningMask != 0) {
    if (UsesDevice()) {
      NTSTATUS status = StartCapturing();
      if (!NT_SUCCESS(status)) {
        InterlockedAnd(reinterpret_cast<LONG volatile*>(&m_RunningMask), ~(1L << slot));
        return status;
      }
    }
    m_LastFillTime = Now();
    RegisterTimer();
    m_bRunning = TRUE;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CCaptureEffectsHost::StopClient(ICaptureClient* Client) {
  const LONG slot = FindClient(Client);
  if (slot < 0) return STATUS_UNSUCCESSFUL;
  InterlockedAnd(reinterpret_cast<LONG volatile*>(&m_RunningMask), ~(1L << slot));
  if (m_bRunning && m_RunningMask == 0) {
    NTSTATUS status = STATUS_SUCCESS;
    // The timer client goes first: no pass may run into a stopped stream.
    RemoveTimer();
    // A suspended host's stream is already stopped: stopping it again could
    // fail and leave the host "running" with no timer, never to start again.
    if (UsesDevice() && !m_bSuspended) status = StopCapturing();
    if (NT_SUCCESS(status)) {
      if (m_pInputNode != nullptr) m_pInputNode->Reset();
      if (m_pDcNode != nullptr) m_pDcNode->Reset();
      m_bRunning = FALSE;
      m_bSuspended = FALSE;
    }
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CCaptureEffectsHost::PowerNotify(ULONG State) {
  if (!m_bRunning) return STATUS_SUCCESS;
  if (State != kDeviceStateD0) {
    if (m_bSuspended) return STATUS_SUCCESS;
    // The loopback read needs no device: its clients keep their passes.
    if (UsesDevice()) {
      RemoveTimer();
      StopCapturing();
    }
    m_bSuspended = TRUE;
  } else if (m_bSuspended) {
    if (m_pUsbStream != nullptr) m_pUsbStream->SetFormat(&m_Format);
    if (UsesDevice()) StartCapturing();
    // Registered whatever the mode: loopback mode may have ended while the
    // device was down, and a second registration is ignored.
    if (m_TimerIndex == kNoTimerClient) m_LastFillTime = Now();
    RegisterTimer();
    m_bSuspended = FALSE;
  }
  return STATUS_SUCCESS;
}

// ---- Notices ----------------------------------------------------------------------------------

VOID CCaptureEffectsHost::FormatChanged(PVOID Host, PWAVEFORMATEX Format) {
  auto* self = static_cast<CCaptureEffectsHost*>(Host);
  if (self == nullptr || Format == nullptr || self->m_pUsbStream == nullptr) return;
  CStreamMutex lock(self->m_pMiniport);
  self->ApplyFormat(*Format);
}

// The device's stream takes `Format`; the clients, the capture format and the
// nodes follow when it did. Under the stream mutex, with a stream.
NTSTATUS CCaptureEffectsHost::ApplyFormat(WAVEFORMATEX Format) {
  StopCapturing();
  const NTSTATUS status = m_pUsbStream->SetFormat(&Format);
  if (NT_SUCCESS(status)) {
    m_pStreamData = static_cast<PUCHAR>(m_pStreamDma->SystemAddress());
    m_StreamRead = 0;
    TellClients(&Format);
    SetCaptureFormat(Format);
    GiveFormatToNodes();
  }
  if (m_RunningMask != 0) StartCapturing();
  return status;
}

void CCaptureEffectsHost::LoopbackChanged(PVOID Host, PWAVEFORMATEX TapFormat) {
  auto* self = static_cast<CCaptureEffectsHost*>(Host);
  if (self == nullptr || TapFormat == nullptr || self->m_pMiniport == nullptr) return;
  const BOOLEAN sourceFlag = self->m_pMiniport->CaptureSourceFlag();
  self->m_TapFormat = *TapFormat;
  if (self->m_pTap != nullptr && self->m_pTap->IsActive()) {
    // The whole change under the stream mutex: the clients free their old
    // converters when told of the new format, and the capture pass uses them.
    CStreamMutex lock(self->m_pMiniport);
    if (!self->m_bLoopbackMode || sourceFlag) {
      if (self->m_bRunning && self->m_pUsbStream != nullptr) self->StopCapturing();
      self->CloseCaptureStream();
      self->m_bLoopbackMode = TRUE;
    }
    WAVEFORMATEX format = *TapFormat;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.wBitsPerSample = 16;
    self->SetCaptureFormat(format);
    self->TellClients(&self->m_Format);
    self->GiveFormatToNodes();
    self->m_LastFillTime = Now();
    if (sourceFlag && NT_SUCCESS(self->OpenCaptureStream())) self->ApplyFormat(format);
    return;
  }
  if (!self->m_bLoopbackMode && !sourceFlag) return;
  CStreamMutex lock(self->m_pMiniport);
  if (NT_SUCCESS(self->OpenCaptureStream())) {
    // The nodes keep the device's format that ApplyFormat gave them, not the
    // tap's: they filter the 16-bit device data, which the tap's format does not describe.
    self->ApplyFormat(self->m_Format);
    self->m_bLoopbackMode = FALSE;
  }
}

// ---- The capture pass -------------------------------------------------------------------------

void CCaptureEffectsHost::TimerTick(PVOID Context, PVOID, PVOID) {
  static_cast<CCaptureEffectsHost*>(Context)->Process();
}

ULONG CCaptureEffectsHost::ReadDevice(BOOLEAN WithReference, BOOLEAN MixPlayback) {
  if (m_pUsbStream == nullptr || m_pStreamData == nullptr || m_StreamSize == 0 || m_FrameBytes == 0) {
    return m_RingWrite;
  }
  ULONG position = m_pUsbStream->GetPosition() % m_StreamSize;
  position -= position % m_FrameBytes;
  ULONG bytes = (position + m_StreamSize - m_StreamRead) % m_StreamSize;
  PUCHAR shadow = nullptr;
  if (WithReference && m_pShadow != nullptr && !NT_SUCCESS(m_pShadow->GetShadowBuffer(reinterpret_cast<PVOID*>(&shadow)))) {
    shadow = nullptr;
  }
  const bool mixAllowed = MixPlayback && m_pTap != nullptr && m_pMiniport->CopyProtectedStreams() == 0;
  while (bytes > 0) {
    ULONG piece = bytes;
    if (piece > m_StreamSize - m_StreamRead) piece = m_StreamSize - m_StreamRead;
    const bool wraps = piece > m_RingSize - m_RingWrite;
    if (wraps) piece = m_RingSize - m_RingWrite;
    m_pStreamDma->CopyFrom(m_pCaptureRing + m_RingWrite, m_pStreamData + m_StreamRead, piece);
    if (shadow != nullptr) RtlCopyMemory(m_pReferenceRing + m_RingWrite, shadow + m_StreamRead, piece);
    ULONG accepted = piece;
    if (mixAllowed) {
      ULONG mixed = piece;
      if (!NT_SUCCESS(m_pTap->Read(m_pCaptureRing + m_RingWrite, &mixed, LOOPBACK_READER_MIX))) mixed = 0;
      // The first part of a piece that wraps the ring is kept whole.
      if (!wraps && mixed < accepted) accepted = mixed;
    }
    m_StreamRead = (m_StreamRead + piece) % m_StreamSize;
    m_RingWrite = (m_RingWrite + accepted) % m_RingSize;
    bytes -= piece;
  }
  return m_RingWrite;
}

ULONG CCaptureEffectsHost::ReadLoopback() {
  const ULONG old = m_RingWrite;
  ULONG bytes = m_RingSize - old;
  bool delivered = m_pTap != nullptr &&
                   NT_SUCCESS(m_pTap->Read(m_pCaptureRing + old, &bytes, LOOPBACK_READER_COPY));
  if (delivered) {
    ULONG write = old + bytes;
    if (write >= m_RingSize && old != 0) {
      ULONG more = old;
      if (NT_SUCCESS(m_pTap->Read(m_pCaptureRing, &more, LOOPBACK_READER_COPY))) write = more;
      else write = 0;
    }
    m_RingWrite = write % m_RingSize;
    return m_RingWrite;
  }
  // Nothing to record: silence at the capture rate keeps the clients' timing.
  const ULONGLONG now = Now();
  const ULONGLONG elapsed = now - m_LastFillTime;
  m_LastFillTime = now;
  const ULONGLONG silence = static_cast<ULONGLONG>(m_Format.nSamplesPerSec) * elapsed / 10000000ull * m_FrameBytes;
  if (silence == 0 || silence >= m_RingSize) return m_RingWrite;
  ULONG rest = static_cast<ULONG>(silence);
  while (rest > 0) {
    ULONG piece = rest < m_RingSize - m_RingWrite ? rest : m_RingSize - m_RingWrite;
    RtlZeroMemory(m_pCaptureRing + m_RingWrite, piece);
    m_RingWrite = (m_RingWrite + piece) % m_RingSize;
    rest -= piece;
  }
  return m_RingWrite;
}

void CCaptureEffectsHost::ProcessRegion(ULONG Offset, ULONG Bytes, BOOLEAN EffectsFlag, BOOLEAN MixtureFlag,
                                        const ULONG MicEffects[4]) {
  if (Bytes == 0 || m_FrameBytes == 0) return;
  const ULONG frames = Bytes / m_FrameBytes;
  PUCHAR capture = m_pCaptureRing + Offset;
  PUCHAR effects = m_pEffectsRing + Offset;
  // a.
  if (m_pVoiceProcessor != nullptr) {
    VoiceBlock block = {reinterpret_cast<SHORT*>(capture), reinterpret_cast<const SHORT*>(m_pReferenceRing + Offset)};
    m_pVoiceProcessor->Process(&block, frames);
  }
  // b.
  if (m_pPlayback != nullptr && IsRecorderFormat(m_Format)) m_pPlayback->Process(capture, Bytes);
  // c.-d.
  if (m_pDcNode != nullptr) m_pDcNode->Process(capture, frames);
  if (m_pInputFilter != nullptr) m_pInputFilter->Process(capture, frames);
  // e.
  IParameterBlock* micEffects = m_pMiniport->MicEffectsObject();
  IParameterBlock* voiceEffects = m_pMiniport->VoiceEffectsObject();
  bool effectsWritten = false;
  if (EffectsFlag) {
    if (voiceEffects != nullptr) {
      voiceEffects->Process(capture, Bytes);
    } else if (micEffects != nullptr) {
      RtlCopyMemory(effects, capture, Bytes);
      micEffects->Process(effects, Bytes);
      effectsWritten = true;
      auto* c = reinterpret_cast<SHORT*>(capture);
      const auto* e = reinterpret_cast<const SHORT*>(effects);
      const ULONG samples = Bytes / sizeof(SHORT);
      if (MicEffects[1] == 0 && MicEffects[2] != 0) {
        for (ULONG i = 0; i < samples; ++i) {
          const LONG sum = static_cast<LONG>(c[i]) + e[i];
          c[i] = static_cast<SHORT>(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
        }
      } else if (MicEffects[1] == kMicModeMagicVoice && MicEffects[3] != 0) {
        RtlCopyMemory(capture, effects, Bytes);
      }
    }
  }
  // f.
  if (m_pMixture != nullptr && m_pMixtureBuffer != nullptr && IsRecorderFormat(m_Format) && m_bPrimed && MixtureFlag) {
    RtlCopyMemory(m_pMixtureBuffer + Offset, capture, Bytes);
  }
  // g.
  const ULONG mask = m_RunningMask;
  const bool effectsToClients = micEffects != nullptr && EffectsFlag && MicEffects[1] == kMicModeMagicVoice;
  for (ULONG i = 1; i < CAPTURE_HOST_CLIENTS; ++i) {
    if ((mask & (1u << i)) && m_Clients[i] != nullptr) m_Clients[i]->DeliverData(effectsToClients ? effects : capture, Bytes);
  }
  // h. The monitor gets its own processed copy; a copy of the capture when no effect wrote one.
  if ((mask & 1u) && m_Clients[CAPTURE_MONITOR_SLOT] != nullptr) {
    if (!m_bMonitorVolumeFlag) {
      if (!effectsWritten) RtlCopyMemory(effects, capture, Bytes);
      if (m_pMonitorFilter != nullptr) m_pMonitorFilter->Process(effects, frames);
      m_Clients[CAPTURE_MONITOR_SLOT]->DeliverData(effects, Bytes);
    } else {
      m_Clients[CAPTURE_MONITOR_SLOT]->DeliverData(capture, Bytes);
    }
  }
}

void CCaptureEffectsHost::MixtureEnd(ULONG OldOffset, ULONG NewOffset, BOOLEAN MixtureFlag) {
  if (m_pMixture == nullptr || m_pMixtureBuffer == nullptr || OldOffset == NewOffset) return;
  if (m_Format.nSamplesPerSec != 48000 || m_Format.nChannels != 2 || m_Format.wBitsPerSample != 16) return;
  if (!m_bPrimed) {
    m_bPrimed = TRUE;
    return;
  }
  const ULONG length1 = NewOffset > OldOffset ? NewOffset - OldOffset : m_RingSize - OldOffset;
  const ULONG length2 = NewOffset > OldOffset ? 0 : NewOffset;
  if (MixtureFlag) {
    const bool mix = m_pTap != nullptr && m_pMiniport->CopyProtectedStreams() == 0;
    ULONG bytes = length1;
    if (mix) m_pTap->Read(m_pMixtureBuffer + OldOffset, &bytes, LOOPBACK_READER_MIX);
    m_pMixture->Process(m_pMixtureBuffer + OldOffset, length1);
    if (length2 != 0) {
      bytes = length2;
      if (mix) m_pTap->Read(m_pMixtureBuffer, &bytes, LOOPBACK_READER_MIX);
      m_pMixture->Process(m_pMixtureBuffer, length2);
    }
  } else {
    RtlZeroMemory(m_pMixtureBuffer, m_RingSize);
    m_pMixture->Process(m_pCaptureRing + OldOffset, length1);
    if (length2 != 0) m_pMixture->Process(m_pCaptureRing, length2);
  }
}

STDMETHODIMP_(NTSTATUS) CCaptureEffectsHost::Process() {
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  PKMUTEX mutex = m_pMiniport != nullptr ? m_pMiniport->StreamMutex() : nullptr;
  LARGE_INTEGER now = {};
  if (mutex == nullptr || m_pCaptureRing == nullptr ||
      KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, &now) != STATUS_SUCCESS) {
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_SUCCESS;
  }

  // 2. The microphone effects' switches: enable, mode, echo, magic voice.
  // Read without Get, which would answer (and so take) a caller's pending query.
  ULONG mic[4] = {1, 0, 0, 0};
  IParameterBlock* micEffects = m_pMiniport->MicEffectsObject();
  IMicEffectSwitches* switches = nullptr;
  if (micEffects != nullptr) {
    if (NT_SUCCESS(micEffects->QueryInterface(IID_IMicEffectSwitches, reinterpret_cast<PVOID*>(&switches)))) {
      switches->ReadSwitches(mic);
      switches->Release();
    } else {
      mic[0] = 0;
    }
  }
  BOOLEAN effectsFlag = mic[0] != 0 ? TRUE : FALSE;
  BOOLEAN mixtureFlag = FALSE;

  // 3. New data.
  const ULONG old = m_RingWrite;
  ULONG write = old;
  BOOLEAN readsPlayback = FALSE;
  if (m_bLoopbackMode && m_pMiniport->CaptureSourceFlag() && m_pUsbStream != nullptr) {
    write = ReadDevice(FALSE, TRUE);
  } else if (m_bLoopbackMode) {
    write = ReadLoopback();
    effectsFlag = FALSE;
    readsPlayback = TRUE;
  } else if (m_pUsbStream != nullptr) {
    write = ReadDevice(m_pShadow != nullptr ? TRUE : FALSE, FALSE);
    mixtureFlag = effectsFlag;
  }

  // The loopback read carries the playback itself: the copy-protect capture flag says so.
  m_pMiniport->SetCopyProtectCapture(readsPlayback);

  // 4.-6.
  if (write != old) {
    const ULONG length1 = write > old ? write - old : m_RingSize - old;
    const ULONG length2 = write > old ? 0 : write;
    if (m_pMiniport->CopyProtectCapture() && m_pMiniport->CopyProtectedStreams() > 0) {
      for (PUCHAR ring : {m_pCaptureRing, m_pEffectsRing}) {
        if (ring == nullptr) continue;
        RtlZeroMemory(ring + old, length1);
        RtlZeroMemory(ring, length2);
      }
    }
    ProcessRegion(old, length1, effectsFlag, mixtureFlag, mic);
    ProcessRegion(0, length2, effectsFlag, mixtureFlag, mic);
  }
  // 7.
  MixtureEnd(old, write, mixtureFlag);

  KeReleaseMutex(mutex, FALSE);
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_SUCCESS;
}

// ---- Factory ----------------------------------------------------------------------------------

NTSTATUS CreateCaptureEffectsHost(CWaveMiniport* Miniport, IParameterBlock* Playback, IParameterBlock* Mixture,
                                  PCAPTUREHOST* Host) {
  if (Host == nullptr || Miniport == nullptr) return STATUS_INVALID_PARAMETER;
  *Host = nullptr;
  auto* host = new (NonPagedPool, CAPTURE_HOST_TAG) CCaptureEffectsHost(Miniport, Miniport->Adapter(), Playback, Mixture);
  if (host == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  host->NonDelegatingAddRef();
  NTSTATUS status = host->QueryInterface(IID_ICaptureHost, reinterpret_cast<PVOID*>(Host));
  host->NonDelegatingRelease();
  return status;
}
