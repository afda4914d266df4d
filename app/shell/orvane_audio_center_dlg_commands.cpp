// The main window's commands: show, hide and end the application, the About
// box, the application modes, mute, smart volume, the hook switch, the volume
// wheel, the HDMI and analog output selection and the silence player that
// keeps an encoded digital output running.
#include <string>
#include <vector>

#include "app/device/app_mode.h"
#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/device/driver_monitor.h"
#include "app/device/dsp_func_sdk.h"
#include "app/device/registered_messages.h"
#include "app/pages/equalizer/wnd_sound_effect.h"
#include "app/panels/info_dlg.h"
#include "app/panels/setting_container.h"
#include "app/panels/status_panel.h"
#include "app/players/hook_switch_access.h"
#include "app/players/silence_player_dx.h"
#include "app/resources/resource.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/popup_dialogs.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/orvane_audio_center_dlg.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/user_ini.h"

namespace {

BOOL g_exitStarted = FALSE;

constexpr int kEffectTab = 2;

BOOL AnyPopupOpen() { return !CPopupDialogs::GetInstance()->Dialogs().empty(); }

// Writes the key under the CUSTOMER section of the settings file. The two exit paths use it to
// record how the exit began: "1" from the tray menu, "0" for an ordered exit.
void WriteCustomer(const char* key, const char* value) {
  WritePrivateProfileStringA("CUSTOMER", key, value, CAppSettings::GetInstance()->SettingsFile().c_str());
}

// The top-level windows owned, directly or through other windows, by `main`.
struct OwnedWindows {
  // The window whose owner chain is searched for.
  HWND main;
  // Filled in the order EnumWindows reports the windows, one entry for each match.
  std::vector<HWND> found;
};

// EnumWindows callback. It walks each top-level window's owner chain upward, so a window owned by
// a dialog that `main` owns also counts. The break stops at the first match, so a window is added
// once. Returning TRUE keeps the enumeration going over every top-level window.
BOOL CALLBACK CollectOwned(HWND window, LPARAM data) {
  auto* owned = reinterpret_cast<OwnedWindows*>(data);
  for (HWND owner = ::GetWindow(window, GW_OWNER); owner != nullptr; owner = ::GetWindow(owner, GW_OWNER)) {
    if (owner == owned->main) {
      owned->found.push_back(window);
      break;
    }
  }
  return TRUE;
}

}  // namespace

// Only the low word of wParam is the command id, so a menu item, an accelerator and a button with
// the same id reach the same handler. IDOK returns TRUE without calling the base class, so the
// dialog's default OK handling never runs. Ids not listed here go to CSkinDialog.
BOOL COrvaneAudioCenterDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  switch (id) {
    case IDOK:
      return TRUE;
    case kHideCommand:
      OnHide();
      return TRUE;
    case kMinimizeCommand:
      OnMinimize();
      return TRUE;
    case kMuteCommand:
      OnMute();
      return TRUE;
    case kAboutCommand:
    case IDM_ABOUTBOX:
      OnAbout();
      return TRUE;
    case kSmartVolumeCommand:
      OnSmartVolume();
      return TRUE;
    case kMovieCommand:
    // The three consecutive ids from kMovieCommand, plus kHiFiCommand, go to OnAppModeButton. That
    // method turns the id into a mode index by subtracting kMovieCommand, so kMovieCommand + 2
    // becomes mode 2.
    case kMovieCommand + 1:
    case kMovieCommand + 2:
    case kHiFiCommand:
      OnAppModeButton(id);
      return TRUE;
    case kHookCommand:
      OnHookSwitch();
      return TRUE;
    case kRestoreCommand:
      OnStRestore();
      return TRUE;
    case kTrayExitCommand:
      OnTrayExit();
      return TRUE;
    case kOrderedExitCommand:
      OnOrderedExit();
      return TRUE;
    default:
      return CSkinDialog::OnCommand(wParam, lParam);
  }
}

