// CVoiceEffectParam. Record {selector (bit 31 a query), value, value2,
// value3}: 1 voice effect, 2 local monitoring, 3 chat effect, 4 magic voice,
// 5 microphone echo, 6 an application notice from the hook support.
#include "driver/core/voice_effect_param.h"

#include "driver/core/private_property_set.h"

namespace {

// Set keeps a record with this bit in m_Pending, and the next Get answers it with the bit cleared.
constexpr ULONG kQueryBit = 0x80000000;
// SetValues stores the value only under this key, and CreateVoiceEffectParam registers the object
// under it.
constexpr ULONG kKeyRecordSelect = 22;
// Values for SetMonitorMode. Follow is used whenever no application holds the focus.
constexpr ULONG kMonitorOff = 0, kMonitorOn = 1, kMonitorFollow = 2;
// Any other event value, 2 included, leaves every table, the mode and the monitor as they were.
constexpr ULONG kFocusGained = 0, kChatStarted = 1, kEnded = 3;

}  // namespace

CVoiceEffectParam::CVoiceEffectParam(PDEVICE_OBJECT RegistryDevice, IVoiceEffectControl* Component,
                                     IMiniportPrivate* Miniport)
    : CParameterBlock(RegistryDevice),
      m_pVoiceEffect(Component),
      m_pMiniport(Miniport),
      m_Words{},
      m_Focus{},
      m_Chat{},
      m_Pending{},
      m_RecordSel(0) {}

CVoiceEffectParam::~CVoiceEffectParam() {
  if (m_pVoiceEffect != nullptr) m_pVoiceEffect->Release();
}

// Pushes every stored word except W1 into the component. W1 is only consulted for the monitor
// mode, in Set case 2 and in ApplicationNotice.
void CVoiceEffectParam::Load() {
  ReadValue(u"CadrelleParam", m_Words, sizeof(m_Words));
  m_pVoiceEffect->SetReverbSwitch(m_Words[0]);
  m_pVoiceEffect->SetMagicSwitch(m_Words[2]);
  m_pVoiceEffect->SetEnvironmentIndex(m_Words[3]);
  m_pVoiceEffect->SetPitchSwitch(m_Words[4]);
  m_pVoiceEffect->SetPitchIndex(m_Words[5]);
  m_pVoiceEffect->SetEchoSwitch(m_Words[6]);
  m_pVoiceEffect->SetEchoLevel(static_cast<LONG>(m_Words[7]));
}

void CVoiceEffectParam::Store() { WriteValue(u"CadrelleParam", m_Words, sizeof(m_Words)); }

