// CSecondWaveMiniport: the factory, the interface table, both Inits, the
// hand-out of the two descriptors, the streams, the private slots function B
// serves and the mode word.
#include "driver/core/second_wave_miniport.h"

#include "driver/core/registry_settings.h"
#include "driver/core/second_wave_filter_tables.h"
#include "driver/core/second_wave_stream.h"
#include "driver/core/wave_miniport.h"

namespace {

// Same value as SECOND_KEY_SELECTOR; DeviceStarted looks up the selector with it.
constexpr ULONG kRecordSelectorKey = 22;
constexpr LONG kBothChannels = -1;

// Releases and nulls the interface, so a second call or a null pointer does nothing.
template <class T>
void ReleaseInterface(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

}  // namespace

// Factory: allocates the miniport from the given pool under the miniport tag and returns it
// through IUnknown. A failed allocation returns STATUS_INSUFFICIENT_RESOURCES with *Unknown left
// null.
NTSTATUS CreateSecondWaveMiniport(PUNKNOWN* Unknown, REFCLSID, PUNKNOWN OuterUnknown, POOL_TYPE PoolType) {
  PAGED_CODE();
  if (Unknown == nullptr) return STATUS_INVALID_PARAMETER;
  *Unknown = nullptr;
  auto* miniport = new (PoolType, SECOND_MINIPORT_TAG) CSecondWaveMiniport(OuterUnknown);
  if (miniport == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  return miniport->CUnknown::NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(Unknown));
}

// Starts with unity gains, channel config 3, geometry 0, no interfaces, both stream slots free and
// power at D0.
CSecondWaveMiniport::CSecondWaveMiniport(PUNKNOWN OuterUnknown)
    : CUnknown(OuterUnknown),
      m_ChannelConfig(3),
      m_SpeakerGeometry(0),
      m_SpeakerCode(4),
      m_CutMsSpeaker(1),
      m_PlayGainL(1.0f),
      m_PlayGainR(1.0f),
      m_RecGainL(1.0f),
      m_RecGainR(1.0f),
      m_pTopologyDescriptor(nullptr),
      m_pTopologyPins(nullptr),
      m_pTopologyNodes(nullptr),
      m_pTopologyConnections(nullptr),
      m_pTopologyPinList(nullptr),
      m_pNodeValues(nullptr),
      m_pTopologyPort(nullptr),
      m_pWavePort(nullptr),
      m_pAdapter(nullptr),
      m_pFunctionInfo(nullptr),
      m_pDevice(nullptr),
      m_pRenderGroup(nullptr),
      m_pCaptureGroup(nullptr),
      m_WaveDescriptor{},
      m_WaveReady(FALSE),
      m_TopologyReady(FALSE),
      m_WaveGiven(FALSE),
      m_TopologyGiven(FALSE),
      m_RenderOpen(0),
      m_CaptureOpen(0),
      m_Streams(0),
      m_PowerState(PowerDeviceD0),
      m_Activity(0) {
  // The notification event starts signalled, so WaitForIdle returns at once while no stream is
  // open; the first StreamOpened clears it.
  KeInitializeEvent(&m_IdleEvent, NotificationEvent, TRUE);
}

// Interfaces are released before the topology tables are freed. Each helper nulls what it frees,
// so state left behind by a failed Init is released only once.
CSecondWaveMiniport::~CSecondWaveMiniport() {
  ReleaseInterface(m_pRenderGroup);
  ReleaseInterface(m_pCaptureGroup);
  ReleaseInterface(m_pWavePort);
  ReleaseInterface(m_pTopologyPort);
  ReleaseAdapter();
  FreeTopology();
}

STDMETHODIMP_(NTSTATUS) CSecondWaveMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  *object = nullptr;
  // IUnknown, IMiniport and the wave-cyclic interface share one pointer; the topology, private and
  // power-notify interfaces each get their own cast of the same object.
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportWaveCyclic)) {
    *object = static_cast<IMiniportWaveCyclic*>(this);
  } else if (IsEqualGUID(iid, IID_IMiniportTopology)) {
    *object = static_cast<IMiniportTopology*>(this);
  } else if (IsEqualGUID(iid, IID_IMiniportPrivate)) {
    *object = static_cast<IMiniportPrivate*>(this);
  } else if (IsEqualGUID(iid, IID_IPowerNotify)) {
    *object = static_cast<IPowerNotify*>(this);
  } else {
    // An unknown interface leaves *object null.
    return STATUS_INVALID_PARAMETER;
  }
  // Each successful query adds a reference that the caller must release.
  NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

void CSecondWaveMiniport::ReleaseAdapter() {
  ReleaseInterface(m_pFunctionInfo);
  ReleaseInterface(m_pAdapter);
}

