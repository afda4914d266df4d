#include "app/panels/status_panel_modes.h"

#include <cstdio>

#include "app/device/app_mode.h"
#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/page_support.h"

namespace {

enum DspModeId { kDolbyHeadphone, kProLogic2X, kDolbyDigitalLive, kDolbyVirtualSpeaker, kVirtualSpeaker, kNeoPC,
                 kDtsConnect, kDtsInteractive };
constexpr const char* kDspModeNames[CStatusPanelModes::kDspModeCount] = {
    "Dolby Headphone",       "Dolby Pro Logic IIx", "Dolby Digital Live", "Dolby Virtual Speaker",
    "7.1 Virtual Speaker",   "DTS NEO:PC",          "DTS Connect",        "DTS Interactive"};
constexpr int kDdlSpdifMode = 16, kDtsSpdifMode = 32;
constexpr int kDdlText = 5, kDtsText = 6;
constexpr int kHeadphone = 1, kStereoAlt = 0x140004;

// Reads one feature; the entry is available when the read succeeds.
template <typename Read>
void FillFromRead(CDSPMode* entry, Read read, bool extraCondition) {
  int value = 0;
  entry->m_bAvailable = (read(&value) && extraCondition) ? 1 : 0;
  entry->m_bOn = entry->m_bAvailable && value != 0 ? 1 : 0;
}

std::string ModeFolder() {
  std::string folder = CAppSettings::GetInstance()->ProgramFolder();
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder + "\\AppMode\\";
}

}  // namespace

CStatusPanelModes::CStatusPanelModes(CStatusPanelHooks hooks, int x, int y) : hooks_(std::move(hooks)), x_(x), y_(y) {
  int spdif = 0;
  CDSPFuncSDK::ReadValSpdif(&spdif);
  m_nDefaultSpdifTextIndex = MapSpdifMode(spdif);
  BuildDspModes();
  BuildAppModes();
}

CStatusPanelModes::~CStatusPanelModes() { ReleaseModes(); }

void CStatusPanelModes::ReleaseModes() {
  for (CDSPMode* entry : m_dspModes) delete entry;
  for (CAppMode* entry : m_appModes) delete entry;
  m_dspModes.clear();
  m_appModes.clear();
}

void CStatusPanelModes::MarkAppMode(int index, int selected) {
  // The lists are empty once the panel's window has ended.
  if (index >= 0 && index < static_cast<int>(m_appModes.size())) m_appModes[index]->m_bSelected = selected;
}

int CStatusPanelModes::MapSpdifMode(int mode) {
  switch (mode) {
    case 4: return 7;
    case kDdlSpdifMode: return kDdlText;
    case kDtsSpdifMode: return kDtsText;
    case 256: return 0;
    default: return kNoSpdifText;
  }
}

void CStatusPanelModes::BuildDspModes() {
  for (CDSPMode* entry : m_dspModes) delete entry;
  m_dspModes.clear();
  for (int id = 0; id < kDspModeCount; ++id) m_dspModes.push_back(new CDSPMode(id, kDspModeNames[id]));
}

void CStatusPanelModes::BuildAppModes() {
  for (CAppMode* entry : m_appModes) delete entry;
  m_appModes.clear();
  for (int id = 0; id < kAppModeCount; ++id) {
    const int x = x_ + (id % 2) * 50, y = y_ + (id / 2) * 11;
    m_appModes.push_back(new CAppMode(id, GetAppModeName(id).c_str(), m_nEnabledDefault, x, y));
  }
  // The stored mode is shown, not loaded: the device kept its parameters.
  const int stored = ReadAppMode();
  m_nCurAppMode = IsValidAppMode(stored) ? stored : -1;
  MarkAppMode(m_nCurAppMode, 1);
}

