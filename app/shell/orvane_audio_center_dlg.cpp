// The main window's construction, layout, painting, dragging and teardown.
// Its messages and device events are in orvane_audio_center_dlg_messages.cpp,
// its commands in orvane_audio_center_dlg_commands.cpp.
#include "app/shell/orvane_audio_center_dlg.h"

#include <string>

#include "app/device/app_mode.h"
#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/device/kvi_driver_func.h"
#include "app/device/mixer_support.h"
#include "app/device/registered_messages.h"
#include "app/device/tarnel_func.h"
#include "app/device/vista_karaoake_func.h"
#include "app/pages/setting_tabs.h"
#include "app/panels/setting_container.h"
#include "app/panels/status_panel.h"
#include "app/players/hook_switch_access.h"
#include "app/players/silence_player_dx.h"
#include "app/resources/resource.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/popup_dialogs.h"
#include "app/shell/common/product_table.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/layout.h"
#include "app/shell/skin/message_dlg.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

namespace {

// The mute caption in OnPaint uses the language file's text only when the system's primary
// language equals this value; any other language gets the fixed word "Mute".
constexpr int kChinese = 4;  // the system's primary language id
// Point size of the captions at 96 pixels per inch: 8160 / 96 = 85 tenths.
constexpr int kCaptionFontScale = 8160;

// Indexes into kWheelFiles and m_pWheelImages. ChooseWheelImage gives mute first priority, then
// smart volume, then normal.
enum WheelImage { kWheelNormal = 0, kWheelMute = 1, kWheelSmart = 2 };
constexpr const char* kWheelFiles[3] = {"Common\\btnWheel_gray.png", "Common\\btnWheel_mute.png",
                                        "Common\\btnWheel_blue.png"};

// The mode buttons' base square and their offsets, in the order movie,
// music, game, Hi-Fi; the hook button's offset last.
const POINT kBaseSquare[2] = {{520, 220}, {520, 212}};  // without, with the hook button
// Row 0 is used without the hook button and row 1 with it, matching kBaseSquare. Columns are
// indexed by mode (0 movie, 1 music, 2 game, 3 Hi-Fi), and column 4 is the hook button. Example
// with the hook button: Hi-Fi sits at (520-15, 212+38) = (505, 250) and spans to (533, 278).
const POINT kModeOffsets[2][5] = {
    {{28, 16}, {0, 0}, {-28, 16}, {0, 32}, {0, 0}},
    {{30, 12}, {0, 0}, {-30, 12}, {-15, 38}, {14, 38}},
};
// Width and height in pixels of each mode button and of the hook button.
constexpr int kModeButtonSize = 28;
// Indexed by mode. SetUpButton turns each name into the "_Normal", "_Click" and "_Over" PNG files
// in the skin's Common folder.
constexpr const char* kModeImageNames[4] = {"BtnMovie", "BtnMusic", "BtnGame", "BtnHIFI"};
// Client coordinates of the HDMI label. The label is created only when the device reports HDMI
// control.
const CRect kHdmiLabelRect(486, 8, 568, 28);
// The rotary wheel's 72 by 72 square. SetUpVolumeWheel places the balance control relative to it.
const CRect kVolumeWheelRect(495, 72, 567, 144);


}  // namespace

IMPLEMENT_DYNAMIC(COrvaneAudioCenterDlg, CSkinDialog)

BEGIN_MESSAGE_MAP(COrvaneAudioCenterDlg, CSkinDialog)
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_DESTROY()
  ON_WM_NCHITTEST()
  ON_WM_LBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONUP()
  ON_WM_NCLBUTTONDOWN()
  ON_WM_NCLBUTTONUP()
  ON_WM_NCMOUSEMOVE()
  ON_WM_MOVE()
  ON_WM_SYSCOMMAND()
  ON_WM_QUERYDRAGICON()
  ON_WM_ACTIVATEAPP()
END_MESSAGE_MAP()

