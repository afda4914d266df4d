// The main window's messages and device events: registered messages of other
// copies and programs, the device library's notifications, the endpoint
// library's callbacks (volume changes throttled), mixer changes, device
// removal, power and session events, its timers and its listener slots.
#include <dbt.h>
#include <memoryapi.h>
#include <mmsystem.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>

#include "app/device/app_mode.h"
#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/device/driver_monitor.h"
#include "app/device/dsp_func_sdk.h"
#include "app/device/kvi_driver_func.h"
#include "app/device/mixer_support.h"
#include "app/device/registered_messages.h"
#include "app/device/tarnel_func.h"
#include "app/device/vista_karaoake_func.h"
#include "app/pages/cadrelle/wnd_cadrelle.h"
#include "app/panels/setting_container.h"
#include "app/panels/status_panel.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/music_handler.h"
#include "app/shell/common/product_table.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/orvane_audio_center_dlg.h"

namespace {

// Timer handles and the volume-callback throttle: one main window per process.
UINT_PTR g_timers[5] = {};
// Parallel to g_timers: g_timers[i] holds SetTimer's result for kTimerIds[i], and zero means the
// timer is not running.
constexpr UINT_PTR kTimerIds[5] = {COrvaneAudioCenterDlg::kShowMainWndTimer,
                                   COrvaneAudioCenterDlg::kVolChangeMonitorTimer,
                                   COrvaneAudioCenterDlg::kHdmiRetryTimer, COrvaneAudioCenterDlg::kSilenceCheckTimer,
                                   COrvaneAudioCenterDlg::kDelayedExitTimer};
// TRUE while a volume-callback throttle window is open; g_volChangeStart holds the tick count at
// which it opened.
BOOL g_volChangePending = FALSE;
DWORD g_volChangeStart = 0;
// Set when a volume callback was swallowed by the throttle. The kVolChangeMonitorTimer handler
// then sends one delayed notification for it and clears the flag.
BOOL g_hasVolChange_not_response = FALSE;

// The endpoint's GUID the library's callback message points at. Any program
// can post the message with any address, so the record is read only through
// a checked copy: an address that is not a readable GUID of this process
// drops the message.
bool ReadCallbackGuid(LPARAM data, DWORD words[4]) {
  // A zero lParam is accepted without reading anything. The caller's zeroed words are passed on
  // unchanged.
  if (data == 0) return true;
  // An address not aligned for DWORD is rejected before any read.
  if (data % alignof(DWORD) != 0) return false;
  SIZE_T read = 0;
  // Reading the address through ReadProcessMemory makes a bad address fail the call instead of
  // faulting. A partial read also counts as failure.
  return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<LPCVOID>(data), words, 4 * sizeof(DWORD), &read) &&
         read == 4 * sizeof(DWORD);
}

// WM_POWERBROADCAST's events.
constexpr WPARAM kPowerQuerySuspend = 0, kPowerSuspend = 4, kPowerResume = 7;
// Callback type codes that TarnelCallback and OnCallbackVistaMixer branch on.
constexpr UINT kEndpointInputChange = 1;
constexpr UINT kEndpointDefaultChange = 2;
constexpr UINT kEndpointRemoved = 3;
constexpr UINT kEndpointVolume = 4097;
constexpr UINT kEndpointRecordChange = 4098;
// The item index passed to s_VistaQueryAudioDeviceInfo to get the main speaker's GUID.
constexpr int kEndpointGuidItem = 32;
constexpr DWORD kRecordCheckGap = 2000;  // ms between record-source checks
// The product code for which OnChangSpk clears the status panel's mode when no mode is selected.
constexpr int kProductTresk = 202;

// A linear lookup in kTimerIds. An unknown id gives null, so StartTimerOnce and StopTimer ignore
// it.
UINT_PTR* TimerSlot(UINT_PTR id) {
  for (int i = 0; i < 5; ++i) {
    if (kTimerIds[i] == id) return &g_timers[i];
  }
  return nullptr;
}

