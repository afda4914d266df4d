// The output controls of the DSP function list: what the combos offer, what a
// choice sends to the driver, and how the function switches follow the
// output (saved for the old output, restored for the new one).
#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/pages/dsp/wnd_list_dsp_functions.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/music_handler.h"
#include "app/shell/common/system_helpers.h"

#include <cstdio>
#include <string>

#include "app/pages/speaker_settings/speaker_env.h"
#include "app/shell/skin/page_support.h"

namespace {

// One row of the analog output combo; its position in kAnalogEntries is the analog index the
// driver and the combos' item data use, so the order of the table must not change.
struct AnalogEntry {
  int speakerType;
  const char* first;
  const char* second;
};
// Five entries, indices 0 to 4; IsSupportSpeakerAdvance and the HDMI speakers handler rely on
// these positions (0 headphone, 3 six channels, 4 eight channels).
constexpr AnalogEntry kAnalogEntries[] = {
    {1, "IDS_DSP_FUNC_TITLE_HEADPHONE", ""},
    {0x140004, "IDS_DSP_FUNC_TITLE_2CH", "IDS_DSP_FUNC_TITLE_Speakers"},
    {3, "IDS_DSP_FUNC_TITLE_4CH", "IDS_DSP_FUNC_TITLE_Speakers"},
    {6, "IDS_DSP_FUNC_TITLE_6CH", "IDS_DSP_FUNC_TITLE_Speakers"},
    {7, "IDS_DSP_FUNC_TITLE_8CH", "IDS_DSP_FUNC_TITLE_Speakers"},
};

struct KeyedValue {
  int value;
  const char* key;
};
// The value is a bit of the mask from GetSupportedSampleRates and also the code passed to
// SetXSampleRate, so one number serves as both filter and item data.
constexpr KeyedValue kSampleRates[] = {
    {1, "IDS_DSP_FUNC_TITLE_SPDIF_PCM_8K"},   {2, "IDS_DSP_FUNC_TITLE_SPDIF_PCM_22K"},
    {4, "IDS_DSP_FUNC_TITLE_SPDIF_PCM_44K"},  {8, "IDS_DSP_FUNC_TITLE_SPDIF_PCM_48K"},
    {16, "IDS_DSP_FUNC_TITLE_SPDIF_PCM_96K"}, {32, "IDS_DSP_FUNC_TITLE_SPDIF_PCM_192K"},
};
// The table order decides the combo order and which supported mode becomes m_nFirstSpdif.
constexpr KeyedValue kSpdifModes[] = {
    {256, "IDS_DSP_FUNC_TITLE_SPDIF_PCM"},
    {16, "IDS_DSP_FUNC_LIST_SPDIF_DDL"},
    {32, "IDS_DSP_FUNC_LIST_SPDIF_DTS"},
    {4, "IDS_DSP_FUNC_TITLE_SPDIF_DIGITAL_IN"},
};
// The output types a status list keeps one COutputDspStatus for; 0x200 and 0x201 are the types
// OutputTypeFor gives for S/PDIF modes 16 and 32.
constexpr int kOutputTypes[] = {0x100, 0x101, 0x102, 0x103, 0x104, 0x200, 0x201};

bool SystemIsJapanese() { return PRIMARYLANGID(LANGIDFROMLCID(GetSystemDefaultLCID())) == 0x11; }

// Builds the combo text from one or two language strings; an empty second key is not looked up.
CString AnalogText(const AnalogEntry& entry, bool frontPanel, bool japanese) {
  const std::string first = Settings()->GetLangString(entry.first), second = entry.second[0] != '\0' ? Settings()->GetLangString(entry.second) : "";
  char text[256];
  if (frontPanel) {
    // The Japanese form drops the space between the two parts; the front-panel form adds an "FP "
    // prefix.
    std::snprintf(text, sizeof text, japanese ? "FP %s%s" : "FP %s %s", first.c_str(), second.c_str());
  } else {
    std::snprintf(text, sizeof text, japanese ? "%s%s" : "%s %s", first.c_str(), second.c_str());
  }
  // The result passes through TruncateWithEllipsis with a limit of 20 so the text fits the narrow
  // combos.
  return TruncateWithEllipsis(text, 20).c_str();
}

// The output type while the S/PDIF mode is `mode` and the analog output `analog`.
int OutputTypeFor(int mode, int analog) {
  // Modes 16 and 32 get their own output types, so function states are kept apart from the analog
  // outputs; every other mode, including 0, 4 and 256, uses the analog output's type.
  if (mode == 16) return 0x200;
  if (mode == 32) return 0x201;
  return OutputTypeFromAnalogIndex(analog);
}

// These three helpers do nothing while the control has no window, so refresh code can run before
// the controls are created.
void Select(CComboBox& combo, int index) {
  if (combo.m_hWnd != nullptr) combo.SetCurSel(index);
}
void Enable(CWnd& control, BOOL enable) {
  if (control.m_hWnd != nullptr) control.EnableWindow(enable);
}
void Show(CWnd& control, BOOL show) {
  if (control.m_hWnd != nullptr) control.ShowWindow(show ? SW_SHOW : SW_HIDE);
}

// Creates the per-user key when missing and writes one DWORD; any registry failure returns
// quietly, and only a successful write is logged.
void SetChannelConfigValue(const char* name, DWORD value) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kChannelConfigKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                      nullptr, &key, &disposition) != ERROR_SUCCESS) {
    return;
  }
  const LONG result =
      RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return;
  // This compares pointers, so the first log text is chosen only when the caller passes the
  // kFpAutoDetectValue constant itself.
  if (name == kFpAutoDetectValue) {
    KvLogLine("[SetFrontPanelHpState] RegSetValueEx FPAUTODETECT(%d)", static_cast<int>(value));
  } else {
    KvLogLine("[SaveOriginalChannelSetting] Set Reg Value SUCCESS");
  }
}

}  // namespace

