// CDSPFuncSDK: unit conversions and value maps between the pages' controls
// and the device, a few values read once per process, and the rule of which
// DSP functions the current analog output and speaker channel allow.
#include "app/device/dsp_func_sdk.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/device/tarnel_func.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/system_helpers.h"

// setAnalogOutput sends the speaker code stored at the index it is given. GetAnalogOutputIndex
// overwrites entries 1 and 2 with the variant code it read, so writing that same index back sends
// the variant again. For example, after a read of 5, entry 2 holds 5. ForgetCachedValues restores
// the starting table.
DWORD g_dwAnalogout[5] = {1, 4, 3, 6, 7};

namespace {

// Used when the driver registry value cannot be read. The Pro Logic dimension and the Neo
// parameter are both scaled by it.
constexpr int kDefaultDimScale = 14;
// The Pro Logic width is scaled by this value. A width of 0.5 gives RoundHalfUp(3.5) = 4, and
// reading back 4 gives 4/7, about 0.571.
constexpr int kCentreWidthScale = 7;
// SetXNeoPCMode writes this parameter when it switches to mode 1. It first saves the parameter
// that was there before.
constexpr int kNeoMovieParameter = 7;
// The speaker height is forced to this value on every get and set of a speaker position, whatever
// the caller passed in or the device returned.
constexpr float kShifterHeight = 0.05f;
// NeoPosition substitutes this value, about 0.4286, for a centre gain read in the range [0.49,
// 0.52).
constexpr float kNeoCentreGainDefault = 3.0f / 7.0f;
// The channel menu index selects from this list. GetChannelCount returns 4 to match its length, so
// index 2 means 6 channels.
constexpr unsigned kSpeakerChannels[] = {2, 4, 6, 8};
// getAnalogOutput uses this when the Vista channel read fails. DecodersAllowed's default case then
// allows both decoders, and FillChannelMenu shows it as "SPDIF IN".
constexpr unsigned kChannelUnreadable = 9;

// A value of 0 means the scale has not been read yet. GetPLIIXDimMaxValue fills it on first use.
int g_dimScale = 0;
// In-memory upmix value. It starts at 1 and is not read back from the INI here.
// SetDDLUpmixPrologic2X updates both this value and the INI key.
int g_ddlUpmix = 1;
// The Neo parameter held before the last switch to mode 1. A later switch to mode 2 writes it
// back.
int g_savedNeoParam = 0;
// Set on the first switch to mode 1. Only ForgetCachedValues clears it.
bool g_savedNeoFlag = false;
// Holds the "VID_…&PID_…" text built once by GetHardwareId. Empty means it has not been built yet.
std::string g_hardwareId;

CDriverInstance2* Device() { return CDriverInstance2::GetInstance(); }
const char* SettingsIni() { return CAppSettings::GetInstance()->SettingsFile().c_str(); }

// The integer part, plus one when the fraction is at least one half.
int RoundHalfUp(float value) {
  // The cast truncates toward zero. With scale 14, 14 × 0.54 = 7.56 gives 7, then 8 because the
  // fraction .56 is at least one half.
  int whole = static_cast<int>(value);
  if (value - static_cast<float>(whole) >= 0.5f) ++whole;
  return whole;
}

// getAnalogOutput treats these two SPDIF modes as an encoder being on, and then uses output index
// 3.
bool IsEncoderMode(int mode) { return mode == 16 || mode == 32; }

// A count against a scale read from the driver (0 when the scale is unusable).
float Fraction(int value, int scale) {
  // The count passes through unsigned before conversion, so a negative count becomes a large
  // fraction. For example, 7 against scale 14 gives 0.5.
  return scale > 0 ? static_cast<float>(static_cast<unsigned>(value)) / static_cast<float>(scale) : 0.0f;
}

}  // namespace

// For channel 2, output index 1 turns off both decoders and every other output allows both. For 4
// or 6 channels, Pro Logic is allowed only at index 4 and Neo never. For 8 channels, both are off.
// For any other value, including -1 and 9, both are on.
void CDspFuncSupport::DecodersAllowed(int channel, DWORD output, int* prologic, int* neo) {
  switch (channel) {
    case 2:
      *prologic = *neo = output == 1 ? 0 : 1;
      return;
    case 4:
    case 6:
      *prologic = output == 4 ? 1 : 0;
      *neo = 0;
      return;
    case 8:
      *prologic = *neo = 0;
      return;
    default:
      *prologic = *neo = 1;
  }
}

