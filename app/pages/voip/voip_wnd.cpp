// The VoIP page: creation and layout, the two switches, the microphone
// volume, the device-event listeners and the drawing.
#include "app/pages/voip/voip_wnd.h"

#include <vector>

#include "app/device/app_mode.h"
#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/device/tarnel_func.h"
#include "app/pages/voip/voip_functions.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/skin/main_window_calls.h"
#include "app/shell/skin/notice_dlg.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

IMPLEMENT_DYNAMIC(CVoipWnd, CBaseWnd)

BEGIN_MESSAGE_MAP(CVoipWnd, CBaseWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_PAINT()
  ON_COMMAND(IDC_VOIP_MIC_ARRAY, &CVoipWnd::OnMicArray)
  ON_COMMAND(IDC_VOIP_AEC, &CVoipWnd::OnCheckAEC)
END_MESSAGE_MAP()

namespace {

constexpr int kStereoOutputIndex = 1;
constexpr char kMicVolumeText[] = "Mic Volume";

std::string Skin(const char* file) { return Settings()->SkinFolder() + file; }

void DeleteImage(Gdiplus::Bitmap*& image) {
  delete image;
  image = nullptr;
}

}  // namespace

CVoipWnd::CVoipWnd() { m_clrLabel = Settings()->ActiveTextColor(); }

CVoipWnd::~CVoipWnd() {
  DeleteImage(m_pVoipBg);
  DeleteImage(m_pVoipEnv);
  DeleteImage(m_pMicArray);
  DeleteImage(m_pAecBg);
  DeleteImage(m_pAecOn);
  DeleteImage(m_pTrack);
  DeleteImage(m_pTrail);
  DeleteImage(m_pThumb);
  m_labelFont.DeleteObject();
}

BOOL CVoipWnd::SetXMicVolume(BOOL set, int* volume) { return VoipMicVolume(set, volume); }
int CVoipWnd::GetRecordLineCount() { return VoipRecordLineCount(); }
int CVoipWnd::SetXRecordLineStates(BOOL set, int* states, int count) { return VoipRecordLineStates(set, states, count); }
BOOL CVoipWnd::IsMicEchoSourceReady() { return ::IsMicEchoSourceReady(); }
BOOL CVoipWnd::MakeMicTheRecordSource() { return ::MakeMicTheRecordSource(); }

void CVoipWnd::LoadSliderImages() {
  if (m_pTrack == nullptr) m_pTrack = LoadGdiplusBitmap(Skin("Karaoke\\ScrollBar.png"));
  if (m_pTrail == nullptr) m_pTrail = LoadGdiplusBitmap(Skin("Karaoke\\ColorBar.png"));
  if (m_pThumb == nullptr) m_pThumb = LoadGdiplusBitmap(Skin("Karaoke\\Thumb.png"));
}

LRESULT CVoipWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MYSLIDER_POSCHANGING && m_pSlider != nullptr &&
      reinterpret_cast<CMySlider*>(wParam) == m_pSlider) {
    OnMicVolumeSlider();
    return 0;
  }
  return CBaseWnd::WindowProc(message, wParam, lParam);
}

void CVoipWnd::CreateBox(CxSkinButton& box, UINT id, const CRect& rect, BOOL active) {
  const CString list = Skin("DSP\\List\\").c_str();
  CreateCheckBox(box, id, rect, list + "Checkbox_big_0.png", list + "Checkbox_big_1.png");
  box.SetChecked(active);
}

