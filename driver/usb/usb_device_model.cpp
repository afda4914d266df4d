// CUsbDeviceModel: the common initialisation, key and control lists, the
// connector table behind private ids 42-44, port reset and power handling.
#include "driver/usb/usb_device_model.h"

#include <usbioctl.h>

#include "driver/core/registry_settings.h"

namespace {

constexpr ULONG kTimerResolution2ms = 20000;

NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

void PutWord(PUCHAR& p, ULONG v) {
  RtlCopyMemory(p, &v, sizeof v);
  p += sizeof v;
}

ULONG GetWord(PVOID buffer, ULONG index) {
  ULONG v = 0;
  RtlCopyMemory(&v, static_cast<PUCHAR>(buffer) + index * sizeof(ULONG), sizeof v);
  return v;
}

}  // namespace

CUsbDeviceModel::CUsbDeviceModel(PUNKNOWN OuterUnknown, ULONG PoolTag)
    : CUnknown(OuterUnknown),
      m_pAdapter(nullptr),
      m_pDeviceObject(nullptr),
      m_PoolTag(PoolTag),
      m_PowerState(PowerDeviceUnspecified),
      m_FunctionCount(1),
      m_Capability(0),
      m_FunctionInfo{},
      m_Connectors{},
      m_RestoreRegisterWhenError(FALSE),
      m_MuteIndicator(MuteIndicatorNone),
      m_pKeys{},
      m_pControls{},
      m_pPrivateParameters{} {}

CUsbDeviceModel::~CUsbDeviceModel() {
  FreeLists();
  for (IParameterBlock*& p : m_pPrivateParameters) {
    if (p != nullptr) p->Release();
    p = nullptr;
  }
}

STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDeviceModel)) {
    *object = static_cast<IDeviceModel*>(this);
  } else if (IsEqualGUID(iid, IID_IAdapterPowerManagement)) {
    *object = static_cast<IAdapterPowerManagement*>(this);
  } else if (IsEqualGUID(iid, IID_IDeviceFunctionInfo)) {
    *object = static_cast<IDeviceFunctionInfo*>(this);
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  // Through the outer unknown: the reference counts on the adapter.
  static_cast<IUnknown*>(*object)->AddRef();
  return STATUS_SUCCESS;
}

void CUsbDeviceModel::FreeLists() {
  for (ULONG f = 0; f < USB_MODEL_FUNCTIONS; ++f) {
    for (ListHead*& head : m_pKeys[f]) {
      while (head != nullptr && head->First != nullptr) {
        auto* e = static_cast<KeyEntry*>(head->First);
        head->First = e->Next;
        ExFreePoolWithTag(e, m_PoolTag);
      }
      if (head != nullptr) ExFreePoolWithTag(head, USB_MODEL_LIST_TAG);
      head = nullptr;
    }
    ListHead*& controls = m_pControls[f];
    while (controls != nullptr && controls->First != nullptr) {
      auto* c = static_cast<CUsbControl*>(controls->First);
      controls->First = c->m_pNextControl;
      c->m_pNextControl = nullptr;
      c->Release();
    }
    if (controls != nullptr) ExFreePoolWithTag(controls, USB_MODEL_LIST_TAG);
    controls = nullptr;
  }
}

