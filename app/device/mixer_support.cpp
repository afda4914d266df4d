// The record side of the device, filled once. The endpoint table keeps the
// first 30 capture endpoints the library counts (the rest are never
// fetched); the handles it holds are given back when the instance goes.
#include "app/device/mixer_support.h"

#include <afx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/device/mixer_api.h"
#include "app/device/mixer_func.h"
#include "app/device/tarnel_func.h"
#include "app/device/vista_karaoake_func.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/system_helpers.h"

namespace {

CMixerSupport* g_instance = nullptr;

constexpr DWORD kFormFactorMicrophone = 4;
constexpr DWORD kFormFactorUnknown = 10;
constexpr char kSuspendSection[] = "PowerSuspend";
constexpr char kSuspendFlag[] = "RecordMonitor";

const char* SettingsIni() { return CAppSettings::GetInstance()->SettingsFile().c_str(); }

}  // namespace

CMixerSupport* CMixerSupport::GetInstance() {
  if (g_instance != nullptr) return g_instance;
  g_instance = new CMixerSupport();
  if (IsOsVistaOrLater()) {
    g_instance->EnumVistaRecord();
  } else {
    g_instance->OpenMixer(nullptr);
  }
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(ReleaseInstance);
  }
  return g_instance;
}

void CMixerSupport::ReleaseInstance() {
  delete g_instance;
  g_instance = nullptr;
}

CMixerSupport::~CMixerSupport() {
  CMixerApi::CloseMixer(&m_hMixer);
  for (DWORD& handle : m_hEndpoint) {
    if (handle != 0) CTarnelFunc::s_VistaCloseAudioDeviceHandle(&handle);
  }
}

int CMixerSupport::EndpointSlots() const { return m_nEndpointCount < kMaxLines ? m_nEndpointCount : kMaxLines; }

int CMixerSupport::GetRecordLineCount() const { return IsOsVistaOrLater() ? EndpointSlots() : m_nRecordLineCount; }

// ---- Filling ------------------------------------------------------------------------------------------

BOOL CMixerSupport::OpenMixer(HWND callback) {
  CMixerApi::CloseMixer(&m_hMixer);
  char name[256] = {};
  CDriverInstance2::GetInstance()->KVSUP_W_GetMixerDeviceName(name);
  name[sizeof name - 1] = '\0';
  if (!CMixerApi::OpenMixerByName(&m_hMixer, callback, name)) return FALSE;
  CreateMixerControlRecord();
  return TRUE;
}

BOOL CMixerSupport::CreateMixerControlRecord() {
  m_nRecordLineCount = 0;
  DWORD count = 0;
  if (!CMixerApi::GetLineControlCount(m_hMixer, CMixerApi::kWaveIn, &count)) {
    KvLogLine(" CMixerPage::CreateMixerControlRecord() -- GetLineControlCount(...) fail,  count:%d\n",
              static_cast<int>(count));
    return FALSE;
  }
  count = count < kMaxLines ? count : kMaxLines;
  char names[kMaxLines][MIXER_SHORT_NAME_CHARS] = {};
  DWORD ids[kMaxLines] = {}, types[kMaxLines] = {};
  if (!CMixerApi::GetLineControlInfo(m_hMixer, CMixerApi::kWaveIn, count, names, ids, types)) {
    KvLogLine(" CMixerPage::CreateMixerControlRecord() -- GetLineControlInfo(...) fail,  count:%d\n",
              static_cast<int>(count));
  }
  KvLogLine("total record line count: %d\n", static_cast<int>(count));
  int k = 0;
  for (DWORD i = 0; i < count; ++i) {
    m_dwLineId[k] = ids[i];
    m_dwLineType[k] = types[i];
    m_strShort[k] = names[i];
    if (!CMixerFunc::IsLineShown(types[i], names[i])) continue;
    if (types[i] == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) m_nMicIndex = k;
    if (types[i] == MIXERLINE_COMPONENTTYPE_SRC_ANALOG && std::strstr(names[i], "Stereo") != nullptr) {
      m_nStereoMixIndex = k;
    }
    m_strDisplay[k] = CMixerFunc::getLineNameByType(ids[i], types[i], names[i], FALSE);
    MIXERLINEA line;
    if (CMixerApi::GetSourceLine(m_hMixer, CMixerApi::kWaveIn, ids[i], &line)) {
      int value = 0;
      m_bMonitor[k] = CMixerApi::SetMonitoring(m_hMixer, line, FALSE, &value);
      if (m_bMonitor[k]) m_nMonitorState[k] = value;
    }
    ++k;
  }
  m_nRecordLineCount = k;
  KvLogLine("valiable record line count: %d\n", k);
  return TRUE;
}

