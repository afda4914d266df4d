// The mixer page's record columns from Vista on: one per capture endpoint of
// the device (S/PDIF in, microphone and line in first), with its volume, the
// default-device select, its monitor and its units' options, kept in step
// with the endpoint library's events. The tables hold the first 30
// endpoints the library counts; the rest are never fetched.
#include <algorithm>
#include <cstring>

#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/device/driver_monitor.h"
#include "app/device/dsp_func_sdk.h"
#include "app/device/mixer_func.h"
#include "app/device/tarnel_func.h"
#include "app/device/vista_karaoake_func.h"
#include "app/pages/mixer/mixer_page.h"
#include "app/pages/voip/voip_functions.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/page_support.h"

namespace {

// Passed as the flow to both the endpoint count and the handle-by-index lookup, so the count and
// the handles come from the same endpoint list.
constexpr int kFlowCapture = 0;
constexpr int kInfoFormFactor = 1, kInfoName = 0x12, kInfoGuid = 0x20;
constexpr int kEventDefaultChanged = 2, kEventEndpointsChanged = 5, kEventVolume = 0x1001, kEventMonitor = 0x1002;

// Returns false only when no default handle is obtained. Otherwise the handle is closed again and
// the result is true whatever the GUID query wrote.
bool DefaultCaptureGuid(GUID* guid) {
  DWORD handle = 0;
  if (!CTarnelFunc::s_VistaGetDefaultAudioDeviceHandle(&handle, 0) || handle == 0) return false;
  *guid = GUID{};
  CTarnelFunc::s_VistaQueryAudioDeviceInfo(handle, kInfoGuid, guid);
  CTarnelFunc::s_VistaCloseAudioDeviceHandle(&handle);
  return true;
}

// A scalar as the slider's 0..100, truncated: 0.95 is 94, as the float holds it.
int Percent(float scalar) { return static_cast<int>(static_cast<double>(scalar) * 100); }

// Does nothing for a missing button, such as an endpoint without a monitor button, or when the
// state already matches. This way the syncs repaint only buttons that change.
void SetActive(CxSkinButton* button, BOOL on) {
  if (button == nullptr || button->IsActive() == (on != 0)) return;
  button->SetChecked(on != 0);
  button->Invalidate();
}

}  // namespace

// Column k starts 45 px per column right of m_nX0; for example, k = 2 gives x = m_nX0 + 90. The
// rectangle is 25 px wide and spans top + 32 to top + 130. It is the panel that
// BuildVistaRecordControls draws and PaintEndpointColumns paints, and the area that is invalidated
// when a column's lamp changes.
CRect CMixerPage::EndpointColumnRect(int k) const {
  const int x = m_nX0 + k * kEndpointPitch, top = m_nRecordTop;
  return CRect(x, top + 32, x + 25, top + 130);
}

// Removes each endpoint's callback while its handle is still open, then closes it. Zeroing the
// slot makes later syncs skip it and makes a second call a no-op.
void CMixerPage::ReleaseTarnelDevHandle() {
  KvLogLine("CMixerPage::ReleaseTarnelDevHandle() begin \n");
  for (DWORD& handle : m_hVistaEndpoint) {
    if (handle == 0) continue;
    CTarnelFunc::s_VistaDeleteAudioCallback(handle);
    CTarnelFunc::s_VistaCloseAudioDeviceHandle(&handle);
    handle = 0;
  }
  KvLogLine("CMixerPage::ReleaseTarnelDevHandle() finish \n");
}