int CVoipWnd::OnCreate(LPCREATESTRUCT create) {
  if (CBaseWnd::OnCreate(create) == -1) return -1;
  LoadSliderImages();
  m_pVoipBg = LoadGdiplusBitmap(Skin("Voip\\Voip_bg.png"));
  m_pVoipEnv = LoadGdiplusBitmap(Skin("Voip\\Voip_Env.png"));
  m_pMicArray = LoadGdiplusBitmap(Skin("Voip\\MicArray.png"));
  m_pAecBg = LoadGdiplusBitmap(Skin("Voip\\AEC_bg.png"));
  m_pAecOn = LoadGdiplusBitmap(Skin("Voip\\AEC_On.png"));
  PrepareMemDC();

  m_bMicArraySupported = VoipGetMicArrayEnable(&m_bMicArrayOn);
  if (!m_bMicArraySupported) m_bMicArrayOn = 0;
  m_bAecSupported = VoipGetAECEnable(&m_bAecOn);
  if (!m_bAecSupported) m_bAecOn = 0;

  CRect box(10, 50, 28, 68);
  CRect label(28, 52, 28 + 150, 52 + 50);
  if (m_bMicArraySupported) {
    CreateBox(m_btnMicArray, IDC_VOIP_MIC_ARRAY, box, m_bMicArrayOn);
    m_rcMicArrayLabel = label;
    box.OffsetRect(0, 30);
    label.OffsetRect(0, 30);
  }
  if (m_bAecSupported) {
    CreateBox(m_btnAec, IDC_VOIP_AEC, box, m_bAecOn);
    m_rcAecLabel = label;
    if (m_bAecOn) {
      PrepareEchoCancellation();
      CDevEventInstance::GetInstance()->NotifyLockControls(1);
    }
    const int t = label.left, o = label.bottom;
    m_rcVolumeLabel = CRect(t - 10, o + 28, t + 90, o + 50);
    m_rcSlider = CRect(t - 10, o + 50, t + 115, o + 75);
    m_rcValue = CRect(t + 120, o + 50, t + 144, o + 64);
    int volume = 0;
    if (SetXMicVolume(FALSE, &volume)) m_nMicVolume = volume;
    m_pSlider = new CMySlider;
    m_pSlider->Create(nullptr, "", WS_CHILD | WS_VISIBLE, m_rcSlider, this, IDC_VOIP_MIC_VOLUME);
    m_pSlider->SetSliderStyle(CMySlider::kHorizontal);
    m_pSlider->SetSkin(m_pTrack, m_pTrail, m_pThumb, m_pBackgroundDC, m_rcSlider);
    m_pSlider->SetRangeAndPos(0, 100, m_nMicVolume);
    m_pSlider->EnableSlider(m_bAecOn != 0);
  }

  m_font.CreatePointFont(Settings()->FontSize() * 96 / Dpi(), Settings()->FontFace().c_str());
  const int dpi = Dpi();
  m_labelFont.CreateFont(MulDiv(10560 / dpi, dpi, 72) / 10, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                         Settings()->FontFace().c_str());
  return 0;
}

void CVoipWnd::OnDestroy() {
  if (m_pSlider != nullptr) {
    if (m_pSlider->m_hWnd != nullptr) m_pSlider->DestroyWindow();
    delete m_pSlider;
    m_pSlider = nullptr;
  }
  CBaseWnd::OnDestroy();
}

// ---- Echo cancellation ---------------------------------------------------------------------------

void CVoipWnd::PrepareEchoCancellation() {
  // Cleared through the main window: a mode it kept would be applied again
  // over the Hi-Fi parameters at its next speaker notice.
  if (IsValidAppMode(ReadAppMode())) {
    if (IMainWindowCalls* main = IMainWindowCalls::Get()) {
      main->SetAppMode(-1);
    } else {
      WriteAppMode(-1);
    }
  }
  CDriverInstance2* device = CDriverInstance2::GetInstance();
  device->LoadParamsFile(HifiStateParamsPath().c_str());
  CDSPFuncSDK::setAnalogOutput(kStereoOutputIndex);
  int smart = 0;
  if (device->KVSUP_W_GetSmartVolumeEnable(&smart) && smart != 0) {
    device->KVSUP_W_SetSmartVolumeEnable(0);
    if (IMainWindowCalls* main = IMainWindowCalls::Get()) main->RefreshSmartVolume();
  }
  // Every record line's monitor off: the block is as long as the device has lines.
  const int count = GetRecordLineCount();
  if (count > 0) {
    std::vector<int> states(static_cast<size_t>(count), 0);
    SetXRecordLineStates(TRUE, states.data(), count);
  }
}

