// CUsbAudioAdapter: configuration, the IRP and URB pools, synchronous and
// asynchronous URBs, bus time, the chip-family choice and the device model.
// Descriptors come from the device: every length is checked before use.
#include "driver/usb/usb_audio_adapter.h"

#include <usbdlib.h>

#include "driver/core/registry_settings.h"

namespace {

// Each tag is used both when the block is allocated and in FreePools' ExFreePoolWithTag, so list
// heads and entries keep separate tags that must match on free.
constexpr ULONG kIrpListTag = ' PRI';    // "IRP "
constexpr ULONG kIrpEntryTag = '1PRI';   // "IRP1"
constexpr ULONG kUrbListTag = ' BRU';    // "URB "
constexpr ULONG kUrbEntryTag = '1BRU';   // "URB1"
// Ten IRP descriptors and ten URB descriptors are preallocated. Once all ten of a kind are busy,
// AcquireIrp and AcquireUrb return null, so at most ten synchronous requests can be outstanding.
constexpr int kPoolEntries = 10;
// A sentinel for GetDeviceInfo: the capability is asked for only while it holds this value. A
// device that answered this exact value would therefore be asked again on the next call.
constexpr ULONG kCapabilityNotAsked = 0xFFFFFFFF;
// ReadStringUnits never takes more than returned ≤ 104 bytes, so it copies at most (104 − 2) / 2 =
// 51 units; the 52-unit array in ChooseChipFamily always holds them.
constexpr ULONG kStringBufferBytes = 104;
constexpr USHORT kEnglishUs = 0x0409;
// Interface numbers tried when listing the configuration's interfaces; a
// configuration that does not name all of its interfaces below this is refused.
constexpr LONG kInterfaceNumberLimit = 256;
constexpr ULONG kMaxFeatureUnits = 10;
// ExSetTimerResolution counts in 100 ns units, so 20000 requests 2 ms.
constexpr ULONG kTimerResolution2ms = 20000;

// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion here, so the waiting caller still
// owns the IRP and can read its status and then reuse or free it.
NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Frees the copied URB and the IRP of an asynchronous pipe request.
NTSTATUS FreeAsyncRequest(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  // Because the IRP has been freed here, the routine must return STATUS_MORE_PROCESSING_REQUIRED
  // so the I/O manager does not touch it again.
  ExFreePool(context);
  IoFreeIrp(irp);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Lists are singly linked through each entry's Next, with the head kept as a PVOID; a new entry
// goes in front.
template <typename Entry>
void Push(PVOID* head, Entry* entry) {
  entry->Next = static_cast<Entry*>(*head);
  *head = entry;
}

template <typename Entry>
bool Unlink(PVOID* head, Entry* entry) {
  // Walking by pointer-to-link makes removing the first entry the same case as removing an inner
  // one. An entry not on the list gives false and leaves the list as it was.
  for (Entry** link = reinterpret_cast<Entry**>(head); *link != nullptr; link = &(*link)->Next) {
    if (*link == entry) {
      *link = entry->Next;
      entry->Next = nullptr;
      return true;
    }
  }
  return false;
}

// Compares ASCII text with UTF-16 units by widening each char. `count` bounds the read, so "USB"
// against a 2-unit name fails, and empty text always matches.
bool StartsWith(const WCHAR* units, ULONG count, const char* text) {
  ULONG n = 0;
  for (; text[n] != 0; ++n) {
    if (n >= count || units[n] != static_cast<WCHAR>(text[n])) return false;
  }
  return true;
}

// Compares the first three raw unit values; a string with fewer than three units never matches.
bool StartsWithUnits(const WCHAR* units, ULONG count, WCHAR a, WCHAR b, WCHAR c) {
  return count >= 3 && units[0] == a && units[1] == b && units[2] == c;
}

}  // namespace

NTSTATUS CreateUsbAudioAdapter(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, POOL_TYPE PoolType) {
  // On every failure *Unknown is left null.
  if (Unknown == nullptr) return STATUS_INVALID_PARAMETER;
  *Unknown = nullptr;
  auto* adapter = new (PoolType, USB_ADAPTER_POOL_TAG) CUsbAudioAdapter(OuterUnknown);
  if (adapter == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  *Unknown = static_cast<IAdapterCommonUsb*>(adapter);
  adapter->AddRef();
  return STATUS_SUCCESS;
}

CUsbAudioAdapter::CUsbAudioAdapter(PUNKNOWN OuterUnknown)
    : CUnknown(OuterUnknown),
      m_pDeviceObject(nullptr),
      m_pLowerDevice(nullptr),
      m_pRootHub(nullptr),
      m_OsLevel(0),
      m_Identity{},
      m_StackSize(0),
      m_Present(FALSE),
      m_HighSpeed(FALSE),
      m_BusInterfaceHeld(FALSE),
      m_BusInterface{},
      m_pConfiguration(nullptr),
      m_ConfigurationHandle(nullptr),
      m_ControlInterface(0),
      m_pCurrentOutPipe(nullptr),
      m_pIrpFree(nullptr),
      m_pIrpBusy(nullptr),
      m_pUrbFree(nullptr),
      m_pUrbBusy(nullptr),
      m_PoolMutex{},
      m_PoolMutexReady(FALSE),
      m_pModelUnknown(nullptr),
      m_pDeviceModel(nullptr),
      m_pFunctionInfo(nullptr),
      m_pPowerManagement(nullptr),
      m_ChipFamily(UsbChipFamilyNone) {}

CUsbAudioAdapter::~CUsbAudioAdapter() {
  // The model's interfaces are not counted; its own reference goes last.
  m_pDeviceModel = nullptr;
  m_pFunctionInfo = nullptr;
  m_pPowerManagement = nullptr;
  // Released only after the three borrowed pointers above are cleared, so none is left pointing
  // into a freed model.
  if (m_pModelUnknown != nullptr) {
    m_pModelUnknown->NonDelegatingRelease();
    m_pModelUnknown = nullptr;
  }
  if (m_pConfiguration != nullptr) {
    ExFreePool(m_pConfiguration);
    m_pConfiguration = nullptr;
  }
  m_ConfigurationHandle = nullptr;
  // FreePools tolerates the null heads a failed Init leaves behind.
  FreePools();
  // The bus referenced its interface when it handed it out.
  if (m_BusInterfaceHeld && m_BusInterface.InterfaceDereference != nullptr) {
    m_BusInterface.InterfaceDereference(m_BusInterface.BusContext);
  }
  // Cancel only our own request: another driver part may still need it.
  if (m_TimerResolutionRaised) ExSetTimerResolution(0, FALSE);
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  // An unknown iid sets *object to null. The function-info and power-management faces are given
  // out only once Init has taken them from the model. The AddRef counts the caller's reference on
  // whichever object is returned.
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IAdapterCommonUsb)) {
    *object = static_cast<IAdapterCommonUsb*>(this);
  } else if (IsEqualGUID(iid, IID_IUsbAccess)) {
    *object = static_cast<IUsbAccess*>(this);
  } else if (IsEqualGUID(iid, IID_IDeviceFunctionInfo) && m_pFunctionInfo != nullptr) {
    *object = m_pFunctionInfo;
  } else if (IsEqualGUID(iid, IID_IAdapterPowerManagement) && m_pPowerManagement != nullptr) {
    *object = m_pPowerManagement;
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  static_cast<IUnknown*>(*object)->AddRef();
  return STATUS_SUCCESS;
}

// ---- Init ---------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::Init(PRESOURCELIST, PDEVICE_OBJECT DeviceObject, HardwareIds* Ids) {
  PAGED_CODE();
  // Both are dereferenced below.
  if (DeviceObject == nullptr || Ids == nullptr) return STATUS_INVALID_PARAMETER;
  m_OsLevel = OsLevelProbe();
  m_pDeviceObject = DeviceObject;
  // Vendor and device ids are recorded twice; the capability starts at the not-asked sentinel.
  m_Identity = {Ids->VendorId, Ids->DeviceId, Ids->VendorId, Ids->DeviceId, kCapabilityNotAsked};
  m_Present = TRUE;
  AdapterExtension* extension = GetAdapterExtension(DeviceObject);
  m_pLowerDevice = extension->LowerDevice;
  if (m_pLowerDevice == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // The IRPs this adapter allocates need one stack location more than the lower device has, so
  // that the lower device gets a location of its own.
  m_StackSize = static_cast<CCHAR>(m_pLowerDevice->StackSize + 1);

  NTSTATUS status = STATUS_SUCCESS;
  ULONG modelNumber = 0;
  m_pIrpFree = static_cast<ListHead*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ListHead), kIrpListTag));
  m_pIrpBusy = static_cast<ListHead*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ListHead), kIrpListTag));
  m_pUrbFree = static_cast<ListHead*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ListHead), kUrbListTag));
  m_pUrbBusy = static_cast<ListHead*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ListHead), kUrbListTag));
  // Each head that came is empty, so the clean-up of a partial failure walks nothing.
  ListHead* const heads[] = {m_pIrpFree, m_pIrpBusy, m_pUrbFree, m_pUrbBusy};
  for (ListHead* head : heads) {
    if (head != nullptr) head->First = nullptr;
  }
  if (m_pIrpFree == nullptr || m_pIrpBusy == nullptr || m_pUrbFree == nullptr || m_pUrbBusy == nullptr) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  } else {
    // OS levels 1 and 2 take the bus interface, whose QueryBusTime GetCurrentFrame prefers. Other
    // levels walk to the root hub for USBD_QueryBusTime.
    status = (m_OsLevel == 1 || m_OsLevel == 2) ? QueryBusInterface() : FindRootHub();
  }
  // Order matters. ReadDescriptor sends through SubmitUrbSync, which draws IRPs from the pools, so
  // pools come first. SelectConfiguration and ChooseChipFamily both read the m_pConfiguration that
  // ReadDescriptors fills.
  if (NT_SUCCESS(status)) status = AllocatePools();
  if (NT_SUCCESS(status)) status = ReadDescriptors();
  if (NT_SUCCESS(status)) status = SelectConfiguration();
  if (NT_SUCCESS(status)) status = ChooseChipFamily(&modelNumber);
  if (NT_SUCCESS(status)) {
    status = CreateFamilyModel(m_ChipFamily, &m_pModelUnknown);
    // A factory that reports success but yields no object still fails Init.
    if (NT_SUCCESS(status) && m_pModelUnknown == nullptr) status = STATUS_UNSUCCESSFUL;
  }
  if (NT_SUCCESS(status)) {
    PVOID p = nullptr;
    status = m_pModelUnknown->NonDelegatingQueryInterface(IID_IDeviceFunctionInfo, &p);
    m_pFunctionInfo = static_cast<IDeviceFunctionInfo*>(p);
    if (NT_SUCCESS(status) && m_pFunctionInfo == nullptr) status = STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status)) {
      p = nullptr;
      // The status of these two queries is ignored; only a missing device model fails Init.
      m_pModelUnknown->NonDelegatingQueryInterface(IID_IAdapterPowerManagement, &p);
      m_pPowerManagement = static_cast<IAdapterPowerManagement*>(p);
      p = nullptr;
      m_pModelUnknown->NonDelegatingQueryInterface(IID_IDeviceModel, &p);
      m_pDeviceModel = static_cast<IDeviceModel*>(p);
      // The model is called below and through every stream: a null one would be dereferenced.
      if (m_pDeviceModel == nullptr) status = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status)) {
      // Only the path in ChooseChipFamily that sets a model number makes this call.
      if (modelNumber != 0) m_pDeviceModel->SetModelNumber(modelNumber);
      status = m_pDeviceModel->Init(DeviceObject, Ids);
    }
    // The resolution is raised at most once per adapter, and it is raised even if the model's Init
    // fails. The destructor undoes it only through the flag.
    if (!m_TimerResolutionRaised) ExSetTimerResolution(kTimerResolution2ms, TRUE);
    m_TimerResolutionRaised = true;
    // Each pointer taken from the aggregated model counted on this adapter.
    const PVOID kept[] = {m_pFunctionInfo, m_pPowerManagement, m_pDeviceModel};
    // Dropping these counts keeps the adapter from holding itself alive. The pointers stay valid
    // while m_pModelUnknown holds the model.
    for (PVOID pointer : kept) {
      if (pointer != nullptr) Release();
    }
  }
  if (!NT_SUCCESS(status)) {
    DbgPrint("CUsbAudioAdapter::Init failed 0x%08x\n", static_cast<unsigned>(status));
    // A failed Init frees the configuration copy and the pools; FreePools nulls the heads, so the
    // destructor's second call does nothing.
    if (m_pConfiguration != nullptr) {
      ExFreePool(m_pConfiguration);
      m_pConfiguration = nullptr;
    }
    m_ConfigurationHandle = nullptr;
    FreePools();
  }
  return status;
}