COrvaneAudioCenterDlg::COrvaneAudioCenterDlg(CWnd* parent) : CSkinDialog(IDD_ORVANEAUDIOCENTER_DIALOG, parent) {
  HINSTANCE instance = ::GetModuleHandleA(nullptr);
  m_hIcon = ::LoadIconA(instance, MAKEINTRESOURCEA(IDR_MAINFRAME));
  // Registering a message by name yields the same id in every process that asks for it. The tray
  // icon posts this message back to the window.
  m_nTrayCallbackMessage = RegisteredMessage(kTrayNotificationMessage);
  // No mode is set until OnInitDialog reads the stored one.
  m_nAppMode = -1;
  Settings()->SetConverterFlag(0);
  m_bControlsEnabled = TRUE;
  // The template has no WS_VISIBLE: the window stays hidden until restored.
  m_bCreated = Create(IDD_ORVANEAUDIOCENTER_DIALOG, parent);
}

// Unregisters so panels and pages stop calling into this object. It then frees the three wheel
// bitmaps and the smart-volume bitmap this object loaded, and empties the pop-up dialogs' panel
// list so no destroyed panel handles remain there.
COrvaneAudioCenterDlg::~COrvaneAudioCenterDlg() {
  IMainWindowCalls::Unregister(this);
  for (Gdiplus::Bitmap*& image : m_pWheelImages) {
    delete image;
    image = nullptr;
  }
  delete m_pSmartVolumeImage;
  if (CPopupDialogs::GetInstance() != nullptr) CPopupDialogs::GetInstance()->SetFloatingPanels({});
}

// Once Create has succeeded, the window owns this object, so nothing may delete it after
// DestroyWindow.
void COrvaneAudioCenterDlg::PostNcDestroy() {
  // A window that never came up is its creator's to delete.
  if (m_bCreated) delete this;
}