// Escape and the close box only hide the window; the dialog object and its pages stay alive until
// OnStExit.
void COrvaneAudioCenterDlg::OnCancel() { OnHide(); }

// Refused while any popup dialog is listed. Otherwise the main window is hidden together with its
// floating panels.
void COrvaneAudioCenterDlg::OnHide() {
  if (AnyPopupOpen()) return;
  ShowWindow(SW_HIDE);
  HideFloatingPanels();
}

// Refused while a popup is open, like OnHide.
void COrvaneAudioCenterDlg::OnMinimize() {
  if (AnyPopupOpen()) return;
  ShowWindow(SW_MINIMIZE);
}

// If the window is already visible, it is only restored and nothing is refreshed. Otherwise each
// live panel and the current setting page are refreshed before the window is shown, so they appear
// with current values. Then the open modal dialog, or failing that the last popup, is raised above
// the main window.
void COrvaneAudioCenterDlg::OnStRestore() {
  if (IsWindowVisible()) {
    ShowWindow(SW_RESTORE);
    KvLogLine("COrvaneAudioCenterDlg::OnStRestore -- already shown, do nothing \n");
    return;
  }
  for (INT_PTR i = 0; i < m_arrActivePanels.GetSize(); ++i) {
    CActivePanel* panel = m_arrActivePanels[i];
    // Entries may be null or may name destroyed windows; those are skipped rather than refreshed.
    if (panel == nullptr || !::IsWindow(panel->m_hWnd)) continue;
    panel->RefreshPanel();
    panel->ShowWindow(SW_RESTORE);
    panel->Invalidate();
  }
  if (m_pSettingContainer != nullptr) {
    m_pSettingContainer->RefreshCurrentPage();
    // The mixer device list is refreshed only on Vista or later.
    if (IsOsVistaOrLater()) m_pSettingContainer->RefreshMixerDevices();
  }
  ShowWindow(SW_RESTORE);
  if (m_pModalDialog != nullptr && ::IsWindow(m_pModalDialog->m_hWnd)) {
    m_pModalDialog->BringWindowToTop();
  } else {
    const std::vector<CWnd*>& popups = CPopupDialogs::GetInstance()->Dialogs();
    if (!popups.empty() && ::IsWindow(popups.back()->m_hWnd)) popups.back()->BringWindowToTop();
  }
}

// Refused while a popup or another modal dialog is open. m_pModalDialog points at the stack object
// only while DoModal runs. OnStRestore and OnTrayExit reach the dialog through it. It is cleared
// before `about` goes out of scope.
void COrvaneAudioCenterDlg::OnAbout() {
  if (AnyPopupOpen() || m_pModalDialog != nullptr) return;
  CInfoDlg about(this);
  m_pModalDialog = &about;
  about.DoModal();
  m_pModalDialog = nullptr;
}

// An open modal dialog has its loop on the stack below this call, so the exit cannot run now. The
// dialog is sent the popup-close message and ended. The exit is then retried by kDelayedExitTimer,
// whose handler calls OnStExit after the loop has returned.
void COrvaneAudioCenterDlg::OnTrayExit() {
  WriteCustomer("CallTrayIconMenuExit", "1");
  if (m_pModalDialog != nullptr && ::IsWindow(m_pModalDialog->m_hWnd)) {
    m_pModalDialog->SendMessage(kPopupCloseMessage, 0, 0);
    m_pModalDialog->EndDialog(IDCANCEL);
    StartTimerOnce(kDelayedExitTimer, kDelayedExitPeriod);
    return;
  }
  OnStExit();
}

// Exits at once; a modal dialog, if any, is handled by OnStExit's own deferral.
void COrvaneAudioCenterDlg::OnOrderedExit() {
  WriteCustomer("CallTrayIconMenuExit", "0");
  OnStExit();
}

// FALSE when the window was never created or is already destroyed.
BOOL COrvaneAudioCenterDlg::IsUnderModalDialog() const {
  // A modal dialog's loop keeps its owner, this window, disabled.
  return m_hWnd != nullptr && ::IsWindow(m_hWnd) && !::IsWindowEnabled(m_hWnd);
}

