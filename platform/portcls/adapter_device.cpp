// Adapter devices: driver initialisation, the adapter device on the physical
// device's stack, PortCls's dispatch of PnP and power requests, subdevice
// registration with device interfaces, physical connections and adapter
// power management.
#include <pcsim/portcls.h>
#include <ksim/io.h>
#include <ksim/pnp_notices.h>

#include <algorithm>
#include <map>

#include "portcls_internal.h"

namespace pcsim::detail {
namespace {

// g_devicesLock guards the map from each adapter's device object to its adapter state.
std::mutex g_devicesLock;
std::map<PDEVICE_OBJECT, CAdapterDevice*>& Devices() {
  // The map is allocated once and never deleted.
  static auto* devices = new std::map<PDEVICE_OBJECT, CAdapterDevice*>;
  return *devices;
}

// The resource list of an adapter without hardware resources.
class CResourceList : public IResourceList, public CPcObject {
 public:
  // Only IUnknown and IResourceList are handed out. On any other interface id the output is nulled
  // and an error returned.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IResourceList)) {
      *object = static_cast<IResourceList*>(this);
      AddRef();
      return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  PCSIM_IMPLEMENT_REFCOUNT
  STDMETHODIMP_(ULONG) NumberOfEntries() override { return 0; }
  STDMETHODIMP_(ULONG) NumberOfEntriesOfType(UCHAR) override { return 0; }
  STDMETHODIMP_(PVOID) FindTranslatedEntry(UCHAR, ULONG) override { return nullptr; }
  STDMETHODIMP_(PVOID) FindUntranslatedEntry(UCHAR, ULONG) override { return nullptr; }
  STDMETHODIMP_(PCM_RESOURCE_LIST) TranslatedList() override { return nullptr; }
  STDMETHODIMP_(PCM_RESOURCE_LIST) UntranslatedList() override { return nullptr; }
};

// Returns the status it completed with so a dispatch routine can return it directly.
NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS SignalOnCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  // Stops completion at this level so ForwardAndWait gets the IRP back, and the caller must then
  // complete it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down and waits for it; the IRP stays with the caller.
NTSTATUS ForwardAndWait(PDEVICE_OBJECT lower, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  // The routine runs on success, error and cancel alike, so the wait below always ends.
  IoSetCompletionRoutine(irp, SignalOnCompletion, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(lower, irp);
  // If the lower driver did not pend, the routine has already run and the returned status is
  // final.
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  return status;
}

// Copies rather than skips the stack location: the kernel's verifier takes a
// request skipped down from the top of the stack for a new one.
NTSTATUS PassDown(PDEVICE_OBJECT lower, PIRP irp) {
  IoCopyCurrentIrpStackLocationToNext(irp);
  return IoCallDriver(lower, irp);
}

// Used only to name PnP requests in traces.
const char* PnpMinorName(UCHAR minor) {
  switch (minor) {
    case IRP_MN_START_DEVICE: return "START_DEVICE";
    case IRP_MN_QUERY_REMOVE_DEVICE: return "QUERY_REMOVE_DEVICE";
    case IRP_MN_REMOVE_DEVICE: return "REMOVE_DEVICE";
    case IRP_MN_CANCEL_REMOVE_DEVICE: return "CANCEL_REMOVE_DEVICE";
    case IRP_MN_STOP_DEVICE: return "STOP_DEVICE";
    case IRP_MN_QUERY_STOP_DEVICE: return "QUERY_STOP_DEVICE";
    case IRP_MN_CANCEL_STOP_DEVICE: return "CANCEL_STOP_DEVICE";
    case IRP_MN_SURPRISE_REMOVAL: return "SURPRISE_REMOVAL";
    default: return "OTHER";
  }
}

// Interfaces are withdrawn first. The subdevice list is taken out under the lock and released
// outside it. Connections are dropped with it.
void RemoveAdapterState(CAdapterDevice* adapter) {
  RemoveDeviceInterfaces(adapter->Fdo);
  std::vector<SubdeviceRecord> subdevices;
  {
    std::lock_guard<std::mutex> lock(adapter->Lock);
    subdevices.swap(adapter->Subdevices);
    adapter->Connections.clear();
  }
  // Last registered first; the ports then let go of their miniports, which
  // breaks the cycle between each port and its miniport.
  for (auto it = subdevices.rbegin(); it != subdevices.rend(); ++it) {
    it->Subdevice->ReleaseChildren();
    it->Subdevice->Release();
  }
  // Drops the reference taken in PcRegisterAdapterPowerManagement.
  if (adapter->PowerManagement != nullptr) {
    adapter->PowerManagement->Release();
    adapter->PowerManagement = nullptr;
  }
}

NTSTATUS DispatchPnp(CAdapterDevice* adapter, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Trace(std::string("PcDispatchIrp PNP ") + PnpMinorName(stack->MinorFunction));
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      // Lower drivers start first. The adapter's StartDevice then runs on the started stack with
      // an empty resource list.
      NTSTATUS status = ForwardAndWait(adapter->Lower, irp);
      if (NT_SUCCESS(status)) {
        auto* resources = new CResourceList;
        status = adapter->StartDevice(adapter->Fdo, irp, resources);
        // Drops this function's reference to the resource list. StartDevice must AddRef the list
        // to keep it.
        resources->Release();
        adapter->Started = NT_SUCCESS(status);
      }
      // Completed here because ForwardAndWait leaves the IRP with the caller.
      return CompleteIrp(irp, status);
    }
    case IRP_MN_REMOVE_DEVICE: {
      // The device objects are copied out before the adapter is deleted below.
      PDEVICE_OBJECT fdo = adapter->Fdo;
      PDEVICE_OBJECT lower = adapter->Lower;
      RemoveAdapterState(adapter);
      // Removal always succeeds at this level, so the status is set before the request goes down.
      irp->IoStatus.Status = STATUS_SUCCESS;
      NTSTATUS status = PassDown(lower, irp);
      // Order: pass down, detach, unregister, delete the adapter, then delete the device object.
      // Afterwards AdapterDeviceOf(fdo) returns null.
      IoDetachDevice(lower);
      {
        std::lock_guard<std::mutex> lock(g_devicesLock);
        Devices().erase(fdo);
      }
      delete adapter;
      IoDeleteDevice(fdo);
      return status;
    }
    case IRP_MN_SURPRISE_REMOVAL:
      // Interfaces are withdrawn at once, but subdevices stay registered until REMOVE_DEVICE.
      RemoveDeviceInterfaces(adapter->Fdo);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(adapter->Lower, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
      // Every stop and remove query is accepted, and the outcome is reported as success.
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(adapter->Lower, irp);
    default:
      // Other PnP requests go down with their status untouched.
      return PassDown(adapter->Lower, irp);
  }
}

// Powering down, the miniports hear it first and the adapter last; powering
// up, the adapter first so the miniports find the hardware on.
void ChangeDevicePower(CAdapterDevice* adapter, DEVICE_POWER_STATE state) {
  // Repeating the current state notifies nobody.
  if (state == adapter->PowerState) return;
  POWER_STATE power;
  power.DeviceState = state;
  // Device states number upward as power drops, so a larger state is lower power. For example, D0
  // to D3 is down.
  const bool down = state > adapter->PowerState;
  std::vector<ISubdevice*> subdevices;
  {
    std::lock_guard<std::mutex> lock(adapter->Lock);
    for (const SubdeviceRecord& r : adapter->Subdevices) {
      // References are taken under the lock so each subdevice outlives the notifications made
      // outside it.
      r.Subdevice->AddRef();
      subdevices.push_back(r.Subdevice);
    }
  }
  auto notifyMiniports = [&] {
    for (ISubdevice* s : subdevices) {
      // Miniports that do not expose IPowerNotify are skipped.
      PUNKNOWN miniport = s->MajorTarget();
      PPOWERNOTIFY notify = nullptr;
      if (miniport != nullptr &&
          NT_SUCCESS(miniport->QueryInterface(IID_IPowerNotify, reinterpret_cast<PVOID*>(&notify)))) {
        notify->PowerChangeNotify(power);
        notify->Release();
      }
    }
  };
  if (down) notifyMiniports();
  if (adapter->PowerManagement != nullptr) adapter->PowerManagement->PowerChangeState(power);
  if (!down) notifyMiniports();
  for (ISubdevice* s : subdevices) s->Release();
  // The new state is recorded only after the adapter and every miniport were told.
  adapter->PowerState = state;
}

NTSTATUS DispatchPower(CAdapterDevice* adapter, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Only device power requests are handled here. System power requests pass straight down.
  const bool deviceState = stack->Parameters.Power.Type == DevicePowerState;
  if (stack->MinorFunction == IRP_MN_SET_POWER && deviceState) {
    DEVICE_POWER_STATE state = stack->Parameters.Power.State.DeviceState;
    // PowerDeviceD0 has value 1, so subtracting one prints D0 to D3.
    Trace("PcDispatchIrp POWER SET_POWER D" + std::to_string(static_cast<int>(state) - 1));
    ChangeDevicePower(adapter, state);
    irp->IoStatus.Status = STATUS_SUCCESS;
  } else if (stack->MinorFunction == IRP_MN_QUERY_POWER && deviceState && adapter->PowerManagement != nullptr) {
    NTSTATUS status = adapter->PowerManagement->QueryPowerChangeState(stack->Parameters.Power.State);
    // A refused query is completed here with the adapter's status and not passed down.
    if (!NT_SUCCESS(status)) return CompleteIrp(irp, status);
    irp->IoStatus.Status = STATUS_SUCCESS;
  }
  // Device set-power requests, accepted queries and all other power requests continue to the lower
  // driver.
  return PassDown(adapter->Lower, irp);
}

NTSTATUS PortClsDispatch(PDEVICE_OBJECT device, PIRP irp) { return PcDispatchIrp(device, irp); }

// "\\?\USB#VID_0D8C&PID_0102&REV_0010#0000" from the first hardware id and the driver key's instance.
std::u16string InterfacePrefix(PDEVICE_OBJECT pdo) {
  // The instance id's backslashes become '#', and the result is prefixed with "\\?\".
  std::u16string instance = ksim::DeviceInstanceId(pdo);
  std::replace(instance.begin(), instance.end(), u'\\', u'#');
  return u"\\\\?\\" + instance;
}

std::u16string Lower(std::u16string text) {
  // Lowercases text, used for both the case-insensitive name check and the link text.
  for (char16_t& c : text) c = RtlDowncaseUnicodeChar(c);
  return text;
}

}  // namespace

// Returns null for device objects never added by PcAddAdapterDevice, or already removed.
CAdapterDevice* AdapterDeviceOf(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> lock(g_devicesLock);
  auto it = Devices().find(device);
  return it == Devices().end() ? nullptr : it->second;
}

PDEVICE_OBJECT PhysicalDeviceOf(PDEVICE_OBJECT device) {
  CAdapterDevice* adapter = AdapterDeviceOf(device);
  // Falls back to the given device when it is not an adapter.
  return adapter != nullptr ? adapter->Pdo : device;
}

// Returns the name the subdevice was registered under, or empty if it is not registered with its
// device's adapter.
std::u16string SubdeviceName(ISubdevice* subdevice) {
  PDEVICE_OBJECT device = subdevice->Device();
  CAdapterDevice* adapter = device != nullptr ? AdapterDeviceOf(device) : nullptr;
  if (adapter == nullptr) return {};
  std::lock_guard<std::mutex> lock(adapter->Lock);
  for (const SubdeviceRecord& r : adapter->Subdevices) {
    if (r.Subdevice == subdevice) return r.Name;
  }
  return {};
}

// Finds this subdevice's record. For the first connection with `pin` at either end, it reports the
// other subdevice's first symbolic link and pin. Endpoints without links are skipped.
bool PhysicalConnectionOf(ISubdevice* subdevice, ULONG pin, std::u16string* link, ULONG* otherPin) {
  PDEVICE_OBJECT device = subdevice->Device();
  CAdapterDevice* adapter = device != nullptr ? AdapterDeviceOf(device) : nullptr;
  if (adapter == nullptr) return false;
  std::lock_guard<std::mutex> lock(adapter->Lock);
  const SubdeviceRecord* self = nullptr;
  for (const SubdeviceRecord& r : adapter->Subdevices) {
    if (r.Subdevice == subdevice) self = &r;
  }
  if (self == nullptr) return false;
  for (const ConnectionRecord& c : adapter->Connections) {
    const bool out = c.From == self->Name && c.FromPin == pin;
    const bool in = c.To == self->Name && c.ToPin == pin;
    if (!out && !in) continue;
    const std::u16string& other = out ? c.To : c.From;
    for (const SubdeviceRecord& r : adapter->Subdevices) {
      if (r.Name != other || r.SymbolicLinks.empty()) continue;
      *link = r.SymbolicLinks.front();
      *otherPin = out ? c.ToPin : c.FromPin;
      return true;
    }
  }
  return false;
}

// Every subdevice is in the audio category. Topology ports add only the topology category.
// Otherwise any non-bridge pin with data ranges adds render for inbound flow and capture for
// outbound. For example, a sink pin flowing in plus a bridge pin flowing out gives audio and
// render.
std::vector<GUID> DefaultCategories(ISubdevice* subdevice) {
  std::vector<GUID> categories{KSCATEGORY_AUDIO};
  if (std::string(subdevice->PortKind()) == "Topology") {
    categories.push_back(KSCATEGORY_TOPOLOGY);
    return categories;
  }
  bool render = false, capture = false;
  const PCFILTER_DESCRIPTOR* d = subdevice->Descriptor();
  for (ULONG i = 0; d != nullptr && i < d->PinCount; ++i) {
    const KSPIN_DESCRIPTOR& pin = d->Pins[i].KsPinDescriptor;
    if (pin.DataRangesCount == 0 || pin.Communication == KSPIN_COMMUNICATION_BRIDGE) continue;
    if (pin.DataFlow == KSPIN_DATAFLOW_IN) render = true;
    if (pin.DataFlow == KSPIN_DATAFLOW_OUT) capture = true;
  }
  if (render) categories.push_back(KSCATEGORY_RENDER);
  if (capture) categories.push_back(KSCATEGORY_CAPTURE);
  return categories;
}

}  // namespace pcsim::detail

