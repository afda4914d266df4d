// The virtualizer and surround feature classes. None keeps a setting: every
// method reads or writes the driver's record again, setters mostly by
// read-modify-write, and a setter that succeeded tells the client windows.
#include "sdk/include/kv_virtualizers.h"

#include <cmath>
#include <cstring>
#include <new>

#include "sdk/core/driver_answers.h"
#include "sdk/core/kv_audio.h"
#include "sdk/core/kv_device_instance.h"
#include "sdk/core/feature_creators.h"
#include "sdk/core/kv_feature.h"
#include "sdk/core/os_code.h"
#include "sdk/core/property_accessors.h"
#include "sdk/core/request_table.h"

namespace kvsdk {
namespace {

// Driver property ids used by the classes below. Each plain id has an Ex partner exactly 1000
// higher, and each class picks one id of its pair. That is why CKvPrologicIIx and CKv3DExtender
// share one record layout on two different ids.
constexpr ULONG kMatrixDecoder = 29, kMatrixDecoderEx = 1029;
constexpr ULONG kHeadphoneVirtualizer = 30, kHeadphoneVirtualizerEx = 1030;
constexpr ULONG kVirtualSpeaker = 31, kVirtualSpeakerEx = 1031;
constexpr ULONG kNeoParams = 38, kKernLibHeadphone = 62, kKernLibVirtualSpeaker = 63;
constexpr ULONG kDipole = 113, kDtsHeadphone = 116, kDtsSpeaker = 117;
// Size in bytes of the two-field records. An enable sits at offset 0 and a second four-byte value
// sits at offset 4.
constexpr ULONG kPairSize = 8;

// Matrix decoder record: enable, mode, dimension, center width, panorama.
constexpr ULONG kDecoderEnable = 0, kDecoderMode = 4, kDimension = 8, kCenterWidth = 12, kPanorama = 16;
// Neo:PC record: Enable, Mode, Gain, Preset; the gain and preset only in mode 2.
constexpr ULONG kNeoMode = 4, kNeoGain = 8, kNeoPreset = 12;
// ReadGated hands out the gain and preset fields only when the Neo record's mode word equals this
// value; any other mode makes those accessors fail.
constexpr DWORD kNeoGatedMode = 2;

// Compared with the OS code that CKvAudio reported when CKv3DHeadphone was constructed. It is
// checked together with kCouplingSpeakerState against the instance's MiniportState, and
// kCoupledDecoderMode is the decoder mode that coupling forces.
constexpr int kVistaOsCode = 7;
constexpr DWORD kCouplingSpeakerState = 3;
constexpr DWORD kCoupledDecoderMode = 7;

// Virtual-3D selectors. Speaker indexes 0 to 7 address single speakers, 8 is the global item and 9
// is the head. Speaker indexes are range-checked so that a caller's index can never reach 8 or 9.
constexpr DWORD kGlobalSelector = 8, kHeadSelector = 9;
// Item numbers inside a selector. Each item is moved as one 12-byte payload, read or written
// whole.
constexpr DWORD kItemPosition = 0, kItemState = 2, kItemEnable = 3, kItemDistance = 4, kItemOption = 5;
constexpr int kShiftedSpeakers = 8;

// Size of the stack buffer that VersionText offers the driver for a text answer.
constexpr ULONG kVersionBuffer = 128;
// Passed as notice to skip NotifyAll after a successful set. Setters that take it tell no window
// at all.
constexpr int kNoNotice = 0;

// Helpers shared by every class of this file.
template <class I>
class CKvRecordFeature : public CKvFeatureOf<I> {
 protected:
  using CKvFeatureOf<I>::CKvFeatureOf;
  using CKvFeatureOf<I>::Address;