// Every top-level window owned, directly or through other windows, by this one is collected. Each
// one that is enabled, visible and has a permanent MFC CDialog object is ended with IDCANCEL.
// Windows with no permanent MFC object give null from FromHandlePermanent and are skipped.
void COrvaneAudioCenterDlg::EndModalDialogs() {
  OwnedWindows owned{m_hWnd, {}};
  ::EnumWindows(CollectOwned, reinterpret_cast<LPARAM>(&owned));
  for (HWND window : owned.found) {
    // The innermost dialog is the enabled one; the ones under it end in turn.
    if (!::IsWindowEnabled(window) || !::IsWindowVisible(window)) continue;
    auto* dialog = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(window));
    if (dialog == nullptr) continue;
    KvLogLine("exit: end modal dialog 0x%p\n", static_cast<void*>(window));
    dialog->EndDialog(IDCANCEL);
  }
}

void COrvaneAudioCenterDlg::OnStExit() {
  // A modal dialog's opener runs under it and still uses the pages the exit
  // frees: the dialogs end first, the exit follows once their loops returned.
  if (!g_exitStarted && IsUnderModalDialog()) {
    KvLogLine("OnStExit deferred, a modal dialog is open\n");
    EndModalDialogs();
    StartTimerOnce(kDelayedExitTimer, kDelayedExitPeriod);
    return;
  }
  // Set before anything is torn down; SelectHdmiOutput, SelectAnalogOutput and the HDMI retry
  // timer stop touching the label once it is set.
  m_bDestroying = TRUE;
  CPopupDialogs::GetInstance()->SetFloatingPanels({});
  // No stale icon in the notification area.
  HWND tray = ::FindWindowA("Shell_TrayWnd", "");
  HWND notify = tray != nullptr ? ::FindWindowExA(tray, nullptr, "TrayNotifyWnd", "") : nullptr;
  if (notify != nullptr) ::InvalidateRect(notify, nullptr, TRUE);
  // A second call, from the delayed-exit timer or a re-entrant close, stops here after the tray
  // refresh. g_exitStarted also turns off the modal deferral above, so a started exit never defers
  // again.
  if (g_exitStarted) {
    KvLogLine("OnStExit already called, return ");
    return;
  }
  g_exitStarted = TRUE;
  KvLogLine("COrvaneAudioCenterDlg::OnStExit \n");
  // Marks the device as removed. WindowProc's registered messages, OnKviNotify, TarnelCallback and
  // OnMixerChange all check this flag and ignore further device events while the window is torn
  // down.
  CDriverMonitor::GetInstance()->SetDriverRemoved();
  // Last first; each one's close takes it off the list.
  std::vector<CWnd*> popups = CPopupDialogs::GetInstance()->Dialogs();
  for (auto it = popups.rbegin(); it != popups.rend(); ++it) {
    if (*it != nullptr && ::IsWindow((*it)->m_hWnd)) (*it)->SendMessage(WM_CLOSE, 0, 0);
  }
  // Drains the queue so the closes just sent, and the messages they post, are handled before the
  // window is destroyed. A WM_QUIT met here is posted again, so the outer message loop still ends.
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  // The window may already be gone after the drained messages, so DestroyWindow is called only if
  // it still exists.
  if (::IsWindow(m_hWnd)) DestroyWindow();
}

// ---- Application modes -------------------------------------------------------------------------

void COrvaneAudioCenterDlg::OnAppModeButton(UINT command) {
  // Pressing the active mode's button again clears the mode to -1; any other button selects its
  // index. For example, with mode 1 active, kMovieCommand + 1 gives next = -1, while kMovieCommand
  // gives next = 0. Only the button of `next` stays checked.
  const int k = static_cast<int>(command - kMovieCommand);
  const int old = m_nAppMode;
  const int next = k == old ? -1 : k;
  m_nAppMode = next;
  for (int mode = 0; mode < 4; ++mode) {
    if (::IsWindow(m_btnModes[mode].m_hWnd)) m_btnModes[mode].SetChecked(mode == next);
  }
  ApplyAppModeChange(old, next);
  if (m_pStatusPanel != nullptr) m_pStatusPanel->SelectAppMode(k, FALSE);
  CDevEventInstance::GetInstance()->NotifyRefreshState(nullptr, 0);
}

