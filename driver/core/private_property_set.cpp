// The private property set: the item table PortCls routes through, the
// dispatch rows of the items the miniport serves itself (minimum size and
// feature bit per id), the common entry checks, the default handler that
// hands the other ids to the parameter objects, and the pending-query helpers.
#include "driver/core/private_property_set.h"

#include "driver/core/parameter_block.h"
#include "driver/core/private_property_items.h"
#include "driver/core/topology_node_properties.h"
#include "driver/core/wave_miniport.h"

namespace {

// Declares the private property set to PortCls and routes its requests. Each of the 52 items in
// kPrivateItems goes either to PrivatePropertyHandler or to DefaultPropertyHandler.
// PrivatePropertyHandler finds the id's row in kDirectItems, checks its feature bit, minimum size,
// buffer and verb, and calls the item's function. DefaultPropertyHandler hands the buffer to the
// parameter object the miniport finds for the id, then trims a GET's ValueSize to the record
// written. The helpers at the end give item functions one way to answer, read, fail a GET and run
// the pending-query protocol.
constexpr ULONG kGet = PCPROPERTY_ITEM_FLAG_GET;
constexpr ULONG kSet = PCPROPERTY_ITEM_FLAG_SET;
constexpr ULONG kGetSet = kGet | kSet;
// Byte offset of the feature word in DeviceFunctionInfo, read as Words[24 / 4], that is Words[6].
constexpr ULONG kFeatureWordOffset = 24;
// Bit 31 of a selector marks a SET that primes a query instead of applying a value.
constexpr ULONG kQueryBit = 0x80000000;

// In the order the driver hands them to PortCls.
const PCPROPERTY_ITEM kPrivateItems[] = {
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_DIGITAL_OUTPUT, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_CHANNEL_VOLUMES, kGetSet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_SPEAKER_CONFIG, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_ROOM_REVERB, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_DEVICE_INFO, kGet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_SPEAKER_CONFIG_SET, kSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_VIRTUAL_3D, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_EQUALIZER, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_INTERFACE_VERSION, kGet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_OEM_FLAGS, kGet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_LEVEL_METERS, kGet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_KARAOKE, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_MIC_EFFECTS, kGetSet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_VOICE_EFFECTS, kGetSet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_MATRIX_DECODER, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_HEADPHONE_VIRTUALIZER, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_VHEADPHONE_V2, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_VIRTUAL_SPEAKER, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_MATRIX_DECODER_EX, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_HEADPHONE_VIRTUALIZER_EX, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_VIRTUAL_SPEAKER_EX, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_BASS_MANAGEMENT, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_ENGINE_RECORD, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_MULTI_STREAMING, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_CHANNEL_OPTIONS, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_USER_PRESET, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_EVENT_REGISTER, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_HANDLER_45, kGet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_DEVICE_44, kGet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_DEVICE_42, kGet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_DEVICE_43, kGetSet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_HANDLER_40, kGetSet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_HANDLER_41, kGetSet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_NEO_PARAMS, kGetSet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_BASS_SPEAKER, kGetSet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_EFFECT_BLOCK, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_VERSION_STRING, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_AEC, kGetSet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_MIC_ARRAY, kGetSet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_NOISE_REDUCTION, kGetSet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_SMART_VOLUME, kGetSet, DefaultPropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_EQUALIZER2, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_REVERB_LEVEL, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_MINIPORT_STATE, kGet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_OUTPUT_FORMAT, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_USER_PRESET2, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_NODE_SWITCH, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_HOOK_CONTROL, kSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_MODE_SWITCH, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_VIRTUAL_MODE, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_DIPOLE, kGetSet, PrivatePropertyHandler},
    {&KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_HP_IMPEDANCE, kGetSet, PrivatePropertyHandler},
};
// kPrivatePropertyAutomation takes the count from the array, and this assertion makes adding or
// removing an item an explicit change here.
static_assert(sizeof(kPrivateItems) / sizeof(kPrivateItems[0]) == 52, "52 private items");

