// The voice and karaoke feature classes. Echo cancellation and the
// microphone array carry noise reduction with them and tell only their own
// window; karaoke items are selected reads and single SETs; the vocal-effects
// set is written by selected read then SET of the answer.
#include "sdk/include/kv_voice_karaoke.h"

#include <cstring>
#include <new>

#include "sdk/core/driver_answers.h"
#include "sdk/core/feature_creators.h"
#include "sdk/core/kv_feature.h"
#include "sdk/core/property_accessors.h"
#include "sdk/core/request_table.h"
#include "sdk/core/selected_read_lock.h"

namespace kvsdk {
namespace {

// Ids 16 and 24 are reached as selected items, while 112 is the 16-byte vocal-effects record that
// Select reads.
constexpr ULONG kKaraokeId = 16, kMicEffectsId = 24, kVoiceEffectsId = 112;
constexpr ULONG kVoiceEffectsSize = 16;
// Set in the first word of the selecting SET. The GET that follows carries the bare selector.
constexpr DWORD kSelectBit = 0x80000000;

// Selectors of id 16.
constexpr DWORD kKaraokeSwitch = 0, kKeyShiftSwitch = 1, kKeyShiftLevel = 2, kVocalCancelSwitch = 3,
                kVocalCancelLevel = 4;
// Selectors of id 24.
constexpr DWORD kMicEffectSwitch = 0, kMicEffectMode = 1, kMicEchoSwitch = 2, kMicEchoGain = 3, kMagicVoiceMode = 4,
                kMagicVoiceSwitch = 5;
// Selectors of the vocal-effects record.
constexpr DWORD kVoiceEx = 1, kLocalVoiceEx = 2, kChatEx = 3, kMicMagicVoice = 4, kMicEcho = 5;
// Byte offsets of the value fields in the 16-byte record. Read and Write index words with field/4,
// so kValue is word 1 and kValue2 is word 2.
constexpr ULONG kValue = 4, kValue2 = 8;

// Turns a helper's nonzero or zero result into S_OK or E_FAIL, without any notification.
HRESULT Result(int ok) { return ok ? S_OK : E_FAIL; }

// Throughout, a null out pointer answers E_POINTER before any request:
// writing the answer through it would crash the caller.

class CKvNoiseReduction : public CKvFeatureOf<IKvNoiseReduction> {
 public:
  // Its enable is a single DWORD under DEVCTRL_NOISE_REDUCTION.
  explicit CKvNoiseReduction(CKvAudio* audio) : CKvFeatureOf(audio, ROW_NOISE_REDUCTION) {}
  HRESULT STDMETHODCALLTYPE GetNoiseReductionEnable(int* enable) override {
    if (enable == nullptr) return E_POINTER;
    DWORD value = 0;
    if (!GetItemField(Address(), DEVCTRL_NOISE_REDUCTION, SIZE_DWORD_ITEM, 0, 4, &value)) return E_FAIL;
    *enable = static_cast<int>(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetNoiseReductionEnable(int enable) override {
    DWORD value = static_cast<DWORD>(enable);
    // The DWORD is sent directly with no read first, and no window is told.
    return Result(KsPropertySet(Address().set, Address().path, DEVCTRL_NOISE_REDUCTION, &value, sizeof value));
  }

 protected:
  // The interface is offered only when the enable can be read; the value itself is discarded.
  bool Probe() override {
    int scratch = 0;
    return GetNoiseReductionEnable(&scratch) == S_OK;
  }
};

// Reads and writes go through the AEC helpers.
class CKvAEC : public CKvFeatureOf<IKvAEC> {
 public:
  explicit CKvAEC(CKvAudio* audio) : CKvFeatureOf(audio, ROW_AEC) {}
  HRESULT STDMETHODCALLTYPE GetAECEnable(int* enable) override {
    if (enable == nullptr) return E_POINTER;
    DWORD value = 0;
    if (!GetAecEnable(Address(), &value)) return E_FAIL;
    *enable = static_cast<int>(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAECEnable(int enable) override {
    if (!SetAecEnable(Address(), static_cast<DWORD>(enable))) return E_FAIL;
    // Only this feature's own window is told, not every client window as the karaoke setters do.
    NotifyOwnWindow(KV_NOTIFY_AEC);
    return S_OK;
  }

 protected:
  bool Probe() override {
    int scratch = 0;
    return GetAECEnable(&scratch) == S_OK;
  }
};

// Same shape as CKvAEC, using the microphone-array helpers and their own notice.
class CKvMicrophoneArray : public CKvFeatureOf<IKvMicrophoneArray> {
 public:
  explicit CKvMicrophoneArray(CKvAudio* audio) : CKvFeatureOf(audio, ROW_MICROPHONE_ARRAY) {}
  HRESULT STDMETHODCALLTYPE GetMicrophoneArrayEnable(int* enable) override {
    if (enable == nullptr) return E_POINTER;
    DWORD value = 0;
    if (!GetMicArrayEnable(Address(), &value)) return E_FAIL;
    *enable = static_cast<int>(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMicrophoneArrayEnable(int enable) override {
    if (!SetMicArrayEnable(Address(), static_cast<DWORD>(enable))) return E_FAIL;
    NotifyOwnWindow(KV_NOTIFY_MIC_ARRAY);
    return S_OK;
  }

 protected:
  bool Probe() override {
    int scratch = 0;
    return GetMicrophoneArrayEnable(&scratch) == S_OK;
  }
};

// Karaoke switches and levels live on id 16, and microphone effects on id 24. Every successful set
// notifies all windows with KV_NOTIFY_KARAOKE.
class CKvKaraoke : public CKvFeatureOf<IKvKaraoke> {
 public:
  explicit CKvKaraoke(CKvAudio* audio) : CKvFeatureOf(audio, ROW_KARAOKE) {}

  // Switches are read one byte wide and levels four bytes wide.
  HRESULT STDMETHODCALLTYPE GetKaraokeEnable(int* enable) override { return Read(kKaraokeId, kKaraokeSwitch, 1, enable); }
  // Both switches are sent before the result is judged.
  HRESULT STDMETHODCALLTYPE SetKaraokeEnable(int enable) override {
    // Masked to the low byte, so 0x101 becomes 1.
    const DWORD on = static_cast<DWORD>(enable) & 0xFF;
    const int micEffects = SetSelectedItem(Address(), kMicEffectsId, SIZE_MIC_EFFECTS, kMicEffectSwitch, 4, on);
    const int karaoke = SetSelectedItem(Address(), kKaraokeId, SIZE_KARAOKE, kKaraokeSwitch, 4, on);
    // If the mic-effects write succeeds but the karaoke write fails, the result is E_FAIL with no
    // notice, even though the mic-effects switch has already changed.
    return Notified(micEffects && karaoke);
  }
  HRESULT STDMETHODCALLTYPE GetKeyShiftEnable(int* enable) override { return Read(kKaraokeId, kKeyShiftSwitch, 1, enable); }
  // The switch is masked to a byte here, but WriteKaraoke still writes it four bytes wide.
  HRESULT STDMETHODCALLTYPE SetKeyShiftEnable(int enable) override { return WriteKaraoke(kKeyShiftSwitch, enable & 0xFF); }
  HRESULT STDMETHODCALLTYPE GetKeyShiftLevel(int* level) override { return Read(kKaraokeId, kKeyShiftLevel, 4, level); }
  HRESULT STDMETHODCALLTYPE SetKeyShiftLevel(int level) override { return WriteKaraoke(kKeyShiftLevel, level); }
  HRESULT STDMETHODCALLTYPE GetVocalCancelEnable(int* enable) override {
    return Read(kKaraokeId, kVocalCancelSwitch, 1, enable);
  }
  HRESULT STDMETHODCALLTYPE SetVocalCancelEnable(int enable) override {
    return WriteKaraoke(kVocalCancelSwitch, enable & 0xFF);
  }
  HRESULT STDMETHODCALLTYPE GetVocalCancelLevel(int* level) override {
    return Read(kKaraokeId, kVocalCancelLevel, 4, level);
  }
  HRESULT STDMETHODCALLTYPE SetVocalCancelLevel(int level) override { return WriteKaraoke(kVocalCancelLevel, level); }

  // The magic-voice switch follows the microphone-echo switch on every read.
  HRESULT STDMETHODCALLTYPE GetMicEffectEnable(int* enable) override {
    if (enable == nullptr) return E_POINTER;
    DWORD on = 0;
    if (!GetSelectedItem(Address(), kMicEffectsId, SIZE_MIC_EFFECTS, kMicEchoSwitch, 1, &on)) return E_FAIL;
    // The magic-voice write's result is ignored, so the getter still reports S_OK when only that
    // write fails.
    SetMicEffectSwitch(Address(), kMagicVoiceSwitch, static_cast<BYTE>(on));
    *enable = static_cast<int>(on);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMicEffectEnable(int enable) override {
    const BYTE on = static_cast<BYTE>(enable & 0xFF);
    // This switch's result is not part of the outcome; only the echo and magic-voice writes decide
    // it.
    SetMicEffectSwitch(Address(), kMicEffectSwitch, on);
    const int echo = SetMicEffectSwitch(Address(), kMicEchoSwitch, on);
    const int magic = SetMicEffectSwitch(Address(), kMagicVoiceSwitch, on);
    return Notified(echo && magic);
  }
  HRESULT STDMETHODCALLTYPE GetMicEffectMode(int* mode) override { return Read(kMicEffectsId, kMicEffectMode, 4, mode); }
  HRESULT STDMETHODCALLTYPE SetMicEffectMode(int mode) override { return WriteMicEffects(kMicEffectMode, mode); }
  // The gain travels as 16.16; read back it is divided by 65535.
  HRESULT STDMETHODCALLTYPE GetMicEchoGain(int* gain) override {
    if (gain == nullptr) return E_POINTER;
    DWORD raw = 0;
    if (!GetSelectedItem(Address(), kMicEffectsId, SIZE_MIC_EFFECTS, kMicEchoGain, 4, &raw)) return E_FAIL;
    *gain = static_cast<int>(static_cast<LONG>(raw) / 65535);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMicEchoGain(int gain) override {
    DWORD raw = 0;
    // The gain is shifted into the high half, so a gain of 3 becomes 0x30000.
    const DWORD wanted = static_cast<DWORD>(gain) << 16;
    // When the read succeeds and already holds the wanted value, S_OK is returned with no write
    // and no notice. A failed read falls through to the write.
    if (GetSelectedItem(Address(), kMicEffectsId, SIZE_MIC_EFFECTS, kMicEchoGain, 4, &raw) && raw == wanted) return S_OK;
    return WriteMicEffects(kMicEchoGain, static_cast<int>(wanted));
  }
  HRESULT STDMETHODCALLTYPE GetMagicVoiceMode(int* mode) override { return Read(kMicEffectsId, kMagicVoiceMode, 4, mode); }
  HRESULT STDMETHODCALLTYPE SetMagicVoiceMode(int mode) override { return WriteMicEffects(kMagicVoiceMode, mode); }

 protected:
  bool Probe() override {
    int scratch = 0;
    return GetKaraokeEnable(&scratch) == S_OK;
  }

 private:
  // Any id other than kKaraokeId is read with SIZE_MIC_EFFECTS.
  HRESULT Read(ULONG id, DWORD selector, ULONG width, int* out) {
    if (out == nullptr) return E_POINTER;
    DWORD value = 0;
    const ULONG size = id == kKaraokeId ? SIZE_KARAOKE : SIZE_MIC_EFFECTS;
    if (!GetSelectedItem(Address(), id, size, selector, width, &value)) return E_FAIL;
    *out = static_cast<int>(value);
    return S_OK;
  }
  // Always writes four bytes wide. Switch callers mask their value to a byte before calling.
  HRESULT WriteKaraoke(DWORD selector, int value) {
    return Notified(SetSelectedItem(Address(), kKaraokeId, SIZE_KARAOKE, selector, 4, static_cast<DWORD>(value)));
  }
  HRESULT WriteMicEffects(DWORD selector, int value) {
    return Notified(SetSelectedItem(Address(), kMicEffectsId, SIZE_MIC_EFFECTS, selector, 4, static_cast<DWORD>(value)));
  }
  HRESULT Notified(int ok) {
    if (!ok) return E_FAIL;
    NotifyAll(KV_NOTIFY_KARAOKE);
    return S_OK;
  }
};

// Each accessor names a selector of the vocal-effects record and a value field inside it. Reads
// and writes both start with Select. Writes do not notify.
class CKvCadrelle : public CKvFeatureOf<IKvCadrelle> {
 public:
  explicit CKvCadrelle(CKvAudio* audio) : CKvFeatureOf(audio, ROW_CADRELLE) {}

  HRESULT STDMETHODCALLTYPE GetVoiceExEnable(int* v) override { return Read(kVoiceEx, kValue, v); }
  HRESULT STDMETHODCALLTYPE SetVoiceExEnable(int v) override { return Write(kVoiceEx, kValue, v); }
  HRESULT STDMETHODCALLTYPE GetChatExEnable(int* v) override { return Read(kChatEx, kValue, v); }
  HRESULT STDMETHODCALLTYPE SetChatExEnable(int v) override { return Write(kChatEx, kValue, v); }
  HRESULT STDMETHODCALLTYPE GetChatExMode(int* v) override { return Read(kChatEx, kValue2, v); }
  HRESULT STDMETHODCALLTYPE SetChatExMode(int v) override { return Write(kChatEx, kValue2, v); }
  HRESULT STDMETHODCALLTYPE GetMicEchoEnable(int* v) override { return Read(kMicEcho, kValue, v); }
  HRESULT STDMETHODCALLTYPE SetMicEchoEnable(int v) override { return Write(kMicEcho, kValue, v); }
  HRESULT STDMETHODCALLTYPE GetMicEchoGain(int* v) override { return Read(kMicEcho, kValue2, v); }
  HRESULT STDMETHODCALLTYPE SetMicEchoGain(int v) override { return Write(kMicEcho, kValue2, v); }
  HRESULT STDMETHODCALLTYPE GetMicMagicVoiceEnable(int* v) override { return Read(kMicMagicVoice, kValue, v); }
  HRESULT STDMETHODCALLTYPE SetMicMagicVoiceEnable(int v) override { return Write(kMicMagicVoice, kValue, v); }
  HRESULT STDMETHODCALLTYPE GetMicMagicVoiceMode(int* v) override { return Read(kMicMagicVoice, kValue2, v); }
  HRESULT STDMETHODCALLTYPE SetMicMagicVoiceMode(int v) override { return Write(kMicMagicVoice, kValue2, v); }
  HRESULT STDMETHODCALLTYPE GetLocalVoiceExEnable(int* v) override { return Read(kLocalVoiceEx, kValue, v); }
  HRESULT STDMETHODCALLTYPE SetLocalVoiceExEnable(int v) override { return Write(kLocalVoiceEx, kValue, v); }

 protected:
  bool Probe() override {
    int scratch = 0;
    return GetVoiceExEnable(&scratch) == S_OK;
  }

 private:
  // The selected entry; 0 when a request fails.
  int Select(DWORD selector, DWORD record[4]) {
    // The high bit marks this as the selecting request, and the other three words are cleared.
    record[0] = selector | kSelectBit;
    record[1] = record[2] = record[3] = 0;
    // The lock lives until Select returns, so it covers both the selecting SET and the GET that
    // reads the chosen entry.
    SelectedReadLock lock;
    if (!lock.Held() || !KsPropertySet(Address().set, Address().path, kVoiceEffectsId, record, kVoiceEffectsSize)) {
      return 0;
    }
    // The GET carries the bare selector, and the driver's answer overwrites record.
    record[0] = selector;
    return KsPropertyGet(Address().set, Address().path, kVoiceEffectsId, record, kVoiceEffectsSize);
  }
  // For example, GetChatExMode selects entry 3 and field 8, so the value comes from record[2].
  HRESULT Read(DWORD selector, ULONG field, int* out) {
    if (out == nullptr) return E_POINTER;
    DWORD record[4];
    // An entry without the field asked for is a failure, not an untouched success.
    if (!Select(selector, record) || !VoiceEffectsHasField(record[0], field)) return E_FAIL;
    *out = static_cast<int>(record[field / 4]);
    return S_OK;
  }
  HRESULT Write(DWORD selector, ULONG field, int value) {
    DWORD record[4];
    if (!Select(selector, record) || !VoiceEffectsHasField(record[0], field)) return E_FAIL;
    // Only one word is replaced. The rest is sent back as the GET returned it, in one SET of the
    // whole record.
    record[field / 4] = static_cast<DWORD>(value);
    return Result(KsPropertySet(Address().set, Address().path, kVoiceEffectsId, record, kVoiceEffectsSize));
  }
};

}  // namespace

// Each factory returns null when allocation fails instead of throwing, so callers must check
// before use.
CKvFeature* CreateNoiseReduction(CKvAudio* audio) { return new (std::nothrow) CKvNoiseReduction(audio); }
CKvFeature* CreateAEC(CKvAudio* audio) { return new (std::nothrow) CKvAEC(audio); }
CKvFeature* CreateMicrophoneArray(CKvAudio* audio) { return new (std::nothrow) CKvMicrophoneArray(audio); }
CKvFeature* CreateKaraoke(CKvAudio* audio) { return new (std::nothrow) CKvKaraoke(audio); }
CKvFeature* CreateCadrelle(CKvAudio* audio) { return new (std::nothrow) CKvCadrelle(audio); }

}  // namespace kvsdk