// Sets a mode by value rather than by button, so it never toggles. A value IsValidAppMode rejects
// becomes -1, which clears every button.
void COrvaneAudioCenterDlg::SetAppMode(int mode) {
  const int old = m_nAppMode;
  const int next = IsValidAppMode(mode) ? mode : -1;
  m_nAppMode = next;
  for (int k = 0; k < 4; ++k) {
    if (::IsWindow(m_btnModes[k].m_hWnd)) m_btnModes[k].SetChecked(k == next);
  }
  ApplyAppModeChange(old, next);
  // The selector writes the settings file; without it the file is written here.
  if (m_pStatusPanel != nullptr) {
    m_pStatusPanel->SelectAppMode(next, FALSE);
  } else {
    WriteAppMode(next);
  }
}

// A change of mode has three effects. The equalizer page is told, but only if the effect tab's
// page exists. The HiFi LED and the device's HiFi flag follow entering or leaving HiFi. The DDL
// Prologic upmix is off while any mode is active.
void COrvaneAudioCenterDlg::ApplyAppModeChange(int oldMode, int newMode) {
  if (m_pSettingContainer != nullptr) {
    CTabItem* effect = m_pSettingContainer->FindTab(kEffectTab);
    if (effect != nullptr && effect->m_pPage != nullptr) {
      // The equalizer page keeps the user's selection across an application mode.
      if (CWndSoundEffect* page = CWndSoundEffect::GetLivePage()) page->OnAppModeChange(oldMode, newMode);
    }
  }
  // Only a change into or out of HiFi touches the LED and the device. A switch between two other
  // modes leaves both alone.
  if (oldMode == kAppModeHifi || newMode == kAppModeHifi) {
    const int entering = newMode == kAppModeHifi ? 1 : 0;
    BroadcastRegistered(kHiFiLedMessage, entering);
    Device()->SetHifiModeEnable(entering);
  }
  // The upmix value is saved only when coming from no mode. Example: no mode with upmix 2, then
  // mode 0: 2 is saved and upmix is set to 0. Then mode 1: 0 is read and the saved 2 is kept. Then
  // no mode again: 2 is restored. A saved 0 is never written back.
  if (newMode >= 0) {
    int upmix = 0;
    CDSPFuncSDK::GetDDLUpmixPrologic2X(&upmix);
    if (oldMode == -1) m_nSavedUpmix = upmix;
    if (upmix != 0) CDSPFuncSDK::SetDDLUpmixPrologic2X(0);
  } else if (oldMode >= 0 && m_nSavedUpmix != 0) {
    CDSPFuncSDK::SetDDLUpmixPrologic2X(m_nSavedUpmix);
  }
}

// ---- Volume, mute and smart volume --------------------------------------------------------------

void COrvaneAudioCenterDlg::BroadcastMute() { BroadcastRegistered(kMasterMuteMessage, m_nMasterMute); }

// The panel is given the cached volume and mute; nothing is read from the device here.
void COrvaneAudioCenterDlg::ShowMasterVolumeOnPanel() {
  if (m_pStatusPanel != nullptr) m_pStatusPanel->SetMasterVolume(m_nMasterVolume, m_nMasterMute != 0 ? TRUE : FALSE);
}

void COrvaneAudioCenterDlg::InvalidateStatusPanel() {
  if (m_pStatusPanel != nullptr && ::IsWindow(m_pStatusPanel->m_hWnd)) m_pStatusPanel->InvalidateContent(FALSE);
}

