// The S/PDIF and speaker feature classes. While the device's rate can be
// read, the PCM-rate output codes are spoken of as one code (256) and set
// through it; the speaker set-up lives in the configuration, channel-level,
// channel-option and bass-speaker items.
#include "sdk/include/kv_spdif_speaker.h"

#include <new>

#include "sdk/core/kv_audio.h"
#include "sdk/core/kv_device_instance.h"
#include "sdk/core/feature_creators.h"
#include "sdk/core/kv_feature.h"
#include "sdk/core/sdk_string.h"
#include "sdk/core/wireless_timers.h"
#include "sdk/core/property_accessors.h"
#include "sdk/core/request_table.h"

namespace kvsdk {
namespace {

// CKvSPDIF reads and writes one-byte fields of the 12-byte digital output record (item 2) and
// copies the raw 12-byte block behind id 14. While GetOutputSampleRate succeeds, the individual
// PCM rate codes are refused as input and reported as KV_SPDIF_PCM_CURRENT_RATE. On a set, that
// code is turned into the code for the current rate through kRateCodes. CKvSpeaker covers speaker
// configuration, ten channel levels, option bytes of item 35, the centre/bass swap, and delay
// entries of kind 1. Most successful setters call NotifyAll, and two also arm a timer on the
// wireless engine, which is null outside that category.
constexpr ULONG kSpdifBlockId = 14, kChannelOptionsId = 35;
constexpr ULONG kDigitalOutputSize = 12, kSpdifBlockSize = 12;
// Byte offsets of the output and input codes within the digital output record.
constexpr ULONG kOutCode = 0, kInCode = 4;
// Byte offsets of the option flags within the channel options item.
constexpr ULONG kHeadphoneSwap = 0, kSpeakerSwitch = 3, kSideBackSwap = 4, kHeadphoneMuteRear = 5;
constexpr DWORD kCompensationSelector = 8, kDelayKind = 1;
constexpr ULONG kBassSpeakerValue = 8;
// Valid speaker indices for the channel level calls are 0 through 9.
constexpr int kChannelEntries = 10;

struct RateCode {
  DWORD rate;
  int code;
};
// 44000 is taken as 44100: some devices report the rounded rate.
constexpr RateCode kRateCodes[] = {{44000, 2}, {44100, 2}, {48000, 1}, {96000, 64}, {192000, 128}};

// Exactly the codes that appear in kRateCodes.
bool IsPcmRateCode(int code) { return code == 1 || code == 2 || code == 64 || code == 128; }

HRESULT Result(int ok) { return ok ? S_OK : E_FAIL; }

// The wireless family's streaming engine behind a feature, or null.
IWirelessStreamEngine* WirelessEngine(const GUID& category, CKvAudio* audio) {
  if (!IsEqualGuid(category, KV_CATEGORY_AIRLUME) || audio == nullptr || audio->Instance() == nullptr) return nullptr;
  return audio->Instance()->StreamEngine();
}

class CKvSPDIF : public CKvFeatureOf<IKvSPDIF> {
 public:
  explicit CKvSPDIF(CKvAudio* audio) : CKvFeatureOf(audio, ROW_SPDIF) {}