  // A null out or text is refused with E_POINTER by every getter of this
  // file: the answer would be written through it.
  HRESULT GetField(ULONG id, ULONG size, ULONG offset, ULONG width, int* out) {
    // Reads one field of width bytes at offset inside the size-byte record of id, then widens it
    // to int. On a null out or a failed request, *out is left as it was.
    if (out == nullptr) return E_POINTER;
    DWORD value = 0;
    if (!GetItemField(Address(), id, size, offset, width, &value)) return E_FAIL;
    *out = static_cast<int>(value);
    return S_OK;
  }
  // A one-byte field is masked to its low byte before the write, so 0x1FF goes out as 0xFF and 256
  // as 0. Wider fields are sent unchanged. The helper's result then decides whether any
  // notification follows.
  HRESULT SetField(ULONG id, ULONG size, ULONG offset, ULONG width, DWORD value, int notice) {
    if (width == 1) value &= 0xFF;
    return Notified(SetItemField(Address(), id, size, offset, width, value), notice);
  }
  // Turns a helper's int result into S_OK or E_FAIL. On success it tells every client window
  // unless notice is kNoNotice; a failed set never notifies.
  HRESULT Notified(int ok, int notice) {
    if (!ok) return E_FAIL;
    if (notice != kNoNotice) this->NotifyAll(notice);
    return S_OK;
  }
  // A version or state text: at most 64 characters and the terminator.
  HRESULT VersionText(ULONG selector, char* text) {
    if (text == nullptr) return E_POINTER;
    // Zeroed before the request, and its size (kVersionBuffer, 128) is the limit handed to
    // GetDriverInfoString.
    char buffer[kVersionBuffer] = {};
    if (!GetDriverInfoString(Address(), selector, buffer, sizeof buffer)) return E_FAIL;
    // CopyVersionText moves the driver's text into the caller's buffer. E_FAIL is returned before
    // any copy when the driver does not answer.
    CopyVersionText(buffer, sizeof buffer, text);
    return S_OK;
  }
  // The interface is handed out only when the driver answers its first getter.
  template <class Getter>
  bool ProbeWith(Getter getter) {
    // The answer itself is discarded. Because scratch is never null, a probe cannot fail with
    // E_POINTER; only a refused or failed driver request makes the getter return something other
    // than S_OK.
    int scratch = 0;
    // Calls through a pointer to the interface member, so the derived class's override of the
    // first getter is what runs.
    return (static_cast<I*>(this)->*getter)(&scratch) == S_OK;
  }
};

// One enable byte and one int on a record of eight bytes.
#define KV_PAIR_METHODS(GetEnable, SetEnable, GetSecond, SetSecond, id, notice)                                 \
  HRESULT STDMETHODCALLTYPE GetEnable(int* enable) override { return GetField(id, kPairSize, 0, 1, enable); }    \
  HRESULT STDMETHODCALLTYPE SetEnable(int enable) override {                                                     \
    return SetField(id, kPairSize, 0, 1, static_cast<DWORD>(enable), notice);                                    \
  }                                                                                                              \
  HRESULT STDMETHODCALLTYPE GetSecond(int* value) override { return GetField(id, kPairSize, 4, 4, value); }      \
  HRESULT STDMETHODCALLTYPE SetSecond(int value) override {                                                      \
    return SetField(id, kPairSize, 4, 4, static_cast<DWORD>(value), notice);                                     \
  }

// Dimension, center width and panorama: GET, GET again, and SET the second
// answer with the three words of the first, the changed one replaced.
int SetDecoderShape(const PropertyAddress& a, ULONG id, ULONG offset, DWORD value) {
  // Two copies of the whole decoder record are fetched. Both GETs must succeed, otherwise nothing
  // is sent and 0 is returned, which the caller turns into E_FAIL without a notice.
  BYTE first[SIZE_MATRIX_DECODER] = {}, second[SIZE_MATRIX_DECODER] = {};
  if (!KsPropertyGet(a.set, a.path, id, first, sizeof first) ||
      !KsPropertyGet(a.set, a.path, id, second, sizeof second)) {
    return 0;
  }
  // Bytes 8 to 19 (dimension, centre width and panorama) are taken from the first answer. Every
  // other byte goes back exactly as the second GET returned it.
  std::memcpy(second + kDimension, first + kDimension, 12);
  // Then the single word being set overwrites its slot. For example, SetCenterWidth(5) writes 5 at
  // offset 12, while dimension and panorama keep the first answer's values.
  std::memcpy(second + offset, &value, sizeof value);
  // The SET's result is returned as is; Shape in the macro turns it into an HRESULT and a
  // KV_NOTIFY_MATRIX_DECODER notice.
  return KsPropertySet(a.set, a.path, id, second, sizeof second);
}

// The matrix decoder's methods, on either of its two ids.
#define KV_DECODER_METHODS(GetEnable, SetEnable, GetMode, SetMode, id)                                           \
  HRESULT STDMETHODCALLTYPE GetEnable(int* enable) override {                                                    \
    return GetField(id, SIZE_MATRIX_DECODER, kDecoderEnable, 4, enable);                                         \
  }                                                                                                              \
  HRESULT STDMETHODCALLTYPE SetEnable(int enable) override {                                                     \
    return SetField(id, SIZE_MATRIX_DECODER, kDecoderEnable, 4, static_cast<DWORD>(enable),                      \
                    KV_NOTIFY_MATRIX_DECODER);                                                                   \
  }                                                                                                              \
  HRESULT STDMETHODCALLTYPE GetMode(int* mode) override {                                                        \
    return GetField(id, SIZE_MATRIX_DECODER, kDecoderMode, 4, mode);                                             \
  }                                                                                                              \
  HRESULT STDMETHODCALLTYPE SetMode(int mode) override {                                                         \
    return SetField(id, SIZE_MATRIX_DECODER, kDecoderMode, 4, static_cast<DWORD>(mode), KV_NOTIFY_MATRIX_DECODER); \
  }                                                                                                              \
  HRESULT STDMETHODCALLTYPE GetDimension(int* value) override {                                                  \
    return GetField(id, SIZE_MATRIX_DECODER, kDimension, 4, value);                                              \
  }                                                                                                              \
  HRESULT STDMETHODCALLTYPE SetDimension(int value) override { return Shape(id, kDimension, value); }           \
  HRESULT STDMETHODCALLTYPE GetCenterWidth(int* value) override {                                                \
    return GetField(id, SIZE_MATRIX_DECODER, kCenterWidth, 4, value);                                            \
  }                                                                                                              \
  HRESULT STDMETHODCALLTYPE SetCenterWidth(int value) override { return Shape(id, kCenterWidth, value); }       \
  HRESULT STDMETHODCALLTYPE GetPanorama(int* value) override {                                                   \
    return GetField(id, SIZE_MATRIX_DECODER, kPanorama, 4, value);                                               \
  }                                                                                                              \
  HRESULT STDMETHODCALLTYPE SetPanorama(int value) override { return Shape(id, kPanorama, value); }             \
                                                                                                                 \
 private:                                                                                                        \
  HRESULT Shape(ULONG which, ULONG offset, int value) {                                                          \
    return Notified(SetDecoderShape(Address(), which, offset, static_cast<DWORD>(value)), KV_NOTIFY_MATRIX_DECODER); \
  }                                                                                                              \
                                                                                                                 \
 public:

// Headphone virtualizer on the Ex id: an enable byte and a room word in the eight-byte record.
// Switching it on under the coupling condition first switches the matrix decoder on as well and
// forces the decoder's mode.
class CKv3DHeadphone : public CKvRecordFeature<IKv3DHeadphone> {
 public:
  // The OS code is read once here. A later change in what CKvAudio reports is never seen by this
  // object.
  explicit CKv3DHeadphone(CKvAudio* audio) : CKvRecordFeature(audio, ROW_3D_HEADPHONE), m_nOsCode(audio->OsCode()) {}