// Walks all 30 slots rather than m_nVistaCount, so controls left from an earlier, larger build are
// also removed. A window is destroyed before its object is deleted.
void CMixerPage::DestroyVistaRecordControls() {
  for (int k = 0; k < kMaxLines; ++k) {
    for (auto* control : {static_cast<CWnd*>(m_pVistaVolume[k].get()), static_cast<CWnd*>(m_pVistaSelect[k].get()),
                          static_cast<CWnd*>(m_pVistaMonitor[k].get()), static_cast<CWnd*>(m_pVistaOptions[k].get())}) {
      if (control != nullptr && control->m_hWnd != nullptr) control->DestroyWindow();
    }
    m_pVistaVolume[k].reset();
    m_pVistaSelect[k].reset();
    m_pVistaMonitor[k].reset();
    m_pVistaOptions[k].reset();
  }
}

// Counts units of kind 1. A unit named "Monitoring" in any case is not counted, because the
// column's monitor button already covers it. For example, a count of 1 whose only unit is
// "Monitoring" gives FALSE, and no options button is made.
BOOL CMixerPage::HasVistaUnits(DWORD endpoint) {
  int count = 0;
  CTarnelFunc::s_VistaGetUnitCount(endpoint, 1, &count);
  // Only the walk is bounded; the comparison below still uses the reported count.
  const int units = std::clamp(count, 0, 64);  // a wild count would hang the page in this walk
  for (int i = 0; i < units; ++i) {
    char name[260] = {};
    char second[260] = {};
    CTarnelFunc::s_VistaGetUnitName(endpoint, 1, i, name, second);
    name[sizeof name - 1] = '\0';
    if (CMixerFunc::EqualsNoCase(name, "Monitoring")) {
      --count;
      break;
    }
  }
  return count > 0;
}

