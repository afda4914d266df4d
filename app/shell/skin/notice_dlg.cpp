// The notice dialogs: texts and flags per notice type, the "do not remind"
// check box written at once, a close that always keeps the notice on, the
// microphone / Stereo Mix chooser and the S/PDIF upmix box.
#include "app/shell/skin/notice_dlg.h"

#include "app/device/dsp_func_sdk.h"
#include "app/device/vista_karaoake_func.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/user_ini.h"

IMPLEMENT_DYNAMIC(CNoticeDlg, CMessageDlg)
IMPLEMENT_DYNAMIC(CNoticeDlgChooseMicStereo, CMessageDlg)
IMPLEMENT_DYNAMIC(CDlgParamSetting, CMessageDlg)

namespace {

// Check boxes and radio buttons of the notices are plain system controls.
constexpr DWORD kCheckBoxStyle = WS_CHILD | WS_VISIBLE | BS_MULTILINE | BS_TOP | BS_AUTOCHECKBOX;  // 0x50002403
constexpr DWORD kRadioStyle = WS_CHILD | WS_VISIBLE | BS_RADIOBUTTON;                               // 0x50000004
static_assert(kCheckBoxStyle == 0x50002403 && kRadioStyle == 0x50000004);

constexpr COLORREF kWarningTitle = 0xFF6464, kWarningContent = 0xFF0000;

LPCSTR SettingsFile() { return CAppSettings::GetInstance()->SettingsFile().c_str(); }
CString CommonSkinFile(const char* name) {
  return CString((CAppSettings::GetInstance()->SkinFolder() + "Common\\" + name).c_str());
}

struct ShowFlag {
  LPCSTR section;
  LPCSTR key;
};

// The flag each notice type writes; types 7 and above have none.
const ShowFlag* ShowFlagOf(int noticeType) {
  static const ShowFlag flags[] = {{"CUSTOMER", "SHOW_AEC_NOTICE"},
                                   {"CUSTOMER", "SHOW_MicArray_NOTICE"},
                                   {"KARAOKE", "SHOW_MIC_NOTICE"},
                                   {"CUSTOMER", "SHOW_Local_VoiceEx_NOTICE"},
                                   {"CUSTOMER", "SHOW_AppList_Warn_NOTICE"},
                                   {"CUSTOMER", "SHOW_HDMI_Attached_NOTICE"},
                                   {"CUSTOMER", "SHOW_HDMI_Streaming_NOTICE"}};
  return noticeType >= 0 && noticeType < 7 ? &flags[noticeType] : nullptr;
}

BOOL ReadShowFlag(int noticeType) {
  const ShowFlag* flag = ShowFlagOf(noticeType);
  int value = 1;
  ReadUserIniInt(flag->section, flag->key, "1", SettingsFile(), &value);
  return value;
}

constexpr char kChooserSection[] = "CUSTOMER";
constexpr char kChooserShowKey[] = "SHOW_KARAOAKE_CHOOSE_MIC_STEREO_NOTICE";
constexpr char kChooserIdKey[] = "KARAOAKE_CHOOSE_MIC_STEREO_ID";

// Without a reachable microphone endpoint (Vista and later) there is nothing to confirm.
bool MicUnreachable() { return IsOsVistaOrLater() && !CVistaKaraoakeFunc::GetInstance()->GetMicVolume(); }

}  // namespace

// ---- CNoticeDlg ------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CNoticeDlg, CMessageDlg)
  ON_BN_CLICKED(CNoticeDlg::kNotRemindId, &CNoticeDlg::OnNotRemind)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CNoticeDlg::CNoticeDlg(int noticeType, CWnd* parent) : CMessageDlg(parent), m_nNoticeType(noticeType) {
  m_nWidth = 338;
  m_nHeight = 248;
  m_strCaption = "Notice";
  const char* background = "Dialog3.jpg";
  switch (noticeType) {
    case 0:
      m_strTitle = Text("IDS_VOIP_AEC_NOTICE");
      m_strContent = Text("IDS_VOIP_AEC_NOTICE_CONTENT");
      background = "Dialog2.jpg";
      break;
    case 1:
    case 2:
      m_strTitle = Text("IDS_JACK_MICROPHONE");
      m_strContent = Text("IDS_MIC_MSG");
      break;
    case 3:
      m_strContent.Format("%s\n\n%s", static_cast<LPCSTR>(Text("IDS_MIC_MSG")),
                          static_cast<LPCSTR>(Text("IDS_VOIP_OPEN_JQ")));
      break;
    case 4:
      m_strContent = Text("IDS_VOIP_APPLIST_Warn");
      break;
    case 5:
      m_strTitle = Text("IDS_HDMI_WARNING_TITLE");
      m_strContent = Text("IDS_HDMI_Lumeva");
      break;
    case 6:
    case 7:
      m_strTitle = Text("IDS_HDMI_WARNING_TITLE");
      m_strContent = Text(noticeType == 6 ? "IDS_HDMI_Streaming" : "IDS_HDMI_Streaming_To_SoundCard");
      m_clrTitle = kWarningTitle;
      m_clrContent = kWarningContent;
      break;
    default:
      break;
  }
  m_strBackground = CommonSkinFile(background);
}

