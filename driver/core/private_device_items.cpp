// Device and output items of the private property set: identity, digital
// output, speaker configuration, meters, channel options, named values,
// recorders, version texts, output rate, the node switch, event
// registration, hook control, impedance, the user-mode power switch and the
// virtual modes.
#include "driver/core/adapter_extension.h"
#include "driver/core/driver_version.h"
#include "driver/core/event_notify_list.h"
#include "driver/core/hook_support.h"
#include "driver/core/private_property_items.h"
#include "driver/core/private_property_set.h"
#include "driver/core/registry_settings.h"
#include "driver/core/topology_filter_tables.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/engine_settings.h"

namespace {

constexpr ULONG kHookControlCommand = 4104;
constexpr ULONG kCommandHeadphoneMuteRear = 9;
constexpr ULONG kCommandImpedanceGet = 16;
constexpr ULONG kCommandImpedanceSet = 17;
constexpr ULONG kHeadphoneMuteRearSelector = 2;
constexpr ULONG kUserPowerRequest = 0x80000000;
constexpr ULONG kNamedValueRecord = 260;
constexpr ULONG kMaxSelectedName = 250;
constexpr ULONG kRecorderCount = 3;
constexpr ULONG kRecorderCommandCache = 2;
constexpr ULONG kRecorderCommandStart = 1;
constexpr ULONG kRecorderPathOffset = 8;
constexpr ULONG kRecorderPathBytes = 512;
constexpr ULONG kVersionTextOffset = 4;
constexpr ULONG kVersionTextBytes = 64;
constexpr ULONG kEngineVersionTextBytes = 12;

bool IsGet(PPCPROPERTY_REQUEST r) { return r->Verb == KSPROPERTY_TYPE_GET; }

ULONG Word(PPCPROPERTY_REQUEST r, ULONG index) {
  ULONG w = 0;
  RtlCopyMemory(&w, static_cast<PUCHAR>(r->Value) + index * sizeof(ULONG), sizeof(w));
  return w;
}

NTSTATUS Write(CWaveMiniport* m, PCWSTR name, const void* data, ULONG size) {
  return RegistryBinaryValue(m->RegistryDevice(), REGISTRY_OPERATION_WRITE, const_cast<PVOID>(data), size, name);
}

bool HasFeature(CWaveMiniport* m, ULONG key) {
  return m->FunctionInfo() != nullptr && m->FunctionInfo()->HasFeature(m->FunctionIndex(), key) != 0;
}

}  // namespace

NTSTATUS DeviceInfoItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  if (!IsGet(Request)) return STATUS_INVALID_PARAMETER;
  UsbDeviceInfo info = {};
  const NTSTATUS status =
      Miniport->Adapter() != nullptr ? Miniport->Adapter()->GetDeviceInfo(&info) : STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(status)) return FailGet(Request, status);
  return AnswerRecord(Request, &info, sizeof(info));
}

NTSTATUS DigitalOutputItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  if (!HasFeature(Miniport, FEATURE_DIGITAL_OUT)) return FailGet(Request, STATUS_INVALID_PARAMETER);
  if (IsGet(Request)) {
    UCHAR record[12] = {};
    record[0] = static_cast<UCHAR>(Miniport->m_DigitalMode);
    for (int group = 0; group < 3; ++group) record[group * 4 + 1] = group == 0 ? Miniport->m_UnavailableModes[0] : 0xFF;
    return AnswerRecord(Request, record, sizeof(record));
  }
  return SetDigitalOutputMode(Miniport, static_cast<PUCHAR>(Request->Value)[0], FALSE);
}

namespace {
struct SpeakerRecordBytes {
  ULONG ListenerMode;
  ULONG SpeakerCode;
  UCHAR CenterBassXchg;
  UCHAR FrontRearXchg;
  UCHAR Reserved;
  UCHAR HeadphonesAsRear;
};
static_assert(sizeof(SpeakerRecordBytes) == 12, "speaker configuration record is 12 bytes");
}  // namespace

NTSTATUS SpeakerConfigItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  SpeakerSettings current = {};
  SpeakerSetter(Miniport, SETTING_READ, &current);
  if (IsGet(Request)) {
    const SpeakerRecordBytes record = {current.ListenerMode, current.SpeakerCode, current.CenterBassXchg, 0xFF, 0,
                                       current.HeadphonesAsRear};
    return AnswerRecord(Request, &record, sizeof(record));
  }
  SpeakerRecordBytes in;
  ReadRecord(Request, &in, sizeof(in));
  current.ListenerMode = in.ListenerMode;
  current.SpeakerCode = in.SpeakerCode;
  current.CenterBassXchg = in.CenterBassXchg != 0 ? 1 : 0;
  current.HeadphonesAsRear = in.HeadphonesAsRear;
  return SpeakerSetter(Miniport, SETTING_APPLY, &current);
}