// The old handles, controls and loopback column are dropped, and the count is zeroed, before
// anything is fetched. So any early return leaves a page with no endpoint columns rather than
// stale ones.
void CMixerPage::BuildVistaRecordControls() {
  if (!IsOsVistaOrLater()) return;
  ReleaseTarnelDevHandle();
  DestroyVistaRecordControls();
  ForgetLoopbackColumn();
  m_nVistaCount = 0;
  CString hardwareId;
  CDSPFuncSDK::GetHardwareId(hardwareId);
  int count = 0;
  const int ok = CTarnelFunc::s_VistaGetNumberAudioDevices(kFlowCapture, &count, hardwareId);
  KvLogLine("call CTarnelFunc::s_VistaGetNumberAudioDevices(%d, %d, %s), return (%d)\n", kFlowCapture, count,
            static_cast<LPCSTR>(hardwareId), ok);
  // On a failed count the page keeps no columns, because the handles were already released above.
  if (!ok) return;
  // Capped at 20 so that each control id stays inside its own 20-wide id range.
  const int slots = std::clamp(count, 0, kMaxEndpointColumns);
  GUID defaultGuid = {};
  const bool haveDefault = DefaultCaptureGuid(&defaultGuid);

  DWORD handles[kMaxLines] = {}, formFactors[kMaxLines] = {};
  for (int i = 0; i < slots; ++i) {
    DWORD handle = 0;
    // A failed lookup leaves that index with handle 0 and form factor 0. It still counts as a
    // column, but it gets no controls or callback.
    if (!CTarnelFunc::s_VistaGetAudioDeviceHandleByIndex(&handle, kFlowCapture, i, hardwareId) || handle == 0) {
      continue;
    }
    handles[i] = handle;
    CTarnelFunc::s_VistaQueryAudioDeviceInfo(handle, kInfoFormFactor, &formFactors[i]);
  }
  // S/PDIF in, microphone and line in (the first of each) lead; the rest follow in index order.
  int order[kMaxLines];
  bool taken[kMaxLines] = {};
  int k = 0;
  // Trace for form factors [2,4,4,8]: 8 takes index 3, 4 takes index 1, and 2 takes index 0, then
  // index 2 follows, giving order 3,1,0,2. Failed indexes have form factor 0, which never matches
  // here. Each index lands in order exactly once, so k ends equal to slots.
  for (DWORD wanted : {8u, 4u, 2u}) {
    for (int i = 0; i < slots; ++i) {
      if (!taken[i] && formFactors[i] == wanted) {
        taken[i] = true;
        order[k++] = i;
        break;
      }
    }
  }
  for (int i = 0; i < slots; ++i) {
    if (!taken[i]) order[k++] = i;
  }
  m_nVistaCount = slots;

  GUID guids[kMaxLines] = {};
  CString names[kMaxLines];
  // Each slot's fields are cleared before it is filled. An empty handle therefore leaves an empty
  // name, a zero GUID and no options.
  for (int slot = 0; slot < slots; ++slot) {
    m_hVistaEndpoint[slot] = handles[order[slot]];
    m_dwVistaFormFactor[slot] = formFactors[order[slot]];
    m_guidVista[slot] = GUID{};
    m_strVistaName[slot].clear();
    m_bVistaOptions[slot] = FALSE;
    const DWORD handle = m_hVistaEndpoint[slot];
    if (handle == 0) continue;
    CTarnelFunc::s_VistaQueryAudioDeviceInfo(handle, kInfoGuid, &m_guidVista[slot]);
    char own[260] = {};
    CTarnelFunc::s_VistaQueryAudioDeviceInfo(handle, kInfoName, own);
    own[sizeof own - 1] = '\0';
    CString remembered;
    std::string name = own;
    // A name remembered for this GUID overrides the library's name. GetEndpointInputName may then
    // replace either one with the display name for the form factor.
    if (m_vistaRecordFunc.FindName(m_guidVista[slot], remembered)) {
      KvLogLine("Dev Name read from Tarnel is (%s),  and remember in ini is (%s), use which in ini\n", own,
                static_cast<LPCSTR>(remembered));
      name = static_cast<LPCSTR>(remembered);
    } else {
      KvLogLine("Dev Name read from Tarnel is (%s),  and not found in ini, so use which from Tarnel \n", own);
    }
    KvLogLine("VistaQueryAudioDeviceInfo: type(%d) ", static_cast<int>(m_dwVistaFormFactor[slot]));
    KvLogLine(" guid(%s) \n", CTarnelFunc::FormatGuid(m_guidVista[slot]).c_str());
    std::string shown;
    if (CMixerFunc::GetEndpointInputName(nullptr, static_cast<int>(m_dwVistaFormFactor[slot]), name.c_str(), &shown)) {
      name = shown;
    }
    m_strVistaName[slot] = name;
    // A name containing "ALT" marks the loopback column; if several names match, the last one
    // wins.
    if (name.find("ALT") != std::string::npos) m_nLoopbackColumn = slot;
    guids[slot] = m_guidVista[slot];
    names[slot] = name.c_str();
  }
  // Every slot goes into the saved list, empty ones included, in column order.
  m_vistaRecordFunc.SetRecordList(guids, names, slots);
  m_vistaRecordFunc.SaveRecordToIni();

  const BOOL show = m_nView == kRecordView;
  const int top = m_nRecordTop;
  for (int slot = 0; slot < slots; ++slot) {
    const DWORD handle = m_hVistaEndpoint[slot];
    if (handle == 0) continue;
    // Each callback added here is removed by ReleaseTarnelDevHandle before the next build.
    CTarnelFunc::s_VistaAddAudioCallback(handle);
    const int x = m_nX0 + slot * kEndpointPitch;
    float scalar = 0.0f;
    // A second argument of 0 reads the volume, and 1 in ResetVistaRecordDevices writes it. If the
    // read fails, the column gets a grey thumb, a position of 50, and a disabled slider and value
    // tip.
    const int read = CTarnelFunc::s_VistaSetMasterVolumeScalar(handle, 0, &scalar);
    KvLogLine("VistaSetMasterVolumeScalar(false, %s, %f)\n", m_strVistaName[slot].c_str(), scalar);
    DrawPanelInto(m_pSecondBackgroundDC, EndpointColumnRect(slot));
    CMySlider* volume = NewSlider(kIdEndpointVolume + slot, CMySlider::kVertical,
                                  CRect(x + 6, top + 44, x + 9, top + 110), FALSE, m_skin.m_pRecordTrack,
                                  m_skin.m_pRecordTrail, read ? m_skin.m_pRecordThumb : m_skin.m_pRecordThumbGrey);
    volume->SetRangeAndPos(0, 100, read ? Percent(scalar) : 50);
    volume->EnableSlider(read ? TRUE : FALSE);
    volume->EnableValueTip(read ? TRUE : FALSE);
    m_pVistaVolume[slot].reset(volume);
    CxSkinButton* select = NewLineButton(kIdEndpointDefault + slot, CRect(x + 6, top + 113, x + 19, top + 125), TRUE,
                                         m_skin.m_strSelectNormal, m_skin.m_strSelectChecked, FALSE);
    select->SetToolTipText(CAppSettings::GetInstance()->GetLangString("IDS_MIXER_Tip_Record_Select").c_str());
    // The column is checked only if a default GUID was found and it equals this endpoint's GUID.
    SetActive(select, haveDefault && m_guidVista[slot] == defaultGuid);
    m_pVistaSelect[slot].reset(select);
    int monitor = 0;
    // The monitor button exists only when the monitor state can be read. Later syncs tolerate the
    // null pointer.
    if (CTarnelFunc::s_VistaSetAudioMonitor(handle, 0, &monitor)) {
      CxSkinButton* button = NewLineButton(kIdEndpointMonitor + slot, CRect(x, top + 131, x + 25, top + 146), TRUE,
                                           m_skin.m_strMonitorNormal, m_skin.m_strMonitorChecked, FALSE);
      button->SetToolTipText(CAppSettings::GetInstance()->GetLangString("IDS_MIXER_RECORD_MONITOR").c_str());
      SetActive(button, monitor != 0);
      m_pVistaMonitor[slot].reset(button);
    }
    m_bVistaOptions[slot] = HasVistaUnits(handle);
    if (m_bVistaOptions[slot]) {
      CxSkinButton* button = NewLineButton(kIdEndpointOptions + slot, CRect(x + 25, top + 131, x + 35, top + 146),
                                           FALSE, m_skin.m_strOptionsNormal, m_skin.m_strOptionsPressed, FALSE);
      button->SetToolTipText(CAppSettings::GetInstance()->GetLangString("IDS_MIXER_RECORD_ADVANCE").c_str());
      m_pVistaOptions[slot].reset(button);
    }
  }
  // The controls are created whatever the current view and then shown only if the record view is
  // current.
  ShowEndpointColumns(show);
}