// A dispatch row for an item the miniport serves itself; PrivatePropertyHandler finds it by Id and
// runs Handler only after every entry check has passed.
struct DirectItem {
  ULONG Id;
  ULONG Minimum;  // smallest value buffer, for every verb
  ULONG Feature;  // bit of the function's feature word the item needs; 0 for none
  PrivateItemHandler Handler;
};

// FindDirectItem searches this table linearly, and an id routed to PrivatePropertyHandler without
// a row here fails with STATUS_INVALID_PARAMETER. Each minimum covers the words its handler reads
// without further checks: 20 for VIRTUAL_3D is sizeof(GeometryRecord), and 12 for EQUALIZER2
// covers its three words. The plain and _EX rows of the matrix decoder and virtualizers share a
// handler but need different feature bits. EVENT_REGISTER has minimum 0, so only the buffer and
// verb checks apply to it.
const DirectItem kDirectItems[] = {
    {KSPROPERTY_DEVCTRL_DIGITAL_OUTPUT, 12, 0, DigitalOutputItem},
    {KSPROPERTY_DEVCTRL_SPEAKER_CONFIG, 12, 0, SpeakerConfigItem},
    {KSPROPERTY_DEVCTRL_ROOM_REVERB, 8, 0, RoomReverbItem},
    {KSPROPERTY_DEVCTRL_DEVICE_INFO, 12, 0, DeviceInfoItem},
    {KSPROPERTY_DEVCTRL_SPEAKER_CONFIG_SET, 12, 0, SpeakerConfigTestItem},
    {KSPROPERTY_DEVCTRL_VIRTUAL_3D, 20, 0, Virtual3DItem},
    {KSPROPERTY_DEVCTRL_EQUALIZER, 8, 0, EqualizerItem},
    {KSPROPERTY_DEVCTRL_INTERFACE_VERSION, 8, 0, InterfaceVersionItem},
    {KSPROPERTY_DEVCTRL_OEM_FLAGS, 12, 0, OemFlagsItem},
    {KSPROPERTY_DEVCTRL_LEVEL_METERS, 24, 0, LevelMetersItem},
    {KSPROPERTY_DEVCTRL_KARAOKE, 8, 0, KaraokeItem},
    {KSPROPERTY_DEVCTRL_MATRIX_DECODER, 20, 0x2, MatrixDecoderItem},
    {KSPROPERTY_DEVCTRL_HEADPHONE_VIRTUALIZER, 8, 0x8, HeadphoneVirtualizerItem},
    {KSPROPERTY_DEVCTRL_VHEADPHONE_V2, 8, 0x800, HeadphoneV2Item},
    {KSPROPERTY_DEVCTRL_VIRTUAL_SPEAKER, 8, 0x4, VirtualSpeakerItem},
    {KSPROPERTY_DEVCTRL_MATRIX_DECODER_EX, 20, 0x100, MatrixDecoderItem},
    {KSPROPERTY_DEVCTRL_HEADPHONE_VIRTUALIZER_EX, 8, 0x400, HeadphoneVirtualizerItem},
    {KSPROPERTY_DEVCTRL_VIRTUAL_SPEAKER_EX, 8, 0x200, VirtualSpeakerItem},
    {KSPROPERTY_DEVCTRL_BASS_MANAGEMENT, 20, 0, BassManagementItem},
    {KSPROPERTY_DEVCTRL_ENGINE_RECORD, 40, 0, EqualizerMeterItem},
    {KSPROPERTY_DEVCTRL_MULTI_STREAMING, 4, 0, MultiStreamingItem},
    {KSPROPERTY_DEVCTRL_CHANNEL_OPTIONS, 6, 0, ChannelOptionsItem},
    {KSPROPERTY_DEVCTRL_USER_PRESET, 260, 0, UserPresetItem},
    {KSPROPERTY_DEVCTRL_EVENT_REGISTER, 0, 0, EventRegisterItem},
    {KSPROPERTY_DEVCTRL_EFFECT_BLOCK, 528, 0, EffectBlockItem},
    {KSPROPERTY_DEVCTRL_VERSION_STRING, 68, 0, VersionStringItem},
    {KSPROPERTY_DEVCTRL_EQUALIZER2, 12, 0, ChannelEqualizerItem},
    {KSPROPERTY_DEVCTRL_REVERB_LEVEL, 8, 0, ReverbLevelItem},
    {KSPROPERTY_DEVCTRL_MINIPORT_STATE, 4, 0, MiniportStateItem},
    {KSPROPERTY_DEVCTRL_OUTPUT_FORMAT, 8, 0, OutputFormatItem},
    {KSPROPERTY_DEVCTRL_USER_PRESET2, 260, 0, UserPresetItem},
    {KSPROPERTY_DEVCTRL_NODE_SWITCH, 4, 0, NodeSwitchItem},
    {KSPROPERTY_DEVCTRL_HOOK_CONTROL, 16, 0, HookControlItem},
    {KSPROPERTY_DEVCTRL_MODE_SWITCH, 4, 0, ModeSwitchItem},
    {KSPROPERTY_DEVCTRL_VIRTUAL_MODE, 12, 0, VirtualModeItem},
    {KSPROPERTY_DEVCTRL_DIPOLE, 8, 0, DipoleItem},
    {KSPROPERTY_DEVCTRL_HP_IMPEDANCE, 4, 0, HeadphoneImpedanceItem},
};

