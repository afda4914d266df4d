// CKvMixer and CKvXPMixer: the gateway answers IKvMixer itself and makes a
// new wave-mixer wrapper for each IKvXPMixer request; the wrapper's methods
// are the SDK's wave-mixer routines on its one open handle.
#include "sdk/include/kv_mixer.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "sdk/core/device_registry_names.h"
#include "sdk/core/kv_audio.h"
#include "sdk/core/feature_creators.h"
#include "sdk/core/kv_feature.h"
#include "sdk/core/mixer_lines.h"
#include "sdk/core/sdk_string.h"
#include "sdk/core/volume_balance.h"
#include "sdk/core/wave_mixer.h"

namespace kvsdk {
namespace {

// The gateway CKvMixer hands out the base feature's IKvMixer and, for each IKvXPMixer request, a
// fresh CKvXPMixer that copies the instance id and looks up a mixer name at construction. Each
// wrapper owns at most one HMIXER. OpenMixer must succeed before the handle-using methods do
// anything; until then they return E_FAIL. Master calls act on the speaker destination line, found
// by component type. Line calls find a source line by destination and source type, and controls
// are reached through the line's id. The last Release deletes the wrapper, and its destructor
// closes the handle.
constexpr DWORD kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
// Source type used by the microphone controls; it is paired with kSpeakers as the destination, so
// it names the mic's playback path, not its recording path.
constexpr DWORD kMicrophone = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;

// Maps the helpers' int success flag, where nonzero means success, to S_OK or E_FAIL.
HRESULT Result(int ok) { return ok ? S_OK : E_FAIL; }

class CKvXPMixer : public IKvXPMixer {
 public:
  // snprintf with "%s" truncates an overlong id and always terminates the buffer. The name from
  // GetMixerDescription is what OpenMixer uses when it is given no name.
  explicit CKvXPMixer(const char* instanceId) {
    std::snprintf(m_szInstanceId, sizeof m_szInstanceId, "%s", instanceId);
    GetMixerDescription(m_szInstanceId, m_szMixerName);
  }
  // Runs when Release drops the count to zero, so an open handle is closed with the last
  // reference.
  virtual ~CKvXPMixer() { MixerClose(&m_hMixer); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IKvXPMixer)) return E_NOINTERFACE;  // only its own id, not IUnknown
    *object = static_cast<IKvXPMixer*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
  // The count is returned from the local copy because after delete this the member no longer
  // exists.
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&m_cRef);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // A second open while a handle is held is refused rather than leaking the first handle. Passing
  // a null name falls back to the name looked up at construction.
  HRESULT STDMETHODCALLTYPE OpenMixer(HWND callback, const char* name) override {
    if (m_hMixer != nullptr) return E_FAIL;
    return Result(MixerOpenByName(&m_hMixer, callback, name != nullptr ? name : m_szMixerName));
  }
  HRESULT STDMETHODCALLTYPE CloseMixer() override {
    MixerClose(&m_hMixer);
    return S_OK;
  }
  // Unlike GetLineVolume, the master level is handed back raw, with no LevelToScale conversion.
  // SetMasterVolume likewise writes the caller's value as a raw level.
  HRESULT STDMETHODCALLTYPE GetMasterVolume(int* volume, int* balance) override {
    MIXERLINEA line;
    if (volume == nullptr || balance == nullptr) return E_POINTER;
    DWORD level = 0;
    // Destination fails when no handle is open. AccessLineVolume's false flag means read, and it
    // fills both level and balance.
    if (!Destination(kSpeakers, &line) || !AccessLineVolume(m_hMixer, line.dwLineID, false, &level, balance)) {
      return E_FAIL;
    }
    *volume = static_cast<int>(level);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMasterVolume(int volume, int balance) override {
    MIXERLINEA line;
    DWORD level = static_cast<DWORD>(volume);
    return Result(Destination(kSpeakers, &line) && AccessLineVolume(m_hMixer, line.dwLineID, true, &level, &balance));
  }
  HRESULT STDMETHODCALLTYPE GetMasterMute(int* out) override { return DestinationControl(MIXERCONTROL_CONTROLTYPE_MUTE, false, out); }
  HRESULT STDMETHODCALLTYPE SetMasterMute(int value) override {
    return DestinationControl(MIXERCONTROL_CONTROLTYPE_MUTE, true, &value);
  }
  // The volume on the 0-25 scale, with the balance.
  HRESULT STDMETHODCALLTYPE GetLineVolume(int destinationType, int sourceType, int* volume, int* balance) override {
    if (volume == nullptr || balance == nullptr) return E_POINTER;
    MIXERLINEA line;
    DWORD level = 0;
    if (!Source(destinationType, sourceType, &line) ||
        !AccessLineVolume(m_hMixer, line.dwLineID, false, &level, balance)) {
      return E_FAIL;
    }
    *volume = LevelToScale(level);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetLineVolume(int destinationType, int sourceType, int volume, int balance) override {
    MIXERLINEA line;
    // The caller's value is on the same scale GetLineVolume returns; it is converted back to a
    // mixer level before the write.
    DWORD level = ScaleToLevel(volume);
    return Result(Source(destinationType, sourceType, &line) &&
                  AccessLineVolume(m_hMixer, line.dwLineID, true, &level, &balance));
  }
  HRESULT STDMETHODCALLTYPE GetLineMute(int destinationType, int sourceType, int* out) override {
    return SourceControl(destinationType, sourceType, MIXERCONTROL_CONTROLTYPE_MUTE, false, out);
  }
  HRESULT STDMETHODCALLTYPE SetLineMute(int destinationType, int sourceType, int value) override {
    return SourceControl(destinationType, sourceType, MIXERCONTROL_CONTROLTYPE_MUTE, true, &value);
  }
  HRESULT STDMETHODCALLTYPE GetMonitoring(MIXERLINEA* line, int* out) override { return Monitoring(line, false, out); }
  HRESULT STDMETHODCALLTYPE SetMonitoring(MIXERLINEA* line, int value) override { return Monitoring(line, true, &value); }
  // Reports the destination's line count, so 0 means it has no lines. On a failed count the output
  // is also zeroed. With no open handle it returns before touching out.
  HRESULT STDMETHODCALLTYPE HasLine(int destinationType, int* out) override {
    if (out == nullptr) return E_POINTER;
    if (m_hMixer == nullptr) return E_FAIL;
    DWORD count = 0;
    if (!GetLineCount(m_hMixer, static_cast<DWORD>(destinationType), &count)) {
      *out = 0;
      return E_FAIL;
    }
    *out = static_cast<int>(count);
    return S_OK;
  }
  // componentType is optional; shortName must hold sizeof szShortName bytes. A negative index is
  // refused because the cast to DWORD would turn it into a huge index.
  HRESULT STDMETHODCALLTYPE GetSourceLineInfo(int destinationType, int sourceIndex, char* shortName, int* lineId,
                                              int* componentType) override {
    if (m_hMixer == nullptr || shortName == nullptr || lineId == nullptr || sourceIndex < 0) return E_FAIL;
    MIXERLINEA line;
    if (!GetSourceLine(m_hMixer, static_cast<DWORD>(destinationType), static_cast<DWORD>(sourceIndex), &line)) {
      return E_FAIL;
    }
    // The whole fixed array is copied, then the last byte is forced to a terminator in case the
    // name fills it.
    std::memcpy(shortName, line.szShortName, sizeof line.szShortName);
    shortName[sizeof line.szShortName - 1] = '\0';
    *lineId = static_cast<int>(line.dwLineID);
    if (componentType != nullptr) *componentType = static_cast<int>(line.dwComponentType);
    return S_OK;
  }
  // The on/off, mute and loudness controls below all go through MicControl to the microphone
  // source under the speaker destination.
  HRESULT STDMETHODCALLTYPE GetMicPlaybackSwitch(int* out) override { return MicControl(MIXERCONTROL_CONTROLTYPE_ONOFF, false, out); }
  HRESULT STDMETHODCALLTYPE SetMicPlaybackSwitch(int value) override {
    return MicControl(MIXERCONTROL_CONTROLTYPE_ONOFF, true, &value);
  }
  HRESULT STDMETHODCALLTYPE GetMicPlaybackMute(int* out) override { return MicControl(MIXERCONTROL_CONTROLTYPE_MUTE, false, out); }
  HRESULT STDMETHODCALLTYPE SetMicPlaybackMute(int value) override {
    return MicControl(MIXERCONTROL_CONTROLTYPE_MUTE, true, &value);
  }
  HRESULT STDMETHODCALLTYPE GetMicBoost(int* out) override { return MicControl(MIXERCONTROL_CONTROLTYPE_LOUDNESS, false, out); }
  HRESULT STDMETHODCALLTYPE SetMicBoost(int value) override {
    return MicControl(MIXERCONTROL_CONTROLTYPE_LOUDNESS, true, &value);
  }
  // The recording selector's chosen source, by component type.
  HRESULT STDMETHODCALLTYPE GetRecordSelect(int* out) override {
    if (out == nullptr) return E_POINTER;
    DWORD type = 0;
    if (m_hMixer == nullptr || !GetRecordingSourceType(m_hMixer, &type)) return E_FAIL;
    *out = static_cast<int>(type);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRecordSelect(int value) override {
    return Result(m_hMixer != nullptr && SelectRecordingSourceType(m_hMixer, static_cast<DWORD>(value)));
  }
  // The helper's bool is reported as exactly 0 or 1, and any nonzero input selects the microphone.
  HRESULT STDMETHODCALLTYPE GetRecordMicSelect(int* out) override {
    if (out == nullptr) return E_POINTER;
    bool selected = false;
    if (m_hMixer == nullptr || !AccessRecordingMicrophone(m_hMixer, false, &selected)) return E_FAIL;
    *out = selected ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRecordMicSelect(int value) override {
    bool selected = value != 0;
    return Result(m_hMixer != nullptr && AccessRecordingMicrophone(m_hMixer, true, &selected));
  }
  // Takes a line id such as the one from GetSourceLineInfo. AccessSourceScaleVolume reads into out
  // directly, so out is left to that helper on failure.
  HRESULT STDMETHODCALLTYPE GetRecordVolume(int lineId, int* out) override {
    if (out == nullptr) return E_POINTER;
    return Result(m_hMixer != nullptr && AccessSourceScaleVolume(m_hMixer, static_cast<DWORD>(lineId), false, out));
  }
  HRESULT STDMETHODCALLTYPE SetRecordVolume(int lineId, int value) override {
    return Result(m_hMixer != nullptr && AccessSourceScaleVolume(m_hMixer, static_cast<DWORD>(lineId), true, &value));
  }
  HRESULT STDMETHODCALLTYPE GetLineMuteById(int lineId, int* out) override {
    return ControlById(static_cast<DWORD>(lineId), MIXERCONTROL_CONTROLTYPE_MUTE, false, out);
  }
  HRESULT STDMETHODCALLTYPE SetLineMuteById(int lineId, int value) override {
    return ControlById(static_cast<DWORD>(lineId), MIXERCONTROL_CONTROLTYPE_MUTE, true, &value);
  }
  // Copies the entire MIXERLINEA found for the pair, not just its names.
  HRESULT STDMETHODCALLTYPE GetLineName(int destinationType, int sourceType, MIXERLINEA* out) override {
    if (out == nullptr) return E_POINTER;
    MIXERLINEA line;
    if (!Source(destinationType, sourceType, &line)) return E_FAIL;
    *out = line;
    return S_OK;
  }
  // out must have room for the stored name plus its terminator, at most sizeof m_szMixerName
  // bytes.
  HRESULT STDMETHODCALLTYPE GetMixerDeviceName(char* out) override {
    if (out == nullptr) return E_POINTER;
    std::memcpy(out, m_szMixerName, std::strlen(m_szMixerName) + 1);
    return S_OK;
  }

 private:
  // The struct is zeroed and cbStruct set as mixerGetLineInfoA requires. The component-type flag
  // asks for the destination line of that type, so only dwComponentType needs filling.
  bool Destination(DWORD type, MIXERLINEA* line) {
    if (m_hMixer == nullptr) return false;
    std::memset(line, 0, sizeof *line);
    line->cbStruct = sizeof *line;
    line->dwComponentType = type;
    return mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(m_hMixer), line,
                             MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) == MMSYSERR_NOERROR;
  }
  bool Source(int destinationType, int sourceType, MIXERLINEA* line) {
    return m_hMixer != nullptr && GetSourceLineByType(m_hMixer, static_cast<DWORD>(destinationType),
                                                       static_cast<DWORD>(sourceType), line);
  }
  // Shared by every mute and mic control: a set sends *value, while a get starts from 0 and writes
  // back only after a successful read.
  HRESULT ControlById(DWORD lineId, DWORD controlType, bool set, int* value) {
    if (value == nullptr) return E_POINTER;
    LONG v = set ? *value : 0;
    if (m_hMixer == nullptr || !AccessControlValue(m_hMixer, lineId, controlType, set, &v)) return E_FAIL;
    if (!set) *value = static_cast<int>(v);
    return S_OK;
  }
  HRESULT DestinationControl(DWORD controlType, bool set, int* value) {
    MIXERLINEA line;
    if (!Destination(kSpeakers, &line)) return E_FAIL;
    return ControlById(line.dwLineID, controlType, set, value);
  }
  HRESULT SourceControl(int destinationType, int sourceType, DWORD controlType, bool set, int* value) {
    MIXERLINEA line;
    if (!Source(destinationType, sourceType, &line)) return E_FAIL;
    return ControlById(line.dwLineID, controlType, set, value);
  }
  // kSpeakers is cast to int only because Source takes ints and casts them back to DWORD.
  HRESULT MicControl(DWORD controlType, bool set, int* value) {
    return SourceControl(static_cast<int>(kSpeakers), static_cast<int>(kMicrophone), controlType, set, value);
  }
  // Only dwLineID of the caller's line is used; the rest of the struct is ignored.
  HRESULT Monitoring(MIXERLINEA* line, bool set, int* value) {
    if (line == nullptr || value == nullptr) return E_POINTER;
    LONG v = set ? *value : 0;
    if (m_hMixer == nullptr || !AccessMonitoring(m_hMixer, line->dwLineID, set, &v)) return E_FAIL;
    if (!set) *value = static_cast<int>(v);
    return S_OK;
  }

  // Starts at 0; the QueryInterface that hands the wrapper out raises it to 1.
  LONG m_cRef = 0;
  char m_szInstanceId[kInstanceIdBytes] = {};
  char m_szMixerName[kRegistryNameBytes + 1] = {};
  // Null while no mixer is open; every handle-using path checks it.
  HMIXER m_hMixer = nullptr;
};

class CKvMixer : public CKvFeatureOf<IKvMixer> {
 public:
  // The instance id is kept so each wrapper made later can be built from it.
  explicit CKvMixer(CKvAudio* audio) : CKvFeatureOf(audio, ROW_MIXER) {
    std::snprintf(m_szInstanceId, sizeof m_szInstanceId, "%s", audio->InstanceId());
  }

  // Itself for IKvMixer; a new wrapper, owned by the caller, for IKvXPMixer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(riid, IID_IKvXPMixer)) {
      // Plain new, so the wrapper starts with count 0. Its QueryInterface with this same id always
      // succeeds, leaving one reference for the caller to release. Every request yields a separate
      // wrapper with its own handle.
      auto* wrapper = new CKvXPMixer(m_szInstanceId);
      return wrapper->QueryInterface(riid, object);
    }
    return CKvFeatureOf::QueryInterface(riid, object);
  }

 private:
  char m_szInstanceId[kInstanceIdBytes] = {};
};

}  // namespace

// nothrow new returns null on allocation failure instead of throwing.
CKvFeature* CreateMixer(CKvAudio* audio) { return new (std::nothrow) CKvMixer(audio); }

}  // namespace kvsdk