void CMixerPage::ShowEndpointColumns(BOOL show) {
  for (int k = 0; k < m_nVistaCount; ++k) {
    for (auto* control : {static_cast<CWnd*>(m_pVistaVolume[k].get()), static_cast<CWnd*>(m_pVistaSelect[k].get()),
                          static_cast<CWnd*>(m_pVistaMonitor[k].get()), static_cast<CWnd*>(m_pVistaOptions[k].get())}) {
      if (control != nullptr && control->m_hWnd != nullptr) control->ShowWindow(show ? SW_SHOW : SW_HIDE);
    }
  }
}

// ---- Synchronisation ---------------------------------------------------------------------------------

void CMixerPage::SyncVistaRecordControls() {
  // The volumes and monitors are synced first and the default device next, which may run
  // MicEchoGuard and the VoIP sync. Enabling runs last and reads each volume again.
  SyncVistaVolumes();
  SyncVistaMonitors();
  SyncVistaDefaultDevice();
  EnableVistaSliders();
}

// Only syncs the existing columns; it never rebuilds them.
void CMixerPage::RefreshVistaDevices() { SyncVistaRecordControls(); }

void CMixerPage::SyncVistaVolumes() {
  for (int k = 0; k < m_nVistaCount; ++k) {
    if (m_hVistaEndpoint[k] == 0) continue;
    float scalar = 0.0f;
    const int read = CTarnelFunc::s_VistaSetMasterVolumeScalar(m_hVistaEndpoint[k], 0, &scalar);
    // An unreadable volume leaves the slider's position unchanged; disabling that slider is left
    // to EnableVistaSliders.
    if (!read || !m_pVistaVolume[k]) continue;
    const int position = Percent(scalar);
    // The position is set only when it differs, which avoids needless redraws.
    if (m_pVistaVolume[k]->GetPos() != position) m_pVistaVolume[k]->SetPos(position);
  }
}