  HRESULT STDMETHODCALLTYPE Get3DHeadphoneEnable(int* enable) override {
    return GetField(kHeadphoneVirtualizerEx, kPairSize, 0, 1, enable);
  }
  HRESULT STDMETHODCALLTYPE Set3DHeadphoneEnable(int enable) override {
    // Only switching on can couple, and only when VistaCouplingApplies holds. The coupling runs
    // before the headphone write, and its outcome never changes this method's result. Switching
    // off leaves the decoder untouched.
    if (enable != 0 && VistaCouplingApplies()) CoupleMatrixDecoder(enable);
    return SetField(kHeadphoneVirtualizerEx, kPairSize, 0, 1, static_cast<DWORD>(enable),
                    KV_NOTIFY_HEADPHONE_VIRTUALIZER);
  }
  // The room is the four-byte word at offset 4 of the same record as the enable byte.
  HRESULT STDMETHODCALLTYPE Get3DHeadphoneRoom(int* room) override {
    return GetField(kHeadphoneVirtualizerEx, kPairSize, 4, 4, room);
  }
  HRESULT STDMETHODCALLTYPE Set3DHeadphoneRoom(int room) override {
    return SetField(kHeadphoneVirtualizerEx, kPairSize, 4, 4, static_cast<DWORD>(room), KV_NOTIFY_HEADPHONE_VIRTUALIZER);
  }

 protected:
  // The interface is offered only if the enable byte of the Ex headphone record can be read.
  bool Probe() override { return ProbeWith(&IKv3DHeadphone::Get3DHeadphoneEnable); }

 private:
  bool VistaCouplingApplies() const {
    // Coupling needs a non-null m_pAudio, an OS code of kVistaOsCode and an instance whose
    // MiniportState equals kCouplingSpeakerState. Any missing piece means the decoder is left
    // alone.
    if (m_pAudio == nullptr || m_nOsCode != kVistaOsCode) return false;
    const CKvDeviceInstance* instance = m_pAudio->Instance();
    return instance != nullptr && instance->MiniportState() == kCouplingSpeakerState;
  }
  // The decoder follows the headphone virtualizer on; its old mode is kept
  // as a named value. Results of these requests do not matter.
  void CoupleMatrixDecoder(int enable) {
    // 2 is the value stored under the named value whenever the mode read fails.
    DWORD oldMode = 2;
    if (!GetItemField(Address(), kMatrixDecoderEx, SIZE_MATRIX_DECODER, kDecoderMode, 4, &oldMode)) oldMode = 2;
    // The decoder's enable word receives the same value as the headphone enable, written full
    // width with no masking.
    SetItemField(Address(), kMatrixDecoderEx, SIZE_MATRIX_DECODER, kDecoderEnable, 4, static_cast<DWORD>(enable));
    // The old mode must be read and stored here, before the next line overwrites it with
    // kCoupledDecoderMode. Reversing the two steps would store 7 instead of the previous mode.
    GetSetNamedValue(Address(), true, "PrologicMode", &oldMode);
    SetItemField(Address(), kMatrixDecoderEx, SIZE_MATRIX_DECODER, kDecoderMode, 4, kCoupledDecoderMode);
  }

  // Snapshot taken in the constructor and compared with kVistaOsCode on each coupling decision.
  int m_nOsCode;
};

// Speaker virtualizer on the Ex id, an enable byte plus a mode word in the pair record. Every
// successful set notifies KV_NOTIFY_VSPEAKER_VIRTUALIZER.
class CKv3DVirtualSpeaker : public CKvRecordFeature<IKv3DVirtualSpeaker> {
 public:
  explicit CKv3DVirtualSpeaker(CKvAudio* audio) : CKvRecordFeature(audio, ROW_3D_VIRTUAL_SPEAKER) {}
  KV_PAIR_METHODS(Get3DVirtualSpeakerEnable, Set3DVirtualSpeakerEnable, Get3DVirtualSpeakerMode,
                  Set3DVirtualSpeakerMode, kVirtualSpeakerEx, KV_NOTIFY_VSPEAKER_VIRTUALIZER)