// Linear scan that returns the first matching item, so where two items share data (an analog entry
// and its FP copy) the non-FP item is found.
int FindComboItemByData(CComboBox& combo, DWORD_PTR value) {
  if (combo.m_hWnd == nullptr) return -1;
  const int count = combo.GetCount();
  for (int i = 0; i < count; ++i) {
    if (combo.GetItemData(i) == value) return i;
  }
  return -1;
}

void CWndListDspFunctions::SetFrontPanelHpState(int state) {
  SetChannelConfigValue(kFpAutoDetectValue, static_cast<DWORD>(state));
}

void CWndListDspFunctions::SaveOriginalChannelSetting(int index) {
  SetChannelConfigValue(kChannelSettingValue, static_cast<DWORD>(index));
}

// ---- Combo contents ------------------------------------------------------------------------------

void CWndListDspFunctions::AddAnalogEntries(CComboBox& combo, bool japanese, int lastIndex, BOOL frontPanel,
                                            int* firstFp) {
  // Each entry is offered only if CDSPFuncSDK::SetSpeakerType accepts its speaker type; lastIndex
  // 4 offers all five, 1 only headphone and two channels.
  for (int i = 0; i <= lastIndex; ++i) {
    if (!CDSPFuncSDK::SetSpeakerType(kAnalogEntries[i].speakerType)) continue;
    const int item = combo.AddString(AnalogText(kAnalogEntries[i], false, japanese));
    // Item data is the table index, not the combo position, because skipped entries shift the
    // positions.
    combo.SetItemData(item, static_cast<DWORD_PTR>(i));
  }
  if (!frontPanel) return;
  // The front-panel copies of headphone and two channels are appended after the probe loop,
  // without a probe of their own, so they always sit at the tail as two consecutive items.
  for (int i = 0; i < 2; ++i) {
    const int item = combo.AddString(AnalogText(kAnalogEntries[i], true, japanese));
    combo.SetItemData(item, static_cast<DWORD_PTR>(i));
    // Only the headphone copy's position is stored; FindChannelComboIndex and
    // FindSpeakersComboIndex add the analog index (0 or 1) to reach either copy.
    if (i == 0 && *firstFp < 0) *firstFp = item;
  }
}

void CWndListDspFunctions::InitComboANALOGContent() {
  if (m_comboChannel.m_hWnd == nullptr) return;
  m_comboChannel.ResetContent();
  int frontPanel = 0;
  // The success of the read, not the read value, decides whether front-panel copies are listed.
  m_bChannelHasFp = Device()->KVSUP_W_GetFrontPanelEnable(&frontPanel);
  KvLogLine("[###]InitComboANALOGContent() bFrontPanelEnable(%d)\n ", m_bChannelHasFp);
  AddAnalogEntries(m_comboChannel, SystemIsJapanese(), 4, m_bChannelHasFp, &m_nFirstFpChannel);
}

void CWndListDspFunctions::CreateSystemInputCombo() {
  if (m_comboSystemInput.m_hWnd == nullptr) return;
  m_comboSystemInput.ResetContent();
  for (int i = 0; i < CDSPFuncSDK::GetChannelCount(); ++i) {
    const int channel = CDSPFuncSDK::GetChannelByIndex(i);
    const int item = m_comboSystemInput.AddString(CDSPFuncSDK::FillChannelMenu(channel));
    m_comboSystemInput.SetItemData(item, static_cast<DWORD_PTR>(channel));
  }
  // The driver's current channel index is used both as the remembered input and as the combo
  // position, which holds because items were added in GetChannelByIndex order.
  m_nSystemInput = CDSPFuncSDK::GetCurrentChannelIndex();
  m_comboSystemInput.SetCurSel(m_nSystemInput);
}

