// Node values: creation with the registry read over the initial value, the
// listener veto on every change, the clamping of plain level controls, and
// the registry names "Base[index][L|R]" under "Settings".
#include "driver/core/node_value.h"

#include <new>

#include "driver/core/registry_settings.h"

namespace {

struct KeyName {
  ULONG Key;
  PCWSTR Name;
};

// Keys 21 and 45 to 65 have no name: those controls live in memory only.
const KeyName kKeyNames[] = {
    {0, u"WaveOutVol"},
    {1, u"LineInVol"},
    {2, u"AuxVol"},
    {3, u"CDVol"},
    {4, u"MicVol"},
    {5, u"PcBeepVol"},
    {6, u"VideoVol"},
    {7, u"PhoneVol"},
    {8, u"MasterVol"},
    {9, u"WaveOutMute"},
    {10, u"LineInMute"},
    {11, u"AuxMute"},
    {12, u"CDMute"},
    {13, u"MicMute"},
    {14, u"MicBoost"},
    {15, u"MicSel"},
    {16, u"PcBeepMute"},
    {17, u"VideoMute"},
    {18, u"PhoneMute"},
    {19, u"MasterMute"},
    {20, u"MasterLoudness"},
    {22, u"RecordSel"},
    {23, u"InputLineInVol"},
    {24, u"InputAuxVol"},
    {25, u"InputCDVol"},
    {26, u"InputMicVol"},
    {27, u"InputVideoVol"},
    {28, u"InputPhoneVol"},
    {29, u"InputSpdifVol"},
    {30, u"InputWaveOutVol"},
    {31, u"InputSMixVol"},
    {32, u"InputMMixVol"},
    {33, u"RearVol"},
    {34, u"CentreLfeVol"},
    {35, u"SideVol"},
    {36, u"RearMute"},
    {37, u"CentrelfeMute"},
    {38, u"SideMute"},
    {39, u"InputLineInMonitor"},
    {40, u"InputAuxMonitor"},
    {41, u"InputCdMonitor"},
    {42, u"InputMicMonitor"},
    {43, u"InputVideoMonitor"},
    {44, u"InputPhoneMonitor"},
    {66, u"Ac3Mute"},
};

}  // namespace

// ---- CNodeValue -------------------------------------------------------------------------------

bool CNodeValue::IsLevelKey(ULONG Key) { return Key <= 8 || (Key >= 23 && Key <= 31); }

ULONG CNodeValue::RegistryChannel(ULONG Channel) const { return IsOneChannel() ? NODE_CHANNEL_NONE : Channel; }

LONG CNodeValue::Get(ULONG Channel) const {
  if (Channel == NODE_CHANNEL_LEFT) return m_Left;
  if (Channel == NODE_CHANNEL_RIGHT) return m_Right;
  return NODE_VALUE_NONE;
}

NTSTATUS CNodeValue::Set(LONG Value, ULONG Channel) {
  if (Channel > NODE_CHANNEL_RIGHT || (Channel == NODE_CHANNEL_RIGHT && IsOneChannel())) return STATUS_SUCCESS;

  if (m_bPlain && IsLevelKey(m_Key) && Value != NODE_VALUE_SILENCE) {
    if (Value > NODE_VALUE_LEVEL_MAX) Value = NODE_VALUE_LEVEL_MAX;
    if (Value < NODE_VALUE_LEVEL_MIN) Value = NODE_VALUE_LEVEL_MIN;
    // Whole dB, rounded down (towards more attenuation).
    Value = static_cast<LONG>(static_cast<ULONG>(Value) & 0xFFFF0000u);
  }

  // A listener may adjust the value in place (a hardware control clamps it to its range).
  NTSTATUS status = STATUS_SUCCESS;
  for (ListenerEntry* e = m_pListeners; e != nullptr && NT_SUCCESS(status); e = e->Next) {
    status = e->Object->SetValues(Channel == NODE_CHANNEL_LEFT ? &Value : nullptr,
                                  Channel == NODE_CHANNEL_RIGHT ? &Value : nullptr, m_Key);
  }
  if (m_pStore == nullptr || !NT_SUCCESS(status)) return status;

  LONG& stored = Channel == NODE_CHANNEL_LEFT ? m_Left : m_Right;
  stored = Value;
  // A failed write keeps the value in memory; the next change tries again.
  m_pStore->RegistryAccess(REGISTRY_OPERATION_WRITE, RegistryChannel(Channel), &stored,
                           CNodeValueStore::BaseName(m_Key));
  return status;
}

