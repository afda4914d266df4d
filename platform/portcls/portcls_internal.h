// What the PortCls stand-in's files share: the base of its COM objects, the
// per-device record kept in PortCls's part of the device extension, the
// subdevice interface through which it reaches a port's filter, and the
// trace and fault hooks behind pcsim/portcls.h.
#pragma once
#include <portcls.h>
#include <pcsim/ks_client.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace pcsim::detail {

// ---- COM objects of the stand-in ---------------------------------------------------
// Counts every live object so tests can see references the driver forgot.
class CPcObject {
 public:
  CPcObject();
  virtual ~CPcObject();
  CPcObject(const CPcObject&) = delete;
  CPcObject& operator=(const CPcObject&) = delete;

 protected:
  ULONG AddRefObject() { return static_cast<ULONG>(++m_Refs); }
  ULONG ReleaseObject() {
    LONG left = --m_Refs;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  std::atomic<LONG> m_Refs{1};
};

#define PCSIM_IMPLEMENT_REFCOUNT                                         \
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefObject(); }      \
  STDMETHODIMP_(ULONG) Release() override { return ReleaseObject(); }

// ---- Subdevices ------------------------------------------------------------------------
class CAdapterDevice;
class CFilter;
struct PinCreateRequest;

// The events clients enabled on the filters of one port. Each entry holds a
// reference on the client's kernel event until it is disabled, its filter is
// closed or the port goes.
class CPortEventList {
 public:
  struct Entry {
    const CFilter* Owner;
    GUID Set;
    ULONG Id;
    ULONG Node;  // KSFILTER_NODE for a filter event
    ULONG NotificationType;
    HANDLE Handle;  // as the client named it, to find the entry again
    PKEVENT Event;  // referenced
  };
  CPortEventList() = default;
  ~CPortEventList();
  CPortEventList(const CPortEventList&) = delete;
  CPortEventList& operator=(const CPortEventList&) = delete;

  // Takes over the entry's reference.
  void Add(const Entry& entry);
  // Removes the owner's entry with this notification; false when there is none.
  bool Remove(const CFilter* owner, ULONG notificationType, HANDLE handle);
  void RemoveOwner(const CFilter* owner);
  void Generate(const GUID* set, ULONG id, bool nodeEvent, ULONG node);
  size_t Count();

 private:
  std::mutex m_Lock;
  std::vector<Entry> m_Entries;
};

DEFINE_GUID(IID_ISubdevice, 0x4B5C2E61, 0x6A0F, 0x4C7E, 0x9A, 0x21, 0x3D, 0x55, 0x70, 0x1E, 0x8B, 0x42);

// What PortCls needs of a port once it carries a miniport: its descriptor,
// the target of property requests, and pin creation.
struct ISubdevice : public IUnknown {
  virtual const char* PortKind() const = 0;
  virtual PDEVICE_OBJECT Device() const = 0;
  // Null until Init bound a miniport and got its descriptor.
  virtual const PCFILTER_DESCRIPTOR* Descriptor() const = 0;
  // The miniport's interface for this port (IMiniportTopology or IMiniportWaveCyclic).
  virtual PUNKNOWN MajorTarget() const = 0;
  // Pin creation on an open filter; topology filters have no streaming pins.
  virtual NTSTATUS CreatePin(CFilter* filter, ULONG pinId, PKSDATAFORMAT format, ULONG formatSize,
                             PFILE_OBJECT fileObject) = 0;
  // Drops the miniport: the registration's end, which breaks the port <-> miniport cycle.
  virtual void ReleaseChildren() = 0;
  virtual void SetRegisteredName(const std::u16string& name) = 0;
  // Open pins of this pin type.
  virtual ULONG PinInstanceCount(ULONG pinId) const = 0;
  virtual CPortEventList& Events() = 0;
};

// Categories a port registers device interfaces for when its descriptor names none.
std::vector<GUID> DefaultCategories(ISubdevice* subdevice);

// ---- The adapter device ------------------------------------------------------------------
struct SubdeviceRecord {
  std::u16string Name;
  ISubdevice* Subdevice = nullptr;  // referenced
  std::vector<std::u16string> SymbolicLinks;
};

struct ConnectionRecord {
  std::u16string From;
  ULONG FromPin;
  std::u16string To;
  ULONG ToPin;
};

// PortCls's part of an adapter device: kept through a pointer at the start of the extension.
class CAdapterDevice {
 public:
  PDEVICE_OBJECT Fdo = nullptr;
  PDEVICE_OBJECT Pdo = nullptr;
  PDEVICE_OBJECT Lower = nullptr;
  PCPFNSTARTDEVICE StartDevice = nullptr;
  ULONG MaxObjects = 0;
  PADAPTERPOWERMANAGEMENT PowerManagement = nullptr;
  DEVICE_POWER_STATE PowerState = PowerDeviceD0;
  bool Started = false;

  std::mutex Lock;  // subdevices and connections
  std::vector<SubdeviceRecord> Subdevices;
  std::vector<ConnectionRecord> Connections;
};