void CWndListDspFunctions::CreateSampleRateCombo() {
  if (m_comboSampleRate.m_hWnd == nullptr) return;
  int mask = 0;
  // If the supported rates cannot be read, the combo stays empty.
  if (!CDSPFuncSDK::GetSupportedSampleRates(&mask)) return;
  for (const KeyedValue& rate : kSampleRates) {
    if ((mask & rate.value) == 0) continue;
    const int item = m_comboSampleRate.AddString(Text(rate.key));
    m_comboSampleRate.SetItemData(item, static_cast<DWORD_PTR>(rate.value));
  }
}

void CWndListDspFunctions::CreateSpdifCombo() {
  if (m_comboSpdif.m_hWnd == nullptr) return;
  // Zero marks that no mode has been taken yet; afterwards m_nFirstSpdif is the first supported
  // mode in table order.
  m_nFirstSpdif = 0;
  for (const KeyedValue& mode : kSpdifModes) {
    if (!CDSPFuncSDK::IsSpdifModeSupported(mode.value)) continue;
    const int item = m_comboSpdif.AddString(Text(mode.key));
    m_comboSpdif.SetItemData(item, static_cast<DWORD_PTR>(mode.value));
    if (m_nFirstSpdif == 0) m_nFirstSpdif = mode.value;
  }
  // A remembered mode the device no longer offers is dropped to 0, which RefreshSpdifState then
  // replaces with m_nFirstSpdif.
  if (FindComboItemByData(m_comboSpdif, static_cast<DWORD_PTR>(m_nRememberedSpdif)) < 0) m_nRememberedSpdif = 0;
}

// Both combos share one rectangle; only one of them is shown at a time, and ShowHdmiControls
// chooses which.
void CWndListDspFunctions::CreateHdmiCombos(int y, int right) {
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST;
  m_comboHdmiSpeakers.Create(style, CRect(15, y, right, y + 150), this, IDC_DSP_COMBO_HDMI_SPEAKERS);
  m_comboHdmiSpeakers.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_hComboFont), FALSE);
  m_comboSpeakers.Create(style, CRect(15, y, right, y + 150), this, IDC_DSP_COMBO_AudioMode2Ch_Speakers);
  m_comboSpeakers.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_hComboFont), FALSE);
  m_comboSpeakers.ShowWindow(SW_HIDE);
  FillHdmiSpeakersCombo();
  FillSpeakersCombo();
}

void CWndListDspFunctions::FillHdmiSpeakersCombo() {
  if (m_comboHdmiSpeakers.m_hWnd == nullptr) return;
  m_comboHdmiSpeakers.ResetContent();
  int unused = -1;
  // The HDMI combo lists analog entries without front-panel copies and then, if supported, modes
  // 16 and 32; its item data mixes analog indices 0 to 4 with those two modes.
  AddAnalogEntries(m_comboHdmiSpeakers, false, 4, FALSE, &unused);
  for (int mode : {16, 32}) {
    if (!CDSPFuncSDK::IsSpdifModeSupported(mode)) continue;
    const int item =
        m_comboHdmiSpeakers.AddString(Text(mode == 16 ? "IDS_DSP_FUNC_LIST_SPDIF_DDL" : "IDS_DSP_FUNC_LIST_SPDIF_DTS"));
    m_comboHdmiSpeakers.SetItemData(item, static_cast<DWORD_PTR>(mode));
  }
}

void CWndListDspFunctions::FillSpeakersCombo() {
  if (m_comboSpeakers.m_hWnd == nullptr) return;
  m_comboSpeakers.ResetContent();
  int frontPanel = 0;
  m_bSpeakersHasFp = Device()->KVSUP_W_GetFrontPanelEnable(&frontPanel);
  m_nFirstFpSpeakers = -1;
  // m_nFirstFpSpeakers is reset here so each refill records where the front-panel copies start;
  // without eight-channel support only the first two analog entries are listed.
  AddAnalogEntries(m_comboSpeakers, false, m_bNo8Ch ? 1 : 4, m_bSpeakersHasFp, &m_nFirstFpSpeakers);
}

int CWndListDspFunctions::FindChannelComboIndex(int analogIndex) {
  int frontPanel = 0;
  // While the front panel is enabled, analog 0 or 1 maps to its FP copy; for example with all five
  // entries listed the copies sit at 5 and 6, so analog 1 gives 6.
  if (m_bChannelHasFp && Device()->KVSUP_W_GetFrontPanelEnable(&frontPanel) && frontPanel != 0 &&
      (analogIndex == 0 || analogIndex == 1) && m_nFirstFpChannel >= 0) {
    return m_nFirstFpChannel + analogIndex;
  }
  // Otherwise the non-FP item whose data is the analog index, or -1 when that output is not
  // listed.
  return FindComboItemByData(m_comboChannel, static_cast<DWORD_PTR>(analogIndex));
}

int CWndListDspFunctions::FindSpeakersComboIndex(int analogIndex) {
  int frontPanel = 0;
  if (m_bSpeakersHasFp && Device()->KVSUP_W_GetFrontPanelEnable(&frontPanel) && frontPanel != 0 &&
      (analogIndex == 0 || analogIndex == 1) && m_nFirstFpSpeakers >= 0) {
    return m_nFirstFpSpeakers + analogIndex;
  }
  return FindComboItemByData(m_comboSpeakers, static_cast<DWORD_PTR>(analogIndex));
}