namespace {

// Works only in Prologic mode 2. In any other mode, or if the mode read fails, the caller gets
// dimension 0.5 and width 0 with FALSE. Values are fractions mapped onto device counts: a
// dimension of 0.5 with scale 14 is written as 7.
BOOL PrologicPosition(float* dimension, float* width, BOOL bSet) {
  int mode = 0;
  if (!Device()->KVSUP_W_GetPrologic2XMode(&mode) || mode != 2) {
    *dimension = 0.5f;
    *width = 0.0f;
    return FALSE;
  }
  const int scale = CDSPFuncSDK::GetPLIIXDimMaxValue();
  int w = 0, d = 0, p = 0;
  if (bSet) {
    const int newDimension = RoundHalfUp(static_cast<float>(scale) * *dimension);
    const int newWidth = RoundHalfUp(static_cast<float>(kCentreWidthScale) * *width);
    // The current data is read only to keep panorama p. Its w and d are replaced by the new
    // counts.
    Device()->KVSUP_W_GetPrologic2XData(&w, &d, &p);
    return Device()->KVSUP_W_SetPrologic2XData(newWidth, newDimension, p);
  }
  const BOOL ok = Device()->KVSUP_W_GetPrologic2XData(&w, &d, &p);
  if (ok) {
    *dimension = Fraction(d, scale);
    *width = Fraction(w, kCentreWidthScale);
  }
  return ok;
}

// On set, the gain goes to the device unchanged and the parameter is scaled to a count. The result
// is TRUE whatever the device calls return.
BOOL NeoPosition(float* parameter, float* centreGain, BOOL bSet) {
  int mode = 0;
  Device()->KVSUP_W_GetNeoPCMode(&mode);
  const int scale = CDSPFuncSDK::GetPLIIXDimMaxValue();
  if (bSet) {
    Device()->KVSUP_W_SetNeoPCCenterGain(*centreGain);
    Device()->KVSUP_W_SetNeoPCParam(RoundHalfUp(static_cast<float>(scale) * *parameter));
    float readBack = 0;
    Device()->KVSUP_W_GetNeoPCCenterGain(&readBack);
    return TRUE;
  }
  float gain = 0;
  int value = 0;
  // When a read fails, that value is taken as 0 rather than failing the call.
  if (!Device()->KVSUP_W_GetNeoPCCenterGain(&gain)) gain = 0;
  if (!Device()->KVSUP_W_GetNeoPCParam(&value)) value = 0;
  *parameter = Fraction(value, scale);
  *centreGain = gain;
  // A gain close to one half is rewritten as 3/7, both for the caller and in the device. For
  // example, a read of 0.5 comes back as about 0.4286.
  if (gain >= 0.49f && gain < 0.52f) {
    *centreGain = kNeoCentreGainDefault;
    Device()->KVSUP_W_SetNeoPCCenterGain(kNeoCentreGainDefault);
  }
  return TRUE;
}

int ReadIni(const char* key, int fallback, bool* present) {
  char text[64] = {};
  // The "\x01" default comes back only when the key is absent. This tells a missing key apart from
  // a stored "0". std::atoi turns text that is not a number into 0.
  GetPrivateProfileStringA("CUSTOMER", key, "\x01", text, sizeof text, SettingsIni());
  *present = !(text[0] == '\x01' && text[1] == '\0');
  return *present ? std::atoi(text) : fallback;
}

void WriteIni(const char* key, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  WritePrivateProfileStringA("CUSTOMER", key, text, SettingsIni());
}

}  // namespace

// ---- Get-or-set functions ----------------------------------------------------------------------