NTSTATUS CUsbAudioAdapter::QueryBusInterface() {
  PIRP irp = IoAllocateIrp(m_StackSize, FALSE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // A PnP IRP must start at STATUS_NOT_SUPPORTED, so a stack that handles nothing is read as a
  // refusal.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_PNP;
  stack->MinorFunction = IRP_MN_QUERY_INTERFACE;
  stack->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
  stack->Parameters.QueryInterface.Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
  stack->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
  stack->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&m_BusInterface);
  stack->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
  IoSetCompletionRoutine(irp, SignalEvent, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = CallLowerDriver(irp);
  // The wait happens only for a pending call; otherwise the completion routine has already run and
  // the status is final.
  if (status == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  if (!NT_SUCCESS(status)) return status;
  // The bus has referenced the interface, so the flag is set before the QueryBusTime check. The
  // destructor then dereferences it even when this returns STATUS_NOT_SUPPORTED.
  m_BusInterfaceHeld = TRUE;
  // Every pipe asks the bus for its frame through this routine; a bus without
  // it would have the pipes call a null routine later.
  if (m_BusInterface.QueryBusTime == nullptr) return STATUS_NOT_SUPPORTED;
  // If the bus gives no IsDeviceHighSpeed routine, the device is taken as not high speed.
  m_HighSpeed = m_BusInterface.IsDeviceHighSpeed != nullptr && m_BusInterface.IsDeviceHighSpeed(m_BusInterface.BusContext)
                    ? TRUE
                    : FALSE;
  return STATUS_SUCCESS;
}

// Walks up the device tree to the root hub, whose bus time the old systems give.
NTSTATUS CUsbAudioAdapter::FindRootHub() {
  AdapterExtension* extension = GetAdapterExtension(m_pDeviceObject);
  // The walk starts at the physical device when the extension has one, else at the lower device.
  PDEVICE_OBJECT device = extension->PhysicalDevice ? extension->PhysicalDevice : m_pLowerDevice;
  // Each pass asks for the parent of the device reached so far. The walk stops at the first parent
  // not enumerated by USB, at an unreadable hardware id, or at the root hub. If no parent is
  // found, the starting device itself is kept.
  for (PDEVICE_OBJECT parent = FindParentDevice(device); parent != nullptr; parent = FindParentDevice(device)) {
    device = parent;
    WCHAR enumerator[10] = {};
    ULONG length = 0;
    // The enumerator buffer holds 10 units, so a longer enumerator name fails the call and ends
    // the walk.
    if (!NT_SUCCESS(IoGetDeviceProperty(device, DevicePropertyEnumeratorName, sizeof enumerator, enumerator, &length)) ||
        !StartsWith(enumerator, length / sizeof(WCHAR), "USB")) {
      break;
    }
    WCHAR hardwareId[100] = {};
    if (!NT_SUCCESS(IoGetDeviceProperty(device, DevicePropertyHardwareID, sizeof hardwareId, hardwareId, &length))) {
      break;
    }
    // The whole buffer is upcased, zero fill included, so the compare ignores case.
    for (WCHAR& c : hardwareId) c = RtlUpcaseUnicodeChar(c);
    if (StartsWith(hardwareId, length / sizeof(WCHAR), "USB\\ROOT_HUB")) break;
  }
  m_pRootHub = device;
  ULONG frame = 0;
  // The frame value read here is discarded.
  USBD_QueryBusTime(m_pRootHub, &frame);
  return STATUS_SUCCESS;
}

namespace {

// A synchronous PnP relations query; null on any failure.
PDEVICE_RELATIONS QueryRelations(PDEVICE_OBJECT target, DEVICE_RELATION_TYPE type, bool* failed) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, target, nullptr, 0, nullptr, &done, &iosb);
  if (irp == nullptr) {
    *failed = true;
    return nullptr;
  }
  // Preset for the same reason as in QueryBusInterface.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MinorFunction = IRP_MN_QUERY_DEVICE_RELATIONS;
  stack->Parameters.QueryDeviceRelations.Type = type;
  NTSTATUS status = IoCallDriver(target, irp);
  // On a synchronous return, status is the call's own result. On success, Information holds a
  // relations buffer that the caller frees with FreeRelations.
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  }
  // `failed` is only ever set, never cleared, so the caller's flag collects any failure across
  // several queries.
  if (!NT_SUCCESS(status)) {
    *failed = true;
    return nullptr;
  }
  return reinterpret_cast<PDEVICE_RELATIONS>(iosb.Information);
}

