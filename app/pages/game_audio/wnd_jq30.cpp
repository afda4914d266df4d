// The game-audio page: layout, switches, sliders, the demo clip and the texts.
#include "app/pages/game_audio/wnd_jq30.h"

#include "app/pages/game_audio/wnd_jq30_data.h"
#include "app/players/player_messages.h"
#include "app/players/wave_player_dx.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

IMPLEMENT_DYNAMIC(CWndJq30, CBaseWnd)

BEGIN_MESSAGE_MAP(CWndJq30, CBaseWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_PAINT()
END_MESSAGE_MAP()

namespace {

struct ItemInfo {
  UINT sliderId;
  int code;
  int group;  // 0 3D SoundBooster, 1 3D SoundRadar
  const char* label;
};
constexpr ItemInfo kItems[CWndJq30::kItemCount] = {
    {IDC_JQ30_ATTENUATION, CWndJq30Data::kAttenuation, 0, "Attenuation"},
    {IDC_JQ30_DISTANCE, CWndJq30Data::kDistance, 0, "Distance"},
    {IDC_JQ30_ANGLE, CWndJq30Data::kAngle, 1, "Angle"},
    {IDC_JQ30_GAIN, CWndJq30Data::kGain, 1, "Gain"},
};
constexpr const char* kGroupTitles[2] = {"3D SoundBooster", "3D SoundRadar"};
constexpr int kGroupSwitch[2] = {CWndJq30Data::kBooster, CWndJq30Data::kRadar};
constexpr int kGroupTop[2] = {62, 137};

CString Jq30Skin(const char* file) { return (Settings()->SkinFolder() + "Jq30\\" + file).c_str(); }
CWndJq30Data* Data() { return CWndJq30Data::GetInstance(); }

void DeleteImage(Gdiplus::Bitmap*& image) {
  delete image;
  image = nullptr;
}

}  // namespace

CWndJq30::CWndJq30() {
  m_rcTitle[0] = CRect(25, 42, 205, 62);
  m_rcTitle[1] = CRect(25, 117, 205, 137);
}

CWndJq30::~CWndJq30() {
  delete m_pPlayer;
  m_pPlayer = nullptr;
  DeleteImage(m_pTrack);
  DeleteImage(m_pTrail);
  DeleteImage(m_pThumb);
}

CxSkinButton& CWndJq30::Button(UINT id) {
  switch (id) {
    case IDC_JQ30_RESET:
      return m_btnReset;
    case IDC_JQ30_PLAY:
      return m_btnPlay;
    case IDC_JQ30_STOP:
      return m_btnStop;
    case IDC_JQ30_BOOSTER:
      return m_btnBooster;
    case IDC_JQ30_RADAR:
      return m_btnRadar;
    default:
      return m_btnOn;
  }
}

void CWndJq30::MakeButton(CxSkinButton& button, UINT id, const CRect& rect, const char* text) {
  button.Create(text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, rect, this, id);
  button.UseDefaultSkin(7);
  if (m_pBackgroundDC != nullptr) button.UpdateBgDC(m_pBackgroundDC, 0, 0);
}

void CWndJq30::MakeBox(CxSkinButton& box, UINT id, const CRect& rect) {
  CreateCheckBox(box, id, rect, Jq30Skin("Checkbox_Normal.png"), Jq30Skin("Checkbox_Checked.png"));
}

int CWndJq30::OnCreate(LPCREATESTRUCT create) {
  if (CBaseWnd::OnCreate(create) == -1) return -1;
  m_font.CreatePointFont(Settings()->FontSize() * 96 / Dpi(), Settings()->FontFace().c_str());
  CRect client;
  GetClientRect(&client);
  const int w = client.Width(), h = client.Height();

  const int side = h - 20;
  m_rcDemo = CRect(w - 5 - side, 10, w - 5, 10 + side);
  m_wndDemo.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, m_rcDemo, this, IDC_JQ30_DEMO);
  const int d = m_rcDemo.left;

  MakeButton(m_btnOn, IDC_JQ30_ON, CRect(10, 10, 49, 30), "ON");
  MakeButton(m_btnReset, IDC_JQ30_RESET, CRect(59, 10, 59 + 49, 10 + 20), "Reset");
  MakeButton(m_btnPlay, IDC_JQ30_PLAY, CRect(d - 41, 10, d - 5, 28), "");
  m_btnPlay.SetIconImage(Jq30Skin("Icon_2_normal.png"));
  m_btnPlay.SetDownMask(Jq30Skin("Icon_2_checked.png"));
  MakeButton(m_btnStop, IDC_JQ30_STOP, CRect(d - 41, 30, d - 5, 48), "");
  m_btnStop.SetIconImage(Jq30Skin("Icon_3_normal.png"));
  m_btnStop.SetDownMask(Jq30Skin("Icon_3_checked.png"));
  MakeBox(m_btnBooster, IDC_JQ30_BOOSTER, CRect(5, 42, 23, 60));
  MakeBox(m_btnRadar, IDC_JQ30_RADAR, CRect(5, 117, 23, 135));

  for (int i = 0; i < kItemCount; ++i) {
    const int t = kGroupTop[kItems[i].group] + (i % 2 == 0 ? 0 : 25);
    m_rcLabel[i] = CRect(2, t + 5, d - 169, t + 25);
    m_rcSlider[i] = CRect(d - 167, t + 5, d - 42, t + 30);
    m_rcValue[i] = CRect(d - 37, t, d - 2, t + 20);
  }

  const std::string skin = Settings()->SkinFolder();
  m_pTrack = LoadGdiplusBitmap(skin + "Karaoke\\ScrollBar.png");
  m_pTrail = LoadGdiplusBitmap(skin + "Karaoke\\ColorBar.png");
  m_pThumb = LoadGdiplusBitmap(skin + "Karaoke\\Thumb.png");
  for (int i = 0; i < kItemCount; ++i) {
    CMySlider& slider = m_slider[i];
    slider.Create(nullptr, "", WS_CHILD | WS_VISIBLE, m_rcSlider[i], this, kItems[i].sliderId);
    slider.SetSliderStyle(CMySlider::kHorizontal);
    int min = 0, max = 0, value = 0;
    Data()->GetRange(kItems[i].code, &min, &max);
    Data()->GetValue(kItems[i].code, &value);
    slider.SetRangeAndPos(0, max, value);
    slider.SetSkin(m_pTrack, m_pTrail, m_pThumb, m_pBackgroundDC, m_rcSlider[i]);
  }

  RefreshState();
  m_pPlayer = new CWavePlayerDx;
  return 0;
}