// m_bVolumeBusy makes RefreshVolume return early while the mute is being changed, so it cannot
// overwrite the cached values in between. On Vista, the first call with FALSE reads the mute and
// the call with TRUE writes its inverse. The cache, button, broadcast and wheel image change only
// when the write is counted as done. Without Vista and without an open mixer, nothing changes.
void COrvaneAudioCenterDlg::OnMute() {
  m_bVolumeBusy = TRUE;
  BOOL written = FALSE;
  int mute = m_nMasterMute;
  if (IsOsVistaOrLater()) {
    int current = 0;
    if (CDSPFuncSDK::SetXVistaMasterMute(FALSE, &current)) {
      mute = current != 0 ? 0 : 1;
      written = CDSPFuncSDK::SetXVistaMasterMute(TRUE, &mute);
    }
  } else if (m_bMixerOpen) {
    int current = 0;
    Device()->KVSUP_W_GetMasterMute(&current);
    mute = current != 0 ? 0 : 1;
    Device()->KVSUP_W_SetMasterMute(mute);
    written = TRUE;  // the mixer's answer is not looked at
  }
  if (written) {
    m_nMasterMute = mute;
    ShowMasterVolumeOnPanel();
    m_btnMute.SetChecked(mute != 0);
    BroadcastMute();
    ChooseWheelImage();
  }
  m_bVolumeBusy = FALSE;
  if (IsOsVistaOrLater()) InvalidateStatusPanel();
}

// Skipped while OnMute is running. On Vista, each value is replaced only if its read succeeds, and
// the balance is not read, so m_nMasterBalance keeps its last value. Without Vista, a closed mixer
// returns before any control is touched.
void COrvaneAudioCenterDlg::RefreshVolume() {
  if (m_bVolumeBusy) return;
  const int oldMute = m_nMasterMute;
  if (IsOsVistaOrLater()) {
    int volume = 0, mute = 0;
    if (CDSPFuncSDK::SetXVistaMasterVolume(FALSE, &volume)) m_nMasterVolume = volume;
    if (CDSPFuncSDK::SetXVistaMasterMute(FALSE, &mute)) m_nMasterMute = mute;
  } else {
    if (!m_bMixerOpen) return;
    Device()->KVSUP_W_GetMasterVolume(&m_nMasterVolume, &m_nMasterBalance);
    Device()->KVSUP_W_GetMasterMute(&m_nMasterMute);
  }
  ShowMasterVolumeOnPanel();
  m_volumeWheel.SetPos(m_nMasterVolume);
  m_balanceSet.SetPos(m_nMasterBalance);
  InvalidateStatusPanel();
  // The mute button, broadcast and wheel image are updated only when the mute actually changed.
  if (m_nMasterMute != oldMute) {
    m_btnMute.SetChecked(m_nMasterMute != 0);
    BroadcastMute();
    ChooseWheelImage();
  }
}

// wParam carries the moving slider's address, which is compared with the wheel and the balance
// slider; any other slider is ignored. On Vista the balance is ignored and the wheel is written
// only when it differs from the endpoint's volume.
void COrvaneAudioCenterDlg::OnWheelOrBalance(WPARAM slider) {
  CMySlider* wheel = &m_volumeWheel;
  CMySlider* balance = &m_balanceSet.GetSlider();
  const bool isWheel = slider == reinterpret_cast<WPARAM>(wheel);
  const bool isBalance = slider == reinterpret_cast<WPARAM>(balance);
  if (!isWheel && !isBalance) return;
  if (IsOsVistaOrLater()) {
    if (!isWheel) return;
    int volume = 0;
    CDSPFuncSDK::SetXVistaMasterVolume(FALSE, &volume);
    int pos = wheel->GetPos();
    // Stored only once set: a refused set must not show a volume the endpoint does not have.
    if (pos != volume && CDSPFuncSDK::SetXVistaMasterVolume(TRUE, &pos)) {
      m_nMasterVolume = pos;
      ShowMasterVolumeOnPanel();
      InvalidateStatusPanel();
    }
    return;
  }
  // Without Vista, a wheel move is cached and shown before the mixer is set, using the cached
  // balance. A balance move is always cached, but it is written, with the mixer's current volume,
  // only when it differs.
  if (!m_bMixerOpen) return;
  int volume = 0, balanceValue = 0;
  Device()->KVSUP_W_GetMasterVolume(&volume, &balanceValue);
  if (isWheel) {
    if (wheel->GetPos() != volume) {
      m_nMasterVolume = wheel->GetPos();
      ShowMasterVolumeOnPanel();
      Device()->KVSUP_W_SetMasterVolume(m_nMasterVolume, m_nMasterBalance);
    }
  } else {
    m_nMasterBalance = balance->GetPos();
    if (m_nMasterBalance != balanceValue) Device()->KVSUP_W_SetMasterVolume(volume, m_nMasterBalance);
  }
}