BOOL CVoipWnd::IsEchoCancellationStateKept() {
  if (IsValidAppMode(ReadAppMode())) return FALSE;
  if (CDSPFuncSDK::GetAnalogOutputIndex() != kStereoOutputIndex) return FALSE;
  int smart = 0;
  if (CDriverInstance2::GetInstance()->KVSUP_W_GetSmartVolumeEnable(&smart) && smart != 0) return FALSE;
  const int count = GetRecordLineCount();
  if (count > 0) {
    std::vector<int> states(static_cast<size_t>(count), 0);
    SetXRecordLineStates(FALSE, states.data(), count);
    for (int state : states) {
      if (state != 0) return FALSE;
    }
  }
  return TRUE;
}

void CVoipWnd::OnCheckAEC() {
  KvLogLine("OnCheckAEC m_bEnableAEC(%d) \n", m_bAecOn);
  KvLogLine("change AEC or not \n");
  // The box switches echo cancellation. The device is prepared once the
  // switch took: a refused switch leaves the device as it was.
  const int wanted = m_bAecOn ? 0 : 1;
  if (VoipSetAECEnable(wanted)) {
    m_bAecOn = wanted;
    if (wanted) PrepareEchoCancellation();
  }
  m_btnAec.SetChecked(m_bAecOn);
  UpdateMicVolumeControls();
  KvLogLine("UpdateImageDraw\n");
  RedrawImages();
  KvLogLine("end of check AEC \n");
}

void CVoipWnd::OnRefreshState(int /*value*/) {
  if (!m_bAecSupported) return;
  int on = 0;
  if (VoipGetAECEnable(&on)) {
    // Echo cancellation stays on unless the change broke the state it needs.
    if (on != 0 && !IsEchoCancellationStateKept()) {
      VoipSetAECEnable(0);
      on = 0;
    }
    m_bAecOn = on;
  }
  m_btnAec.SetChecked(m_bAecOn);
  UpdateMicVolumeControls();
  RedrawImages();
}

void CVoipWnd::OnDspText(int /*value*/, std::string /*text*/) { OnRefreshState(0); }

// ---- Microphone array ----------------------------------------------------------------------------

void CVoipWnd::OnMicArray() {
  const BOOL ready = IsMicEchoSourceReady();
  if (!m_bMicArrayOn && CNoticeDlg::IsShowMicArrayNotice()) {
    CNoticeDlg notice(1, this);
    notice.SetNoticeType(CMessageDlg::kOkCancel);
    if (notice.DoModal() != IDOK) return;
  }
  m_bMicArrayOn = m_bMicArrayOn ? 0 : 1;
  m_btnMicArray.SetChecked(m_bMicArrayOn);
  VoipSetMicArrayEnable(m_bMicArrayOn);
  if (m_bMicArrayOn && !ready) MakeMicTheRecordSource();
  RedrawImages();
}

void CVoipWnd::RefreshState() {
  int on = 0;
  if (m_bMicArraySupported && VoipGetMicArrayEnable(&on) && on != m_bMicArrayOn) {
    m_bMicArrayOn = on;
    m_btnMicArray.SetChecked(on);
  }
  on = 0;
  if (m_bAecSupported && VoipGetAECEnable(&on) && on != m_bAecOn) {
    m_bAecOn = on;
    m_btnAec.SetChecked(on);
  }
  RedrawImages();
}

// ---- Microphone volume ---------------------------------------------------------------------------

BOOL CVoipWnd::ReadMicVolume() {
  int volume = 0;
  if (!SetXMicVolume(FALSE, &volume) || volume == m_nMicVolume) return FALSE;
  m_nMicVolume = volume;
  if (m_pSlider != nullptr) m_pSlider->SetPos(volume);
  return TRUE;
}

void CVoipWnd::OnMicVolumeSlider() {
  int volume = m_pSlider->GetPos();
  if (SetXMicVolume(TRUE, &volume)) {
    m_nMicVolume = m_pSlider->GetPos();
    InvalidateRect(m_rcVolumeLabel, FALSE);
    InvalidateRect(m_rcValue, FALSE);
  } else {
    m_pSlider->SetPos(m_nMicVolume);
  }
}

void CVoipWnd::UpdateMicVolumeControls() {
  if (m_pSlider != nullptr) m_pSlider->EnableSlider(m_bAecOn != 0);
  InvalidateRect(m_rcVolumeLabel, FALSE);
  ReadMicVolume();
  InvalidateRect(m_rcValue, FALSE);
}