// ---- Function states per output ------------------------------------------------------------------

void CWndListDspFunctions::CreateStatusLists() {
  // Built once; the lists keep their states for the life of the window.
  if (m_statusLists.GetSize() > 0) return;
  // On Vista and later each system input channel keeps its own states, otherwise one list serves
  // all.
  const int count = IsOsVistaOrLater() ? CDSPFuncSDK::GetChannelCount() : 1;
  for (int i = 0; i < count; ++i) {
    auto* list = new COutputDspStatusList;
    for (int type : kOutputTypes) {
      auto* status = new COutputDspStatus(type);
      // Each status starts from what the driver reports when the lists are first built.
      status->readStatusFromDriver();
      list->Add(status);
    }
    m_statusLists.Add(list);
  }
}

COutputDspStatusList* CWndListDspFunctions::GetCurrentStatusList() {
  CreateStatusLists();
  // An index outside the lists keeps the previous pointer instead of clearing it.
  const int index = IsOsVistaOrLater() ? CDSPFuncSDK::GetCurrentChannelIndex() : 0;
  if (index >= 0 && index < m_statusLists.GetSize()) m_pCurrentStatusList = m_statusLists[index];
  return m_pCurrentStatusList;
}

// Without a current list (speaker channel never known) there is nothing to
// save or restore: both steps are skipped.
void CWndListDspFunctions::SaveStates(int outputType) {
  // Read copies the driver's current function states into the entry for outputType.
  if (COutputDspStatusList* list = GetCurrentStatusList()) list->Read(outputType);
}

void CWndListDspFunctions::RestoreStates(int outputType) {
  COutputDspStatusList* list = GetCurrentStatusList();
  // Write pushes the stored states to the driver; the rows are refreshed only when it reports
  // success.
  if (list != nullptr && list->Write(outputType)) RefreshRowStatesAndNotify();
}

void CWndListDspFunctions::RebuildRowsAndNotify() {
  RefreshFuncList();
  PostRefresh(kRefreshOutputChannel, 0);
  // An empty DSP text is broadcast after the list is rebuilt.
  CDevEventInstance::GetInstance()->NotifyDspText(nullptr, -1, "");
}

// ---- Analog output -------------------------------------------------------------------------------

BOOL CWndListDspFunctions::OnChangeChannel(int index) {
  KvLogLine("CWndListDspFunctions::OnChangeChannel ENTER\n");
  // Reselecting the same item is refused, so no states are saved or restored for it.
  if (index == m_nSelectChannel) {
    KvLogLine("CWndListDspFunctions::OnChangeChannel , select not change m_nSelectChannel (%d)\n", m_nSelectChannel);
    return FALSE;
  }
  // The old output's states are saved before setAnalogOutput, since after the switch the driver
  // reports the new output's states.
  SaveStates(OutputTypeFromAnalogIndex(m_nCurrentAnalog));
  const int analog = static_cast<int>(m_comboChannel.GetItemData(index));
  if (!CDSPFuncSDK::setAnalogOutput(static_cast<DWORD>(analog))) {
    // On refusal the previous item is selected again and nothing else changes.
    Select(m_comboChannel, m_nSelectChannel);
    KvLogLine("setChannelSupport(%d)  failed\n", analog);
    return FALSE;
  }
  m_nSelectChannel = index;
  m_nCurrentAnalog = analog;
  int frontPanel = 0;
  if (m_bChannelHasFp && Device()->KVSUP_W_GetFrontPanelEnable(&frontPanel)) {
    // Choosing an item at or past the first FP copy turns the front panel on, any earlier item
    // turns it off; with copies at 5 and 6, index 6 wants 1 and index 2 wants 0.
    const int wanted = m_nFirstFpChannel >= 0 && index >= m_nFirstFpChannel ? 1 : 0;
    if (wanted != frontPanel) Device()->KVSUP_W_SetFrontPanelEnable(wanted);
  }
  // Restoring must come before RefreshFuncList so the rebuilt rows show the new output's states.
  RestoreStates(OutputTypeFromAnalogIndex(analog));
  RefreshFuncList();
  PostRefresh(kRefreshOutputChannel, 0);
  CDevEventInstance::GetInstance()->NotifyChangSpk();
  return TRUE;
}

void CWndListDspFunctions::ShowSpeakerAdvance(int analogIndex) {
  const BOOL show = IsSupportSpeakerAdvance(analogIndex) && !CDSPFuncSDK::IsSpdifEncoderOn();
  Show(m_btnSpeakerAdvance, show);
  Enable(m_btnSpeakerAdvance, show);
  KvLogLine("### RefreshStateChannel:: Speaker Advance Visible = %d\n", show);
}