// Reads the device's smart-volume state and writes its inverse. The cache, button, panel and wheel
// image change only if both calls succeed, so a failed read or write leaves the UI as it was.
void COrvaneAudioCenterDlg::OnSmartVolume() {
  int state = 0;
  if (!Device()->KVSUP_W_GetSmartVolumeEnable(&state)) return;
  const int next = state != 0 ? 0 : 1;
  if (!Device()->KVSUP_W_SetSmartVolumeEnable(next)) return;
  m_bSmartVolume = next;
  m_btnSmartVolume.SetChecked(m_bSmartVolume);
  if (m_pStatusPanel != nullptr) m_pStatusPanel->SetSmartVolumeOn(m_bSmartVolume);
  ChooseWheelImage();
}

// Brings the button and the panel in line with the device; nothing changes if the read fails.
void COrvaneAudioCenterDlg::RefreshSmartVolume() {
  int state = 0;
  if (!Device()->KVSUP_W_GetSmartVolumeEnable(&state)) return;
  m_bSmartVolume = state != 0;
  m_btnSmartVolume.SetChecked(m_bSmartVolume);
  if (m_pStatusPanel != nullptr) m_pStatusPanel->SetSmartVolumeOn(m_bSmartVolume);
  ChooseWheelImage();
}

// ---- The hook switch ---------------------------------------------------------------------------

