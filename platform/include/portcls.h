// The port class driver: adapter start-up, adapter devices with their
// subdevices, the topology and wave-cyclic ports and the miniport interfaces
// they drive, DMA channels, service groups, registry keys, device properties,
// physical connections, power management and the filter descriptors through
// which miniports describe their pins, nodes and properties.
#pragma once
#include <wdm.h>
#include <unknwn.h>
#include <ks.h>
#include <ksmedia.h>

// Bytes at the start of an adapter device's extension that belong to PortCls;
// the adapter driver's own part follows.
#define PORT_CLASS_DEVICE_EXTENSION_SIZE (64 * sizeof(ULONG_PTR))

// ---- Class and interface ids ----------------------------------------------------------
DEFINE_GUID(CLSID_PortTopology, 0xB4C90A32, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(CLSID_PortWaveCyclic, 0xB4C90A2A, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);

DEFINE_GUID(IID_IPort, 0xB4C90A25, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IPortWaveCyclic, 0xB4C90A26, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IPortTopology, 0xB4C90A30, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IMiniport, 0xB4C90A24, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IMiniportWaveCyclic, 0xB4C90A27, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IMiniportWaveCyclicStream, 0xB4C90A28, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IMiniportTopology, 0xB4C90A31, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IResourceList, 0x22C6AC60, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC, 0xFE);
DEFINE_GUID(IID_IDmaChannel, 0x22C6AC61, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC, 0xFE);
DEFINE_GUID(IID_IServiceSink, 0x22C6AC64, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC, 0xFE);
DEFINE_GUID(IID_IServiceGroup, 0x22C6AC65, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC, 0xFE);
DEFINE_GUID(IID_IRegistryKey, 0xE8DA4302, 0xF304, 0x11D0, 0x95, 0xC5, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
DEFINE_GUID(IID_IAdapterPowerManagement, 0x793417D0, 0x35FE, 0x11D1, 0xAD, 0x08, 0x00, 0xA0, 0xC9, 0x0A, 0xB1, 0xB0);
DEFINE_GUID(IID_IPowerNotify, 0x3DD648B8, 0x969F, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
DEFINE_GUID(IID_IPortEvents, 0xA80F29C4, 0x5498, 0x11D2, 0x95, 0xD9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
DEFINE_GUID(IID_IPortClsVersion, 0x7D89A7BB, 0x869B, 0x4567, 0x8D, 0xBE, 0x1E, 0x16, 0x8C, 0xC8, 0x53, 0xDE);

// ---- Resource lists ---------------------------------------------------------------------
// The adapter's hardware resources as PortCls hands them to start-device and
// to ports; a USB audio device has none, so the lists are empty.
struct IResourceList : public IUnknown {
  STDMETHOD_(ULONG, NumberOfEntries)() PURE;
  STDMETHOD_(ULONG, NumberOfEntriesOfType)(UCHAR Type) PURE;
  STDMETHOD_(PVOID, FindTranslatedEntry)(UCHAR Type, ULONG Index) PURE;
  STDMETHOD_(PVOID, FindUntranslatedEntry)(UCHAR Type, ULONG Index) PURE;
  STDMETHOD_(PCM_RESOURCE_LIST, TranslatedList)() PURE;
  STDMETHOD_(PCM_RESOURCE_LIST, UntranslatedList)() PURE;
};
typedef IResourceList* PRESOURCELIST;

// ---- DMA channels --------------------------------------------------------------------------
typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;
typedef struct _ADAPTER_OBJECT* PADAPTER_OBJECT;

// The cyclic buffer of a wave stream and the copies into and out of it.
struct IDmaChannel : public IUnknown {
  STDMETHOD_(NTSTATUS, AllocateBuffer)(ULONG BufferSize, PPHYSICAL_ADDRESS PhysicalAddressConstraint) PURE;
  STDMETHOD_(void, FreeBuffer)() PURE;
  STDMETHOD_(ULONG, TransferCount)() PURE;
  STDMETHOD_(ULONG, MaximumBufferSize)() PURE;
  STDMETHOD_(ULONG, AllocatedBufferSize)() PURE;
  STDMETHOD_(ULONG, BufferSize)() PURE;
  STDMETHOD_(void, SetBufferSize)(ULONG BufferSize) PURE;
  STDMETHOD_(PVOID, SystemAddress)() PURE;
  STDMETHOD_(PHYSICAL_ADDRESS, PhysicalAddress)() PURE;
  STDMETHOD_(PADAPTER_OBJECT, GetAdapterObject)() PURE;
  STDMETHOD_(void, CopyTo)(PVOID Destination, PVOID Source, ULONG ByteCount) PURE;
  STDMETHOD_(void, CopyFrom)(PVOID Destination, PVOID Source, ULONG ByteCount) PURE;
};
typedef IDmaChannel* PDMACHANNEL;

// ---- Service groups ------------------------------------------------------------------------
struct IServiceSink : public IUnknown {
  STDMETHOD_(void, RequestService)() PURE;
};
typedef IServiceSink* PSERVICESINK;

// A group of sinks serviced together: a request on the group services every member.
struct IServiceGroup : public IServiceSink {
  STDMETHOD_(NTSTATUS, AddMember)(PSERVICESINK ServiceSink) PURE;
  STDMETHOD_(void, RemoveMember)(PSERVICESINK ServiceSink) PURE;
  STDMETHOD_(void, SupportDelayedService)() PURE;
  STDMETHOD_(void, RequestDelayedService)(ULONGLONG ullDelay) PURE;
  STDMETHOD_(void, CancelDelayedService)() PURE;
};
typedef IServiceGroup* PSERVICEGROUP;

// ---- Registry keys ---------------------------------------------------------------------------
typedef enum {
  GeneralRegistryKey,     // named by the object attributes
  DeviceRegistryKey,      // the device's hardware key ("Device Parameters")
  DriverRegistryKey,      // the device's software key under the class key
  HwProfileRegistryKey,
  DeviceInterfaceRegistryKey
} REGISTRY_KEY_TYPE;

struct IRegistryKey : public IUnknown {
  STDMETHOD_(NTSTATUS, QueryKey)(KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                                 PULONG ResultLength) PURE;
  STDMETHOD_(NTSTATUS, EnumerateKey)(ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                                     ULONG Length, PULONG ResultLength) PURE;
  STDMETHOD_(NTSTATUS, QueryValueKey)(PUNICODE_STRING ValueName,
                                      KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                      PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) PURE;
  STDMETHOD_(NTSTATUS, EnumerateValueKey)(ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                          PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) PURE;
  STDMETHOD_(NTSTATUS, SetValueKey)(PUNICODE_STRING ValueName, ULONG Type, PVOID Data, ULONG DataSize) PURE;
  STDMETHOD_(NTSTATUS, QueryRegistryValues)(PVOID QueryTable, PVOID Context) PURE;
  // Creates the subkey when it does not exist (or opens it).
  STDMETHOD_(NTSTATUS, NewSubKey)(IRegistryKey** RegistrySubKey, PUNKNOWN OuterUnknown, ACCESS_MASK DesiredAccess,
                                  PUNICODE_STRING SubKeyName, ULONG CreateOptions, PULONG Disposition) PURE;
  STDMETHOD_(NTSTATUS, DeleteKey)() PURE;
};
typedef IRegistryKey* PREGISTRYKEY;

// ---- Ports --------------------------------------------------------------------------------------
struct IPort : public IUnknown {
  // Binds the miniport: the port calls the miniport's Init, then GetDescription.
  STDMETHOD_(NTSTATUS, Init)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport,
                             PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList) PURE;
  STDMETHOD_(NTSTATUS, GetDeviceProperty)(DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                                          PVOID PropertyBuffer, PULONG ResultLength) PURE;
  STDMETHOD_(NTSTATUS, NewRegistryKey)(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                                       ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                       ULONG CreateOptions, PULONG Disposition) PURE;
};
typedef IPort* PPORT;

struct IPortTopology : public IPort {};
typedef IPortTopology* PPORTTOPOLOGY;

struct IPortWaveCyclic : public IPort {
  // The miniport's interrupt or timer work tells the port to service the
  // streams of this group.
  STDMETHOD_(void, Notify)(PSERVICEGROUP ServiceGroup) PURE;
};
typedef IPortWaveCyclic* PPORTWAVECYCLIC;

// Event generation of a port; a system whose PortCls lacks it is an old one.
typedef struct _KSEVENT_ENTRY* PKSEVENT_ENTRY;
struct IPortEvents : public IUnknown {
  // For miniport event handlers, which are not modelled.
  STDMETHOD_(void, AddEventToEventList)(PKSEVENT_ENTRY EventEntry) PURE;
  // Signals the events clients enabled with this set (null: any set) and id,
  // on that pin and node when PinEvent and NodeEvent say so.
  STDMETHOD_(void, GenerateEventList)(GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent,
                                      ULONG NodeId) PURE;
};
typedef IPortEvents* PPORTEVENTS;

// PortCls's own version, answered by its ports.
enum {
  kVersionInvalid = -1,
  kVersionWin98 = 1,
  kVersionWin98SE,
  kVersionWin2K,
  kVersionWin98SE_QFE2,
  kVersionWin2K_SP2,
  kVersionWinME,
  kVersionWin98SE_QFE3,
  kVersionWinME_QFE1,
  kVersionWinXP,
  kVersionWinXPSP1,
  kVersionWinServer2003,
  kVersionWin2K_UAAQFE,
  kVersionWinXP_UAAQFE,
  kVersionWinServer2003_UAAQFE
};
struct IPortClsVersion : public IUnknown {
  STDMETHOD_(DWORD, GetVersion)() PURE;
};
typedef IPortClsVersion* PPORTCLSVERSION;

// ---- Filter descriptors ---------------------------------------------------------------------------
struct _PCPROPERTY_REQUEST;
typedef NTSTATUS (*PCPFNPROPERTY_HANDLER)(struct _PCPROPERTY_REQUEST* PropertyRequest);

typedef struct {
  const GUID* Set;
  ULONG Id;
  ULONG Flags;  // the verbs the item takes
  PCPFNPROPERTY_HANDLER Handler;
} PCPROPERTY_ITEM, *PPCPROPERTY_ITEM;

#define PCPROPERTY_ITEM_FLAG_GET KSPROPERTY_TYPE_GET
#define PCPROPERTY_ITEM_FLAG_SET KSPROPERTY_TYPE_SET
#define PCPROPERTY_ITEM_FLAG_BASICSUPPORT KSPROPERTY_TYPE_BASICSUPPORT
#define PCPROPERTY_ITEM_FLAG_DEFAULTVALUES KSPROPERTY_TYPE_DEFAULTVALUES

// What a property handler gets: the targets, the item and the caller's data.
typedef struct _PCPROPERTY_REQUEST {
  PUNKNOWN MajorTarget;  // the miniport of the port the request came through
  PUNKNOWN MinorTarget;  // the stream, for a request on a pin; else null
  ULONG Node;            // the node, or ULONG(-1) for the filter or pin
  const PCPROPERTY_ITEM* PropertyItem;
  ULONG Verb;
  ULONG InstanceSize;
  PVOID Instance;        // the bytes after the property (or node property) record
  ULONG ValueSize;       // in: the caller's buffer; out: the bytes answered
  PVOID Value;
  PIRP Irp;
} PCPROPERTY_REQUEST, *PPCPROPERTY_REQUEST;

typedef struct {
  const GUID* Set;
  ULONG Id;
  ULONG Flags;
  PVOID Handler;
} PCMETHOD_ITEM;

#define PCEVENT_ITEM_FLAG_ENABLE KSEVENT_TYPE_ENABLE
#define PCEVENT_ITEM_FLAG_ONESHOT KSEVENT_TYPE_ONESHOT
#define PCEVENT_ITEM_FLAG_BASICSUPPORT KSEVENT_TYPE_BASICSUPPORT

// An event a filter or node offers. The port answers an item without a
// handler itself: it keeps the events clients enable and signals them when
// the miniport generates the event through IPortEvents. Miniport event
// handlers are not modelled; an item with one is refused.
typedef struct {
  const GUID* Set;
  ULONG Id;
  ULONG Flags;  // the verbs the item takes
  PVOID Handler;
} PCEVENT_ITEM, *PPCEVENT_ITEM;

typedef struct {
  ULONG PropertyItemSize;
  ULONG PropertyCount;
  const PCPROPERTY_ITEM* Properties;
  ULONG MethodItemSize;
  ULONG MethodCount;
  const PCMETHOD_ITEM* Methods;
  ULONG EventItemSize;
  ULONG EventCount;
  const PCEVENT_ITEM* Events;
  ULONG Reserved;
} PCAUTOMATION_TABLE, *PPCAUTOMATION_TABLE;

#define DEFINE_PCAUTOMATION_TABLE_PROP(AutomationTable, PropertyTable)                                 \
  const PCAUTOMATION_TABLE AutomationTable = {sizeof(PropertyTable[0]),                                \
                                              ULONG(sizeof(PropertyTable) / sizeof(PropertyTable[0])), \
                                              PropertyTable,                                           \
                                              0,                                                       \
                                              0,                                                       \
                                              nullptr,                                                 \
                                              0,                                                       \
                                              0,                                                       \
                                              nullptr,                                                 \
                                              0}

#define DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(AutomationTable, PropertyTable, EventTable)           \
  const PCAUTOMATION_TABLE AutomationTable = {sizeof(PropertyTable[0]),                            \
                                              ULONG(sizeof(PropertyTable) / sizeof(PropertyTable[0])), \
                                              PropertyTable,                                       \
                                              0,                                                   \
                                              0,                                                   \
                                              nullptr,                                             \
                                              sizeof(EventTable[0]),                               \
                                              ULONG(sizeof(EventTable) / sizeof(EventTable[0])),   \
                                              EventTable,                                          \
                                              0}

typedef struct {
  ULONG MaxGlobalInstanceCount;
  ULONG MaxFilterInstanceCount;
  ULONG MinFilterInstanceCount;
  const PCAUTOMATION_TABLE* AutomationTable;
  KSPIN_DESCRIPTOR KsPinDescriptor;
} PCPIN_DESCRIPTOR, *PPCPIN_DESCRIPTOR;

typedef struct {
  ULONG Flags;
  const PCAUTOMATION_TABLE* AutomationTable;
  const GUID* Type;
  const GUID* Name;
} PCNODE_DESCRIPTOR, *PPCNODE_DESCRIPTOR;

#define PCFILTER_NODE KSFILTER_NODE
typedef KSTOPOLOGY_CONNECTION PCCONNECTION_DESCRIPTOR, *PPCCONNECTION_DESCRIPTOR;

typedef struct {
  ULONG Version;
  const PCAUTOMATION_TABLE* AutomationTable;
  ULONG PinSize;
  ULONG PinCount;
  const PCPIN_DESCRIPTOR* Pins;
  ULONG NodeSize;
  ULONG NodeCount;
  const PCNODE_DESCRIPTOR* Nodes;
  ULONG ConnectionCount;
  const PCCONNECTION_DESCRIPTOR* Connections;
  ULONG CategoryCount;
  const GUID* Categories;
} PCFILTER_DESCRIPTOR, *PPCFILTER_DESCRIPTOR;

// ---- Miniports ----------------------------------------------------------------------------------------
struct IMiniport : public IUnknown {
  STDMETHOD_(NTSTATUS, GetDescription)(PPCFILTER_DESCRIPTOR* Description) PURE;
  // Output length 0 asks for the size (STATUS_BUFFER_OVERFLOW with the size);
  // a short buffer gives STATUS_BUFFER_TOO_SMALL; no match STATUS_NO_MATCH.
  STDMETHOD_(NTSTATUS, DataRangeIntersection)(ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange,
                                              ULONG OutputBufferLength, PVOID ResultantFormat,
                                              PULONG ResultantFormatLength) PURE;
};
typedef IMiniport* PMINIPORT;

struct IMiniportTopology : public IMiniport {
  STDMETHOD_(NTSTATUS, Init)(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) PURE;
};
typedef IMiniportTopology* PMINIPORTTOPOLOGY;

struct IMiniportWaveCyclicStream : public IUnknown {
  STDMETHOD_(NTSTATUS, SetFormat)(PKSDATAFORMAT DataFormat) PURE;
  // Returns the interval (ms) the stream will actually notify at.
  STDMETHOD_(ULONG, SetNotificationFreq)(ULONG Interval, PULONG FramingSize) PURE;
  STDMETHOD_(NTSTATUS, SetState)(KSSTATE State) PURE;
  // Byte offset of the device in the cyclic buffer.
  STDMETHOD_(NTSTATUS, GetPosition)(PULONG Position) PURE;
  // Bytes in, 100 ns units out.
  STDMETHOD_(NTSTATUS, NormalizePhysicalPosition)(PLONGLONG PhysicalPosition) PURE;
  STDMETHOD_(void, Silence)(PVOID Buffer, ULONG ByteCount) PURE;
};
typedef IMiniportWaveCyclicStream* PMINIPORTWAVECYCLICSTREAM;

struct IMiniportWaveCyclic : public IMiniport {
  STDMETHOD_(NTSTATUS, Init)(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTWAVECYCLIC Port) PURE;
  // Hands out the stream, its DMA channel and its service group, each with a reference.
  STDMETHOD_(NTSTATUS, NewStream)(PMINIPORTWAVECYCLICSTREAM* Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
                                  ULONG Pin, BOOLEAN Capture, PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                                  PSERVICEGROUP* ServiceGroup) PURE;
};
typedef IMiniportWaveCyclic* PMINIPORTWAVECYCLIC;

// ---- Power ----------------------------------------------------------------------------------------------
struct IAdapterPowerManagement : public IUnknown {
  STDMETHOD_(void, PowerChangeState)(POWER_STATE NewState) PURE;
  STDMETHOD_(NTSTATUS, QueryPowerChangeState)(POWER_STATE NewStateQuery) PURE;
  STDMETHOD_(NTSTATUS, QueryDeviceCapabilities)(PDEVICE_CAPABILITIES PowerDeviceCaps) PURE;
};
typedef IAdapterPowerManagement* PADAPTERPOWERMANAGEMENT;

struct IPowerNotify : public IUnknown {
  STDMETHOD_(void, PowerChangeNotify)(POWER_STATE PowerState) PURE;
};
typedef IPowerNotify* PPOWERNOTIFY;

// ---- Calls -----------------------------------------------------------------------------------------------
typedef NTSTATUS (*PCPFNSTARTDEVICE)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList);
// A miniport or adapter factory: the object's IUnknown with one reference.
typedef NTSTATUS (*PFNCREATEINSTANCE)(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN OuterUnknown,
                                      POOL_TYPE PoolType);

// Sets every dispatch routine to PortCls's and AddDevice as the driver's add-device routine.
NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName,
                                   PDRIVER_ADD_DEVICE AddDevice);
// Creates the adapter device on the physical device's stack; StartDevice runs
// when the device starts. MaxObjects limits the subdevices.
NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects, ULONG DeviceExtensionSize);
// PortCls's handling of any request on an adapter device: PnP, power,
// create and close of filters and pins, and the KS requests on them.
NTSTATUS PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);

NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId);
// Makes the port's filter reachable by name through device interfaces of its categories.
NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PWSTR Name, PUNKNOWN Unknown);
NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                      PUNKNOWN ToUnknown, ULONG ToPin);
NTSTATUS PcRegisterAdapterPowerManagement(PUNKNOWN Unknown, PVOID DeviceObject);
NTSTATUS PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN OuterUnknown);
NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                          ACCESS_MASK DesiredAccess, PVOID DeviceObject, PVOID SubDevice,
                          POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions, PULONG Disposition);
// ---- Digital rights of a stream ---------------------------------------------------------------
DEFINE_GUID(IID_IDrmAudioStream, 0x1915C967, 0x3299, 0x48CB, 0xA3, 0xE4, 0x69, 0xFD, 0x1D, 0x1B, 0x30, 0x6E);

typedef struct {
  BOOL CopyProtect;
  ULONG Reserved;
  BOOL DigitalOutputDisable;
} DRMRIGHTS, *PDRMRIGHTS;
typedef const DRMRIGHTS* PCDRMRIGHTS;

typedef struct {
  ULONG Flags;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  PVOID Context;
} DRMFORWARD, *PDRMFORWARD;
typedef const DRMFORWARD* PCDRMFORWARD;

struct IDrmAudioStream : public IUnknown {
  STDMETHOD_(NTSTATUS, SetContentId)(ULONG ContentId, PCDRMRIGHTS DrmRights) PURE;
};
typedef IDrmAudioStream* PDRMAUDIOSTREAM;

// Hands a protected content id on to the device object below; the stand-in
// records the call ("PcForwardContentToDeviceObject <id>") and succeeds.
NTSTATUS PcForwardContentToDeviceObject(ULONG ContentId, PVOID Reserved, PCDRMFORWARD DrmForward);

NTSTATUS PcGetDeviceProperty(PVOID DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength);
// 100 ns units since `Since` (an interrupt time).
ULONGLONG PcGetTimeInterval(ULONGLONG Since);
