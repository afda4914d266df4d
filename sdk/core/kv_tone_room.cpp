// The tone and room feature classes: each method is a few private property
// requests, and a setter tells the client windows after it succeeded. The
// equalizer of two families keeps its switch and preset in the driver's
// named values, which the bass boost shares.
#include "sdk/include/kv_tone_room.h"

#include <new>

#include "sdk/core/category_families.h"
#include "sdk/core/equalizer_presets.h"
#include "sdk/core/feature_creators.h"
#include "sdk/core/kv_feature.h"
#include "sdk/core/property_accessors.h"
#include "sdk/core/request_table.h"
#include "sdk/core/sdk_string.h"

namespace kvsdk {
namespace {

// Six feature classes each wrap one row with a few property accessor calls. For the two categories
// in kNamedValueEqualizerCategories, the equalizer mirrors its switch in the named value
// "EQEnable" and its preset in "EQMode". Switching the equalizer on clears "BassEnable", and
// switching bass boost on writes kBassCurve and clears "EQEnable", so the two stored switches turn
// each other off. Every Probe override returns a bool: the tone and room ones succeed only when
// their switch reads back, while the equalizer's also re-sends its stored switch to the driver.
constexpr DWORD kEqualizerSwitch = 10;
constexpr ULONG kBassManagementId = 32;
constexpr ULONG kBassGroupSelector = 8;
constexpr ULONG kRoomReverbId = 5;
constexpr ULONG kSmartVolumeId = 64;

// The bass boost's bands: +-12 dB just inside the range, as 16.16 values.
constexpr int kBassCurve[kEqualizerBands] = {-786420, 0, 786420, 0, 0, 0, 0, 0, 0, 0};

// The categories whose equalizer switch and preset live in named values.
const GUID kNamedValueEqualizerCategories[] = {
    {0x96B15267, 0xAB70, 0x4502, {0x9E, 0x5F, 0xF2, 0x97, 0xED, 0x55, 0xEF, 0x06}},
    {0xB5920086, 0x9B85, 0x49EF, {0x80, 0xF4, 0x89, 0xA9, 0xEF, 0x97, 0x40, 0xB2}},
};

HRESULT Result(int ok) { return ok ? S_OK : E_FAIL; }

// Ten SETs of the band selectors in order, stopping at the first failure.
int WriteBands(const PropertyAddress& a, const int gains[kEqualizerBands]) {
  for (int band = 0; band < kEqualizerBands; ++band) {
    if (!SetEqualizerItem(a, static_cast<DWORD>(band), gains[band])) return 0;
  }
  return 1;
}

// A named value read; when it cannot be read it is stored as 0.
DWORD NamedValueOrZero(const PropertyAddress& a, const char* name) {
  DWORD value = 0;
  if (!GetSetNamedValue(a, false, name, &value)) {
    value = 0;
    GetSetNamedValue(a, true, name, &value);
  }
  return value;
}

// The write's result is discarded; callers carry on whether or not it was stored.
void StoreNamedValue(const PropertyAddress& a, const char* name, DWORD value) { GetSetNamedValue(a, true, name, &value); }

class CKvEqualizer : public CKvFeatureOf<IKvEqualizer> {
 public:
  explicit CKvEqualizer(CKvAudio* audio) : CKvFeatureOf(audio, ROW_EQUALIZER) {
    // The mode is fixed at construction from the category and never rechecked.
    for (const GUID& category : kNamedValueEqualizerCategories) {
      if (IsEqualGuid(category, m_guidCategory)) m_bNamedValueMode = true;
    }
  }