NTSTATUS CNodeValue::QueryListener(PVOID Record) {
  if (Record == nullptr) return STATUS_INVALID_PARAMETER;
  if (m_pListeners == nullptr) return STATUS_UNSUCCESSFUL;
  auto* words = static_cast<PULONG>(Record);
  words[0] = m_Key;
  if (IsOneChannel()) words[2] = 0;
  return m_pListeners->Object->Get(Record, NODE_DESCRIPTION_SIZE);
}

bool CNodeValue::AppendListener(IParameterBlock* Object) {
  auto* entry = static_cast<ListenerEntry*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(ListenerEntry), NODE_VALUE_TAG));
  if (entry == nullptr) return false;
  entry->Key = m_Key;
  entry->Object = Object;
  entry->Next = nullptr;
  Object->AddRef();
  ListenerEntry** tail = &m_pListeners;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = entry;
  return true;
}

NTSTATUS CNodeValue::AddListener(IParameterBlock* Object) {
  if (Object == nullptr) return STATUS_INVALID_PARAMETER;
  if (!AppendListener(Object)) return STATUS_INSUFFICIENT_RESOURCES;
  // The listener learns the current state at once; what it answers does not matter here.
  Object->SetValues(&m_Left, m_bStereo ? &m_Right : nullptr, m_Key);
  return STATUS_SUCCESS;
}

void CNodeValue::ReleaseListeners() {
  while (m_pListeners != nullptr) {
    ListenerEntry* entry = m_pListeners;
    m_pListeners = entry->Next;
    entry->Object->Release();
    ExFreePoolWithTag(entry, NODE_VALUE_TAG);
  }
}

// ---- CNodeValueStore --------------------------------------------------------------------------

CNodeValueStore* CNodeValueStore::Create(PDEVICE_OBJECT RegistryDevice, ULONG Index) {
  void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(CNodeValueStore), NODE_VALUE_TAG);
  if (memory == nullptr) return nullptr;
  auto* store = new (memory) CNodeValueStore();
  store->m_pRegistryDevice = RegistryDevice;
  store->m_Index = Index;
  return store;
}

void CNodeValueStore::Destroy(CNodeValueStore* Store) {
  if (Store == nullptr) return;
  while (Store->m_pFirst != nullptr) {
    CNodeValue* value = Store->m_pFirst;
    Store->m_pFirst = value->m_pNext;
    value->ReleaseListeners();
    value->~CNodeValue();
    ExFreePoolWithTag(value, NODE_VALUE_TAG);
  }
  Store->~CNodeValueStore();
  ExFreePoolWithTag(Store, NODE_VALUE_TAG);
}