void CVoipWnd::OnMixerControlChange() {
  if (ReadMicVolume()) InvalidateRect(m_rcValue, FALSE);
}

void CVoipWnd::OnCallbackVistaMixer(int type, GUID endpoint) {
  KvLogLine("CVoipWnd::OnCallbackVistaMixer----uMsg(%4x), guid (%s) \n", type,
            CTarnelFunc::FormatGuid(endpoint).c_str());
  if (type == 0x1001) OnMixerControlChange();
}

// ---- Drawing -------------------------------------------------------------------------------------

void CVoipWnd::RestoreBackground(CDC* dc, const CRect& rect) {
  if (m_pBackgroundDC != nullptr) {
    dc->BitBlt(rect.left, rect.top, rect.Width(), rect.Height(), m_pBackgroundDC, rect.left, rect.top, SRCCOPY);
  } else {
    dc->FillSolidRect(rect, 0);
  }
}

void CVoipWnd::RedrawImages() {
  if (m_hWnd == nullptr) return;
  CRect images(kImageX, kImageY, kImageX, kImageY);
  if (m_pVoipBg != nullptr) {
    images.right += static_cast<int>(m_pVoipBg->GetWidth());
    images.bottom += static_cast<int>(m_pVoipBg->GetHeight());
  }
  InvalidateRect(images, FALSE);
}

void CVoipWnd::OnPaint() {
  CPaintDC paint(this);
  CRect client;
  GetClientRect(&client);
  if (m_pMemDC == nullptr) PrepareMemDC();
  if (m_pMemDC == nullptr) return;
  RestoreBackground(m_pMemDC, client);
  DrawLabels(m_pMemDC);
  DrawImages(m_pMemDC);
  DrawMicVolumeLabel(m_pMemDC);
  DrawValueBox(m_pMemDC);
  paint.BitBlt(0, 0, client.Width(), client.Height(), m_pMemDC, 0, 0, SRCCOPY);
}

void CVoipWnd::DrawLabels(CDC* dc) {
  CFont* old = dc->SelectObject(&m_labelFont);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(kLabelTextColor);
  if (m_bMicArraySupported) {
    CRect r = m_rcMicArrayLabel;
    dc->DrawText(Text("IDS_VOIP_MIC_ARRAY_ENABLE"), &r, DT_WORDBREAK);
  }
  if (m_bAecSupported) {
    CRect r = m_rcAecLabel;
    dc->DrawText(Text("IDS_VOIP_AEC_ENABLE"), &r, DT_WORDBREAK);
  }
  dc->SelectObject(old);
}

void CVoipWnd::DrawImages(CDC* dc) {
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  auto draw = [&graphics](Gdiplus::Bitmap* image) {
    if (image != nullptr && image->GetWidth() > 0) {
      graphics.DrawImage(image, kImageX, kImageY, static_cast<INT>(image->GetWidth()),
                         static_cast<INT>(image->GetHeight()));
    }
  };
  draw(m_pVoipBg);
  draw(m_pAecBg);
  if (m_bMicArraySupported && m_bMicArrayOn) draw(m_pMicArray);
  draw(m_pVoipEnv);
  if (m_bAecSupported && m_bAecOn) draw(m_pAecOn);
}

void CVoipWnd::DrawMicVolumeLabel(CDC* dc) {
  if (!m_bAecSupported) return;
  RestoreBackground(dc, m_rcVolumeLabel);
  CFont* old = dc->SelectObject(&m_font);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(m_bAecOn ? m_clrLabel : Settings()->DisabledTextColor());
  CRect r = m_rcVolumeLabel;
  dc->DrawText(kMicVolumeText, &r, DT_VCENTER);
  dc->SelectObject(old);
}

void CVoipWnd::DrawValueBox(CDC* dc) {
  if (!m_bAecSupported) return;
  RestoreBackground(dc, m_rcValue);
  dc->FillSolidRect(m_rcValue, kValueBoxColor);
  CFont* old = dc->SelectObject(&m_font);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(m_bAecOn ? m_clrLabel : Settings()->DisabledTextColor());
  CString value;
  value.Format("%d", m_nMicVolume);
  CRect r = m_rcValue;
  dc->DrawText(value, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  dc->SelectObject(old);
}
