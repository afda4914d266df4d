// The adapter and miniport doubles: just enough of each interface for
// start-device, the ports and removal, with every call traced.
#include "tests/driver/core/adapter_doubles.h"

#include <ksim/pool.h>
#include <pcsim/portcls.h>

namespace coretest {

DoubleConfig g_Doubles;
std::atomic<int> g_LiveDoubles{0};

namespace {

void Trace(const std::string& line) { pcsim::AddTrace(line); }

std::string PowerName(POWER_STATE state) { return "D" + std::to_string(static_cast<int>(state.DeviceState) - 1); }

class CTestUsbAdapter final : public IAdapterCommonUsb, public IDeviceFunctionInfo, public IAdapterPowerManagement {
 public:
  CTestUsbAdapter() { ++g_LiveDoubles; }
  ~CTestUsbAdapter() {
    Trace("Adapter.Delete");
    --g_LiveDoubles;
  }

  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IAdapterCommonUsb)) {
      *object = static_cast<IAdapterCommonUsb*>(this);
    } else if (IsEqualGUID(iid, IID_IDeviceFunctionInfo) && g_Doubles.Adapter.HasFunctionInfo) {
      *object = static_cast<IDeviceFunctionInfo*>(this);
    } else if (IsEqualGUID(iid, IID_IAdapterPowerManagement)) {
      *object = static_cast<IAdapterPowerManagement*>(this);
    } else {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }

  // IAdapterCommonUsb
  STDMETHODIMP_(NTSTATUS) Init(PRESOURCELIST, PDEVICE_OBJECT DeviceObject, HardwareIds* Ids) override {
    Trace("Adapter.Init " + std::to_string(Ids->VendorId) + ":" + std::to_string(Ids->DeviceId));
    m_Device = DeviceObject;
    return g_Doubles.Adapter.InitStatus;
  }
  STDMETHODIMP_(PDEVICE_OBJECT) GetDeviceObject() override { return m_Device; }
  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest*, IUsbStream**) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetDeviceInfo(UsbDeviceInfo*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) DeviceControl(PDEVICE_OBJECT, PIRP) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(BOOLEAN) IsDevicePresent() override { return TRUE; }
  STDMETHODIMP_(NTSTATUS) GetMaxFeatureUnits(PULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetReserved(PULONGLONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(PUSBD_PIPE_INFORMATION) GetCurrentOutPipe() override { return nullptr; }
  STDMETHODIMP_(NTSTATUS) IsHighSpeed(PBOOLEAN) override { return STATUS_NOT_IMPLEMENTED; }

  // IDeviceFunctionInfo
  STDMETHODIMP_(NTSTATUS) Nop() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetFunctionCount(PULONG Count) override {
    Trace("Adapter.GetFunctionCount");
    *Count = g_Doubles.Adapter.Functions;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) RegisterPrivateHandlers() override {
    Trace("Adapter.RegisterPrivateHandlers");
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetFunctionInfo(ULONG, DeviceFunctionInfo*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(UCHAR) HasFeature(ULONG, ULONG) override { return 0; }
  STDMETHODIMP_(UCHAR) HasSecondFeature(ULONG, ULONG) override { return 0; }
  STDMETHODIMP_(NTSTATUS) FindControl(ULONG, ULONG, UsbControlRef*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SendPrivateCommand(ULONG, PVOID) override { return STATUS_NOT_IMPLEMENTED; }

  // IAdapterPowerManagement
  STDMETHODIMP_(void) PowerChangeState(POWER_STATE state) override { Trace("Adapter.PowerChangeState " + PowerName(state)); }
  STDMETHODIMP_(NTSTATUS) QueryPowerChangeState(POWER_STATE) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) QueryDeviceCapabilities(PDEVICE_CAPABILITIES) override { return STATUS_SUCCESS; }

 private:
  std::atomic<ULONG> m_Refs{1};
  PDEVICE_OBJECT m_Device = nullptr;
};

// ---- Miniport -------------------------------------------------------------------------

const KSDATARANGE_AUDIO kRange = {
    {{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
      KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}},
    2, 16, 16, 48000, 48000};
const PKSDATARANGE kRanges[] = {const_cast<PKSDATARANGE>(&kRange.DataRange)};

constexpr PCPIN_DESCRIPTOR Bridge(KSPIN_DATAFLOW flow) {
  return {0, 0, 0, nullptr, {0, nullptr, 0, nullptr, 0, nullptr, flow, KSPIN_COMMUNICATION_NONE, nullptr, nullptr}};
}
constexpr PCPIN_DESCRIPTOR Streaming(KSPIN_DATAFLOW flow) {
  return {1, 1, 0, nullptr, {0, nullptr, 0, nullptr, 1, kRanges, flow, KSPIN_COMMUNICATION_SINK, nullptr, nullptr}};
}

// Wave: 0 render sink, 1 render bridge, 2 capture bridge, 3 capture sink, 4 second render bridge.
const PCPIN_DESCRIPTOR kWavePins[] = {Streaming(KSPIN_DATAFLOW_IN), Bridge(KSPIN_DATAFLOW_OUT),
                                      Bridge(KSPIN_DATAFLOW_IN), Streaming(KSPIN_DATAFLOW_OUT),
                                      Bridge(KSPIN_DATAFLOW_OUT)};
// Topology: 0 render input, 1 capture output, 2 second render input, 3 line out.
const PCPIN_DESCRIPTOR kTopologyPins[] = {Bridge(KSPIN_DATAFLOW_IN), Bridge(KSPIN_DATAFLOW_OUT),
                                          Bridge(KSPIN_DATAFLOW_IN), Bridge(KSPIN_DATAFLOW_OUT)};
PCFILTER_DESCRIPTOR g_WaveDescriptor = {0, nullptr, sizeof(PCPIN_DESCRIPTOR), 5, kWavePins, 0, 0, nullptr, 0,
                                        nullptr, 0, nullptr};
PCFILTER_DESCRIPTOR g_TopologyDescriptor = {0, nullptr, sizeof(PCPIN_DESCRIPTOR), 4, kTopologyPins, 0, 0, nullptr, 0,
                                            nullptr, 0, nullptr};

class CTestMiniport final : public IMiniportWaveCyclic,
                            public IMiniportTopology,
                            public IMiniportPrivate,
                            public IPowerNotify {
 public:
  CTestMiniport(char function, PUNKNOWN outer) : m_Name(std::string("Miniport") + function), m_Function(function) {
    (void)outer;
    ++g_LiveDoubles;
    Trace(m_Name + ".Create");
  }
  ~CTestMiniport() {
    Trace(m_Name + ".Delete timer=" + std::to_string(ksim::LivePoolBlocksWithTag('EMIT')) +
          " events=" + std::to_string(ksim::LivePoolBlocksWithTag('NEVE')));
    if (m_WavePort != nullptr) m_WavePort->Release();
    if (m_TopologyPort != nullptr) m_TopologyPort->Release();
    if (m_Adapter != nullptr) m_Adapter->Release();
    --g_LiveDoubles;
  }

  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) ||
        IsEqualGUID(iid, IID_IMiniportWaveCyclic)) {
      *object = static_cast<IMiniportWaveCyclic*>(this);
    } else if (IsEqualGUID(iid, IID_IMiniportTopology)) {
      *object = static_cast<IMiniportTopology*>(this);
    } else if (IsEqualGUID(iid, IID_IMiniportPrivate)) {
      *object = static_cast<IMiniportPrivate*>(this);
    } else if (IsEqualGUID(iid, IID_IPowerNotify)) {
      *object = static_cast<IPowerNotify*>(this);
    } else {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }

  // Each port asks once, right after its Init: the topology port gets the
  // topology descriptor and the wave port the wave descriptor.
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* Description) override {
    *Description = m_LastInitWave ? &g_WaveDescriptor : &g_TopologyDescriptor;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN UnknownAdapter, PRESOURCELIST, PPORTTOPOLOGY Port) override {
    Trace(m_Name + ".Init Topology");
    m_LastInitWave = false;
    m_TopologyPort = Port;
    m_TopologyPort->AddRef();
    if (UnknownAdapter != nullptr && m_Adapter == nullptr) {
      m_Adapter = UnknownAdapter;
      m_Adapter->AddRef();
    }
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN, PRESOURCELIST, PPORTWAVECYCLIC Port) override {
    Trace(m_Name + ".Init Wave");
    m_LastInitWave = true;
    m_WavePort = Port;
    m_WavePort->AddRef();
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) NewStream(PMINIPORTWAVECYCLICSTREAM*, PUNKNOWN, POOL_TYPE, ULONG, BOOLEAN, PKSDATAFORMAT,
                                    PDMACHANNEL*, PSERVICEGROUP*) override {
    return STATUS_INVALID_DEVICE_REQUEST;
  }

  // IMiniportPrivate
  STDMETHODIMP_(NTSTATUS) GetConnectionPins(PULONG WaveRender, PULONG WaveCapture, PULONG WaveSecondRender,
                                            PULONG TopologyRender, PULONG TopologyCapture,
                                            PULONG TopologySecondRender) override {
    Trace(m_Name + ".GetConnectionPins");
    const ULONG* pins = g_Doubles.Miniports[m_Function == 'A' ? 0 : 1].Pins;
    *WaveRender = pins[0];
    *WaveCapture = pins[1];
    *WaveSecondRender = pins[2];
    *TopologyRender = pins[3];
    *TopologyCapture = pins[4];
    *TopologySecondRender = pins[5];
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) RegisterPropertyHandler(ULONG, IParameterBlock*, ULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) GetEffectsEngine(IEffectsEngine**) override { return STATUS_UNSUCCESSFUL; }
  STDMETHODIMP_(NTSTATUS) ValidateFormat(BOOLEAN, PKSDATAFORMAT, PWAVEFORMATEX*) override {
    return STATUS_INVALID_PARAMETER;
  }
  STDMETHODIMP_(NTSTATUS) WaitForIdle() override {
    Trace(m_Name + ".WaitForIdle");
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) DeviceStarted() override {
    Trace(m_Name + ".DeviceStarted");
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) NewInternalStream(PMINIPORTWAVECYCLICSTREAM*, PDMACHANNEL*, PSERVICEGROUP*, PWAVEFORMATEX,
                                            BOOLEAN, ULONG) override {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  STDMETHODIMP_(NTSTATUS) NotifyPort(PSERVICEGROUP) override { return STATUS_UNSUCCESSFUL; }
  STDMETHODIMP_(NTSTATUS) GetSubdeviceNames(PWSTR, PWSTR) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetStreamStatus(PULONG, PULONG, PULONG) override { return STATUS_INVALID_PARAMETER; }

  // IPowerNotify
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE state) override {
    Trace(m_Name + ".PowerChangeNotify " + PowerName(state));
  }

 private:
  std::string m_Name;
  char m_Function;
  std::atomic<ULONG> m_Refs{1};
  bool m_LastInitWave = false;
  PPORTTOPOLOGY m_TopologyPort = nullptr;
  PPORTWAVECYCLIC m_WavePort = nullptr;
  PUNKNOWN m_Adapter = nullptr;
};

NTSTATUS CreateMiniport(char function, PUNKNOWN* Unknown, PUNKNOWN Outer) {
  NTSTATUS status = g_Doubles.Miniports[function == 'A' ? 0 : 1].CreateStatus;
  if (!NT_SUCCESS(status)) return status;
  *Unknown = static_cast<IMiniportWaveCyclic*>(new CTestMiniport(function, Outer));
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CreateTestUsbAdapter(PUNKNOWN* Unknown) {
  Trace("Adapter.Create");
  if (!NT_SUCCESS(g_Doubles.Adapter.CreateStatus)) return g_Doubles.Adapter.CreateStatus;
  *Unknown = static_cast<IAdapterCommonUsb*>(new CTestUsbAdapter);
  return STATUS_SUCCESS;
}

NTSTATUS CreateTestMiniportA(PUNKNOWN* Unknown, REFCLSID, PUNKNOWN Outer, POOL_TYPE) {
  return CreateMiniport('A', Unknown, Outer);
}

NTSTATUS CreateTestMiniportB(PUNKNOWN* Unknown, REFCLSID, PUNKNOWN Outer, POOL_TYPE) {
  return CreateMiniport('B', Unknown, Outer);
}

}  // namespace coretest