// Record sizes of the parameter objects' items: a GET answers that many bytes.
struct ObjectRecord {
  ULONG Id;
  ULONG Size;
};
// Ids not listed here, other than DEVICE_42 and DEVICE_43, answer the whole buffer.
const ObjectRecord kObjectRecords[] = {
    {KSPROPERTY_DEVCTRL_CHANNEL_VOLUMES, 40}, {KSPROPERTY_DEVCTRL_MIC_EFFECTS, 8},
    {KSPROPERTY_DEVCTRL_VOICE_EFFECTS, 16},   {KSPROPERTY_DEVCTRL_NEO_PARAMS, 16},
    {KSPROPERTY_DEVCTRL_BASS_SPEAKER, 16},    {KSPROPERTY_DEVCTRL_SMART_VOLUME, 4},
    {KSPROPERTY_DEVCTRL_DEVICE_44, 20},       {KSPROPERTY_DEVCTRL_AEC, 40},
    {KSPROPERTY_DEVCTRL_MIC_ARRAY, 4},        {KSPROPERTY_DEVCTRL_NOISE_REDUCTION, 4},
};

// Reads a word at any byte offset by copy, so the offset need not be aligned.
ULONG WordAt(const UCHAR* record, ULONG offset) {
  ULONG word;
  RtlCopyMemory(&word, record + offset, sizeof(word));
  return word;
}

// The bytes of a connector list (ids 42 and 43) as answered into a buffer of
// Size bytes: a 4-byte buffer asks for the size alone; otherwise {0, groups},
// then per group {id, entries} and 12 bytes per entry.
ULONG ConnectorRecordBytes(const UCHAR* record, ULONG Size) {
  // A buffer under 8 bytes holds no group count: 4 to 7 bytes answer the 4-byte size word, and
  // fewer answer what there is. Example: Size 6 gives 4, and Size 2 gives 2.
  if (Size < 8) return Size < sizeof(ULONG) ? Size : sizeof(ULONG);
  const ULONG groups = WordAt(record, 4);
  ULONG offset = 8;
  // Each step keeps offset at most Size, so Size - offset never wraps, and dividing instead of
  // multiplying keeps 12 * entries from overflowing. A group that would not fit ends the walk with
  // the whole buffer. Example: Size 100, groups 2, entries 3 then 1: offset goes 8, 52, 72, and 72
  // bytes are answered.
  for (ULONG g = 0; g < groups; ++g) {
    if (Size - offset < 8) return Size;
    const ULONG entries = WordAt(record, offset + 4);
    if (entries > (Size - offset - 8) / 12) return Size;
    offset += 8 + 12 * entries;
  }
  return offset;
}