CNoticeDlg::~CNoticeDlg() = default;

void CNoticeDlg::SaveShowFlag(int value) {
  const ShowFlag* flag = ShowFlagOf(m_nNoticeType);
  if (flag == nullptr) return;
  const BOOL written = WriteUserIniInt(flag->section, flag->key, SettingsFile(), value);
  if (m_nNoticeType == 0) {
    KvLogLine("write_Param CUSTOMER-SHOW_AEC_NOTICE bSuccess(%d),bShow(%d),ini(%s)\n", written, value, SettingsFile());
  }
}

BOOL CNoticeDlg::IsShowMicArrayNotice() { return ReadShowFlag(1); }
BOOL CNoticeDlg::IsShowMicNotice() { return ReadShowFlag(2); }
BOOL CNoticeDlg::IsShowLocalVoiceExNotice() { return ReadShowFlag(3); }
BOOL CNoticeDlg::IsShowAppListWarnNotice() { return ReadShowFlag(4); }
BOOL CNoticeDlg::IsShowHdmiAttachedNotice() { return ReadShowFlag(5); }

BOOL CNoticeDlg::OnInitDialog() {
  CMessageDlg::OnInitDialog();
  CRect client;
  GetClientRect(&client);
  const int w = client.Width(), h = client.Height();
  auto* box = new CButton;
  box->Create(Text("IDS_VOIP_AEC_NOT_REMIND_AGAIN"), kCheckBoxStyle, CRect(25, h - 73, w - 25, h - 53), this,
              kNotRemindId);
  m_checkBoxes.push_back(box);
  if (m_nNoticeType == 0) m_rcContent = CRect(25, 48, w - 25, 198);
  if (m_nNoticeType == 6) box->ShowWindow(SW_HIDE);
  m_nCheckBoxes = 1;
  if (m_nNoticeType >= 0 && m_nNoticeType <= 3 && MicUnreachable()) m_btnOk.EnableWindow(FALSE);
  return TRUE;
}

void CNoticeDlg::OnNotRemind() {
  SaveShowFlag(IsDlgButtonChecked(kNotRemindId) == BST_CHECKED ? 0 : 1);
}

// Only OK keeps the choice not to be reminded: any other way out shows the
// notice again next time.
void CNoticeDlg::OnCancel() {
  SaveShowFlag(1);
  CMessageDlg::OnCancel();
}

void CNoticeDlg::OnDestroy() {
  CMessageDlg::OnDestroy();
  for (CButton* box : m_checkBoxes) {
    box->DestroyWindow();
    delete box;
  }
  m_checkBoxes.clear();
  m_nCheckBoxes = 0;
}

// ---- CNoticeDlgChooseMicStereo ---------------------------------------------------------------

BEGIN_MESSAGE_MAP(CNoticeDlgChooseMicStereo, CMessageDlg)
END_MESSAGE_MAP()

CNoticeDlgChooseMicStereo::CNoticeDlgChooseMicStereo(CWnd* parent) : CMessageDlg(parent) {
  m_nWidth = 338;
  m_nHeight = 248;
  m_strCaption = "Notice";
  m_strTitle = Text("IDS_MIC_STEREO_TITLE");
  m_strContent = Text("IDS_MIC_STEREO_MSG");
  m_strBackground = CommonSkinFile("Dialog3.jpg");
}

CNoticeDlgChooseMicStereo::~CNoticeDlgChooseMicStereo() = default;

BOOL CNoticeDlgChooseMicStereo::IsShowNotice() {
  int value = 1;
  ReadUserIniInt(kChooserSection, kChooserShowKey, "1", SettingsFile(), &value);
  return value;
}

void CNoticeDlgChooseMicStereo::SetShowNotice(int value) {
  WriteUserIniInt(kChooserSection, kChooserShowKey, SettingsFile(), value);
}