  // In named-value mode the stored switch is returned as S_OK even when it had to be seeded as 0.
  // Its low byte is also written to the driver switch, ignoring the result, so the driver follows
  // the stored value.
  HRESULT STDMETHODCALLTYPE GetEQEnable(int* enable) override {
    if (enable == nullptr) return E_POINTER;
    if (m_bNamedValueMode) {
      const DWORD stored = NamedValueOrZero(Address(), "EQEnable");
      *enable = static_cast<int>(stored);
      SetEqualizerItem(Address(), kEqualizerSwitch, static_cast<LONG>(stored & 0xFF));
      return S_OK;
    }
    LONG value = 0;
    if (!GetEqualizerItem(Address(), kEqualizerSwitch, &value)) return E_FAIL;
    *enable = static_cast<int>(static_cast<DWORD>(value) & 0xFF);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetEQEnable(int enable) override {
    // The driver switch is written first; if that fails, nothing is stored or announced.
    if (!SetEqualizerItem(Address(), kEqualizerSwitch, static_cast<LONG>(enable & 0xFF))) return E_FAIL;
    if (m_bNamedValueMode) {
      StoreNamedValue(Address(), "EQEnable", static_cast<DWORD>(enable));
      DWORD preset = 0;
      // Switching on re-applies the stored preset when it can be read and clears "BassEnable".
      // Switching off leaves both named values alone.
      if (enable != 0) {
        if (GetSetNamedValue(Address(), false, "EQMode", &preset)) ApplyEqualizerPreset(Address(), static_cast<int>(preset));
        StoreNamedValue(Address(), "BassEnable", 0);
      }
    }
    NotifyAll(KV_NOTIFY_EQUALIZER);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetEQMode(int* preset) override {
    if (preset == nullptr) return E_POINTER;
    // Unlike the switch, a missing "EQMode" is not seeded and the call fails.
    if (m_bNamedValueMode) {
      DWORD stored = 0;
      if (!GetSetNamedValue(Address(), false, "EQMode", &stored)) return E_FAIL;
      *preset = static_cast<int>(stored);
      return S_OK;
    }
    // Outside named-value mode the preset is not stored; FindEqualizerPreset works it out from the
    // driver.
    return Result(FindEqualizerPreset(Address(), preset));
  }

  // A preset outside the table is refused before any request, and a write
  // that fails part-way is reported rather than stored and announced.
  HRESULT STDMETHODCALLTYPE SetEQMode(int preset) override {
    if (preset < 0 || preset >= kEqualizerPresets) return E_INVALIDARG;
    if (!ApplyEqualizerPreset(Address(), preset)) return E_FAIL;
    if (m_bNamedValueMode) StoreNamedValue(Address(), "EQMode", static_cast<DWORD>(preset));
    NotifyAll(KV_NOTIFY_EQUALIZER);
    return S_OK;
  }

  // Every band is tried. A band that cannot be read is reported as 0 while later bands are still
  // filled, and any such band makes the result E_FAIL.
  HRESULT STDMETHODCALLTYPE GetEQBands(int gains[kEqualizerBands]) override {
    if (gains == nullptr) return E_POINTER;
    bool all = true;
    for (int band = 0; band < kEqualizerBands; ++band) {
      gains[band] = 0;
      LONG value = 0;
      if (GetEqualizerItem(Address(), static_cast<DWORD>(band), &value)) {
        gains[band] = static_cast<int>(value);
      } else {
        all = false;
      }
    }
    return all ? S_OK : E_FAIL;
  }

  // Writing raw bands does not touch the stored "EQMode".
  HRESULT STDMETHODCALLTYPE SetEQBands(const int gains[kEqualizerBands]) override {
    if (gains == nullptr) return E_POINTER;
    if (!WriteBands(Address(), gains)) return E_FAIL;
    NotifyAll(KV_NOTIFY_EQUALIZER);
    return S_OK;
  }

 protected:
  // Handing the interface out pushes the stored switch to the driver.
  bool Probe() override {
    if (m_bNamedValueMode) {
      int ignored = 0;
      GetEQEnable(&ignored);
    }
    return true;
  }

 private:
  bool m_bNamedValueMode = false;
};

class CKvBass : public CKvFeatureOf<IKvBass> {
 public:
  explicit CKvBass(CKvAudio* audio) : CKvFeatureOf(audio, ROW_BASS) {}

  // NamedValueOrZero never fails, so this returns S_OK whenever the pointer is non-null.
  HRESULT STDMETHODCALLTYPE GetBassEnable(int* enable) override {
    if (enable == nullptr) return E_POINTER;
    *enable = static_cast<int>(NamedValueOrZero(Address(), "BassEnable"));
    return S_OK;
  }

  // The driver's equalizer switch follows the bass switch; switching on
  // lays the bass curve over the bands and takes them from the equalizer.
  HRESULT STDMETHODCALLTYPE SetBassEnable(int enable) override {
    // Only the driver write can fail the call. The curve write and both named-value stores go
    // unchecked, and nothing is announced.
    if (!SetEqualizerItem(Address(), kEqualizerSwitch, static_cast<LONG>(enable & 0xFF))) return E_FAIL;
    StoreNamedValue(Address(), "BassEnable", static_cast<DWORD>(enable));
    if (enable != 0) {
      WriteBands(Address(), kBassCurve);
      StoreNamedValue(Address(), "EQEnable", 0);
    }
    return S_OK;
  }

 protected:
  // GetBassEnable cannot fail with a valid pointer, so this Probe always returns true.
  bool Probe() override {
    int enable = 0;
    return GetBassEnable(&enable) == S_OK;
  }
};

class CKvBassEnhancement : public CKvFeatureOf<IKvBassEnhancement> {
 public:
  explicit CKvBassEnhancement(CKvAudio* audio) : CKvFeatureOf(audio, ROW_BASS_ENHANCEMENT) {}

  // Enable and level are 4-byte fields at offsets 0 and 16 of the bass management item.
  HRESULT STDMETHODCALLTYPE GetBassEnhancementEnable(int* enable) override { return Get(0, enable); }
  HRESULT STDMETHODCALLTYPE SetBassEnhancementEnable(int enable) override { return Set(0, enable); }
  HRESULT STDMETHODCALLTYPE GetBassEnhancementLevel(int* level) override { return Get(16, level); }
  HRESULT STDMETHODCALLTYPE SetBassEnhancementLevel(int level) override { return Set(16, level); }

 private:
  HRESULT Get(ULONG offset, int* out) {
    if (out == nullptr) return E_POINTER;
    DWORD value = 0;
    if (!GetItemField(Address(), kBassManagementId, SIZE_BASS_MANAGEMENT, offset, 4, &value)) return E_FAIL;
    *out = static_cast<int>(value);
    return S_OK;
  }
  HRESULT Set(ULONG offset, int value) {
    if (!SetItemField(Address(), kBassManagementId, SIZE_BASS_MANAGEMENT, offset, 4, static_cast<DWORD>(value))) {
      return E_FAIL;
    }
    NotifyAll(KV_NOTIFY_BASS_ENHANCEMENT);
    return S_OK;
  }
};

class CKvFlexBass : public CKvFeatureOf<IKvFlexBass> {
 public:
  explicit CKvFlexBass(CKvAudio* audio) : CKvFeatureOf(audio, ROW_FLEX_BASS) {}

  // Selector 8 holds the group's enable, read as the entry's first word and written at offset 8,
  // and its corner frequency, read as the second word and written at offset 12. A speaker index as
  // selector reads its first word and writes offset 8.
  HRESULT STDMETHODCALLTYPE GetBassManagementEnable(int* enable) override { return Get(kBassGroupSelector, false, enable); }
  HRESULT STDMETHODCALLTYPE SetBassManagementEnable(int enable) override { return Set(kBassGroupSelector, 8, enable); }
  HRESULT STDMETHODCALLTYPE GetBassCornerFrequency(int* frequency) override {
    return Get(kBassGroupSelector, true, frequency);
  }
  HRESULT STDMETHODCALLTYPE SetBassCornerFrequency(int frequency) override {
    return Set(kBassGroupSelector, 12, frequency);
  }
  HRESULT STDMETHODCALLTYPE GetLargeSpeakers(int speaker, int* large) override {
    return Get(static_cast<DWORD>(speaker), false, large);
  }
  HRESULT STDMETHODCALLTYPE SetLargeSpeakers(int speaker, int large) override {
    return Set(static_cast<DWORD>(speaker), 8, large);
  }

 protected:
  bool Probe() override {
    int enable = 0;
    return GetBassManagementEnable(&enable) == S_OK;
  }

 private:
  // Kind 0 is used throughout, unlike the delay entries of kind 1 in the speaker class.
  HRESULT Get(DWORD selector, bool second, int* out) {
    if (out == nullptr) return E_POINTER;
    DWORD value = 0, value2 = 0;
    if (!GetBassSpeakerEntry(Address(), selector, 0, &value, &value2)) return E_FAIL;
    *out = static_cast<int>(second ? value2 : value);
    return S_OK;
  }
  HRESULT Set(DWORD selector, ULONG offset, int value) {
    if (!SetBassSpeakerValue(Address(), selector, 0, offset, static_cast<DWORD>(value))) return E_FAIL;
    NotifyAll(KV_NOTIFY_FLEX_BASS);
    return S_OK;
  }
};

class CKvRoomEffect : public CKvFeatureOf<IKvRoomEffect> {
 public:
  explicit CKvRoomEffect(CKvAudio* audio) : CKvFeatureOf(audio, ROW_ROOM_EFFECT) {}

  HRESULT STDMETHODCALLTYPE GetRoomEffectEnable(int* enable) override {
    if (enable == nullptr) return E_POINTER;
    DWORD on = 0;
    // The kvsdk:: prefix reaches the free function that this member's name hides.
    if (!kvsdk::GetRoomEffectEnable(Address(), &on)) return E_FAIL;
    *enable = static_cast<int>(on);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRoomEffectEnable(int enable) override {
    return Notified(kvsdk::SetRoomEffectEnable(Address(), enable != 0));
  }
  HRESULT STDMETHODCALLTYPE GetRoomEnvironment(int* environment) override { return Get(0, environment); }
  HRESULT STDMETHODCALLTYPE SetRoomEnvironment(int environment) override {
    // Environment and size are written at offsets 0 and 4, the same offsets Get reads from room
    // reverb item 5.
    return Notified(SetRoomValue(Address(), 0, environment));
  }
  HRESULT STDMETHODCALLTYPE GetRoomSize(int* size) override { return Get(4, size); }
  HRESULT STDMETHODCALLTYPE SetRoomSize(int size) override { return Notified(SetRoomValue(Address(), 4, size)); }

 protected:
  bool Probe() override {
    int enable = 0;
    return GetRoomEffectEnable(&enable) == S_OK;
  }

 private:
  HRESULT Get(ULONG offset, int* out) {
    if (out == nullptr) return E_POINTER;
    DWORD value = 0;
    if (!GetItemField(Address(), kRoomReverbId, SIZE_ROOM_REVERB, offset, 4, &value)) return E_FAIL;
    *out = static_cast<int>(value);
    return S_OK;
  }
  // Turns an accessor's int result into an HRESULT and announces only a successful set.
  HRESULT Notified(int ok) {
    if (!ok) return E_FAIL;
    NotifyAll(KV_NOTIFY_ROOM_EFFECT);
    return S_OK;
  }
};

class CKvSmartVolume : public CKvFeatureOf<IKvSmartVolume> {
 public:
  explicit CKvSmartVolume(CKvAudio* audio) : CKvFeatureOf(audio, ROW_SMART_VOLUME) {}

  HRESULT STDMETHODCALLTYPE GetSmartVolumeEnable(int* enable) override {
    if (enable == nullptr) return E_POINTER;
    DWORD value = 0;
    // The switch is the single 4-byte value at offset 0 of item 64.
    if (!GetItemField(Address(), kSmartVolumeId, SIZE_DWORD_ITEM, 0, 4, &value)) return E_FAIL;
    *enable = static_cast<int>(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSmartVolumeEnable(int enable) override {
    if (!SetItemField(Address(), kSmartVolumeId, SIZE_DWORD_ITEM, 0, 4, static_cast<DWORD>(enable))) return E_FAIL;
    NotifyAll(KV_NOTIFY_SMART_VOLUME);
    return S_OK;
  }

 protected:
  bool Probe() override {
    int enable = 0;
    return GetSmartVolumeEnable(&enable) == S_OK;
  }
};

}  // namespace

// Each factory uses nothrow new and returns null when allocation fails.
CKvFeature* CreateEqualizer(CKvAudio* audio) { return new (std::nothrow) CKvEqualizer(audio); }
CKvFeature* CreateBass(CKvAudio* audio) { return new (std::nothrow) CKvBass(audio); }
CKvFeature* CreateBassEnhancement(CKvAudio* audio) { return new (std::nothrow) CKvBassEnhancement(audio); }
CKvFeature* CreateFlexBass(CKvAudio* audio) { return new (std::nothrow) CKvFlexBass(audio); }
CKvFeature* CreateRoomEffect(CKvAudio* audio) { return new (std::nothrow) CKvRoomEffect(audio); }
CKvFeature* CreateSmartVolume(CKvAudio* audio) { return new (std::nothrow) CKvSmartVolume(audio); }

}  // namespace kvsdk