// Frees what BuildSecondTopology built. The node values and each table pointer are nulled, so the
// destructor running after a failed topology Init frees nothing twice.
void CSecondWaveMiniport::FreeTopology() {
  FreeKindList(&m_pTopologyPinList, KIND_LIST_TOPOLOGY_TAG);
  CNodeValueStore::Destroy(m_pNodeValues);
  m_pNodeValues = nullptr;
  auto free = [](auto*& table) {
    if (table != nullptr) ExFreePoolWithTag(table, TOPOLOGY_TABLE_TAG);
    table = nullptr;
  };
  free(m_pTopologyConnections);
  free(m_pTopologyNodes);
  free(m_pTopologyPins);
  free(m_pTopologyDescriptor);
}

// The status of the registry read is ignored, so Default stands whenever the read leaves the value
// untouched.
ULONG CSecondWaveMiniport::ReadSetting(PCWSTR Name, ULONG Default) const {
  ULONG value = Default;
  RegistryBinaryValue(m_pDevice, REGISTRY_OPERATION_READ, &value, sizeof(value), Name);
  return value;
}

// ---- Init -------------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CSecondWaveMiniport::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST, PPORTTOPOLOGY Port) {
  PAGED_CODE();
  if (Port == nullptr || UnknownAdapter == nullptr) return STATUS_INVALID_PARAMETER;
  // Only one topology Init is allowed per object; a second one is refused before any state
  // changes.
  if (m_pTopologyPort != nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  m_pTopologyPort = Port;
  m_pTopologyPort->AddRef();
  // Gains are reset to unity until UpdatePlaybackGain recomputes the playback gain from the built
  // node values.
  m_PlayGainL = 1.0f;
  m_PlayGainR = 1.0f;
  m_RecGainL = 1.0f;
  m_RecGainR = 1.0f;
  // Both adapter interfaces are required; a query that reports success but yields null still fails
  // the Init.
  NTSTATUS status = UnknownAdapter->QueryInterface(IID_IAdapterCommonUsb, reinterpret_cast<PVOID*>(&m_pAdapter));
  if (NT_SUCCESS(status)) {
    status = UnknownAdapter->QueryInterface(IID_IDeviceFunctionInfo, reinterpret_cast<PVOID*>(&m_pFunctionInfo));
  }
  if (NT_SUCCESS(status) && (m_pAdapter == nullptr || m_pFunctionInfo == nullptr)) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status)) {
    // m_pDevice is set before BuildSecondTopology runs, and it is the device ReadSetting later
    // reads from.
    m_pDevice = m_pAdapter->GetDeviceObject();
    status = BuildSecondTopology(this);
  }
  // On failure everything this Init took is released, including the port, so m_pTopologyPort is
  // null again and Init can be retried.
  if (!NT_SUCCESS(status)) {
    ReleaseAdapter();
    FreeTopology();
    ReleaseInterface(m_pTopologyPort);
    return status;
  }
  // Playback gain follows the starting node values before any stream opens. Record gain stays at
  // unity until a selector or record-key SET, or DeviceStarted, recomputes it.
  UpdatePlaybackGain();
  m_TopologyReady = TRUE;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSecondWaveMiniport::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST, PPORTWAVECYCLIC Port) {
  PAGED_CODE();
  if (Port == nullptr || UnknownAdapter == nullptr) return STATUS_INVALID_PARAMETER;
  if (m_pWavePort != nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  m_pWavePort = Port;
  m_pWavePort->AddRef();
  // The streams open the device through the adapter, which the topology Init normally got.
  NTSTATUS status = STATUS_SUCCESS;
  // When the topology Init ran first, its adapter is reused rather than queried again.
  if (m_pAdapter == nullptr) {
    status = UnknownAdapter->QueryInterface(IID_IAdapterCommonUsb, reinterpret_cast<PVOID*>(&m_pAdapter));
    if (NT_SUCCESS(status) && m_pAdapter == nullptr) status = STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status)) m_pDevice = m_pAdapter->GetDeviceObject();
  }
  // There is one service group per direction; NewStream hands each stream the group for its
  // direction.
  if (NT_SUCCESS(status)) status = PcNewServiceGroup(&m_pRenderGroup, nullptr);
  if (NT_SUCCESS(status)) status = PcNewServiceGroup(&m_pCaptureGroup, nullptr);
  if (!NT_SUCCESS(status)) {
    // The adapter stays while the topology side is initialised: it uses the
    // adapter interfaces, and releasing them here would leave it with freed ones.
    if (!m_TopologyReady) ReleaseAdapter();
    ReleaseInterface(m_pRenderGroup);
    ReleaseInterface(m_pCaptureGroup);
    ReleaseInterface(m_pWavePort);
    return status;
  }
  // The wave descriptor points only at the static tables, so it is rebuilt the same way on every
  // Init.
  PCFILTER_DESCRIPTOR& d = m_WaveDescriptor;
  d = {};
  d.PinSize = sizeof(PCPIN_DESCRIPTOR);
  d.PinCount = SecondWavePinCount;
  d.Pins = kSecondWavePins;
  d.NodeSize = sizeof(PCNODE_DESCRIPTOR);
  d.NodeCount = ARRAYSIZE(kSecondWaveNodes);
  d.Nodes = kSecondWaveNodes;
  d.ConnectionCount = ARRAYSIZE(kSecondWaveConnections);
  d.Connections = kSecondWaveConnections;
  // Read once m_pDevice is known; 1 is used when the read leaves the value untouched.
  m_CutMsSpeaker = ReadSetting(u"CutMsSpeaker", 1);
  m_WaveReady = TRUE;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSecondWaveMiniport::GetDescription(PPCFILTER_DESCRIPTOR* Description) {
  if (Description == nullptr) return STATUS_INVALID_PARAMETER;
  // Each port asks once, right after its own Init.
  if (m_WaveReady && !m_WaveGiven) {
    *Description = &m_WaveDescriptor;
    m_WaveGiven = TRUE;
    return STATUS_SUCCESS;
  }
  // The topology descriptor is handed out only once it has been built.
  if (m_TopologyReady && !m_TopologyGiven && m_pTopologyDescriptor != nullptr) {
    *Description = m_pTopologyDescriptor;
    m_TopologyGiven = TRUE;
    return STATUS_SUCCESS;
  }
  // A third request, or a request made before either Init, gets STATUS_DEVICE_CONFIGURATION_ERROR.
  return STATUS_DEVICE_CONFIGURATION_ERROR;
}