using namespace pcsim::detail;

NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING, PDRIVER_ADD_DEVICE AddDevice) {
  Trace("PcInitializeAdapterDriver");
  NTSTATUS fault = InjectedFault("PcInitializeAdapterDriver");
  if (!NT_SUCCESS(fault)) return fault;
  if (DriverObject == nullptr || AddDevice == nullptr) return STATUS_INVALID_PARAMETER;
  // Every major function is routed through PcDispatchIrp.
  for (PDRIVER_DISPATCH& dispatch : DriverObject->MajorFunction) dispatch = PortClsDispatch;
  DriverObject->DriverExtension->AddDevice = AddDevice;
  return STATUS_SUCCESS;
}

NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects, ULONG DeviceExtensionSize) {
  Trace("PcAddAdapterDevice max=" + std::to_string(MaxObjects));
  NTSTATUS fault = InjectedFault("PcAddAdapterDevice");
  if (!NT_SUCCESS(fault)) return fault;
  if (DriverObject == nullptr || PhysicalDeviceObject == nullptr || StartDevice == nullptr || MaxObjects == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  // The extension is at least PortCls's size. Its first pointer-sized slot holds the adapter,
  // written below.
  if (DeviceExtensionSize < PORT_CLASS_DEVICE_EXTENSION_SIZE) DeviceExtensionSize = PORT_CLASS_DEVICE_EXTENSION_SIZE;
  PDEVICE_OBJECT fdo = nullptr;
  NTSTATUS status = IoCreateDevice(DriverObject, DeviceExtensionSize, nullptr, FILE_DEVICE_KS,
                                   FILE_AUTOGENERATED_DEVICE_NAME | FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
  if (!NT_SUCCESS(status)) return status;
  auto* adapter = new CAdapterDevice;
  adapter->Fdo = fdo;
  adapter->Pdo = PhysicalDeviceObject;
  adapter->StartDevice = StartDevice;
  adapter->MaxObjects = MaxObjects;
  *static_cast<CAdapterDevice**>(fdo->DeviceExtension) = adapter;
  // If attaching fails, the adapter and device object are undone before returning.
  adapter->Lower = IoAttachDeviceToDeviceStack(fdo, PhysicalDeviceObject);
  if (adapter->Lower == nullptr) {
    delete adapter;
    IoDeleteDevice(fdo);
    return STATUS_NO_SUCH_DEVICE;
  }
  {
    std::lock_guard<std::mutex> lock(g_devicesLock);
    // The adapter is published only after attaching, so dispatch never sees one without a lower
    // device.
    Devices()[fdo] = adapter;
  }
  fdo->Flags |= DO_POWER_PAGABLE;
  // Clearing the initializing flag lets the device receive requests.
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  CAdapterDevice* adapter = AdapterDeviceOf(DeviceObject);
  // Requests for unknown device objects are failed and completed here.
  if (adapter == nullptr) return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_PNP:
      return DispatchPnp(adapter, Irp);
    case IRP_MJ_POWER:
      return DispatchPower(adapter, Irp);
    case IRP_MJ_CREATE:
      return DispatchCreate(adapter, Irp);
    case IRP_MJ_CLOSE:
      return DispatchClose(Irp);
    case IRP_MJ_CLEANUP:
      return CompleteIrp(Irp, STATUS_SUCCESS);
    case IRP_MJ_DEVICE_CONTROL:
      return DispatchDeviceControl(Irp);
    case IRP_MJ_SYSTEM_CONTROL:
      return PassDown(adapter->Lower, Irp);
    default:
      return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PWSTR Name, PUNKNOWN Unknown) {
  std::u16string name = Name != nullptr ? std::u16string(Name) : std::u16string();
  Trace("PcRegisterSubdevice " + Narrow(name));
  CAdapterDevice* adapter = AdapterDeviceOf(DeviceObject);
  ISubdevice* subdevice = nullptr;
  // A successful query leaves a reference that becomes the registration's own on success. A failed
  // query leaves nothing to release.
  if (adapter == nullptr || Unknown == nullptr || name.empty() ||
      !NT_SUCCESS(Unknown->QueryInterface(IID_ISubdevice, reinterpret_cast<PVOID*>(&subdevice)))) {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = InjectedFault("PcRegisterSubdevice");
  if (NT_SUCCESS(status) && subdevice->Descriptor() == nullptr) status = STATUS_INVALID_DEVICE_REQUEST;
  if (NT_SUCCESS(status)) {
    std::lock_guard<std::mutex> lock(adapter->Lock);
    // When both checks fail, the name collision status wins because it is set last. Names are
    // compared case-insensitively.
    if (adapter->Subdevices.size() >= adapter->MaxObjects) status = STATUS_INSUFFICIENT_RESOURCES;
    for (const SubdeviceRecord& r : adapter->Subdevices) {
      if (Lower(r.Name) == Lower(name)) status = STATUS_OBJECT_NAME_COLLISION;
    }
  }
  if (!NT_SUCCESS(status)) {
    // Nothing will ever unregister this port, so it gives its miniport up now.
    subdevice->ReleaseChildren();
    subdevice->Release();
    return status;
  }
  SubdeviceRecord record;
  record.Name = name;
  record.Subdevice = subdevice;  // the query's reference is the registration's
  const PCFILTER_DESCRIPTOR* descriptor = subdevice->Descriptor();
  std::vector<GUID> categories;
  // The descriptor's own categories are used when present; otherwise they are derived from its
  // pins.
  if (descriptor->CategoryCount != 0 && descriptor->Categories != nullptr) {
    categories.assign(descriptor->Categories, descriptor->Categories + descriptor->CategoryCount);
  } else {
    categories = DefaultCategories(subdevice);
  }
  std::u16string prefix = InterfacePrefix(adapter->Pdo);
  for (const GUID& category : categories) {
    // Link form: prefix, '#', the lowercased category GUID text, a backslash, then the lowercased
    // subdevice name.
    std::u16string link = prefix + u"#" + Lower(GuidText(category)) + u"\\" + Lower(name);
    AddDeviceInterface(category, link, DeviceObject, name);
    record.SymbolicLinks.push_back(link);
  }
  subdevice->SetRegisteredName(name);
  // The record becomes visible to lookups only after all its interfaces were added.
  std::lock_guard<std::mutex> lock(adapter->Lock);
  adapter->Subdevices.push_back(std::move(record));
  return STATUS_SUCCESS;
}

NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                      PUNKNOWN ToUnknown, ULONG ToPin) {
  CAdapterDevice* adapter = AdapterDeviceOf(DeviceObject);
  ISubdevice* from = nullptr;
  ISubdevice* to = nullptr;
  // A failed query leaves the pointer null, which later yields an empty name.
  if (FromUnknown != nullptr) FromUnknown->QueryInterface(IID_ISubdevice, reinterpret_cast<PVOID*>(&from));
  if (ToUnknown != nullptr) ToUnknown->QueryInterface(IID_ISubdevice, reinterpret_cast<PVOID*>(&to));
  // Unregistered subdevices get empty names, which fail the check below.
  std::u16string fromName = from != nullptr ? SubdeviceName(from) : std::u16string();
  std::u16string toName = to != nullptr ? SubdeviceName(to) : std::u16string();
  Trace("PcRegisterPhysicalConnection " + Narrow(fromName) + ":" + std::to_string(static_cast<LONG>(FromPin)) +
        "->" + Narrow(toName) + ":" + std::to_string(static_cast<LONG>(ToPin)));
  NTSTATUS status = InjectedFault("PcRegisterPhysicalConnection");
  if (NT_SUCCESS(status) && (adapter == nullptr || fromName.empty() || toName.empty())) {
    status = STATUS_INVALID_PARAMETER;
  }
  // Both subdevices are known to be non-null here, because their names were non-empty. Each pin
  // must lie within its filter's pin count.
  if (NT_SUCCESS(status) &&
      (FromPin >= from->Descriptor()->PinCount || ToPin >= to->Descriptor()->PinCount)) {
    status = STATUS_INVALID_PARAMETER;
  }
  if (NT_SUCCESS(status)) {
    {
      std::lock_guard<std::mutex> lock(adapter->Lock);
      adapter->Connections.push_back({fromName, FromPin, toName, ToPin});
    }
    // The endpoints on this wire come now, after every interface notice of the filters.
    ksim::ReportPnpNotice({ksim::PnpNoticeKind::FiltersConnected, {}, {}});
  }
  // The query references are dropped on every path, success or failure.
  if (from != nullptr) from->Release();
  if (to != nullptr) to->Release();
  return status;
}

NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID DeviceObject) {
  Trace("PcRegisterAdapterPowerManagement");
  NTSTATUS status = InjectedFault("PcRegisterAdapterPowerManagement");
  if (!NT_SUCCESS(status)) return status;
  CAdapterDevice* adapter = AdapterDeviceOf(static_cast<PDEVICE_OBJECT>(DeviceObject));
  if (adapter == nullptr || Unknown == nullptr) return STATUS_INVALID_PARAMETER;
  PADAPTERPOWERMANAGEMENT power = nullptr;
  status = Unknown->QueryInterface(IID_IAdapterPowerManagement, reinterpret_cast<PVOID*>(&power));
  if (!NT_SUCCESS(status)) return status;
  // A second registration replaces and releases the first.
  if (adapter->PowerManagement != nullptr) adapter->PowerManagement->Release();
  adapter->PowerManagement = power;
  return STATUS_SUCCESS;
}

NTSTATUS PcGetDeviceProperty(PVOID DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength) {
  NTSTATUS status = InjectedFault("PcGetDeviceProperty");
  if (!NT_SUCCESS(status)) return status;
  if (DeviceObject == nullptr) return STATUS_INVALID_PARAMETER;
  // Device properties are read from the physical device, also when an adapter's own device object
  // is passed.
  return IoGetDeviceProperty(PhysicalDeviceOf(static_cast<PDEVICE_OBJECT>(DeviceObject)), DeviceProperty,
                             BufferLength, PropertyBuffer, ResultLength);
}

// Elapsed interrupt time since Since, in the 100-nanosecond units of KeQueryInterruptTime.
ULONGLONG PcGetTimeInterval(ULONGLONG Since) { return KeQueryInterruptTime() - Since; }

namespace pcsim {

// Returns a copy of the registered names in registration order, or an empty list for unknown
// devices.
std::vector<std::u16string> Subdevices(PDEVICE_OBJECT adapterDevice) {
  std::vector<std::u16string> names;
  CAdapterDevice* adapter = AdapterDeviceOf(adapterDevice);
  if (adapter == nullptr) return names;
  std::lock_guard<std::mutex> lock(adapter->Lock);
  for (const SubdeviceRecord& r : adapter->Subdevices) names.push_back(r.Name);
  return names;
}

std::vector<PhysicalConnection> PhysicalConnections(PDEVICE_OBJECT adapterDevice) {
  std::vector<PhysicalConnection> connections;
  CAdapterDevice* adapter = AdapterDeviceOf(adapterDevice);
  if (adapter == nullptr) return connections;
  std::lock_guard<std::mutex> lock(adapter->Lock);
  for (const ConnectionRecord& c : adapter->Connections) connections.push_back({c.From, c.FromPin, c.To, c.ToPin});
  return connections;
}

DEVICE_POWER_STATE CurrentDevicePowerState(PDEVICE_OBJECT adapterDevice) {
  CAdapterDevice* adapter = AdapterDeviceOf(adapterDevice);
  // Unknown devices report PowerDeviceUnspecified.
  return adapter != nullptr ? adapter->PowerState : PowerDeviceUnspecified;
}

}  // namespace pcsim

NTSTATUS PcForwardContentToDeviceObject(ULONG ContentId, PVOID, PCDRMFORWARD DrmForward) {
  // Only checks the argument and traces; nothing is forwarded.
  if (DrmForward == nullptr) return STATUS_INVALID_PARAMETER;
  Trace("PcForwardContentToDeviceObject " + std::to_string(ContentId));
  return STATUS_SUCCESS;
}