// Order matters. SetSkin fills m_dcMem before the wheel, buttons and container copy their
// backgrounds from it. The wheel reads the mute state before CreateButtons checks the mute button
// from it. The status panel gets the container only after the container exists.
BOOL COrvaneAudioCenterDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();

  int playSilence = 0;
  // Only the value 1 turns silence playback on. A failed read keeps the FALSE default.
  if (Device()->GetDriverRegistryKey("PlaySilence", &playSilence)) {
    KvLogLine("Read driver PlaySilence success, value(0x%4x) \n", playSilence);
    m_bPlaySilence = playSilence == 1;
  }
  m_pSilencePlayer = nullptr;

  CDSPFuncSDK::NotifySpdifEncoder(m_hWnd);

  // The tray icon shows the product title as its tip, posts m_nTrayCallbackMessage and uses the
  // IDR_TRAY_MENU menu.
  m_trayIcon.Create(nullptr, m_nTrayCallbackMessage, Settings()->GetProductTitle().c_str(), m_hIcon, IDR_TRAY_MENU);

  const std::string& skin = Settings()->SkinFolder();
  // Loads the background and the shape mask. The background is what OnEraseBkgnd copies from
  // m_dcMem.
  SetSkin((skin + "main.jpg").c_str(), (skin + "Mask.bmp").c_str());

  // The notification handle kept here is unregistered in OnDestroy.
  CKviDriverFunc().DoRegisterDeviceInterface(m_hWnd, &m_hDevNotify);

  CenterWindow();
  SetWindowText(Settings()->GetProductTitle().c_str());
  ModifyStyle(0, WS_MINIMIZEBOX | WS_SYSMENU);
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

  // Stores the vertical pixels per inch. If GetDC fails, the stored resolution is left unchanged.
  CDC* dc = GetDC();
  if (dc != nullptr) {
    Settings()->SetScreenResolution(dc->GetDeviceCaps(LOGPIXELSY));
    ReleaseDC(dc);
  }

  // The saved upmix is applied to the device, or 0 if it cannot be read. OnDestroy reads the
  // device's value back and saves it, so the setting carries over to the next start.
  int upmix = 0;
  if (!CDSPFuncSDK::ReadDDLUpmixPrologic2X(&upmix)) upmix = 0;
  CDSPFuncSDK::SetDDLUpmixPrologic2X(upmix);

  DWORD hookState = 0;
  // The call's return value alone decides hook support. With support, the smart-volume and mute
  // row moves up 6 pixels, from 175 to 169.
  const BOOL hookResult = AccessHookSwitch(FALSE, &hookState);
  KvLogLine("SetHookEnable get(%d), return (%d) \n", static_cast<int>(hookState), hookResult);
  m_bHookSupported = hookResult;
  if (m_bHookSupported) m_nModeButtonOffset = 6;

  CLayout* layout = CLayout::GetInstance();
  m_nContainerLeft = layout->m_nLeft, m_nContainerTop = layout->m_nTop;
  m_nContainerRight = layout->m_nRight, m_nContainerBottom = layout->m_nBottom;
  // A stored value that names no mode counts as none.
  const int storedMode = ReadAppMode();
  m_nAppMode = IsValidAppMode(storedMode) ? storedMode : -1;

  // The status panel is the first entry of m_arrActivePanels. OnDestroy destroys and deletes every
  // entry, so the array owns it.
  m_pStatusPanel = new CStatusPanel(this);
  m_pStatusPanel->Create(this);
  m_arrActivePanels.Add(m_pStatusPanel);

  SetUpVolumeWheel();

  CreateButtons();

  // The panels and pages reach this window through IMainWindowCalls.
  IMainWindowCalls::Register(this);
  // Built only once, filling the layout's container rectangle and drawing through m_dcMem.
  if (m_pSettingContainer == nullptr) {
    m_pSettingContainer = new CSettingContainer(SettingTabs());
    m_pSettingContainer->Create(this, m_nContainerLeft, m_nContainerTop, m_nContainerRight, m_nContainerBottom,
                                &m_dcMem, &m_dcMem);
  }
  m_pStatusPanel->SetSettingContainer(m_pSettingContainer);

  // Re-picks the wheel image now that CreateButtons has read smart volume. SetUpVolumeWheel could
  // only choose between normal and mute.
  ChooseWheelImage();

  HideFloatingPanels();

  // Both timers run only on Vista or later: the show-window timer at 3000 ms and the volume
  // monitor at 200 ms.
  if (IsOsVistaOrLater()) {
    StartTimerOnce(kShowMainWndTimer, kShowMainWndPeriod);
    StartTimerOnce(kVolChangeMonitorTimer, kVolChangeMonitorPeriod);
  }

  CMixerSupport::GetInstance()->Vista_Suspend_readIni_RecMonitorStatus();

  int hdmi = 0;
  // If the HDMI control read fails, no label is made and OnPaint skips it. With no HDMI attached,
  // the label shows output 0 and the 1000 ms retry timer starts.
  if (Device()->KVSUP_W_GetHDMICtrlEnable(&hdmi)) {
    m_bHdmiLabelCreated = m_hdmiLabel.Create(this, kHdmiLabelRect);
    if (!CheckHDMIAttached(FALSE)) {
      m_hdmiLabel.SetHDMIOutput(0);
      StartTimerOnce(kHdmiRetryTimer, kHdmiRetryPeriod);
    }
  }

  // Set after every panel is in the array. Panels without a window are left out.
  CPopupDialogs::GetInstance()->SetFloatingPanels(FloatingPanelWindows());

  KvLogLine("[Jack] check device type (%d) \n", GetProductCode());
  return TRUE;
}