BOOL CDSPFuncSDK::SetXPrologic2XState(BOOL bSet, int* s) {
  // Each get-or-set below follows one pattern: FALSE reads into the pointer and TRUE sends the
  // pointed-to value, returning the wrapper's result.
  return bSet ? Device()->KVSUP_W_SetPrologic2XState(*s) : Device()->KVSUP_W_GetPrologic2XState(s);
}
BOOL CDSPFuncSDK::SetXPrologic2XMode(int* m, BOOL bSet) {
  return bSet ? Device()->KVSUP_W_SetPrologic2XMode(*m) : Device()->KVSUP_W_GetPrologic2XMode(m);
}
BOOL CDSPFuncSDK::SetXPrologic2XPanorama(int* panorama, BOOL bSet) {
  int w = 0, d = 0, p = 0;
  if (bSet) {
    // The data is read first so that width and dimension are written back unchanged. Only the
    // panorama is replaced.
    Device()->KVSUP_W_GetPrologic2XData(&w, &d, &p);
    return Device()->KVSUP_W_SetPrologic2XData(w, d, *panorama);
  }
  const BOOL ok = Device()->KVSUP_W_GetPrologic2XData(&w, &d, &p);
  if (ok) *panorama = p;
  return ok;
}
BOOL CDSPFuncSDK::SetXNeoPCState(BOOL bSet, int* s) {
  return bSet ? Device()->KVSUP_W_SetNeoPCEnable(*s) : Device()->KVSUP_W_GetNeoPCEnable(s);
}
BOOL CDSPFuncSDK::SetXVSpeakerState(BOOL bSet, int* s) {
  return bSet ? Device()->KVSUP_W_SetVSpeakerEnable(*s) : Device()->KVSUP_W_GetVSpeakerEnable(s);
}
BOOL CDSPFuncSDK::SetXDolbyHeadphoneState(BOOL bSet, int* s) {
  return bSet ? Device()->KVSUP_W_SetDolbyHeadphoneEnable(*s) : Device()->KVSUP_W_GetDolbyHeadphoneEnable(s);
}
BOOL CDSPFuncSDK::SetXDolbyVirtualSpeakerState(BOOL bSet, int* s) {
  return bSet ? Device()->KVSUP_W_SetDolbyVirtualSpeakerEnable(*s)
              : Device()->KVSUP_W_GetDolbyVirtualSpeakerEnable(s);
}
BOOL CDSPFuncSDK::SetXSampleRate(BOOL bSet, int* code) {
  return bSet ? Device()->KVSUP_W_SetSampleRate(*code) : Device()->KVSUP_W_GetSampleRate(code);
}
BOOL CDSPFuncSDK::SetXSpdifStatus(BOOL bSet, int* mode) {
  return bSet ? Device()->KVSUP_W_SetSpdifStatus(*mode) : Device()->KVSUP_W_GetSpdifStatus(mode);
}

BOOL CDSPFuncSDK::SetXNeoPCMode(int* mode, BOOL bSet) {
  if (!bSet) return Device()->KVSUP_W_GetNeoPCMode(mode);
  int current = -1;
  // Asking for the mode already set returns TRUE without touching the parameter. This keeps a
  // second switch to mode 1 from overwriting the saved parameter with 7.
  if (Device()->KVSUP_W_GetNeoPCMode(&current) && current == *mode) return TRUE;
  if (*mode == 1) {
    int parameter = 0;
    Device()->KVSUP_W_GetNeoPCParam(&parameter);
    g_savedNeoParam = parameter;
    g_savedNeoFlag = true;
    Device()->KVSUP_W_SetNeoPCParam(kNeoMovieParameter);
  }
  const BOOL ok = Device()->KVSUP_W_SetNeoPCMode(*mode);
  // The saved parameter is restored only after the mode change, because switching modes could
  // replace the parameter written before it.
  if (*mode == 2 && g_savedNeoFlag) Device()->KVSUP_W_SetNeoPCParam(g_savedNeoParam);
  return ok;
}

