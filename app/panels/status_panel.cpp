#include "app/panels/status_panel.h"

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <tuple>

#include "app/device/driver_instance2.h"
#include "app/pages/equalizer/wnd_sound_effect.h"
#include "app/panels/info_dlg.h"
#include "app/panels/info_texts.h"
#include "app/panels/setting_container.h"
#include "app/resources/resource.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/common/product_table.h"
#include "app/shell/common/skin_values.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/mem_dc.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

namespace {

constexpr char kSection[] = "CUSTOMER";
constexpr char kOpenKey[] = "STATUS_PANEL_OPEN";
constexpr Gdiplus::ARGB kOrange = 0xFFE4822F;
constexpr Gdiplus::ARGB kBlack = 0xFF000000;
constexpr Gdiplus::ARGB kRed = 0xFFFF0000;
constexpr Gdiplus::ARGB kWhite = 0xFFFFFFFF;
constexpr COLORREF kActiveText = RGB(228, 130, 47);
constexpr int kLineGap = 12;     // between DSP mode names
constexpr int kOutputGap = 13;   // between the S/PDIF and the analog line
constexpr int kAnalogChars = 18;
constexpr int kReadBytes = 256;
constexpr WORD kLangJapanese = 0x11;  // primary language id
// The slide divides the distance in 40ths and takes 37 of them in steps.
constexpr int kSlideDivisor = 40;

const char* const kSpdifKeys[CStatusPanelModes::kNoSpdifText] = {
    "IDS_DSP_FUNC_TITLE_SPDIF_PCM",        "IDS_DSP_FUNC_TITLE_SPDIF_PCM_44K", "IDS_DSP_FUNC_TITLE_SPDIF_PCM_48K",
    "IDS_DSP_FUNC_TITLE_SPDIF_PCM_96K",    "IDS_DSP_FUNC_TITLE_SPDIF_PCM_192K", "IDS_DSP_FUNC_LIST_SPDIF_DDL",
    "IDS_DSP_FUNC_LIST_SPDIF_DTS",         "IDS_DSP_FUNC_TITLE_SPDIF_DIGITAL_IN", "IDS_DSP_FUNC_TITLE_SPDIF_ANALOG_IN"};

struct OutputKeys {
  const char* first;
  const char* second;
};
const OutputKeys kOutputKeys[] = {{"IDS_DSP_FUNC_TITLE_HEADPHONE", ""},
                                  {"IDS_DSP_FUNC_TITLE_2CH", "IDS_DSP_FUNC_TITLE_Speakers"},
                                  {"IDS_DSP_FUNC_TITLE_4CH", "IDS_DSP_FUNC_TITLE_Speakers"},
                                  {"IDS_DSP_FUNC_TITLE_6CH", "IDS_DSP_FUNC_TITLE_Speakers"},
                                  {"IDS_DSP_FUNC_TITLE_8CH", "IDS_DSP_FUNC_TITLE_Speakers"}};

std::string SkinFile(const char* name) { return Settings()->SkinFolder() + name; }
bool ConverterOn() { return Settings()->ConverterFlag() != 0; }

std::string ReadIni(const char* section, const char* key, const std::string& file) {
  char text[kReadBytes] = {};
  GetPrivateProfileStringA(section, key, "", text, sizeof text, file.c_str());
  return text;
}

// A point value, taken only when both numbers are greater than 0.
void ReadPoint(const std::string& file, const char* key, CPoint* point) {
  const POINT value = ParsePointValue(ReadIni("POS", key, file));
  if (value.x > 0 && value.y > 0) *point = value;
}

Gdiplus::Color Argb(Gdiplus::ARGB value) { return Gdiplus::Color(value); }

// Text at (x, y) in the GDI+ font; the shared helper draws crisp glyphs.
void DrawLabel(Gdiplus::Graphics* graphics, int x, int y, const std::string& text, const Gdiplus::Font* font,
              Gdiplus::ARGB colour) {
  Gdiplus::SolidBrush brush(Argb(colour));
  DrawStringAt(graphics, x, y, text, font, &brush);
}

}  // namespace

IMPLEMENT_DYNAMIC(CStatusPanel, CActivePanel)