// The bytes a successful GET of a parameter object's item wrote; never more than the buffer.
ULONG AnsweredBytes(ULONG id, const void* Value, ULONG Size) {
  if (id == KSPROPERTY_DEVCTRL_DEVICE_42 || id == KSPROPERTY_DEVCTRL_DEVICE_43) {
    return ConnectorRecordBytes(static_cast<const UCHAR*>(Value), Size);
  }
  for (const ObjectRecord& record : kObjectRecords) {
    // The record size is used only when it is smaller than the buffer. Example: CHANNEL_VOLUMES
    // answers 40 with a 64-byte buffer and 32 with a 32-byte buffer.
    if (record.Id == id && record.Size < Size) return record.Size;
  }
  return Size;
}

// Returns null for an id without a row.
const DirectItem* FindDirectItem(ULONG id) {
  for (const DirectItem& item : kDirectItems) {
    if (item.Id == id) return &item;
  }
  return nullptr;
}

// Any other verb, such as a basic-support query, is refused by both handlers.
bool VerbIsGetOrSet(ULONG verb) { return verb == KSPROPERTY_TYPE_GET || verb == KSPROPERTY_TYPE_SET; }

}  // namespace

// Only property items are declared; the method and event parts are empty.
extern const PCAUTOMATION_TABLE kPrivatePropertyAutomation = {
    sizeof(PCPROPERTY_ITEM), ULONG(sizeof(kPrivateItems) / sizeof(kPrivateItems[0])), kPrivateItems, 0, 0, nullptr, 0, 0,
    nullptr, 0};

// The order of checks matters. A missing feature bit or missing function info returns
// STATUS_NOT_SUPPORTED before the size checks and leaves ValueSize untouched. A failed size,
// buffer or verb check zeroes ValueSize on a GET.
NTSTATUS PrivatePropertyHandler(PPCPROPERTY_REQUEST Request) {
  if (Request == nullptr || Request->PropertyItem == nullptr) return STATUS_INVALID_PARAMETER;
  CWaveMiniport* miniport = MiniportOfRequest(Request);
  const DirectItem* item = FindDirectItem(Request->PropertyItem->Id);
  if (miniport == nullptr || item == nullptr) return STATUS_INVALID_PARAMETER;
  if (item->Feature != 0) {
    DeviceFunctionInfo info = {};
    PDEVICEFUNCTIONINFO functions = miniport->FunctionInfo();
    if (functions == nullptr || !NT_SUCCESS(functions->GetFunctionInfo(miniport->FunctionIndex(), &info))) {
      return STATUS_NOT_SUPPORTED;
    }
    // Example: with feature word 0x102, MATRIX_DECODER (0x2) and MATRIX_DECODER_EX (0x100) pass,
    // while HEADPHONE_VIRTUALIZER (0x8) is not supported.
    if (!(info.Words[kFeatureWordOffset / sizeof(ULONG)] & item->Feature)) return STATUS_NOT_SUPPORTED;
  }
  if (Request->ValueSize < item->Minimum || Request->Value == nullptr || !VerbIsGetOrSet(Request->Verb)) {
    if (Request->Verb == KSPROPERTY_TYPE_GET) Request->ValueSize = 0;
    return STATUS_INVALID_PARAMETER;
  }
  // From here the handler owns ValueSize: it sets it on a successful GET, and FailGet zeroes it on
  // a failed one.
  return item->Handler(miniport, Request);
}