// The record of a PortCls adapter device, or null for any other device.
CAdapterDevice* AdapterDeviceOf(PDEVICE_OBJECT device);
// The device whose properties and registry keys stand for `device`: the
// physical device under an adapter device, else the device itself.
PDEVICE_OBJECT PhysicalDeviceOf(PDEVICE_OBJECT device);
// Name a subdevice was registered under; empty when not registered.
std::u16string SubdeviceName(ISubdevice* subdevice);
// The far end of a registered physical connection at one of the subdevice's
// pins: the connected subdevice's first symbolic link and its pin.
bool PhysicalConnectionOf(ISubdevice* subdevice, ULONG pin, std::u16string* link, ULONG* otherPin);

// ---- Device interfaces --------------------------------------------------------------------
void AddDeviceInterface(const GUID& category, const std::u16string& link, PDEVICE_OBJECT device,
                        const std::u16string& reference);
void RemoveDeviceInterfaces(PDEVICE_OBJECT device);

// ---- Filters and pins (file-object contexts) -------------------------------------------------
// What an open filter or pin file object carries in FsContext.
class CFileContext {
 public:
  virtual ~CFileContext() = default;
  // The file is closed: give up the context.
  virtual void Close() = 0;
  // An IOCTL_KS_PROPERTY on this file. `information` gets the bytes answered.
  virtual NTSTATUS Property(PIRP irp, PKSPROPERTY property, ULONG propertyLength, PVOID value, ULONG valueLength,
                            ULONG_PTR* information) = 0;
  // IOCTL_KS_ENABLE_EVENT (the event record, then the caller's KSEVENTDATA)
  // and IOCTL_KS_DISABLE_EVENT (the same KSEVENTDATA). Pins offer no events.
  virtual NTSTATUS EnableEvent(PIRP, PKSEVENT, ULONG, PVOID, ULONG) { return STATUS_NOT_FOUND; }
  virtual NTSTATUS DisableEvent(PIRP, PVOID, ULONG) { return STATUS_NOT_FOUND; }
};

// An open filter: the subdevice it was opened on (referenced); pins keep it open.
class CFilter : public CFileContext {
 public:
  explicit CFilter(ISubdevice* subdevice);
  ~CFilter() override;
  void Close() override;
  NTSTATUS Property(PIRP irp, PKSPROPERTY property, ULONG propertyLength, PVOID value, ULONG valueLength,
                    ULONG_PTR* information) override;
  NTSTATUS EnableEvent(PIRP irp, PKSEVENT event, ULONG eventLength, PVOID data, ULONG dataLength) override;
  NTSTATUS DisableEvent(PIRP irp, PVOID data, ULONG dataLength) override;
  ISubdevice* Subdevice() const { return m_Subdevice; }
  void Reference() { ++m_Refs; }
  void Dereference();

 private:
  ISubdevice* m_Subdevice;
  std::atomic<LONG> m_Refs{1};
};

NTSTATUS DispatchCreate(CAdapterDevice* adapter, PIRP irp);
NTSTATUS DispatchClose(PIRP irp);
NTSTATUS DispatchDeviceControl(PIRP irp);

// One property request as the dispatch hands it on.
struct PropertyCall {
  PIRP Irp;
  PKSPROPERTY Property;
  ULONG PropertyLength;  // the property record with its instance data
  PVOID Value;
  ULONG ValueLength;
  ULONG_PTR Information;
};
// Finds the item in the table; *found says whether it was there. Unlisted
// verbs never reach the handler.
NTSTATUS CallAutomationTable(const PCAUTOMATION_TABLE* table, PropertyCall& call, PUNKNOWN majorTarget,
                             PUNKNOWN minorTarget, ULONG node, ULONG instanceOffset, bool* found);
// A request with KSPROPERTY_TYPE_TOPOLOGY: the node's automation table.
NTSTATUS CallNodeProperty(const PCFILTER_DESCRIPTOR* descriptor, PropertyCall& call, PUNKNOWN majorTarget,
                          PUNKNOWN minorTarget);
// Answers a variable-length request with the KS size protocol: no buffer
// asks for the size (STATUS_BUFFER_OVERFLOW), a short one is refused.
NTSTATUS AnswerWithSize(PropertyCall& call, const void* data, ULONG size);

// The client side of a pin file object (see WaveClient).
void SetPinSource(PFILE_OBJECT pin, pcsim::StreamSource source);
void SetPinSink(PFILE_OBJECT pin, pcsim::StreamSink sink);
bool GetPinCounters(PFILE_OBJECT pin, pcsim::StreamCounters* counters);
PMINIPORTWAVECYCLICSTREAM GetPinMiniportStream(PFILE_OBJECT pin);

// Open pins of one pin type of a port.
ULONG OpenPinCount(const ISubdevice* port, ULONG pinId);
// Creates a streaming pin of a wave-cyclic port on an open filter.
NTSTATUS NewWaveCyclicPin(IPortWaveCyclic* port, CFilter* filter, ULONG pinId, PKSDATAFORMAT format,
                          ULONG formatSize, PFILE_OBJECT fileObject);

// ---- Trace, faults and machine settings ----------------------------------------------------
void Trace(const std::string& entry);
// The status an injected fault gives this call now, or STATUS_SUCCESS.
NTSTATUS InjectedFault(const char* call);
bool PortEventsSupported();
bool PortClsVersionSupported();
DWORD PortClsVersion();

std::string Narrow(const std::u16string& text);
std::u16string GuidText(const GUID& guid);

}  // namespace pcsim::detail
