// The focus timer and the notices of primary buffers.
#include "hook/focus_notices.h"

#include <dsound.h>

#include "hook/divo_control.h"
#include "hook/divo_discovery.h"
#include "hook/hook_log.h"
#include "hook/hook_requests.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound.h"
#include "hook/my_direct_sound_buffer.h"
#include "hook/voip_capture.h"

namespace {

constexpr UINT kFocusPeriodMs = 100;

bool ForegroundIsThisProcess() {
  HWND window = GetForegroundWindow();
  DWORD process = 0;
  if (window != nullptr) GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

void NotifyPrimary(myDirectSound* ds, void* context) {
  myDirectSoundBuffer* primary = ds->Primary();
  if (primary == nullptr || !primary->Control().HasConnection()) return;
  NotifyCadrelleOn(primary->Control(), ds->LinkId(), *static_cast<ULONG*>(context));
}

}  // namespace

HRESULT NotifyCadrelleOn(CDivoControl& control, const ULONG* linkId, ULONG value) {
  if (!control.HasConnection()) {
    HookLog("[FOC] NotifyCadrelle() called with pDivo == NULL!\n");
    return E_INVALIDARG;
  }
  hookreq::NoticeRequest notice{hookreq::kFocusNotice, hookreq::kSet, 16, hookreq::kNoticeSelector, value,
                                {linkId != nullptr ? linkId[0] : 0, linkId != nullptr ? linkId[1] : 0}};
  HRESULT hr = control.Request(&notice, sizeof(notice), false);
  if (hr == S_FALSE) hr = E_INVALIDARG;
  HookLog("[FOC] NotifyCadrelle(%d) using Divo returned 0x%X\n", static_cast<int>(value), static_cast<unsigned>(hr));
  return hr;
}

UINT_PTR StartFocusTimer(DWORD bufferFlags) {
  if ((bufferFlags & DSBCAPS_CTRL3D) == 0 || HookSettings.IsRmaa || HookSettings.VoIPApp) return 0;
  return SetTimer(nullptr, 0, kFocusPeriodMs, &FocusTimerProc);
}

void CALLBACK FocusTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  const bool focused = ForegroundIsThisProcess();
  EnterWrapperLock();
  if (focused != HookSettings.HasFocus) {
    HookLog("[FOC] Focus changed... (%d)\n", focused ? 1 : 0);
    HookSettings.HasFocus = focused;
    ULONG value = focused ? hookreq::kNoticeFocused : hookreq::kNoticeStopped;
    ForEachDirectSound(&NotifyPrimary, &value);
  }
  LeaveWrapperLock();
}

void PrimaryBufferDestroyed(UINT_PTR focusTimer, CDivoControl& control, const ULONG* linkId) {
  if (focusTimer != 0) KillTimer(nullptr, focusTimer);
  NotifyCadrelleOn(control, linkId, hookreq::kNoticeStopped);
  EnterWrapperLock();
  HookSettings.HasFocus = false;
  LeaveWrapperLock();
}