void FreeRelations(PDEVICE_RELATIONS relations) {
  if (relations == nullptr) return;
  // Each object in the relations list is dereferenced before the list itself is freed.
  for (ULONG i = 0; i < relations->Count; ++i) ObDereferenceObject(relations->Objects[i]);
  ExFreePool(relations);
}

}  // namespace

PDEVICE_OBJECT CUsbAudioAdapter::FindParentDevice(PDEVICE_OBJECT PhysicalDevice) {
  PDEVICE_OBJECT parent = nullptr;
  bool failed = false;
  // Searches the other devices of the driver that owns PhysicalDevice for the one whose stack
  // lists PhysicalDevice among its bus relations. Any failed query ends the search with no parent.
  for (PDEVICE_OBJECT d = PhysicalDevice->DriverObject->DeviceObject; d != nullptr && !failed && parent == nullptr;
       d = d->NextDevice) {
    if (d == PhysicalDevice) continue;
    PDEVICE_RELATIONS self = QueryRelations(d, TargetDeviceRelation, &failed);
    // A device whose target relation names itself is a physical device object; it is skipped, and
    // only the stacks above the others are asked for children.
    const bool isPhysical = self != nullptr && self->Count > 0 && self->Objects[0] == d;
    FreeRelations(self);
    if (failed || isPhysical) continue;
    // IoGetAttachedDeviceReference returns the top of the stack with a reference, which is dropped
    // at the end of the pass.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(d);
    PDEVICE_RELATIONS children = QueryRelations(top, BusRelations, &failed);
    bool found = false;
    for (ULONG i = 0; children != nullptr && i < children->Count; ++i) found |= children->Objects[i] == PhysicalDevice;
    FreeRelations(children);
    if (found && !failed) {
      PDEVICE_RELATIONS target = QueryRelations(top, TargetDeviceRelation, &failed);
      // The parent is the physical device object at the bottom of the matching stack, taken from
      // its target relation.
      if (target != nullptr && target->Count > 0) parent = target->Objects[0];
      FreeRelations(target);
    }
    ObDereferenceObject(top);
  }
  return parent;
}