// On Vista or later, volume and mute come from the endpoint and the wheel's range is 0 to 100.
// Otherwise they come from the mixer and the range is 0 to 65535. If the mixer fails to open,
// volume, balance and mute all stay 0. On Vista or later the balance is always 0.
void COrvaneAudioCenterDlg::SetUpVolumeWheel() {
  if (IsOsVistaOrLater()) {
    int volume = 0, mute = 0;
    CDSPFuncSDK::SetXVistaMasterVolume(FALSE, &volume);
    CDSPFuncSDK::SetXVistaMasterMute(FALSE, &mute);
    m_nMasterVolume = volume, m_nMasterMute = mute, m_nMasterBalance = 0;
    CTarnelFunc::s_VistaSetAudioCallbackMsg(m_hWnd);
    CTarnelFunc::s_VistaAddAudioCallback(CTarnelFunc::GetMainSpeakerHandle());
  } else {
    char name[256] = {};
    Device()->KVSUP_W_GetMixerDeviceName(name);
    m_bMixerOpen = Device()->KVSUP_W_OpenMixer(m_hWnd, name);
    if (m_bMixerOpen) {
      Device()->KVSUP_W_GetMasterVolume(&m_nMasterVolume, &m_nMasterBalance);
      Device()->KVSUP_W_GetMasterMute(&m_nMasterMute);
    }
  }

  // All three images are loaded up front. ChooseWheelImage only swaps which one the wheel shows,
  // and the destructor deletes them.
  for (int i = 0; i < 3; ++i) m_pWheelImages[i] = LoadSkinImage(kWheelFiles[i]);
  m_nWheelImage = m_nMasterMute != 0 ? kWheelMute : kWheelNormal;
  m_volumeWheel.SetSliderStyle(CMySlider::kRotary);
  m_volumeWheel.Create(nullptr, "", WS_CHILD | WS_VISIBLE, kVolumeWheelRect, this, kVolumeWheelId);
  m_volumeWheel.SetSkin(nullptr, nullptr, m_pWheelImages[m_nWheelImage], &m_dcMem, kVolumeWheelRect);
  if (IsOsVistaOrLater()) {
    m_volumeWheel.SetRange(0, 100);
  } else {
    m_volumeWheel.SetRange(0, 65535);
  }
  m_volumeWheel.SetPos(m_nMasterVolume);
  m_volumeWheel.EnableValueTip(TRUE);
  ShowMasterVolumeOnPanel();

  // Centred under the wheel, 40 pixels wide, from 75 to 95 pixels below its top.
  const int centre = kVolumeWheelRect.CenterPoint().x;
  // Example: the centre is (495 + 567) / 2 = 531, so the balance control spans (511, 147) to (551,
  // 167).
  m_balanceSet.Create(centre - 20, kVolumeWheelRect.top + 75, centre + 20, kVolumeWheelRect.top + 95, this, &m_dcMem,
                      kBalanceSetId);
  m_balanceSet.SetPos(m_nMasterBalance);
}

// Example: name "BtnMute" gives BtnMute_Normal.png, BtnMute_Click.png and BtnMute_Over.png in the
// skin's Common folder. The checked image is selectedImage from that folder when given, otherwise
// the _Click image. UpdateBgDC copies the button's background from m_dcMem.
void COrvaneAudioCenterDlg::SetUpButton(CxSkinButton& button, UINT id, const CRect& rect, const char* name,
                                        const char* selectedImage, const CString& toolTip) {
  const CString common = (Settings()->SkinFolder() + "Common\\").c_str();
  const CString base = common + name;
  // A push button: the skin button makes itself owner-drawn, and reads the
  // owner-draw type bits (0xB) as a check box's.
  button.Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, rect, this, id);
  button.SetSkin("", base + "_Normal.png", base + "_Click.png", base + "_Over.png", "", "", 1, 0, 0);
  button.SetPowerImage(selectedImage != nullptr ? common + selectedImage : base + "_Click.png");
  button.UpdateBgDC(&m_dcMem, 0, 0);
  button.SetToolTipText(toolTip);
}

