// The speaker settings and front-panel dialogs: their controls, the swaps,
// the headphone gain with its warning step and the front-panel wiring.
#include "app/pages/speaker_settings/speaker_env.h"

#include "app/device/driver_instance2.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/product_table.h"
#include "app/shell/skin/page_support.h"

namespace {

CString SkinPath(const char* relative) { return (Settings()->SkinFolder() + relative).c_str(); }

struct SwapEntry {
  UINT id;
  const char* textKey;
  BOOL (CDriverInstance2::*get)(int*);
  BOOL (CDriverInstance2::*set)(int);
};
const SwapEntry kSwaps[CSpeakerEnv::kSwapEntries] = {
    {IDC_SPEAKER_SWAPCENTERBASS, "IDC_SPEAKER_SWAPCENTERBASS", &CDriverInstance2::GetSwapCenterBass,
     &CDriverInstance2::SetSwapCenterBass},
    {IDC_SPEAKER_SWAPSIDEBACK, "IDC_SPEAKER_SWAPSIDEBACK", &CDriverInstance2::GetSwapSideBack,
     &CDriverInstance2::SetSwapSideBack},
};

constexpr const char* kGainKeys[CSpeakerEnv::kGainEntries] = {
    "IDS_TIP_SPEAKER_HP_GAIN0", "IDS_TIP_SPEAKER_HP_GAIN1", "IDS_TIP_SPEAKER_HP_GAIN2"};
constexpr const char* kKeldGainKeys[CSpeakerEnv::kGainEntries] = {
    "IDS_TIP_Keld_SPEAKER_HP_GAIN0", "IDS_TIP_Keld_SPEAKER_HP_GAIN1", "IDS_TIP_Keld_SPEAKER_HP_GAIN2"};

bool IsHighGain(int value) { return value == 1 || value == 2; }

}  // namespace

// ---- CSpeakerEnv ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CSpeakerEnv, CMessageDlg)
  ON_WM_PAINT()
  ON_WM_DESTROY()
  ON_BN_CLICKED(IDC_SPEAKER_SWAPCENTERBASS, &CSpeakerEnv::OnSwapCenterBass)
  ON_BN_CLICKED(IDC_SPEAKER_SWAPSIDEBACK, &CSpeakerEnv::OnSwapSideBack)
  ON_CBN_SELCHANGE(IDC_SPEAKER_HP_GAIN, &CSpeakerEnv::OnGainSelChange)
END_MESSAGE_MAP()

CSpeakerEnv::CSpeakerEnv(CWnd* parent) : CMessageDlg(parent) {
  SetCaption("Speaker Swap");
  SetTitle(Text("IDS_TIP_SPEAKER_SWAP"));
  SetContent("");
}

CSpeakerEnv::~CSpeakerEnv() {
  delete[] m_pGainValues;
  m_pGainValues = nullptr;
}

BOOL CSpeakerEnv::AccessSwap(UINT id, BOOL set, int* value) {
  for (const SwapEntry& entry : kSwaps) {
    if (entry.id != id) continue;
    CDriverInstance2* device = CDriverInstance2::GetInstance();
    return set ? (device->*entry.set)(*value) : (device->*entry.get)(value);
  }
  return FALSE;
}

CButton* CSpeakerEnv::SwapBox(UINT id) {
  for (int i = 0; i < kSwapEntries; ++i) {
    if (kSwaps[i].id == id) return m_checkSwap[i].m_hWnd != nullptr ? &m_checkSwap[i] : nullptr;
  }
  return nullptr;
}