NTSTATUS CUsbAudioAdapter::AllocatePools() {
  // The mutex is set up before any entry exists, and m_PoolMutexReady tells Acquire and Release
  // that it can be waited on.
  KeInitializeMutex(&m_PoolMutex, 0);
  m_PoolMutexReady = TRUE;
  for (int i = 0; i < kPoolEntries; ++i) {
    auto* irpEntry = static_cast<IrpDescriptor*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IrpDescriptor), kIrpEntryTag));
    if (irpEntry == nullptr) return STATUS_UNSUCCESSFUL;
    RtlZeroMemory(irpEntry, sizeof *irpEntry);
    irpEntry->Irp = IoAllocateIrp(m_StackSize, FALSE);
    KeInitializeEvent(&irpEntry->Event, SynchronizationEvent, FALSE);
    // The entry is pushed before its IRP is checked, so a half-built entry is still on the free
    // list for FreePools to free.
    Push(&m_pIrpFree->First, irpEntry);
    if (irpEntry->Irp == nullptr) return STATUS_UNSUCCESSFUL;
    auto* urbEntry = static_cast<UrbDescriptor*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(UrbDescriptor), kUrbEntryTag));
    if (urbEntry == nullptr) return STATUS_UNSUCCESSFUL;
    RtlZeroMemory(urbEntry, sizeof *urbEntry);
    urbEntry->Urb = static_cast<PURB>(ExAllocatePool(NonPagedPool, USB_CONTROL_URB_SIZE));
    Push(&m_pUrbFree->First, urbEntry);
    if (urbEntry->Urb == nullptr) return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

// Both free and busy entries are freed, so no pool request may still be outstanding when this
// runs.
void CUsbAudioAdapter::FreePools() {
  ListHead* const irpLists[] = {m_pIrpFree, m_pIrpBusy};
  for (ListHead* head : irpLists) {
    while (head != nullptr && head->First != nullptr) {
      auto* e = static_cast<IrpDescriptor*>(head->First);
      head->First = e->Next;
      if (e->Irp != nullptr) IoFreeIrp(e->Irp);
      ExFreePoolWithTag(e, kIrpEntryTag);
    }
  }
  ListHead* const urbLists[] = {m_pUrbFree, m_pUrbBusy};
  for (ListHead* head : urbLists) {
    while (head != nullptr && head->First != nullptr) {
      auto* e = static_cast<UrbDescriptor*>(head->First);
      head->First = e->Next;
      if (e->Urb != nullptr) ExFreePool(e->Urb);
      ExFreePoolWithTag(e, kUrbEntryTag);
    }
  }
  if (m_pIrpFree) ExFreePoolWithTag(m_pIrpFree, kIrpListTag);
  if (m_pIrpBusy) ExFreePoolWithTag(m_pIrpBusy, kIrpListTag);
  if (m_pUrbFree) ExFreePoolWithTag(m_pUrbFree, kUrbListTag);
  if (m_pUrbBusy) ExFreePoolWithTag(m_pUrbBusy, kUrbListTag);
  // The heads are nulled so a second call, from the destructor after a failed Init, does nothing.
  m_pIrpFree = m_pIrpBusy = m_pUrbFree = m_pUrbBusy = nullptr;
}

