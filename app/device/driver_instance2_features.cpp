// CDriverInstance2's wrappers over the SDK's feature interfaces: the held
// S/PDIF interface, and the per-call ones asked of the audio object on every
// call and released before returning. Log lines are written after the call
// whether it succeeded or not, with the values as they then stand.
#include "app/device/driver_instance2.h"
#include "app/device/feature_call.h"
#include "app/device/registered_messages.h"
#include "app/device/vista_karaoake_func.h"
#include "app/shell/common/kv_log.h"
#include "sdk/include/kv_device_settings.h"
#include "sdk/include/kv_spdif_speaker.h"
#include "sdk/include/kv_tone_room.h"
#include "sdk/include/kv_virtualizers.h"
#include "sdk/include/kv_voice_karaoke.h"

namespace {

constexpr float kShifterHeight = 0.05f;

}  // namespace

// ---- S/PDIF (held) -------------------------------------------------------------------------------

BOOL CDriverInstance2::KVSUP_W_SetSpdifStatus(int mode) {
  // The S/PDIF wrappers use the held pointer rather than a per-call query. When it was never
  // obtained they return FALSE and write no log line. A non-null pointer is cast to IKvSPDIF on
  // every call.
  if (m_pIKvSPDIF == nullptr) return FALSE;
  const BOOL ok = Succeeded(static_cast<IKvSPDIF*>(m_pIKvSPDIF)->SetSpdifStatus(mode));
  // The mode is printed in hex, padded to width four. A failed set still leaves a line showing
  // what was asked for.
  KvLogLine("KVSUP_W_SetSpdifStatus(0x%4x), return(%d)\n", mode, ok);
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_GetSpdifStatus(int* mode) {
  if (m_pIKvSPDIF == nullptr) return FALSE;
  // The status getter reads the output format through GetSpdifOutFormat and writes no log line,
  // unlike the setter.
  return Succeeded(static_cast<IKvSPDIF*>(m_pIKvSPDIF)->GetSpdifOutFormat(mode));
}
BOOL CDriverInstance2::KVSUP_W_IsSpdifModeSupported(int mode) {
  if (m_pIKvSPDIF == nullptr) return FALSE;
  // FALSE stands both for an unsupported format and for a missing interface, so callers cannot
  // tell the two apart.
  return Succeeded(static_cast<IKvSPDIF*>(m_pIKvSPDIF)->IsSpdifOutFormatSupported(mode));
}

// ---- Miscellaneous (held) and Hi-Fi ---------------------------------------------------------------

BOOL CDriverInstance2::GetDriverRegistryKey(const char* name, int* value) {
  if (m_pIKvMiscellaneous == nullptr) return FALSE;
  // The caller's *value is the starting DWORD, so anything the SDK leaves untouched comes back
  // unchanged. The result is cast back to int, so a DWORD above INT_MAX comes back negative.
  DWORD read = static_cast<DWORD>(*value);
  const BOOL ok = Succeeded(static_cast<IKvMiscellaneous*>(m_pIKvMiscellaneous)->GetDriverRegistryKey(name, &read));
  *value = static_cast<int>(read);
  // This line is logged whether or not the read succeeded. The value is printed in hex, and the
  // name must be a valid C string for %s.
  KvLogLine("GetDriverRegistryKey, get (%s), value(%4x), return (%d) \n", name, *value, ok);
  return ok;
}

BOOL CDriverInstance2::SetHifiModeEnable(int enable) {
  // Hi-Fi mode goes through a per-call interface, even though it sits beside the held
  // miscellaneous pointer.
  const BOOL ok = KV_FEATURE(IKvHifiMode, SetHifiModeEnable(enable));
  KvLogLine("SetHifiModeEnable, set(%d), return(%d)\n", enable, ok);
  return ok;
}

// ---- Speaker -------------------------------------------------------------------------------------

BOOL CDriverInstance2::KVSUP_W_SetSpkData(int code) {
  // The log line is written after the call with the requested code, so a refused code is still
  // recorded next to a zero result.
  const BOOL ok = KV_FEATURE(IKvSpeaker, SetSpkData(code));
  KvLogLine("KVSUP_W_SetSpkData,  set (%d), return (%d)\n", code, ok);
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_GetSpkData(int* code) {
  const BOOL ok = KV_FEATURE(IKvSpeaker, GetSpkData(code));
  // *code is read for the log even when the call failed, so the caller must pass a valid pointer.
  // On failure the printed value is then the caller's own.
  KvLogLine("KVSUP_W_GetSpkData,  get (%d), return (%d)\n", *code, ok);
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_GetSpkLoudness(int speaker, int* loudness) {
  // The value starts at zero and is copied out only on success, so *loudness keeps its previous
  // content when the speaker query fails.
  int value = 0;
  const BOOL ok = KV_FEATURE(IKvSpeaker, GetSpkLoudness(speaker, &value));
  if (ok) *loudness = value;
  return ok;
}
// No log line is written here, unlike SetSpkData.
BOOL CDriverInstance2::KVSUP_W_SetSpeakerType(int type) { return KV_FEATURE(IKvSpeaker, SetSpeakerType(type)); }

// ---- Speaker shifter -----------------------------------------------------------------------------

BOOL CDriverInstance2::KVSUP_W_SetVSpeakerEnable(int enable) {
  // The shifter enable flag is passed through unchanged. WriteDeviceParameters sends it before and
  // after the listener position.
  return KV_FEATURE(IKvVirtualSpeaker, SetVirtualSpeakerEnable(enable));
}
BOOL CDriverInstance2::KVSUP_W_GetVSpeakerEnable(int* enable) {
  return KV_FEATURE(IKvVirtualSpeaker, GetVirtualSpeakerEnable(enable));
}
BOOL CDriverInstance2::KVSUP_W_SetVSpeakerPosition(int speaker, float x, float /*y*/, float z) {
  // The y argument is ignored and the SDK always receives kShifterHeight. For example, (2, 0.4,
  // 1.0, 0.9) sets speaker 2 to (0.4, 0.05, 0.9). The log line is written only on success and
  // omits the height.
  const BOOL ok = KV_FEATURE(IKvVirtualSpeaker, SetVSpeakerPosition(speaker, x, kShifterHeight, z));
  if (ok) KvLogLine("KVSUP_W_SetVSpeakerPosition --i:%d,x:%4f,z:%4f.\n", speaker, x, z);
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_GetVSpeakerPosition(int speaker, float* x, float* y, float* z) {
  // The SDK fills a three-float array. The caller's floats are written only when the call
  // succeeds, which lets callers preload them with fallback values.
  float xyz[3] = {};
  const BOOL ok = KV_FEATURE(IKvVirtualSpeaker, GetVSpeakerPosition(speaker, xyz));
  if (ok) {
    *x = xyz[0];
    *y = xyz[1];
    *z = xyz[2];
  }
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_SetVSpeakerListenerPosition(float x, float y, float z) {
  // The listener position passes all three coordinates through, including y, unlike the
  // speaker-position setter.
  return KV_FEATURE(IKvVirtualSpeaker, SetHeadPosition(x, y, z));
}
BOOL CDriverInstance2::KVSUP_W_GetVSpeakerListenerPosition(float* x, float* y, float* z) {
  float xyz[3] = {};
  // This follows the same pattern as the speaker getter: zeroed local array, copied out only on
  // success.
  const BOOL ok = KV_FEATURE(IKvVirtualSpeaker, GetHeadPosition(xyz));
  if (ok) {
    *x = xyz[0];
    *y = xyz[1];
    *z = xyz[2];
  }
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_GetVSpeakerLevel(int speaker, int* level) {
  // The level comes from GetSpeakerState for the given speaker index and is written into *level by
  // the SDK itself.
  return KV_FEATURE(IKvVirtualSpeaker, GetSpeakerState(speaker, level));
}

// ---- Room and equalizer --------------------------------------------------------------------------

BOOL CDriverInstance2::KVSUP_W_SetEnvironmentEnable(int v) { return KV_FEATURE(IKvRoomEffect, SetRoomEffectEnable(v)); }
BOOL CDriverInstance2::KVSUP_W_GetEnvironmentEnable(int* v) { return KV_FEATURE(IKvRoomEffect, GetRoomEffectEnable(v)); }
BOOL CDriverInstance2::KVSUP_W_SetEnvironmentMode(int v) { return KV_FEATURE(IKvRoomEffect, SetRoomEnvironment(v)); }
BOOL CDriverInstance2::KVSUP_W_GetEnvironmentMode(int* v) { return KV_FEATURE(IKvRoomEffect, GetRoomEnvironment(v)); }
BOOL CDriverInstance2::KVSUP_W_SetEnvironmentSize(int v) { return KV_FEATURE(IKvRoomEffect, SetRoomSize(v)); }
BOOL CDriverInstance2::KVSUP_W_GetEnvironmentSize(int* v) { return KV_FEATURE(IKvRoomEffect, GetRoomSize(v)); }
BOOL CDriverInstance2::KVSUP_W_SetEQEnable(int v) { return KV_FEATURE(IKvEqualizer, SetEQEnable(v)); }
BOOL CDriverInstance2::KVSUP_W_GetEQEnable(int* v) { return KV_FEATURE(IKvEqualizer, GetEQEnable(v)); }
BOOL CDriverInstance2::KVSUP_W_SetEQMode(int v) { return KV_FEATURE(IKvEqualizer, SetEQMode(v)); }
BOOL CDriverInstance2::KVSUP_W_GetEQMode(int* v) { return KV_FEATURE(IKvEqualizer, GetEQMode(v)); }
// The pointer goes straight to the SDK. ReadDeviceParameters and WriteDeviceParameters use a
// ten-int band array with these two wrappers.
BOOL CDriverInstance2::KVSUP_W_SetEQBands(const int* bands) { return KV_FEATURE(IKvEqualizer, SetEQBands(bands)); }
BOOL CDriverInstance2::KVSUP_W_GetEQBands(int* bands) { return KV_FEATURE(IKvEqualizer, GetEQBands(bands)); }
// Only the flex-bass getter sits here; its setter and crossover are defined with the page
// wrappers.
BOOL CDriverInstance2::KVSUP_W_GetFlexBassEnable(int* v) { return KV_FEATURE(IKvFlexBass, GetBassManagementEnable(v)); }

// ---- Karaoke and vocal effects -------------------------------------------------------------------

BOOL CDriverInstance2::KVSUP_W_SetKaraokeEnable(int v) { return KV_FEATURE(IKvKaraoke, SetKaraokeEnable(v)); }
BOOL CDriverInstance2::KVSUP_W_GetKaraokeEnable(int* v) { return KV_FEATURE(IKvKaraoke, GetKaraokeEnable(v)); }
BOOL CDriverInstance2::KVSUP_W_SetKaraokeMicEffectState(int enable) {
  // The karaoke helper singleton is told the new echo state only after the SDK accepts it, so a
  // failed set leaves both in their old state. The log line records the request and the result
  // either way.
  const BOOL ok = KV_FEATURE(IKvKaraoke, SetMicEffectEnable(enable));
  if (ok) CVistaKaraoakeFunc::GetInstance()->SetMicEchoOn(enable);
  KvLogLine("KVSUP_W_SetKaraokeMicEffectState, bEnable(%d), return (%d) \n", enable, ok);
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_GetKaraokeMicEffectState(int* enable) {
  const BOOL ok = KV_FEATURE(IKvKaraoke, GetMicEffectEnable(enable));
  // A successful read is also pushed into the helper singleton, so reading the device brings it
  // back in line. On failure *enable is still printed, so it must point at valid memory.
  if (ok) CVistaKaraoakeFunc::GetInstance()->SetMicEchoOn(*enable);
  // The format is joined at compile time from the literals and FULL_WIDTH_COMMA, so that macro
  // must expand to a string literal.
  KvLogLine("KVSUP_W_GetKaraokeMicEffectState" FULL_WIDTH_COMMA " bEnable(%d), return (%d) \n", *enable, ok);
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_SetKaraokeMicEffectType(int v) { return KV_FEATURE(IKvKaraoke, SetMicEffectMode(v)); }
BOOL CDriverInstance2::KVSUP_W_GetKaraokeMicEffectType(int* v) { return KV_FEATURE(IKvKaraoke, GetMicEffectMode(v)); }
BOOL CDriverInstance2::KVSUP_W_SetKaraokeMicEffectLevel(int v) { return KV_FEATURE(IKvKaraoke, SetMicEchoGain(v)); }
BOOL CDriverInstance2::KVSUP_W_GetKaraokeMicEffectLevel(int* v) { return KV_FEATURE(IKvKaraoke, GetMicEchoGain(v)); }
BOOL CDriverInstance2::KVSUP_W_SetKaraokeMagicVoice(int v) { return KV_FEATURE(IKvKaraoke, SetMagicVoiceMode(v)); }
BOOL CDriverInstance2::KVSUP_W_GetKaraokeMagicVoice(int* v) { return KV_FEATURE(IKvKaraoke, GetMagicVoiceMode(v)); }
BOOL CDriverInstance2::KVSUP_W_GetVoiceExEnable(int* enable) {
  // The enable flag is printed after the call whatever the result, so the pointer must be valid
  // even on failure.
  const BOOL ok = KV_FEATURE(IKvCadrelle, GetVoiceExEnable(enable));
  KvLogLine("KVSUP_W_GetVoiceExEnable, get (%d), return (%d) \n", *enable, ok);
  return ok;
}

// ---- Virtualizers and matrix decoders ------------------------------------------------------------

BOOL CDriverInstance2::KVSUP_W_SetDolbyHeadphoneEnable(int enable) {
  // On success the enable value goes out as the WPARAM of kHeadphoneMessage to all registered
  // receivers. A refused set posts nothing, so listeners never see a state the driver rejected.
  const BOOL ok = KV_FEATURE(IKvDolbyHeadphone, SetDolbyHeadphoneEnable(enable));
  // Other programs of the family follow the headphone virtualizer.
  if (ok) PostRegisteredToAll(kHeadphoneMessage, static_cast<WPARAM>(enable));
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_GetDolbyHeadphoneEnable(int* v) {
  return KV_FEATURE(IKvDolbyHeadphone, GetDolbyHeadphoneEnable(v));
}
BOOL CDriverInstance2::KVSUP_W_SetDolbyHeadphoneRoomType(int v) {
  return KV_FEATURE(IKvDolbyHeadphone, SetDolbyHeadphoneRoomType(v));
}
BOOL CDriverInstance2::KVSUP_W_GetDolbyHeadphoneRoomType(int* v) {
  return KV_FEATURE(IKvDolbyHeadphone, GetDolbyHeadphoneRoomType(v));
}
BOOL CDriverInstance2::KVSUP_W_SetDolbyVirtualSpeakerEnable(int v) {
  return KV_FEATURE(IKvDolbyVirtualSpeaker, SetDolbyVirtualSpeakerEnable(v));
}
BOOL CDriverInstance2::KVSUP_W_GetDolbyVirtualSpeakerEnable(int* v) {
  return KV_FEATURE(IKvDolbyVirtualSpeaker, GetDolbyVirtualSpeakerEnable(v));
}
BOOL CDriverInstance2::KVSUP_W_SetDolbyVirtualSpeakerMode(int v) {
  return KV_FEATURE(IKvDolbyVirtualSpeaker, SetDolbyVirtualSpeakerMode(v));
}
BOOL CDriverInstance2::KVSUP_W_GetDolbyVirtualSpeakerMode(int* mode) {
  const BOOL ok = KV_FEATURE(IKvDolbyVirtualSpeaker, GetDolbyVirtualSpeakerMode(mode));
  // The mode is logged after the read even on failure, so *mode must be valid memory.
  KvLogLine("GetDolbyVirtualSpeakerMode (%d), return (%d) \n", *mode, ok);
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_SetKernLibHeadphoneEnable(int v) {
  return KV_FEATURE(IKvKernLibHeadphone, SetKernLibHeadphoneEnable(v));
}
BOOL CDriverInstance2::KVSUP_W_GetKernLibHeadphoneEnable(int* v) {
  return KV_FEATURE(IKvKernLibHeadphone, GetKernLibHeadphoneEnable(v));
}
BOOL CDriverInstance2::KVSUP_W_SetKernLibHeadphoneMode(int v) {
  return KV_FEATURE(IKvKernLibHeadphone, SetKernLibHeadphoneMode(v));
}
BOOL CDriverInstance2::KVSUP_W_GetKernLibHeadphoneMode(int* v) {
  return KV_FEATURE(IKvKernLibHeadphone, GetKernLibHeadphoneMode(v));
}
BOOL CDriverInstance2::KVSUP_W_SetKernLibVSpeakerEnable(int v) {
  return KV_FEATURE(IKvKernLibVirtualSpeaker, SetKernLibVirtualSpeakerEnable(v));
}
BOOL CDriverInstance2::KVSUP_W_GetKernLibVSpeakerEnable(int* v) {
  return KV_FEATURE(IKvKernLibVirtualSpeaker, GetKernLibVirtualSpeakerEnable(v));
}
BOOL CDriverInstance2::KVSUP_W_SetKernLibVSpeakerMode(int v) {
  return KV_FEATURE(IKvKernLibVirtualSpeaker, SetKernLibVirtualSpeakerMode(v));
}
BOOL CDriverInstance2::KVSUP_W_GetKernLibVSpeakerMode(int* v) {
  return KV_FEATURE(IKvKernLibVirtualSpeaker, GetKernLibVirtualSpeakerMode(v));
}
BOOL CDriverInstance2::KVSUP_W_SetNeoPCEnable(int v) { return KV_FEATURE(IKvDTSNeoPC, SetNeoPCEnable(v)); }
BOOL CDriverInstance2::KVSUP_W_GetNeoPCEnable(int* v) { return KV_FEATURE(IKvDTSNeoPC, GetNeoPCEnable(v)); }
BOOL CDriverInstance2::KVSUP_W_SetNeoPCMode(int v) { return KV_FEATURE(IKvDTSNeoPC, SetNeoPCMode(v)); }
BOOL CDriverInstance2::KVSUP_W_GetNeoPCMode(int* v) { return KV_FEATURE(IKvDTSNeoPC, GetNeoPCMode(v)); }
// The application's centre gain is the complement of the SDK's.
BOOL CDriverInstance2::KVSUP_W_SetNeoPCCenterGain(float gain) {
  // For example, the page passes 0.25 and the SDK receives 0.75. There is no clamping, so 1.5
  // would send -0.5.
  return KV_FEATURE(IKvDTSNeoPC, SetNeoPCCenterGain(1.0f - gain));
}
BOOL CDriverInstance2::KVSUP_W_GetNeoPCCenterGain(float* gain) {
  float value = 0;
  // The gain is read into a local and flipped back only on success: an SDK value of 0.75 returns
  // 0.25. A failed read leaves *gain as it was.
  const BOOL ok = KV_FEATURE(IKvDTSNeoPC, GetNeoPCCenterGain(&value));
  if (ok) *gain = 1.0f - value;
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_SetNeoPCParam(int v) { return KV_FEATURE(IKvDTSNeoPC, SetNeoPCParam(v)); }
BOOL CDriverInstance2::KVSUP_W_GetNeoPCParam(int* v) { return KV_FEATURE(IKvDTSNeoPC, GetNeoPCParam(v)); }
BOOL CDriverInstance2::KVSUP_W_SetPrologic2XState(int enable) {
  const BOOL ok = KV_FEATURE(IKvPrologicIIx, SetPrologicIIxEnable(enable));
  // This line is logged whatever the outcome, with the requested flag.
  KvLogLine("KVSUP_W_SetPrologic2XState: %d, return (%d)\n", enable, ok);
  return ok;
}
BOOL CDriverInstance2::KVSUP_W_GetPrologic2XState(int* v) { return KV_FEATURE(IKvPrologicIIx, GetPrologicIIxEnable(v)); }
BOOL CDriverInstance2::KVSUP_W_SetPrologic2XMode(int v) { return KV_FEATURE(IKvPrologicIIx, SetPrologicIIxMode(v)); }
BOOL CDriverInstance2::KVSUP_W_GetPrologic2XMode(int* v) { return KV_FEATURE(IKvPrologicIIx, GetPrologicIIxMode(v)); }
BOOL CDriverInstance2::KVSUP_W_SetPrologic2XData(int width, int dimension, int panorama) {
  // The values are sent in the order dimension, width, panorama, and && stops at the first
  // failure. A refused dimension therefore leaves width and panorama unsent. The argument order,
  // width first, differs from the order sent.
  return KV_FEATURE(IKvPrologicIIx, SetDimension(dimension)) && KV_FEATURE(IKvPrologicIIx, SetCenterWidth(width)) &&
                 KV_FEATURE(IKvPrologicIIx, SetPanorama(panorama))
             ? TRUE
             : FALSE;
}
BOOL CDriverInstance2::KVSUP_W_GetPrologic2XData(int* width, int* dimension, int* panorama) {
  // The same short-circuit applies: if GetDimension fails, width and panorama are never queried.
  const BOOL ok = KV_FEATURE(IKvPrologicIIx, GetDimension(dimension)) &&
                          KV_FEATURE(IKvPrologicIIx, GetCenterWidth(width)) &&
                          KV_FEATURE(IKvPrologicIIx, GetPanorama(panorama))
                      ? TRUE
                      : FALSE;
  // All three values are printed even when a read failed or was skipped, showing the caller's own
  // values for those. All three pointers must therefore be valid.
  KvLogLine("KVSUP_W_GetPrologic2XData, Dimention(%d), Width(%d), Panorama(%d)\n", *dimension, *width, *panorama);
  return ok;
}
