// CDriverInstance2's wrappers that the setting pages use beyond the DSP
// helpers and the parameter files: speaker swaps and loudness, bass, smart
// volume, voice, karaoke and vocal effects, version texts, the miscellaneous
// values, front panel, HDMI, impedance and the pre-Vista mixer.
#include <cstring>

#include "app/device/driver_instance2.h"
#include "app/device/feature_call.h"
#include "app/shell/common/kv_log.h"
#include "sdk/include/kv_device_settings.h"
#include "sdk/include/kv_mixer.h"
#include "sdk/include/kv_spdif_speaker.h"
#include "sdk/include/kv_tone_room.h"
#include "sdk/include/kv_virtualizers.h"
#include "sdk/include/kv_voice_karaoke.h"

namespace {
// Size in bytes of the zero-filled stack buffer that GetInstalledDriverVersion writes into. Its
// last byte is forced to zero before copying.
constexpr size_t kDriverVersionBytes = 260;
}  // namespace

// Getters and setters that log "<name>, get(%d), return(%d)\n" style lines.
#define LOGGED_GET(Fn, I, Method, format)        \
  BOOL CDriverInstance2::Fn(int* value) {        \
    const BOOL ok = KV_FEATURE(I, Method(value)); \
    KvLogLine(format, *value, ok);               \
    return ok;                                   \
  }
// Each macro expands to a full member definition, so every name used with it must be declared on
// CDriverInstance2 with an int or int* parameter. Every format must carry two %d conversions: the
// value, then the result. LOGGED_GET dereferences the pointer for the log even after a failed
// call.
#define LOGGED_SET(Fn, I, Method, format)        \
  BOOL CDriverInstance2::Fn(int value) {         \
    const BOOL ok = KV_FEATURE(I, Method(value)); \
    KvLogLine(format, value, ok);                \
    return ok;                                   \
  }
// These define the same members without any log line and return KV_FEATURE's result as is.
#define PLAIN_GET(Fn, I, Method) \
  BOOL CDriverInstance2::Fn(int* value) { return KV_FEATURE(I, Method(value)); }
#define PLAIN_SET(Fn, I, Method) \
  BOOL CDriverInstance2::Fn(int value) { return KV_FEATURE(I, Method(value)); }

// ---- Speaker -------------------------------------------------------------------------------------

BOOL CDriverInstance2::KVSUP_W_SetSpkLoudness(int speaker, int loudness) {
  // Unlike the other setters, this one logs before the call, so the line shows the request but
  // never the result.
  KvLogLine("KVSUP_W_SetSpkLoudness iSpeaker=%d, nLoudness=%d\n", speaker, loudness);
  return KV_FEATURE(IKvSpeaker, SetSpkLoudness(speaker, loudness));
}
// A failed swap read prints the caller's starting value, since the log runs after the call either
// way.
LOGGED_GET(GetSwapHeadphoneLeftRight, IKvSpeaker, GetSwapHeadphoneLeftRight,
           "GetSwapHeadphoneLeftRight, get(%d), return(%d)\n")
LOGGED_SET(SetSwapHeadphoneLeftRight, IKvSpeaker, SetSwapHeadphoneLeftRight,
           "SetSwapHeadphoneLeftRight, set(%d), return(%d)\n")
LOGGED_GET(GetSwapCenterBass, IKvSpeaker, GetSwapCenterBass, "GetSwapCenterBass, get(%d), return(%d)\n")
LOGGED_SET(SetSwapCenterBass, IKvSpeaker, SetSwapCenterBass, "SetSwapCenterBass, set(%d), return(%d)\n")
LOGGED_GET(GetSwapSideBack, IKvSpeaker, GetSwapSideBack, "GetSwapSideBack, get(%d), return(%d)\n")
LOGGED_SET(SetSwapSideBack, IKvSpeaker, SetSwapSideBack, "SetSwapSideBack, set(%d), return(%d)\n")

// ---- Bass and smart volume -----------------------------------------------------------------------