struct RegisteredMessages {
  UINT mainWndShow, hiFiNotify, dolbyHeadphoneToUi;
};
// The three names are registered on the first call only (a function-local static) and reused after
// that.
const RegisteredMessages& Registered() {
  static const RegisteredMessages messages = {RegisteredMessage(kShowMainWindowMessage),
                                              RegisteredMessage(kHiFiMessage),
                                              RegisteredMessage(kHeadphoneToUiMessage)};
  return messages;
}

BOOL DriverRemoved() { return CDriverMonitor::GetInstance()->IsDriverRemoved(); }
CDevEventInstance* Events() { return CDevEventInstance::GetInstance(); }

// The sixteen bytes are copied in order. So the second word's low half becomes Data2 and its high
// half Data3 on a little-endian machine, and the last two words fill Data4.
GUID GuidOf(DWORD data1, DWORD data23, DWORD data4Low, DWORD data4High) {
  const DWORD words[4] = {data1, data23, data4Low, data4High};
  GUID guid;
  std::memcpy(&guid, words, sizeof guid);
  return guid;
}

// Only the first four characters are compared, ignoring case. For example, "1a2b" matches
// "1A2BCD". Shorter strings are compared whole.
BOOL SameIdPrefix(const CString& a, const CString& b) {
  return a.Left(4).CompareNoCase(b.Left(4)) == 0 ? TRUE : FALSE;
}

}  // namespace

// Does nothing while the timer runs, so a repeated request never pushes back its deadline. If
// SetTimer fails it returns 0, which leaves the slot free, so the next call tries again.
void COrvaneAudioCenterDlg::StartTimerOnce(UINT_PTR id, UINT period) {
  UINT_PTR* slot = TimerSlot(id);
  if (slot == nullptr || *slot != 0) return;
  *slot = SetTimer(id, period, nullptr);
}

// Kills the timer and frees its slot. Handlers of one-shot timers call this first so that
// StartTimerOnce can arm them again.
void COrvaneAudioCenterDlg::StopTimer(UINT_PTR id) {
  UINT_PTR* slot = TimerSlot(id);
  if (slot == nullptr || *slot == 0) return;
  KillTimer(id);
  *slot = 0;
}