// Each slider and its value tip are enabled exactly when that endpoint's volume can currently be
// read.
void CMixerPage::EnableVistaSliders() {
  for (int k = 0; k < m_nVistaCount; ++k) {
    if (m_hVistaEndpoint[k] == 0) continue;
    float scalar = 0.0f;
    const int read = CTarnelFunc::s_VistaSetMasterVolumeScalar(m_hVistaEndpoint[k], 0, &scalar);
    KvLogLine("VistaSetMasterVolumeScalar(false, %s, %f)\n", m_strVistaName[k].c_str(), scalar);
    if (!m_pVistaVolume[k]) continue;
    m_pVistaVolume[k]->EnableSlider(read ? TRUE : FALSE);
    m_pVistaVolume[k]->EnableValueTip(read ? TRUE : FALSE);
  }
}

void CMixerPage::SyncVistaMonitors() {
  for (int k = 0; k < m_nVistaCount; ++k) {
    if (m_hVistaEndpoint[k] == 0) continue;
    int monitor = 0;
    // The button is updated only after a successful read, so a failed read keeps its last state.
    if (CTarnelFunc::s_VistaSetAudioMonitor(m_hVistaEndpoint[k], 0, &monitor)) {
      SetActive(m_pVistaMonitor[k].get(), monitor != 0);
    }
  }
}

void CMixerPage::SyncVistaDefaultDevice() {
  // No default capture endpoint to be had: none of the columns is selected.
  GUID defaultGuid = {};
  const bool haveDefault = DefaultCaptureGuid(&defaultGuid);
  for (int k = 0; k < m_nVistaCount; ++k) {
    if (m_hVistaEndpoint[k] == 0) continue;
    const BOOL on = haveDefault && m_guidVista[k] == defaultGuid;
    // A column is invalidated only when its select state flips, so the lamp painted from that
    // state is redrawn.
    if (m_pVistaSelect[k] && m_pVistaSelect[k]->IsActive() != (on != 0)) {
      SetActive(m_pVistaSelect[k].get(), on);
      InvalidateRect(EndpointColumnRect(k), FALSE);
    }
  }
  // The echo guard and the VoIP sync run on every call, whether or not any selection changed.
  const BOOL echo = CVistaKaraoakeFunc::GetInstance()->IsMicEchoOn();
  KvLogLine("CVistaKaraoakeFunc::GetInstance()->IsMicEchoOn() , return (%d) \n", echo);
  if (echo) MicEchoGuard();
  VoipSyncMicArrayWithRecordSource();
}

void CMixerPage::OnCallbackVistaMixer(int type, GUID endpoint) {
  KvLogLine("CMixerPage::OnCallbackVistaMixer----uMsg(%4x), guid (%s) \n", type,
            CTarnelFunc::FormatGuid(endpoint).c_str());
  // After the driver is removed, every event is ignored, as it is before the page has a window.
  if (CDriverMonitor::GetInstance()->IsDriverRemoved()) {
    KvLogLine("CMixerPage::OnCallbackVistaMixer, DriverRemoveComplete \n");
    return;
  }
  if (m_hWnd == nullptr) return;
  switch (type) {
    case kEventDefaultChanged:
      SyncVistaDefaultDevice();
      break;
    // Endpoint changes rebuild all columns. The redraw happens only in the record view, since in
    // the other view the rebuilt columns are hidden.
    case kEventEndpointsChanged:
      // The open options dialog writes through one of the handles a rebuild closes.
      if (m_bEndpointOptionsOpen) {
        m_bEndpointRebuildPending = TRUE;
        break;
      }
      CVistaKaraoakeFunc::ReleaseInstance();
      BuildVistaRecordControls();
      if (m_nView == kRecordView) RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      break;
    case kEventVolume:
      SyncVistaVolumes();
      break;
    case kEventMonitor:
      SyncVistaMonitors();
      break;
    default:
      break;
  }
}

