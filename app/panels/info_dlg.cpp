#include "app/panels/info_dlg.h"

#include <shellapi.h>

#include <cstdio>

#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/pages/dsp_info/dsp_info_dlg.h"
#include "app/panels/info_texts.h"
#include "app/resources/resource.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/popup_dialogs.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_dialog.h"
#include "app/shell/skin/skin_drawing.h"

namespace {

constexpr COLORREF kButtonBrushColour = RGB(195, 196, 227);
constexpr COLORREF kLinkColour = RGB(34, 34, 255);
constexpr int kDspInfoWidth = 80, kDspInfoHeight = 30;
constexpr int kDeviceTextBytes = 260;
// The ASIO row shows the version of the ASIO-to-DirectSound helper.
constexpr char kAsioComponent[] = "KVAS2DS.EXE";



// The file's version text, or empty.
std::string VersionOf(const std::string& path) {
  std::string version;
  return GetFileVersionString(path.c_str(), &version) ? version : std::string();
}

}  // namespace

CLogo::CLogo(const std::string& name) : m_strFile(name), m_pImage(LoadSkinImage("Info\\" + name)) {}

CLogo::~CLogo() { delete m_pImage; }

int CLogo::Width() const { return m_pImage != nullptr ? static_cast<int>(m_pImage->GetWidth()) : 0; }
int CLogo::Height() const { return m_pImage != nullptr ? static_cast<int>(m_pImage->GetHeight()) : 0; }

BEGIN_MESSAGE_MAP(CInfoDlg, CDialog)
  ON_WM_DESTROY()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_CTLCOLOR()
  ON_WM_NCHITTEST()
  ON_COMMAND(IDC_INFO_DSP_INFO, &CInfoDlg::OnDspInfo)
  ON_COMMAND(IDC_INFO_CLOSE, &CInfoDlg::OnClose)
END_MESSAGE_MAP()

CInfoDlg::CInfoDlg(CWnd* parent) : CDialog(IDD_INFO, parent) {}

CInfoDlg::~CInfoDlg() {
  FreeLogos();
  delete m_pBackground;
}

void CInfoDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Text(dx, IDC_INFO_CONTROLLER, m_strController);
  DDX_Text(dx, IDC_INFO_DRIVER, m_strDriverVersion);
  DDX_Text(dx, IDC_INFO_DIRECTX, m_strDirectXVersion);
  DDX_Text(dx, IDC_INFO_3D_ENGINE, m_str3DEngine);
  DDX_Text(dx, IDC_INFO_HOOK, m_strHookVersion);
  DDX_Text(dx, IDC_INFO_ASIO, m_strAsioVersion);
}

BOOL CInfoDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CPopupDialogs::GetInstance()->AddPopupDialog(this);
  delete m_pBackground;
  m_pBackground = LoadSkinImage("Info\\InfoPanel.jpg");
  CenterWindow();
  m_buttonBrush.CreateSolidBrush(kButtonBrushColour);
  CreateButtons();
  SetWindowText(Text("IDS_INFORMATION_TITLE"));
  SetLabels();
  SetProductLine();
  ReadFileVersions();
  CreateWebLink();
  LoadLogos();
  ReadDeviceTexts();
  GetDlgItem(IDC_INFO_CONTROLLER)->ModifyStyle(0, SS_CENTERIMAGE);
  UpdateData(FALSE);
  return TRUE;
}

void CInfoDlg::CreateButtons() {
  CRect window;
  GetWindowRect(&window);
  const int w = window.Width();
  const CString common = (CAppSettings::GetInstance()->SkinFolder() + "Common\\").c_str();
  m_closeButton.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(w - 42, 5, w - 15, 32), this, IDC_INFO_CLOSE);
  m_closeButton.SetSkin(common + "IconClose_Normal.png", common + "Btn5_Normal.png", common + "Btn5_Down.png",
                        common + "Btn5_Over.png", "", "", 1, 0, 0);

  CRect frame, asio;
  GetDlgItem(IDC_INFO_FRAME)->GetWindowRect(&frame);
  ScreenToClient(&frame);
  GetDlgItem(IDC_INFO_ASIO)->GetWindowRect(&asio);
  ScreenToClient(&asio);
  const int left = frame.left + (frame.Width() - kDspInfoWidth) / 2;
  const int top = asio.bottom + 3 + (frame.bottom - asio.bottom - kDspInfoHeight) / 2;
  m_dspInfoButton.Create("Dsp Info", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                         CRect(left, top, left + kDspInfoWidth, top + kDspInfoHeight), this, IDC_INFO_DSP_INFO);
  m_dspInfoButton.SetSkin("", common + "Btn1_Normal.png", common + "Btn1_Down.png", common + "Btn1_Over.png", "", "",
                          1, 0, 0);
}