  // Supported when the code's low byte shares no bit with bytes 5 and 6 of the record ORed
  // together. For example, code 0x04 against bytes 0x01 and 0x02 gives 0x04 & 0x03 = 0, so S_OK. A
  // failed record read is E_FAIL.
  HRESULT STDMETHODCALLTYPE IsSpdifInFormatSupported(int code) override {
    BYTE record[kDigitalOutputSize];
    if (!GetDigitalOutputRecord(Address(), record)) return E_FAIL;
    return (static_cast<BYTE>(code) & (record[5] | record[6])) == 0 ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetSpdifInFormat(int* code) override { return GetByte(kInCode, code); }
  // Only the low byte is written, at kInCode, and only after the support check passes.
  HRESULT STDMETHODCALLTYPE SetSpdifInFormat(int code) override {
    if (IsSpdifInFormatSupported(code) != S_OK) return E_FAIL;
    if (!SetItemField(Address(), 2, kDigitalOutputSize, kInCode, 1, static_cast<DWORD>(code) & 0xFF)) return E_FAIL;
    NotifyAll(KV_NOTIFY_SPDIF);
    return S_OK;
  }
  // With a known rate, the current-rate code is checked as code 1. Without one, it is checked by
  // its low byte.
  HRESULT STDMETHODCALLTYPE IsSpdifOutFormatSupported(int code) override {
    if (RateKnown()) {
      if (IsPcmRateCode(code)) return E_FAIL;
      if (code == KV_SPDIF_PCM_CURRENT_RATE) code = 1;
    }
    return OutCodeAllowed(code) ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetSpdifOutFormat(int* code) override {
    if (code == nullptr) return E_POINTER;
    BYTE out = 0;
    if (!GetDigitalOutputCode(Address(), &out)) return E_FAIL;
    *code = RateKnown() && IsPcmRateCode(out) ? KV_SPDIF_PCM_CURRENT_RATE : out;
    return S_OK;
  }
  // Example: rate 48000 turns the current-rate code into code 1, and 44000 or 44100 into 2. A rate
  // missing from the table, such as 88200, leaves code 0 and fails before any write.
  HRESULT STDMETHODCALLTYPE SetSpdifStatus(int code) override {
    DWORD rate = 0;
    if (GetOutputSampleRate(Address(), &rate)) {
      if (IsPcmRateCode(code)) return E_FAIL;
      if (code == KV_SPDIF_PCM_CURRENT_RATE) {
        code = 0;
        for (const RateCode& r : kRateCodes) {
          if (r.rate == rate) code = r.code;
        }
        if (code == 0) return E_FAIL;
      }
    } else if (code == KV_SPDIF_PCM_CURRENT_RATE) {
      return E_FAIL;  // no rate to turn it into; its low byte would write code 0
    }
    // OutCodeAllowed re-reads the record, so the check sees the device's present state. The write
    // stores the low byte.
    if (!OutCodeAllowed(code) || !SetDigitalOutputCode(Address(), static_cast<BYTE>(code))) return E_FAIL;
    NotifyAll(KV_NOTIFY_SPDIF);
    ArmSpdifTimer(WirelessEngine(m_guidCategory, m_pAudio));
    return S_OK;
  }
  // A null buffer gives E_FAIL rather than E_POINTER. The block is read whole into a local buffer
  // before anything is copied out.
  HRESULT STDMETHODCALLTYPE GetSpdifProperty(BYTE out[12]) override {
    if (out == nullptr) return E_FAIL;
    BYTE record[kSpdifBlockSize];
    if (!KsPropertyGet(Address().set, Address().path, kSpdifBlockId, record, sizeof record)) return E_FAIL;
    for (ULONG i = 0; i < kSpdifBlockSize; ++i) out[i] = record[i];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSpdifProperty(const BYTE in[12]) override {
    if (in == nullptr) return E_FAIL;
    BYTE record[kSpdifBlockSize];
    for (ULONG i = 0; i < kSpdifBlockSize; ++i) record[i] = in[i];
    return Result(KsPropertySet(Address().set, Address().path, kSpdifBlockId, record, sizeof record));
  }

 private:
  // Only whether the rate can be read matters; the value is discarded and re-queried on every
  // call.
  bool RateKnown() {
    DWORD rate = 0;
    return GetOutputSampleRate(Address(), &rate) != 0;
  }
  // The code's low byte has no bit among the output codes that cannot be chosen.
  bool OutCodeAllowed(int code) {
    BYTE record[kDigitalOutputSize];
    return GetDigitalOutputRecord(Address(), record) && IsOutputCodeAllowed(record, static_cast<BYTE>(code));
  }
  // Reads one byte at the given offset of the 12-byte item 2.
  HRESULT GetByte(ULONG offset, int* out) {
    if (out == nullptr) return E_POINTER;
    DWORD value = 0;
    if (!GetItemField(Address(), 2, kDigitalOutputSize, offset, 1, &value)) return E_FAIL;
    *out = static_cast<int>(value);
    return S_OK;
  }
};

class CKvSpeaker : public CKvFeatureOf<IKvSpeaker> {
 public:
  explicit CKvSpeaker(CKvAudio* audio) : CKvFeatureOf(audio, ROW_SPEAKER) {
    // Driver info string 9 is fetched once and reused by every SetSpkData call.
    GetDriverInfoString(Address(), 9, m_szDriverName, sizeof m_szDriverName);
  }

  HRESULT STDMETHODCALLTYPE GetSpkData(int* configuration) override {
    if (configuration == nullptr) return E_POINTER;
    DWORD value = 0;
    if (!GetSpeakerConfiguration(Address(), &value)) return E_FAIL;
    *configuration = static_cast<int>(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSpkData(int configuration) override {
    // Configuration 0 is refused before any request.
    if (configuration == 0 ||
        !SetSpeakerConfiguration(Address(), static_cast<DWORD>(configuration), m_szDriverName)) {
      return E_FAIL;
    }
    NotifyAll(KV_NOTIFY_SPEAKER_DATA);
    ArmSpeakerTimer(WirelessEngine(m_guidCategory, m_pAudio));
    return S_OK;
  }
  // The index is range-checked before the request, so only 0 through 9 reach GetChannelLevel.
  HRESULT STDMETHODCALLTYPE GetSpkLoudness(int speaker, int* loudness) override {
    if (loudness == nullptr) return E_POINTER;
    if (speaker < 0 || speaker >= kChannelEntries) return E_FAIL;
    LONG db = 0;
    if (!GetChannelLevel(Address(), speaker, &db)) return E_FAIL;
    *loudness = static_cast<int>(db);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSpkLoudness(int speaker, int loudness) override {
    if (speaker < 0 || speaker >= kChannelEntries || !SetChannelLevel(Address(), speaker, loudness)) return E_FAIL;
    NotifyAll(KV_NOTIFY_SPEAKER_LOUDNESS);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSpeakerType(int type) override {
    // The kvsdk:: prefix is needed because this member function hides the free function of the
    // same name.
    return Result(kvsdk::SetSpeakerType(Address(), static_cast<DWORD>(type)));
  }
  HRESULT STDMETHODCALLTYPE GetSpeakerFlags(int* flags) override {
    if (flags == nullptr) return E_POINTER;
    DWORD state = 0;
    if (!GetMiniportState(Address(), &state)) return E_FAIL;
    *flags = static_cast<int>(state);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSwapHeadphoneLeftRight(int* v) override { return GetOption(kHeadphoneSwap, v); }
  HRESULT STDMETHODCALLTYPE SetSwapHeadphoneLeftRight(int v) override { return SetOption(kHeadphoneSwap, v); }
  // The centre/bass swap has its own accessor and is not one of the channel option bytes.
  HRESULT STDMETHODCALLTYPE GetSwapCenterBass(int* value) override {
    if (value == nullptr) return E_POINTER;
    BYTE swap = 0;
    if (!GetCenterBassSwap(Address(), &swap)) return E_FAIL;
    *value = swap;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSwapCenterBass(int value) override {
    return Result(SetCenterBassSwap(Address(), static_cast<BYTE>(value)));
  }
  HRESULT STDMETHODCALLTYPE GetSwapSideBack(int* v) override { return GetOption(kSideBackSwap, v); }
  HRESULT STDMETHODCALLTYPE SetSwapSideBack(int v) override { return SetOption(kSideBackSwap, v); }
  HRESULT STDMETHODCALLTYPE GetSpeakerSwitch(int* v) override { return GetOption(kSpeakerSwitch, v); }
  HRESULT STDMETHODCALLTYPE SetSpeakerSwitch(int v) override { return SetOption(kSpeakerSwitch, v); }
  HRESULT STDMETHODCALLTYPE GetHeadphoneMuteRear(int* v) override { return GetOption(kHeadphoneMuteRear, v); }
  HRESULT STDMETHODCALLTYPE SetHeadphoneMuteRear(int v) override { return SetOption(kHeadphoneMuteRear, v); }
  // The speaker argument is ignored; compensation always uses selector 8 and kind 1.
  HRESULT STDMETHODCALLTYPE GetSpeakerCompensation(int, int* value) override {
    return GetDelayWord(kCompensationSelector, value);
  }
  // Writes at value offset kBassSpeakerValue of the selector 8 entry, the same offset
  // SetSpeakerDelay uses for a speaker's own selector.
  HRESULT STDMETHODCALLTYPE SetSpeakerCompensation(int, int value) override {
    return Result(SetBassSpeakerValue(Address(), kCompensationSelector, kDelayKind, kBassSpeakerValue,
                                      static_cast<DWORD>(value)));
  }
  HRESULT STDMETHODCALLTYPE GetSpeakerDelay(int speaker, int* value) override {
    return GetDelayWord(static_cast<DWORD>(speaker), value);
  }
  HRESULT STDMETHODCALLTYPE SetSpeakerDelay(int speaker, int value) override {
    return Result(SetBassSpeakerValue(Address(), static_cast<DWORD>(speaker), kDelayKind, kBassSpeakerValue,
                                      static_cast<DWORD>(value)));
  }

 private:
  // Reads one byte at the given offset of item 35, whose size is SIZE_CHANNEL_OPTIONS.
  HRESULT GetOption(ULONG offset, int* out) {
    if (out == nullptr) return E_POINTER;
    DWORD value = 0;
    if (!GetItemField(Address(), kChannelOptionsId, SIZE_CHANNEL_OPTIONS, offset, 1, &value)) return E_FAIL;
    *out = static_cast<int>(value);
    return S_OK;
  }
  // Only the low byte of value is written. Option setters call no NotifyAll.
  HRESULT SetOption(ULONG offset, int value) {
    return Result(SetItemField(Address(), kChannelOptionsId, SIZE_CHANNEL_OPTIONS, offset, 1,
                               static_cast<DWORD>(value) & 0xFF));
  }
  // GetBassSpeakerEntry yields two words; only the first is reported.
  HRESULT GetDelayWord(DWORD selector, int* out) {
    if (out == nullptr) return E_POINTER;
    DWORD value = 0, unused = 0;
    if (!GetBassSpeakerEntry(Address(), selector, kDelayKind, &value, &unused)) return E_FAIL;
    *out = static_cast<int>(value);
    return S_OK;
  }

  // Filled once in the constructor and passed with each configuration write.
  char m_szDriverName[260] = {};
};

}  // namespace

// Both factories use nothrow new and return null when allocation fails.
CKvFeature* CreateSPDIF(CKvAudio* audio) { return new (std::nothrow) CKvSPDIF(audio); }
CKvFeature* CreateSpeaker(CKvAudio* audio) { return new (std::nothrow) CKvSpeaker(audio); }

}  // namespace kvsdk
