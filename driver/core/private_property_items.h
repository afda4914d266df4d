// The private items the wave miniport serves itself, one handler each. The
// dispatcher (private_property_set.cpp) has made the entry checks: the
// feature bit, the minimum size, a value buffer, a GET or SET verb. On a
// successful GET each handler sets ValueSize to the record it wrote.
#pragma once
#include <portcls.h>

class CWaveMiniport;

typedef NTSTATUS (*PrivateItemHandler)(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);

// Device and output items (private_device_items.cpp).
NTSTATUS DeviceInfoItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS DigitalOutputItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS SpeakerConfigItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS SpeakerConfigTestItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS InterfaceVersionItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS OemFlagsItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS LevelMetersItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS MultiStreamingItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS ChannelOptionsItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS UserPresetItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS EffectBlockItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS VersionStringItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS MiniportStateItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS OutputFormatItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS NodeSwitchItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS EventRegisterItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS HookControlItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS HeadphoneImpedanceItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS ModeSwitchItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS VirtualModeItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);

// Effect items (private_effect_items.cpp).
NTSTATUS RoomReverbItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS ReverbLevelItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS EqualizerItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS ChannelEqualizerItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS EqualizerMeterItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS Virtual3DItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS KaraokeItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS MatrixDecoderItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS HeadphoneVirtualizerItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS VirtualSpeakerItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS HeadphoneV2Item(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS BassManagementItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);
NTSTATUS DipoleItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request);

// Helpers the item files share.
// Copies Size bytes of the record into the caller's buffer and sets ValueSize.
NTSTATUS AnswerRecord(PPCPROPERTY_REQUEST Request, const void* Record, ULONG Size);
// The caller's first Size bytes (the dispatcher checked they exist).
void ReadRecord(PPCPROPERTY_REQUEST Request, void* Record, ULONG Size);
// Fails a GET: ValueSize 0 with the status.
NTSTATUS FailGet(PPCPROPERTY_REQUEST Request, NTSTATUS Status);
// The pending-query protocol. A SET whose selector (the word at SelectorOffset)
// has bit 31 set keeps the record and is done (true). A GET takes a primed
// query into the caller's buffer with bit 31 cleared (true) or finds none (false).
bool PrimeQuery(PPCPROPERTY_REQUEST Request, PUCHAR Pending, ULONG Size, ULONG SelectorOffset);
bool TakeQuery(PPCPROPERTY_REQUEST Request, PUCHAR Pending, ULONG Size, ULONG SelectorOffset);
