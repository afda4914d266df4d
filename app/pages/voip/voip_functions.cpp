// The VoIP switches through the SDK wrapper, and the record side: the
// application's record-side support.
#include "app/pages/voip/voip_functions.h"

#include <afxwin.h>

#include <vector>

#include "app/device/dev_event_notify.h"
#include "app/device/driver_instance2.h"
#include "app/device/mixer_support.h"

namespace {

// The record side is the application's CMixerSupport: the wave mixer before
// Vista, the device's capture endpoints from Vista on.
CMixerSupport* Support() { return CMixerSupport::GetInstance(); }

}  // namespace

BOOL VoipMicVolume(BOOL set, int* volume) { return Support()->SetXMicVolume(set, volume); }

int VoipRecordLineCount() { return Support()->GetRecordLineCount(); }

// The caller's block of `count` states against the support's lines: lines
// beyond the block keep their state, entries beyond the lines are left.
int VoipRecordLineStates(BOOL set, int* states, int count) {
  const int lines = Support()->GetRecordLineCount();
  if (states == nullptr || count <= 0 || lines <= 0) return lines;
  std::vector<int> all(static_cast<size_t>(lines), 0);
  Support()->GetRecordMonitorState();
  Support()->SetXRecordLineStates(FALSE, all.data());
  const int shared = count < lines ? count : lines;
  if (set) {
    for (int i = 0; i < shared; ++i) all[static_cast<size_t>(i)] = states[i];
    Support()->SetXRecordLineStates(TRUE, all.data());
  } else {
    for (int i = 0; i < shared; ++i) states[i] = all[static_cast<size_t>(i)];
  }
  return lines;
}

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

BOOL VoipSyncMicArrayWithRecordSource(BOOL (*micIsRecordSource)()) {
  int on = 0;
  if (!VoipGetMicArrayEnable(&on) || on == 0) return FALSE;
  if (!micIsRecordSource()) VoipSetMicArrayEnable(0);
  return TRUE;
}