NTSTATUS SpeakerConfigTestItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  if (IsGet(Request)) return FailGet(Request, STATUS_INVALID_PARAMETER);
  SpeakerSettings current = {};
  SpeakerSetter(Miniport, SETTING_READ, &current);
  SpeakerRecordBytes in;
  ReadRecord(Request, &in, sizeof(in));
  current.ListenerMode = in.ListenerMode;
  current.SpeakerCode = in.SpeakerCode;
  current.HeadphonesAsRear = in.HeadphonesAsRear;
  return SpeakerSetter(Miniport, SETTING_TEST, &current);
}

NTSTATUS InterfaceVersionItem(CWaveMiniport*, PPCPROPERTY_REQUEST Request) {
  if (!IsGet(Request)) return STATUS_INVALID_PARAMETER;
  const ULONG version[2] = {6, 9};
  return AnswerRecord(Request, version, sizeof(version));
}

NTSTATUS OemFlagsItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  if (!IsGet(Request)) return STATUS_INVALID_PARAMETER;
  ULONG logo = 0, cpl = 0, advanced = 0;
  RegistryBinaryValue(Miniport->RegistryDevice(), REGISTRY_OPERATION_READ, &logo, sizeof(logo), u"OemLogo");
  RegistryBinaryValue(Miniport->RegistryDevice(), REGISTRY_OPERATION_READ, &cpl, sizeof(cpl), u"DisableCPL");
  RegistryBinaryValue(Miniport->RegistryDevice(), REGISTRY_OPERATION_READ, &advanced, sizeof(advanced),
                      u"DisableAdvanced");
  ULONG record[3];
  ReadRecord(Request, record, sizeof(record));
  record[0] = logo;
  record[1] = (record[1] & ~3u) | (cpl != 0 ? 1u : 0u) | (advanced != 0 ? 2u : 0u);
  return AnswerRecord(Request, record, sizeof(record));
}

NTSTATUS LevelMetersItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  if (!IsGet(Request)) return STATUS_INVALID_PARAMETER;
  ULONG count = 0;
  if (Miniport->m_DigitalMode == DIGITAL_MODE_AC3 || Miniport->m_DigitalMode == DIGITAL_MODE_DTS) {
    count = 6;
  } else {
    switch (Miniport->m_SpeakerConfig) {
      case 1: case 4: count = 2; break;
      case 3: case 5: count = 4; break;
      case 6: count = 6; break;
      case 7: count = 8; break;
      default: count = 0; break;
    }
  }
  struct {
    ULONG Channels;
    SHORT Output[8];
    SHORT Input[2];
  } record = {};
  static_assert(sizeof(record) == 24, "level record is 24 bytes");
  record.Channels = count;
  if (Miniport->Engine() != nullptr && Miniport->OpenRenderStreams() > 0 && count != 0) {
    Miniport->Engine()->GetOutputLevels(record.Output, count);
  }
  // The input levels: the capture host's input volume filter, while it captures.
  if (PCAPTUREHOST host = Miniport->CaptureHost()) {
    ICaptureInputMeter* meter = nullptr;
    if (NT_SUCCESS(host->QueryInterface(IID_ICaptureInputMeter, reinterpret_cast<PVOID*>(&meter))) && meter != nullptr) {
      USHORT levels[2] = {};
      if (NT_SUCCESS(meter->GetInputLevels(levels))) {
        record.Input[0] = static_cast<SHORT>(levels[0]);
        record.Input[1] = static_cast<SHORT>(levels[1]);
      }
      meter->Release();
    }
  }
  return AnswerRecord(Request, &record, sizeof(record));
}

NTSTATUS MultiStreamingItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  ULONG maximum = 1;
  RegistryBinaryValue(Miniport->RegistryDevice(), REGISTRY_OPERATION_READ, &maximum, sizeof(maximum),
                      u"MaximumDevice");
  if (maximum <= 1) {
    if (IsGet(Request)) RtlZeroMemory(Request->Value, sizeof(ULONG));
    return FailGet(Request, STATUS_INVALID_PARAMETER);
  }
  if (IsGet(Request)) {
    ULONG functions = 0;
    if (Miniport->FunctionInfo() != nullptr) Miniport->FunctionInfo()->GetFunctionCount(&functions);
    const ULONG answer = functions > 1 ? 1 : 0;
    return AnswerRecord(Request, &answer, sizeof(answer));
  }
  const ULONG multi = Word(Request, 0) != 0 ? 1 : 0;
  Write(Miniport, u"MultiStreaming", &multi, sizeof(multi));
  return STATUS_SUCCESS;
}