void CWndListDspFunctions::RefreshStateChannel(int flag) {
  // The flag is only logged; the result does not depend on it.
  KvLogLine("### RefreshStateChannel:: bFpHpUnplugDetected = %d\n", flag);
  int plugIn = 0;
  const BOOL jack = CDSPFuncSDK::GetJackChange(&plugIn);
  KvLogLine("##### RefreshStateChannel GetJackDetectHPPlugin bPlugIn(%d), return(%d)\n", plugIn, jack);
  const int analog = static_cast<int>(CDSPFuncSDK::GetAnalogOutputIndex());
  // Follows the driver's analog output instead of the combo; no states are saved or restored here.
  const int select = FindChannelComboIndex(analog);
  KvLogLine("### RefreshStateChannel:: nAnalogOut = %d, nSelect = %d\n", analog, select);
  ShowSpeakerAdvance(analog);
  KvLogLine("### RefreshStateChannel:: With_FP_Select enter\n");
  // Even when the selection is unchanged, the speaker-advance button has already been updated
  // above.
  if (select == m_nSelectChannel) {
    KvLogLine("CWndListDspFunctions::RefreshStateChannel , select not change m_nSelectChannel (%d)\n",
              m_nSelectChannel);
    return;
  }
  m_nCurrentAnalog = analog;
  m_nSelectChannel = select;
  RefreshFuncList();
  PostRefresh(kRefreshOutputChannel, 0);
  Select(m_comboChannel, select);
}

BOOL CWndListDspFunctions::IsSupportSpeakerAdvance(int analogIndex) {
  // All three device reads run every time, whatever the analog index.
  int centreBass = 0, sideBack = 0, impedance = 0, frontPanel = 0;
  const BOOL centreOk = Device()->GetSwapCenterBass(&centreBass);
  const BOOL sideOk = Device()->GetSwapSideBack(&sideBack);
  const BOOL hpGain = Device()->KV_GetImpedanceMode(&impedance);
  KvLogLine("CWndListDspFunctions::IsSupportSpeakerAdvance , bSupportHPGain (%d)\n", hpGain);
  Device()->KVSUP_W_GetFrontPanelEnable(&frontPanel);
  switch (analogIndex) {
    case 0:
      // The tooltip is set as a side effect, so the button's tip follows the last output checked.
      if (m_btnSpeakerAdvance.m_hWnd != nullptr) m_btnSpeakerAdvance.SetToolTipText(Text("IDS_TIP_SPEAKER_HPGAIN"));
      return hpGain;
    case 3:
      if (m_btnSpeakerAdvance.m_hWnd != nullptr) m_btnSpeakerAdvance.SetToolTipText(Text("IDS_TIP_SPEAKER_SWAP"));
      return centreOk;
    case 4:
      if (m_btnSpeakerAdvance.m_hWnd != nullptr) m_btnSpeakerAdvance.SetToolTipText(Text("IDS_TIP_SPEAKER_SWAP"));
      // Eight channels need either swap feature; six channels need the centre and bass swap; every
      // other output has no advanced settings.
      return centreOk || sideOk;
  }
  return FALSE;
}

void CWndListDspFunctions::OnSpeakerAdvanceButton() {
  // DoModal blocks until the dialog closes.
  CSpeakerEnv dialog(this);
  dialog.DoModal();
}

void CWndListDspFunctions::OnChangeJackDetect(DWORD /*first*/, DWORD /*second*/) {
  KvLogLine("[Jack] CWndListDspFunctions::OnChangeJackDetect \n");
  int plugged = 0;
  const BOOL ok = CDSPFuncSDK::GetJackChange(&plugged);
  KvLogLine("[Jack] CDSPFuncSDK::GetJackDetectHPPlugin bPlugIn(%d), return(%d)\n", plugged, ok);
  CMusicHandler* music = CMusicHandler::GetInstance();
  // Only a change of the headphone plug state against the one CMusicHandler keeps is handled; the
  // new state is recorded before further checks.
  if (plugged == music->jackHpPlugin) return;
  music->SetJackHpPlugin(plugged);
  // Only a successful read that reports a plug-in goes on to switch outputs.
  if (!ok || plugged != 1) return;
  int frontPanel = 0;
  const BOOL read = Device()->KVSUP_W_GetFrontPanelEnable(&frontPanel);
  KvLogLine("[Jack] _GetFrontPanelEnable, get (%d), return (%d) \n", frontPanel, read);
  if (!read) return;
  BOOL changed = FALSE;
  // The front panel is turned on only when it was off; changed records whether that call
  // succeeded.
  if (frontPanel == 0) changed = Device()->KVSUP_W_SetFrontPanelEnable(1);
  const int selection = m_comboChannel.m_hWnd != nullptr ? m_comboChannel.GetCurSel() : -1;
  // The combo position from before the switch is kept in the registry together with a front-panel
  // state of 1.
  SaveOriginalChannelSetting(selection);
  SetFrontPanelHpState(1);
  BOOL analogSet = FALSE;
  // Combo position 0 is assumed to be analog 0 already, so setAnalogOutput is skipped for it.
  if (selection != 0) analogSet = CDSPFuncSDK::setAnalogOutput(0);
  // When neither the front panel nor the analog output changed, the controls are left as they are.
  if (!changed && !analogSet) return;
  KvLogLine("[Jack] analog and fp changed, refresh state channel");
  if (m_bHdmiSupported) {
    const int analog = static_cast<int>(CDSPFuncSDK::GetAnalogOutputIndex());
    int item = FindSpeakersComboIndex(analog);
    // If the speakers combo does not list the driver's output, the list falls back to analog 1 and
    // selects that.
    if (item < 0) {
      CDSPFuncSDK::setAnalogOutput(1);
      item = FindSpeakersComboIndex(1);
    }
    Select(m_comboSpeakers, item);
  } else {
    RefreshStateChannel(0);
  }
}