PLAIN_SET(KVSUP_W_SetFlexBassEnable, IKvFlexBass, SetBassManagementEnable)
PLAIN_SET(KVSUP_W_SetFlexBassCrossover, IKvFlexBass, SetBassCornerFrequency)
PLAIN_GET(KVSUP_W_GetFlexBassCrossover, IKvFlexBass, GetBassCornerFrequency)
BOOL CDriverInstance2::KVSUP_W_SetLargeSpeakers(int speaker, int large) {
  // Speaker index and large flag are passed as given. The log line follows with both and the
  // result.
  const BOOL ok = KV_FEATURE(IKvFlexBass, SetLargeSpeakers(speaker, large));
  KvLogLine("KVSUP_W_SetLargeSpeakers" FULL_WIDTH_COMMA "set iSpeaker(%d) bLarge(%d), return (%d)\n", speaker, large,
            ok);
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_GetLargeSpeakers(int speaker, int* large) {
  // *large is printed even on failure, so callers must pass valid memory.
  const BOOL ok = KV_FEATURE(IKvFlexBass, GetLargeSpeakers(speaker, large));
  KvLogLine("KVSUP_W_GetLargeSpeakers" FULL_WIDTH_COMMA "get iSpeaker(%d) bLarge(%d), return (%d)\n", speaker, *large,
            ok);
  return ok;
}
// Smart volume has no log line in either direction.
PLAIN_SET(KVSUP_W_SetSmartVolumeEnable, IKvSmartVolume, SetSmartVolumeEnable)
PLAIN_GET(KVSUP_W_GetSmartVolumeEnable, IKvSmartVolume, GetSmartVolumeEnable)

// ---- Voice ---------------------------------------------------------------------------------------

LOGGED_GET(GetAECEnable, IKvAEC, GetAECEnable, "GetAECEnable, get(%d), return(%d)\n")
LOGGED_SET(SetAECEnable, IKvAEC, SetAECEnable, "SetAECEnable, set(%d), return(%d)\n")
LOGGED_GET(GetMicrophoneArrayEnable, IKvMicrophoneArray, GetMicrophoneArrayEnable,
           "GetMicrophoneArrayEnable, get(%d), return(%d)\n")
LOGGED_SET(SetMicrophoneArrayEnable, IKvMicrophoneArray, SetMicrophoneArrayEnable,
           "SetMicrophoneArrayEnable, set(%d), return(%d)\n")

// ---- Karaoke -------------------------------------------------------------------------------------

PLAIN_SET(KVSUP_W_SetKaraokeKeyShiftEnable, IKvKaraoke, SetKeyShiftEnable)
PLAIN_GET(KVSUP_W_GetKaraokeKeyShiftEnable, IKvKaraoke, GetKeyShiftEnable)
PLAIN_SET(KVSUP_W_SetKaraokeKeyShiftLevel, IKvKaraoke, SetKeyShiftLevel)
PLAIN_GET(KVSUP_W_GetKaraokeKeyShiftLevel, IKvKaraoke, GetKeyShiftLevel)
PLAIN_SET(KVSUP_W_SetKaraokeVocalCancelEnable, IKvKaraoke, SetVocalCancelEnable)
PLAIN_GET(KVSUP_W_GetKaraokeVocalCancelEnable, IKvKaraoke, GetVocalCancelEnable)
PLAIN_SET(KVSUP_W_SetKaraokeVocalCancelLevel, IKvKaraoke, SetVocalCancelLevel)
PLAIN_GET(KVSUP_W_GetKaraokeVocalCancelLevel, IKvKaraoke, GetVocalCancelLevel)

// ---- Vocal effects (the getter of the echo gain logs "set", as the program always has) ----------

LOGGED_SET(KVSUP_W_SetVoiceExEnable, IKvCadrelle, SetVoiceExEnable, "KVSUP_W_SetVoiceExEnable, set (%d), return (%d) \n")
LOGGED_GET(KVSUP_W_GetChatExEnable, IKvCadrelle, GetChatExEnable, "KVSUP_W_GetChatExEnable, get (%d), return (%d) \n")
LOGGED_SET(KVSUP_W_SetChatExEnable, IKvCadrelle, SetChatExEnable, "KVSUP_W_SetChatExEnable, set (%d), return (%d) \n")
LOGGED_GET(KVSUP_W_GetChatExMode, IKvCadrelle, GetChatExMode, "KVSUP_W_GetChatExMode, get (%d), return (%d) \n")
LOGGED_SET(KVSUP_W_SetChatExMode, IKvCadrelle, SetChatExMode, "KVSUP_W_SetChatExMode, set (%d), return (%d) \n")
LOGGED_GET(KVSUP_W_GetMicEchoEnable, IKvCadrelle, GetMicEchoEnable, "KVSUP_W_GetMicEchoEnable, get (%d), return (%d) \n")
LOGGED_SET(KVSUP_W_SetMicEchoEnable, IKvCadrelle, SetMicEchoEnable, "KVSUP_W_SetMicEchoEnable, set (%d), return (%d) \n")
LOGGED_GET(KVSUP_W_GetMicEchoGain, IKvCadrelle, GetMicEchoGain, "KVSUP_W_GetMicEchoGain, set (%d), return (%d) \n")
LOGGED_SET(KVSUP_W_SetMicEchoGain, IKvCadrelle, SetMicEchoGain, "KVSUP_W_SetMicEchoGain, set (%d), return (%d) \n")
LOGGED_GET(KVSUP_W_GetMicMagicVoiceEnable, IKvCadrelle, GetMicMagicVoiceEnable,
           "KVSUP_W_GetMicMagicVoiceEnable, get (%d), return (%d) \n")
LOGGED_SET(KVSUP_W_SetMagicVoiceEnable, IKvCadrelle, SetMicMagicVoiceEnable,
           "KVSUP_W_SetMagicVoiceEnable, set (%d), return (%d) \n")
LOGGED_GET(KVSUP_W_GetMicMagicVoiceMode, IKvCadrelle, GetMicMagicVoiceMode,
           "KVSUP_W_GetMicMagicVoiceMode, get (%d), return (%d) \n")
LOGGED_SET(KVSUP_W_SetMicMagicVoiceMode, IKvCadrelle, SetMicMagicVoiceMode,
           "KVSUP_W_SetMicMagicVoiceMode, set (%d), return (%d) \n")
LOGGED_GET(KVSUP_W_GetLocalVoiceExEnable, IKvCadrelle, GetLocalVoiceExEnable,
           "KVSUP_W_GetLocalVoiceExEnable, get (%d), return (%d) \n")
LOGGED_SET(KVSUP_W_SetLocalVoiceExEnable, IKvCadrelle, SetLocalVoiceExEnable,
           "KVSUP_W_SetLocalVoiceExEnable, set (%d), return (%d) \n")

// ---- Version texts -------------------------------------------------------------------------------

BOOL CDriverInstance2::GetDolbyHeadphoneVersion(char* text) {
  // The caller's buffer goes to the SDK with no size, so it must hold whatever the SDK writes. The
  // log then prints it with %s even on failure, which needs it to be terminated beforehand.
  const BOOL ok = KV_FEATURE(IKvDolbyHeadphone, GetDolbyHeadphoneVersion(text));
  KvLogLine("GetDolbyHeadphoneVersion, get:(%s), return(%d)\n", text, ok);
  return ok;
}
BOOL CDriverInstance2::GetNeoPCVersion(char* text) {
  const BOOL ok = KV_FEATURE(IKvDTSNeoPC, GetNeoPCVersion(text));
  KvLogLine("GetNeoPCVersion, get:(%s), return(%d)\n", text, ok);
  return ok;
}
BOOL CDriverInstance2::GetPrologicIIxVersion(char* text) {
  const BOOL ok = KV_FEATURE(IKvPrologicIIx, GetPrologicIIxVersion(text));
  KvLogLine("GetPrologicIIxVersion, get:(%s), return(%d)\n", text, ok);
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_GetDolbyVirtualSpeakerState(char* text) {
  // The virtual speaker state comes back as text and is handled like the version strings.
  const BOOL ok = KV_FEATURE(IKvDolbyVirtualSpeaker, GetDolbyVirtualSpeakerState(text));
  KvLogLine("KVSUP_W_GetDolbyVirtualSpeakerState, get:(%s), return(%d)\n", text, ok);
  return ok;
}

// ---- Miscellaneous (held) ------------------------------------------------------------------------

BOOL CDriverInstance2::KVSUP_W_SetMiscConfig(int value) {
  // The miscellaneous wrappers use the held pointer and return FALSE without logging when it is
  // null.
  if (m_pIKvMiscellaneous == nullptr) return FALSE;
  return Succeeded(static_cast<IKvMiscellaneous*>(m_pIKvMiscellaneous)->SetMiscConfig(value));
}
BOOL CDriverInstance2::KVSUP_W_GetMiscStatus(BYTE* status) {
  if (m_pIKvMiscellaneous == nullptr) return FALSE;
  // The SDK writes the status as bytes into the caller's buffer.
  return Succeeded(static_cast<IKvMiscellaneous*>(m_pIKvMiscellaneous)->GetMiscStatus(status));
}
BOOL CDriverInstance2::KVSUP_W_GetDigitalLiveVersion(char* text) {
  if (m_pIKvMiscellaneous == nullptr) return FALSE;
  // The version text is logged after the call even on failure, so the buffer must already be a
  // valid string.
  const BOOL ok = Succeeded(static_cast<IKvMiscellaneous*>(m_pIKvMiscellaneous)->GetDigitalLiveVersion(text));
  KvLogLine("KVSUP_W_GetDigitalLiveVersion, get:(%s), return(%d)\n", text, ok);
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_GetDTSInteractiveVersion(char* text) {
  if (m_pIKvMiscellaneous == nullptr) return FALSE;
  const BOOL ok = Succeeded(static_cast<IKvMiscellaneous*>(m_pIKvMiscellaneous)->GetDTSInteractiveVersion(text));
  KvLogLine("KVSUP_W_GetDTSInteractiveVersion, get:(%s), return(%d)\n", text, ok);
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_GetDriverVersion(CString& text) {
  if (m_pIKvMiscellaneous == nullptr) return FALSE;
  // Zero-filled, so a short answer from the SDK is already terminated.
  char buffer[kDriverVersionBytes] = {};
  // On failure, text is left untouched and FALSE is returned with no log line.
  if (!Succeeded(static_cast<IKvMiscellaneous*>(m_pIKvMiscellaneous)->GetInstalledDriverVersion(buffer))) return FALSE;
  // Forcing the last of the 260 bytes to zero bounds the copy into the CString, even if the SDK
  // filled the whole buffer.
  buffer[kDriverVersionBytes - 1] = '\0';
  text = buffer;
  return TRUE;
}

// ---- Front panel, HDMI and impedance -------------------------------------------------------------

PLAIN_GET(KVSUP_W_GetFrontPanelEnable, IKvFrontPanel, GetFrontPanelEnable)
LOGGED_SET(KVSUP_W_SetFrontPanelEnable, IKvFrontPanel, SetFrontPanelEnable,
           "KVSUP_W_SetFrontPanelEnable, set (%d), return (%d) \n")

BOOL CDriverInstance2::KV_GetFrontPanelMode(FrontPanelModeRecord* mode) {
  // The entry line is logged before the null check, so a call with a null record still leaves a
  // trace.
  KvLogLine("### CDriverInstance2::KV_GetFrontPanelMode() ENTER\n ");
  // This returns FALSE before any query when mode is null. Past this point, mode->mode is read for
  // the final log line.
  if (mode == nullptr) return FALSE;
  IKvFrontPanelSelect* select = nullptr;
  if (m_pIKvAudio != nullptr) {
    // The interface is asked of the audio object on each call. The returned HRESULT is not
    // examined, only whether select was filled, so select must start as nullptr.
    m_pIKvAudio->QueryInterface(IID_IKvFrontPanelSelect, reinterpret_cast<void**>(&select));
  }
  KvLogLine(select != nullptr ? "### CDriverInstance2::KV_GetFrontPanelMode() QueryInterface pIKvFrontPanelSelect SUCCESS!\n "
                              : "### CDriverInstance2::KV_GetFrontPanelMode() QueryInterface pIKvFrontPanelSelect FAILED!\n ");
  BOOL ok = FALSE;
  if (select != nullptr) {
    // The interface is released right after its single call, so none outlives this method.
    ok = Succeeded(select->GetFrontPanelMode(mode));
    select->Release();
  }
  // This line is logged after the release whatever the outcome. On failure, mode->mode is whatever
  // the caller put there.
  KvLogLine("KV_GetFrontPanelMode,  get (%d), return (%d)\n", mode->mode, ok);
  return ok;
}
BOOL CDriverInstance2::KV_SetFrontPanelMode(FrontPanelModeRecord mode) {
  // The record is taken by value, so the caller's copy never changes. A failed query logs only the
  // final line.
  IKvFrontPanelSelect* select = nullptr;
  if (m_pIKvAudio != nullptr) {
    m_pIKvAudio->QueryInterface(IID_IKvFrontPanelSelect, reinterpret_cast<void**>(&select));
  }
  BOOL ok = FALSE;
  if (select != nullptr) {
    KvLogLine("### CDriverInstance2::KV_SetFrontPanelMode() QueryInterface pIKvFrontPanelSelect SUCCESS!\n ");
    ok = Succeeded(select->SetFrontPanelMode(mode));
    select->Release();
  }
  KvLogLine("KV_SetFrontPanelMode,  set (%d), return (%d)\n", mode.mode, ok);
  return ok;
}
// The attached and streaming queries report their flag through *value, separate from the returned
// success.
LOGGED_GET(KVSUP_W_GetHDMICtrlEnable, IKvHDMICtrl, GetHDMICtrlEnable,
           "KVSUP_W_GetHDMICtrlEnable, get (%d), return (%d) \n")
LOGGED_SET(KVSUP_W_SetHDMICtrlEnable, IKvHDMICtrl, SetHDMICtrlEnable,
           "KVSUP_W_SetHDMICtrlEnable, set (%d), return (%d) \n")
LOGGED_GET(KVSUP_W_IsHDMIAttached, IKvHDMICtrl, IsHDMIAttached, "KVSUP_W_IsHDMIAttached, get (%d), return (%d) \n")
LOGGED_GET(KVSUP_W_IsHDMIStreaming, IKvHDMICtrl, IsHDMIStreaming, "KVSUP_W_IsHDMIStreaming, get (%d), return (%d) \n")
LOGGED_GET(KVSUP_W_GetMaxAnalogChannels, IKvHDMICtrl, GetMaxAnalogChannels,
           "KVSUP_W_GetMaxAnalogChannels, get (%d), return (%d) \n")
LOGGED_GET(KV_GetImpedanceMode, IKvHPImpedance, GetImpedanceMode, "KV_GetImpedanceMode,  get (%d), return (%d)\n")
LOGGED_SET(KV_SetImpedanceMode, IKvHPImpedance, SetImpedanceMode, "KV_SetImpedanceMode,  set (%d), return (%d)\n")

// ---- The mixer before Vista (held) ---------------------------------------------------------------

BOOL CDriverInstance2::KVSUP_W_GetMixerDeviceName(char* text) {
  // The pre-Vista mixer wrappers use the held m_pIKvXPMixer and return FALSE on null. Of them,
  // only the device name is logged.
  if (m_pIKvXPMixer == nullptr) return FALSE;
  const BOOL ok = Succeeded(static_cast<IKvXPMixer*>(m_pIKvXPMixer)->GetMixerDeviceName(text));
  // The result is printed before the name, and the name with %s even on failure.
  KvLogLine("KVSUP_W_GetMixerDeviceName ---- bRet(%d), get(%s)\n", ok, text);
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_OpenMixer(HWND callback, const char* name) {
  if (m_pIKvXPMixer == nullptr) return FALSE;
  // The callback window and the name are handed to OpenMixer exactly as given.
  return Succeeded(static_cast<IKvXPMixer*>(m_pIKvXPMixer)->OpenMixer(callback, name));
}
BOOL CDriverInstance2::KVSUP_W_CloseMixer(int, int) {
  // Both int arguments are ignored, because CloseMixer is called with none.
  if (m_pIKvXPMixer == nullptr) return FALSE;
  return Succeeded(static_cast<IKvXPMixer*>(m_pIKvXPMixer)->CloseMixer());
}
BOOL CDriverInstance2::KVSUP_W_GetMasterVolume(int* volume, int* balance) {
  if (m_pIKvXPMixer == nullptr) return FALSE;
  // Volume and balance travel together in a single call, both read and written by the SDK.
  return Succeeded(static_cast<IKvXPMixer*>(m_pIKvXPMixer)->GetMasterVolume(volume, balance));
}
BOOL CDriverInstance2::KVSUP_W_SetMasterVolume(int volume, int balance) {
  if (m_pIKvXPMixer == nullptr) return FALSE;
  return Succeeded(static_cast<IKvXPMixer*>(m_pIKvXPMixer)->SetMasterVolume(volume, balance));
}
BOOL CDriverInstance2::KVSUP_W_GetMasterMute(int* mute) {
  if (m_pIKvXPMixer == nullptr) return FALSE;
  return Succeeded(static_cast<IKvXPMixer*>(m_pIKvXPMixer)->GetMasterMute(mute));
}
BOOL CDriverInstance2::KVSUP_W_SetMasterMute(int mute) {
  if (m_pIKvXPMixer == nullptr) return FALSE;
  return Succeeded(static_cast<IKvXPMixer*>(m_pIKvXPMixer)->SetMasterMute(mute));
}
