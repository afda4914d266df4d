// The request-table accessors.
#include "sdk/core/request_table.h"

#include <cstdint>
#include <cstring>


#include "sdk/core/property_accessors.h"
#include "sdk/core/selected_read_lock.h"
#include "sdk/core/wave_mixer.h"

namespace kvsdk {
namespace {

// Reads and writes single fields of the driver's fixed-size item records through KsPropertyGet and
// KsPropertySet at the address `a`. Plain fields use read-modify-write, so the rest of the record
// goes back unchanged. Selector items are read by a SET that carries the selector with bit 31
// (kSelectBit), then a GET. SelectedReadLock is held across that pair so no other user's selection
// lands in between. The per-feature setters add range checks, the headphone and Neo mode gates,
// and unit conversion before handing off to these helpers.
constexpr DWORD kSelectBit = 0x80000000;
constexpr ULONG kMaxRecord = 64;
constexpr DWORD kRoomOff = 28;
constexpr int kChannelEntries = 10;
constexpr DWORD kSpeakerSelectors = 8;
constexpr DWORD kHeadphones = 1;
constexpr DWORD kNeoGatedMode = 2;

// Allows records of up to 64 bytes and fields of 1 or 4 bytes lying wholly inside. For size 40, a
// 4-byte field at offset 36 fits (36 + 4 ≤ 40) and one at 37 does not.
bool FieldFits(ULONG size, ULONG offset, ULONG width) {
  return size <= kMaxRecord && (width == 1 || width == 4) && offset + width <= size;
}

// Copies `width` bytes into a zeroed word, so on little-endian Windows a 1-byte field comes back
// as the low byte with the upper bytes zero.
DWORD ReadField(const BYTE* record, ULONG offset, ULONG width) {
  DWORD value = 0;
  std::memcpy(&value, record + offset, width);
  return value;
}

// Writes only the low `width` bytes of `value` and leaves the neighbouring bytes of the record as
// they were.
void WriteField(BYTE* record, ULONG offset, ULONG width, DWORD value) { std::memcpy(record + offset, &value, width); }

}  // namespace

int GetItemField(const PropertyAddress& a, ULONG id, ULONG size, ULONG offset, ULONG width, DWORD* value) {
  // The buffer is as large as the largest record, but only `size` bytes are passed to the driver.
  BYTE record[kMaxRecord] = {};
  if (!FieldFits(size, offset, width) || !KsPropertyGet(a.set, a.path, id, record, size)) return 0;
  *value = ReadField(record, offset, width);
  return 1;
}

int SetItemField(const PropertyAddress& a, ULONG id, ULONG size, ULONG offset, ULONG width, DWORD value) {
  BYTE record[kMaxRecord] = {};
  // The current record is read first so that the SET sends every other field back with its present
  // value; if the GET fails, nothing is sent.
  if (!FieldFits(size, offset, width) || !KsPropertyGet(a.set, a.path, id, record, size)) return 0;
  WriteField(record, offset, width, value);
  return KsPropertySet(a.set, a.path, id, record, size);
}

int GetSelectedItem(const PropertyAddress& a, ULONG id, ULONG size, DWORD selector, ULONG width, DWORD* value) {
  BYTE record[kMaxRecord] = {};
  // The value sits at offset 4, after the selector word, so the record must be large enough to
  // hold it there.
  if (!FieldFits(size, 4, width)) return 0;
  // Bit 31 on the selector makes the following SET a selection rather than a write.
  WriteField(record, 0, 4, selector | kSelectBit);
  SelectedReadLock lock;
  // The GET sends the selecting record as it stands.
  if (!lock.Held() || !KsPropertySet(a.set, a.path, id, record, size)) return 0;
  // Runs while the lock is still held, so the value read belongs to this caller's selection.
  if (!KsPropertyGet(a.set, a.path, id, record, size)) return 0;
  *value = ReadField(record, 4, width);
  return 1;
}

int SetSelectedItem(const PropertyAddress& a, ULONG id, ULONG size, DWORD selector, ULONG width, DWORD value) {
  BYTE record[kMaxRecord] = {};
  if (!FieldFits(size, 4, width)) return 0;
  // A write carries the plain selector in a single request, so no lock is taken.
  WriteField(record, 0, 4, selector);
  WriteField(record, 4, width, value);
  return KsPropertySet(a.set, a.path, id, record, size);
}

int SetMicEffectSwitch(const PropertyAddress& a, DWORD selector, BYTE on) {
  // Switching an effect off, or using selector 0, leaves the recording source as it is.
  if (selector != 0 && on != 0) MakeMicrophoneRecordSource();
  return SetSelectedItem(a, 24, SIZE_MIC_EFFECTS, selector, 1, on);
}

int GetChannelLevel(const PropertyAddress& a, int entry, LONG* db) {
  DWORD raw = 0;
  if (entry < 0 || entry >= kChannelEntries ||
      !GetItemField(a, 3, SIZE_CHANNEL_VOLUMES, static_cast<ULONG>(entry) * 4, 4, &raw)) {
    return 0;
  }
  *db = static_cast<LONG>(raw) / 65536;
  return 1;
}

int SetChannelLevel(const PropertyAddress& a, int entry, LONG db) {
  if (entry < 0 || entry >= kChannelEntries) return 0;
  // Moves the whole dB into the integer half, so -3 becomes 0xFFFD0000 and any fractional part the
  // record held is replaced by zero.
  return SetItemField(a, 3, SIZE_CHANNEL_VOLUMES, static_cast<ULONG>(entry) * 4, 4,
                      static_cast<DWORD>(static_cast<uint32_t>(db) << 16));
}

int GetCenterBassSwap(const PropertyAddress& a, BYTE* swap) {
  DWORD value = 0;
  // A value of 255 in byte 8 marks the swap as unavailable and is reported as a failure, not as a
  // value.
  if (!GetItemField(a, DEVCTRL_SPEAKER_CONFIG, SIZE_SPEAKER_CONFIG, 8, 1, &value) || value == 0xFF) return 0;
  *swap = static_cast<BYTE>(value);
  return 1;
}

int SetCenterBassSwap(const PropertyAddress& a, BYTE swap) {
  return SetItemField(a, DEVCTRL_SPEAKER_CONFIG, SIZE_SPEAKER_CONFIG, 8, 1, swap);
}

int GetRoomEffectEnable(const PropertyAddress& a, DWORD* on) {
  DWORD environment = 0;
  if (!GetItemField(a, 5, SIZE_ROOM_REVERB, 0, 4, &environment)) return 0;
  *on = environment != kRoomOff ? 1 : 0;
  return 1;
}

int SetRoomEffectEnable(const PropertyAddress& a, bool on) {
  BYTE record[SIZE_ROOM_REVERB] = {};
  if (!KsPropertyGet(a.set, a.path, 5, record, sizeof record)) return 0;
  const DWORD environment = ReadField(record, 0, 4);
  // Switching on from off selects environment 0, and a record that is already on keeps its
  // environment. The SET is sent even when nothing changed.
  if (on && environment == kRoomOff) WriteField(record, 0, 4, 0);
  if (!on && environment != kRoomOff) WriteField(record, 0, 4, kRoomOff);
  return KsPropertySet(a.set, a.path, 5, record, sizeof record);
}

int SetRoomValue(const PropertyAddress& a, ULONG offset, LONG value) {
  // Only the environment word (offset 0) and the size word (offset 4) can be reached here.
  if (value < 0 || (offset != 0 && offset != 4)) return 0;
  return SetItemField(a, 5, SIZE_ROOM_REVERB, offset, 4, static_cast<DWORD>(value));
}

int GetVirtual3DItem(const PropertyAddress& a, DWORD selector, DWORD kind, BYTE payload[12]) {
  BYTE record[SIZE_VIRTUAL_3D] = {};
  WriteField(record, 0, 4, selector | kSelectBit);
  WriteField(record, 4, 4, kind);
  SelectedReadLock lock;
  // The selection carries both the selector with bit 31 and the kind, and it is made under the
  // lock.
  if (!lock.Held() || !KsPropertySet(a.set, a.path, 10, record, sizeof record)) return 0;
  // Before the GET, the selector word is rewritten without bit 31; the kind stays at offset 4.
  WriteField(record, 0, 4, selector);
  if (!KsPropertyGet(a.set, a.path, 10, record, sizeof record)) return 0;
  // The 12-byte payload follows the selector and kind words, at bytes 8 to 19.
  std::memcpy(payload, record + 8, 12);
  return 1;
}

int SetVirtual3DItem(const PropertyAddress& a, DWORD selector, DWORD kind, const BYTE payload[12]) {
  BYTE record[SIZE_VIRTUAL_3D] = {};
  WriteField(record, 0, 4, selector);
  WriteField(record, 4, 4, kind);
  std::memcpy(record + 8, payload, 12);
  return KsPropertySet(a.set, a.path, 10, record, sizeof record);
}

int SetSpeakerPosition(const PropertyAddress& a, DWORD speaker, float x, float y, float z) {
  if (speaker >= kSpeakerSelectors) return 0;
  const float position[3] = {x, y, z};
  for (float c : position) {
    if (!(c >= -1.0f && c <= 1.0f)) return 0;  // NaN is refused too
  }
  BYTE payload[12];
  // The three floats fill the 12-byte payload in x, y, z order, and kind 0 addresses a position.
  std::memcpy(payload, position, sizeof position);
  return SetVirtual3DItem(a, speaker, 0, payload);
}

int SetKernLibHeadphoneEnable(const PropertyAddress& a, DWORD on) {
  DWORD configuration = 0;
  // An unreadable configuration does not block the enable; only a readable configuration other
  // than 1 does.
  if (GetSpeakerConfiguration(a, &configuration) && configuration != kHeadphones) return 0;
  return SetItemField(a, 62, SIZE_KERNLIB, 0, 4, on);
}

int SetKernLibHeadphoneMode(const PropertyAddress& a, LONG mode) {
  if (mode < 0) return 0;
  return SetItemField(a, 62, SIZE_KERNLIB, 4, 4, static_cast<DWORD>(mode));
}

void GetNeoEnable(const PropertyAddress& a, DWORD* on) {
  // GetItemField leaves the out value untouched on failure, so 0 is written here instead.
  if (!GetItemField(a, 38, SIZE_NEO_PARAMS, 0, 4, on)) *on = 0;
}

int SetNeoCentreGain(const PropertyAddress& a, float gain) {
  BYTE record[SIZE_NEO_PARAMS] = {};
  // The word at offset 4 must read 2. The float gain goes into bytes 8 to 11, and the rest of the
  // record is sent back as read.
  if (!KsPropertyGet(a.set, a.path, 38, record, sizeof record) || ReadField(record, 4, 4) != kNeoGatedMode) return 0;
  std::memcpy(record + 8, &gain, sizeof gain);
  return KsPropertySet(a.set, a.path, 38, record, sizeof record);
}

namespace {
// params[0] lives at byte 12, params[1] at byte 8 and params[2] at byte 16.
constexpr ULONG kDecoderParamOffsets[3] = {12, 8, 16};
constexpr ULONG kBassSpeakerId = 36;

// The selected entry of id 36 (select with bit 31, then GET).
bool ReadBassSpeaker(const PropertyAddress& a, DWORD selector, DWORD flag, BYTE record[SIZE_BASS_SPEAKER]) {
  WriteField(record, 0, 4, selector | kSelectBit);
  WriteField(record, 4, 4, flag);
  SelectedReadLock lock;
  // The lock is released when this returns, so a caller's later SET runs outside it.
  return lock.Held() && KsPropertySet(a.set, a.path, kBassSpeakerId, record, SIZE_BASS_SPEAKER) &&
         KsPropertyGet(a.set, a.path, kBassSpeakerId, record, SIZE_BASS_SPEAKER);
}
}  // namespace

int GetMatrixDecoderParams(const PropertyAddress& a, ULONG id, DWORD params[3]) {
  BYTE record[SIZE_MATRIX_DECODER] = {};
  if (!KsPropertyGet(a.set, a.path, id, record, sizeof record)) return 0;
  for (int i = 0; i < 3; ++i) params[i] = ReadField(record, kDecoderParamOffsets[i], 4);
  return 1;
}

int SetMatrixDecoderParams(const PropertyAddress& a, ULONG id, const DWORD params[3]) {
  BYTE record[SIZE_MATRIX_DECODER] = {};
  if (!KsPropertyGet(a.set, a.path, id, record, sizeof record)) return 0;
  for (int i = 0; i < 3; ++i) WriteField(record, kDecoderParamOffsets[i], 4, params[i]);
  return KsPropertySet(a.set, a.path, id, record, sizeof record);
}

int GetBassSpeakerEntry(const PropertyAddress& a, DWORD selector, DWORD flag, DWORD* valueA, DWORD* valueB) {
  BYTE record[SIZE_BASS_SPEAKER] = {};
  if (!ReadBassSpeaker(a, selector, flag, record)) return 0;
  *valueA = ReadField(record, 8, 4);
  *valueB = ReadField(record, 12, 4);
  return 1;
}

int SetBassSpeakerValue(const PropertyAddress& a, DWORD selector, DWORD flag, ULONG offset, DWORD value) {
  BYTE record[SIZE_BASS_SPEAKER] = {};
  // Only value A (offset 8) or value B (offset 12) may be changed. The entry is read first so the
  // other value is sent back unchanged.
  if ((offset != 8 && offset != 12) || !ReadBassSpeaker(a, selector, flag, record)) return 0;
  // The record still holds what the GET returned; writing the plain selector makes this SET a
  // write of the entry rather than another selection.
  WriteField(record, 0, 4, selector);
  WriteField(record, offset, 4, value);
  return KsPropertySet(a.set, a.path, kBassSpeakerId, record, sizeof record);
}

int SetEngineRecordWord(const PropertyAddress& a, DWORD value) {
  BYTE record[SIZE_ENGINE_RECORD] = {};
  // Only the first word carries data; the remaining 36 bytes are sent as zero.
  WriteField(record, 0, 4, value);
  return KsPropertySet(a.set, a.path, 33, record, sizeof record);
}

}  // namespace kvsdk