// Registered messages are checked first. A show request clears the shared show flag, so
// kShowMainWndTimer does not restore the window a second time, and restores it through the restore
// command. A HiFi notice toggles HiFi as if its button were pressed. The headphone status is
// forwarded to the main setting page and then falls through to the switch below.
LRESULT COrvaneAudioCenterDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const RegisteredMessages& registered = Registered();
  if (IsRegisteredMessage(message, registered.mainWndShow)) {
    KvLogLine("message == UsrMsg_MainWndShow \n");
    if (DriverRemoved()) {
      KvLogLine("UsrMsg_MainWndShow, DriverRemoveComplete \n");
      return 0;
    }
    WriteShowMainDlg(0);
    SendMessage(WM_COMMAND, kRestoreCommand, 0);
    return 1;
  }
  if (IsRegisteredMessage(message, registered.hiFiNotify)) {
    KvLogLine("message == HiFi_NotifyMsg \n");
    if (DriverRemoved()) {
      KvLogLine("HiFi_NotifyMsg, DriverRemoveComplete \n");
      return 0;
    }
    OnAppModeButton(kHiFiCommand);
    return CSkinDialog::WindowProc(message, wParam, lParam);
  }
  if (IsRegisteredMessage(message, registered.dolbyHeadphoneToUi)) {
    KvLogLine("COrvaneAudioCenterDlg  Reveive message UserMsgDolbyHeadphone_Get, post to CWndMainSetting \n");
    CWnd* page = m_pSettingContainer != nullptr ? m_pSettingContainer->GetMainSettingPage() : nullptr;
    if (page != nullptr && ::IsWindow(page->m_hWnd)) page->PostMessage(WM_UPDATE_DH_STATUS, wParam, lParam);
  }

  switch (message) {
    case WM_SIZE:
      // A maximize is handled as a restore, and the base class is not called for it.
      if (wParam == SIZE_MAXIMIZED) {
        OnStRestore();
        return 0;
      }
      break;
    // The record-monitor state and the music settings are saved before the base class answers.
    // Listeners hear of the session end only if the answer is nonzero.
    case WM_QUERYENDSESSION: {
      KvLogLine("WM_QUERYENDSESSION \n");
      CMixerSupport::GetInstance()->Vista_Suspend_writeToIni_RecMonitorStatus();
      CMusicHandler::GetInstance()->Save();
      const LRESULT result = CSkinDialog::WindowProc(message, wParam, lParam);
      if (result != 0) Events()->NotifyAppEndSession();
      return result;
    }
    case WM_SETTINGCHANGE:
      if (m_pStatusPanel != nullptr) {
        CRect window;
        GetWindowRect(&window);
        // Panels follow the main window from last to first. They are left where they are while the
        // window sits at or beyond the screen's top-left, as a minimized window's position does.
        if (window.left >= 1 && window.top >= 1) {
          for (INT_PTR i = m_arrActivePanels.GetSize() - 1; i >= 0; --i) m_arrActivePanels[i]->FollowOwner(window);
        }
      }
      break;
    case WM_COMMAND:
      // Nine command ids starting at kFirstCommand are forwarded to the setting container. They
      // still reach the base class afterwards.
      if (wParam >= CSettingContainer::kFirstCommand && wParam < CSettingContainer::kFirstCommand + 9 &&
          m_pSettingContainer != nullptr) {
        m_pSettingContainer->OnCommand(static_cast<UINT>(wParam));
      }
      break;
    case WM_TIMER:
      // A TRUE result means the timer was consumed (the delayed exit, or the HDMI retry after the
      // exit began), and the base class is skipped.
      if (OnTimerMessage(wParam)) return 0;
      break;
    case WM_POWERBROADCAST:
      if (wParam == kPowerQuerySuspend || wParam == kPowerSuspend) {
        KvLogLine("WM_POWERBROADCAST  suspend, wParam(0x%4x) \n", static_cast<unsigned>(wParam));
        CMusicHandler::GetInstance()->Save();
      } else if (wParam == kPowerResume) {
        KvLogLine("WM_POWERBROADCAST  wake up, wParam(0x%4x) \n", static_cast<unsigned>(wParam));
      }
      break;
    case WM_DEVICECHANGE:
      // A removal of our device ends the program and the message is not passed on.
      if (CheckDeviceRemoval(wParam, lParam)) return 0;
      break;
    case MM_MIXM_LINE_CHANGE:
    case MM_MIXM_CONTROL_CHANGE:
      OnMixerChange();
      break;
    case WM_UPDATE_DH_STATUS: {
      KvLogLine("COrvaneAudioCenterDlg  Reveive message WM_UPDATE_DH_STATUS, post to CWndMainSetting \n");
      CWnd* page = m_pSettingContainer != nullptr ? m_pSettingContainer->GetMainSettingPage() : nullptr;
      if (page != nullptr && ::IsWindow(page->m_hWnd)) page->PostMessage(WM_UPDATE_DH_STATUS, wParam, lParam);
      break;
    }
    case WM_MYSLIDER_POSCHANGING:
      OnWheelOrBalance(wParam);
      break;
    case WM_SILENCE_PLAYER:
      OnSilencePlayer(wParam);
      break;
    case WM_KVI_NOTIFY:
      OnKviNotify(wParam, lParam);
      break;
    case WM_CALLBACK_MSG: {
      DWORD words[4] = {};
      if (ReadCallbackGuid(lParam, words)) {
        TarnelCallback(static_cast<UINT>(wParam), words[0], words[1], words[2], words[3]);
      } else {
        KvLogLine("WM_CALLBACK_MSG with no record at %p: dropped \n", reinterpret_cast<void*>(lParam));
      }
      break;
    }
    default:
      break;
  }
  return CSkinDialog::WindowProc(message, wParam, lParam);
}

