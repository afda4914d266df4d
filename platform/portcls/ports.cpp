// The topology and wave-cyclic ports: PcNewPort, binding a miniport (its
// Init, then one GetDescription), the port services miniports call (events
// included), and the interfaces the driver's OS-level probe asks a
// wave-cyclic port for.
#include <pcsim/portcls.h>

#include <map>

#include "portcls_internal.h"

namespace pcsim::detail {
namespace {

// What both ports share. Miniport is the port's interface on the miniport
// (IMiniportTopology or IMiniportWaveCyclic), held until the registration ends.
template <typename PortInterface, typename MiniportInterface>
class CPort : public PortInterface, public ISubdevice, public IPortEvents, public CPcObject {
 public:
  CPort(const char* kind, const IID& miniportIid) : m_Kind(kind), m_MiniportIid(miniportIid) {}

  ~CPort() override {
    Trace(std::string("Port.Delete ") + m_Kind + (m_Name.empty() ? "" : " " + Narrow(m_Name)));
    if (m_Miniport != nullptr) m_Miniport->Release();
  }

  // IPort
  STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT DeviceObject, PIRP, PUNKNOWN UnknownMiniport, PUNKNOWN UnknownAdapter,
                               PRESOURCELIST ResourceList) override {
    Trace(std::string("Port.Init ") + m_Kind);
    NTSTATUS status = InjectedFault("Port.Init");
    if (!NT_SUCCESS(status)) return status;
    if (m_Miniport != nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    if (DeviceObject == nullptr || UnknownMiniport == nullptr) return STATUS_INVALID_PARAMETER;
    MiniportInterface* miniport = nullptr;
    status = UnknownMiniport->QueryInterface(m_MiniportIid, reinterpret_cast<PVOID*>(&miniport));
    if (!NT_SUCCESS(status) || miniport == nullptr) return STATUS_INVALID_PARAMETER;
    m_Device = DeviceObject;
    status = miniport->Init(UnknownAdapter, ResourceList, this);
    if (NT_SUCCESS(status)) {
      PPCFILTER_DESCRIPTOR descriptor = nullptr;
      status = miniport->GetDescription(&descriptor);
      if (NT_SUCCESS(status) && descriptor == nullptr) status = STATUS_INVALID_DEVICE_REQUEST;
      if (NT_SUCCESS(status)) m_Descriptor = descriptor;
    }
    if (!NT_SUCCESS(status)) {
      miniport->Release();
      return status;
    }
    m_Miniport = miniport;
    return STATUS_SUCCESS;
  }

  STDMETHODIMP_(NTSTATUS) GetDeviceProperty(DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                                            PVOID PropertyBuffer, PULONG ResultLength) override {
    if (m_Device == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    return PcGetDeviceProperty(m_Device, DeviceProperty, BufferLength, PropertyBuffer, ResultLength);
  }

  STDMETHODIMP_(NTSTATUS) NewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                                         ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                         ULONG CreateOptions, PULONG Disposition) override {
    if (m_Device == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    return PcNewRegistryKey(OutRegistryKey, OuterUnknown, RegistryKeyType, DesiredAccess, m_Device,
                            static_cast<PortInterface*>(this), ObjectAttributes, CreateOptions, Disposition);
  }

  // ISubdevice
  const char* PortKind() const override { return m_Kind; }
  PDEVICE_OBJECT Device() const override { return m_Device; }
  const PCFILTER_DESCRIPTOR* Descriptor() const override { return m_Miniport != nullptr ? m_Descriptor : nullptr; }
  PUNKNOWN MajorTarget() const override { return m_Miniport; }
  void ReleaseChildren() override {
    MiniportInterface* miniport = m_Miniport;
    m_Miniport = nullptr;
    m_Descriptor = nullptr;
    if (miniport != nullptr) miniport->Release();
  }
  void SetRegisteredName(const std::u16string& name) override { m_Name = name; }
  CPortEventList& Events() override { return m_Events; }

  // IPortEvents, which both ports answer unless the machine's PortCls is too old.
  STDMETHODIMP_(void) AddEventToEventList(PKSEVENT_ENTRY) override {}
  STDMETHODIMP_(void) GenerateEventList(GUID* Set, ULONG EventId, BOOL, ULONG, BOOL NodeEvent,
                                        ULONG NodeId) override {
    m_Events.Generate(Set, EventId, NodeEvent != FALSE, NodeId);
  }

 protected:
  NTSTATUS QueryCommon(REFIID iid, PVOID* object, const IID& portIid) {
    if (object == nullptr) return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPort) || IsEqualGUID(iid, portIid)) {
      *object = static_cast<PortInterface*>(this);
    } else if (IsEqualGUID(iid, IID_ISubdevice)) {
      *object = static_cast<ISubdevice*>(this);
    } else if (IsEqualGUID(iid, IID_IPortEvents) && PortEventsSupported()) {
      *object = static_cast<IPortEvents*>(this);
    } else {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    AddRefObject();
    return STATUS_SUCCESS;
  }

  const char* m_Kind;
  const IID& m_MiniportIid;
  PDEVICE_OBJECT m_Device = nullptr;
  MiniportInterface* m_Miniport = nullptr;
  const PCFILTER_DESCRIPTOR* m_Descriptor = nullptr;
  std::u16string m_Name;
  CPortEventList m_Events;
};

class CPortTopology : public CPort<IPortTopology, IMiniportTopology> {
 public:
  CPortTopology() : CPort("Topology", IID_IMiniportTopology) {}
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    return QueryCommon(iid, object, IID_IPortTopology);
  }
  PCSIM_IMPLEMENT_REFCOUNT
  // Topology filters describe the device's mixer; their pins carry no streams.
  NTSTATUS CreatePin(CFilter*, ULONG, PKSDATAFORMAT, ULONG, PFILE_OBJECT) override {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  ULONG PinInstanceCount(ULONG) const override { return 0; }
};

class CPortWaveCyclic : public CPort<IPortWaveCyclic, IMiniportWaveCyclic>,
                        public IPortClsVersion {
 public:
  CPortWaveCyclic() : CPort("WaveCyclic", IID_IMiniportWaveCyclic) {}

  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (object != nullptr && IsEqualGUID(iid, IID_IPortClsVersion)) {
      if (!PortClsVersionSupported()) {
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
      }
      *object = static_cast<IPortClsVersion*>(this);
      AddRefObject();
      return STATUS_SUCCESS;
    }
    return QueryCommon(iid, object, IID_IPortWaveCyclic);
  }
  PCSIM_IMPLEMENT_REFCOUNT