// ---- Init ------------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::Init(PDEVICE_OBJECT DeviceObject, HardwareIds*) {
  PAGED_CODE();
  m_pDeviceObject = DeviceObject;
  m_PowerState = PowerDeviceD0;
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG f = 0; f < USB_MODEL_FUNCTIONS && NT_SUCCESS(status); ++f) {
    ListHead** heads[] = {&m_pKeys[f][FirstKeys], &m_pKeys[f][SecondKeys], &m_pControls[f]};
    for (ListHead** head : heads) {
      *head = static_cast<ListHead*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ListHead), USB_MODEL_LIST_TAG));
      if (*head == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        break;
      }
      (*head)->First = nullptr;
    }
  }
  if (NT_SUCCESS(status)) {
    // The adapter is this object's outer object; holding it counted would keep both alive.
    PVOID p = nullptr;
    status = GetOuterUnknown()->QueryInterface(IID_IUnknown, &p);
    if (NT_SUCCESS(status)) {
      m_pAdapter = static_cast<PUNKNOWN>(p);
      m_pAdapter->Release();
    }
  }
  if (NT_SUCCESS(status)) status = ChipFamilyInit();
  if (NT_SUCCESS(status)) {
    ULONG muteSpdif = 0;
    RegistryBinaryValue(DeviceObject, REGISTRY_OPERATION_READ, &muteSpdif, sizeof muteSpdif, u"MasterMuteSpdif");
    if (muteSpdif != 0) {
      for (DeviceFunctionInfo& info : m_FunctionInfo) info.Words[1] |= FUNCTION_WORD1_MUTE_SPDIF;
    }
    ULONG restore = 0;
    RegistryBinaryValue(DeviceObject, REGISTRY_OPERATION_READ, &restore, sizeof restore, u"RestoreRegisterWhenError");
    m_RestoreRegisterWhenError = restore != 0;
    status = NewStream();
  }
  if (NT_SUCCESS(status)) status = RestoreRegisters();
  if (NT_SUCCESS(status)) status = RestoreControls();
  if (!NT_SUCCESS(status)) FreeLists();
  return status;
}

NTSTATUS CUsbDeviceModel::RestoreControls() {
  for (ULONG f = 0; f < USB_MODEL_FUNCTIONS; ++f) {
    for (CUsbControl* c = FirstControl(f); c != nullptr; c = c->m_pNextControl) {
      const NTSTATUS status = c->Restore();
      if (!NT_SUCCESS(status)) return status;
    }
  }
  return STATUS_SUCCESS;
}

// ---- Lists -----------------------------------------------------------------------------------

ULONG CUsbDeviceModel::ReadSetting(PCWSTR Name, ULONG Default) {
  ULONG value = Default;
  RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_READ, nullptr, Name, REG_BINARY, &value, sizeof value);
  return value;
}

bool CUsbDeviceModel::ReadSettingIfPresent(PCWSTR Name, ULONG* Value) {
  ULONG v = *Value;
  if (!NT_SUCCESS(RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_READ, nullptr, Name, REG_BINARY, &v, sizeof v))) {
    return false;
  }
  *Value = v;
  return true;
}

void CUsbDeviceModel::WriteSetting(PCWSTR Name, ULONG Value) {
  RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_WRITE, nullptr, Name, REG_BINARY, &Value, sizeof Value);
}

void CUsbDeviceModel::SeedKaraokeSettings(bool Capture) {
  ULONG karaoke = 1;
  if (!ReadSettingIfPresent(u"KaraokeSupport", &karaoke)) {
    karaoke = 1;
    if (Capture) WriteSetting(u"KaraokeSupport", 1);
  }
  ULONG magic = 1;
  if (!ReadSettingIfPresent(u"MagicVoiceSupport", &magic) && karaoke == 1 && Capture) {
    WriteSetting(u"MagicVoiceSupport", 1);
  }
}

bool CUsbDeviceModel::StartMuteIndicator() {
  ULONG masterMute = 0;
  if (!ReadSettingIfPresent(u"MasterMute", &masterMute)) ReadSettingIfPresent(u"MasterMuteL", &masterMute);
  if (ReadSetting(u"NeedMuteLED", 0) != 0) m_MuteIndicator = MuteIndicatorNormal;
  if (ReadSetting(u"ReverseMuteLED", 0) != 0) m_MuteIndicator = MuteIndicatorInverted;
  SetMuteIndicator((masterMute & 0xFF) != 0);
  return ReadSetting(u"SetGPIO0ToHighWhenDriverInit", 0) != 0 && m_MuteIndicator == MuteIndicatorNone;
}

NTSTATUS CUsbDeviceModel::CountInterfaces(PULONG Count) {
  PVOID p = nullptr;
  const NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUsbAccess, &p);
  if (!NT_SUCCESS(status)) return status;
  if (p == nullptr) return STATUS_UNSUCCESSFUL;
  auto* access = static_cast<IUsbAccess*>(p);
  PUSB_CONFIGURATION_DESCRIPTOR config = access->GetConfigurationDescriptor();
  access->Release();
  if (config == nullptr) return STATUS_UNSUCCESSFUL;
  *Count = config->bNumInterfaces;
  return STATUS_SUCCESS;
}