BOOL CDSPFuncSDK::SetXSpeakerPosition(BOOL bSet, unsigned speaker, float* x, float* y, float* z) {
  // Only speakers 0–7 are accepted. Any higher index returns FALSE without a device call.
  if (speaker > 7) return FALSE;
  BOOL ok;
  if (bSet) {
    *y = kShifterHeight;
    ok = Device()->KVSUP_W_SetVSpeakerPosition(static_cast<int>(speaker), *x, kShifterHeight, *z);
    if (!ok) {
      KvLogLine("CDSPFuncSDK::SetXSpeakerPosition(...) set fail: spk-%d,x-%f,z-%f", speaker,
                static_cast<double>(*x), static_cast<double>(*z));
    }
  } else {
    ok = Device()->KVSUP_W_GetVSpeakerPosition(static_cast<int>(speaker), x, y, z);
    *y = kShifterHeight;
    if (!ok) {
      KvLogLine("CDSPFuncSDK::SetXSpeakerPosition(...) get fail: spk-%d,x-%f,z-%f", speaker,
                static_cast<double>(*x), static_cast<double>(*z));
    }
  }
  return ok;
}

BOOL CDSPFuncSDK::SetXHeadPosition(BOOL bSet, float* x, float* y, float* z) {
  if (bSet) {
    *y = 0;
    return Device()->KVSUP_W_SetVSpeakerListenerPosition(*x, 0, *z);
  }
  const BOOL ok = Device()->KVSUP_W_GetVSpeakerListenerPosition(x, y, z);
  *y = 0;
  return ok;
}

BOOL CDSPFuncSDK::GetSpeakerLevel(BOOL bSet, unsigned speaker, int* level) {
  // The level can only be read. A call with bSet TRUE always returns FALSE.
  if (bSet || speaker > 7) return FALSE;
  const BOOL ok = Device()->KVSUP_W_GetVSpeakerLevel(static_cast<int>(speaker), level);
  *level /= 65536;
  return ok;
}

BOOL CDSPFuncSDK::SetXPrologic2XPosition(float* dimension, float* width, BOOL bSet) {
  return PrologicPosition(dimension, width, bSet);
}

BOOL CDSPFuncSDK::SetXNeoPCPosition(float* parameter, float* centreGain, BOOL bSet) {
  return NeoPosition(parameter, centreGain, bSet);
}

BOOL CDSPFuncSDK::SetX2xPosition(float* first, float* second, BOOL bSet) {
  int prologic = 0, neo = 0;
  GetPrologic2XState(&prologic);
  GetNeoPCState(&neo);
  // Pro Logic takes precedence; the Neo map is used only while Pro Logic is off. The result of the
  // position call is ignored, so TRUE means only that one decoder was on.
  if (prologic) {
    PrologicPosition(first, second, bSet);
  } else if (neo) {
    NeoPosition(first, second, bSet);
  } else {
    return FALSE;
  }
  // On a read, a value outside [0, 1] is logged and replaced by 0 before it reaches a control.
  if (!bSet) {
    if (*first < 0.0f || *first > 1.0f) {
      KvLogLine("change fPosDim from %f to 0 \n", static_cast<double>(*first));
      *first = 0;
    }
    if (*second < 0.0f || *second > 1.0f) {
      KvLogLine("change fPosWidth from %f to 0 \n", static_cast<double>(*second));
      *second = 0;
    }
  }
  return TRUE;
}

BOOL CDSPFuncSDK::SetXVistaMasterVolume(BOOL bSet, int* percent) {
  DWORD handle = CTarnelFunc::GetMainSpeakerHandle();
  // A handle of 0 means no default endpoint was found, so the call fails before volume is touched.
  if (handle == 0) {
    KvLogLine("get vista default device fail \n");
    return FALSE;
  }
  if (bSet) {
    // The percent becomes a scalar clamped to [0, 1]: 150 sends 1.0 and -5 sends 0.
    float scalar = std::clamp(static_cast<float>(*percent) / 100.0f, 0.0f, 1.0f);
    return CTarnelFunc::s_VistaSetMasterVolumeScalar(handle, TRUE, &scalar);
  }
  float scalar = 0.0f;
  const BOOL ok = CTarnelFunc::s_VistaSetMasterVolumeScalar(handle, FALSE, &scalar);
  *percent = static_cast<int>(scalar * 100.0f + 0.5f);
  return ok;
}

BOOL CDSPFuncSDK::SetXVistaMasterMute(BOOL bSet, int* mute) {
  DWORD handle = CTarnelFunc::GetMainSpeakerHandle();
  if (handle == 0) {
    KvLogLine("get vista default device fail \n");
    return FALSE;
  }
  return CTarnelFunc::s_VistaSetMasterVolumeMute(handle, bSet, mute);
}