BOOL CSpeakerEnv::OnInitDialog() {
  int code = 0;
  const BOOL read = CDriverInstance2::GetInstance()->KVSUP_W_GetSpkData(&code);
  if (!read) {
    KvLogLine("CDriverInstance::GetInstance()->KVSUP_W_GetSpkData Return : %d \n", read);
    // Nothing to offer without the speaker configuration: the dialog ends at once.
    EndDialog(IDCANCEL);
    return FALSE;
  }
  CMessageDlg::OnInitDialog();

  int centreBass = 0, sideBack = 0;
  const BOOL offered[kSwapEntries] = {
      AccessSwap(IDC_SPEAKER_SWAPCENTERBASS, FALSE, &centreBass) && (code == 6 || code == 7),
      AccessSwap(IDC_SPEAKER_SWAPSIDEBACK, FALSE, &sideBack) && code == 7,
  };
  CRect client;
  GetClientRect(&client);
  const int w = client.Width();
  int top = 50;
  m_fontSwap.CreatePointFont(8064 / Dpi(), Settings()->FontFace().c_str());
  for (int i = 0; i < kSwapEntries; ++i) {
    if (!offered[i]) continue;
    m_checkSwap[i].Create(Text(kSwaps[i].textKey), WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | BS_MULTILINE | BS_TOP,
                          CRect(30, top, w - 30, top + 20), this, kSwaps[i].id);
    m_checkSwap[i].SetFont(&m_fontSwap);
    int value = 0;
    AccessSwap(kSwaps[i].id, FALSE, &value);
    m_checkSwap[i].SetCheck(value != 0 ? BST_CHECKED : BST_UNCHECKED);
    top += 30;
  }

  int mode = 0;
  if (code == 1 && CDriverInstance2::GetInstance()->KV_GetImpedanceMode(&mode)) {
    SetTitle(Text("IDS_TIP_SPEAKER_HPGAIN"));
    SetContent(Text("IDS_TIP_SPEAKER_HPGAIN_MSG"));
    BuildHeadphoneGainList(mode, CRect(30, 100, 305, 180));
  }
  return TRUE;
}

void CSpeakerEnv::BuildHeadphoneGainList(int mode, const CRect& rect) {
  m_fontGain.DeleteObject();
  m_fontGain.CreatePointFont(8064 / Dpi(), Settings()->FontFace().c_str());
  m_comboGain.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, rect, this, IDC_SPEAKER_HP_GAIN);
  m_comboGain.SetFont(&m_fontGain);

  delete[] m_pGainValues;
  m_pGainValues = new int[4]{0, 1, 2, 3};
  const char* const* keys = kGainKeys;
  if (GetProductCode() == 202) {
    keys = kKeldGainKeys;
    KvLogLine("### HP Impedence - PCI_Keld");
  }
  int selection = 0;
  for (int i = 0; i < kGainEntries; ++i) {
    const int index = m_comboGain.AddString(Text(keys[i]));
    m_comboGain.SetItemData(index, static_cast<DWORD_PTR>(m_pGainValues[i]));
    if (m_pGainValues[i] == mode) selection = i;
  }
  m_comboGain.SetCurSel(selection);
  m_nGainInForce = selection;

  const CString braex = SkinPath("Braex\\");
  const CString common = SkinPath("Common\\");
  struct {
    CxSkinButton* button;
    const char* text;
    CRect rect;
    UINT id;
  } warnings[] = {{&m_btnWarnOk, "OK", m_rcSlot1, IDC_SPEAKER_GAIN_WARNING_OK},
                  {&m_btnWarnCancel, "Cancel", m_rcSlot2, IDC_SPEAKER_GAIN_WARNING_CANCEL}};
  for (const auto& warning : warnings) {
    warning.button->Create(warning.text, WS_CHILD | BS_PUSHBUTTON, warning.rect, this, warning.id);
    warning.button->SetSkin("", braex + "Btn1_Normal.png", braex + "Btn1_Down.png", braex + "Btn1_Over.png", "", "",
                            1, 0, 0);
    warning.button->UpdateBgDC(&m_dcMem, 0, 0);
  }
  m_btnWarnClose.Create("", WS_CHILD | BS_PUSHBUTTON, m_rcClose, this, IDC_SPEAKER_GAIN_WARNING_CLOSE);
  m_btnWarnClose.SetSkin(common + "IconClose_Normal.png", common + "Btn5_Normal.png", common + "Btn5_Down.png",
                         common + "Btn5_Over.png", "", "", 1, 0, 0);
  m_btnWarnClose.UpdateBgDC(&m_dcMem, 0, 0);
}