void CUsbDeviceModel::MarkDevicePresent() {
  PVOID p = nullptr;
  if (NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IUsbAccess, &p)) && p != nullptr) {
    static_cast<IUsbAccess*>(p)->SetPresent(TRUE);
    static_cast<IUsbAccess*>(p)->Release();
  }
}

CUsbControl* CUsbDeviceModel::PushControl(CUsbControl* Control) {
  if (Control == nullptr) return nullptr;
  Control->AddRef();
  AddControl(0, Control);
  return Control;
}

void CUsbDeviceModel::AddConnectorEntry(UsbConnectorGroup& Group, ULONG Word0, ULONG Word1, ULONG Word2, ULONG Word3) {
  if (Group.EntryCount >= USB_CONNECTOR_ENTRIES) return;
  ULONG* e = Group.Entries[Group.EntryCount++];
  e[0] = Word0, e[1] = Word1, e[2] = Word2, e[3] = Word3;
}

NTSTATUS CUsbDeviceModel::AddFeatureKeys(ULONG Function, KeyList List, const FeatureKeyRow* Rows, ULONG Count) {
  for (ULONG i = 0; i < Count; ++i) {
    const NTSTATUS status = AddFeatureKey(Function, List, Rows[i].Key, Rows[i].Default, Rows[i].Name);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CUsbDeviceModel::AddFeatureKey(ULONG Function, KeyList List, ULONG Key, UCHAR Default, PCWSTR RegistryName) {
  if (Function >= USB_MODEL_FUNCTIONS || m_pKeys[Function][List] == nullptr) return STATUS_INVALID_PARAMETER;
  auto* e = static_cast<KeyEntry*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KeyEntry), m_PoolTag));
  if (e == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  e->Value = Default;
  e->Key = Key;
  e->Next = nullptr;
  if (RegistryName != nullptr) {
    ULONG stored = 0;
    if (NT_SUCCESS(RegistryValue(m_pDeviceObject, REGISTRY_OPERATION_READ, nullptr, RegistryName, REG_BINARY, &stored,
                                 sizeof stored))) {
      e->Value = stored == 0 ? 1 : 0;
    }
  }
  // Appended, so a lookup finds keys in the order the family made them.
  PVOID* link = &m_pKeys[Function][List]->First;
  while (*link != nullptr) link = reinterpret_cast<PVOID*>(&static_cast<KeyEntry*>(*link)->Next);
  *link = e;
  return STATUS_SUCCESS;
}

UCHAR CUsbDeviceModel::LookUpKey(ULONG Function, KeyList List, ULONG Key) {
  if (Function >= m_FunctionCount || Function >= USB_MODEL_FUNCTIONS || m_pKeys[Function][List] == nullptr) return 0;
  for (auto* e = static_cast<KeyEntry*>(m_pKeys[Function][List]->First); e != nullptr; e = e->Next) {
    if (e->Key == Key) return e->Value;
  }
  return 0;
}

void CUsbDeviceModel::AddControl(ULONG Function, CUsbControl* Control) {
  if (Function >= USB_MODEL_FUNCTIONS || m_pControls[Function] == nullptr || Control == nullptr) return;
  Control->m_pNextControl = static_cast<CUsbControl*>(m_pControls[Function]->First);
  m_pControls[Function]->First = Control;
}

CUsbControl* CUsbDeviceModel::FirstControl(ULONG Function) const {
  if (Function >= USB_MODEL_FUNCTIONS || m_pControls[Function] == nullptr) return nullptr;
  return static_cast<CUsbControl*>(m_pControls[Function]->First);
}

CUsbControl* CUsbDeviceModel::FindUsbControl(ULONG Function, ULONG NodeId) const {
  if (Function >= m_FunctionCount) return nullptr;
  for (CUsbControl* c = FirstControl(Function); c != nullptr; c = c->m_pNextControl) {
    if (c->GetNodeId() == NodeId) return c;
  }
  return nullptr;
}