  STDMETHODIMP_(void) Notify(PSERVICEGROUP ServiceGroup) override {
    if (ServiceGroup != nullptr) ServiceGroup->RequestService();
  }

  STDMETHODIMP_(DWORD) GetVersion() override { return PortClsVersion(); }

  NTSTATUS CreatePin(CFilter* filter, ULONG pinId, PKSDATAFORMAT format, ULONG formatSize,
                     PFILE_OBJECT fileObject) override {
    return NewWaveCyclicPin(this, filter, pinId, format, formatSize, fileObject);
  }
  ULONG PinInstanceCount(ULONG pinId) const override { return OpenPinCount(this, pinId); }
};

}  // namespace
}  // namespace pcsim::detail

using namespace pcsim::detail;

NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId) {
  const bool topology = IsEqualGUID(ClassId, CLSID_PortTopology);
  const bool wave = IsEqualGUID(ClassId, CLSID_PortWaveCyclic);
  Trace(std::string("PcNewPort ") + (topology ? "Topology" : wave ? "WaveCyclic" : "unknown"));
  if (OutPort == nullptr) return STATUS_INVALID_PARAMETER;
  *OutPort = nullptr;
  NTSTATUS status = InjectedFault("PcNewPort");
  if (!NT_SUCCESS(status)) return status;
  if (topology) {
    *OutPort = new CPortTopology;
  } else if (wave) {
    *OutPort = new CPortWaveCyclic;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}