void COrvaneAudioCenterDlg::CreateButtons() {
  // Example without the hook button: top is 175, the smart button spans (480, 175) to (526, 201),
  // and mute is shifted 46 + 10 = 56 pixels to (536, 175) to (582, 201).
  const int top = 175 - m_nModeButtonOffset;
  const CRect smartRect(480, top, 526, top + 26);
  CRect muteRect = smartRect;
  muteRect.OffsetRect(smartRect.Width() + 10, 0);

  int smart = 0;
  // If the read fails, the button is unchecked and hidden and m_bSmartVolumeShown is FALSE.
  // OnPaint then draws no smart-volume caption, since it checks the button's visibility.
  const BOOL smartRead = Device()->KVSUP_W_GetSmartVolumeEnable(&smart);
  SetUpButton(m_btnSmartVolume, kSmartVolumeCommand, smartRect, "BtnSVM", "BtnSVM_Click.png",
              Settings()->GetLangString("IDS_STATUS_SMART_VOLUME").c_str());
  m_bSmartVolume = smartRead && smart != 0;
  m_btnSmartVolume.SetChecked(m_bSmartVolume);
  m_bSmartVolumeShown = smartRead;
  if (!smartRead) m_btnSmartVolume.ShowWindow(SW_HIDE);
  m_pSmartVolumeImage = LoadSkinImage("Common\\SVN.png");

  SetUpButton(m_btnMute, kMuteCommand, muteRect, "BtnMute", nullptr,
              Settings()->GetLangString("IDS_VOLUME_MUTE").c_str());
  m_btnMute.SetChecked(m_nMasterMute != 0);
  BroadcastMute();

  // One index picks both the base square and the offset row, so the two must stay paired.
  const int layout = m_bHookSupported ? 1 : 0;
  const CPoint base = kBaseSquare[layout];
  auto square = [&](int slot) {
    CRect rect(base.x, base.y, base.x + kModeButtonSize, base.y + kModeButtonSize);
    rect.OffsetRect(kModeOffsets[layout][slot]);
    return rect;
  };
  // Created in the order music, movie, Hi-Fi, game.
  for (int mode : {1, 0, 3, 2}) {
    // Command ids are kMovieCommand + mode, from 1062 for movie to 1065 (kHiFiCommand) for Hi-Fi.
    // Only Hi-Fi has its own checked image.
    SetUpButton(m_btnModes[mode], kMovieCommand + mode, square(mode), kModeImageNames[mode],
                mode == 3 ? "BtnHifi_Click.png" : nullptr, GetAppModeName(mode).c_str());
    m_btnModes[mode].SetChecked(m_nAppMode == mode);
  }
  // Created only with hook support. The button goes in slot 4 with a fixed tooltip, checked from
  // the switch state read now.
  if (m_bHookSupported) {
    SetUpButton(m_btnHook, kHookCommand, square(4), "BtnJq", nullptr, "JQ");
    DWORD state = 0;
    AccessHookSwitch(FALSE, &state);
    m_btnHook.SetChecked(state != 0);
  }

  CRect client;
  GetClientRect(&client);
  // Example: without the hook button, Hi-Fi's square ends at 252 + 28 = 280, so the caption spans
  // from 282 to the client bottom, x 506 to 566. With the hook button, it starts at 280.
  m_rcAppModeCaption.SetRect(506, square(3).bottom + 2, 566, client.bottom);
}

// Rebuilds the smart button's rectangle from the same constants CreateButtons uses, so the two
// must change together. It then moves down by height plus 2 and widens by 10 on each side. Example
// without the hook button: (470, 203) to (536, 229).
CRect COrvaneAudioCenterDlg::GetSmartVolumeCaptionRect() const {
  const int top = 175 - m_nModeButtonOffset;
  CRect rect(480, top, 526, top + 26);
  rect.OffsetRect(0, rect.Height() + 2);
  rect.InflateRect(10, 0);
  return rect;
}

CRect COrvaneAudioCenterDlg::GetMuteCaptionRect() const {
  CRect rect = GetSmartVolumeCaptionRect();
  // 46 is the smart button's width and 10 the gap, matching muteRect's offset in CreateButtons.
  // Example: (526, 203) to (592, 229).
  rect.OffsetRect(46 + 10, 0);
  return rect;
}