// ---- IDeviceModel: the base behaviour ----------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::OpenStream(UsbStreamRequest*, IUsbStream**) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::SetNonPcmOutput(BOOLEAN, LONG) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::SetMuteIndicator(BOOLEAN) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::DeviceControl(PDEVICE_OBJECT, PIRP) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::SetModelNumber(ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::ChipFamilyInit() { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::RestoreRegisters() { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::NewStream() { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::RunPipes(LONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::ResetPipes(LONG) { return STATUS_SUCCESS; }
STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::Reserved16() { return STATUS_NOT_IMPLEMENTED; }

STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::RestoreAfterError() {
  return m_RestoreRegisterWhenError ? RestoreRegisters() : STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::ResetPort() {
  PAGED_CODE();
  PVOID p = nullptr;
  NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUsbAccess, &p);
  if (!NT_SUCCESS(status)) return status;
  auto* access = static_cast<IUsbAccess*>(p);
  IrpDescriptor* d = access->AcquireIrp();
  if (d == nullptr) {
    access->Release();
    return STATUS_UNSUCCESSFUL;
  }
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(d->Irp);
  stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_RESET_PORT;
  stack->Parameters.Others.Argument1 = nullptr;
  IoSetCompletionRoutine(d->Irp, SignalEvent, &d->Event, TRUE, TRUE, TRUE);
  if (access->CallLowerDriver(d->Irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&d->Event, Executive, KernelMode, FALSE, nullptr);
  }
  status = d->Irp->IoStatus.Status;
  access->ReleaseIrp(d);
  access->Release();
  return status;
}

// ---- IDeviceFunctionInfo -------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::GetFunctionCount(PULONG Count) {
  if (Count != nullptr) *Count = m_FunctionCount;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::GetFunctionInfo(ULONG Function, DeviceFunctionInfo* Info) {
  if (Function >= m_FunctionCount || Function >= USB_MODEL_FUNCTIONS || Info == nullptr) return STATUS_UNSUCCESSFUL;
  *Info = m_FunctionInfo[Function];
  return STATUS_SUCCESS;
}

STDMETHODIMP_(UCHAR) CUsbDeviceModel::HasFeature(ULONG Function, ULONG Key) { return LookUpKey(Function, FirstKeys, Key); }

STDMETHODIMP_(UCHAR) CUsbDeviceModel::HasSecondFeature(ULONG Function, ULONG Key) {
  return LookUpKey(Function, SecondKeys, Key);
}

STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::FindControl(ULONG Function, ULONG NodeId, UsbControlRef* Control) {
  if (Control == nullptr) return STATUS_INVALID_PARAMETER;  // nowhere to write the answer
  CUsbControl* c = FindUsbControl(Function, NodeId);
  if (c == nullptr) return STATUS_UNSUCCESSFUL;
  Control->Control = c;
  Control->Kind = c->GetKind() & 0xFF;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::RunPipes(ULONG Value) {
  static_cast<IDeviceModel*>(this)->RunPipes(static_cast<LONG>(Value));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::SendPrivateCommand(ULONG Code, PVOID Record) {
  if (Code == PRIVATE_COMMAND_CAPABILITY) {
    if (Record == nullptr) return STATUS_INVALID_PARAMETER;  // the copy would write through null
    RtlCopyMemory(Record, &m_Capability, sizeof m_Capability);
    return STATUS_SUCCESS;
  }
  if (Code == PRIVATE_COMMAND_RESET_PIPES && Record != nullptr) {
    return static_cast<IDeviceModel*>(this)->ResetPipes(static_cast<LONG>(GetWord(Record, 0)));
  }
  return STATUS_NOT_IMPLEMENTED;
}

STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::RegisterPrivateHandlers() {
  PVOID p = nullptr;
  if (!NT_SUCCESS(GetOuterUnknown()->QueryInterface(IID_IAdapterCommonUsb, &p))) return STATUS_UNSUCCESSFUL;
  auto* adapter = static_cast<IAdapterCommonUsb*>(p);
  PDEVICE_OBJECT device = adapter->GetDeviceObject();
  adapter->Release();
  IMiniportPrivate* miniport = device ? GetAdapterExtension(device)->MiniportPrivates[0] : nullptr;
  if (miniport == nullptr) return STATUS_SUCCESS;
  struct Handler {
    ULONG Id;
    PPARAMETER_CALLBACK Callback;
  };
  const Handler handlers[] = {{USB_PRIVATE_ID_CONNECTOR_LEVELS, ConnectorLevelCallback},
                              {USB_PRIVATE_ID_CONNECTORS, ConnectorListCallback},
                              {USB_PRIVATE_ID_CONNECTOR_SELECT, ConnectorSelectCallback}};
  NTSTATUS result = STATUS_SUCCESS;
  for (ULONG i = 0; i < 3; ++i) {
    if (m_pPrivateParameters[i] != nullptr) continue;
    IParameterBlock* parameter = NewCallbackParameter(this, handlers[i].Callback);
    if (parameter == nullptr) {
      result = STATUS_INSUFFICIENT_RESOURCES;
      continue;
    }
    const NTSTATUS status = miniport->RegisterPropertyHandler(handlers[i].Id, parameter, 1);
    if (NT_SUCCESS(status)) {
      m_pPrivateParameters[i] = parameter;
    } else {
      // Not served: a later call tries again.
      parameter->Release();
      result = status;
    }
  }
  return result;
}

// ---- Private ids 42, 43 and 44 -------------------------------------------------------------------

NTSTATUS CUsbDeviceModel::ConnectorRecords(CUsbDeviceModel* model, PVOID Buffer, ULONG Size, bool levels) {
  const UsbConnectorTable& t = model->m_Connectors;
  const ULONG groups = t.GroupCount < USB_CONNECTOR_GROUPS ? t.GroupCount : USB_CONNECTOR_GROUPS;
  ULONG needed = 8;
  for (ULONG g = 0; g < groups; ++g) {
    const ULONG entries = t.Groups[g].EntryCount < USB_CONNECTOR_ENTRIES ? t.Groups[g].EntryCount : USB_CONNECTOR_ENTRIES;
    needed += 8 + 12 * entries;
  }
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  if (Size == sizeof(ULONG)) {
    // A 4-byte request asks how large the answer is.
    RtlCopyMemory(Buffer, &needed, sizeof needed);
    return STATUS_SUCCESS;
  }
  if (Size < needed) return STATUS_INVALID_PARAMETER;
  auto* p = static_cast<PUCHAR>(Buffer);
  PutWord(p, 0);
  PutWord(p, groups);
  for (ULONG g = 0; g < groups; ++g) {
    const UsbConnectorGroup& group = t.Groups[g];
    const ULONG entries = group.EntryCount < USB_CONNECTOR_ENTRIES ? group.EntryCount : USB_CONNECTOR_ENTRIES;
    PutWord(p, group.GroupId);
    PutWord(p, entries);
    for (ULONG e = 0; e < entries; ++e) {
      PutWord(p, e);
      PutWord(p, levels ? group.Entries[e][1] : group.Entries[e][3]);
      PutWord(p, levels ? group.Entries[e][1] : group.Entries[e][0]);
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS CUsbDeviceModel::ConnectorListCallback(ULONG Verb, PVOID Buffer, ULONG Size, PVOID Context) {
  if (Verb != PARAMETER_VERB_GET || Context == nullptr) return STATUS_INVALID_PARAMETER;
  return ConnectorRecords(static_cast<CUsbDeviceModel*>(Context), Buffer, Size, false);
}

NTSTATUS CUsbDeviceModel::ConnectorLevelCallback(ULONG Verb, PVOID Buffer, ULONG Size, PVOID Context) {
  if (Verb != PARAMETER_VERB_GET || Context == nullptr) return STATUS_INVALID_PARAMETER;
  return ConnectorRecords(static_cast<CUsbDeviceModel*>(Context), Buffer, Size, true);
}

NTSTATUS CUsbDeviceModel::ConnectorSelectCallback(ULONG Verb, PVOID Buffer, ULONG Size, PVOID Context) {
  auto* model = static_cast<CUsbDeviceModel*>(Context);
  if (model == nullptr || Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  UsbConnectorTable& t = model->m_Connectors;
  const ULONG groups = t.GroupCount < USB_CONNECTOR_GROUPS ? t.GroupCount : USB_CONNECTOR_GROUPS;
  if (Verb == PARAMETER_VERB_SET && Size >= 3 * sizeof(ULONG)) {
    const ULONG group = GetWord(Buffer, 1);
    const ULONG entry = GetWord(Buffer, 2);
    if (GetWord(Buffer, 0) != 0 || group >= groups || entry >= t.Groups[group].EntryCount ||
        entry >= USB_CONNECTOR_ENTRIES) {
      return STATUS_INVALID_PARAMETER;
    }
    t.SelectedGroup = group;
    t.SelectedEntry = entry;
    return STATUS_SUCCESS;
  }
  if (Verb == PARAMETER_VERB_GET && Size >= 5 * sizeof(ULONG) && t.SelectedGroup < groups &&
      t.SelectedEntry < t.Groups[t.SelectedGroup].EntryCount && t.SelectedEntry < USB_CONNECTOR_ENTRIES) {
    const ULONG group = t.SelectedGroup;
    const ULONG value = t.Groups[group].Entries[t.SelectedEntry][2];
    auto* p = static_cast<PUCHAR>(Buffer);
    PutWord(p, 0);
    PutWord(p, group);
    p += sizeof(ULONG);  // the third word stays as the caller had it
    PutWord(p, value);
    PutWord(p, value);
    // One answer per selection.
    t.SelectedEntry = t.Groups[group].EntryCount;
    t.SelectedGroup = t.GroupCount;
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

// ---- Power ---------------------------------------------------------------------------------------

STDMETHODIMP_(void) CUsbDeviceModel::PowerChangeState(POWER_STATE NewState) {
  PAGED_CODE();
  const DEVICE_POWER_STATE state = NewState.DeviceState;
  if (state == m_PowerState || state < PowerDeviceD0 || state > PowerDeviceD3) return;
  if (state != PowerDeviceD0) {
    m_PowerState = state;
    ExSetTimerResolution(0, FALSE);
    return;
  }
  // Back to D0: the device lost its registers and control values.
  NTSTATUS status = ResetPort();
  if (!NT_SUCCESS(status)) DbgPrint("CUsbDeviceModel: port reset failed 0x%08x\n", static_cast<unsigned>(status));
  status = RestoreRegisters();
  if (NT_SUCCESS(status)) {
    status = RestoreControls();
    if (!NT_SUCCESS(status)) DbgPrint("CUsbDeviceModel: control restore failed 0x%08x\n", static_cast<unsigned>(status));
  } else {
    DbgPrint("CUsbDeviceModel: register restore failed 0x%08x\n", static_cast<unsigned>(status));
  }
  m_PowerState = PowerDeviceD0;
  ExSetTimerResolution(kTimerResolution2ms, TRUE);
}

STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::QueryPowerChangeState(POWER_STATE NewStateQuery) {
  const DEVICE_POWER_STATE state = NewStateQuery.DeviceState;
  return state == PowerDeviceD0 || state == PowerDeviceD3 ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED;
}

STDMETHODIMP_(NTSTATUS) CUsbDeviceModel::QueryDeviceCapabilities(PDEVICE_CAPABILITIES Capabilities) {
  if (Capabilities == nullptr) return STATUS_SUCCESS;
  Capabilities->WakeFromD0 = 0;
  Capabilities->WakeFromD1 = 0;
  Capabilities->WakeFromD2 = 0;
  Capabilities->WakeFromD3 = 0;
  Capabilities->UniqueID = 0;
  Capabilities->Removable = 1;
  Capabilities->SurpriseRemovalOK = 1;
  Capabilities->DeviceState[PowerSystemWorking] = PowerDeviceD0;
  for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s) Capabilities->DeviceState[s] = PowerDeviceD3;
  Capabilities->SystemWake = PowerSystemUnspecified;
  Capabilities->DeviceWake = PowerDeviceUnspecified;
  return STATUS_SUCCESS;
}
