#include "app/pages/dsp_info/dsp_info_dlg.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/resources/resource.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/common/popup_dialogs.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_dialog.h"
#include "app/shell/skin/skin_drawing.h"

namespace {

constexpr int kOkWidth = 80, kOkHeight = 30;
constexpr int kOkBottomGap = 25;
constexpr int kTextLeft = 15, kTextTop = 50, kTextGapAboveOk = 10;

// The technologies in the order of the text: whether the device has it, its
// version getter, the line's prefix, and whether it brings the notices.
struct Technology {
  BOOL (*present)();
  BOOL (CDriverInstance2::*version)(char*);
  const char* prefix;
  bool notices;
};

BOOL HasDigitalLive() { return CDSPFuncSDK::IsSpdifModeSupported(16); }
BOOL HasDtsInteractive() { return CDSPFuncSDK::IsSpdifModeSupported(32); }
BOOL HasHeadphone() {
  int state = 0;
  return CDSPFuncSDK::SetXDolbyHeadphoneState(FALSE, &state);
}
BOOL HasVirtualSpeaker() {
  int state = 0;
  return CDSPFuncSDK::SetXDolbyVirtualSpeakerState(FALSE, &state);
}
BOOL HasPrologic() {
  int state = 0;
  return CDSPFuncSDK::SetXPrologic2XState(FALSE, &state);
}
BOOL HasNeo() {
  int state = 0;
  return CDSPFuncSDK::SetXNeoPCState(FALSE, &state);
}

const Technology kTechnologies[] = {
    {HasDigitalLive, &CDriverInstance2::KVSUP_W_GetDigitalLiveVersion, "\nDolby Digital Live Version ", true},
    {HasDtsInteractive, &CDriverInstance2::KVSUP_W_GetDTSInteractiveVersion, "\nDTS Interactive Version ", false},
    {HasHeadphone, &CDriverInstance2::GetDolbyHeadphoneVersion, "\nDolby Headphone Version ", true},
    {HasVirtualSpeaker, &CDriverInstance2::KVSUP_W_GetDolbyVirtualSpeakerState, "\nDolby Virtual Speaker Version ",
     true},
    {HasPrologic, &CDriverInstance2::GetPrologicIIxVersion, "\nDolby Pro Logic IIx Version ", true},
    {HasNeo, &CDriverInstance2::GetNeoPCVersion, "\nDTS Neo:PC Version ", false},
};

}  // namespace

BEGIN_MESSAGE_MAP(CDSPInfoDlg, CDialog)
  ON_WM_PAINT()
  ON_WM_DESTROY()
  ON_WM_CTLCOLOR()
  ON_WM_NCHITTEST()
END_MESSAGE_MAP()

CDSPInfoDlg::CDSPInfoDlg(CWnd* parent) : CDialog(IDD_DSP_INFO, parent) {}

CDSPInfoDlg::~CDSPInfoDlg() {
  delete m_pText;
  m_pText = nullptr;
  delete m_pBackground;
  m_pBackground = nullptr;
}

void CDSPInfoDlg::BuildInfoText() {
  m_strInfo.Empty();
  CDriverInstance2* device = CDriverInstance2::GetInstance();
  bool notices = false;
  for (const Technology& technology : kTechnologies) {
    if (!technology.present()) continue;
    notices = notices || technology.notices;
    // The getter writes at most the buffer; the last byte stays the end.
    char version[kVersionBytes] = {};
    if (!(device->*technology.version)(version)) continue;
    version[kVersionBytes - 1] = '\0';
    m_strInfo += technology.prefix;
    m_strInfo += version;
  }
  if (!notices) return;
  m_strInfo += "\n";
  for (int n = 1; n <= 5; ++n) {
    char key[40];
    std::snprintf(key, sizeof key, "IDS_DOLBY_LICENSE_NOTICE%d", n);
    m_strInfo += "\n";
    m_strInfo += Settings()->GetLangString(key).c_str();
  }
}

void CDSPInfoDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Text(dx, IDC_DSP_INFO_TEXT, m_strInfo);
}

BOOL CDSPInfoDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CPopupDialogs::GetInstance()->AddPopupDialog(this);
  delete m_pBackground;
  m_pBackground = LoadGdiplusBitmap(Settings()->SkinFolder() + "Info\\InfoPanel.jpg");

  CRect client;
  GetClientRect(&client);
  const int w = client.Width(), h = client.Height();
  const CString common = (Settings()->SkinFolder() + "Common\\").c_str();
  m_btnClose.Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(w - 45, 2, w - 15, 32), this, IDCANCEL);
  m_btnClose.SetSkin(common + "IconClose_Normal.png", common + "Btn5_Normal.png", common + "Btn5_Down.png",
                     common + "Btn5_Over.png", "", "", 1, 0, 0);
  const int okLeft = (w - kOkWidth) / 2;
  const int okBottom = h - kOkBottomGap;
  const CRect ok(okLeft, okBottom - kOkHeight, okLeft + kOkWidth, okBottom);
  m_btnOk.Create("OK", WS_CHILD | BS_PUSHBUTTON, ok, this, IDOK);
  m_btnOk.SetSkin("", common + "Btn1_Normal.png", common + "Btn1_Down.png", common + "Btn1_Over.png", "", "", 1, 0,
                  0);

  SetWindowText("DSP Information");
  m_btnOk.ShowWindow(SW_SHOW);
  m_pText = new CStatic;
  m_pText->Create(m_strInfo, WS_CHILD | WS_VISIBLE | SS_LEFT,
                  CRect(kTextLeft, kTextTop, w, ok.top - kTextGapAboveOk), this, kTextControlId);
  m_pText->SetFont(GetFont());
  return TRUE;
}

void CDSPInfoDlg::OnOK() {
  m_strInfo.Empty();
  CDialog::OnOK();
}

void CDSPInfoDlg::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  Gdiplus::Graphics graphics(dc.GetSafeHdc());
  if (m_pBackground != nullptr) graphics.DrawImage(m_pBackground, 0, 0, client.Width(), client.Height());
  CString title;
  GetWindowText(title);
  // 1536 / dpi points of the application font: 16 points at 96 dpi, about
  // the same height in pixels at other resolutions.
  const int dpi = Dpi();
  const std::vector<WCHAR> face = AnsiToWide(Settings()->FontFace());
  Gdiplus::FontFamily family(face.data());
  Gdiplus::Font font(&family, static_cast<Gdiplus::REAL>(1536 / dpi), Gdiplus::FontStyleRegular);
  Gdiplus::SolidBrush white(Gdiplus::Color(0xFFFFFFFF));
  DrawStringAt(&graphics, 5, 0, static_cast<LPCSTR>(title), &font, &white);
}

HBRUSH CDSPInfoDlg::OnCtlColor(CDC* dc, CWnd* window, UINT kind) {
  if (kind == CTLCOLOR_STATIC) {
    dc->SetBkMode(TRANSPARENT);
    return static_cast<HBRUSH>(::GetStockObject(HOLLOW_BRUSH));
  }
  return CDialog::OnCtlColor(dc, window, kind);
}

LRESULT CDSPInfoDlg::OnNcHitTest(CPoint point) { return OnNcHitTestDragClient(this, point); }

void CDSPInfoDlg::OnDestroy() {
  if (m_pText != nullptr) {
    m_pText->DestroyWindow();
    delete m_pText;
    m_pText = nullptr;
  }
  CPopupDialogs::GetInstance()->RemovePopupDialog(this);
  CDialog::OnDestroy();
}

CDialog* MakeDspInfoDialog() {
  auto* dialog = new CDSPInfoDlg(nullptr);
  dialog->BuildInfoText();
  return dialog;
}
