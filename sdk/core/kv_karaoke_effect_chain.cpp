// CKvDKaraAudioEffect: the karaoke effect chain's words are copied bit for
// bit; the reverb shares the microphone-effects item and is read by a
// selecting SET then a GET of the same buffer.
#include "sdk/include/kv_karaoke_effect_chain.h"

#include <cstring>
#include <new>

#include "sdk/core/feature_creators.h"
#include "sdk/core/kv_feature.h"
#include "sdk/core/request_table.h"
#include "sdk/core/selected_read_lock.h"

namespace kvsdk {
namespace {

// Driver property ids, one per item. The six single-word stage ids are formed by adding a
// StageWord to kDynamicBoost or kCompressor, so the compressor's ratio is 1600 + 3 = 1603.
constexpr ULONG kHpf = 1200, kLpf = 1300;
constexpr ULONG kEqAll = 1400, kEqQ = 1401, kEqFrequency = 1402, kEqGain = 1403, kEqBypass = 1404, kEqOne = 1405;
constexpr ULONG kDynamicBoost = 1500, kCompressor = 1600;
// 124 = three 40-byte arrays of ten DWORDs (Q, frequency, gain) plus a 4-byte tail whose first
// byte is the bypass flag. 24 is the six-word stage record.
constexpr ULONG kEqAllSize = 124, kEqBandsSize = 40, kStageSize = 24;
// The single item that both the reverb fields and the two mic switches are read and written
// through.
constexpr ULONG kMicEffects = 24;
constexpr int kBands = 10;
// Selectors for the first word of the microphone-effects record: one picks the reverb block, the
// other two the switches written by SetReverbEnable.
constexpr DWORD kReverbSelector = 6, kMicEffectSwitch = 0, kMicEchoSwitch = 2;
// ORed onto a selector only for the SET that precedes a read, so reading the reverb sends 6 |
// 0x80000000 = 0x80000006. Writes carry the bare selector.
constexpr DWORD kSelectBit = 0x80000000;
// The single-word ids after a stage's base: threshold, soft knee, ratio, attack, release, bypass.
enum StageWord : ULONG { THRESHOLD = 1, SOFT_KNEE = 2, RATIO = 3, ATTACK = 4, RELEASE = 5, BYPASS = 6 };

// Reverb environment offsets in the microphone-effects record.
enum ReverbField : ULONG {
  // Twelve 4-byte fields from offset 8 to 52, so the last ends at 56, the full record. Bytes 0-3
  // hold the selector word, and byte 4 is where GetReverbEnable finds its flag after a switch
  // read.
  ROOM = 8, ROOM_HF = 12, ROLLOFF = 16, DECAY_TIME = 20, DECAY_HF_RATIO = 24, REFLECTIONS = 28,
  REFLECTIONS_DELAY = 32, REVERB = 36, REVERB_DELAY = 40, DIFFUSION = 44, DENSITY = 48, HF_REFERENCE = 52,
};

// Any nonzero answer from the request helpers counts as success.
HRESULT Result(int ok) { return ok ? S_OK : E_FAIL; }

// Throughout, a null value or array pointer answers E_POINTER before any
// request: reading or writing through it would crash the caller.

class CKvDKaraAudioEffect : public CKvFeatureOf<IKvDKaraAudioEffect> {
 public:
  explicit CKvDKaraAudioEffect(CKvAudio* audio) : CKvFeatureOf(audio, ROW_DKARA_AUDIO_EFFECT) {}