 protected:
  bool Probe() override { return ProbeWith(&IKv3DVirtualSpeaker::Get3DVirtualSpeakerEnable); }
};

// Matrix decoder reached through the Ex id. Enable and mode are plain field writes, while the
// three shape setters go through SetDecoderShape.
class CKv3DExtender : public CKvRecordFeature<IKv3DExtender> {
 public:
  explicit CKv3DExtender(CKvAudio* audio) : CKvRecordFeature(audio, ROW_3D_EXTENDER) {}
  KV_DECODER_METHODS(Get3DExtenderEnable, Set3DExtenderEnable, Get3DExtenderMode, Set3DExtenderMode, kMatrixDecoderEx)

 protected:
  bool Probe() override { return ProbeWith(&IKv3DExtender::Get3DExtenderEnable); }
};

// The same decoder methods on the plain id, plus a version text read with selector 5.
class CKvPrologicIIx : public CKvRecordFeature<IKvPrologicIIx> {
 public:
  explicit CKvPrologicIIx(CKvAudio* audio) : CKvRecordFeature(audio, ROW_PROLOGIC_IIX) {}
  KV_DECODER_METHODS(GetPrologicIIxEnable, SetPrologicIIxEnable, GetPrologicIIxMode, SetPrologicIIxMode, kMatrixDecoder)
  HRESULT STDMETHODCALLTYPE GetPrologicIIxVersion(char* text) override { return VersionText(5, text); }

 protected:
  bool Probe() override { return ProbeWith(&IKvPrologicIIx::GetPrologicIIxEnable); }
};

// Couples the speaker virtualizer and the matrix decoder, both on their Ex ids. No state is kept
// between calls.
class CKv3DSurround : public CKvRecordFeature<IKv3DSurround> {
 public:
  explicit CKv3DSurround(CKvAudio* audio) : CKvRecordFeature(audio, ROW_3D_SURROUND) {}

  // Only the speaker virtualizer's enable byte is read. The decoder's enable is not consulted, so
  // the two can differ if the decoder was changed through another class.
  HRESULT STDMETHODCALLTYPE Get3DSurroundEnable(int* enable) override {
    return GetField(kVirtualSpeakerEx, kPairSize, 0, 1, enable);
  }
  // The speaker virtualizer and the decoder switched together; switching on
  // also gives both the modes and shape this combination runs with.
  HRESULT STDMETHODCALLTYPE Set3DSurroundEnable(int enable) override {
    const PropertyAddress a = Address();
    // The speaker enable is written first, masked to one byte. If it fails, the decoder is never
    // written because of the short circuit. If only the decoder write fails, the speaker change
    // stays in place and E_FAIL is returned.
    if (!SetItemField(a, kVirtualSpeakerEx, kPairSize, 0, 1, static_cast<DWORD>(enable) & 0xFF) ||
        !SetItemField(a, kMatrixDecoderEx, SIZE_MATRIX_DECODER, kDecoderEnable, 4, static_cast<DWORD>(enable))) {
      return E_FAIL;
    }
    // Switching off writes only the two enables and leaves modes and shape as they were.
    if (enable != 0) {
      // Follow-up writes when switching on: speaker mode 6, decoder mode 2, then the shape. None
      // of their results are judged, so the method reports S_OK once both enables succeeded.
      SetItemField(a, kVirtualSpeakerEx, kPairSize, 4, 4, 6);
      SetItemField(a, kMatrixDecoderEx, SIZE_MATRIX_DECODER, kDecoderMode, 4, 2);
      BYTE record[SIZE_MATRIX_DECODER] = {};
      if (KsPropertyGet(a.set, a.path, kMatrixDecoderEx, record, sizeof record)) {
        // Dimension 3, centre width 1 and panorama 0 replace bytes 8 to 19 of the record just
        // read. All other bytes go back unchanged. If the GET fails, the shape is simply not
        // written.
        const DWORD shape[3] = {3, 1, 0};
        std::memcpy(record + kDimension, shape, sizeof shape);
        KsPropertySet(a.set, a.path, kMatrixDecoderEx, record, sizeof record);
      }
    }
    // This setter sends no client notification, unlike the notifying setters around it.
    return S_OK;
  }

 protected:
  bool Probe() override { return ProbeWith(&IKv3DSurround::Get3DSurroundEnable); }
};

// Enable byte and room-type word on the plain headphone id. It notifies the same
// KV_NOTIFY_HEADPHONE_VIRTUALIZER as CKv3DHeadphone, and its version text uses selector 2.
class CKvDolbyHeadphone : public CKvRecordFeature<IKvDolbyHeadphone> {
 public:
  explicit CKvDolbyHeadphone(CKvAudio* audio) : CKvRecordFeature(audio, ROW_DOLBY_HEADPHONE) {}
  KV_PAIR_METHODS(GetDolbyHeadphoneEnable, SetDolbyHeadphoneEnable, GetDolbyHeadphoneRoomType,
                  SetDolbyHeadphoneRoomType, kHeadphoneVirtualizer, KV_NOTIFY_HEADPHONE_VIRTUALIZER)
  HRESULT STDMETHODCALLTYPE GetDolbyHeadphoneVersion(char* text) override { return VersionText(2, text); }