NTSTATUS ChannelOptionsItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  WaveSettings& s = Miniport->m_Settings;
  UCHAR current[6] = {Miniport->m_HeadphoneLRXchg, static_cast<UCHAR>(Miniport->Dual2D()), s.MuteSubwoofer,
                      s.HeadphoneMuteRear, Miniport->m_SideRearXchg, 0};
  if (IsGet(Request)) return AnswerRecord(Request, current, sizeof(current));
  UCHAR in[6];
  ReadRecord(Request, in, sizeof(in));
  if (RtlCompareMemory(in, current, 5) != 5) {
    Miniport->m_HeadphoneLRXchg = in[0];
    Miniport->Dual2D() = in[1];
    s.MuteSubwoofer = in[2];
    s.HeadphoneMuteRear = in[3];
    Miniport->m_SideRearXchg = in[4];
    const PCWSTR names[5] = {u"HeadphoneLRXchg", u"Dual2D", u"MuteSubwoofer", u"HeadphoneMuteRear", u"SideRearXchg"};
    for (int i = 0; i < 5; ++i) {
      const ULONG value = in[i];
      Write(Miniport, names[i], &value, sizeof(value));
    }
    if (Miniport->Engine() != nullptr) {
      Miniport->Engine()->SetUpmixEnable(Miniport->Dual2D());
      Miniport->Engine()->SetLfeOff(s.MuteSubwoofer);
    }
    Miniport->ReapplyOutputFormat();
  }
  ULONG record[2] = {kHeadphoneMuteRearSelector, s.HeadphoneMuteRear};
  if (Miniport->FunctionInfo() != nullptr) Miniport->FunctionInfo()->SendPrivateCommand(kCommandHeadphoneMuteRear, record);
  return STATUS_SUCCESS;
}

NTSTATUS UserPresetItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  const bool second = Request->PropertyItem->Id == KSPROPERTY_DEVCTRL_USER_PRESET2;
  char* selected = Miniport->m_Settings.SelectedName[second ? 1 : 0];
  auto* record = static_cast<PUCHAR>(Request->Value);
  if (!IsGet(Request)) {
    // The name must end inside its field and leave room for the prefix.
    ULONG length = 0;
    while (length < NAMED_VALUE_CHARS && record[length] != 0) ++length;
    if (length == NAMED_VALUE_CHARS || length > kMaxSelectedName) return STATUS_INVALID_PARAMETER;
    RtlZeroMemory(selected, NAMED_VALUE_CHARS);
    RtlCopyMemory(selected, "User_", 5);
    RtlCopyMemory(selected + 5, record, length);
    ULONG value = 0;
    RtlCopyMemory(&value, record + NAMED_VALUE_CHARS, sizeof(value));
    if (second && value != 0xFFFFFFFF) {
      WCHAR name[NAMED_VALUE_CHARS];
      NarrowToWide(selected, name, sizeof(name));
      Write(Miniport, name, &value, sizeof(value));
    }
    return STATUS_SUCCESS;
  }
  // Nothing selected yet: the empty name reads the key's unnamed value, and its status answers.
  WCHAR name[NAMED_VALUE_CHARS];
  NarrowToWide(selected, name, sizeof(name));
  ULONG value = 0;
  const NTSTATUS status =
      RegistryBinaryValue(Miniport->RegistryDevice(), REGISTRY_OPERATION_READ, &value, sizeof(value), name);
  if (!NT_SUCCESS(status)) return FailGet(Request, status);
  RtlCopyMemory(record + NAMED_VALUE_CHARS, &value, sizeof(value));
  Request->ValueSize = kNamedValueRecord;
  return STATUS_SUCCESS;
}

