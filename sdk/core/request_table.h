// The value-level accessors of the private items the feature interfaces
// use: a field of an item's record read, or changed by read-modify-write,
// and the items with rules of their own (selected reads, the room-effect
// switch, 3D positions, the headphone virtualizer's speaker check, the
// Neo:PC mode gate, per-channel levels). Each returns 1 or 0; out values
// only on success.
#pragma once
#include "sdk/core/driver_property_access.h"

namespace kvsdk {

// Item sizes of the request table.
enum DevCtrlSize : ULONG {
  SIZE_CHANNEL_VOLUMES = 40,
  SIZE_SPEAKER_CONFIG = 12,
  SIZE_ROOM_REVERB = 8,
  SIZE_VIRTUAL_3D = 20,
  SIZE_KARAOKE = 8,
  SIZE_MIC_EFFECTS = 56,
  SIZE_MATRIX_DECODER = 20,
  SIZE_VIRTUALIZER = 8,
  SIZE_BASS_MANAGEMENT = 20,
  SIZE_ENGINE_RECORD = 40,
  SIZE_CHANNEL_OPTIONS = 6,
  SIZE_BASS_SPEAKER = 16,
  SIZE_NEO_PARAMS = 16,
  SIZE_KERNLIB = 8,
  SIZE_DWORD_ITEM = 4,
  SIZE_DTS_SPEAKER = 8,
};

// A field of `width` bytes (1 or 4) at `offset` in a record of `size`.
int GetItemField(const PropertyAddress& a, ULONG id, ULONG size, ULONG offset, ULONG width, DWORD* value);
int SetItemField(const PropertyAddress& a, ULONG id, ULONG size, ULONG offset, ULONG width, DWORD value);

// Selector items (9, 16, 24): select with bit 31, then GET; SET {selector, value}.
int GetSelectedItem(const PropertyAddress& a, ULONG id, ULONG size, DWORD selector, ULONG width, DWORD* value);
int SetSelectedItem(const PropertyAddress& a, ULONG id, ULONG size, DWORD selector, ULONG width, DWORD value);

// Id 24, byte form: switching an effect on (selector and value non-zero)
// first makes the microphone the recording source of wave mixer 0.
int SetMicEffectSwitch(const PropertyAddress& a, DWORD selector, BYTE on);

// Id 3: entry 0-9 in whole dB (16.16 in the record, read toward zero).
int GetChannelLevel(const PropertyAddress& a, int entry, LONG* db);
int SetChannelLevel(const PropertyAddress& a, int entry, LONG db);
// Id 4 byte 8: the centre/bass swap (255: not available).
int GetCenterBassSwap(const PropertyAddress& a, BYTE* swap);
int SetCenterBassSwap(const PropertyAddress& a, BYTE swap);
// Id 5: environment 28 is the room effect off.
int GetRoomEffectEnable(const PropertyAddress& a, DWORD* on);
int SetRoomEffectEnable(const PropertyAddress& a, bool on);
// Id 5 environment (offset 0) or size (4); a negative value is refused.
int SetRoomValue(const PropertyAddress& a, ULONG offset, LONG value);
// Id 10: selector 0-7 a speaker, 8 the virtual speaker, 9 the head; kind 0
// a position, 2 state, 3 enable, 4 distance, 5 option.
int GetVirtual3DItem(const PropertyAddress& a, DWORD selector, DWORD kind, BYTE payload[12]);
int SetVirtual3DItem(const PropertyAddress& a, DWORD selector, DWORD kind, const BYTE payload[12]);
// A speaker's position: speaker 0-7, each coordinate within -1.0 to 1.0.
int SetSpeakerPosition(const PropertyAddress& a, DWORD speaker, float x, float y, float z);
// Id 62: the enable is refused while a readable speaker configuration is
// not headphones; a negative mode is refused.
int SetKernLibHeadphoneEnable(const PropertyAddress& a, DWORD on);
int SetKernLibHeadphoneMode(const PropertyAddress& a, LONG mode);
// Id 38: the enable getter answers 0 when the request fails; the centre gain
// and parameter are set only while the mode reads 2.
void GetNeoEnable(const PropertyAddress& a, DWORD* on);
int SetNeoCentreGain(const PropertyAddress& a, float gain);
// Ids 29/1029: the decoder's three parameters, at bytes 12, 8 and 16 of the
// record in this order; set by read-modify-write of all three.
int GetMatrixDecoderParams(const PropertyAddress& a, ULONG id, DWORD params[3]);
int SetMatrixDecoderParams(const PropertyAddress& a, ULONG id, const DWORD params[3]);
// Id 36: {selector, flag, value A at 8, value B at 12}; selector 8 the bass
// management, 0-7 a speaker; the flag is 1 for the speaker interface's
// requests, 0 for the flexible bass's. A set reads the entry first and sends
// it back with the plain selector and the new value.
int GetBassSpeakerEntry(const PropertyAddress& a, DWORD selector, DWORD flag, DWORD* valueA, DWORD* valueB);
int SetBassSpeakerValue(const PropertyAddress& a, DWORD selector, DWORD flag, ULONG offset, DWORD value);
// Id 33: the first word; the rest of the record is sent as zero.
int SetEngineRecordWord(const PropertyAddress& a, DWORD value);

}  // namespace kvsdk