// ---- System input --------------------------------------------------------------------------------

void CWndListDspFunctions::OnSystemInputSelected(int index) {
  if (index == m_nSystemInput) return;
  // One output type serves both steps: SaveStates uses the old channel's list, and after
  // SetChannelByIndex RestoreStates picks the new channel's list, since GetCurrentStatusList reads
  // the current channel index.
  const int outputType = getCurrentOutputType();
  SaveStates(outputType);
  if (CDSPFuncSDK::SetChannelByIndex(index)) {
    m_nSystemInput = index;
    RestoreStates(outputType);
    RebuildRowsAndNotify();
  } else {
    // A refused input leaves the combo on the previous entry; the S/PDIF menu button is refreshed
    // either way.
    Select(m_comboSystemInput, m_nSystemInput);
    KvLogLine("setInputIndex(%d)  failed\n", index);
  }
  RefreshSpdifMenuButton();
}

// Called when the input changed outside this window; only the display follows and no states are
// moved.
void CWndListDspFunctions::OnInputChange() {
  const int index = CDSPFuncSDK::GetCurrentChannelIndex();
  if (index == m_nSystemInput) return;
  m_nSystemInput = index;
  Select(m_comboSystemInput, index);
  RebuildRowsAndNotify();
}

// ---- Sample rate ---------------------------------------------------------------------------------

void CWndListDspFunctions::RefreshSampleRate() {
  // The sample rate applies only in the modes IsPcmSpdifMode accepts; otherwise the combo is
  // disabled but still shows the last PCM rate.
  const BOOL pcm = IsPcmSpdifMode(CDSPFuncSDK::GetSpdifMode());
  Enable(m_comboSampleRate, pcm);
  int code = 8;
  // With FALSE the call reads the current rate; a failed read falls back to code 8.
  if (!CDSPFuncSDK::SetXSampleRate(FALSE, &code)) code = 8;
  if (pcm) m_nLastPcmRate = code;
  int item = FindComboItemByData(m_comboSampleRate, static_cast<DWORD_PTR>(m_nLastPcmRate));
  // An unknown rate shows the first item instead of leaving the combo empty.
  if (item < 0) item = 0;
  Select(m_comboSampleRate, item);
}

void CWndListDspFunctions::OnChangeSampleRate(int index) {
  int code = static_cast<int>(m_comboSampleRate.GetItemData(index));
  if (code == m_nLastPcmRate) {
    KvLogLine("same spdif status");
    return;
  }
  // The code may be updated by the call, so the value stored is the one after the call.
  if (CDSPFuncSDK::SetXSampleRate(TRUE, &code)) {
    m_nLastPcmRate = code;
  } else {
    // On refusal the item of the last accepted rate is selected again.
    Select(m_comboSampleRate, FindComboItemByData(m_comboSampleRate, static_cast<DWORD_PTR>(m_nLastPcmRate)));
    KvLogLine("OnChangeSampleRate(%d)  failed\n", code);
  }
}

// ---- S/PDIF --------------------------------------------------------------------------------------

void CWndListDspFunctions::SetSpdifCheck(BOOL on) {
  if (m_checkSpdif.m_hWnd == nullptr) return;
  m_checkSpdif.SetChecked(on);
  m_checkSpdif.Invalidate(FALSE);
}

void CWndListDspFunctions::RefreshSpdifState() {
  const int mode = CDSPFuncSDK::GetSpdifMode();
  SetSpdifCheck(mode != 0);
  Enable(m_comboSpdif, mode != 0);
  int shown = mode;
  if (mode != 0) {
    // While S/PDIF is on, the driver's mode becomes the remembered one.
    m_nRememberedSpdif = mode;
  } else {
    // While off, the combo still shows a mode for the next time the box is checked: the remembered
    // one, else the first supported; for example mode 0 with 16 remembered shows 16 unchecked.
    shown = m_nRememberedSpdif != 0 ? m_nRememberedSpdif : m_nFirstSpdif;
  }
  ApplySpdifMode(shown);
}