void CSpeakerEnv::OnGainSelChange() {
  const int i = m_comboGain.GetCurSel();
  // A selection outside the entries is ignored, here and on ending the
  // warning: CB_ERR's item data (-1) would reach the driver as the mode.
  if (i == m_nGainInForce || i < 0 || i >= kGainEntries) return;
  const int value = static_cast<int>(m_comboGain.GetItemData(i));
  if (!IsHighGain(value)) {
    m_nGainInForce = i;
    CDriverInstance2::GetInstance()->KV_SetImpedanceMode(value);
    return;
  }
  // A high gain waits for the person's OK.
  m_bWarning = TRUE;
  SetTitle("Warning");
  SetContent(Text("IDS_TIP_SPEAKER_HP_HIGH_GAIN"));
  Invalidate();
  m_btnWarnOk.ShowWindow(SW_SHOW);
  m_btnWarnCancel.ShowWindow(SW_SHOW);
  m_btnWarnClose.ShowWindow(SW_SHOW);
  m_btnOk.ShowWindow(SW_HIDE);
  m_btnClose.ShowWindow(SW_HIDE);
  m_comboGain.ShowWindow(SW_HIDE);
}

void CSpeakerEnv::EndGainWarning(BOOL confirm) {
  m_bWarning = FALSE;
  SetTitle(Text("IDS_TIP_SPEAKER_HPGAIN"));
  SetContent(Text("IDS_TIP_SPEAKER_HPGAIN_MSG"));
  Invalidate();
  m_btnWarnOk.ShowWindow(SW_HIDE);
  m_btnWarnCancel.ShowWindow(SW_HIDE);
  m_btnWarnClose.ShowWindow(SW_HIDE);
  m_btnOk.ShowWindow(SW_SHOW);
  m_btnClose.ShowWindow(SW_SHOW);
  m_comboGain.ShowWindow(SW_SHOW);
  const int i = m_comboGain.GetCurSel();
  if (confirm && i >= 0 && i < kGainEntries) {
    m_nGainInForce = i;
    CDriverInstance2::GetInstance()->KV_SetImpedanceMode(static_cast<int>(m_comboGain.GetItemData(i)));
  } else {
    m_comboGain.SetCurSel(m_nGainInForce);
  }
}

BOOL CSpeakerEnv::OnCommand(WPARAM wParam, LPARAM lParam) {
  KvLogLine("CSpeakerEnv::OnCommand ENTER");
  switch (LOWORD(wParam)) {
    case IDC_SPEAKER_GAIN_WARNING_OK:
      EndGainWarning(TRUE);
      break;
    case IDC_SPEAKER_GAIN_WARNING_CANCEL:
    case IDC_SPEAKER_GAIN_WARNING_CLOSE:
      EndGainWarning(FALSE);
      break;
  }
  return CMessageDlg::OnCommand(wParam, lParam);
}

void CSpeakerEnv::SendSwap(UINT id) {
  CButton* box = SwapBox(id);
  if (box == nullptr) return;
  int value = box->GetCheck() == BST_CHECKED ? 1 : 0;
  AccessSwap(id, TRUE, &value);
}

void CSpeakerEnv::OnSwapCenterBass() { SendSwap(IDC_SPEAKER_SWAPCENTERBASS); }
void CSpeakerEnv::OnSwapSideBack() { SendSwap(IDC_SPEAKER_SWAPSIDEBACK); }

void CSpeakerEnv::OnDestroy() {
  CMessageDlg::OnDestroy();
  delete[] m_pGainValues;
  m_pGainValues = nullptr;
  m_fontGain.DeleteObject();
  m_fontSwap.DeleteObject();
}