// ---- State ---------------------------------------------------------------------------------------

void CWndJq30::EnableButtons(BOOL enable) {
  for (CxSkinButton* button : {&m_btnReset, &m_btnPlay, &m_btnStop, &m_btnBooster, &m_btnRadar}) {
    if (button->m_hWnd != nullptr) button->EnableWindow(enable);
  }
}

void CWndJq30::UpdateGroup(int group) {
  CxSkinButton& box = group == 0 ? m_btnBooster : m_btnRadar;
  const int on = Data()->GetSwitch(kGroupSwitch[group]);
  box.SetChecked(on);
  const BOOL enabled = m_btnOn.IsActive() && on;
  for (int i = 0; i < kItemCount; ++i) {
    if (kItems[i].group != group || m_slider[i].m_hWnd == nullptr) continue;
    m_slider[i].EnableWindow(enabled);
    m_slider[i].EnableSlider(enabled);
  }
}

void CWndJq30::RefreshState() {
  const int master = Data()->GetSwitch(CWndJq30Data::kMaster);
  m_btnOn.SetChecked(master);
  EnableButtons(master);
  UpdateGroup(0);
  UpdateGroup(1);
  for (int i = 0; i < kItemCount; ++i) {
    int value = 0;
    if (m_slider[i].m_hWnd != nullptr && Data()->GetValue(kItems[i].code, &value)) m_slider[i].SetPos(value);
  }
  if (m_wndDemo.m_hWnd != nullptr) m_wndDemo.RefreshState();
}

// ---- Commands ------------------------------------------------------------------------------------

LRESULT CWndJq30::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && OnJq30Command(LOWORD(wParam))) return 0;
  if (message == WM_MYSLIDER_POSCHANGING) {
    for (int i = 0; i < kItemCount; ++i) {
      if (reinterpret_cast<CMySlider*>(wParam) == &m_slider[i]) {
        OnSliderChange(i);
        return 0;
      }
    }
  }
  if (message == WM_WAVEPLAY_DONE) {
    StopDemoSound();
    return 0;
  }
  return CBaseWnd::WindowProc(message, wParam, lParam);
}