// Every code is ignored once the driver is marked removed. The converter flag is stored before
// listeners are told, so OnConverterChange reads the new value.
LRESULT COrvaneAudioCenterDlg::OnKviNotify(WPARAM code, LPARAM value) {
  if (DriverRemoved()) {
    KvLogLine("WM_KVI_NOTIFY, DriverRemoveComplete \n");
    return 0;
  }
  KvLogLine("WM_KVI_NOTIFY %4x %4x\n", static_cast<unsigned>(code), static_cast<unsigned>(value));
  switch (code) {
    case KV_NOTIFY_DRIVER_EVENT:
      Events()->NotifyInputChange();
      break;
    case KV_NOTIFY_CONVERTER:
      CAppSettings::GetInstance()->SetConverterFlag(1);
      Events()->NotifyConverterChange();
      break;
    case KV_NOTIFY_CONVERTER_OFF:
      CAppSettings::GetInstance()->SetConverterFlag(0);
      Events()->NotifyConverterChange();
      break;
    case KV_NOTIFY_SPEAKER_DATA:
      Events()->NotifyChangSpk();
      break;
    default:
      break;
  }
  return 0;
}

// kShowMainWndTimer runs repeatedly and restores the window whenever the shared show flag is set,
// clearing it first. kVolChangeMonitorTimer also runs repeatedly and sends the one delayed volume
// notification. kHdmiRetryTimer re-arms itself while the label exists and HDMI is not attached,
// forcing the label off on each try. The delayed exit returns TRUE because the window may be
// destroyed.
BOOL COrvaneAudioCenterDlg::OnTimerMessage(UINT_PTR id) {
  switch (id) {
    case kShowMainWndTimer:
      if (ReadShowMainDlg() != 0) {
        WriteShowMainDlg(0);
        if (!DriverRemoved()) {
          KvLogLine("ID_TIMER_ShowMainWnd, not  DriverRemoveComplete \n");
          OnStRestore();
        } else {
          KvLogLine("ID_TIMER_ShowMainWnd, DriverRemoveComplete \n");
        }
      }
      return FALSE;
    case kVolChangeMonitorTimer:
      if (g_hasVolChange_not_response) {
        g_hasVolChange_not_response = FALSE;
        KvLogLine(
            "ID_TIMER_VistaVolChangeMonitor , g_hasVolChange_not_response\tis true, do the last volume change "
            "callback response");
        // An empty GUID is enough here; OnCallbackVistaMixer does not look at it for volume
        // callbacks.
        Events()->NotifyCallbackVistaMixer(kEndpointVolume, GUID{});
      }
      return FALSE;
    case kHdmiRetryTimer:
      StopTimer(kHdmiRetryTimer);
      if (m_bDestroying) return TRUE;
      if (m_bHdmiLabelCreated && !CheckHDMIAttached(FALSE)) {
        m_hdmiLabel.SetHDMIOutput(0);
        StartTimerOnce(kHdmiRetryTimer, kHdmiRetryPeriod);
      }
      return FALSE;
    case kSilenceCheckTimer:
      StopTimer(kSilenceCheckTimer);
      OnSilenceCheckTimer();
      return FALSE;
    case kDelayedExitTimer:
      StopTimer(kDelayedExitTimer);
      OnStExit();
      return TRUE;
    default:
      return FALSE;
  }
}