void COrvaneAudioCenterDlg::ChooseWheelImage() {
  m_nWheelImage = m_nMasterMute != 0 ? kWheelMute : m_bSmartVolume ? kWheelSmart : kWheelNormal;
  // Before the wheel's window exists, only the index changes.
  if (::IsWindow(m_volumeWheel.m_hWnd)) m_volumeWheel.SetThumbImage(m_pWheelImages[m_nWheelImage]);
}

void COrvaneAudioCenterDlg::HideFloatingPanels() {
  // Entries whose window is not alive are skipped.
  for (INT_PTR i = m_arrActivePanels.GetSize() - 1; i >= 0; --i) {
    CActivePanel* panel = m_arrActivePanels[i];
    if (panel != nullptr && ::IsWindow(panel->m_hWnd)) panel->ShowWindow(SW_HIDE);
  }
}

std::vector<HWND> COrvaneAudioCenterDlg::FloatingPanelWindows() const {
  std::vector<HWND> windows;
  for (INT_PTR i = 0; i < m_arrActivePanels.GetSize(); ++i) {
    const CActivePanel* panel = m_arrActivePanels[i];
    if (panel != nullptr && panel->m_hWnd != nullptr) windows.push_back(panel->m_hWnd);
  }
  return windows;
}

void COrvaneAudioCenterDlg::ShowWarningDlg(CWnd* parent, const CString& title, const CString& content, int kind) {
  CWarningDlg dialog(parent);
  dialog.SetNoticeType(kind);
  dialog.SetTitle(title);
  dialog.SetContent(content);
  // Blocks until the user closes the box.
  dialog.DoModal();
}

// ---- Painting ----------------------------------------------------------------------------------

BOOL COrvaneAudioCenterDlg::OnEraseBkgnd(CDC* dc) {
  // Copies the whole client area from the skinned memory DC. Returning TRUE reports the background
  // as erased.
  CRect client;
  GetClientRect(&client);
  dc->BitBlt(0, 0, client.Width(), client.Height(), &m_dcMem, 0, 0, SRCCOPY);
  return TRUE;
}