// ---- Streams ----------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS)
CSecondWaveMiniport::NewStream(PMINIPORTWAVECYCLICSTREAM* Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
                               ULONG Pin, BOOLEAN Capture, PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                               PSERVICEGROUP* ServiceGroup) {
  PAGED_CODE();
  if (Stream == nullptr || DmaChannel == nullptr || ServiceGroup == nullptr || DataFormat == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *Stream = nullptr;
  *DmaChannel = nullptr;
  *ServiceGroup = nullptr;
  // The pin must match the direction: capture streams go on the capture pin and render streams on
  // the render pin.
  if (Pin != static_cast<ULONG>(Capture ? SecondPinCapture : SecondPinRender)) return STATUS_INVALID_PARAMETER;
  // A stream needs a completed wave Init and an adapter.
  if (!m_WaveReady || m_pAdapter == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  // One stream per direction: the slot is claimed first and given back when the request fails.
  LONG volatile* slot = Capture ? &m_CaptureOpen : &m_RenderOpen;
  // The compare-exchange moves the slot from 0 to 1; a caller that finds 1 is refused, which keeps
  // each direction to one stream.
  if (InterlockedCompareExchange(slot, 1, 0) != 0) return STATUS_INVALID_DEVICE_REQUEST;

  PWAVEFORMATEX format = nullptr;
  // On success, format points into DataFormat's own buffer, at its wave header.
  NTSTATUS status = ValidateFormat(Capture, DataFormat, &format);
  CSecondWaveStream* stream = nullptr;
  if (NT_SUCCESS(status)) {
    stream = new (PoolType, SECOND_STREAM_TAG) CSecondWaveStream(OuterUnknown);
    if (stream == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) {
    // This reference becomes the one returned in *Stream, or it is dropped on failure below.
    stream->NonDelegatingAddRef();
    status = stream->Init(this, static_cast<LONG>(Pin), Capture, format, m_pAdapter);
  }
  // From a successful Init on, the stream's own close gives the slot back.
  const bool opened = NT_SUCCESS(status);
  PDMACHANNEL dma = nullptr;
  // The stream object itself supplies the DMA channel interface.
  if (NT_SUCCESS(status)) status = stream->NonDelegatingQueryInterface(IID_IDmaChannel, reinterpret_cast<PVOID*>(&dma));
  if (!NT_SUCCESS(status)) {
    if (stream != nullptr) stream->NonDelegatingRelease();
    if (!opened) InterlockedExchange(slot, 0);
    return status;
  }
  PSERVICEGROUP group = Capture ? m_pCaptureGroup : m_pRenderGroup;
  // The caller gets its own reference to the service group.
  if (group != nullptr) group->AddRef();
  *Stream = static_cast<IMiniportWaveCyclicStream*>(stream);
  *DmaChannel = dma;
  *ServiceGroup = group;
  return STATUS_SUCCESS;
}

// Replaces the device, wave port and service groups. New interfaces are referenced before the old
// ones are released, so passing back the same pointer keeps it alive.
void CSecondWaveMiniport::Bind(PDEVICE_OBJECT Device, PPORTWAVECYCLIC Port, PSERVICEGROUP RenderGroup,
                               PSERVICEGROUP CaptureGroup) {
  m_pDevice = Device;
  if (Port != nullptr) Port->AddRef();
  if (RenderGroup != nullptr) RenderGroup->AddRef();
  if (CaptureGroup != nullptr) CaptureGroup->AddRef();
  ReleaseInterface(m_pWavePort);
  ReleaseInterface(m_pRenderGroup);
  ReleaseInterface(m_pCaptureGroup);
  m_pWavePort = Port;
  m_pRenderGroup = RenderGroup;
  m_pCaptureGroup = CaptureGroup;
}

// m_Streams counts open streams in both directions; the first opening clears the idle event.
void CSecondWaveMiniport::StreamOpened(BOOLEAN Capture) {
  InterlockedExchange(Capture ? &m_CaptureOpen : &m_RenderOpen, 1);
  if (InterlockedIncrement(&m_Streams) == 1) KeClearEvent(&m_IdleEvent);
}

// The last close signals the idle event, which wakes WaitForIdle.
void CSecondWaveMiniport::StreamClosed(BOOLEAN Capture) {
  InterlockedExchange(Capture ? &m_CaptureOpen : &m_RenderOpen, 0);
  if (InterlockedDecrement(&m_Streams) == 0) KeSetEvent(&m_IdleEvent, 0, FALSE);
}

// ---- IMiniportPrivate -------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS)
CSecondWaveMiniport::GetConnectionPins(PULONG WaveRender, PULONG WaveCapture, PULONG WaveSecondRender,
                                       PULONG TopologyRender, PULONG TopologyCapture, PULONG TopologySecondRender) {
  // Pin numbers are reported only after the wave Init and the topology build.
  if (!m_WaveReady || m_pTopologyPinList == nullptr) return STATUS_UNSUCCESSFUL;
  auto put = [](PULONG out, LONG value) {
    if (out != nullptr) *out = static_cast<ULONG>(value);
  };
  put(WaveRender, SecondPinRenderBridge);
  put(WaveCapture, SecondPinCaptureBridge);
  // The wave filter has no second render pin, so KIND_NOT_FOUND stands in its place.
  put(WaveSecondRender, KIND_NOT_FOUND);
  // Topology pin ids are looked up by kind through TopologyPinId.
  put(TopologyRender, TopologyPinId(TopologyPinRenderIn));
  put(TopologyCapture, TopologyPinId(TopologyPinCaptureOut));
  put(TopologySecondRender, TopologyPinId(TopologyPinDigitalIn));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSecondWaveMiniport::WaitForIdle() {
  PAGED_CODE();
  // Removal goes on only once the last stream has closed.
  KeWaitForSingleObject(&m_IdleEvent, Executive, KernelMode, FALSE, nullptr);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSecondWaveMiniport::DeviceStarted() {
  // The refresh runs only when OsLevelProbe returns 1 and the node values exist.
  if (OsLevelProbe() != 1 || m_pNodeValues == nullptr) return STATUS_SUCCESS;
  // The selector's control hears its value again once the device runs.
  CNodeValue* selector = nullptr;
  if (NT_SUCCESS(m_pNodeValues->FindByKey(kRecordSelectorKey, &selector))) {
    // Writing the stored input back through Set sends it to the device's control again; the record
    // gain is then recomputed for that input.
    selector->Set(selector->Get(NODE_CHANNEL_LEFT), NODE_CHANNEL_LEFT);
    UpdateRecordGain(kRecordSelectorKey, kBothChannels);
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSecondWaveMiniport::GetSubdeviceNames(PWSTR WaveName, PWSTR TopologyName) {
  // Each name is copied with SECOND_NAME_CHARS as the bound; a null buffer is skipped.
  if (WaveName != nullptr) wcscpy_s(WaveName, SECOND_NAME_CHARS, u"AB_Wave");
  if (TopologyName != nullptr) wcscpy_s(TopologyName, SECOND_NAME_CHARS, u"AB_Topology");
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSecondWaveMiniport::GetStreamStatus(PULONG RenderStreamCount, PULONG CaptureOpen,
                                                             PULONG Activity) {
  // All three outputs are required. The render count is always reported as 0, and capture-open as
  // 0 or 1.
  if (RenderStreamCount == nullptr || CaptureOpen == nullptr || Activity == nullptr) return STATUS_INVALID_PARAMETER;
  *RenderStreamCount = 0;
  *CaptureOpen = m_CaptureOpen != 0 ? 1 : 0;
  *Activity = m_Activity;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CSecondWaveMiniport::PowerChangeNotify(POWER_STATE PowerState) {
  const LONG state = static_cast<LONG>(PowerState.DeviceState);
  // Values outside D0 to D3, such as PowerDeviceUnspecified, leave the stored state unchanged.
  if (state < PowerDeviceD0 || state > PowerDeviceD3) return;
  InterlockedExchange(&m_PowerState, state);
}