// Unlike PrivatePropertyHandler, this checks no minimum size; the buffer and its size go to the
// object as they came.
NTSTATUS DefaultPropertyHandler(PPCPROPERTY_REQUEST Request) {
  if (Request == nullptr || Request->PropertyItem == nullptr) return STATUS_INVALID_PARAMETER;
  CWaveMiniport* miniport = MiniportOfRequest(Request);
  if (miniport == nullptr || !VerbIsGetOrSet(Request->Verb)) return STATUS_INVALID_PARAMETER;
  const ULONG id = Request->PropertyItem->Id;
  IParameterBlock* object = miniport->FindPropertyHandler(id);
  if (object == nullptr) {
    if (Request->Verb == KSPROPERTY_TYPE_GET) Request->ValueSize = 0;
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status;
  if (Request->Verb == KSPROPERTY_TYPE_SET) {
    // A null buffer goes in with size 0.
    status = object->Set(Request->Value, Request->Value != nullptr ? Request->ValueSize : 0);
  } else {
    // Some objects read the selector from the caller's record, so the buffer goes in as it came.
    status = object->Get(Request->Value, Request->Value != nullptr ? Request->ValueSize : 0);
    if (!NT_SUCCESS(status)) {
      Request->ValueSize = 0;
    } else {
      // The answer is the object's record, not the whole buffer.
      Request->ValueSize = AnsweredBytes(id, Request->Value, Request->ValueSize);
    }
  }
  // The object is released for both verbs once Set or Get has returned.
  object->Release();
  return status;
}

// ---- Helpers of the item handlers ------------------------------------------------------------

NTSTATUS AnswerRecord(PPCPROPERTY_REQUEST Request, const void* Record, ULONG Size) {
  // Fails without copying when the buffer is absent or smaller than the record. On success
  // ValueSize shrinks to the record, not the buffer.
  if (Request->Value == nullptr || Request->ValueSize < Size) return FailGet(Request, STATUS_INVALID_PARAMETER);
  RtlCopyMemory(Request->Value, Record, Size);
  Request->ValueSize = Size;
  return STATUS_SUCCESS;
}

// Zero-fills first so that bytes beyond a short buffer read as zero. Example: Size 8 with
// ValueSize 4 gives the caller's 4 bytes followed by 4 zero bytes.
void ReadRecord(PPCPROPERTY_REQUEST Request, void* Record, ULONG Size) {
  RtlZeroMemory(Record, Size);
  if (Request->Value != nullptr) RtlCopyMemory(Record, Request->Value, Size < Request->ValueSize ? Size : Request->ValueSize);
}

// A SET's ValueSize is left as it came.
NTSTATUS FailGet(PPCPROPERTY_REQUEST Request, NTSTATUS Status) {
  if (Request->Verb == KSPROPERTY_TYPE_GET) Request->ValueSize = 0;
  return Status;
}

// Without the bit, the SET goes on to apply its value (false). With it, Size bytes of the caller's
// record, bit 31 included, are kept in Pending until a GET takes them.
bool PrimeQuery(PPCPROPERTY_REQUEST Request, PUCHAR Pending, ULONG Size, ULONG SelectorOffset) {
  ULONG selector = 0;
  RtlCopyMemory(&selector, static_cast<PUCHAR>(Request->Value) + SelectorOffset, sizeof(selector));
  if (!(selector & kQueryBit)) return false;
  RtlCopyMemory(Pending, Request->Value, Size);
  return true;
}

// The bit is cleared in Pending itself, so a primed query answers one GET only; a second GET finds
// nothing until the next priming SET. The caller's buffer is overwritten with the Size bytes of
// the primed record.
bool TakeQuery(PPCPROPERTY_REQUEST Request, PUCHAR Pending, ULONG Size, ULONG SelectorOffset) {
  ULONG selector = 0;
  RtlCopyMemory(&selector, Pending + SelectorOffset, sizeof(selector));
  if (!(selector & kQueryBit)) return false;
  selector &= ~kQueryBit;
  RtlCopyMemory(Pending + SelectorOffset, &selector, sizeof(selector));
  RtlCopyMemory(Request->Value, Pending, Size);
  return true;
}