BOOL CMixerSupport::EnumVistaRecord() {
  CString hardwareId;
  CDSPFuncSDK::GetHardwareId(hardwareId);
  int count = 0;
  const int ok = CTarnelFunc::s_VistaGetNumberAudioDevices(0, &count, hardwareId);
  KvLogLine("call CTarnelFunc::s_VistaGetNumberAudioDevices(%d, %d, %s), return (%d)\n", 0, count,
            static_cast<LPCSTR>(hardwareId), ok);
  if (!ok) return FALSE;
  m_nEndpointCount = count < 0 ? 0 : count;
  for (int i = 0; i < EndpointSlots(); ++i) {
    DWORD handle = 0;
    if (!CTarnelFunc::s_VistaGetAudioDeviceHandleByIndex(&handle, 0, i, hardwareId) || handle == 0) continue;
    m_hEndpoint[i] = handle;
    DWORD formFactor = 0;
    CTarnelFunc::s_VistaQueryAudioDeviceInfo(handle, 1, &formFactor);
    m_dwFormFactor[i] = formFactor;
    CTarnelFunc::s_VistaQueryAudioDeviceInfo(handle, 0x20, &m_guidEndpoint[i]);
    if (formFactor == kFormFactorMicrophone) m_nMicIndex = i;
    if (formFactor == kFormFactorUnknown) {
      char name[256] = {};
      CTarnelFunc::s_VistaQueryAudioDeviceInfo(handle, 0x12, name);
      name[sizeof name - 1] = '\0';
      KvLogLine("Name(%s)\n", name);
      if (std::strstr(name, "Stereo") != nullptr) m_nStereoMixIndex = i;
    }
    int state = 0;
    m_bMonitor[i] = CTarnelFunc::s_VistaSetAudioMonitor(handle, 0, &state) ? TRUE : FALSE;
    if (m_bMonitor[i]) m_nMonitorState[i] = state;
  }
  return TRUE;
}

// ---- Monitors ----------------------------------------------------------------------------------------

BOOL CMixerSupport::GetRecordMonitorState() {
  BOOL any = FALSE;
  const bool vista = IsOsVistaOrLater();
  for (int i = 0; i < GetRecordLineCount(); ++i) {
    if (!m_bMonitor[i]) continue;
    int state = 0;
    if (vista) {
      if (!CTarnelFunc::s_VistaSetAudioMonitor(m_hEndpoint[i], 0, &state)) continue;
    } else {
      MIXERLINEA line;
      if (!CMixerApi::GetSourceLine(m_hMixer, CMixerApi::kWaveIn, m_dwLineId[i], &line) ||
          !CMixerApi::SetMonitoring(m_hMixer, line, FALSE, &state)) {
        continue;
      }
    }
    m_nMonitorState[i] = state;
    if (state != 0) any = TRUE;
  }
  return any;
}

int CMixerSupport::SetXRecordLineStates(BOOL bSet, int* states) {
  const int count = GetRecordLineCount();
  if (states == nullptr) return count;
  const bool vista = IsOsVistaOrLater();
  for (int i = 0; i < count; ++i) {
    if (!bSet) {
      states[i] = m_nMonitorState[i];
      continue;
    }
    if (!m_bMonitor[i]) continue;
    int value = states[i];
    BOOL written = FALSE;
    if (vista) {
      written = CTarnelFunc::s_VistaSetAudioMonitor(m_hEndpoint[i], 1, &value) ? TRUE : FALSE;
    } else {
      MIXERLINEA line;
      written = CMixerApi::GetSourceLine(m_hMixer, CMixerApi::kWaveIn, m_dwLineId[i], &line) &&
                CMixerApi::SetMonitoring(m_hMixer, line, TRUE, &value);
    }
    if (written) m_nMonitorState[i] = states[i];
  }
  return count;
}

// ---- Record source and microphone ---------------------------------------------------------------------

BOOL CMixerSupport::SetXRecordSourceMic(BOOL bSet, BOOL* isMic) {
  if (IsOsVistaOrLater() || m_nMicIndex < 0) return FALSE;
  DWORD lineId = m_dwLineId[m_nMicIndex];
  if (bSet) return CMixerApi::SetRecordSource(m_hMixer, TRUE, &lineId);
  DWORD selected = 0;
  const BOOL read = CMixerApi::SetRecordSource(m_hMixer, FALSE, &selected);
  if (isMic != nullptr) *isMic = read && selected == lineId;
  return read;
}