void COrvaneAudioCenterDlg::OnPaint() {
  CPaintDC dc(this);
  if (IsIconic()) {
    CRect client;
    GetClientRect(&client);
    // Minimized: the icon is centred, with +1 rounding the half up.
    const int x = (client.Width() - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.Height() - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
    return;
  }
  {
    // The braces end the GDI+ Graphics object before GDI text drawing starts on the same DC.
    Gdiplus::Graphics graphics(dc.m_hDC);
    if (m_bHdmiLabelCreated) m_hdmiLabel.Draw(&graphics);
    PaintObjects(&dc, &graphics);
  }
  const int resolution = Dpi();
  CFont font;
  // Integer division: at 96 pixels per inch this gives 85 tenths of a point, and at 120 it gives
  // 68.
  font.CreatePointFont(kCaptionFontScale / resolution, Settings()->FontFace().c_str(), &dc);
  CFont* oldFont = dc.SelectObject(&font);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(Settings()->TextColor());
  CRect rect = m_rcAppModeCaption;
  dc.DrawText(Settings()->GetLangString("IDS_STATUS_APPLICATION_MODE").c_str(), &rect, DT_CENTER);
  if (m_btnSmartVolume.m_hWnd != nullptr && m_btnSmartVolume.IsWindowVisible()) {
    rect = GetSmartVolumeCaptionRect();
    dc.DrawText(Settings()->GetLangString("IDS_STATUS_SMART_VOLUME").c_str(), &rect, DT_CENTER);
  }
  if (m_btnMute.m_hWnd != nullptr && m_btnMute.IsWindowVisible()) {
    rect = GetMuteCaptionRect();
    const std::string mute =
        Settings()->PrimaryLanguage() == kChinese ? Settings()->GetLangString("IDS_VOLUME_MUTE") : "Mute";
    dc.DrawText(mute.c_str(), &rect, DT_CENTER);
  }
  // The old font is restored before the CFont is destroyed at the end of scope.
  dc.SelectObject(oldFont);
  // The balance control is drawn last, over the captions.
  m_balanceSet.Draw(&dc);
}

// ---- Dragging and the floating panels -----------------------------------------------------------

LRESULT COrvaneAudioCenterDlg::OnNcHitTest(CPoint) { return HTCLIENT; }

void COrvaneAudioCenterDlg::OnLButtonDown(UINT flags, CPoint point) {
  // The irregular container sees the press first. When it reports the press handled, the dialog's
  // own handler is skipped.
  if (CIrregularContainer::OnMouseDown(flags, point.x, point.y)) return;
  CSkinDialog::OnLButtonDown(flags, point);
}

void COrvaneAudioCenterDlg::OnMouseMove(UINT flags, CPoint point) {
  if (CIrregularContainer::OnMouseMove(flags, point.x, point.y)) return;
  CSkinDialog::OnMouseMove(flags, point);
}

void COrvaneAudioCenterDlg::OnLButtonUp(UINT flags, CPoint point) {
  if (CIrregularContainer::OnMouseUp(flags, point.x, point.y)) return;
  CSkinDialog::OnLButtonUp(flags, point);
}

void COrvaneAudioCenterDlg::OnNcLButtonDown(UINT hitTest, CPoint point) {
  // Records the screen point where a non-client press started, for OnNcLButtonUp to compare
  // against.
  m_ptNcDown = point;
  GetWindowRect(&m_rcNcDown);
  CSkinDialog::OnNcLButtonDown(hitTest, point);
}

void COrvaneAudioCenterDlg::OnNcLButtonUp(UINT hitTest, CPoint point) {
  // Panels are repositioned only when the release point differs from the press point.
  if (point.x != m_ptNcDown.x || point.y != m_ptNcDown.y) FollowPanels();
  CSkinDialog::OnNcLButtonUp(hitTest, point);
}

void COrvaneAudioCenterDlg::OnNcMouseMove(UINT hitTest, CPoint point) {
  // Clears the container's hover state once the mouse leaves the client area.
  CIrregularContainer::ClearHover();
  CSkinDialog::OnNcMouseMove(hitTest, point);
}

void COrvaneAudioCenterDlg::OnMove(int x, int y) {
  CSkinDialog::OnMove(x, y);
  FollowPanels();
}

void COrvaneAudioCenterDlg::FollowPanels() {
  // After OnDestroy sets m_bDestroying, moves no longer touch panels that are being deleted. Each
  // live panel gets the window's screen rectangle.
  if (m_bDestroying) return;
  CRect window;
  GetWindowRect(&window);
  for (INT_PTR i = m_arrActivePanels.GetSize() - 1; i >= 0; --i) {
    CActivePanel* panel = m_arrActivePanels[i];
    if (panel != nullptr && ::IsWindow(panel->m_hWnd)) panel->FollowOwner(window);
  }
}

void COrvaneAudioCenterDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // The low four bits are masked off before comparing. Keyboard activation of the system menu is
  // swallowed.
  if ((id & 0xFFF0) == SC_KEYMENU) return;
  CSkinDialog::OnSysCommand(id, lParam);
}

HCURSOR COrvaneAudioCenterDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void COrvaneAudioCenterDlg::OnActivateApp(BOOL active, DWORD threadId) {
  CSkinDialog::OnActivateApp(active, threadId);
  // Any visible volume value tip is hidden whenever activation changes.
  if (::IsWindow(m_volumeWheel.m_hWnd)) m_volumeWheel.HideValueTip();
}

BOOL COrvaneAudioCenterDlg::PreTranslateMessage(MSG* msg) {
  // Non-client double-clicks are dropped before dispatch, so the default double-click action never
  // runs.
  if (msg->message == WM_NCLBUTTONDBLCLK) return TRUE;
  return CSkinDialog::PreTranslateMessage(msg);
}