BOOL CWndJq30::OnJq30Command(UINT id) {
  switch (id) {
    case IDC_JQ30_ON: {
      const int master = Data()->GetSwitch(CWndJq30Data::kMaster) ? 0 : 1;
      Data()->SetSwitch(CWndJq30Data::kMaster, master);
      m_btnOn.SetChecked(master);
      EnableButtons(master);
      UpdateGroup(0);
      UpdateGroup(1);
      Invalidate();
      m_wndDemo.RefreshState();
      return TRUE;
    }
    case IDC_JQ30_RESET:
      Data()->ResetValues();
      RefreshState();
      Invalidate();
      return TRUE;
    case IDC_JQ30_PLAY:
      m_btnPlay.SetChecked(TRUE);
      PlayDemoSound();
      return TRUE;
    case IDC_JQ30_STOP:
      StopDemoSound();
      return TRUE;
    case IDC_JQ30_BOOSTER:
    case IDC_JQ30_RADAR: {
      const int group = id == IDC_JQ30_BOOSTER ? 0 : 1;
      const int on = Data()->GetSwitch(kGroupSwitch[group]) ? 0 : 1;
      Data()->SetSwitch(kGroupSwitch[group], on);
      (group == 0 ? m_btnBooster : m_btnRadar).SetChecked(on);
      UpdateGroup(group);
      m_wndDemo.RefreshState();
      Invalidate();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void CWndJq30::OnSliderChange(int item) {
  Data()->SetValue(kItems[item].code, m_slider[item].GetPos());
  InvalidateRect(m_rcValue[item], TRUE);
  m_wndDemo.RefreshState();
}

void CWndJq30::PlayDemoSound() {
  if (m_pPlayer == nullptr) return;
  const std::string path = Settings()->ProgramFolder() + "Jq30\\3D_Helicopter.wav";
  m_pPlayer->PlayFile(path.c_str(), m_hWnd);
}

void CWndJq30::StopDemoSound() {
  m_btnPlay.SetChecked(FALSE);
  if (m_pPlayer != nullptr) m_pPlayer->Stop();
}

// ---- Drawing -------------------------------------------------------------------------------------

void CWndJq30::OnPaint() {
  PaintBuffered([this](CDC* dc) { DrawTexts(dc); });
}

void CWndJq30::DrawTexts(CDC* dc) {
  CFont* old = dc->SelectObject(&m_font);
  dc->SetBkMode(TRANSPARENT);
  const BOOL master = m_btnOn.IsActive();
  BOOL bright[2];
  for (int group = 0; group < 2; ++group) {
    bright[group] = master && (group == 0 ? m_btnBooster : m_btnRadar).IsActive();
    dc->SetTextColor(bright[group] ? kBrightTextColor : kDimTextColor);
    CRect r = m_rcTitle[group];
    dc->DrawText(kGroupTitles[group], &r, DT_VCENTER);
  }
  CBrush valueBrush;
  valueBrush.CreateSolidBrush(kValueBoxColor);
  for (int i = 0; i < kItemCount; ++i) {
    const BOOL on = bright[kItems[i].group];
    dc->SetTextColor(on ? kBrightTextColor : kDimTextColor);
    CRect label = m_rcLabel[i];
    dc->DrawText(kItems[i].label, &label, DT_RIGHT | DT_VCENTER);
    dc->FillRect(m_rcValue[i], &valueBrush);
    int index = 0;
    const CString text = Data()->GetValue(kItems[i].code, &index) ? CWndJq30Data::FormatValue(kItems[i].code, index)
                                                                  : CString();
    dc->SetTextColor(on ? kBrightValueColor : kDimTextColor);
    CRect value = m_rcValue[i];
    dc->DrawText(text, &value, DT_CENTER | DT_VCENTER);
  }
  valueBrush.DeleteObject();
  dc->SelectObject(old);
}

// ---- Demonstration view --------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CWndJq30Demo, CBaseWnd)

BEGIN_MESSAGE_MAP(CWndJq30Demo, CBaseWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
END_MESSAGE_MAP()

CWndJq30Demo::CWndJq30Demo() = default;

CWndJq30Demo::~CWndJq30Demo() {
  delete m_pSource;
  m_pSource = nullptr;
  DeleteImage(m_pDemoBg);
}

int CWndJq30Demo::OnCreate(LPCREATESTRUCT create) {
  if (CBaseWnd::OnCreate(create) == -1) return -1;
  m_pDemoBg = LoadGdiplusBitmap(std::string(Jq30Skin("DemoBG.png")));
  CRect client;
  GetClientRect(&client);
  m_pSource = new CMoveObj;
  m_pSource->Create(kSourceId, -1, -1);
  m_pSource->MoveTo(client.Width() / 2, client.Height() / 4 - 3);
  m_pSource->SetSize(10, 10);
  return 0;
}

void CWndJq30Demo::OnDestroy() {
  delete m_pSource;
  m_pSource = nullptr;
  m_bDragging = FALSE;
  CBaseWnd::OnDestroy();
}

CWndJq30Demo::Scene CWndJq30Demo::SceneFromData() {
  Scene scene;
  CWndJq30Data* data = Data();
  if (!data->GetSwitch(CWndJq30Data::kMaster)) return scene;
  int index = 0;
  if (data->GetSwitch(CWndJq30Data::kBooster) && data->GetValue(CWndJq30Data::kDistance, &index)) {
    // Out-of-range values draw no more rings than there are.
    scene.rings = index < 0 ? 0 : index + 1 > 5 ? 5 : index + 1;
  }
  if (data->GetSwitch(CWndJq30Data::kRadar) && data->GetValue(CWndJq30Data::kAngle, &index)) {
    scene.angle = CWndJq30Data::SectorAngle(index);
  }
  return scene;
}

void CWndJq30Demo::RefreshState() {
  if (m_pSource == nullptr) return;
  CWndJq30Data* data = Data();
  const int master = data->GetSwitch(CWndJq30Data::kMaster);
  const int booster = data->GetSwitch(CWndJq30Data::kBooster);
  const int radar = data->GetSwitch(CWndJq30Data::kRadar);
  m_pSource->SetSelected(master && booster);
  int attenuation = -1;
  if (!data->GetValue(CWndJq30Data::kAttenuation, &attenuation)) attenuation = -1;
  m_pSource->SetMarker(attenuation);
  m_pSource->SetShowLabel(master && radar);
  int gain = 0;
  if (master && radar && data->GetValue(CWndJq30Data::kGain, &gain)) {
    m_pSource->SetLabel(CWndJq30Data::FormatGainLabel(gain));
  }
  if (m_hWnd != nullptr) InvalidateRect(nullptr, TRUE);
}

void CWndJq30Demo::OnLButtonDown(UINT flags, CPoint point) {
  if (m_pSource != nullptr && m_pSource->HitTest(point.x, point.y)) {
    m_bDragging = TRUE;
    SetCapture();
  }
  CBaseWnd::OnLButtonDown(flags, point);
}

void CWndJq30Demo::OnLButtonUp(UINT flags, CPoint point) {
  if (m_bDragging) {
    m_bDragging = FALSE;
    ReleaseCapture();
  }
  CBaseWnd::OnLButtonUp(flags, point);
}

void CWndJq30Demo::OnMouseMove(UINT flags, CPoint point) {
  if (m_bDragging && m_pSource != nullptr) {
    CRect client;
    GetClientRect(&client);
    const CRect area(client.left + 10, client.top + 6, client.right - 10, client.bottom - 6);
    const int x = point.x < area.left ? area.left : point.x > area.right ? area.right : point.x;
    const int y = point.y < area.top ? area.top : point.y > area.bottom ? area.bottom : point.y;
    m_pSource->MoveTo(x, y);
    InvalidateRect(nullptr, TRUE);
  }
  CBaseWnd::OnMouseMove(flags, point);
}

void CWndJq30Demo::OnPaint() {
  CPaintDC paint(this);
  CRect client;
  GetClientRect(&client);
  if (m_pMemDC == nullptr) PrepareMemDC();
  if (m_pMemDC == nullptr) return;
  const int w = client.Width(), h = client.Height();
  {
    Gdiplus::Graphics graphics(m_pMemDC->GetSafeHdc());
    if (m_pDemoBg != nullptr) {
      graphics.DrawImage(m_pDemoBg, 0, 0, w, h);
    } else {
      Gdiplus::SolidBrush black(Gdiplus::Color(0xFF000000));
      graphics.FillRectangle(&black, 0, 0, w, h);
    }
    const Scene scene = SceneFromData();
    if (scene.angle > 0) {
      Gdiplus::SolidBrush sector{Gdiplus::Color(kSectorColour)};
      const int r = (3 * w) / 7;
      graphics.FillPie(&sector, w / 2 - r, h / 2 - r, 2 * r, 2 * r, static_cast<Gdiplus::REAL>(270 - scene.angle / 2.0),
                       static_cast<Gdiplus::REAL>(scene.angle));
    }
    CRect ring = client;
    const int step = w / 14;
    for (int i = 0; i < 5; ++i) {
      ring.DeflateRect(step, step);
      Gdiplus::Pen pen(Gdiplus::Color(i >= 5 - scene.rings ? kNearRingColour : kFarRingColour), 2.0f);
      graphics.DrawEllipse(&pen, ring.left, ring.top, ring.Width(), ring.Height());
    }
  }
  if (m_pSource != nullptr) m_pSource->Draw(m_pMemDC);
  paint.BitBlt(0, 0, w, h, m_pMemDC, 0, 0, SRCCOPY);
}