 protected:
  bool Probe() override { return ProbeWith(&IKvDolbyHeadphone::GetDolbyHeadphoneEnable); }
};

// Enable byte and mode word on the plain virtual-speaker id. Its state text is read through
// VersionText with selector 3.
class CKvDolbyVirtualSpeaker : public CKvRecordFeature<IKvDolbyVirtualSpeaker> {
 public:
  explicit CKvDolbyVirtualSpeaker(CKvAudio* audio) : CKvRecordFeature(audio, ROW_DOLBY_VIRTUAL_SPEAKER) {}
  KV_PAIR_METHODS(GetDolbyVirtualSpeakerEnable, SetDolbyVirtualSpeakerEnable, GetDolbyVirtualSpeakerMode,
                  SetDolbyVirtualSpeakerMode, kVirtualSpeaker, KV_NOTIFY_VSPEAKER_VIRTUALIZER)
  HRESULT STDMETHODCALLTYPE GetDolbyVirtualSpeakerState(char* text) override { return VersionText(3, text); }

 protected:
  bool Probe() override { return ProbeWith(&IKvDolbyVirtualSpeaker::GetDolbyVirtualSpeakerEnable); }
};

// The Neo record holds Enable, Mode, Gain and Preset. Enable and mode use single-field helpers,
// while the gain and preset are reached through a whole-record read that ReadGated accepts only in
// mode 2.
class CKvDTSNeoPC : public CKvRecordFeature<IKvDTSNeoPC> {
 public:
  explicit CKvDTSNeoPC(CKvAudio* audio) : CKvRecordFeature(audio, ROW_DTS_NEO_PC) {}