BEGIN_MESSAGE_MAP(CStatusPanel, CActivePanel)
  ON_COMMAND(IDC_STATUS_MENU, &CStatusPanel::OnMenuButton)
  ON_COMMAND(IDC_STATUS_WEB_LINK, &CStatusPanel::OnWebLink)
  ON_WM_TIMER()
  ON_WM_DESTROY()
  ON_WM_PAINT()
  ON_WM_SHOWWINDOW()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CStatusPanel::CStatusPanel(CWnd* owner)
    : CActivePanel(IDD_STATUS_PANEL, owner), m_strWebAddress(CInfoDlg::kVendorWebSite) {
  m_meter.Init();
  CStatusPanelHooks hooks;
  hooks.repaint = [this] { InvalidateContent(FALSE); };
  hooks.refreshCurrentPage = [this] {
    if (m_pSettingContainer != nullptr) m_pSettingContainer->RefreshCurrentPage();
  };
  hooks.currentEqName = [this] { return CurrentEqName(); };
  m_pModes = new CStatusPanelModes(std::move(hooks), m_ptAppMode.x, m_ptAppMode.y);
  m_nVolumeMax = IsOsVistaOrLater() ? 100 : 65535;
  // The window's placement while it is made (creation, skin, first place)
  // moves no main window; OnInitDialog lets go once the panel is placed.
  m_bNoOwnerMove = TRUE;
}

CStatusPanel::~CStatusPanel() {
  m_meter.Release();
  delete m_pModes;
  delete m_pStickFilled;
  delete m_pStickEmpty;
  delete m_pSmartVolumeLine;
  delete m_pConverterImage;
}

BOOL CStatusPanel::Create(CWnd* owner) { return CDialog::Create(IDD_STATUS_PANEL, owner); }