int CNoticeDlgChooseMicStereo::GetChosenId() {
  int value = 0;
  ReadUserIniInt(kChooserSection, kChooserIdKey, "0", SettingsFile(), &value);
  return value == static_cast<int>(kStereoMixId) ? kStereoMixId : kMicId;
}

void CNoticeDlgChooseMicStereo::SaveChosenId(int id) { WriteUserIniInt(kChooserSection, kChooserIdKey, SettingsFile(), id); }

BOOL CNoticeDlgChooseMicStereo::OnInitDialog() {
  CMessageDlg::OnInitDialog();
  CRect client;
  GetClientRect(&client);
  const int w = client.Width(), h = client.Height();
  const struct {
    CString text;
    DWORD style;
    CRect rect;
    UINT id;
  } controls[] = {{Text("IDS_VOIP_AEC_NOT_REMIND_AGAIN"), kCheckBoxStyle, CRect(25, h - 73, w - 25, h - 53),
                   kNotRemindId},
                  {"Mic", kRadioStyle, CRect(25, 100, w - 25, 120), kMicId},
                  {"Stereo Mix", kRadioStyle, CRect(25, 125, w - 25, 145), kStereoMixId}};
  for (const auto& c : controls) {
    auto* control = new CButton;
    control->Create(c.text, c.style, c.rect, this, c.id);
    m_controls.push_back(control);
  }
  m_nChosenId = GetChosenId();
  m_controls[1]->SetCheck(m_nChosenId == static_cast<int>(kMicId) ? BST_CHECKED : BST_UNCHECKED);
  m_controls[2]->SetCheck(m_nChosenId == static_cast<int>(kStereoMixId) ? BST_CHECKED : BST_UNCHECKED);
  m_nControls = 3;
  if (MicUnreachable()) m_btnOk.EnableWindow(FALSE);
  return TRUE;
}

LRESULT CNoticeDlgChooseMicStereo::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    const int id = LOWORD(wParam);
    if (id == IDOK) SaveChosenId(m_nChosenId);
    if ((id == static_cast<int>(kMicId) || id == static_cast<int>(kStereoMixId)) && id != m_nChosenId) {
      m_nChosenId = id;
      CheckDlgButton(kMicId, id == static_cast<int>(kMicId) ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(kStereoMixId, id == static_cast<int>(kStereoMixId) ? BST_CHECKED : BST_UNCHECKED);
    }
    if (id == static_cast<int>(kNotRemindId)) SetShowNotice(IsDlgButtonChecked(kNotRemindId) == BST_CHECKED ? 0 : 1);
  }
  if (message == WM_DESTROY) {
    const LRESULT result = CMessageDlg::WindowProc(message, wParam, lParam);
    for (CButton* control : m_controls) {
      control->DestroyWindow();
      delete control;
    }
    m_controls.clear();
    m_nControls = 0;
    return result;
  }
  return CMessageDlg::WindowProc(message, wParam, lParam);
}

void CNoticeDlgChooseMicStereo::OnCancel() {
  SetShowNotice(1);
  CMessageDlg::OnCancel();
}

// ---- CDlgParamSetting ------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgParamSetting, CMessageDlg)
  ON_BN_CLICKED(CDlgParamSetting::kUpmixId, &CDlgParamSetting::OnUpmix)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CDlgParamSetting::CDlgParamSetting(CWnd* parent) : CMessageDlg(parent) {
  m_strCaption = "SPDIF";
  m_strTitle = "SPDIF Menu";
  m_strContent = "";
}

CDlgParamSetting::~CDlgParamSetting() = default;

BOOL CDlgParamSetting::OnInitDialog() {
  CMessageDlg::OnInitDialog();
  CRect client;
  GetClientRect(&client);
  m_upmix.Create(Text("IDS_DSP_SPDIF_MENU_MSG_1"), kCheckBoxStyle, CRect(25, 50, client.Width() - 25, 90), this,
                 kUpmixId);
  int upmix = 0;
  CDSPFuncSDK::GetDDLUpmixPrologic2X(&upmix);
  m_upmix.SetCheck(upmix == 1 ? BST_CHECKED : BST_UNCHECKED);
  m_nCheckBoxes = 1;
  return TRUE;
}

void CDlgParamSetting::OnUpmix() { CDSPFuncSDK::SetDDLUpmixPrologic2X(m_upmix.GetCheck()); }

void CDlgParamSetting::OnDestroy() {
  CMessageDlg::OnDestroy();
  m_upmix.DestroyWindow();
}