BOOL CDSPFuncSDK::s_VistaSetSpeakerChannel(BOOL bSet, unsigned* channel) {
  DWORD handle = CTarnelFunc::GetMainSpeakerHandle();
  if (handle == 0) {
    KvLogLine("get vista default device fail \n");
    return FALSE;
  }
  const BOOL ok = CTarnelFunc::s_VistaSetSpeakerChannel(handle, bSet, channel);
  KvLogLine("s_VistaSetSpeakerChannel(): bSet(%d) -- return %d.\t nChannel:%d", bSet, ok, *channel);
  return ok;
}

BOOL CDSPFuncSDK::GetSupportedSampleRates(int* mask) { return Device()->KVSUP_W_GetSupportedSampleRates(mask); }
BOOL CDSPFuncSDK::IsSpdifModeSupported(int mode) { return Device()->KVSUP_W_IsSpdifModeSupported(mode); }
BOOL CDSPFuncSDK::GetSpkData(int* code) { return Device()->KVSUP_W_GetSpkData(code); }
BOOL CDSPFuncSDK::SetSpkData(int code) { return Device()->KVSUP_W_SetSpkData(code); }
BOOL CDSPFuncSDK::SetSpeakerType(int type) { return Device()->KVSUP_W_SetSpeakerType(type); }

// ---- Queries -----------------------------------------------------------------------------------

BOOL CDSPFuncSDK::GetPrologic2XState(int* state) {
  *state = 0;
  return Device()->KVSUP_W_GetPrologic2XState(state);
}

BOOL CDSPFuncSDK::GetNeoPCState(int* state) {
  *state = 0;
  return Device()->KVSUP_W_GetNeoPCEnable(state);
}

int CDSPFuncSDK::GetReservedState(int* state) {
  *state = 0;
  return 0;
}

// Only a non-zero value is cached. If the registry yields 0, it is returned as 0 and read again on
// the next call.
int CDSPFuncSDK::GetPLIIXDimMaxValue() {
  if (g_dimScale != 0) return g_dimScale;
  int value = 0;
  if (Device()->GetDriverRegistryKey("PLIIXDimMaxValue", &value)) {
    KvLogLine("read driver PLIIXDimMaxValue success, value(0x%4x) \n", value);
    g_dimScale = value;
    return value;
  }
  KvLogLine("read driver PLIIXDimMaxValue fail, use default (%d) \n", kDefaultDimScale);
  g_dimScale = kDefaultDimScale;
  return kDefaultDimScale;
}

BOOL CDSPFuncSDK::IsVoiceExOn() {
  int enabled = 0;
  return Device()->KVSUP_W_GetVoiceExEnable(&enabled);
}

int CDSPFuncSDK::GetSpdifMode() {
  int mode = 0;
  // A failed read counts as mode 0, which IsEncoderMode treats as no encoder.
  if (!Device()->KVSUP_W_GetSpdifStatus(&mode)) return 0;
  return mode;
}

BOOL CDSPFuncSDK::IsSpdifEncoderOn() { return IsEncoderMode(GetSpdifMode()) ? TRUE : FALSE; }

void CDSPFuncSDK::NotifySpdifEncoder(HWND window) {
  int mode = 0;
  if (!SetXSpdifStatus(FALSE, &mode)) return;
  if (window == nullptr) {
    // With no window given, the main window is looked up as a dialog-class window titled with the
    // product title.
    window = FindWindowA("#32770", CAppSettings::GetInstance()->GetProductTitle().c_str());
  }
  // wParam is 1 when an encoder mode is active and 0 otherwise. Nothing is posted if no window is
  // found.
  if (window != nullptr) PostMessageA(window, WM_SILENCE_PLAYER, IsEncoderMode(mode) ? 1 : 0, 0);
}

BOOL CDSPFuncSDK::SetSpdifStatusAndNotify(int mode) {
  if (!SetXSpdifStatus(TRUE, &mode)) return FALSE;
  // After each successful SPDIF change, an empty DSP text notice is sent.
  CDevEventInstance::GetInstance()->NotifyDspText(nullptr, -1, "");
  return TRUE;
}