  HRESULT STDMETHODCALLTYPE GetNeoPCEnable(int* enable) override {
    if (enable == nullptr) return E_POINTER;
    DWORD on = 0;
    // Unlike GetField, a failed read here also writes 0 into *enable before returning E_FAIL.
    if (!GetItemField(Address(), kNeoParams, SIZE_NEO_PARAMS, 0, 4, &on)) {
      *enable = 0;
      return E_FAIL;
    }
    *enable = static_cast<int>(on);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetNeoPCEnable(int enable) override {
    // The enable is a full four-byte word, so it is written without masking.
    return SetField(kNeoParams, SIZE_NEO_PARAMS, 0, 4, static_cast<DWORD>(enable), KV_NOTIFY_NEOPC);
  }
  HRESULT STDMETHODCALLTYPE GetNeoPCMode(int* mode) override { return GetField(kNeoParams, SIZE_NEO_PARAMS, kNeoMode, 4, mode); }
  HRESULT STDMETHODCALLTYPE SetNeoPCMode(int mode) override {
    return SetField(kNeoParams, SIZE_NEO_PARAMS, kNeoMode, 4, static_cast<DWORD>(mode), KV_NOTIFY_NEOPC);
  }
  HRESULT STDMETHODCALLTYPE GetNeoPCCenterGain(float* gain) override {
    if (gain == nullptr) return E_POINTER;
    BYTE record[SIZE_NEO_PARAMS] = {};
    // E_FAIL also when the read succeeds but the mode is not 2. In mode 1, for example, the call
    // fails and *gain keeps its old value.
    if (!ReadGated(record)) return E_FAIL;
    // The float is copied bytewise from offset 8, keeping its bit pattern exactly.
    std::memcpy(gain, record + kNeoGain, sizeof *gain);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetNeoPCCenterGain(float gain) override {
    // The write goes through SetNeoCentreGain, with no ReadGated check in this method, unlike
    // SetNeoPCParam.
    return Notified(SetNeoCentreGain(Address(), gain), KV_NOTIFY_NEOPC);
  }
  HRESULT STDMETHODCALLTYPE GetNeoPCParam(int* value) override {
    if (value == nullptr) return E_POINTER;
    BYTE record[SIZE_NEO_PARAMS] = {};
    if (!ReadGated(record)) return E_FAIL;
    std::memcpy(value, record + kNeoPreset, sizeof *value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetNeoPCParam(int value) override {
    BYTE record[SIZE_NEO_PARAMS] = {};
    // The whole record is read and must be in mode 2. Only the preset word is then replaced, and
    // every other field is written back exactly as read.
    if (!ReadGated(record)) return E_FAIL;
    std::memcpy(record + kNeoPreset, &value, sizeof value);
    // The entire record is sent in one SET, and KV_NOTIFY_NEOPC is sent only if that SET succeeds.
    return Notified(KsPropertySet(Address().set, Address().path, kNeoParams, record, sizeof record), KV_NOTIFY_NEOPC);
  }
  HRESULT STDMETHODCALLTYPE GetNeoPCVersion(char* text) override { return VersionText(7, text); }

 protected:
  bool Probe() override { return ProbeWith(&IKvDTSNeoPC::GetNeoPCEnable); }

 private:
  // The centre gain and the parameter exist only in mode 2.
  bool ReadGated(BYTE record[SIZE_NEO_PARAMS]) {
    // Fills record whenever the GET succeeds, even when the mode check then fails. Callers use the
    // contents only when it returns true.
    DWORD mode = 0;
    if (!KsPropertyGet(Address().set, Address().path, kNeoParams, record, SIZE_NEO_PARAMS)) return false;
    std::memcpy(&mode, record + kNeoMode, sizeof mode);
    return mode == kNeoGatedMode;
  }
};

// Its record is a single DWORD holding only the enable.
class CKvDTSSurroundHeadphone : public CKvRecordFeature<IKvDTSSurroundHeadphone> {
 public:
  explicit CKvDTSSurroundHeadphone(CKvAudio* audio) : CKvRecordFeature(audio, ROW_DTS_SURROUND_HEADPHONE) {}
  HRESULT STDMETHODCALLTYPE GetDTSHeadphoneEnable(int* enable) override {
    return GetField(kDtsHeadphone, SIZE_DWORD_ITEM, 0, 4, enable);
  }
  HRESULT STDMETHODCALLTYPE SetDTSHeadphoneEnable(int enable) override {
    DWORD value = static_cast<DWORD>(enable);
    // The DWORD is written directly with no prior read, and kNoNotice keeps every window
    // uninformed.
    return Notified(KsPropertySet(Address().set, Address().path, kDtsHeadphone, &value, sizeof value), kNoNotice);
  }

 protected:
  bool Probe() override { return ProbeWith(&IKvDTSSurroundHeadphone::GetDTSHeadphoneEnable); }
};

// Two words: an enable at offset 0 and a float mode at offset 4. No setter notifies.
class CKvDTSSurroundSpeaker : public CKvRecordFeature<IKvDTSSurroundSpeaker> {
 public:
  explicit CKvDTSSurroundSpeaker(CKvAudio* audio) : CKvRecordFeature(audio, ROW_DTS_SURROUND_SPEAKER) {}
  HRESULT STDMETHODCALLTYPE GetDTSSpeakerEnable(int* enable) override {
    return GetField(kDtsSpeaker, SIZE_DTS_SPEAKER, 0, 4, enable);
  }
  HRESULT STDMETHODCALLTYPE SetDTSSpeakerEnable(int enable) override {
    return SetField(kDtsSpeaker, SIZE_DTS_SPEAKER, 0, 4, static_cast<DWORD>(enable), kNoNotice);
  }
  HRESULT STDMETHODCALLTYPE GetDTSSpeakerMode(float* mode) override {
    if (mode == nullptr) return E_POINTER;
    DWORD bits = 0;
    if (!GetItemField(Address(), kDtsSpeaker, SIZE_DTS_SPEAKER, 4, 4, &bits)) return E_FAIL;
    // The mode word's bits are reinterpreted as a float, not converted. For example, 0x3F800000
    // reads back as 1.0f.
    std::memcpy(mode, &bits, sizeof *mode);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDTSSpeakerMode(float mode) override {
    DWORD bits = 0;
    // The float's bits travel unchanged inside the DWORD. Width 4 means SetField applies no
    // masking.
    std::memcpy(&bits, &mode, sizeof bits);
    return SetField(kDtsSpeaker, SIZE_DTS_SPEAKER, 4, 4, bits, kNoNotice);
  }

 protected:
  bool Probe() override { return ProbeWith(&IKvDTSSurroundSpeaker::GetDTSSpeakerEnable); }
};

// Enable and mode are read with GetField. Both setters go through dedicated helpers and notify
// KV_NOTIFY_KERNLIB_HEADPHONE.
class CKvKernLibHeadphone : public CKvRecordFeature<IKvKernLibHeadphone> {
 public:
  explicit CKvKernLibHeadphone(CKvAudio* audio) : CKvRecordFeature(audio, ROW_KERNLIB_HEADPHONE) {}
  HRESULT STDMETHODCALLTYPE GetKernLibHeadphoneEnable(int* enable) override {
    return GetField(kKernLibHeadphone, SIZE_KERNLIB, 0, 4, enable);
  }
  HRESULT STDMETHODCALLTYPE SetKernLibHeadphoneEnable(int enable) override {
    // The qualified name is needed: unqualified, the member function of the same name would hide
    // the free helper, and this call would resolve to the member itself.
    return Notified(kvsdk::SetKernLibHeadphoneEnable(Address(), static_cast<DWORD>(enable)),
                    KV_NOTIFY_KERNLIB_HEADPHONE);
  }
  HRESULT STDMETHODCALLTYPE GetKernLibHeadphoneMode(int* mode) override {
    return GetField(kKernLibHeadphone, SIZE_KERNLIB, 4, 4, mode);
  }
  HRESULT STDMETHODCALLTYPE SetKernLibHeadphoneMode(int mode) override {
    // The same qualification applies. The mode is handed to the helper as a plain int.
    return Notified(kvsdk::SetKernLibHeadphoneMode(Address(), mode), KV_NOTIFY_KERNLIB_HEADPHONE);
  }

 protected:
  bool Probe() override { return ProbeWith(&IKvKernLibHeadphone::GetKernLibHeadphoneEnable); }
};

// Uses the generic SetField path for both words and notifies KV_NOTIFY_KERNLIB_VSPEAKER.
class CKvKernLibVirtualSpeaker : public CKvRecordFeature<IKvKernLibVirtualSpeaker> {
 public:
  explicit CKvKernLibVirtualSpeaker(CKvAudio* audio) : CKvRecordFeature(audio, ROW_KERNLIB_VIRTUAL_SPEAKER) {}
  HRESULT STDMETHODCALLTYPE GetKernLibVirtualSpeakerEnable(int* enable) override {
    return GetField(kKernLibVirtualSpeaker, SIZE_KERNLIB, 0, 4, enable);
  }
  HRESULT STDMETHODCALLTYPE SetKernLibVirtualSpeakerEnable(int enable) override {
    return SetField(kKernLibVirtualSpeaker, SIZE_KERNLIB, 0, 4, static_cast<DWORD>(enable), KV_NOTIFY_KERNLIB_VSPEAKER);
  }
  HRESULT STDMETHODCALLTYPE GetKernLibVirtualSpeakerMode(int* mode) override {
    return GetField(kKernLibVirtualSpeaker, SIZE_KERNLIB, 4, 4, mode);
  }
  HRESULT STDMETHODCALLTYPE SetKernLibVirtualSpeakerMode(int mode) override {
    return SetField(kKernLibVirtualSpeaker, SIZE_KERNLIB, 4, 4, static_cast<DWORD>(mode), KV_NOTIFY_KERNLIB_VSPEAKER);
  }

 protected:
  bool Probe() override { return ProbeWith(&IKvKernLibVirtualSpeaker::GetKernLibVirtualSpeakerEnable); }
};

// Each value lives in an item addressed by selector and item number, carried in a 12-byte payload.
// Every successful set notifies KV_NOTIFY_VIRTUAL_SPEAKER.
class CKvVirtualSpeaker : public CKvRecordFeature<IKvVirtualSpeaker> {
 public:
  explicit CKvVirtualSpeaker(CKvAudio* audio) : CKvRecordFeature(audio, ROW_VIRTUAL_SPEAKER) {}

  HRESULT STDMETHODCALLTYPE GetVirtualSpeakerEnable(int* enable) override {
    if (enable == nullptr) return E_POINTER;
    BYTE payload[12];
    if (!GetVirtual3DItem(Address(), kGlobalSelector, kItemEnable, payload)) return E_FAIL;
    *enable = payload[0];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVirtualSpeakerEnable(int enable) override {
    // The enable is masked to the low byte and placed in byte 0. The other eleven bytes go out as
    // zero.
    BYTE payload[12] = {static_cast<BYTE>(enable & 0xFF)};
    return Set(kGlobalSelector, kItemEnable, payload);
  }
  HRESULT STDMETHODCALLTYPE GetVSpeakerPosition(int speaker, float xyz[3]) override {
    // Only 0 to 7 are accepted. An index of 8 would address kGlobalSelector and 9 kHeadSelector. A
    // bad index returns E_FAIL before any request is made.
    if (speaker < 0 || speaker >= kShiftedSpeakers) return E_FAIL;
    return GetPosition(static_cast<DWORD>(speaker), xyz);
  }
  HRESULT STDMETHODCALLTYPE SetVSpeakerPosition(int speaker, float x, float y, float z) override {
    if (speaker < 0 || speaker >= kShiftedSpeakers) return E_FAIL;
    // Uses SetSpeakerPosition, and here the coordinates are not range-checked, unlike in
    // SetHeadPosition.
    return Notified(SetSpeakerPosition(Address(), static_cast<DWORD>(speaker), x, y, z), KV_NOTIFY_VIRTUAL_SPEAKER);
  }
  // The head position is read without any range check on the values returned.
  HRESULT STDMETHODCALLTYPE GetHeadPosition(float xyz[3]) override { return GetPosition(kHeadSelector, xyz); }
  HRESULT STDMETHODCALLTYPE SetHeadPosition(float x, float y, float z) override {
    const float position[3] = {x, y, z};
    for (float c : position) {
      // Each coordinate must lie between -1 and 1. For example, (0, 0.5, 1.2) is refused at z, and
      // nothing is sent.
      if (!(std::fabs(c) <= 1.0f)) return E_FAIL;  // NaN is refused too: it would reach the DSP
    }
    BYTE payload[12];
    // Three floats fill the 12-byte payload exactly.
    std::memcpy(payload, position, sizeof position);
    return Set(kHeadSelector, kItemPosition, payload);
  }
  HRESULT STDMETHODCALLTYPE GetSpeakerState(int speaker, int* state) override {
    if (speaker < 0 || speaker >= kShiftedSpeakers) return E_FAIL;
    // The state comes from the first four bytes of the speaker's item.
    return GetWord(static_cast<DWORD>(speaker), kItemState, state);
  }
  HRESULT STDMETHODCALLTYPE SetSpeakerState(int speaker, int state) override {
    if (speaker < 0 || speaker >= kShiftedSpeakers) return E_FAIL;
    return SetWord(static_cast<DWORD>(speaker), kItemState, &state);
  }
  HRESULT STDMETHODCALLTYPE GetDistance0dB(float* distance) override {
    // The 0 dB distance is read as a float from the global item, using the same four-byte copy as
    // the int words.
    return GetWord(kGlobalSelector, kItemDistance, distance);
  }
  HRESULT STDMETHODCALLTYPE SetDistance0dB(float distance) override {
    return SetWord(kGlobalSelector, kItemDistance, &distance);
  }
  HRESULT STDMETHODCALLTYPE GetVirtualSpeakerOption(int* option) override {
    return GetWord(kGlobalSelector, kItemOption, option);
  }
  HRESULT STDMETHODCALLTYPE SetVirtualSpeakerOption(int option) override {
    return SetWord(kGlobalSelector, kItemOption, &option);
  }

 protected:
  bool Probe() override { return ProbeWith(&IKvVirtualSpeaker::GetVirtualSpeakerEnable); }

 private:
  // All 12 payload bytes are copied into xyz, so the caller must supply room for three floats. A
  // null xyz returns E_POINTER before any request.
  HRESULT GetPosition(DWORD selector, float xyz[3]) {
    if (xyz == nullptr) return E_POINTER;
    BYTE payload[12];
    if (!GetVirtual3DItem(Address(), selector, kItemPosition, payload)) return E_FAIL;
    std::memcpy(xyz, payload, sizeof payload);
    return S_OK;
  }
  // A four-byte value (int or float) at the start of the item's payload.
  template <class T>
  HRESULT GetWord(DWORD selector, DWORD item, T* out) {
    // Copies sizeof(T) bytes from the start of the payload, which is four for both int and float.
    if (out == nullptr) return E_POINTER;
    BYTE payload[12];
    if (!GetVirtual3DItem(Address(), selector, item, payload)) return E_FAIL;
    std::memcpy(out, payload, sizeof *out);
    return S_OK;
  }
  template <class T>
  HRESULT SetWord(DWORD selector, DWORD item, const T* value) {
    // Zero-filled so that the bytes after the four-byte value are sent as 0.
    BYTE payload[12] = {};
    std::memcpy(payload, value, sizeof *value);
    return Set(selector, item, payload);
  }
  // The shared tail of every item setter: the write, then the notice only on success.
  HRESULT Set(DWORD selector, DWORD item, const BYTE payload[12]) {
    return Notified(SetVirtual3DItem(Address(), selector, item, payload), KV_NOTIFY_VIRTUAL_SPEAKER);
  }
};

// Uses the pair record, but reads and writes the enable four bytes wide. No setter sends a notice.
class CKvDipoleSpeaker : public CKvRecordFeature<IKvDipoleSpeaker> {
 public:
  explicit CKvDipoleSpeaker(CKvAudio* audio) : CKvRecordFeature(audio, ROW_DIPOLE_SPEAKER) {}
  // Width 4 here, unlike the one-byte enable in KV_PAIR_METHODS, so the enable is never masked.
  HRESULT STDMETHODCALLTYPE GetDipoleSpeakerEnable(int* enable) override { return GetField(kDipole, kPairSize, 0, 4, enable); }
  HRESULT STDMETHODCALLTYPE SetDipoleSpeakerEnable(int enable) override {
    return SetField(kDipole, kPairSize, 0, 4, static_cast<DWORD>(enable), kNoNotice);
  }
  HRESULT STDMETHODCALLTYPE GetDipoleSpeakerMode(int* mode) override { return GetField(kDipole, kPairSize, 4, 4, mode); }
  HRESULT STDMETHODCALLTYPE SetDipoleSpeakerMode(int mode) override {
    return SetField(kDipole, kPairSize, 4, 4, static_cast<DWORD>(mode), kNoNotice);
  }

 protected:
  bool Probe() override { return ProbeWith(&IKvDipoleSpeaker::GetDipoleSpeakerEnable); }
};

#undef KV_PAIR_METHODS
#undef KV_DECODER_METHODS

}  // namespace

// Each factory returns null when allocation fails instead of throwing, so callers must check the
// pointer before use.
CKvFeature* Create3DHeadphone(CKvAudio* audio) { return new (std::nothrow) CKv3DHeadphone(audio); }
CKvFeature* Create3DVirtualSpeaker(CKvAudio* audio) { return new (std::nothrow) CKv3DVirtualSpeaker(audio); }
CKvFeature* Create3DExtender(CKvAudio* audio) { return new (std::nothrow) CKv3DExtender(audio); }
CKvFeature* CreatePrologicIIx(CKvAudio* audio) { return new (std::nothrow) CKvPrologicIIx(audio); }
CKvFeature* Create3DSurround(CKvAudio* audio) { return new (std::nothrow) CKv3DSurround(audio); }
CKvFeature* CreateDolbyHeadphone(CKvAudio* audio) { return new (std::nothrow) CKvDolbyHeadphone(audio); }
CKvFeature* CreateDolbyVirtualSpeaker(CKvAudio* audio) { return new (std::nothrow) CKvDolbyVirtualSpeaker(audio); }
CKvFeature* CreateDTSNeoPC(CKvAudio* audio) { return new (std::nothrow) CKvDTSNeoPC(audio); }
CKvFeature* CreateDTSSurroundHeadphone(CKvAudio* audio) { return new (std::nothrow) CKvDTSSurroundHeadphone(audio); }
CKvFeature* CreateDTSSurroundSpeaker(CKvAudio* audio) { return new (std::nothrow) CKvDTSSurroundSpeaker(audio); }
CKvFeature* CreateKernLibHeadphone(CKvAudio* audio) { return new (std::nothrow) CKvKernLibHeadphone(audio); }
CKvFeature* CreateKernLibVirtualSpeaker(CKvAudio* audio) { return new (std::nothrow) CKvKernLibVirtualSpeaker(audio); }
CKvFeature* CreateVirtualSpeaker(CKvAudio* audio) { return new (std::nothrow) CKvVirtualSpeaker(audio); }
CKvFeature* CreateDipoleSpeaker(CKvAudio* audio) { return new (std::nothrow) CKvDipoleSpeaker(audio); }

}  // namespace kvsdk