void CInfoDlg::SetLabels() {
  const struct {
    int id;
    const char* key;
  } labels[] = {{IDC_INFO_3D_ENGINE_LABEL, "IDS_INFORMATION_3D_AUDIO_ENGINE"},
                {IDC_INFO_DRIVER_LABEL, "IDS_INFORMATION_AUDIO_DRIVER_VERSION"},
                {IDC_INFO_CONTROLLER_LABEL, "IDS_INFORMATION_AUDIO_CONTROLLER"},
                {IDC_INFO_DIRECTX_LABEL, "IDS_INFORMATION_DIRECTX_VERSION"}};
  for (const auto& label : labels) SetDlgItemText(label.id, (Settings()->GetLangString(label.key) + " :").c_str());
  SetDlgItemText(IDC_INFO_HOOK_LABEL, "JQ :");
  SetDlgItemText(IDC_INFO_ASIO_LABEL, "ASIO :");
}

void CInfoDlg::SetProductLine() {
  char program[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  std::string version = VersionOf(program);
  if (version.empty()) version = kDefaultAppVersion;
  char fromTemplate[MAX_PATH] = {};
  GetPrivateProfileStringA("Exe", "Version", "", fromTemplate, MAX_PATH,
                           CAppSettings::GetInstance()->SettingsTemplate().c_str());
  if (fromTemplate[0] != '\0') version = fromTemplate;
  char line[512];
  std::snprintf(line, sizeof line, "ORVANE %s (%s)", CAppSettings::GetInstance()->GetProductTitle().c_str(),
                version.c_str());
  SetDlgItemText(IDC_INFO_PRODUCT, line);
}

void CInfoDlg::ReadFileVersions() {
  char windows[MAX_PATH] = {};
  if (GetWindowsDirectoryA(windows, MAX_PATH) == 0) return;
  const bool wow64 = IsWow64() != FALSE;
  char first[MAX_PATH], second[MAX_PATH], asio[MAX_PATH];
  std::snprintf(first, sizeof first, wow64 ? "%s\\syswow64\\%s" : "%s\\system\\%s", windows, "Grapnel.dll");
  std::snprintf(second, sizeof second, wow64 ? "%s\\syswow64\\%s" : "%s\\system\\%s", windows, "GrapnelTwo.dll");
  const std::string a = VersionOf(first), b = VersionOf(second);
  if (!a.empty() && !b.empty()) m_strHookVersion = HigherVersionText(a, b).c_str();
  std::snprintf(asio, sizeof asio, wow64 ? "%s\\syswow64\\%s" : "%s\\system32\\%s", windows, kAsioComponent);
  const std::string asioVersion = VersionOf(asio);
  if (!asioVersion.empty()) m_strAsioVersion = asioVersion.c_str();
}

void CInfoDlg::CreateWebLink() {
  std::string address = kVendorWebSite;
  char configured[MAX_PATH] = {};
  const char* kMissing = "\x01";
  GetPrivateProfileStringA("WEB", "Website", kMissing, configured, MAX_PATH,
                           CAppSettings::GetInstance()->SettingsFile().c_str());
  if (std::string(configured) != kMissing) address = configured;
  address = WebLinkText(address);

  CWnd* place = GetDlgItem(IDC_INFO_URL_PLACE);
  CRect rect;
  place->GetWindowRect(&rect);
  ScreenToClient(&rect);
  rect.top -= 3;
  rect.bottom = rect.top + 15;
  place->ShowWindow(SW_HIDE);

  CAppSettings* settings = CAppSettings::GetInstance();
  LOGFONTA font = {};
  font.lfHeight = 9600 / settings->ScreenResolution();
  font.lfUnderline = TRUE;
  std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", settings->FontFace().c_str());
  m_linkFont.CreatePointFontIndirect(&font);
  m_webLink.Create(address.c_str(), WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, rect, this, IDC_INFO_WEB_LINK);
  // A text link: the button would otherwise start with the shared default
  // face the program loads at start, squeezed behind the address.
  m_webLink.UseNoImages();
  m_webLink.SetFont(&m_linkFont);
  m_webLink.SetTextColor(kLinkColour);
}

CString CInfoDlg::GetWebLinkText() const {
  CString text;
  if (m_webLink.m_hWnd != nullptr) m_webLink.GetWindowText(text);
  return text;
}

void CInfoDlg::LoadLogos() {
  FreeLogos();
  auto add = [this](const char* name) { m_logos.push_back(new CLogo(name)); };
  add("Pelion.png");
  add("Vexaro3D.png");
  CDriverInstance2* device = CDriverInstance2::GetInstance();
  int value = 0;
  if (!IsOsVistaOrLater() && device->KVSUP_W_GetKaraokeMagicVoice(&value) && !device->KVSUP_W_GetVoiceExEnable(&value)) {
    add("MagicVoice.png");
  }
  if (CDSPFuncSDK::IsSpdifModeSupported(16)) add("DB_Live.png");
  if (CDSPFuncSDK::SetXDolbyVirtualSpeakerState(FALSE, &value)) add("DB_VS.png");
  if (CDSPFuncSDK::SetXDolbyHeadphoneState(FALSE, &value)) add("DB_Headphone.png");
  if (CDSPFuncSDK::SetXPrologic2XState(FALSE, &value)) add("DB_PLIIx.png");
}

void CInfoDlg::ReadDeviceTexts() {
  CDriverInstance2* device = CDriverInstance2::GetInstance();
  char text[kDeviceTextBytes] = {};
  if (device->KVSUP_W_Get3DAudioEngineName(text)) {
    text[kDeviceTextBytes - 1] = '\0';
    std::string engine = text;
    RemoveWordStartingWith(engine, "A3D");
    RemoveWordStartingWith(engine, "CRL3D");
    m_str3DEngine = engine.c_str();
  }
  m_strController = "Pelion Audio Processing Unit";
  if (ReadVerFromInf()) {
    CString version;
    if (device->KVSUP_W_GetDriverVersion(version)) m_strDriverVersion = version;
  } else {
    char info[kDeviceTextBytes] = {};
    if (device->KVSUP_W_GetInfoString1(info)) {
      info[kDeviceTextBytes - 1] = '\0';
      m_strDriverVersion = info;
    }
  }
  OSVERSIONINFOA os = {};
  os.dwOSVersionInfoSize = sizeof os;
  const bool windows7 = IsOsVistaOrLater() && GetVersionExA(&os) && os.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                        os.dwMajorVersion == 6 && os.dwMinorVersion == 1;
  if (windows7) {
    m_strDirectXVersion = "DirectX 11";
  } else {
    char directX[kDeviceTextBytes] = {};
    if (device->KVSUP_W_GetDirectXVersion(directX)) {
      directX[kDeviceTextBytes - 1] = '\0';
      m_strDirectXVersion = directX;
    }
  }
}

std::vector<CRect> CInfoDlg::LogoPlaces() const {
  std::vector<CRect> places;
  int y = 65;
  for (const CLogo* logo : m_logos) {
    if (!logo->m_bVisible) continue;
    const int w = logo->Width(), h = logo->Height();
    const int x = LogoLeft(w);
    places.emplace_back(x, y, x + w, y + h);
    y += h;
  }
  return places;
}

void CInfoDlg::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  {
    Gdiplus::Graphics graphics(dc.GetSafeHdc());
    if (m_pBackground != nullptr) graphics.DrawImage(m_pBackground, 0, 0, client.Width(), client.Height());
    const std::vector<CRect> places = LogoPlaces();
    size_t next = 0;
    for (const CLogo* logo : m_logos) {
      if (!logo->m_bVisible) continue;
      const CRect& at = places[next++];
      if (logo->m_pImage != nullptr) graphics.DrawImage(logo->m_pImage, at.left, at.top, at.Width(), at.Height());
    }
  }
  CFont font;
  font.CreatePointFont(15360 / dc.GetDeviceCaps(LOGPIXELSY), CAppSettings::GetInstance()->FontFace().c_str(), &dc);
  CFont* old = dc.SelectObject(&font);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(RGB(255, 255, 255));
  CString title;
  GetWindowText(title);
  dc.TextOut(20, 3, title);
  dc.SelectObject(old);
  font.DeleteObject();
}