  // Filters.
  HRESULT STDMETHODCALLTYPE GetHPFAll(DWORD* b, DWORD* f) override { return GetPair(kHpf, b, f); }
  // Both filters use an 8-byte item: word 0 is bypass and word 4 is frequency, the same order
  // GetPair and SetPair use.
  HRESULT STDMETHODCALLTYPE SetHPFAll(DWORD b, DWORD f) override { return SetPair(kHpf, b, f); }
  HRESULT STDMETHODCALLTYPE GetHPFBypass(DWORD* b) override { return GetWord(kHpf, 8, 0, b); }
  // Uses the same item size, offset and width as GetHPFBypass, so the single-field setters and
  // getters address the same bytes.
  HRESULT STDMETHODCALLTYPE SetHPFBypass(DWORD b) override { return Result(SetItemField(Address(), kHpf, 8, 0, 4, b)); }
  HRESULT STDMETHODCALLTYPE GetHPFFrequency(DWORD* f) override { return GetWord(kHpf, 8, 4, f); }
  HRESULT STDMETHODCALLTYPE SetHPFFrequency(DWORD f) override { return Result(SetItemField(Address(), kHpf, 8, 4, 4, f)); }
  HRESULT STDMETHODCALLTYPE GetLPFAll(DWORD* b, DWORD* f) override { return GetPair(kLpf, b, f); }
  HRESULT STDMETHODCALLTYPE SetLPFAll(DWORD b, DWORD f) override { return SetPair(kLpf, b, f); }
  HRESULT STDMETHODCALLTYPE GetLPFBypass(DWORD* b) override { return GetWord(kLpf, 8, 0, b); }
  HRESULT STDMETHODCALLTYPE SetLPFBypass(DWORD b) override { return Result(SetItemField(Address(), kLpf, 8, 0, 4, b)); }
  HRESULT STDMETHODCALLTYPE GetLPFFrequency(DWORD* f) override { return GetWord(kLpf, 8, 4, f); }
  HRESULT STDMETHODCALLTYPE SetLPFFrequency(DWORD f) override { return Result(SetItemField(Address(), kLpf, 8, 4, 4, f)); }

  // Equalizer.
  HRESULT STDMETHODCALLTYPE GetEQAll(DWORD q[10], DWORD frequency[10], DWORD gain[10], BYTE* bypass) override {
    // Every array is checked before the request, so a failing pointer leaves the caller's other
    // arrays untouched.
    if (q == nullptr || frequency == nullptr || gain == nullptr || bypass == nullptr) return E_POINTER;
    BYTE record[kEqAllSize] = {};
    // The whole 124-byte record arrives in one request and is then split at offsets 0, 40 and 80,
    // with the bypass byte at 120.
    if (!Get(kEqAll, record, sizeof record)) return E_FAIL;
    std::memcpy(q, record, kEqBandsSize);
    std::memcpy(frequency, record + 40, kEqBandsSize);
    std::memcpy(gain, record + 80, kEqBandsSize);
    *bypass = record[120];
    return S_OK;
  }
  // Each band array has its own id, and the ten DWORDs are copied as they come.
  HRESULT STDMETHODCALLTYPE GetEQQ(DWORD q[10]) override { return GetBands(kEqQ, q); }
  HRESULT STDMETHODCALLTYPE GetEQFrequency(DWORD frequency[10]) override { return GetBands(kEqFrequency, frequency); }
  HRESULT STDMETHODCALLTYPE GetEQGain(DWORD gain[10]) override { return GetBands(kEqGain, gain); }
  HRESULT STDMETHODCALLTYPE GetEQBypass(BYTE* bypass) override {
    if (bypass == nullptr) return E_POINTER;
    BYTE value = 0;
    // The bypass item is a single byte, not a word.
    if (!Get(kEqBypass, &value, 1)) return E_FAIL;
    *bypass = value;
    return S_OK;
  }
  // Type 0 Q, 1 frequency, 2 gain; bands 1-10.
  HRESULT STDMETHODCALLTYPE GetEQ(DWORD type, DWORD band, DWORD* value) override {
    if (value == nullptr) return E_POINTER;
    // Bands are 1-based and unsigned, so band 0 and any type above 2 are refused before a request.
    if (band < 1 || band > kBands || type > 2) return E_FAIL;
    DWORD bands[kBands];
    // Type selects the id by offset from kEqQ. For example, type 2 and band 3 read id 1403
    // (kEqGain) and return bands[2].
    const HRESULT hr = GetBands(kEqQ + type, bands);
    if (hr == S_OK) *value = bands[band - 1];
    return hr;
  }
  HRESULT STDMETHODCALLTYPE SetEQAll(const DWORD q[10], const DWORD frequency[10], const DWORD gain[10],
                                     DWORD bypass) override {
    if (q == nullptr || frequency == nullptr || gain == nullptr) return E_POINTER;
    // Zero-filled, so bytes 121-123 after the bypass byte go out as zero.
    BYTE record[kEqAllSize] = {};
    std::memcpy(record, q, kEqBandsSize);
    std::memcpy(record + 40, frequency, kEqBandsSize);
    std::memcpy(record + 80, gain, kEqBandsSize);
    // Only the low byte of bypass is sent, so 0x1FF is written as 0xFF.
    record[120] = static_cast<BYTE>(bypass & 0xFF);
    return Result(Set(kEqAll, record, sizeof record));
  }
  HRESULT STDMETHODCALLTYPE SetEQQ(const DWORD q[10]) override { return SetBands(kEqQ, q); }
  HRESULT STDMETHODCALLTYPE SetEQFrequency(const DWORD frequency[10]) override { return SetBands(kEqFrequency, frequency); }
  HRESULT STDMETHODCALLTYPE SetEQGain(const DWORD gain[10]) override { return SetBands(kEqGain, gain); }
  HRESULT STDMETHODCALLTYPE SetEQBypass(DWORD bypass) override {
    // As with SetEQAll, only the low byte is kept, and the item is written as one byte.
    BYTE value = static_cast<BYTE>(bypass & 0xFF);
    return Result(Set(kEqBypass, &value, 1));
  }
  HRESULT STDMETHODCALLTYPE SetEQ(DWORD type, DWORD band, DWORD value) override {
    if (band < 1 || band > kBands || type > 2) return E_FAIL;
    // One 12-byte record addressing a single band. The band is sent zero-based, so band 10 goes
    // out as 9.
    DWORD record[3] = {type, band - 1, value};
    return Result(Set(kEqOne, record, sizeof record));
  }