NTSTATUS CUsbAudioAdapter::ReadDescriptor(UCHAR Type, UCHAR Index, USHORT Language, PVOID Buffer, ULONG Length,
                                          PULONG Returned) {
  // This URB is allocated here rather than taken from the pool and is freed before return.
  auto* urb = static_cast<PURB>(ExAllocatePool(NonPagedPool, USB_CONTROL_URB_SIZE));
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(urb, USB_CONTROL_URB_SIZE);
  UsbBuildGetDescriptorRequest(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), Type, Index, Language, Buffer,
                               nullptr, Length, nullptr);
  NTSTATUS status = SubmitUrbSync(urb);
  if (Returned != nullptr) {
    *Returned = NT_SUCCESS(status) ? urb->UrbControlDescriptorRequest.TransferBufferLength : 0;
  }
  ExFreePool(urb);
  return status;
}

NTSTATUS CUsbAudioAdapter::ReadDescriptors() {
  auto* device = static_cast<PUSB_DEVICE_DESCRIPTOR>(ExAllocatePool(NonPagedPool, sizeof(USB_DEVICE_DESCRIPTOR)));
  if (device == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Only the status of this read counts; the descriptor itself is discarded.
  NTSTATUS status =
      ReadDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, device, sizeof(USB_DEVICE_DESCRIPTOR), nullptr);
  ExFreePool(device);
  if (!NT_SUCCESS(status)) return status;

  USB_CONFIGURATION_DESCRIPTOR header = {};
  ULONG returned = 0;
  // The header alone is read first, only to learn wTotalLength.
  status = ReadDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, &header, sizeof header, &returned);
  if (!NT_SUCCESS(status)) return status;
  // The total length sizes an allocation and every later walk: it must at
  // least hold the header, and the whole descriptor must say the same.
  const ULONG total = header.wTotalLength;
  // A configuration descriptor header is 9 bytes under the USB standard, so for example a
  // wTotalLength of 5 is refused before it can size the buffer.
  if (returned < sizeof header || header.bLength < sizeof header ||
      header.bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE || total < sizeof header) {
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  m_pConfiguration = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(ExAllocatePool(NonPagedPool, total));
  if (m_pConfiguration == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(m_pConfiguration, total);
  status = ReadDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, m_pConfiguration, total, &returned);
  // The second read must match the first exactly; a device whose answer changes between reads is
  // refused. The buffer is kept on failure and freed by Init's failure path.
  if (NT_SUCCESS(status) && (returned != total || m_pConfiguration->wTotalLength != total ||
                             m_pConfiguration->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE)) {
    status = STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  return status;
}

NTSTATUS CUsbAudioAdapter::SelectConfiguration() {
  const ULONG count = m_pConfiguration->bNumInterfaces;
  // The selection reads the first entry's interface: an empty list has none.
  if (count == 0) return STATUS_DEVICE_CONFIGURATION_ERROR;
  // The extra zeroed entry ends the list for USBD_CreateConfigurationRequestEx.
  const SIZE_T listBytes = (count + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY);
  auto* list = static_cast<PUSBD_INTERFACE_LIST_ENTRY>(ExAllocatePool(NonPagedPool, listBytes));
  if (list == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(list, listBytes);
  ULONG found = 0;
  // Interface numbers 0 to 255 are tried at alternate setting 0. For example, with bNumInterfaces
  // 2 and interfaces numbered 0 and 3, the loop ends after number 3.
  for (LONG number = 0; found < count && number < kInterfaceNumberLimit; ++number) {
    PUSB_INTERFACE_DESCRIPTOR d =
        USBD_ParseConfigurationDescriptorEx(m_pConfiguration, m_pConfiguration, number, 0, -1, -1, -1);
    if (d == nullptr) continue;
    list[found++].InterfaceDescriptor = d;
    if (d->bInterfaceClass == USB_DEVICE_CLASS_AUDIO && d->bInterfaceSubClass == USB_AUDIO_SUBCLASS_AUDIOCONTROL) {
      // If several audio-control interfaces are found, the last one wins.
      m_ControlInterface = d->bInterfaceNumber;
    }
  }
  NTSTATUS status = STATUS_SUCCESS;
  if (found < count) {
    status = STATUS_DEVICE_CONFIGURATION_ERROR;
  } else {
    PURB urb = USBD_CreateConfigurationRequestEx(m_pConfiguration, list);
    if (urb == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      // Once the request is built, each list entry's Interface points into the URB; only the first
      // interface's pipes get the default transfer size here.
      PUSBD_INTERFACE_INFORMATION first = list[0].Interface;
      for (ULONG p = 0; p < first->NumberOfPipes; ++p) {
        first->Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        first->Pipes[p].PipeFlags = 0;
        first->Pipes[p].PipeHandle = nullptr;
      }
      status = SubmitUrbSync(urb);
      // The handle is kept for BuildSelectInterface.
      if (NT_SUCCESS(status)) m_ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
      ExFreePool(urb);
    }
  }
  ExFreePool(list);
  return status;
}

NTSTATUS CUsbAudioAdapter::ReadStringUnits(UCHAR Index, PWCHAR Units, PULONG Count) {
  *Count = 0;
  auto* buffer = static_cast<PUCHAR>(ExAllocatePool(NonPagedPool, kStringBufferBytes));
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Zeroed, and read only as far as both the device's answer and bLength reach.
  RtlZeroMemory(buffer, kStringBufferBytes);
  ULONG returned = 0;
  NTSTATUS status = ReadDescriptor(USB_STRING_DESCRIPTOR_TYPE, Index, kEnglishUs, buffer, kStringBufferBytes, &returned);
  if (NT_SUCCESS(status) && returned >= 2 && buffer[1] == USB_STRING_DESCRIPTOR_TYPE) {
    // The unit count follows the smaller of bLength and the bytes returned. For example, bLength
    // 18 with 104 returned gives 8 units, while bLength 200 gives (104 − 2) / 2 = 51 units.
    const ULONG length = buffer[0] < returned ? buffer[0] : returned;
    *Count = length >= 2 ? (length - 2) / sizeof(WCHAR) : 0;
    // The copied units carry no terminator; callers go by *Count.
    RtlCopyMemory(Units, buffer + 2, *Count * sizeof(WCHAR));
  }
  ExFreePool(buffer);
  return status;
}

NTSTATUS CUsbAudioAdapter::FindFeatureUnits(PULONG Ids, PULONG Count) {
  *Count = 0;
  if (m_pConfiguration == nullptr) return STATUS_UNSUCCESSFUL;
  const auto* bytes = reinterpret_cast<const UCHAR*>(m_pConfiguration);
  const ULONG total = m_pConfiguration->wTotalLength;
  // The walk starts at offset 0, so the configuration header itself counts as the first
  // descriptor.
  for (ULONG offset = 0; offset + 2 <= total;) {
    const UCHAR length = bytes[offset];
    // A descriptor shorter than its header or running past the end ends the walk.
    if (length < 2 || length > total - offset) break;
    // Byte 2 is the descriptor subtype and byte 3 the unit id, which is why at least 4 bytes are
    // required.
    if (length >= 4 && bytes[offset + 1] == USB_AUDIO_CS_INTERFACE && bytes[offset + 2] == USB_AUDIO_AC_FEATURE_UNIT) {
      // An eleventh unit returns an error, with the first ten ids already stored and *Count at 10.
      if (*Count >= kMaxFeatureUnits) return STATUS_INSUFFICIENT_RESOURCES;
      Ids[(*Count)++] = bytes[offset + 3];
    }
    offset += length;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioAdapter::ChooseChipFamily(PULONG ModelNumber) {
  *ModelNumber = 0;
  m_ChipFamily = UsbChipFamilyNone;
  WCHAR units[kStringBufferBytes / sizeof(WCHAR)] = {};
  ULONG count = 0;
  // String index 80 is tried only when reading index 50 fails. A readable index-50 string that
  // matches nothing goes straight to the length table below.
  if (NT_SUCCESS(ReadStringUnits(50, units, &count))) {
    if (StartsWithUnits(units, count, 10, 33, 89) || StartsWithUnits(units, count, 13, 6, 80)) {
      m_ChipFamily = UsbChipFamily9126;
    } else if (StartsWithUnits(units, count, 11, 5, 80)) {
      m_ChipFamily = UsbChipFamilyR307B;
    } else if (StartsWith(units, count, "7341") || StartsWith(units, count, "7352") || StartsWith(units, count, "7365")) {
      m_ChipFamily = UsbChipFamilyR584;
    }
  } else if (NT_SUCCESS(ReadStringUnits(80, units, &count))) {
    if (StartsWith(units, count, "9112")) {
      m_ChipFamily = UsbChipFamily9112;
    } else if (StartsWith(units, count, "9145")) {
      m_ChipFamily = UsbChipFamily9145;
    } else if (StartsWith(units, count, "9152")) {
      m_ChipFamily = UsbChipFamilyR326;
      *ModelNumber = 9152;
    }
  }
  // With no family known from the strings, the configuration's total length chooses it.
  if (m_ChipFamily == UsbChipFamilyNone) {
    ULONG ids[kMaxFeatureUnits] = {};
    ULONG units_ = 0;
    FindFeatureUnits(ids, &units_);  // more than ten units: the count of ten decides
    switch (m_pConfiguration->wTotalLength) {
      case 110:
        m_ChipFamily = UsbChipFamilyR318;
        break;
      case 113:
      case 199:
      case 228:
        m_ChipFamily = UsbChipFamilyR326;
        break;
      case 116:
        // A total length of 116 is split by feature units: exactly one unit with id 9 picks one
        // family, and anything else picks the other.
        m_ChipFamily = units_ == 1 && ids[0] == 9 ? UsbChipFamily9133 : UsbChipFamily9471;
        break;
      case 119:
      case 315:
        m_ChipFamily = UsbChipFamilyR307;
        break;
      default:
        DbgPrint("CUsbAudioAdapter: no chip family for configuration length %u\n", m_pConfiguration->wTotalLength);
        // A length not in the table fails Init.
        return STATUS_UNSUCCESSFUL;
    }
  }
  DbgPrint("CUsbAudioAdapter: chip family %s\n", GetChipFamilyName(m_ChipFamily));
  return STATUS_SUCCESS;
}

NTSTATUS CUsbAudioAdapter::CreateFamilyModel(UsbChipFamily Family, PNONDELEGATINGUNKNOWN* Model) {
  PDEVICE_MODEL_FACTORY factory = GetChipFamilyFactory(Family);
  // A family without a factory fails Init.
  if (factory == nullptr) {
    DbgPrint("CUsbAudioAdapter: chip family %s is not supported by this driver\n", GetChipFamilyName(Family));
    return STATUS_UNSUCCESSFUL;
  }
  // The adapter is passed as the model's outer unknown, which is why Init drops the counts its
  // queries add.
  return factory(static_cast<IAdapterCommonUsb*>(this), Model);
}

// ---- IAdapterCommonUsb --------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) {
  // Before Init, or after a failed Init, there is no model, so the request fails.
  if (m_pDeviceModel == nullptr) return STATUS_UNSUCCESSFUL;
  return m_pDeviceModel->OpenStream(Request, Stream);
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::GetDeviceInfo(UsbDeviceInfo* Info) {
  if (Info == nullptr) return STATUS_INVALID_PARAMETER;
  // The capability is asked for once and then cached whatever the command returns. A failed
  // command that writes nothing leaves 0.
  if (m_Identity.Capability == kCapabilityNotAsked && m_pFunctionInfo != nullptr) {
    ULONG capability = 0;
    m_pFunctionInfo->SendPrivateCommand(PRIVATE_COMMAND_CAPABILITY, &capability);
    m_Identity.Capability = capability;
  }
  *Info = m_Identity;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::DeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (m_pDeviceModel == nullptr) return STATUS_NOT_IMPLEMENTED;
  return m_pDeviceModel->DeviceControl(DeviceObject, Irp);
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::GetMaxFeatureUnits(PULONG Count) {
  if (Count == nullptr) return STATUS_UNSUCCESSFUL;
  *Count = kMaxFeatureUnits;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::GetReserved(PULONGLONG Value) {
  if (Value != nullptr) *Value = 0;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::IsHighSpeed(PBOOLEAN HighSpeed) {
  if (HighSpeed != nullptr) *HighSpeed = m_HighSpeed;
  return STATUS_SUCCESS;
}

// ---- Pools --------------------------------------------------------------------------------------

STDMETHODIMP_(UrbDescriptor*) CUsbAudioAdapter::AcquireUrb() {
  // Returns null before AllocatePools has run. The infinite wait on the mutex means callers must
  // run at an IRQL where waiting is allowed.
  if (!m_PoolMutexReady || m_pUrbFree == nullptr) return nullptr;
  KeWaitForSingleObject(&m_PoolMutex, Executive, KernelMode, FALSE, nullptr);
  auto* e = static_cast<UrbDescriptor*>(m_pUrbFree->First);
  if (e != nullptr) {
    m_pUrbFree->First = e->Next;
    // The entry moves to the busy list so that ReleaseUrb can verify it came from there.
    Push(&m_pUrbBusy->First, e);
  }
  KeReleaseMutex(&m_PoolMutex, FALSE);
  return e;
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::ReleaseUrb(UrbDescriptor* Descriptor) {
  if (Descriptor == nullptr || m_pUrbFree == nullptr) return STATUS_SUCCESS;
  KeWaitForSingleObject(&m_PoolMutex, Executive, KernelMode, FALSE, nullptr);
  // Only a descriptor taken from the busy list goes back: releasing one twice
  // would link it into the free list twice and loop the list.
  if (Unlink(&m_pUrbBusy->First, Descriptor)) Push(&m_pUrbFree->First, Descriptor);
  KeReleaseMutex(&m_PoolMutex, FALSE);
  return STATUS_SUCCESS;
}

void CUsbAudioAdapter::ReinitializeIrp(PIRP Irp) {
  // IoInitializeIrp zeroes the IRP, AllocationFlags included. Saving and restoring them keeps the
  // IRP freeable the way it was allocated.
  const UCHAR allocationFlags = Irp->AllocationFlags;
  IoInitializeIrp(Irp, IoSizeOfIrp(m_StackSize), m_StackSize);
  Irp->AllocationFlags = allocationFlags;
}

STDMETHODIMP_(IrpDescriptor*) CUsbAudioAdapter::AcquireIrp() {
  if (!m_PoolMutexReady || m_pIrpFree == nullptr) return nullptr;
  KeWaitForSingleObject(&m_PoolMutex, Executive, KernelMode, FALSE, nullptr);
  auto* e = static_cast<IrpDescriptor*>(m_pIrpFree->First);
  if (e != nullptr) {
    m_pIrpFree->First = e->Next;
    Push(&m_pIrpBusy->First, e);
  }
  KeReleaseMutex(&m_PoolMutex, FALSE);
  if (e != nullptr) {
    // The reset happens outside the mutex; the entry is already on the busy list, so no other
    // caller can take it.
    ReinitializeIrp(e->Irp);
    KeClearEvent(&e->Event);
  }
  return e;
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::ReleaseIrp(IrpDescriptor* Descriptor) {
  if (Descriptor == nullptr || m_pIrpFree == nullptr) return STATUS_SUCCESS;
  // The event is cleared before the entry goes back, so a later waiter never sees a stale signal.
  KeClearEvent(&Descriptor->Event);
  KeWaitForSingleObject(&m_PoolMutex, Executive, KernelMode, FALSE, nullptr);
  // As ReleaseUrb: a second release must not loop the free list.
  if (Unlink(&m_pIrpBusy->First, Descriptor)) Push(&m_pIrpFree->First, Descriptor);
  KeReleaseMutex(&m_PoolMutex, FALSE);
  return STATUS_SUCCESS;
}

// ---- Requests -----------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::SetPresent(BOOLEAN Present) {
  m_Present = Present;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::CallLowerDriver(PIRP Irp) { return IofCallDriver(m_pLowerDevice, Irp); }

NTSTATUS CUsbAudioAdapter::WaitForIrp(IrpDescriptor* Descriptor, NTSTATUS SendStatus) {
  // STATUS_PENDING is a success code, so a pending call waits here; an error return means the IRP
  // has already completed.
  if (NT_SUCCESS(SendStatus)) KeWaitForSingleObject(&Descriptor->Event, Executive, KernelMode, FALSE, nullptr);
  return Descriptor->Irp->IoStatus.Status;
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::SubmitUrbSync(PURB Urb) {
  PAGED_CODE();
  // Once the device is marked absent, every synchronous request fails at once until SetPresent
  // restores the flag.
  if (!m_Present) return STATUS_DEVICE_NOT_CONNECTED;
  IrpDescriptor* d = AcquireIrp();
  if (d == nullptr) return STATUS_UNSUCCESSFUL;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(d->Irp);
  stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  stack->Parameters.Others.Argument1 = Urb;
  IoSetCompletionRoutine(d->Irp, SignalEvent, &d->Event, TRUE, TRUE, TRUE);
  NTSTATUS status = WaitForIrp(d, CallLowerDriver(d->Irp));
  if (NT_SUCCESS(status) || status == STATUS_DEVICE_NOT_CONNECTED) {
    if (status == STATUS_DEVICE_NOT_CONNECTED) m_Present = FALSE;
    ReleaseIrp(d);
    return status;
  }
  // Any other failure: a stall leaves the port connected, a vanished device does not.
  ReinitializeIrp(d->Irp);
  KeClearEvent(&d->Event);
  ULONG portStatus = 0;
  stack = IoGetNextIrpStackLocation(d->Irp);
  stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_GET_PORT_STATUS;
  stack->Parameters.Others.Argument1 = &portStatus;
  IoSetCompletionRoutine(d->Irp, SignalEvent, &d->Event, TRUE, TRUE, TRUE);
  const NTSTATUS portResult = WaitForIrp(d, CallLowerDriver(d->Irp));
  ReleaseIrp(d);
  // A port-status query that fails, or a port not connected, marks the device absent.
  if (!NT_SUCCESS(portResult) || !(portStatus & USBD_PORT_CONNECTED)) {
    m_Present = FALSE;
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  // While the port is still connected, the caller gets the original failure status.
  return status;
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::SubmitPipeUrbAsync(PURB Urb) {
  if (Urb == nullptr) return STATUS_INVALID_PARAMETER;
  PIRP irp = IoAllocateIrp(m_StackSize, FALSE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // The URB is copied so the caller's buffer may go away at once. Only a pipe request's worth of
  // bytes is copied, which is the size BuildResetPipe and BuildAbortPipe fill.
  auto* copy = static_cast<PURB>(ExAllocatePool(NonPagedPool, sizeof(struct _URB_PIPE_REQUEST)));
  if (copy == nullptr) {
    IoFreeIrp(irp);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlCopyMemory(copy, Urb, sizeof(struct _URB_PIPE_REQUEST));
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  stack->Parameters.Others.Argument1 = copy;
  IoSetCompletionRoutine(irp, FreeAsyncRequest, copy, TRUE, TRUE, TRUE);
  // The completion routine frees both the copy and the IRP whatever the outcome; the caller gets
  // only the lower driver's return status.
  return CallLowerDriver(irp);
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::BuildSelectInterface(PUSB_INTERFACE_DESCRIPTOR Interface, ULONG UrbSize,
                                                               PURB Urb) {
  if (Interface == nullptr || Urb == nullptr) return STATUS_INVALID_PARAMETER;
  // The endpoint count comes from the device: the caller's buffer must hold every pipe record.
  if (UrbSize < GET_SELECT_INTERFACE_REQUEST_SIZE(Interface->bNumEndpoints) || UrbSize > 0xFFFF) {
    return STATUS_INVALID_PARAMETER;
  }
  RtlZeroMemory(Urb, UrbSize);
  auto& si = Urb->UrbSelectInterface;
  si.Hdr.Length = static_cast<USHORT>(UrbSize);
  si.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
  si.ConfigurationHandle = m_ConfigurationHandle;
  si.Interface.InterfaceNumber = Interface->bInterfaceNumber;
  si.Interface.AlternateSetting = Interface->bAlternateSetting;
  si.Interface.Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(Interface->bNumEndpoints));
  for (ULONG p = 0; p < Interface->bNumEndpoints; ++p) {
    si.Interface.Pipes[p].MaximumTransferSize = 192000;
    si.Interface.Pipes[p].PipeFlags = 0;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::BuildResetPipe(PUSBD_PIPE_INFORMATION Pipe, PURB Urb) {
  if (Pipe == nullptr || Urb == nullptr) return STATUS_INVALID_PARAMETER;
  // The URB is zeroed first so no field from an earlier use is left over.
  RtlZeroMemory(Urb, sizeof(struct _URB_PIPE_REQUEST));
  Urb->UrbPipeRequest.Hdr.Length = sizeof(struct _URB_PIPE_REQUEST);
  Urb->UrbPipeRequest.Hdr.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
  Urb->UrbPipeRequest.PipeHandle = Pipe->PipeHandle;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::BuildAbortPipe(PUSBD_PIPE_INFORMATION Pipe, PURB Urb) {
  if (Pipe == nullptr || Urb == nullptr) return STATUS_INVALID_PARAMETER;
  RtlZeroMemory(Urb, sizeof(struct _URB_PIPE_REQUEST));
  Urb->UrbPipeRequest.Hdr.Length = sizeof(struct _URB_PIPE_REQUEST);
  Urb->UrbPipeRequest.Hdr.Function = URB_FUNCTION_ABORT_PIPE;
  Urb->UrbPipeRequest.PipeHandle = Pipe->PipeHandle;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::GetCurrentFrame(PULONG Frame) {
  // A null Frame is ignored. With neither the bus routine nor a root hub, *Frame is left
  // unchanged.
  if (Frame == nullptr) return STATUS_SUCCESS;
  if (m_BusInterface.QueryBusTime != nullptr) {
    m_BusInterface.QueryBusTime(m_BusInterface.BusContext, Frame);
  } else if (m_pRootHub != nullptr) {
    USBD_QueryBusTime(m_pRootHub, Frame);
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbAudioAdapter::SetCurrentOutPipe(PUSBD_PIPE_INFORMATION Pipe) {
  // The pointer is stored as given; the caller must keep the pipe information valid while it is
  // set.
  m_pCurrentOutPipe = Pipe;
  return STATUS_SUCCESS;
}