// The callback is ignored after the callbacks were released or the driver was marked removed. A
// removal callback only marks the driver removed. An input change is passed on only when it names
// the main speaker's endpoint. Volume callbacks are throttled, and every other type goes straight
// to the listeners.
LRESULT COrvaneAudioCenterDlg::TarnelCallback(UINT type, DWORD data1, DWORD data23, DWORD data4Low,
                                              DWORD data4High) {
  const GUID endpoint = GuidOf(data1, data23, data4Low, data4High);
  KvLogLine("TarnelCallback, uMsg(%4x),guid(%s) \n", type,
            CTarnelFunc::FormatGuid(data1, data23, data4Low, data4High).c_str());
  if (m_bCallbackReleased) {
    KvLogLine("isDevicePlugin false, DriverRemoveComplete \n");
    return 0;
  }
  if (DriverRemoved()) {
    KvLogLine("TarnelCallback, DriverRemoveComplete \n");
    return 0;
  }
  if (type == kEndpointRemoved) {
    CDriverMonitor::GetInstance()->SetDriverRemoved();
    KvLogLine("CMixerPage::OnCallbackVistaMixer, reveive MSG_CALLBACK_HANDLE_DEVICE_REMOVED \n");
    return 0;
  }
  if (type == kEndpointInputChange) {
    const DWORD speaker = CTarnelFunc::GetMainSpeakerHandle();
    if (speaker == 0) return 0;
    // The SPDIF encoder is notified for every input change once a main speaker exists, whether or
    // not the GUID matches.
    CDSPFuncSDK::NotifySpdifEncoder(nullptr);
    GUID main = {};
    if (CTarnelFunc::s_VistaQueryAudioDeviceInfo(speaker, kEndpointGuidItem, &main) &&
        IsEqualGUID(main, endpoint)) {
      Events()->NotifyInputChange();
      return 1;
    }
    KvLogLine("input change not for Dev2786Main \n");
    return 0;
  }
  // The first volume callback opens a window of kVolumeThrottleMs and is itself swallowed, since 0
  // elapsed is within it. With W = kVolumeThrottleMs, callbacks at T and T + W/2 are swallowed,
  // and one at T + W + 1 is passed on and closes the window. Unsigned subtraction keeps this right
  // across a GetTickCount wrap.
  if (type == kEndpointVolume) {
    if (!g_volChangePending) {
      g_volChangePending = TRUE;
      g_volChangeStart = ::GetTickCount();
      KvLogLine("start Timer ID_TIMER_VistaVolChange\n");
    }
    if (::GetTickCount() - g_volChangeStart <= kVolumeThrottleMs) {
      g_hasVolChange_not_response = TRUE;
      return 1;
    }
    g_hasVolChange_not_response = FALSE;
    g_volChangePending = FALSE;
    KvLogLine("Timer ID_TIMER_VistaVolChange done\n");
  }
  Events()->NotifyCallbackVistaMixer(static_cast<int>(type), endpoint);
  return 1;
}

// Listeners always hear of the change; everything after that runs only before Vista. The record
// source is compared with the saved one. A change made without the microphone refreshes the state
// and turns the effects off. The saved source is then updated on every successful read.
void COrvaneAudioCenterDlg::OnMixerChange() {
  Events()->NotifyMixerControlChange();
  if (IsOsVistaOrLater()) return;
  if (DriverRemoved()) {
    KvLogLine("MM_MIXM_CONTROL_CHANGE, DriverRemoveComplete \n");
    return;
  }
  RefreshVolume();
  CMixerSupport* mixer = CMixerSupport::GetInstance();
  if (mixer->GetRecordMonitorState()) Events()->NotifyRefreshState(nullptr, 0);
  int current = -1;
  if (mixer->GetRecordSourceIndex(&current)) {
    int saved = -1;
    BOOL mic = FALSE;
    mixer->SetXSavedRecordSource(&saved, FALSE);
    mixer->SetXRecordSourceMic(FALSE, &mic);
    if (!mic && current >= 0 && saved >= 0 && current != saved) {
      Events()->NotifyRefreshState(nullptr, 0);
      TurnOffCadrelleEffects();
    }
    mixer->SetXSavedRecordSource(&current, TRUE);
  }
}

// The header's type and size are checked before it is cast. The name is copied no further than the
// record's end, then upper-cased with '#' turned into '&', so "a#b" becomes "A&B". Both ids must
// parse. The device matches when the first four characters of both the vendor and the product ids
// agree.
BOOL IsDeviceChangeForInstance(const DEV_BROADCAST_HDR* header, const char* instanceId) {
  if (header == nullptr || instanceId == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)) {
    return FALSE;
  }
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
  // The name runs to the end of the record; never past it.
  const size_t nameRoom = header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  std::string name(record->dbcc_name, strnlen(record->dbcc_name, nameRoom));
  // Upper case; the interface name separates its parts with '#', the id parser wants '&'.
  for (char& c : name) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c == '#') c = '&';
  }
  CString eventVid, eventPid, ourVid, ourPid;
  if (!CDSPFuncSDK::ParseHardwareId(name.c_str(), eventVid, eventPid)) return FALSE;
  if (!CDSPFuncSDK::ParseHardwareId(instanceId, ourVid, ourPid)) return FALSE;
  return SameIdPrefix(eventVid, ourVid) && SameIdPrefix(eventPid, ourPid);
}