void CStatusPanelModes::RefreshPanel() {
  // A notice after the panel's window ended finds no entries to fill.
  if (m_dspModes.empty()) return;
  CDriverInstance2* device = Device();
  int spdif = 0;
  m_nSpdifTextIndex = kNoSpdifText;
  m_bSpdifOn = 0;
  if (device->KVSUP_W_GetSpdifStatus(&spdif)) {
    m_bSpdifOn = 1;
    m_nSpdifTextIndex = MapSpdifMode(spdif);
    if (m_nSpdifTextIndex == kNoSpdifText) {
      m_nSpdifTextIndex = m_nDefaultSpdifTextIndex;
      m_bSpdifOn = 0;
    }
  }

  m_nOutputKind = 1;
  int config = 0;
  if (device->KVSUP_W_GetSpkData(&config)) {
    switch (config) {
      case 1: m_nOutputKind = 0; break;
      case 3: case 5: m_nOutputKind = 2; break;
      case 6: m_nOutputKind = 3; break;
      case 7: m_nOutputKind = 4; break;
      default: break;  // 4, 0x140004 and unknown configurations: stereo
    }
    const bool encoder = m_bSpdifOn && (m_nSpdifTextIndex == kDdlText || m_nSpdifTextIndex == kDtsText);
    m_bAnalogTextActive = encoder ? 0 : 1;
  }

  if (!device->KVSUP_W_GetSpkData(&config)) config = -1;
  FillFromRead(m_dspModes[kDolbyHeadphone], [&](int* v) { return device->KVSUP_W_GetDolbyHeadphoneEnable(v); },
               config == kHeadphone);
  FillFromRead(m_dspModes[kProLogic2X], [&](int* v) { return device->KVSUP_W_GetPrologic2XState(v); }, true);
  const bool ddl = device->KVSUP_W_IsSpdifModeSupported(kDdlSpdifMode) && m_bSpdifOn;
  m_dspModes[kDolbyDigitalLive]->m_bAvailable = ddl ? 1 : 0;
  m_dspModes[kDolbyDigitalLive]->m_bOn = ddl && m_nSpdifTextIndex == kDdlText ? 1 : 0;
  FillFromRead(m_dspModes[kDolbyVirtualSpeaker],
               [&](int* v) { return device->KVSUP_W_GetDolbyVirtualSpeakerEnable(v); },
               config == 4 || config == kStereoAlt);
  FillFromRead(m_dspModes[kVirtualSpeaker], [&](int* v) { return device->KVSUP_W_GetVSpeakerEnable(v); }, true);
  FillFromRead(m_dspModes[kNeoPC], [&](int* v) { return device->KVSUP_W_GetNeoPCEnable(v); }, true);
  const bool dts = device->KVSUP_W_IsSpdifModeSupported(kDtsSpdifMode) != FALSE;
  m_dspModes[kDtsConnect]->m_bAvailable = dts ? 1 : 0;
  m_dspModes[kDtsConnect]->m_bOn = 0;
  m_dspModes[kDtsInteractive]->m_bAvailable = dts && m_bSpdifOn ? 1 : 0;
  m_dspModes[kDtsInteractive]->m_bOn = dts && m_bSpdifOn && m_nSpdifTextIndex == kDtsText ? 1 : 0;

  if (m_dspModes[kProLogic2X]->m_bOn && IsOsVistaOrLater()) ApplyPrologic2XRule(m_dspModes[kProLogic2X]);
  RefreshEqText();
  Repaint();
}

// Pro Logic IIx has nothing to upmix when Windows already sends as many
// channels as the output carries: it is switched off in the driver.
void CStatusPanelModes::ApplyPrologic2XRule(CDSPMode* prologic) {
  unsigned channel = 0;
  CDSPFuncSDK::s_VistaSetSpeakerChannel(FALSE, &channel);
  bool off = false;
  const int spdifMode = CDSPFuncSDK::GetSpdifMode();
  if (spdifMode == kDdlSpdifMode || spdifMode == kDtsSpdifMode) {
    off = channel == 8 && spdifMode == kDdlSpdifMode;
  } else {
    const DWORD output = CDSPFuncSDK::GetAnalogOutputIndex();
    off = ((channel == 4 || channel == 6) && output >= 1 && output <= 3) || (channel == 8 && output >= 1 && output <= 4);
  }
  if (!off) return;
  int state = 0;
  CDSPFuncSDK::SetXPrologic2XState(TRUE, &state);
  prologic->m_bOn = 0;
}