BOOL CDSPFuncSDK::GetJackChange(int* plugIn) {
  JackChangeRecord record = {};
  if (!Device()->KV_JackCtrl_GetJackChange(&record, sizeof record)) return FALSE;
  KvLogLine("[Jack] change, DeviceId(%d),JackId(%d),PanelId(%d),Detected(0x%x),PlugIn(%d) \n", record.DeviceId,
            record.JackId, record.PanelId, record.Detected, record.PlugIn);
  // A change on any other panel, or with a different Detected value, is reported as FALSE even
  // though a change was read.
  if (record.PanelId != 1 || record.Detected != 0x20) return FALSE;
  *plugIn = static_cast<int>(record.PlugIn);
  return TRUE;
}

// For example, "abc\ven_1234&dev_5678" is uppercased and split on '&'. "ABC\VEN_1234" gives vid
// "1234" and "DEV_5678" gives pid "5678". The value is whatever follows the four-character key up
// to the next '&'. TRUE needs only one non-empty part, even if no key is found.
BOOL CDSPFuncSDK::ParseHardwareId(const char* id, CString& vid, CString& pid) {
  std::string text = id != nullptr ? id : "";
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < text.size()) {
    const size_t amp = text.find('&', start);
    const size_t end = amp == std::string::npos ? text.size() : amp;
    if (end > start) parts.push_back(text.substr(start, end - start));
    // Steps past the '&'. Without one, end equals the size and the loop stops. Empty parts from
    // "&&" are skipped.
    start = end + 1;
  }
  if (parts.empty()) return FALSE;
  bool haveVid = false, havePid = false;
  for (const std::string& part : parts) {
    // Later tests in the same part win, as the keys are tried in this order.
    const struct {
      const char* key;
      CString* out;
      bool* flag;
    } keys[] = {{"DEV_", &pid, &havePid}, {"PID_", &pid, &havePid}, {"VEN_", &vid, &haveVid},
                {"VID_", &vid, &haveVid}};
    for (const auto& k : keys) {
      const size_t at = part.find(k.key);
      if (at != std::string::npos) {
        *k.out = part.substr(at + 4).c_str();
        *k.flag = true;
      }
    }
    // Once both values are known, later parts can no longer overwrite them.
    if (haveVid && havePid) break;
  }
  return TRUE;
}

BOOL CDSPFuncSDK::GetHardwareId(CString& out) {
  if (g_hardwareId.empty()) {
    char instanceId[MAX_PATH] = {};
    if (!Device()->KVSUP_W_GetInstanceId(instanceId)) return FALSE;
    CString vid, pid;
    ParseHardwareId(instanceId, vid, pid);
    KvLogLine(" szInstanceId: %s \n", instanceId);
    KvLogLine(" Sub (VEN_): %s ,strPid(DEV_): %s \n", vid.GetString(), pid.GetString());
    // The prefixes are always added, so empty vid and pid still give a non-empty "VID_&PID_".
    // After any successful instance-id read, the cache is therefore filled and TRUE is returned.
    std::string kept = std::string("VID_") + vid.GetString() + "&PID_" + pid.GetString();
    for (char& c : kept) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    g_hardwareId = kept;
  }
  out = g_hardwareId.c_str();
  KvLogLine("CDSPFuncSDK::GetHardwareId --(%s).", g_hardwareId.c_str());
  return g_hardwareId.empty() ? FALSE : TRUE;
}

// ---- Speaker channels --------------------------------------------------------------------------

int CDSPFuncSDK::GetChannelByIndex(int index) {
  // Indexes 0–3 map to 2, 4, 6 and 8 channels. Anything else gives -1.
  if (index < 0 || index >= GetChannelCount()) return -1;
  return static_cast<int>(kSpeakerChannels[index]);
}

int CDSPFuncSDK::GetCurrentChannelIndex() {
  unsigned channel = 0;
  // Returns -1 when the read fails or the channel is not in the list, for example 9.
  if (!s_VistaSetSpeakerChannel(FALSE, &channel)) return -1;
  for (int i = 0; i < GetChannelCount(); ++i) {
    if (kSpeakerChannels[i] == channel) return i;
  }
  return -1;
}