// m_Focus and m_Chat are paired by slot index, not by Id. A chat's effect on the mode depends on
// whether the focus slot with the same index is taken. The call returns success even when the
// notice finds no place.
NTSTATUS CVoiceEffectParam::ApplicationNotice(ULONG Event, ULONGLONG Id) {
  PMINIPORTCONTROL control = nullptr;
  if (!NT_SUCCESS(m_pMiniport->QueryInterface(IID_IMiniportControl, reinterpret_cast<PVOID*>(&control))) ||
      control == nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  // Only the focus paths change this. A chat start that lands sets the monitor to Follow, even
  // while some focus slot is taken.
  ULONG monitor = kMonitorFollow;
  auto focusMonitor = [&] { monitor = m_Words[1] != 0 ? kMonitorOn : kMonitorOff; };
  // A notice that finds no place (a full table, an unknown event, an id not
  // held) changes nothing, the monitor included.
  bool handled = false;
  if (Event == kFocusGained) {
    for (Application& a : m_Focus) {
      if (a.InUse) continue;
      a = {Id, 1, 0};
      m_pVoiceEffect->SetMode(0);
      focusMonitor();
      handled = true;
      break;
    }
  } else if (Event == kChatStarted) {
    for (ULONG i = 0; i < VOICE_EFFECT_APPLICATIONS; ++i) {
      if (m_Chat[i].InUse) continue;
      m_Chat[i] = {Id, 1, 0};
      if (!m_Focus[i].InUse) m_pVoiceEffect->SetMode(1);
      handled = true;
      break;
    }
  } else if (Event == kEnded) {
    // Within a slot, the focus entry is tested before the chat entry, and the first match ends the
    // loop. For example, with Id 7 in both m_Focus[2] and m_Chat[2], only the focus entry goes,
    // and the mode becomes 1 because m_Chat[2] is still in use.
    for (ULONG i = 0; i < VOICE_EFFECT_APPLICATIONS; ++i) {
      if (m_Focus[i].InUse && m_Focus[i].Id == Id) {
        m_Focus[i] = {};
        m_pVoiceEffect->SetMode(m_Chat[i].InUse ? 1 : 3);
        handled = true;
        break;
      }
      if (m_Chat[i].InUse && m_Chat[i].Id == Id) {
        m_Chat[i] = {};
        if (m_Focus[i].InUse) {
          m_pVoiceEffect->SetMode(0);
          focusMonitor();
        } else {
          m_pVoiceEffect->SetMode(3);
        }
        handled = true;
        break;
      }
    }
  }
  if (handled) control->SetMonitorMode(monitor);
  control->Release();
  return STATUS_SUCCESS;
}

// A 4-byte buffer is accepted and ignored. Anything between 5 and 15 bytes is refused. A full
// record either queues a query or applies one selector.
STDMETHODIMP_(NTSTATUS) CVoiceEffectParam::Set(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr) return STATUS_UNSUCCESSFUL;
  // Pause and resume of a loop-back: this object runs none (the miniport's monitor follows word 1).
  if (Size == sizeof(ULONG)) return STATUS_SUCCESS;
  if (Size < sizeof(m_Pending)) return STATUS_UNSUCCESSFUL;
  ULONG r[4];
  RtlCopyMemory(r, Buffer, sizeof(r));
  if (r[0] & kQueryBit) {
    RtlCopyMemory(m_Pending, r, sizeof(m_Pending));
    return STATUS_SUCCESS;
  }
  switch (r[0]) {
    case 1:
      m_Words[0] = r[1];
      // The word is stored before the component is called. A failed component call leaves the new
      // value in the registry.
      Store();
      return SUCCEEDED(m_pVoiceEffect->SetReverbSwitch(m_Words[0])) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    case 2: {
      PMINIPORTCONTROL control = nullptr;
      if (!NT_SUCCESS(m_pMiniport->QueryInterface(IID_IMiniportControl, reinterpret_cast<PVOID*>(&control))) ||
          control == nullptr) {
        return STATUS_UNSUCCESSFUL;
      }
      m_Words[1] = r[1];
      Store();
      bool focused = false;
      for (const Application& a : m_Focus) focused = focused || a.InUse;
      // Here only a W1 of exactly 1 turns the monitor on, whereas focusMonitor treats any non-zero
      // W1 as on.
      control->SetMonitorMode(focused ? (m_Words[1] == 1 ? kMonitorOn : kMonitorOff) : kMonitorFollow);
      control->Release();
      return STATUS_SUCCESS;
    }
    case 3:
      m_Words[2] = r[1];
      m_Words[3] = r[2];
      Store();
      m_pVoiceEffect->SetMagicSwitch(m_Words[2]);
      m_pVoiceEffect->SetEnvironmentIndex(m_Words[3]);
      return STATUS_SUCCESS;
    case 4:
      m_Words[4] = r[1];
      m_Words[5] = r[2];
      Store();
      m_pVoiceEffect->SetPitchSwitch(m_Words[4]);
      m_pVoiceEffect->SetPitchIndex(m_Words[5]);
      return STATUS_SUCCESS;
    case 5:
      m_Words[6] = r[1];
      m_Words[7] = r[2];
      Store();
      m_pVoiceEffect->SetEchoSwitch(m_Words[6]);
      return SUCCEEDED(m_pVoiceEffect->SetEchoLevel(static_cast<LONG>(m_Words[7]))) ? STATUS_SUCCESS
                                                                                     : STATUS_UNSUCCESSFUL;
    case 6:
      // The 64-bit Id is value2 as the low half and value3 as the high half. For example, r[2]=5
      // and r[3]=1 give 0x100000005.
      return ApplicationNotice(r[1], (static_cast<ULONGLONG>(r[3]) << 32) | r[2]);
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

ULONG CVoiceEffectParam::ChattingApplications() const {
  ULONG count = 0;
  // Counts the used chat slots, so the result is between 0 and VOICE_EFFECT_APPLICATIONS.
  for (const Application& a : m_Chat) count += a.InUse != 0 ? 1 : 0;
  return count;
}

// A pending query overwrites the caller's buffer with its record, minus the query bit, and
// m_Pending keeps the cleared selector. Later Gets therefore answer the selector already in the
// buffer. For example, Set {0x80000003,…} followed by Get returns {3, W2, W3, …}.
STDMETHODIMP_(NTSTATUS) CVoiceEffectParam::Get(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr || Size < sizeof(m_Pending)) return STATUS_UNSUCCESSFUL;
  ULONG pending[4];
  RtlCopyMemory(pending, m_Pending, sizeof(pending));
  if (pending[0] & kQueryBit) {
    pending[0] &= ~kQueryBit;
    RtlCopyMemory(m_Pending, pending, sizeof(pending));
    RtlCopyMemory(Buffer, pending, sizeof(pending));
  }
  ULONG r[4];
  RtlCopyMemory(r, Buffer, sizeof(r));
  // Selector 6, the application notice, has no value to read back and is refused here.
  switch (r[0]) {
    case 1: r[1] = m_Words[0]; break;
    case 2: r[1] = m_Words[1]; break;
    case 3: r[1] = m_Words[2]; r[2] = m_Words[3]; break;
    case 4: r[1] = m_Words[4]; r[2] = m_Words[5]; break;
    case 5: r[1] = m_Words[6]; r[2] = m_Words[7]; break;
    default: return STATUS_INVALID_PARAMETER;
  }
  RtlCopyMemory(Buffer, r, sizeof(r));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVoiceEffectParam::SetValues(PLONG Left, PLONG, ULONG Key) {
  // Keys 4 and 26 are accepted and do nothing. Right is never read.
  if (Key == 4 || Key == 26) return STATUS_SUCCESS;
  if (Key != kKeyRecordSelect || Left == nullptr) return STATUS_UNSUCCESSFUL;
  m_RecordSel = *Left;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVoiceEffectParam::Process(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  // Size is taken as 16-bit stereo bytes, 4 per frame. For example, 1920 bytes give 480 frames.
  return SUCCEEDED(m_pVoiceEffect->ProcessInterleaved16(static_cast<SHORT*>(Buffer), Size / 4, 1))
             ? STATUS_SUCCESS
             : STATUS_UNSUCCESSFUL;
}

NTSTATUS CreateVoiceEffectParam(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device,
                                PCAPTUREMONITOR) {
  if (Place == nullptr || Miniport == nullptr) return STATUS_INVALID_PARAMETER;
  *Place = nullptr;
  IEffectsEngine* engine = nullptr;
  IVoiceEffectControl* component = nullptr;
  if (!NT_SUCCESS(Miniport->GetEffectsEngine(&engine)) || engine == nullptr) return STATUS_UNSUCCESSFUL;
  HRESULT hr = engine->CreateVoiceEffect(&component);
  // A failed HRESULT is returned as the NTSTATUS itself.
  if (FAILED(hr) || component == nullptr) return FAILED(hr) ? static_cast<NTSTATUS>(hr) : STATUS_UNSUCCESSFUL;
  auto* object = new (NonPagedPool, VOICE_EFFECT_PARAM_TAG) CVoiceEffectParam(Device, component, Miniport);
  if (object == nullptr) {
    component->Release();
    // A failed allocation releases the component, which the object would otherwise have released
    // in its destructor.
    return STATUS_NOT_SUPPORTED;
  }
  // The stored settings reach the component before the object is published.
  object->Load();
  NTSTATUS status = object->Publish(Place, Miniport, KSPROPERTY_DEVCTRL_VOICE_EFFECTS);
  if (!NT_SUCCESS(status)) return status;
  // The record selector, as the microphone effects hear it.
  Miniport->RegisterPropertyHandler(kKeyRecordSelect, *Place, 0);
  return STATUS_SUCCESS;
}
