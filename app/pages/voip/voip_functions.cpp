// The VoIP switches through the SDK wrapper, and the default record side on
// the device's capture endpoints.
#include "app/pages/voip/voip_functions.h"

#include <afxwin.h>

#include <cmath>

#include "app/device/dev_event_notify.h"
#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/device/tarnel_func.h"
#include "app/device/vista_karaoake_func.h"
#include "app/shell/system_helpers.h"

namespace {

// The device's capture endpoints, each handle given back after `act`.
template <typename Act>
int ForEachCaptureEndpoint(Act act) {
  CString hardwareId;
  if (!CDSPFuncSDK::GetHardwareId(hardwareId)) return 0;
  int count = 0;
  if (!CTarnelFunc::s_VistaGetNumberAudioDevices(0, &count, hardwareId) || count <= 0) return 0;
  for (int i = 0; i < count; ++i) {
    DWORD handle = 0;
    if (!CTarnelFunc::s_VistaGetAudioDeviceHandleByIndex(&handle, 0, i, hardwareId) || handle == 0) continue;
    act(i, handle);
    CTarnelFunc::s_VistaCloseAudioDeviceHandle(&handle);
  }
  return count;
}

BOOL EndpointMicVolume(BOOL set, int* volume) {
  if (!IsOsVistaOrLater() || volume == nullptr) return FALSE;
  const DWORD mic = CVistaKaraoakeFunc::GetInstance()->GetMicHandle();
  if (mic == 0) return FALSE;
  float level = 0;
  if (!CTarnelFunc::s_VistaSetMasterVolumeScalar(mic, FALSE, &level)) return FALSE;
  const int current = static_cast<int>(level * 100);
  if (!set) {
    *volume = current;
    return TRUE;
  }
  if (current == *volume) return TRUE;
  float wanted = static_cast<float>(*volume / 100.0);
  return CTarnelFunc::s_VistaSetMasterVolumeScalar(mic, TRUE, &wanted) ? TRUE : FALSE;
}

int EndpointRecordLineCount() {
  if (!IsOsVistaOrLater()) return 0;
  return ForEachCaptureEndpoint([](int, DWORD) {});
}

int EndpointRecordLineStates(BOOL set, int* states, int count) {
  if (!IsOsVistaOrLater() || states == nullptr) return 0;
  return ForEachCaptureEndpoint([&](int index, DWORD handle) {
    // Lines beyond the caller's block are left alone.
    if (index >= count) return;
    int state = set ? states[index] : 0;
    if (CTarnelFunc::s_VistaSetAudioMonitor(handle, set, &state) && !set) states[index] = state;
  });
}

BOOL EndpointMicIsRecordSource() {
  return IsOsVistaOrLater() ? CVistaKaraoakeFunc::GetInstance()->IsMainDeviceDefault() : FALSE;
}

BOOL EndpointMakeMicTheRecordSource() {
  return IsOsVistaOrLater() ? CVistaKaraoakeFunc::GetInstance()->SetMicDefault() : FALSE;
}

VoipRecordSide Defaults() {
  return {EndpointMicVolume, EndpointRecordLineCount, EndpointRecordLineStates, EndpointMicIsRecordSource,
          EndpointMakeMicTheRecordSource};
}

VoipRecordSide g_recordSide = Defaults();

}  // namespace

void (*g_pfnVoipRefreshMainSmartVolume)() = nullptr;

VoipRecordSide& VoipRecordSideFunctions() { return g_recordSide; }
void ResetVoipRecordSide() { g_recordSide = Defaults(); }

BOOL VoipGetMicArrayEnable(int* on) { return CDriverInstance2::GetInstance()->GetMicrophoneArrayEnable(on); }

BOOL VoipSetMicArrayEnable(int on) { return CDriverInstance2::GetInstance()->SetMicrophoneArrayEnable(on); }

BOOL VoipGetAECEnable(int* on) { return CDriverInstance2::GetInstance()->GetAECEnable(on); }

BOOL VoipSetAECEnable(int on) {
  const BOOL ok = CDriverInstance2::GetInstance()->SetAECEnable(on);
  if (ok) {
    if (auto* main = dynamic_cast<CDevEventNotify*>(AfxGetMainWnd())) main->OnLockControls(on);
  }
  return ok;
}

BOOL VoipTurnOffMicArray() {
  int on = 0;
  if (!VoipGetMicArrayEnable(&on) || on == 0) return FALSE;
  VoipSetMicArrayEnable(0);
  return TRUE;
}

BOOL VoipSyncMicArrayWithRecordSource() {
  int on = 0;
  if (!VoipGetMicArrayEnable(&on) || on == 0) return FALSE;
  const auto ready = VoipRecordSideFunctions().IsMicEchoSourceReady;
  if (ready == nullptr || !ready()) VoipSetMicArrayEnable(0);
  return TRUE;
}