BOOL CStatusPanel::OnInitDialog() {
  CActivePanel::OnInitDialog();
  SetSkin(SkinFile("Status\\USB\\StatusPanel.jpg").c_str(), SkinFile("Status\\StatusPanel_Mask.bmp").c_str());

  if (m_dcMem.m_hDC != nullptr) {
    Gdiplus::Graphics graphics(m_dcMem.m_hDC);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    const char* picture = GetProductCode() == 202 ? "Status\\USB\\Tresk.png"
                          : ReadForQuendal()      ? "Status\\USB\\Quendal.png"
                                                  : "Status\\USB\\common.png";
    for (const auto& [file, x, y] : {std::tuple<const char*, int, int>{picture, 76, 10},
                                     std::tuple<const char*, int, int>{"Status\\Logo_db.png", 32, 263}}) {
      std::unique_ptr<Gdiplus::Bitmap> image(LoadGdiplusBitmap(SkinFile(file)));
      if (image) graphics.DrawImage(image.get(), x, y, image->GetWidth(), image->GetHeight());
    }
  }

  m_rcContent = CRect(67, 67, 462, 267);
  GetWindowRect(&m_rcWindow);

  const std::string skinPositions = SkinFile("Position.ini");
  const int expand = std::atoi(ReadIni("POS", "STATUS_PANEL_EXPAND_Y", skinPositions).c_str());
  if (expand > 0) m_nExpand = expand;
  ReadPoint(skinPositions, "STATUS_PANEL_OFFSET", &m_ptOffset);

  char web[kReadBytes] = {};
  GetPrivateProfileStringA("WEB", "Website", CInfoDlg::kVendorWebSite, web, sizeof web, Settings()->SettingsFile().c_str());
  m_strWebAddress = web;

  CWnd* owner = GetOwner();
  m_bOpen = ReadIni(kSection, kOpenKey, Settings()->SettingsFile()) == "true";
  CRect ownerRect(0, 0, 0, 0);
  if (owner != nullptr) {
    owner->GetWindowRect(&ownerRect);
    if (m_bOpen) {
      ownerRect.OffsetRect(0, kOwnerDropWhenOpen);
      owner->SetWindowPos(nullptr, ownerRect.left, ownerRect.top, 0, 0,
                          SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  FollowOwner(ownerRect);
  m_bNoOwnerMove = FALSE;
  // The panel slides out from behind the main window: it stays behind it
  // whenever the main window comes to the top.
  if (owner != nullptr) {
    ::SetWindowPos(m_hWnd, owner->m_hWnd, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  CreateButtons();

  LoadPositions();
  m_pModes->SetAppModePosition(m_ptAppMode.x, m_ptAppMode.y);
  m_meter.SetPlacement(m_rcMeter, this);
  SetMeterTimer(TRUE);

  delete m_pStickFilled;
  delete m_pStickEmpty;
  m_pStickFilled = LoadGdiplusBitmap(SkinFile("Status\\VolumeStick_2.png"));
  m_pStickEmpty = LoadGdiplusBitmap(SkinFile("Status\\USB\\VolumeStick_1.png"));
  LoadSmartVolumeImage();
  m_pModes->BuildDspModes();
  m_pModes->BuildAppModes();
  m_hArrow = ::LoadCursorA(nullptr, IDC_ARROW);
  delete m_pConverterImage;
  m_pConverterImage = LoadGdiplusBitmap(SkinFile("Convertor\\Blue_screen.jpg"));
  RefreshPanel();
  return TRUE;
}

void CStatusPanel::CreateButtons() {
  const CString common = SkinFile("Common\\").c_str();
  const int w = static_cast<int>(27 * Settings()->ScaleX()), h = static_cast<int>(27 * Settings()->ScaleY());
  CRect client;
  GetClientRect(&client);
  // Push buttons: the skin button makes them owner-drawn itself, and reads
  // the owner-draw type bits (0xB) as a check box's.
  const DWORD style = WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON;

  CRect place(client.right - 15 - w, 8, client.right - 15, 8 + h);
  m_btnClose.Create("", style, place, this, IDC_STATUS_CLOSE);
  m_btnClose.SetSkin(common + "IconClose_Normal.png", common + "Btn5_Normal.png", common + "Btn5_Down.png",
                     common + "Btn5_Over.png", "", "", 1, 0, 0);
  m_btnClose.SetToolTipText(Text("IDS_CLOSE"));

  place.OffsetRect(-(w + 2), 0);
  m_btnMinimize.Create("", style, place, this, IDC_STATUS_MINIMIZE);
  m_btnMinimize.SetSkin(common + "IconMinimize_Normal.png", common + "Btn5_Normal.png", common + "Btn5_Down.png",
                        common + "Btn5_Over.png", "", "", 1, 0, 0);
  m_btnMinimize.SetToolTipText(Text("IDS_MINIMIZE"));

  place.OffsetRect(-(w + 2), 0);
  m_btnInfo.Create("", style, place, this, IDC_STATUS_INFO);
  m_btnInfo.SetSkin(common + "IconInfo_Normal.png", common + "Btn5_Normal.png", common + "Btn5_Down.png",
                    common + "Btn5_Over.png", "", "", 1, 0, 0);
  m_btnInfo.SetDownMask(common + "IconInfo_Click.png");
  m_btnInfo.SetOverMask(common + "IconInfo_Over.png");
  m_btnInfo.SetToolTipText(Text("IDS_INFORMATION_TITLE"));

  const CRect arrow(client.right - 16 - w, client.bottom - 10 - h, client.right - 16, client.bottom - 10);
  m_btnMenu.Create("", style, arrow, this, IDC_STATUS_MENU);
  m_btnMenu.SetSkin(common + (m_bOpen ? "BtnMenuArrow_Down.png" : "BtnMenuArrow_Up.png"), common + "Btn6_Normal.png",
                    common + "Btn6_Down.png", common + "Btn6_Over.png", "", "", 1, 0, 0);
  m_btnMenu.SetToolTipText("menu");

  // The logo link is a click area over the logo: it keeps the skin button's
  // default face, which would cover the logo, so it draws nothing.
  m_btnWebLink.Create("", style, CRect(12, 12, 64, 64), this, IDC_STATUS_WEB_LINK);
  m_btnWebLink.SetHidden(TRUE);

  for (CxSkinButton* button : {&m_btnClose, &m_btnMinimize, &m_btnInfo, &m_btnMenu, &m_btnWebLink}) {
    button->UpdateBgDC(&m_dcMem, 0, 0);
  }
}

void CStatusPanel::LoadPositions() {
  const std::string file = SkinFile("Status\\Position.ini");
  ReadPoint(file, "VOLUME_POS", &m_ptVolume);
  ReadPoint(file, "DSP_MODE_POS", &m_ptDspMode);
  ReadPoint(file, "EQ_EFFECT_POS", &m_ptEqEffect);
  ReadPoint(file, "OUTPUT_DEVICE_POS", &m_ptOutput);
  ReadPoint(file, "APP_MODE_POS", &m_ptAppMode);
  // A meter rectangle only when it has an inside.
  const RECT spectrum = ParseRectValue(ReadIni("POS", "SPECTRUM_POS", file));
  if (spectrum.left >= 0 && spectrum.top >= 0 && spectrum.right > spectrum.left && spectrum.bottom > spectrum.top) {
    m_rcMeter = spectrum;
  }
}

void CStatusPanel::LoadSmartVolumeImage() {
  int on = 0;
  m_bSmartVolumeAvailable = FALSE;
  if (!CDriverInstance2::GetInstance()->KVSUP_W_GetSmartVolumeEnable(&on)) return;
  m_bSmartVolumeOn = on != 0;
  delete m_pSmartVolumeLine;
  m_pSmartVolumeLine = LoadGdiplusBitmap(SkinFile("Status\\USB\\SmartVol_Line.png"));
  m_bSmartVolumeAvailable = TRUE;
}

void CStatusPanel::DispatchPendingPaints(BOOL stopAtOwner) {
  CWnd* owner = GetOwner();
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
    ::DispatchMessageA(&msg);
    if (stopAtOwner && owner != nullptr && msg.hwnd == owner->m_hWnd) break;
  }
}

void CStatusPanel::FollowOwner(RECT ownerRect) {
  DispatchPendingPaints(m_rcOwner.left < -10000);
  m_rcOwner = ownerRect;
  if (ownerRect.left < -10000) return;
  const int x = ownerRect.left - m_ptOffset.x;
  const int y = ownerRect.top - m_ptOffset.y - (m_bOpen ? m_nExpand : 0);
  // Following moves no owner back.
  const BOOL wasNoOwnerMove = m_bNoOwnerMove;
  m_bNoOwnerMove = TRUE;
  SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_bNoOwnerMove = wasNoOwnerMove;
}

void CStatusPanel::MoveOwner(LPRECT panelRect) {
  DispatchPendingPaints(FALSE);
  CWnd* owner = GetOwner();
  if (owner == nullptr || panelRect == nullptr) return;
  const int x = panelRect->left + m_ptOffset.x;
  const int y = panelRect->top + m_ptOffset.y + (m_bOpen ? m_nExpand : 0);
  owner->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CStatusPanel::RefreshPanel() { m_pModes->RefreshPanel(); }

void CStatusPanel::OnChangSpk() { RefreshPanel(); }
void CStatusPanel::OnDspFuncChange() { RefreshPanel(); }
void CStatusPanel::OnSpdifChange(int mode) { m_pModes->OnSpdifChange(mode); }
void CStatusPanel::OnDspText(int value, std::string text) { m_pModes->OnDspText(value, text); }
void CStatusPanel::OnEqText(int value, std::string text) { m_pModes->OnEqText(value, text); }

std::string CStatusPanel::CurrentEqName() {
  CString name;
  CSoundEffectInstance::GetInstance()->GetCurrentEqName(name);
  return std::string(static_cast<LPCSTR>(name));
}

void CStatusPanel::SetMasterVolume(int volume, BOOL mute) {
  m_nMasterVolume = volume;
  m_bMasterMute = mute;
}

void CStatusPanel::OnConverterChange() {
  if (ConverterOn() && m_bOpen) SetOpen(FALSE);
  InvalidateContent(FALSE);
}

void CStatusPanel::SetSmartVolumeOn(BOOL on) {
  m_bSmartVolumeOn = on ? TRUE : FALSE;
  InvalidateContent(FALSE);
}

void CStatusPanel::InvalidateContent(BOOL erase) {
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) InvalidateRect(&m_rcContent, erase);
}

void CStatusPanel::SelectAppMode(int index, BOOL reapply) { m_pModes->SelectAppMode(index, reapply); }

void CStatusPanel::SetOpen(BOOL open) {
  m_bOpen = open ? TRUE : FALSE;
  WritePrivateProfileStringA(kSection, kOpenKey, m_bOpen ? "true" : "false", Settings()->SettingsFile().c_str());
  if (m_btnMenu.m_hWnd != nullptr) {
    m_btnMenu.SetIconImage(SkinFile(m_bOpen ? "Common\\BtnMenuArrow_Down.png" : "Common\\BtnMenuArrow_Up.png").c_str());
    m_btnMenu.Invalidate();
  }
  RefreshPanel();
  if (m_hWnd == nullptr) return;

  m_bNoOwnerMove = TRUE;
  CRect start;
  GetWindowRect(&start);
  const int d = m_bOpen ? -m_nExpand : m_nExpand;
  CWnd* owner = GetOwner();
  for (int i = 1; i <= kSlideSteps; ++i) {
    SetWindowPos(nullptr, start.left, start.top + i * d / kSlideDivisor, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateWindow();
    if (owner != nullptr) owner->UpdateWindow();
    Sleep(kSlideStepSleep);
  }
  SetWindowPos(nullptr, start.left, start.top + d, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_bNoOwnerMove = FALSE;
  // Clicks made during the slide would land where the panel no longer is.
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, WM_MOUSEFIRST, 0x20D, PM_REMOVE)) {
  }
}

void CStatusPanel::SetMeterTimer(BOOL on) {
  if (on && m_nMeterTimer == 0) {
    m_nMeterTimer = SetTimer(kMeterTimer, kMeterPeriod, nullptr);
  } else if (!on && m_nMeterTimer != 0) {
    KillTimer(m_nMeterTimer);
    m_nMeterTimer = 0;
  }
}

BOOL CStatusPanel::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  if (id == IDOK) return TRUE;
  if (id == IDC_STATUS_CLOSE || id == IDC_STATUS_MINIMIZE || id == IDC_STATUS_INFO) {
    if (CWnd* owner = GetOwner()) owner->SendMessage(WM_COMMAND, id, 0);
    return TRUE;
  }
  return CActivePanel::OnCommand(wParam, lParam);
}

void CStatusPanel::OnMenuButton() {
  if (!ConverterOn()) SetOpen(!m_bOpen);
}

void CStatusPanel::OnWebLink() {
  if (ConverterOn()) return;
  // Only a web address opens: the settings file cannot start a program.
  const std::string target = WebLinkTarget(WebLinkText(static_cast<LPCSTR>(m_strWebAddress)));
  if (!target.empty()) ShellExecuteA(m_hWnd, "open", target.c_str(), nullptr, nullptr, SW_SHOWDEFAULT);
}

void CStatusPanel::OnTimer(UINT_PTR id) {
  if (id != kMeterTimer) {
    Default();
    return;
  }
  if (m_meter.Update()) InvalidateRect(&m_rcMeter, FALSE);
}

void CStatusPanel::OnDestroy() {
  CActivePanel::OnDestroy();
  m_nMeterTimer = 0;  // the window's timers end with it
  delete m_pStickFilled;
  delete m_pStickEmpty;
  m_pStickFilled = m_pStickEmpty = nullptr;
  m_pModes->ReleaseModes();
}

BOOL CStatusPanel::OnEraseBkgnd(CDC*) { return TRUE; }

void CStatusPanel::OnShowWindow(BOOL show, UINT status) {
  Default();
  if (status != SW_PARENTOPENING || m_bOpen) return;
  CWnd* owner = GetOwner();
  if (owner == nullptr) return;
  CRect rect;
  GetWindowRect(&rect);
  owner->ScreenToClient(&rect);
  owner->RedrawWindow(&rect, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  (void)show;
}

void CStatusPanel::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  CMemDC mem(&dc, client);
  if (m_dcMem.m_hDC != nullptr) mem.BitBlt(0, 0, client.Width(), client.Height(), &m_dcMem, 0, 0, SRCCOPY);
  Paint(&mem);
}

std::string CStatusPanel::SpdifText() const {
  const int index = m_pModes->m_nSpdifTextIndex;
  if (index < 0 || index >= CStatusPanelModes::kNoSpdifText) return "None";
  return Settings()->GetLangString(kSpdifKeys[index]);
}

std::string CStatusPanel::AnalogText() const {
  const int kind = m_pModes->m_nOutputKind;
  int frontPanel = 0;
  const BOOL frontPanelOn = (kind == 0 || kind == 1) &&
                            CDriverInstance2::GetInstance()->KVSUP_W_GetFrontPanelEnable(&frontPanel) && frontPanel != 0;
  const bool japanese = PRIMARYLANGID(LANGIDFROMLCID(GetSystemDefaultLCID())) == kLangJapanese;
  return MakeAnalogText(kind, frontPanelOn, japanese);
}

std::string CStatusPanel::MakeAnalogText(int kind, BOOL frontPanelOn, bool japanese) {
  if (kind < 0 || kind > 4) kind = 1;
  std::string text = Settings()->GetLangString(kOutputKeys[kind].first) + (japanese ? "" : " ");
  if (kOutputKeys[kind].second[0] != '\0') text += Settings()->GetLangString(kOutputKeys[kind].second);
  if (frontPanelOn && (kind == 0 || kind == 1)) text = "FP " + text;
  return TruncateWithEllipsis(text, kAnalogChars);
}

int CStatusPanel::FilledStickHeight(int volume) const {
  if (m_pStickFilled == nullptr || m_nVolumeMax <= 0) return 0;
  if (volume < m_nVolumeMin) volume = m_nVolumeMin;
  if (volume > m_nVolumeMax) volume = m_nVolumeMax;
  return static_cast<int>(static_cast<long long>(m_pStickFilled->GetHeight()) * volume / m_nVolumeMax);
}

void CStatusPanel::Paint(CDC* dc) {
  CWnd* owner = GetOwner();
  if (owner == nullptr || !::IsWindow(owner->m_hWnd)) return;
  const int dpi = Dpi();
  const std::vector<WCHAR> face = AnsiToWide(Settings()->FontFace());
  Gdiplus::FontFamily family(face.data());
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);

  if (ConverterOn()) {
    if (m_pConverterImage != nullptr) graphics.DrawImage(m_pConverterImage, 64, 64, 397, 197);
    Gdiplus::Font font(&family, static_cast<Gdiplus::REAL>(960 / dpi), Gdiplus::FontStyleRegular);
    Gdiplus::SolidBrush white(Argb(kWhite));
    DrawStringAt(&graphics, 144, 104, Settings()->GetLangString("IDS_CONVERTOR_TITLE"), &font, &white);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    DrawStringToImage(&graphics, Settings()->GetLangString("IDS_CONVERTOR_PROMPT"), 144, 144, 414, 194, &font, &white, &format);
    return;
  }

  m_meter.Draw(dc);

  Gdiplus::Font font(&family, static_cast<Gdiplus::REAL>(768 / dpi), Gdiplus::FontStyleRegular);
  const Gdiplus::ARGB disabled = 0xFF000000 | (GetRValue(Settings()->DisabledTextColor()) << 16) |
                                 (GetGValue(Settings()->DisabledTextColor()) << 8) |
                                 GetBValue(Settings()->DisabledTextColor());
  LOGFONTA logFont = {};
  logFont.lfHeight = MulDiv(9600 / dpi, dpi, 72) / 10;
  std::snprintf(logFont.lfFaceName, sizeof logFont.lfFaceName, "%s", Settings()->FontFace().c_str());
  CFont gdiFont;
  gdiFont.CreateFontIndirect(&logFont);
  CFont* oldFont = dc->SelectObject(&gdiFont);
  dc->SetBkMode(TRANSPARENT);

  // Volume stick with the mute mark.
  const int x = m_ptVolume.x, y = m_ptVolume.y;
  const bool mute = m_bMasterMute != FALSE;
  const int volume = m_nMasterVolume;
  DrawLabel(&graphics, x - 4, y - 16, "Mute", &font, mute ? kRed : kBlack);
  int stickW = 0, stickH = 0;
  if (m_pStickEmpty != nullptr) {
    stickW = static_cast<int>(m_pStickEmpty->GetWidth()), stickH = static_cast<int>(m_pStickEmpty->GetHeight());
    graphics.DrawImage(m_pStickEmpty, x, y, stickW, stickH);
  }
  const int filled = FilledStickHeight(volume);
  if (m_pStickFilled != nullptr && filled > 0) {
    const int fw = static_cast<int>(m_pStickFilled->GetWidth()), fh = static_cast<int>(m_pStickFilled->GetHeight());
    graphics.DrawImage(m_pStickFilled, Gdiplus::Rect(x, y + fh - filled, fw, filled), 0, fh - filled, fw, filled,
                       Gdiplus::UnitPixel);
  }
  if (m_bSmartVolumeAvailable) {
    if (m_bSmartVolumeOn && m_pSmartVolumeLine != nullptr) {
      const int lw = static_cast<int>(m_pSmartVolumeLine->GetWidth());
      const int lh = static_cast<int>(m_pSmartVolumeLine->GetHeight());
      const int level = y + (m_pStickFilled != nullptr ? static_cast<int>(m_pStickFilled->GetHeight()) : stickH) - filled;
      graphics.DrawImage(m_pSmartVolumeLine, x + (stickW - lw) / 2, level - 5, lw, lh);
    }
    const int below = y + stickH + 1;
    if (m_bSmartVolumeOn) {
      DrawLabel(&graphics, x - 8, below, "Smart", &font, kOrange);
      DrawLabel(&graphics, x - 12, below + 11, "Volume", &font, kOrange);
    } else {
      DrawLabel(&graphics, x - 8, below, "Smart", &font, kBlack);
      DrawLabel(&graphics, x - 12, below + 12, "Volume", &font, kBlack);
    }
  }

  // Active DSP modes, one under the other.
  const std::vector<std::string> modes = m_pModes->ActiveDspModeNames();
  if (modes.empty()) {
    DrawLabel(&graphics, m_ptDspMode.x, m_ptDspMode.y, "none", &font, kBlack);
  } else {
    int line = m_ptDspMode.y;
    for (const std::string& name : modes) {
      DrawLabel(&graphics, m_ptDspMode.x, line, name, &font, kOrange);
      line += kLineGap;
    }
  }

  // Equaliser preset.
  if (m_pModes->m_strEqText.empty()) {
    DrawLabel(&graphics, m_ptEqEffect.x, m_ptEqEffect.y, "Disable", &font, kBlack);
  } else {
    dc->SetTextColor(kActiveText);
    dc->TextOut(m_ptEqEffect.x, m_ptEqEffect.y, m_pModes->m_strEqText.c_str());
  }

  // Outputs: S/PDIF, then analog.
  dc->SetTextColor(m_pModes->m_bSpdifOn ? kActiveText : RGB(0, 0, 0));
  dc->TextOut(m_ptOutput.x, m_ptOutput.y, SpdifText().c_str());
  dc->SetTextColor(m_pModes->m_bAnalogTextActive ? kActiveText : RGB(0, 0, 0));
  dc->TextOut(m_ptOutput.x, m_ptOutput.y + kOutputGap, AnalogText().c_str());

  // Application modes.
  Gdiplus::Font bold(&family, static_cast<Gdiplus::REAL>(672 / dpi), Gdiplus::FontStyleBold);
  for (int id = 0; id < CStatusPanelModes::kAppModeCount; ++id) {
    CAppMode& entry = m_pModes->AppMode(id);
    if (entry.m_rcText.left == entry.m_rcText.right) {
      const POINT size = MeasureStringGdiplus(&graphics, static_cast<LPCSTR>(entry.m_strName), &bold,
                                              entry.m_rcText.top, entry.m_rcText.left);
      entry.m_rcText.right = size.x;
      entry.m_rcText.bottom = entry.m_rcText.top + size.y;
    }
    const Gdiplus::ARGB colour = !entry.m_bEnabled ? disabled : entry.m_bSelected ? kOrange : kBlack;
    DrawLabel(&graphics, entry.m_rcText.left, entry.m_rcText.top, static_cast<LPCSTR>(entry.m_strName), &bold, colour);
  }

  dc->SelectObject(oldFont);
  gdiFont.DeleteObject();
}