BOOL CInfoDlg::OnEraseBkgnd(CDC*) { return FALSE; }

HBRUSH CInfoDlg::OnCtlColor(CDC* dc, CWnd* window, UINT kind) {
  if (kind == CTLCOLOR_STATIC) {
    dc->SetBkMode(TRANSPARENT);
    return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
  }
  if (kind == CTLCOLOR_BTN) return m_buttonBrush;
  return CDialog::OnCtlColor(dc, window, kind);
}

LRESULT CInfoDlg::OnNcHitTest(CPoint point) { return OnNcHitTestDragClient(this, point); }

LRESULT CInfoDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_POPUP_CLOSE) {
    if (m_pOpenChild != nullptr) {
      m_pOpenChild->EndDialog(IDCANCEL);
      m_pOpenChild = nullptr;
    }
    return 1;
  }
  if (message == WM_COMMAND && wParam == IDC_INFO_WEB_LINK) {
    const std::string target = WebLinkTarget(static_cast<LPCSTR>(GetWebLinkText()));
    if (!target.empty()) ShellExecuteA(m_hWnd, "open", target.c_str(), nullptr, nullptr, SW_SHOWDEFAULT);
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

CDialog* CInfoDlg::NewDspInfoDialog() { return MakeDspInfoDialog(); }

void CInfoDlg::OnDspInfo() {
  CDialog* child = NewDspInfoDialog();
  m_pOpenChild = child;
  child->DoModal();
  m_pOpenChild = nullptr;
  delete child;
}

void CInfoDlg::OnClose() { OnCancel(); }

void CInfoDlg::OnDestroy() {
  CDialog::OnDestroy();
  CPopupDialogs::GetInstance()->RemovePopupDialog(this);
  FreeLogos();
}

void CInfoDlg::FreeLogos() {
  for (CLogo* logo : m_logos) delete logo;
  m_logos.clear();
}