// ---- Teardown ----------------------------------------------------------------------------------

void COrvaneAudioCenterDlg::OnDestroy() {
  // Set first, so moves during teardown skip the panels. The pop-up dialogs' panel list is emptied
  // before the panels go.
  m_bDestroying = TRUE;
  CPopupDialogs::GetInstance()->SetFloatingPanels({});
  KvLogLine("COrvaneAudioCenterDlg::OnDestroy() begin \n");
  if (m_pSilencePlayer != nullptr) {
    KvLogLine("DELETE pSilencePlayer\n");
    // The player is stopped before it is deleted.
    m_pSilencePlayer->Stop();
    delete m_pSilencePlayer;
    m_pSilencePlayer = nullptr;
  }
  // All five timers stop before the objects they touch are freed.
  StopTimer(kShowMainWndTimer);
  StopTimer(kVolChangeMonitorTimer);
  StopTimer(kHdmiRetryTimer);
  StopTimer(kSilenceCheckTimer);
  StopTimer(kDelayedExitTimer);

  KvLogLine("COrvaneAudioCenterDlg::OnDestroy() call CVistaKaraoakeFunc::Release \n");
  CVistaKaraoakeFunc::ReleaseInstance();

  KvLogLine("COrvaneAudioCenterDlg::OnDestroy() delete m_arrActivePanels begin \n");
  // Destroyed and deleted in reverse order. m_pStatusPanel was one of these entries, so it is only
  // nulled, not deleted again.
  for (INT_PTR i = m_arrActivePanels.GetSize() - 1; i >= 0; --i) {
    CActivePanel* panel = m_arrActivePanels[i];
    if (panel != nullptr && ::IsWindow(panel->m_hWnd)) panel->DestroyWindow();
    delete panel;
  }
  m_arrActivePanels.RemoveAll();
  m_pStatusPanel = nullptr;
  KvLogLine("COrvaneAudioCenterDlg::OnDestroy() delete m_arrActivePanels end \n");

  KvLogLine("COrvaneAudioCenterDlg::OnDestroy() delete m_pSettingContainer begin \n");
  // Deleted after the panels, since the status panel held a pointer to it.
  delete m_pSettingContainer;
  m_pSettingContainer = nullptr;
  KvLogLine("COrvaneAudioCenterDlg::OnDestroy() delete m_pSettingContainer end \n");

  int upmix = 0;
  // Saves the device's current upmix for the next OnInitDialog to apply.
  CDSPFuncSDK::GetDDLUpmixPrologic2X(&upmix);
  CDSPFuncSDK::WriteDDLUpmixPrologic2X(upmix);

  if (m_hDevNotify != nullptr) {
    ::UnregisterDeviceNotification(m_hDevNotify);
    m_hDevNotify = nullptr;
  }

  // Mirrors SetUpVolumeWheel's branch. On Vista or later, the endpoint callback is removed and the
  // callback target cleared. Otherwise the mixer is closed only if it was opened.
  if (IsOsVistaOrLater()) {
    KvLogLine("call s_VistaDeleteAudioCallback \n");
    CTarnelFunc::s_VistaDeleteAudioCallback(CTarnelFunc::GetMainSpeakerHandle());
    m_bCallbackReleased = TRUE;
    CTarnelFunc::s_VistaSetAudioCallback(nullptr);
  } else if (m_bMixerOpen) {
    Device()->KVSUP_W_CloseMixer(0, 0);
    m_bMixerOpen = FALSE;
  }
  KvLogLine("COrvaneAudioCenterDlg::OnDestroy()  close mixer or tarnel handle finish\n");

  // The base class is torn down last, after all owned objects are released.
  CSkinDialog::OnDestroy();
  KvLogLine("COrvaneAudioCenterDlg::OnDestroy() finish \n");
}