BOOL CDSPFuncSDK::SetChannelByIndex(int index) {
  if (index < 0 || index >= GetChannelCount()) return FALSE;
  unsigned channel = kSpeakerChannels[index];
  return s_VistaSetSpeakerChannel(TRUE, &channel);
}

CString CDSPFuncSDK::FillChannelMenu(int channel) {
  // Other values give an empty label. 6 gives "6 " followed by the localised channels word.
  if (channel == 9) return "SPDIF IN";
  if (channel != 2 && channel != 4 && channel != 6 && channel != 8) return "";
  const std::string text =
      std::to_string(channel) + " " + CAppSettings::GetInstance()->GetLangString("IDS_DSP_FUNC_TITLE_CHANNELS");
  return text.c_str();
}

// ---- Analog output and availability ------------------------------------------------------------

DWORD CDSPFuncSDK::GetAnalogOutputIndex() {
  int code = 0;
  // A failed read gives DWORD(-1), which callers reject through their greater-than-4 tests.
  if (!Device()->KVSUP_W_GetSpkData(&code)) return static_cast<DWORD>(-1);
  KvLogLine("GetSpkData Return : %d \n", code);
  // Two codes map onto each of indexes 1 and 2. The code read is stored so that setAnalogOutput
  // resends the same variant. Unknown codes give DWORD(-1).
  switch (code) {
    case 1:
      return 0;
    case 4:
    case 0x140004:
      g_dwAnalogout[1] = static_cast<DWORD>(code);
      return 1;
    case 3:
    case 5:
      g_dwAnalogout[2] = static_cast<DWORD>(code);
      return 2;
    case 6:
      return 3;
    case 7:
      return 4;
  }
  return static_cast<DWORD>(-1);
}

BOOL CDSPFuncSDK::setAnalogOutput(DWORD index) {
  // Rejects anything above 4, including the DWORD(-1) that GetAnalogOutputIndex returns on
  // failure.
  if (index > 4) return FALSE;
  const BOOL ok = Device()->KVSUP_W_SetSpkData(static_cast<int>(g_dwAnalogout[index]));
  KvLogLine("[setAnalogOutput] g_dwAnalogout[%d] = %d", index, g_dwAnalogout[index]);
  return ok;
}

BOOL CDspFuncSupport::getAnalogOutput(int* shifter, int* prologic, int* neo, int* headphone, int* vspeaker) {
  *shifter = 1;
  *prologic = 1;
  *neo = 1;
  *headphone = 0;
  *vspeaker = 0;
  int channel = -1;
  // Before Vista the channel stays -1, which DecodersAllowed treats like an unknown channel.
  if (IsOsVistaOrLater()) {
    unsigned read = 0;
    channel = CDSPFuncSDK::s_VistaSetSpeakerChannel(FALSE, &read) ? static_cast<int>(read)
                                                                 : static_cast<int>(kChannelUnreadable);
  }
  DWORD output = CDSPFuncSDK::GetAnalogOutputIndex();
  KvLogLine("setSystemInput(false, dwInput):  %d\n", channel);
  KvLogLine("CDspFuncSupport::getAnalogOutput()  %d", static_cast<int>(output));
  // With an encoder on, output index 3 is used. Headphone and virtual speaker are then off, and
  // the decoders follow the channel alone.
  if (CDSPFuncSDK::IsSpdifEncoderOn()) {
    output = 3;
    KvLogLine("because spdif DDL or DTS on, analog out suppose to 6ch\n");
  } else if (output > 4) {
    return TRUE;
  }
  *headphone = output == 0 ? 1 : 0;
  *vspeaker = output == 1 ? 1 : 0;
  DecodersAllowed(channel, output, prologic, neo);
  return TRUE;
}