// ---- Buttons and Reset ---------------------------------------------------------------------------------

BOOL CMixerPage::OnEndpointButton(UINT command) {
  // A command counts only if it falls inside the range of current columns; FALSE means the command
  // is not one of these buttons.
  const auto in = [&](UINT base) { return command >= base && command < base + static_cast<UINT>(m_nVistaCount); };
  if (in(kIdEndpointDefault)) {
    const int k = static_cast<int>(command - kIdEndpointDefault);
    // previous is the first checked select button, or -1 if none is checked.
    int previous = -1;
    for (int j = 0; j < m_nVistaCount && previous < 0; ++j) {
      if (m_pVistaSelect[j] && m_pVistaSelect[j]->IsActive()) previous = j;
    }
    if (previous == k) {
      KvLogLine("select the same vista record device, ignore select action. \n ");
      return FALSE;
    }
    CDriverInstance2* device = CDriverInstance2::GetInstance();
    // Mic effects and the VoIP mic array are turned off, and the state refresh is sent, before the
    // handle check. So they happen even when the switch does not take place.
    if (CDSPFuncSDK::IsVoiceExOn()) {
      MicEchoGuard();
    } else {
      int on = 0;
      if (device->KVSUP_W_GetKaraokeMicEffectState(&on) && on != 0) device->KVSUP_W_SetKaraokeMicEffectState(0);
    }
    VoipTurnOffMicArray();
    CDevEventInstance::GetInstance()->NotifyRefreshState(nullptr, 0);
    if (m_hVistaEndpoint[k] == 0) return FALSE;
    // A failed switch still counts as handled, but both select buttons keep their current state.
    if (!CTarnelFunc::s_VistaSetDefaultAudioDevice(m_hVistaEndpoint[k])) return TRUE;
    if (previous >= 0) {
      SetActive(m_pVistaSelect[previous].get(), FALSE);
      InvalidateRect(EndpointColumnRect(previous), FALSE);
    }
    SetActive(m_pVistaSelect[k].get(), TRUE);
    InvalidateRect(EndpointColumnRect(k), FALSE);
    return TRUE;
  }
  if (in(kIdEndpointMonitor)) {
    const int k = static_cast<int>(command - kIdEndpointMonitor);
    if (m_hVistaEndpoint[k] == 0) return FALSE;
    // The state flips: a checked button asks for 0, and an unchecked or missing one asks for 1.
    // The button then shows the state as it is after the write.
    int state = m_pVistaMonitor[k] && m_pVistaMonitor[k]->IsActive() ? 0 : 1;
    if (CTarnelFunc::s_VistaSetAudioMonitor(m_hVistaEndpoint[k], 1, &state)) {
      SetActive(m_pVistaMonitor[k].get(), state != 0);
    }
    CDevEventInstance::GetInstance()->NotifyRefreshState(nullptr, 0);
    return TRUE;
  }
  if (in(kIdEndpointOptions)) {
    const int k = static_cast<int>(command - kIdEndpointOptions);
    // A second options click during the modal run returns FALSE, so only one dialog can hold a
    // handle at a time.
    if (m_hVistaEndpoint[k] == 0 || m_bEndpointOptionsOpen) return FALSE;
    m_bEndpointOptionsOpen = TRUE;
    RunEndpointOptions(m_hVistaEndpoint[k], m_dwVistaFormFactor[k]);
    m_bEndpointOptionsOpen = FALSE;
    // A rebuild deferred while the dialog ran happens now. Slot k is not touched afterwards,
    // because its handle has been replaced.
    if (m_bEndpointRebuildPending) {
      m_bEndpointRebuildPending = FALSE;
      if (m_hWnd != nullptr) OnCallbackVistaMixer(kEventEndpointsChanged, GUID{});
      return TRUE;
    }
    // The monitor state is read again, so the button shows what the endpoint holds after the
    // dialog.
    int monitor = 0;
    if (CTarnelFunc::s_VistaSetAudioMonitor(m_hVistaEndpoint[k], 0, &monitor)) {
      SetActive(m_pVistaMonitor[k].get(), monitor != 0);
    }
    return TRUE;
  }
  return FALSE;
}