  // Dynamic boost and compressor: arguments threshold, ratio, attack,
  // release, soft knee, bypass; records threshold, soft knee, ratio, ...
#define KV_STAGE(Stage, base)                                                                                      \
  HRESULT STDMETHODCALLTYPE Get##Stage##All(DWORD* t, DWORD* r, DWORD* a, DWORD* rl, DWORD* k, DWORD* b) override { \
    return GetStage(base, t, r, a, rl, k, b);                                                                      \
  }                                                                                                                \
  HRESULT STDMETHODCALLTYPE Get##Stage##Threshold(DWORD* v) override { return GetWord(base + THRESHOLD, 4, 0, v); } \
  HRESULT STDMETHODCALLTYPE Get##Stage##Ratio(DWORD* v) override { return GetWord(base + RATIO, 4, 0, v); }         \
  HRESULT STDMETHODCALLTYPE Get##Stage##Attack(DWORD* v) override { return GetWord(base + ATTACK, 4, 0, v); }       \
  HRESULT STDMETHODCALLTYPE Get##Stage##Release(DWORD* v) override { return GetWord(base + RELEASE, 4, 0, v); }     \
  HRESULT STDMETHODCALLTYPE Get##Stage##SoftKnee(DWORD* v) override { return GetWord(base + SOFT_KNEE, 4, 0, v); }  \
  HRESULT STDMETHODCALLTYPE Get##Stage##Bypass(DWORD* v) override { return GetWord(base + BYPASS, 4, 0, v); }       \
  HRESULT STDMETHODCALLTYPE Set##Stage##All(DWORD t, DWORD r, DWORD a, DWORD rl, DWORD k, DWORD b) override {      \
    DWORD record[6] = {t, k, r, a, rl, b};                                                                         \
    return Result(Set(base, record, kStageSize));                                                                  \
  }                                                                                                                \
  HRESULT STDMETHODCALLTYPE Set##Stage##Threshold(DWORD v) override { return SetWord(base + THRESHOLD, v); }       \
  HRESULT STDMETHODCALLTYPE Set##Stage##Ratio(DWORD v) override { return SetWord(base + RATIO, v); }               \
  HRESULT STDMETHODCALLTYPE Set##Stage##Attack(DWORD v) override { return SetWord(base + ATTACK, v); }             \
  HRESULT STDMETHODCALLTYPE Set##Stage##Release(DWORD v) override { return SetWord(base + RELEASE, v); }           \
  HRESULT STDMETHODCALLTYPE Set##Stage##SoftKnee(DWORD v) override { return SetWord(base + SOFT_KNEE, v); }        \
  HRESULT STDMETHODCALLTYPE Set##Stage##Bypass(DWORD v) override { return SetWord(base + BYPASS, v); }
  // Expands the stage accessors with base 1500. The All forms take threshold, ratio, attack,
  // release, soft knee and bypass, but reorder them into the record's threshold, soft-knee, ratio
  // order. The single-word forms read or write base + StageWord.
  KV_STAGE(DynamicBoost, kDynamicBoost)
  KV_STAGE(Compressor, kCompressor)
#undef KV_STAGE