void CStatusPanelModes::RefreshEqText() { m_strEqText = hooks_.currentEqName ? hooks_.currentEqName() : std::string(); }

std::vector<std::string> CStatusPanelModes::ActiveDspModeNames() const {
  std::vector<std::string> names;
  for (const CDSPMode* entry : m_dspModes) {
    if (entry->m_bAvailable && entry->m_bOn) names.emplace_back(static_cast<const char*>(entry->m_strName));
  }
  return names;
}

std::string CStatusPanelModes::AppModeFile(int mode, int speakerConfig) {
  static const char* const kPrefixes[] = {"DVD", "Music", "Game"};
  if (mode == kAppModeHifi) return HifiStateParamsPath();
  if (mode < 0 || mode >= kAppModeHifi) return {};
  const char* suffix = nullptr;
  switch (speakerConfig) {
    case 1: suffix = "Headphone"; break;
    case 3: case 5: suffix = "4CH"; break;
    case 4: case kStereoAlt: suffix = "2CH"; break;
    case 6: suffix = "6CH"; break;
    case 7: suffix = "8CH"; break;
    default: return {};
  }
  return ModeFolder() + kPrefixes[mode] + suffix + ".dat";
}

void CStatusPanelModes::SelectAppMode(int index, BOOL reapply) {
  if (index < -1 || index >= kAppModeCount) return;
  if (index == m_nCurAppMode && !reapply) {
    // With no mode active there is nothing to leave: loading the normal
    // state here would undo changes made since it was saved.
    if (m_nCurAppMode < 0) return;
    LoadNormalState();
    MarkAppMode(m_nCurAppMode, 0);
    m_nCurAppMode = -1;
  } else {
    const int previous = m_nCurAppMode;
    m_nCurAppMode = index;
    for (CAppMode* entry : m_appModes) entry->m_bSelected = entry->m_nId == index ? 1 : 0;
    ApplyAppMode(previous == -1 ? TRUE : FALSE);
  }
  WriteAppMode(m_nCurAppMode);
  Repaint();
}

void CStatusPanelModes::WriteAppMode(int index) { ::WriteAppMode(index); }

void CStatusPanelModes::SaveNormalState() { Device()->SaveParamsFile(NormalStateParamsPath().c_str()); }

void CStatusPanelModes::LoadNormalState() {
  Device()->LoadParamsFile(NormalStateParamsPath().c_str());
  if (hooks_.refreshCurrentPage) hooks_.refreshCurrentPage();
  RefreshPanel();
  CDevEventInstance::GetInstance()->NotifyParamsLoaded();
}

void CStatusPanelModes::ApplyAppMode(BOOL save) {
  if (m_nCurAppMode < 0) return;
  if (save) {
    CDevEventInstance::GetInstance()->NotifyAppModeChange();
    SaveNormalState();
  }
  int config = -1;
  if (!Device()->KVSUP_W_GetSpkData(&config)) config = -1;
  const std::string file = AppModeFile(m_nCurAppMode, config);
  if (file.empty()) return;
  Device()->LoadParamsFile(file.c_str());
  if (hooks_.refreshCurrentPage) hooks_.refreshCurrentPage();
  RefreshPanel();
}

void CStatusPanelModes::OnSpdifChange(int mode) {
  m_nDefaultSpdifTextIndex = MapSpdifMode(mode);
  RefreshPanel();
}

void CStatusPanelModes::OnDspText(int id, const std::string& text) {
  // A page changed the device by hand: it no longer matches the mode.
  if (m_nCurAppMode >= 0) {
    MarkAppMode(m_nCurAppMode, 0);
    m_nCurAppMode = -1;
    WriteAppMode(-1);
    Repaint();
  }
  OnEqText(id, text);
}

void CStatusPanelModes::OnEqText(int id, const std::string& text) {
  if (id == 11) {
    if (!text.empty()) {
      m_strEqText = text;
    } else {
      RefreshEqText();
    }
    Repaint();
  } else if (id == 10) {
    Repaint();
  }
}

void CStatusPanelModes::Repaint() {
  if (hooks_.repaint) hooks_.repaint();
}