BOOL CDSPFuncSDK::DisableUnavailableFunc(int code) {
  // Codes 1100 and 1101 are always allowed. Codes outside 1001–1005 return FALSE without touching
  // the device.
  if (code == 1100 || code == 1101) return TRUE;
  if (code < DSP_FUNC_SHIFTER || code > DSP_FUNC_VSPEAKER) return FALSE;
  int allowed[5];
  CDspFuncSupport::getAnalogOutput(&allowed[0], &allowed[1], &allowed[2], &allowed[3], &allowed[4]);
  // The array follows getAnalogOutput's parameter order, so code 1003 (Neo) checks element 2.
  if (allowed[code - DSP_FUNC_SHIFTER]) return TRUE;
  int off = 0;
  // A function that is not allowed is switched off on the device, and FALSE is returned.
  switch (code) {
    case DSP_FUNC_SHIFTER:
      SetXVSpeakerState(TRUE, &off);
      break;
    case DSP_FUNC_PROLOGIC2X:
      SetXPrologic2XState(TRUE, &off);
      break;
    case DSP_FUNC_NEOPC:
      SetXNeoPCState(TRUE, &off);
      break;
    case DSP_FUNC_HEADPHONE:
      SetXDolbyHeadphoneState(TRUE, &off);
      break;
    case DSP_FUNC_VSPEAKER:
      SetXDolbyVirtualSpeakerState(TRUE, &off);
      break;
  }
  return FALSE;
}

static BOOL VirtualizerState(bool shifterCounts) {
  // An encoder being on counts as on. Output indexes other than 0 and 1, including an unreadable
  // one, also return TRUE.
  if (CDSPFuncSDK::IsSpdifEncoderOn()) return TRUE;
  int shifter = 0;
  if (!CDSPFuncSDK::SetXVSpeakerState(FALSE, &shifter)) shifter = 0;
  const DWORD output = CDSPFuncSDK::GetAnalogOutputIndex();
  int state = 0;
  if (output == 0) {
    if (!CDSPFuncSDK::SetXDolbyHeadphoneState(FALSE, &state)) state = 0;
    return state ? TRUE : FALSE;
  }
  if (output == 1) {
    if (!CDSPFuncSDK::SetXDolbyVirtualSpeakerState(FALSE, &state)) state = 0;
    // At output 1 the shifter counts only for IsVirtualizerOrShifterOn. A failed read counts as
    // off.
    return (state || (shifterCounts && shifter)) ? TRUE : FALSE;
  }
  return TRUE;
}

BOOL CDSPFuncSDK::GetVirtualizerState() { return VirtualizerState(false); }
BOOL CDSPFuncSDK::IsVirtualizerOrShifterOn() { return VirtualizerState(true); }

// ---- Settings INI ------------------------------------------------------------------------------

BOOL CDSPFuncSDK::ReadValSpdif(int* value) {
  bool present = false;
  const int read = ReadIni("VAL_SPDIF", 0, &present);
  // A missing key returns FALSE and leaves the caller's value unchanged.
  if (!present) return FALSE;
  *value = read;
  return TRUE;
}
void CDSPFuncSDK::WriteValSpdif(int value) { WriteIni("VAL_SPDIF", value); }
BOOL CDSPFuncSDK::ReadDDLUpmixPrologic2X(int* value) {
  *value = static_cast<int>(GetPrivateProfileIntA("CUSTOMER", "DDL_UPMIX_PROLIIx", 0, SettingsIni()));
  return TRUE;
}
void CDSPFuncSDK::WriteDDLUpmixPrologic2X(int value) { WriteIni("DDL_UPMIX_PROLIIx", value); }
void CDSPFuncSDK::SetDDLUpmixPrologic2X(int value) {
  // Updates the in-memory value first; GetDDLUpmixPrologic2X returns only that value and never
  // rereads the INI.
  g_ddlUpmix = value;
  WriteDDLUpmixPrologic2X(value);
}
void CDSPFuncSDK::GetDDLUpmixPrologic2X(int* value) { *value = g_ddlUpmix; }

// Resets every value cached in this file, and the output table, to its starting state.
void CDSPFuncSDK::ForgetCachedValues() {
  g_dimScale = 0;
  g_ddlUpmix = 1;
  g_savedNeoParam = 0;
  g_savedNeoFlag = false;
  g_hardwareId.clear();
  const DWORD start[5] = {1, 4, 3, 6, 7};
  std::copy(std::begin(start), std::end(start), g_dwAnalogout);
}