// The last byte is set to zero, so the instance id stays terminated whatever the driver wrote.
BOOL COrvaneAudioCenterDlg::IsEventForOurDevice(LPARAM data) {
  char instance[1024] = {};
  if (!CDriverInstance2::GetInstance()->KVSUP_W_GetInstanceId(instance)) return FALSE;
  instance[sizeof instance - 1] = '\0';
  return IsDeviceChangeForInstance(reinterpret_cast<const DEV_BROADCAST_HDR*>(data), instance);
}

// The removal guess comes from CKviDriverFunc: it handled the event and the event is not an
// arrival. When the event does not name our device, older systems report no removal. On Vista or
// later the speaker data is probed up to kRemovalProbes times, sleeping kRemovalProbeGapMs between
// probes, and the first failed read counts as a removal. A removal marks the driver removed and
// exits.
BOOL COrvaneAudioCenterDlg::CheckDeviceRemoval(WPARAM event, LPARAM data) {
  BOOL arrived = FALSE;
  BOOL removal = CKviDriverFunc().OnDeviceChange(event, data, &arrived) && !arrived;
  // Only the events with a record (the 0x8000 bit: arrival, removal, ...)
  // carry a pointer in lParam; for any other one lParam is a number that
  // any program may post, so it is never followed, and the event counts as
  // not naming our device.
  const bool carriesRecord = (event & 0x8000) != 0;
  if (!carriesRecord || !IsEventForOurDevice(data)) {
    if (!IsOsVistaOrLater()) return FALSE;
    removal = FALSE;
    for (int probe = 0; probe < kRemovalProbes; ++probe) {
      int speakers = 0;
      if (!CDSPFuncSDK::GetSpkData(&speakers)) {
        removal = TRUE;
        break;
      }
      ::Sleep(kRemovalProbeGapMs);
    }
  }
  if (!removal) return FALSE;
  CDriverMonitor::GetInstance()->SetDriverRemoved();
  KvLogLine("device plug out , orvane Marlo exit !!!!\n");
  OnStExit();
  return TRUE;
}

// ---- The main window as listener ----------------------------------------------------------------

void COrvaneAudioCenterDlg::OnChangSpk() {
  if (m_pStatusPanel == nullptr) return;
  if (m_nAppMode >= 0) {
    m_pStatusPanel->SelectAppMode(m_nAppMode, TRUE);
  } else if (GetProductCode() == kProductTresk) {
    m_pStatusPanel->SelectAppMode(-1, FALSE);
  }
}

// A volume callback refreshes the volume on Vista only. A record change refreshes the state while
// monitoring is on. A default change is checked at most once every kRecordCheckGap ms: with checks
// at 0 and 1500 ms, the second is skipped and one at 2500 ms runs. m_bRecordChecked lets the first
// check always run.
void COrvaneAudioCenterDlg::OnCallbackVistaMixer(int type, GUID) {
  if (type == static_cast<int>(kEndpointVolume)) {
    if (IsOsVistaOrLater()) RefreshVolume();
    return;
  }
  CMixerSupport* mixer = CMixerSupport::GetInstance();
  if (type == static_cast<int>(kEndpointRecordChange)) {
    if (mixer->GetRecordMonitorState()) Events()->NotifyRefreshState(nullptr, 0);
    return;
  }
  if (type == static_cast<int>(kEndpointDefaultChange)) {
    const DWORD now = ::GetTickCount();
    if (m_bRecordChecked && now - m_dwLastRecordCheck < kRecordCheckGap) return;
    m_bRecordChecked = TRUE;
    m_dwLastRecordCheck = now;
    CVistaKaraoakeFunc* karaoke = CVistaKaraoakeFunc::GetInstance();
    int current = -1, saved = -1;
    const BOOL haveCurrent = karaoke->GetDefaultRecordIndex(&current);
    mixer->SetXSavedRecordSource(&saved, FALSE);
    if (!karaoke->IsMainDeviceDefault() && haveCurrent && current >= 0 && saved >= 0 && current != saved) {
      Events()->NotifyRefreshState(nullptr, 0);
      TurnOffCadrelleEffects();
    }
    // A failed read would overwrite the saved source with an invalid index.
    if (haveCurrent) mixer->SetXSavedRecordSource(&current, TRUE);
  }
}

