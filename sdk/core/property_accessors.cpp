// Value-level accessors and composite rules over the private items.
#include "sdk/core/property_accessors.h"

#include <cstring>

#include "sdk/core/directsound_speaker.h"
#include "sdk/core/equalizer_presets.h"
#include "sdk/core/selected_read_lock.h"

namespace kvsdk {
namespace {

constexpr ULONG kOutputFormatBytes = 8;
constexpr ULONG kDigitalOutputBytes = 12;
constexpr ULONG kSpeakerRecordBytes = 12;
constexpr ULONG kAecRecordBytes = 40;
// The enable flag is the DWORD at byte 8 of the 40-byte echo-canceller record; the rest of the
// record is carried over unchanged by SetAecEnable.
constexpr ULONG kAecEnableOffset = 8;
// The top bit turns an equalizer write into a selection of the item to read back; SetEqualizerItem
// leaves it clear.
constexpr DWORD kSelectBit = 0x80000000;
constexpr DWORD kWideStereoConfiguration = 0x140004;  // stereo speakers, wide geometry
constexpr DWORD kEventRecordBytes = 24;

// out is written only when the read succeeds, so it keeps its old value on failure.
int GetDword(const PropertyAddress& a, ULONG id, DWORD* out) {
  DWORD value = 0;
  if (!KsPropertyGet(a.set, a.path, id, &value, sizeof value)) return 0;
  *out = value;
  return 1;
}

// Noise reduction follows the echo canceller and the microphone array: on
// when either was switched on, off only when every readable one is off.
void FollowNoiseReduction(const PropertyAddress& a, DWORD changed) {
  // A nonzero value is written straight away. For zero, the current states are checked first. For
  // example, array readable and 0 with the canceller unreadable still writes 0, but if both are
  // unreadable nothing is written.
  DWORD value = changed;
  if (changed == 0) {
    DWORD array = 0, aec = 0;
    const bool arrayRead = GetMicArrayEnable(a, &array) != 0;
    if (arrayRead && array != 0) return;
    const bool aecRead = GetAecEnable(a, &aec) != 0;
    if (aecRead && aec != 0) return;
    if (!arrayRead && !aecRead) return;
  }
  KsPropertySet(a.set, a.path, DEVCTRL_NOISE_REDUCTION, &value, sizeof value);
}

// Only the low byte is tested. A configuration whose low byte is 4 is sent as 0x140004, and every
// other configuration is sent unchanged.
DWORD SpeakerCodeSent(DWORD configuration) {
  return (configuration & 0xFF) == 4 ? kWideStereoConfiguration : configuration;
}

}  // namespace

int GetOutputSampleRate(const PropertyAddress& a, DWORD* rate) {
  BYTE record[kOutputFormatBytes] = {};
  if (!KsPropertyGet(a.set, a.path, DEVCTRL_OUTPUT_FORMAT, record, sizeof record)) return 0;
  // The rate is the first DWORD of the 8-byte output-format record.
  std::memcpy(rate, record, sizeof(DWORD));
  return 1;
}

int SetOutputSampleRate(const PropertyAddress& a, DWORD rate) {
  BYTE record[kOutputFormatBytes] = {};
  // Read-modify-write: the record is read first so that its second DWORD goes back unchanged.
  if (!KsPropertyGet(a.set, a.path, DEVCTRL_OUTPUT_FORMAT, record, sizeof record)) return 0;
  std::memcpy(record, &rate, sizeof rate);
  return KsPropertySet(a.set, a.path, DEVCTRL_OUTPUT_FORMAT, record, sizeof record);
}

int GetDigitalOutputRecord(const PropertyAddress& a, BYTE record[12]) {
  return KsPropertyGet(a.set, a.path, DEVCTRL_DIGITAL_OUTPUT, record, kDigitalOutputBytes);
}

int GetDigitalOutputCode(const PropertyAddress& a, BYTE* code) {
  BYTE record[kDigitalOutputBytes] = {};
  if (!GetDigitalOutputRecord(a, record)) return 0;
  *code = record[0];
  return 1;
}

// Bytes 1 and 2 are masks of refused bits. For example, masks 0x02 and 0x04 allow code 0x01 but
// refuse 0x06.
bool IsOutputCodeAllowed(const BYTE record[12], BYTE code) { return (code & (record[1] | record[2])) == 0; }

int SetDigitalOutputCode(const PropertyAddress& a, BYTE code) {
  BYTE record[kDigitalOutputBytes] = {};
  if (!GetDigitalOutputRecord(a, record) || !IsOutputCodeAllowed(record, code)) return 0;
  record[0] = code;
  return KsPropertySet(a.set, a.path, DEVCTRL_DIGITAL_OUTPUT, record, sizeof record);
}

int GetMiniportState(const PropertyAddress& a, DWORD* state) { return GetDword(a, DEVCTRL_MINIPORT_STATE, state); }
int GetPowerState(const PropertyAddress& a, DWORD* state) { return GetDword(a, DEVCTRL_POWER_STATE, state); }

int RegisterDriverEvent(const PropertyAddress& a, HANDLE event, bool add, DWORD keyLow, DWORD keyHigh) {
  BYTE record[kEventRecordBytes] = {};
  // The handle is widened to 8 bytes so the layout is the same in 32-bit and 64-bit builds: handle
  // at 0, operation at 8, bytes 12-15 zero, keys at 16 and 20.
  const ULONGLONG handle = reinterpret_cast<ULONG_PTR>(event);
  const DWORD operation = add ? 1 : 0;
  std::memcpy(record, &handle, sizeof handle);
  std::memcpy(record + 8, &operation, sizeof operation);
  std::memcpy(record + 16, &keyLow, sizeof keyLow);
  std::memcpy(record + 20, &keyHigh, sizeof keyHigh);
  return KsPropertySet(a.set, a.path, DEVCTRL_EVENT_REGISTER, record, sizeof record);
}

int GetSpeakerConfiguration(const PropertyAddress& a, DWORD* configuration) {
  BYTE record[kSpeakerRecordBytes] = {};
  if (!KsPropertyGet(a.set, a.path, DEVCTRL_SPEAKER_CONFIG, record, sizeof record)) return 0;
  std::memcpy(configuration, record + 4, sizeof(DWORD));
  return 1;
}

int SetSpeakerConfiguration(const PropertyAddress& a, DWORD configuration, const char* deviceDescription) {
  if (configuration == 0 || a.path == nullptr) return 0;
  // The set record starts with 1, followed by the code as sent after mapping and a zero.
  const DWORD test[3] = {1, SpeakerCodeSent(configuration), 0};
  BYTE record[kSpeakerRecordBytes] = {};
  std::memcpy(record, test, sizeof test);
  if (!KsPropertySet(a.set, a.path, DEVCTRL_SPEAKER_CONFIG_SET, record, sizeof record)) return 0;
  if (!KsPropertyGet(a.set, a.path, DEVCTRL_SPEAKER_CONFIG, record, sizeof record)) return 0;
  DWORD stored = 0;
  std::memcpy(&stored, record + 4, sizeof stored);
  // The read-back is compared with the requested configuration, not the mapped code. When they
  // differ, the configuration is written directly at offset 4 and DirectSound is updated with the
  // mapped code.
  if (stored == configuration) return 1;
  std::memcpy(record + 4, &configuration, sizeof configuration);
  if (!KsPropertySet(a.set, a.path, DEVCTRL_SPEAKER_CONFIG, record, sizeof record)) return 0;
  ApplyDirectSoundSpeakerConfig(deviceDescription, SpeakerCodeSent(configuration));
  return 1;
}

// Sends only the set record, with no read-back, direct write or DirectSound update.
int SetSpeakerType(const PropertyAddress& a, DWORD type) {
  const DWORD record[3] = {1, SpeakerCodeSent(type), 0};
  BYTE bytes[kSpeakerRecordBytes] = {};
  std::memcpy(bytes, record, sizeof record);
  return KsPropertySet(a.set, a.path, DEVCTRL_SPEAKER_CONFIG_SET, bytes, sizeof bytes);
}

int GetAecEnable(const PropertyAddress& a, DWORD* on) {
  BYTE record[kAecRecordBytes] = {};
  if (!KsPropertyGet(a.set, a.path, DEVCTRL_AEC, record, sizeof record)) return 0;
  std::memcpy(on, record + kAecEnableOffset, sizeof(DWORD));
  return 1;
}

int SetAecEnable(const PropertyAddress& a, DWORD on) {
  BYTE record[kAecRecordBytes] = {};
  // Read-modify-write of the 40-byte record, so every byte but the enable flag is sent back as
  // read.
  if (!KsPropertyGet(a.set, a.path, DEVCTRL_AEC, record, sizeof record)) return 0;
  std::memcpy(record + kAecEnableOffset, &on, sizeof on);
  if (!KsPropertySet(a.set, a.path, DEVCTRL_AEC, record, sizeof record)) return 0;
  FollowNoiseReduction(a, on);
  return 1;
}

int GetMicArrayEnable(const PropertyAddress& a, DWORD* on) { return GetDword(a, DEVCTRL_MIC_ARRAY, on); }

int SetMicArrayEnable(const PropertyAddress& a, DWORD on) {
  DWORD value = on;
  if (!KsPropertySet(a.set, a.path, DEVCTRL_MIC_ARRAY, &value, sizeof value)) return 0;
  FollowNoiseReduction(a, on);
  return 1;
}

int GetEqualizerItem(const PropertyAddress& a, DWORD selector, LONG* value) {
  // Reading takes two steps, a select write followed by a read. The lock is held across both so
  // that another reader's selection cannot land in between.
  DWORD record[2] = {selector | kSelectBit, 0};
  SelectedReadLock lock;
  if (!lock.Held()) return 0;
  if (!KsPropertySet(a.set, a.path, DEVCTRL_EQUALIZER, record, sizeof record)) return 0;
  if (!KsPropertyGet(a.set, a.path, DEVCTRL_EQUALIZER, record, sizeof record)) return 0;
  *value = static_cast<LONG>(record[1]);
  return 1;
}

int SetEqualizerItem(const PropertyAddress& a, DWORD selector, LONG value) {
  DWORD record[2] = {selector, static_cast<DWORD>(value)};
  return KsPropertySet(a.set, a.path, DEVCTRL_EQUALIZER, record, sizeof record);
}

static LONG PresetBand(int preset, int band) {
  // Gains are scaled to 16.16 fixed point and truncated. For example, 1.5 becomes 98304.
  return static_cast<LONG>(kEqualizerPresetGains[preset][band] * 65536.0f);
}

int ApplyEqualizerPreset(const PropertyAddress& a, int preset) {
  if (preset < 0 || preset >= kEqualizerPresets) return 0;
  // Stops at the first refused band; bands already written keep their new values.
  for (int band = 0; band < kEqualizerBands; ++band) {
    if (!SetEqualizerItem(a, static_cast<DWORD>(band), PresetBand(preset, band))) return 0;
  }
  return 1;
}

int FindEqualizerPreset(const PropertyAddress& a, int* preset) {
  // The bands are read into this call's own array: a buffer shared by the
  // process would let two threads mix each other's bands and match a wrong preset.
  LONG bands[kEqualizerBands];
  for (int band = 0; band < kEqualizerBands; ++band) {
    if (!GetEqualizerItem(a, static_cast<DWORD>(band), &bands[band])) return 0;
  }
  // The first preset whose bands all match exactly wins. If none matches, the custom preset is
  // reported, and the result is still 1.
  for (int p = 0; p < kEqualizerPresets; ++p) {
    bool same = true;
    for (int band = 0; band < kEqualizerBands && same; ++band) same = bands[band] == PresetBand(p, band);
    if (same) {
      *preset = p;
      return 1;
    }
  }
  *preset = kCustomEqualizerPreset;
  return 1;
}

}  // namespace kvsdk