void CWndListDspFunctions::ApplySpdifMode(int mode) {
  // Sets the remembered mode even when called with the mode already remembered, then broadcasts
  // it.
  m_nRememberedSpdif = mode;
  Select(m_comboSpdif, FindComboItemByData(m_comboSpdif, static_cast<DWORD_PTR>(mode)));
  RefreshSpdifDependents();
  CDevEventInstance::GetInstance()->NotifySpdifChange(mode);
  CDSPFuncSDK::NotifySpdifEncoder(nullptr);
}

void CWndListDspFunctions::RefreshSpdifDependents() {
  const BOOL encoder = CDSPFuncSDK::IsSpdifEncoderOn();
  // With the encoder on, the analog selectors are disabled and the advance button hidden, since
  // the output is fixed by the encoder.
  Enable(m_comboChannel, !encoder);
  Enable(m_comboSpeakers, !encoder);
  if (encoder) {
    Show(m_btnSpeakerAdvance, FALSE);
  } else {
    const BOOL show = IsSupportSpeakerAdvance(m_nCurrentAnalog);
    Show(m_btnSpeakerAdvance, show);
    Enable(m_btnSpeakerAdvance, show);
  }
  PostRefresh(kRefreshOutputChannel, 0);
  // The rows are rebuilt for the new output before the sample-rate combo is refreshed.
  RefreshFuncList();
  RefreshSampleRate();
}

void CWndListDspFunctions::OnSpdifModeSelected(int index) {
  const int mode = static_cast<int>(m_comboSpdif.GetItemData(index));
  // Compared with the remembered mode, not the driver's, so the check matches what the combo
  // showed.
  if (mode == m_nRememberedSpdif) {
    KvLogLine("same spdif status");
    return;
  }
  const int current = CDSPFuncSDK::GetSpdifMode();
  const int oldType = OutputTypeFor(current, m_nCurrentAnalog);
  const int newType = OutputTypeFor(mode, m_nCurrentAnalog);
  // The states leave the driver with the old output: read them before the switch.
  const bool move = !IsPcmSpdifMode(current) || !IsPcmSpdifMode(mode);
  if (move) SaveStates(oldType);
  if (!CDSPFuncSDK::SetSpdifStatusAndNotify(mode)) {
    // On refusal the remembered mode is shown and broadcast again.
    ApplySpdifMode(m_nRememberedSpdif);
    KvLogLine("SetSpdifStatus(%d)  failed\n", mode);
    RefreshSpdifMenuButton();
    return;
  }
  if (move) RestoreStates(newType);
  m_nRememberedSpdif = mode;
  ApplySpdifMode(mode);
  RefreshSpdifMenuButton();
}

void CWndListDspFunctions::SwitchSpdifToPcm() {
  // Goes through the normal mode handler so states are saved and restored, then forces the box
  // checked and the combo on mode 256.
  OnSpdifModeSelected(FindComboItemByData(m_comboSpdif, 256));
  SetSpdifCheck(TRUE);
  Enable(m_comboSpdif, TRUE);
  Select(m_comboSpdif, FindComboItemByData(m_comboSpdif, 256));
}

void CWndListDspFunctions::OnSpdifCheckbox() {
  // The new state is the opposite of the box's current one; with no box window the switch is taken
  // as off.
  const BOOL on = m_checkSpdif.m_hWnd != nullptr ? !m_checkSpdif.IsActive() : FALSE;
  // The box, the combo and the function states follow what the device took:
  // a refused switch leaves the output, and its states, as they were.
  BOOL took = FALSE;
  if (!on) {
    // Turning off saves under the active output type and, on success, restores the analog output's
    // states.
    SaveStates(getCurrentOutputType());
    took = CDSPFuncSDK::SetSpdifStatusAndNotify(0);
    if (took) {
      RefreshSpdifDependents();
      CDevEventInstance::GetInstance()->NotifySpdifChange(m_nRememberedSpdif);
      RestoreStates(OutputTypeFromAnalogIndex(m_nCurrentAnalog));
    }
  } else {
    // Turning on saves under the analog type; only modes 16 and 32 have their own states to
    // restore, the others share the analog ones.
    SaveStates(OutputTypeFromAnalogIndex(m_nCurrentAnalog));
    took = CDSPFuncSDK::SetSpdifStatusAndNotify(m_nRememberedSpdif);
    if (took) {
      ApplySpdifMode(m_nRememberedSpdif);
      if (m_nRememberedSpdif == 16) RestoreStates(0x200);
      if (m_nRememberedSpdif == 32) RestoreStates(0x201);
    }
  }
  if (!took) KvLogLine("SetSpdifStatus(%d)  failed\n", on ? m_nRememberedSpdif : 0);
  // The box and the combo show what the device took: the requested state on success, the old one
  // on refusal.
  const BOOL shown = took ? on : !on;
  SetSpdifCheck(shown);
  Enable(m_comboSpdif, shown);
  RefreshSpdifMenuButton();
  // These broadcasts go out whether or not the switch was taken.
  CDevEventInstance::GetInstance()->NotifyDspText(nullptr, -1, "");
  CDevEventInstance::GetInstance()->NotifyDspFuncChange();
  CDSPFuncSDK::NotifySpdifEncoder(nullptr);
}