BOOL CMixerSupport::SetXMicVolume(BOOL bSet, int* volume) {
  if (m_nMicIndex < 0 || volume == nullptr) return FALSE;
  if (IsOsVistaOrLater()) {
    const DWORD handle = m_hEndpoint[m_nMicIndex];
    float scalar = 0.0f;
    const int read = CTarnelFunc::s_VistaSetMasterVolumeScalar(handle, 0, &scalar);
    const int current = static_cast<int>(scalar * 100);
    if (current == *volume) return TRUE;
    if (bSet) {
      float wanted = static_cast<float>(*volume / 100.0);
      return CTarnelFunc::s_VistaSetMasterVolumeScalar(handle, 1, &wanted) ? TRUE : FALSE;
    }
    *volume = current;
    return read ? TRUE : FALSE;
  }
  int level = 0, balance = 50;
  const BOOL read =
      CMixerApi::SetLineControlVolume(m_hMixer, CMixerApi::kWaveIn, FALSE, m_dwLineId[m_nMicIndex], &level, &balance);
  if (bSet) {
    level = *volume * 65535 / 100;
    balance = 50;
    return CMixerApi::SetLineControlVolume(m_hMixer, CMixerApi::kWaveIn, TRUE, m_dwLineId[m_nMicIndex], &level,
                                           &balance);
  }
  *volume = level * 100 / 65535;
  return read;
}

BOOL CMixerSupport::GetRecordSourceIndex(int* index) {
  if (IsOsVistaOrLater() || index == nullptr || m_nRecordLineCount == 0) return FALSE;
  DWORD selected = 0;
  if (!CMixerApi::SetRecordSource(m_hMixer, FALSE, &selected)) return FALSE;
  for (int i = 0; i < m_nRecordLineCount; ++i) {
    if (m_dwLineId[i] == selected) {
      *index = i;
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CMixerSupport::SetRecordSourceIndex(int index) {
  if (IsOsVistaOrLater() || index < 0 || index >= m_nRecordLineCount) return FALSE;
  DWORD lineId = m_dwLineId[index];
  return CMixerApi::SetRecordSource(m_hMixer, TRUE, &lineId);
}

BOOL CMixerSupport::SetXSavedRecordSource(int* index, BOOL bSet) {
  if (index == nullptr) return FALSE;
  if (bSet) {
    m_nSavedRecordSource = *index;
  } else {
    *index = m_nSavedRecordSource;
  }
  return TRUE;
}

BOOL CMixerSupport::IsStereoMixSelected() {
  int index = -1;
  const BOOL read = IsOsVistaOrLater() ? CVistaKaraoakeFunc::GetInstance()->GetDefaultRecordIndex(&index)
                                       : GetRecordSourceIndex(&index);
  return read && index == m_nStereoMixIndex;
}

// ---- Monitors across a logoff ---------------------------------------------------------------------------

void CMixerSupport::Vista_Suspend_writeToIni_RecMonitorStatus() {
  if (!IsOsVistaOrLater()) return;
  KvLogLine("Vista_Suspend_writeToIni_RecMonitorStatus() \n");
  WritePrivateProfileStringA(kSuspendSection, kSuspendFlag, "1", SettingsIni());
  for (int i = 0; i < EndpointSlots(); ++i) {
    int state = 0;
    CTarnelFunc::s_VistaSetAudioMonitor(m_hEndpoint[i], 0, &state);
    char text[16];
    std::snprintf(text, sizeof text, "%d", state);
    WritePrivateProfileStringA(kSuspendSection, CTarnelFunc::FormatGuid(m_guidEndpoint[i]).c_str(), text,
                               SettingsIni());
    if (state != 0) {
      int off = 0;
      CTarnelFunc::s_VistaSetAudioMonitor(m_hEndpoint[i], 1, &off);
    }
  }
}

void CMixerSupport::Vista_Suspend_readIni_RecMonitorStatus() {
  if (!IsOsVistaOrLater()) return;
  KvLogLine("Vista_Suspend_readIni_RecMonitorStatus() \n");
  if (GetPrivateProfileIntA(kSuspendSection, kSuspendFlag, 0, SettingsIni()) == 0) return;
  WritePrivateProfileStringA(kSuspendSection, kSuspendFlag, "0", SettingsIni());
  for (int i = 0; i < EndpointSlots(); ++i) {
    int saved = static_cast<int>(
        GetPrivateProfileIntA(kSuspendSection, CTarnelFunc::FormatGuid(m_guidEndpoint[i]).c_str(), 0, SettingsIni()));
    int current = 0;
    CTarnelFunc::s_VistaSetAudioMonitor(m_hEndpoint[i], 0, &current);
    if (saved != current) {
      CTarnelFunc::s_VistaSetAudioMonitor(m_hEndpoint[i], 1, &saved);
      KvLogLine("s_VistaSetAudioMonitor (%d)", saved);
    }
  }
}

BOOL IsMicEchoSourceReady() {
  if (IsOsVistaOrLater()) return CVistaKaraoakeFunc::GetInstance()->IsMainDeviceDefault();
  BOOL isMic = FALSE;
  if (!CMixerSupport::GetInstance()->SetXRecordSourceMic(FALSE, &isMic)) return FALSE;
  return isMic;
}

BOOL MakeMicTheRecordSource() {
  if (IsOsVistaOrLater()) return CVistaKaraoakeFunc::GetInstance()->SetMicDefault();
  BOOL isMic = TRUE;
  return CMixerSupport::GetInstance()->SetXRecordSourceMic(TRUE, &isMic);
}