  // Reverb.
  HRESULT STDMETHODCALLTYPE GetReverbAll(int* room, int* roomHF, float* rolloff, float* decayTime, float* decayHFRatio,
                                         int* reflections, float* reflectionsDelay, int* reverb, float* reverbDelay,
                                         float* diffusion, float* density, float* hfReference, BYTE* enable) override {
    // All twelve value pointers are checked before any request is made.
    void* const outs[] = {room,     roomHF, rolloff,     decayTime, decayHFRatio, reflections,
                          reflectionsDelay, reverb, reverbDelay, diffusion, density,      hfReference};
    for (void* out : outs) {
      if (out == nullptr) return E_POINTER;
    }
    BYTE record[SIZE_MIC_EFFECTS];
    // One selecting read gives all twelve fields. The enable flag needs a second, separate read
    // through the echo switch.
    if (!ReadReverb(record)) return E_FAIL;
    // Copies raw bytes into each out, whether int or float: i = 0 lands at offset 8 and i = 11 at
    // offset 52.
    for (size_t i = 0; i < sizeof outs / sizeof outs[0]; ++i) std::memcpy(outs[i], record + ROOM + 4 * i, 4);
    return GetReverbEnable(enable);
  }
  HRESULT STDMETHODCALLTYPE GetReverbRoom(int* v) override { return GetReverb(ROOM, v); }
  HRESULT STDMETHODCALLTYPE GetReverbRoomHF(int* v) override { return GetReverb(ROOM_HF, v); }
  HRESULT STDMETHODCALLTYPE GetReverbRoomRolloffFactor(float* v) override { return GetReverb(ROLLOFF, v); }
  HRESULT STDMETHODCALLTYPE GetReverbDecayTime(float* v) override { return GetReverb(DECAY_TIME, v); }
  HRESULT STDMETHODCALLTYPE GetReverbDecayHFRatio(float* v) override { return GetReverb(DECAY_HF_RATIO, v); }
  HRESULT STDMETHODCALLTYPE GetReverbReflections(int* v) override { return GetReverb(REFLECTIONS, v); }
  HRESULT STDMETHODCALLTYPE GetReverbReflectionsDelay(float* v) override { return GetReverb(REFLECTIONS_DELAY, v); }
  HRESULT STDMETHODCALLTYPE GetReverbReverb(int* v) override { return GetReverb(REVERB, v); }
  HRESULT STDMETHODCALLTYPE GetReverbReverbDelay(float* v) override { return GetReverb(REVERB_DELAY, v); }
  HRESULT STDMETHODCALLTYPE GetReverbDiffusion(float* v) override { return GetReverb(DIFFUSION, v); }
  HRESULT STDMETHODCALLTYPE GetReverbDensity(float* v) override { return GetReverb(DENSITY, v); }
  HRESULT STDMETHODCALLTYPE GetReverbHFReference(float* v) override { return GetReverb(HF_REFERENCE, v); }
  HRESULT STDMETHODCALLTYPE GetReverbEnable(BYTE* enable) override {
    if (enable == nullptr) return E_POINTER;
    BYTE record[SIZE_MIC_EFFECTS];
    // A selecting read of the echo switch, not of the reverb block, so the flag comes from a
    // different driver answer than the reverb fields.
    if (!SelectAndRead(kMicEchoSwitch, record)) return E_FAIL;
    *enable = record[4];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetReverbAll(int room, int roomHF, float rolloff, float decayTime, float decayHFRatio,
                                         int reflections, float reflectionsDelay, int reverb, float reverbDelay,
                                         float diffusion, float density, float hfReference, DWORD enable) override {
    // Builds the record from zero rather than reading it first. Bytes 4-7 go out as zero, and the
    // first word is the bare selector 6 with no select bit.
    BYTE record[SIZE_MIC_EFFECTS] = {};
    std::memcpy(record, &kReverbSelector, 4);
    const DWORD fields[] = {Bits(room),        Bits(roomHF), Bits(rolloff),     Bits(decayTime),
                            Bits(decayHFRatio), Bits(reflections), Bits(reflectionsDelay), Bits(reverb),
                            Bits(reverbDelay), Bits(diffusion), Bits(density),   Bits(hfReference)};
    // The twelve words fill offsets 8 through 55 in ReverbField order.
    std::memcpy(record + ROOM, fields, sizeof fields);
    // If the reverb write fails, the enable switches are not touched.
    if (!Set(kMicEffects, record, sizeof record)) return E_FAIL;
    return SetReverbEnable(enable);
  }
  HRESULT STDMETHODCALLTYPE SetReverbRoom(int v) override { return SetReverb(ROOM, v); }
  HRESULT STDMETHODCALLTYPE SetReverbRoomHF(int v) override { return SetReverb(ROOM_HF, v); }
  HRESULT STDMETHODCALLTYPE SetReverbRoomRolloffFactor(float v) override { return SetReverb(ROLLOFF, v); }
  HRESULT STDMETHODCALLTYPE SetReverbDecayTime(float v) override { return SetReverb(DECAY_TIME, v); }
  HRESULT STDMETHODCALLTYPE SetReverbDecayHFRatio(float v) override { return SetReverb(DECAY_HF_RATIO, v); }
  HRESULT STDMETHODCALLTYPE SetReverbReflections(int v) override { return SetReverb(REFLECTIONS, v); }
  HRESULT STDMETHODCALLTYPE SetReverbReflectionsDelay(float v) override { return SetReverb(REFLECTIONS_DELAY, v); }
  HRESULT STDMETHODCALLTYPE SetReverbReverb(int v) override { return SetReverb(REVERB, v); }
  HRESULT STDMETHODCALLTYPE SetReverbReverbDelay(float v) override { return SetReverb(REVERB_DELAY, v); }
  HRESULT STDMETHODCALLTYPE SetReverbDiffusion(float v) override { return SetReverb(DIFFUSION, v); }
  HRESULT STDMETHODCALLTYPE SetReverbDensity(float v) override { return SetReverb(DENSITY, v); }
  HRESULT STDMETHODCALLTYPE SetReverbHFReference(float v) override { return SetReverb(HF_REFERENCE, v); }
  // The mic-effect switch, then the microphone-echo switch.
  HRESULT STDMETHODCALLTYPE SetReverbEnable(DWORD enable) override {
    // Only the low byte counts, so 0x101 turns the switches on as 1.
    const DWORD on = enable & 0xFF;
    // The mic-effect switch is written first; when it fails, the echo switch is never sent.
    if (!SetSelectedItem(Address(), kMicEffects, SIZE_MIC_EFFECTS, kMicEffectSwitch, 1, on)) return E_FAIL;
    return Result(SetSelectedItem(Address(), kMicEffects, SIZE_MIC_EFFECTS, kMicEchoSwitch, 1, on));
  }

 protected:
  // Succeeds only when the device answers a read of the high-pass bypass word.
  bool Probe() override {
    DWORD scratch = 0;
    return GetHPFBypass(&scratch) == S_OK;
  }

 private:
  // Copies the raw bits of a 4-byte int or float into a DWORD, with no numeric conversion, so a
  // float 1.0f keeps its IEEE bit pattern.
  template <class T>
  static DWORD Bits(T value) {
    DWORD bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  }
  // Both helpers address the feature's category and device path for each request, passing the
  // driver's nonzero or zero answer through.
  int Get(ULONG id, void* record, ULONG size) { return KsPropertyGet(Address().set, Address().path, id, record, size); }
  int Set(ULONG id, void* record, ULONG size) { return KsPropertySet(Address().set, Address().path, id, record, size); }
  // Reads one 4-byte field at offset within an item of the given size. The stage ids use size 4 at
  // offset 0, the filter ids size 8 at offset 0 or 4.
  HRESULT GetWord(ULONG id, ULONG size, ULONG offset, DWORD* out) {
    if (out == nullptr) return E_POINTER;
    return Result(GetItemField(Address(), id, size, offset, 4, out));
  }
  HRESULT SetWord(ULONG id, DWORD value) { return Result(Set(id, &value, sizeof value)); }
  HRESULT GetPair(ULONG id, DWORD* first, DWORD* second) {
    if (first == nullptr || second == nullptr) return E_POINTER;
    DWORD record[2];
    if (!Get(id, record, sizeof record)) return E_FAIL;
    *first = record[0];
    *second = record[1];
    return S_OK;
  }
  HRESULT SetPair(ULONG id, DWORD first, DWORD second) {
    DWORD record[2] = {first, second};
    return Result(Set(id, record, sizeof record));
  }
  // The caller's array must hold ten DWORDs. It is filled only after the request succeeds, so a
  // failure leaves it as it was.
  HRESULT GetBands(ULONG id, DWORD bands[kBands]) {
    if (bands == nullptr) return E_POINTER;
    DWORD record[kBands];
    if (!Get(id, record, sizeof record)) return E_FAIL;
    std::memcpy(bands, record, sizeof record);
    return S_OK;
  }
  // Copies the ten caller values into a local record before sending them.
  HRESULT SetBands(ULONG id, const DWORD bands[kBands]) {
    if (bands == nullptr) return E_POINTER;
    DWORD record[kBands];
    std::memcpy(record, bands, sizeof record);
    return Result(Set(id, record, sizeof record));
  }
  HRESULT GetStage(ULONG id, DWORD* t, DWORD* r, DWORD* a, DWORD* rl, DWORD* k, DWORD* b) {
    // Stored in record order, not argument order, so record[1] (soft knee) lands in k.
    DWORD* const outs[6] = {t, k, r, a, rl, b};  // in record order
    for (DWORD* out : outs) {
      if (out == nullptr) return E_POINTER;
    }
    DWORD record[6];
    // Reads exactly 24 bytes, the six stage words.
    if (!Get(id, record, kStageSize)) return E_FAIL;
    for (int i = 0; i < 6; ++i) *outs[i] = record[i];
    return S_OK;
  }
  // A selecting SET of the 56-byte record, then a GET of the same buffer.
  int SelectAndRead(DWORD selector, BYTE record[SIZE_MIC_EFFECTS]) {
    // Zeroing first means every byte after the selector word goes out as zero in the selecting
    // SET.
    std::memset(record, 0, SIZE_MIC_EFFECTS);
    const DWORD select = selector | kSelectBit;
    std::memcpy(record, &select, 4);
    // The SET and GET run only while the lock is held; without it nothing is sent.
    // Short-circuiting means a failed SET sends no GET, and the record then holds only the
    // selector word.
    SelectedReadLock lock;
    return lock.Held() && Set(kMicEffects, record, SIZE_MIC_EFFECTS) && Get(kMicEffects, record, SIZE_MIC_EFFECTS);
  }
  // Every reverb read is a full selecting round trip; GetReverbAll needs one and each single
  // getter needs its own.
  int ReadReverb(BYTE record[SIZE_MIC_EFFECTS]) { return SelectAndRead(kReverbSelector, record); }
  template <class T>
  HRESULT GetReverb(ULONG offset, T* out) {
    if (out == nullptr) return E_POINTER;
    BYTE record[SIZE_MIC_EFFECTS];
    if (!ReadReverb(record)) return E_FAIL;
    // sizeof *out is 4 for both int and float, so each getter copies one field.
    std::memcpy(out, record + offset, sizeof *out);
    return S_OK;
  }
  template <class T>
  HRESULT SetReverb(ULONG offset, T value) {
    // Read, patch and write back, so the other eleven fields keep the values the driver last
    // returned.
    BYTE record[SIZE_MIC_EFFECTS];
    if (!ReadReverb(record)) return E_FAIL;
    std::memcpy(record + offset, &value, sizeof value);
    // Replaces the returned first word with the bare selector 6, so the write is not sent as a
    // selecting request.
    std::memcpy(record, &kReverbSelector, 4);
    return Result(Set(kMicEffects, record, SIZE_MIC_EFFECTS));
  }
};

}  // namespace

// With nothrow new, an allocation failure gives null instead of an exception.
CKvFeature* CreateDKaraAudioEffect(CKvAudio* audio) { return new (std::nothrow) CKvDKaraAudioEffect(audio); }

}  // namespace kvsdk