void CMixerPage::ResetVistaRecordDevices() {
  if (!IsOsVistaOrLater()) return;
  for (int k = 0; k < m_nVistaCount; ++k) {
    if (m_hVistaEndpoint[k] == 0) continue;
    float scalar = 1.0f;
    // Every endpoint is set to full scale 1.0, shown as 100. Form factor 4 is set to 0.95 on
    // Windows 8 or later and 0.36 otherwise. The slider follows the scalar whether or not the
    // write succeeded.
    if (m_dwVistaFormFactor[k] == 4) scalar = IsOsWindows8OrLater() ? 0.95f : 0.36f;
    CTarnelFunc::s_VistaSetMasterVolumeScalar(m_hVistaEndpoint[k], 1, &scalar);
    if (m_pVistaVolume[k]) m_pVistaVolume[k]->SetPos(Percent(scalar));
  }
}

// ---- Painting -----------------------------------------------------------------------------------------

void CMixerPage::PaintEndpointColumns(CDC* dc, Gdiplus::Graphics* graphics) {
  CFont font;
  font.CreatePointFont(7296 / Dpi(), CAppSettings::GetInstance()->FontFace().c_str());
  CFont* old = dc->SelectObject(&font);
  auto draw = [&](Gdiplus::Bitmap* image, const CRect& r) {
    if (image != nullptr && image->GetWidth() > 0) {
      graphics->DrawImage(image, Gdiplus::Rect(r.left, r.top, r.Width(), r.Height()));
    }
  };
  for (int k = 0; k < m_nVistaCount; ++k) {
    const CRect column = EndpointColumnRect(k);
    draw(m_skin.m_pPanel, column);
    // A column with no select button, such as an empty slot, paints the red lamp.
    const BOOL selected = !m_pVistaSelect[k] || m_pVistaSelect[k]->IsActive();
    draw(selected ? m_skin.m_pLampRed : m_skin.m_pLampBlack,
         CRect(column.left + 8, column.top + 3, column.left + 16, column.top + 11));
    const std::string& name = m_strVistaName[k];
    const int len = static_cast<int>(name.size());
    // Names under 5 characters stay centred on the column, 5 px wider. Longer names shift left by
    // 5 px with options or 8 px without, and widen by 20 px. For example, with options a long name
    // gets left - 5 to left + 40.
    const int h = len < 5 ? 0 : m_bVistaOptions[k] ? 5 : 8;
    CRect rect(column.left - h, column.bottom + 17, column.right - h + (len < 5 ? 5 : 20), column.bottom + 43);
    dc->DrawText(name.c_str(), &rect, DT_CENTER | DT_WORDBREAK | DT_WORD_ELLIPSIS);
    // The loopback tip is attached once, on the first paint after a build, over that name's
    // rectangle.
    if (!m_bLoopbackTipAdded && k == m_nLoopbackColumn) {
      m_rcLoopbackName = rect;
      AddLoopbackTip();
    }
  }
  dc->SelectObject(old);
}