// ---- CFrontPanelConfigDlg ------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CFrontPanelConfigDlg, CMessageDlg)
  ON_WM_PAINT()
  ON_WM_DESTROY()
  ON_WM_CTLCOLOR()
  ON_BN_CLICKED(IDC_FRONTPANEL_HDA, &CFrontPanelConfigDlg::OnButtonHDA)
  ON_BN_CLICKED(IDC_FRONTPANEL_AC97, &CFrontPanelConfigDlg::OnButtonAC97)
END_MESSAGE_MAP()

CFrontPanelConfigDlg::CFrontPanelConfigDlg(CWnd* parent) : CMessageDlg(parent) {
  SetCaption("Front Panel Setting");
  SetTitle(Text("IDS_TIP_FRONTPANEL_SETTING"));
  SetContent("");
}

CFrontPanelConfigDlg::~CFrontPanelConfigDlg() = default;

BOOL CFrontPanelConfigDlg::OnInitDialog() {
  CDriverInstance2* device = CDriverInstance2::GetInstance();
  int code = 0;
  const BOOL read = device->KVSUP_W_GetSpkData(&code);
  if (!read) {
    KvLogLine("CDriverInstance::GetInstance()->KVSUP_W_GetSpkData Return : %d \n", read);
    EndDialog(IDCANCEL);
    return FALSE;
  }
  FrontPanelModeRecord record{0, 0, {}};
  if (!device->KV_GetFrontPanelMode(&record)) {
    KvLogLine("CDriverInstance::GetInstance()->KV_GetFrontPanelMode FAIL ! \n");
    EndDialog(IDCANCEL);
    return FALSE;
  }
  const int mode = record.mode;
  KvLogLine("CDriverInstance::GetInstance()->KV_GetFrontPanelMode SUCCESS, type(%d) \n", mode);
  SetContent(Text("IDS_TIP_FRONTPANEL_MSG"));
  CRect client;
  GetClientRect(&client);
  const int w = client.Width();
  static const char* const kKeys[2] = {"IDC_FRONTPANEL_HDA", "IDC_FRONTPANEL_AC97"};
  for (int i = 0; i < 2; ++i) {
    m_radio[i].Create(Text(kKeys[i]), WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON | BS_TOP,
                      CRect(30, 85 + 20 * i, w - 30, 105 + 20 * i), this, IDC_FRONTPANEL_HDA + i);
    if (i == mode) m_radio[i].SetCheck(BST_CHECKED);
  }
  CMessageDlg::OnInitDialog();
  return TRUE;
}

HBRUSH CFrontPanelConfigDlg::OnCtlColor(CDC* dc, CWnd* control, UINT controlType) {
  if (controlType == CTLCOLOR_STATIC) {
    dc->SetBkMode(TRANSPARENT);
    return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
  }
  return CMessageDlg::OnCtlColor(dc, control, controlType);
}

void CFrontPanelConfigDlg::DoCheckFPType(int mode) {
  FrontPanelModeRecord record{0, static_cast<BYTE>(mode), {}};
  if (!CDriverInstance2::GetInstance()->KV_SetFrontPanelMode(record)) {
    KvLogLine("### CFrontPanelConfigDlg::DoCheckFPType Set FAILED!\n");
  }
}

void CFrontPanelConfigDlg::OnButtonHDA() {
  KvLogLine("### CFrontPanelConfigDlg::OnButtonHDA ENTER\n");
  DoCheckFPType(kHdAudio);
}

void CFrontPanelConfigDlg::OnButtonAC97() {
  KvLogLine("### CFrontPanelConfigDlg::OnButtonAC97 ENTER\n");
  DoCheckFPType(kAc97);
}

BOOL CFrontPanelConfigDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  KvLogLine("CFrontPanelConfigDlg::OnCommand ENTER\n");
  return CMessageDlg::OnCommand(wParam, lParam);
}