NTSTATUS CNodeValueStore::Add(ULONG NodeIndex, ULONG Key, const NodeValueDescriptor* Descriptor, LONG InitialValue) {
  void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(CNodeValue), NODE_VALUE_TAG);
  if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(memory, sizeof(CNodeValue));
  auto* value = new (memory) CNodeValue();
  value->m_Left = InitialValue;
  value->m_Right = InitialValue;
  value->m_pListeners = nullptr;
  value->m_pStore = this;
  value->m_Key = Key;
  value->m_NodeIndex = NodeIndex;
  value->m_pNext = nullptr;
  IParameterBlock* listener = nullptr;
  if (Descriptor != nullptr) {
    // Without an entry the value works on, unheard by its control.
    if (Descriptor->Listener != nullptr && value->AppendListener(Descriptor->Listener)) listener = Descriptor->Listener;
    if (!Descriptor->Stereo) value->m_Right = NODE_VALUE_NONE;
    value->m_bStereo = Descriptor->Stereo ? 1 : 0;
    value->m_bPlain = 0;
  } else {
    value->m_bStereo = 0;
    value->m_bPlain = 1;
  }

  // What was stored last time replaces the initial value; the control hears either.
  PCWSTR name = BaseName(Key);
  RegistryAccess(REGISTRY_OPERATION_READ, value->RegistryChannel(NODE_CHANNEL_LEFT), &value->m_Left, name);
  if (listener != nullptr) listener->SetValues(&value->m_Left, nullptr, Key);
  if (!value->IsOneChannel()) {
    RegistryAccess(REGISTRY_OPERATION_READ, NODE_CHANNEL_RIGHT, &value->m_Right, name);
    if (listener != nullptr) listener->SetValues(nullptr, &value->m_Right, Key);
  }

  CNodeValue** tail = &m_pFirst;
  while (*tail != nullptr) tail = &(*tail)->m_pNext;
  *tail = value;
  return STATUS_SUCCESS;
}

PCWSTR CNodeValueStore::BaseName(ULONG Key) {
  for (const KeyName& k : kKeyNames) {
    if (k.Key == Key) return k.Name;
  }
  return nullptr;
}

NTSTATUS CNodeValueStore::ComposeName(PCWSTR BaseName, ULONG Index, ULONG Channel, PWCHAR Name, ULONG NameChars) {
  if (BaseName == nullptr || Name == nullptr || NameChars == 0) return STATUS_UNSUCCESSFUL;
  ULONG at = 0;
  auto put = [&](WCHAR c) {
    if (at + 1 >= NameChars || at >= NODE_VALUE_NAME_MAX) return false;
    Name[at++] = c;
    return true;
  };
  for (PCWSTR p = BaseName; *p != 0; ++p) {
    if (!put(*p)) return STATUS_UNSUCCESSFUL;
  }
  if (Index != 0) {
    WCHAR digits[10];
    ULONG count = 0;
    for (ULONG v = Index; v != 0; v /= 10) digits[count++] = static_cast<WCHAR>(u'0' + v % 10);
    while (count > 0) {
      if (!put(digits[--count])) return STATUS_UNSUCCESSFUL;
    }
  }
  if (Channel == NODE_CHANNEL_LEFT && !put(u'L')) return STATUS_UNSUCCESSFUL;
  if (Channel == NODE_CHANNEL_RIGHT && !put(u'R')) return STATUS_UNSUCCESSFUL;
  Name[at] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS CNodeValueStore::RegistryAccess(ULONG Operation, ULONG Channel, PVOID Data, PCWSTR BaseName) {
  if (m_pRegistryDevice == nullptr || BaseName == nullptr) return STATUS_UNSUCCESSFUL;
  WCHAR name[NODE_VALUE_NAME_MAX + 1];
  NTSTATUS status = ComposeName(BaseName, m_Index, Channel, name, NODE_VALUE_NAME_MAX + 1);
  if (!NT_SUCCESS(status)) return status;
  return RegistryValue(m_pRegistryDevice, Operation, nullptr, name, REG_BINARY, Data, sizeof(LONG));
}

NTSTATUS CNodeValueStore::FindByKey(ULONG Key, CNodeValue** Value) const {
  if (Value != nullptr) *Value = nullptr;
  for (CNodeValue* v = m_pFirst; v != nullptr; v = v->m_pNext) {
    if (v->m_Key == Key) {
      if (Value != nullptr) *Value = v;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_INVALID_PARAMETER;
}

CNodeValue* CNodeValueStore::FindByNode(ULONG NodeIndex) const {
  for (CNodeValue* v = m_pFirst; v != nullptr; v = v->m_pNext) {
    if (v->m_NodeIndex == NodeIndex) return v;
  }
  return nullptr;
}

ULONG CNodeValueStore::Count() const {
  ULONG n = 0;
  for (CNodeValue* v = m_pFirst; v != nullptr; v = v->m_pNext) ++n;
  return n;
}