NTSTATUS EffectBlockItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  WaveSettings& s = Miniport->m_Settings;
  const ULONG index = Word(Request, 1);
  if (index >= kRecorderCount || Miniport->Recorder(index) == nullptr) return FailGet(Request, STATUS_INVALID_PARAMETER);
  if (!IsGet(Request)) {
    const ULONG command = Word(Request, 0);
    if (command == kRecorderCommandCache) {
      RtlCopyMemory(s.RecorderCache, Request->Value, RECORDER_RECORD_SIZE);
      return STATUS_SUCCESS;
    }
    if (command == kRecorderCommandStart) {
      // The recorder opens the path: it must end inside its field.
      const PUCHAR path = static_cast<PUCHAR>(Request->Value) + kRecorderPathOffset;
      bool terminated = false;
      for (ULONG i = 0; i < kRecorderPathBytes && !terminated; ++i) terminated = path[i] == 0;
      if (!terminated) return STATUS_INVALID_PARAMETER;
    }
    UCHAR record[RECORDER_RECORD_SIZE];
    RtlCopyMemory(record, Request->Value, sizeof(record));
    return Miniport->Recorder(index)->Set(record, sizeof(record));
  }
  ULONG cachedIndex = 0;
  RtlCopyMemory(&cachedIndex, s.RecorderCache + sizeof(ULONG), sizeof(cachedIndex));
  if (cachedIndex >= kRecorderCount || Miniport->Recorder(cachedIndex) == nullptr) {
    return FailGet(Request, STATUS_INVALID_PARAMETER);
  }
  const NTSTATUS status = Miniport->Recorder(cachedIndex)->Get(s.RecorderCache, RECORDER_RECORD_SIZE);
  if (!NT_SUCCESS(status)) return FailGet(Request, status);
  return AnswerRecord(Request, s.RecorderCache, RECORDER_RECORD_SIZE);
}

NTSTATUS VersionStringItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  WaveSettings& s = Miniport->m_Settings;
  if (!IsGet(Request)) {
    s.VersionSelector = Word(Request, 0);
    Request->ValueSize = 0;
    return STATUS_SUCCESS;
  }
  DeviceFunctionInfo info = {};
  if (Miniport->FunctionInfo() != nullptr) Miniport->FunctionInfo()->GetFunctionInfo(0, &info);
  const UCHAR features = static_cast<UCHAR>(info.Words[6] & 0xFF);
  char text[kVersionTextBytes] = {};
  auto fixed = [&](const char* t) {
    for (ULONG i = 0; t[i] != 0 && i + 1 < sizeof(text); ++i) text[i] = t[i];
  };
  auto fromEngine = [&](size_t offset) {
    UCHAR version[128] = {};
    if (Miniport->Engine() != nullptr) Miniport->Engine()->GetVersionInfo(version);
    for (ULONG i = 0; i < kEngineVersionTextBytes && version[offset + i] != 0; ++i) text[i] = static_cast<char>(version[offset + i]);
  };
  auto needs = [&](UCHAR bit) { return (features & bit) != 0; };
  switch (s.VersionSelector) {
    case 1: fixed(KESTREL_DRIVER_VERSION_TEXT); break;
    case 2: if (!needs(0x08)) return FailGet(Request, STATUS_UNSUCCESSFUL); fromEngine(kVersionComponentOffsets[0]); break;
    case 3: if (!needs(0x04)) return FailGet(Request, STATUS_UNSUCCESSFUL); fromEngine(kVersionComponentOffsets[1]); break;
    case 4: if (!needs(0x01)) return FailGet(Request, STATUS_UNSUCCESSFUL); fixed("1.0.2"); break;
    case 5: if (!needs(0x02)) return FailGet(Request, STATUS_UNSUCCESSFUL); fromEngine(kVersionComponentOffsets[2]); break;
    case 7: if (!needs(0x40)) return FailGet(Request, STATUS_UNSUCCESSFUL); fromEngine(kVersionComponentOffsets[3]); break;
    case 8: if (!needs(0x20)) return FailGet(Request, STATUS_UNSUCCESSFUL); fixed("1.00.22"); break;
    case 9: fixed("Kestrel.SYS"); break;
    default: return FailGet(Request, STATUS_INVALID_PARAMETER);
  }
  UCHAR record[kVersionTextOffset + kVersionTextBytes];
  RtlCopyMemory(record, &s.VersionSelector, sizeof(ULONG));
  RtlCopyMemory(record + kVersionTextOffset, text, sizeof(text));
  return AnswerRecord(Request, record, sizeof(record));
}

NTSTATUS MiniportStateItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  if (!IsGet(Request)) return STATUS_INVALID_PARAMETER;
  const ULONG mask = Miniport->m_ChannelConfig;
  return AnswerRecord(Request, &mask, sizeof(mask));
}