void COrvaneAudioCenterDlg::StartHookMonitor(const std::string& programPath) {
  // The program by its exact path, and a quoted command line: a path with
  // spaces cannot start another program.
  std::string commandLine = "\"" + programPath + "\"";
  // The child is started with its window hidden.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  // No handles are inherited. Both handles are closed at once, so the process is neither waited on
  // nor tracked afterwards.
  if (!::CreateProcessA(programPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return;  // missing: the hook switch is still set
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

// Does nothing when a window titled kHookMonitorTitle already exists. The path is built from the
// Windows directory. A length of 0 (failed call) or MAX_PATH or more (the name did not fit) stops
// here.
void COrvaneAudioCenterDlg::EnsureHookMonitor() {
  if (::FindWindowA(nullptr, kHookMonitorTitle) != nullptr) return;
  char windows[MAX_PATH] = {};
  const UINT length = ::GetWindowsDirectoryA(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  StartHookMonitor(std::string(windows) + "\\system\\Hookwarden.exe");
}

// The next state is the inverse of the button, not of the device. The monitor is started before
// switching on. On a failed write, the button and the listeners are left unchanged.
void COrvaneAudioCenterDlg::OnHookSwitch() {
  if (!m_bHookSupported) return;
  const BOOL next = !m_btnHook.IsActive();
  if (next) EnsureHookMonitor();
  DWORD value = next ? 1 : 0;
  const BOOL result = AccessHookSwitch(TRUE, &value);
  KvLogLine("SetHookEnable set(%d), return (%d) \n", next, result);
  if (!result) return;
  CDevEventInstance::GetInstance()->NotifyHookSwitchChange(next);
  m_btnHook.SetChecked(next);
}

// Returns the read's result, not the result of switching on. Nothing is changed when the read
// fails or the switch is already on.
BOOL COrvaneAudioCenterDlg::SyncHookEnable() {
  if (!m_bHookSupported) return FALSE;
  DWORD state = 0;
  const BOOL result = AccessHookSwitch(FALSE, &state);
  KvLogLine("SetHookEnable get (%d), return (%d) \n", static_cast<int>(state), result);
  if (result && state == 0) {
    // The button may still show it on (switched off elsewhere): a toggle from
    // the button's state would switch it off again, so it is switched on
    // whatever the button shows.
    m_btnHook.SetChecked(FALSE);
    OnHookSwitch();
  }
  return result;
}

// ---- HDMI and analog output --------------------------------------------------------------------

void COrvaneAudioCenterDlg::SelectHdmiOutput() {
  KvLogLine("begin select HDMI\n");
  int on = 0;
  m_hdmiLabel.GetHDMIOutput(&on);
  KvLogLine("HDMI enable(%d)\n", on);
  if (on) return;
  KvLogLine("begin set HDMI off -> on \n");
  if (!CheckHDMIAttached(TRUE)) {
    KvLogLine("HDMI not attached, return false\n");
    return;
  }
  if (CheckHDMIStreaming(TRUE)) {
    KvLogLine("CheckHDMIStreaming\ttrue, return false\n");
    return;
  }
  if (m_bDestroying) return;
  m_hdmiLabel.SetHDMIOutput(1);
  InvalidateRect(m_hdmiLabel.GetRect());
  CWnd* page = m_pSettingContainer != nullptr ? m_pSettingContainer->GetMainSettingPage() : nullptr;
  if (page != nullptr && ::IsWindow(page->m_hWnd)) page->PostMessage(WM_HDMI_OUTPUT_CHANGED, 0, 0);
}

// Mirrors SelectHdmiOutput for a switch from on to off. It does not check whether HDMI is
// attached, only whether it is streaming.
void COrvaneAudioCenterDlg::SelectAnalogOutput() {
  int on = 0;
  m_hdmiLabel.GetHDMIOutput(&on);
  if (!on) return;
  if (CheckHDMIStreaming(FALSE)) {
    KvLogLine("CheckHDMIStreaming\ttrue, return false\n");
    return;
  }
  if (m_bDestroying) return;
  m_hdmiLabel.SetHDMIOutput(0);
  InvalidateRect(m_hdmiLabel.GetRect());
  CWnd* page = m_pSettingContainer != nullptr ? m_pSettingContainer->GetMainSettingPage() : nullptr;
  if (page != nullptr && ::IsWindow(page->m_hWnd)) page->PostMessage(WM_HDMI_OUTPUT_CHANGED, 0, 0);
}

// ---- The silence player ------------------------------------------------------------------------

void COrvaneAudioCenterDlg::OnSilencePlayer(WPARAM encoded) {
  if (!m_bPlaySilence) return;
  if (encoded == 1) {
    if (m_pSilencePlayer == nullptr) {
      KvLogLine("CREATE m_pSilencePlayer\n");
      m_pSilencePlayer = new CSilencePlayerDx;
      if (m_pSilencePlayer->Create(m_hWnd)) m_pSilencePlayer->Play();
    } else {
      StartTimerOnce(kSilenceCheckTimer, kSilenceCheckPeriod);
    }
  } else if (encoded == 0 && m_pSilencePlayer != nullptr) {
    KvLogLine("DELETE pSilencePlayer\n");
    m_pSilencePlayer->Stop();
    delete m_pSilencePlayer;
    m_pSilencePlayer = nullptr;
  }
}

// A player that is still playing is kept. One that stopped is deleted, and the encoder is notified
// with this window's handle.
void COrvaneAudioCenterDlg::OnSilenceCheckTimer() {
  if (m_pSilencePlayer == nullptr || m_pSilencePlayer->IsPlaying()) return;
  m_pSilencePlayer->Stop();
  delete m_pSilencePlayer;
  m_pSilencePlayer = nullptr;
  CDSPFuncSDK::NotifySpdifEncoder(m_hWnd);
}