// ---- HDMI ----------------------------------------------------------------------------------------

void CWndListDspFunctions::ShowHdmiControls() {
  // Without HDMI support the ordinary controls stay as they are.
  if (!m_bHdmiSupported) return;
  if (m_bHdmiOn) InitComboANALOGContent();
  // The channel combo is always hidden here; the HDMI speakers combo or the speakers combo takes
  // its place.
  Show(m_comboChannel, FALSE);
  Show(m_checkSpdif, !m_bHdmiOn);
  Show(m_comboSpdif, !m_bHdmiOn);
  RefreshSpdifMenuButton();
  Show(m_comboHdmiSpeakers, m_bHdmiOn);
  Show(m_comboSpeakers, !m_bHdmiOn);
  const int mode = CDSPFuncSDK::GetSpdifMode();
  if (m_bHdmiOn) {
    FillHdmiSpeakersCombo();
    if (mode == 16 || mode == 32) {
      Select(m_comboHdmiSpeakers, FindComboItemByData(m_comboHdmiSpeakers, static_cast<DWORD_PTR>(mode)));
    } else {
      // HDMI offers PCM, 16 and 32 only, so any other active mode, such as 4, is switched to PCM
      // before an analog entry is selected.
      if (mode != 256 && mode != 0) SwitchSpdifToPcm();
      Select(m_comboHdmiSpeakers, FindComboItemByData(m_comboHdmiSpeakers, static_cast<DWORD_PTR>(m_nCurrentAnalog)));
    }
  } else {
    FillSpeakersCombo();
    int item = FindSpeakersComboIndex(m_nCurrentAnalog);
    // If the speakers combo lacks the current output, for instance eight channels when only two
    // are listed, analog 1 is set and the channel combo follows it.
    if (item < 0 && CDSPFuncSDK::setAnalogOutput(1)) {
      // The list follows the output it just chose.
      m_nCurrentAnalog = 1;
      m_nSelectChannel = FindChannelComboIndex(1);
      Select(m_comboChannel, m_nSelectChannel);
      item = FindSpeakersComboIndex(1);
    }
    Select(m_comboSpeakers, item);
  }
  // The HDMI S/PDIF menu button appears only with HDMI on and mode 16 active.
  Show(m_btnHdmiSpdifMenu, m_bHdmiOn && CDSPFuncSDK::GetSpdifMode() == 16);
}

void CWndListDspFunctions::RefreshHdmiState() {
  int hdmi = 0;
  // Support is the success of the read; HDMI counts as on only when the read value is also
  // nonzero.
  m_bHdmiSupported = Device()->KVSUP_W_GetHDMICtrlEnable(&hdmi);
  m_bHdmiOn = m_bHdmiSupported && hdmi != 0;
  ShowHdmiControls();
  if (m_hWnd != nullptr) Invalidate(FALSE);
}

void CWndListDspFunctions::OnHdmiSpeakersSelected(int index) {
  const int data = static_cast<int>(m_comboHdmiSpeakers.GetItemData(index));
  // Item data 0 to 4 is an analog index and 16 or 32 an S/PDIF mode, as FillHdmiSpeakersCombo
  // filled it.
  if (data >= 0 && data <= 4) {
    const int mode = CDSPFuncSDK::GetSpdifMode();
    // An encoder mode is turned back to PCM before the analog output changes.
    if (mode != 256 && mode != 0) SwitchSpdifToPcm();
    const int channel = FindChannelComboIndex(data);
    OnChangeChannel(channel);
    Enable(m_comboSampleRate, TRUE);
    Select(m_comboChannel, channel);
  } else if (data == 16 || data == 32) {
    OnSpdifModeSelected(FindComboItemByData(m_comboSpdif, static_cast<DWORD_PTR>(data)));
    SetSpdifCheck(TRUE);
    Enable(m_comboSpdif, TRUE);
    Enable(m_comboSampleRate, FALSE);
  }
  Show(m_btnHdmiSpdifMenu, data == 16);
}

void CWndListDspFunctions::OnSpeakersComboSelected(int index) {
  int frontPanel = 0;
  // The front panel is set first because FindChannelComboIndex below reads it to choose between an
  // FP copy and the plain entry.
  if (Device()->KVSUP_W_GetFrontPanelEnable(&frontPanel)) {
    const int wanted = m_nFirstFpSpeakers >= 0 && index >= m_nFirstFpSpeakers ? 1 : 0;
    if (wanted != frontPanel) Device()->KVSUP_W_SetFrontPanelEnable(wanted);
  }
  // The speakers item's data is an analog index; it is mapped to the channel combo's position so
  // OnChangeChannel does the switch and the state moves.
  const int channel = FindChannelComboIndex(static_cast<int>(m_comboSpeakers.GetItemData(index)));
  OnChangeChannel(channel);
  Select(m_comboChannel, channel);
}