NTSTATUS OutputFormatItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  WaveSettings& s = Miniport->m_Settings;
  if (IsGet(Request)) return AnswerRecord(Request, s.OutputFormatRecord, sizeof(s.OutputFormatRecord));
  const ULONG rate = Word(Request, 0);
  if (rate != 44100 && rate != 48000 && rate != 96000 && rate != 192000) return STATUS_INVALID_PARAMETER;
  ReadRecord(Request, s.OutputFormatRecord, sizeof(s.OutputFormatRecord));
  Miniport->m_OutputFormat = rate;
  Write(Miniport, u"OutputFormat", &rate, sizeof(rate));
  if (Miniport->m_DigitalMode == 0) Miniport->ReapplyOutputFormat();
  return STATUS_SUCCESS;
}

NTSTATUS NodeSwitchItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  CNodeValue* value = nullptr;
  if (Miniport->NodeValues() == nullptr || !NT_SUCCESS(Miniport->NodeValues()->FindByKey(KEY_NODE_SWITCH, &value))) {
    return FailGet(Request, STATUS_INVALID_PARAMETER);
  }
  if (IsGet(Request)) {
    const ULONG on = value->Get(NODE_CHANNEL_LEFT) != 0 ? 1 : 0;
    return AnswerRecord(Request, &on, sizeof(on));
  }
  return value->Set(Word(Request, 0) != 0 ? 1 : 0, NODE_CHANNEL_LEFT);
}

NTSTATUS EventRegisterItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  if (IsGet(Request)) return FailGet(Request, STATUS_INVALID_PARAMETER);
  PDEVICE_OBJECT device = Miniport->Adapter() != nullptr ? Miniport->Adapter()->GetDeviceObject() : nullptr;
  CEventNotifyList* list =
      device != nullptr && device->DeviceExtension != nullptr ? GetAdapterExtension(device)->EventList : nullptr;
  if (list == nullptr) return STATUS_INVALID_PARAMETER;
  return HandleEventRequest(list, Request->Value, Request->ValueSize);
}

NTSTATUS HookControlItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  if (IsGet(Request) || Word(Request, 0) != kHookControlCommand) return FailGet(Request, STATUS_INVALID_PARAMETER);
  PUNKNOWN hook = Miniport->HookSupport(0);
  IHookSupport* control = nullptr;
  if (hook == nullptr || !NT_SUCCESS(hook->QueryInterface(IID_IHookSupport, reinterpret_cast<PVOID*>(&control))) ||
      control == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  const NTSTATUS status = control->HookControl(Word(Request, 1), Word(Request, 2), Word(Request, 3));
  control->Release();
  return status;
}

NTSTATUS HeadphoneImpedanceItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  if (Miniport->FunctionInfo() == nullptr) return FailGet(Request, STATUS_UNSUCCESSFUL);
  ULONG record[4] = {};
  if (IsGet(Request)) {
    // The word as the command left it, with the command's status.
    const NTSTATUS status = Miniport->FunctionInfo()->SendPrivateCommand(kCommandImpedanceGet, record);
    const NTSTATUS answered = AnswerRecord(Request, &record[0], sizeof(ULONG));
    return NT_SUCCESS(answered) ? status : answered;
  }
  record[0] = Word(Request, 0);
  return Miniport->FunctionInfo()->SendPrivateCommand(kCommandImpedanceSet, record);
}

NTSTATUS ModeSwitchItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  if (Miniport->m_Settings.UserModeHandlePower == 0) return FailGet(Request, STATUS_INVALID_PARAMETER);
  if (IsGet(Request)) {
    const ULONG off = Miniport->DevicePowerState() == PowerDeviceD3 ? 1 : 0;
    return AnswerRecord(Request, &off, sizeof(off));
  }
  POWER_STATE state;
  RtlZeroMemory(&state, sizeof(state));
  const ULONG word = kUserPowerRequest | (Word(Request, 0) != 0 ? PowerDeviceD3 : PowerDeviceD0);
  RtlCopyMemory(&state, &word, sizeof(word));
  Miniport->PowerChangeNotify(state);
  return STATUS_SUCCESS;
}

NTSTATUS VirtualModeItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  const PCWSTR names[3] = {u"VirtModeAnalogRender", u"VirtModeAnalogCapture", u"VirtModeDigitalRender"};
  if (IsGet(Request)) {
    ULONG record[3] = {};
    for (int i = 0; i < 3; ++i) {
      RegistryBinaryValue(Miniport->RegistryDevice(), REGISTRY_OPERATION_READ, &record[i], sizeof(ULONG), names[i]);
    }
    return AnswerRecord(Request, record, sizeof(record));
  }
  for (ULONG i = 0; i < 3; ++i) {
    const ULONG value = Word(Request, i);
    const NTSTATUS status = Write(Miniport, names[i], &value, sizeof(value));
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}