// Clears any selected mode, unchecks every mode button and undoes the mode's effects. Unlike
// SetAppMode, it neither tells the status panel nor writes the settings file.
void COrvaneAudioCenterDlg::OnDspText(int, std::string) {
  if (m_nAppMode < 0) return;
  const int old = m_nAppMode;
  m_nAppMode = -1;
  for (CxSkinButton& button : m_btnModes) {
    if (::IsWindow(button.m_hWnd)) button.SetChecked(FALSE);
  }
  ApplyAppModeChange(old, -1);
}

// A flag of 0 enables the controls, any other value disables them. A call that matches the current
// state does nothing. The wheel and balance are switched only while smart volume is on. When
// disabling, the mode and hook buttons' screen rectangles are turned into client coordinates so
// this window repaints them.
void COrvaneAudioCenterDlg::OnLockControls(int flag) {
  const BOOL enabled = flag == 0;
  if (enabled == m_bControlsEnabled) return;
  m_bControlsEnabled = enabled;
  if (m_bSmartVolume) {
    m_volumeWheel.EnableSlider(enabled);
    m_balanceSet.Enable(enabled);
  }
  if (::IsWindow(m_btnSmartVolume.m_hWnd)) m_btnSmartVolume.EnableWindow(enabled);
  for (CxSkinButton& button : m_btnModes) {
    if (::IsWindow(button.m_hWnd)) button.EnableWindow(enabled);
  }
  if (m_bHookSupported && ::IsWindow(m_btnHook.m_hWnd)) m_btnHook.EnableWindow(enabled);
  if (m_pSettingContainer != nullptr) m_pSettingContainer->EnableTabs(enabled);
  if (!enabled) {
    for (CxSkinButton& button : m_btnModes) {
      if (!::IsWindow(button.m_hWnd)) continue;
      CRect rect;
      button.GetWindowRect(&rect);
      ScreenToClient(&rect);
      InvalidateRect(&rect);
    }
    if (m_bHookSupported && ::IsWindow(m_btnHook.m_hWnd)) {
      CRect rect;
      m_btnHook.GetWindowRect(&rect);
      ScreenToClient(&rect);
      InvalidateRect(&rect);
    }
  }
}

// The enabled state is set from the converter flag without comparing it to the current state. It
// also covers mute and the wheel, which OnLockControls leaves alone. m_bControlsEnabled is updated
// too, so a later OnLockControls compares against this state.
void COrvaneAudioCenterDlg::OnConverterChange() {
  const BOOL enabled = CAppSettings::GetInstance()->ConverterFlag() == 0;
  m_bControlsEnabled = enabled;
  for (CxSkinButton& button : m_btnModes) {
    if (::IsWindow(button.m_hWnd)) button.EnableWindow(enabled);
  }
  if (::IsWindow(m_btnHook.m_hWnd)) m_btnHook.EnableWindow(enabled);
  if (::IsWindow(m_btnSmartVolume.m_hWnd)) m_btnSmartVolume.EnableWindow(enabled);
  if (::IsWindow(m_btnMute.m_hWnd)) m_btnMute.EnableWindow(enabled);
  if (::IsWindow(m_volumeWheel.m_hWnd)) m_volumeWheel.EnableSlider(enabled);
  m_balanceSet.Enable(enabled);
  Invalidate();
}
