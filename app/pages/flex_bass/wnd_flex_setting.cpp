#include "app/pages/flex_bass/wnd_flex_setting.h"

#include <cstdio>
#include <string>

#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/skin/mem_dc.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

IMPLEMENT_DYNAMIC(CWndFlexSetting, CBaseWnd)

BEGIN_MESSAGE_MAP(CWndFlexSetting, CBaseWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

const UINT CWndFlexSetting::kGroupListIds[kGroups] = {IDC_FLEX_SIZE_FRONT, IDC_FLEX_SIZE_SURROUND,
                                                      IDC_FLEX_SIZE_CENTER, IDC_FLEX_SIZE_BACK,
                                                      IDC_FLEX_SIZE_HEADPHONE};

namespace {

constexpr COLORREF kGrey = 0x808080;
constexpr int kHeadphoneSlot = 8;
const CRect kSliderRect(130, 40, 374, 60);

// Per group: its label, the device speakers its list writes (-1 none).
struct GroupInfo {
  const char* label;
  int speakers[2];
};
const GroupInfo kGroupInfo[CWndFlexSetting::kGroups] = {
    {"L    R", {0, 1}}, {"Ls   Rs", {4, 5}}, {" C", {2, -1}}, {"Lb   Rb", {6, 7}}, {"HP", {0, 1}}};

// Per slot: its images and where they go (scene pixels), and the group
// whose list gives its size (-1: one size).
struct SlotInfo {
  const char* small;
  const char* large;
  POINT smallAt, largeAt;
  int group;
};
const SlotInfo kSlots[9] = {
    {"L_Small.png", "L_Large.png", {75, 20}, {72, 10}, CWndFlexSetting::kFront},
    {"R_Small.png", "R_Large.png", {145, 20}, {142, 10}, CWndFlexSetting::kFront},
    {"LS_Small.png", "LS_Large.png", {5, 40}, {0, 40}, CWndFlexSetting::kSurround},
    {"RS_Small.png", "RS_Large.png", {191, 40}, {193, 40}, CWndFlexSetting::kSurround},
    {"LB_Small.png", "LB_Large.png", {62, 74}, {58, 64}, CWndFlexSetting::kBack},
    {"RB_Small.png", "RB_Large.png", {142, 74}, {137, 64}, CWndFlexSetting::kBack},
    {"Center_Small.png", "Center_Large.png", {105, 7}, {97, 4}, CWndFlexSetting::kCenter},
    {"Subwoofer.png", "Subwoofer.png", {168, 37}, {168, 37}, -1},
    {"headphone.png", "Headphone_Large.png", {110, 35}, {110, 32}, CWndFlexSetting::kHeadphone},
};

int Width(Gdiplus::Bitmap* image) { return image != nullptr ? static_cast<int>(image->GetWidth()) : 0; }
int Height(Gdiplus::Bitmap* image) { return image != nullptr ? static_cast<int>(image->GetHeight()) : 0; }

void DrawAt(Gdiplus::Graphics* graphics, Gdiplus::Bitmap* image, const CRect& at) {
  if (image == nullptr || at.IsRectEmpty()) return;
  graphics->DrawImage(image, Gdiplus::Rect(at.left, at.top, at.Width(), at.Height()));
}

}  // namespace

int CWndFlexSetting::ChannelCountFromSpeakerCode(int code) {
  switch (code) {
    case 1:
      return 1;
    case 3:
    case 5:
      return 4;
    case 6:
      return 6;
    case 7:
      return 8;
  }
  return 2;
}

bool CWndFlexSetting::IsGroupShown(int group, int channels) {
  switch (group) {
    case kFront:
      return channels >= 2;
    case kSurround:
      return channels >= 4;
    case kCenter:
      return channels >= 6;
    case kBack:
      return channels == 8;
    case kHeadphone:
      return channels == 1;
  }
  return false;
}

CWndFlexSetting::CWndFlexSetting() = default;

CWndFlexSetting::~CWndFlexSetting() { FreeImages(); }

void CWndFlexSetting::LoadImages() {
  FreeImages();
  const std::string folder = Settings()->SkinFolder() + "bass\\";
  m_pSceneBackground = LoadGdiplusBitmap(folder + "FlexBass_BG.png");
  m_pSceneMask = LoadGdiplusBitmap(folder + "SceneMask.png");
  m_pHeadphone[0] = LoadGdiplusBitmap(folder + kSlots[kHeadphoneSlot].small);
  m_pHeadphone[1] = LoadGdiplusBitmap(folder + kSlots[kHeadphoneSlot].large);
  for (int slot = 0; slot < 8; ++slot) {
    m_pSpeaker[0][slot] = LoadGdiplusBitmap(folder + kSlots[slot].small);
    m_pSpeaker[1][slot] = LoadGdiplusBitmap(folder + kSlots[slot].large);
  }
  for (int slot = 0; slot < 9; ++slot) {
    Gdiplus::Bitmap* small = slot == kHeadphoneSlot ? m_pHeadphone[0] : m_pSpeaker[0][slot];
    Gdiplus::Bitmap* large = slot == kHeadphoneSlot ? m_pHeadphone[1] : m_pSpeaker[1][slot];
    const SlotInfo& s = kSlots[slot];
    m_rcSmall[slot].SetRect(s.smallAt.x, s.smallAt.y, s.smallAt.x + Width(small), s.smallAt.y + Height(small));
    m_rcLarge[slot].SetRect(s.largeAt.x, s.largeAt.y, s.largeAt.x + Width(large), s.largeAt.y + Height(large));
  }
  m_pSliderTrack = LoadGdiplusBitmap(folder + "ScrollBar.png");
  m_pSliderTrail = LoadGdiplusBitmap(folder + "ColorBar.png");
  m_pSliderThumb = LoadGdiplusBitmap(folder + "Thumb.png");
}

void CWndFlexSetting::FreeImages() {
  Gdiplus::Bitmap** images[] = {&m_pSceneBackground, &m_pSceneMask, &m_pHeadphone[0], &m_pHeadphone[1],
                                &m_pSliderTrack,     &m_pSliderTrail, &m_pSliderThumb};
  for (Gdiplus::Bitmap** image : images) {
    delete *image;
    *image = nullptr;
  }
  for (auto& set : m_pSpeaker) {
    for (Gdiplus::Bitmap*& image : set) {
      delete image;
      image = nullptr;
    }
  }
}

int CWndFlexSetting::OnCreate(LPCREATESTRUCT create) {
  if (CBaseWnd::OnCreate(create) == -1) return -1;
  m_font.CreatePointFont(7680 / Dpi(), Settings()->FontFace().c_str());
  m_rcLfeLabel.SetRect(110, 10, 336, 38);
  m_rcValueBox.SetRect(340, 18, 400, 35);
  LoadImages();
  CreateCrossoverSlider();
  CreateSizeCombos();
  // Push buttons: the skin button takes an owner-draw type for a check box.
  const DWORD buttonStyle = WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON;
  m_btnOn.Create("ON", buttonStyle, CRect(10, 10, 49, 30), this, IDC_FLEX_ON);
  m_btnReset.Create("Reset", buttonStyle, CRect(51, 10, 100, 30), this, IDC_FLEX_RESET);
  for (CxSkinButton* button : {&m_btnOn, &m_btnReset}) {
    button->UseDefaultSkin(7);
    if (m_pBackgroundDC != nullptr) button->UpdateBgDC(m_pBackgroundDC, 0, 0);
  }
  RefreshState();
  return 0;
}

void CWndFlexSetting::CreateCrossoverSlider() {
  m_slider.Create(nullptr, "", WS_CHILD | WS_VISIBLE, kSliderRect, this, IDC_FLEX_CROSSOVER);
  m_slider.SetSliderStyle(CMySlider::kHorizontal);
  m_slider.SetSkin(m_pSliderTrack, m_pSliderTrail, m_pSliderThumb, m_pBackgroundDC, kSliderRect);
  m_slider.SetRangeAndPos(kCrossoverMin, kCrossoverMax, kCrossoverMin);
}

void CWndFlexSetting::CreateSizeCombos() {
  const DWORD style = WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_AUTOHSCROLL;
  for (int group = 0; group < kGroups; ++group) {
    const int row = group == kHeadphone ? 0 : group;
    const int top = 76 + 30 * row;
    CCJFlatComboBox& list = m_comboSize[group];
    list.Create(style, CRect(50, top, 120, top + 80), this, kGroupListIds[group]);
    list.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_font.GetSafeHandle()), FALSE);
    list.AddString(Text("IDS_BASS_SMALL"));
    list.AddString(Text("IDS_BASS_Large"));
  }
}

void CWndFlexSetting::OnDestroy() {
  CBaseWnd::OnDestroy();
  if (m_slider.m_hWnd != nullptr) m_slider.DestroyWindow();
  for (int group : {kFront, kSurround, kCenter, kBack, kHeadphone}) {
    if (m_comboSize[group].m_hWnd != nullptr) m_comboSize[group].DestroyWindow();
  }
}

// ---- Device state --------------------------------------------------------------------------------

void CWndFlexSetting::RefreshState() { Update(FALSE); }

void CWndFlexSetting::Update(BOOL repaint) {
  CDriverInstance2* device = Device();
  int value = 0;
  if (device->KVSUP_W_GetFlexBassEnable(&value)) m_bFlexBassOn = value != 0;
  if (m_btnReset.m_hWnd != nullptr) m_btnReset.EnableWindow(m_bFlexBassOn);

  if (device->KVSUP_W_GetLargeSpeakers(0, &value)) m_bHeadphoneLarge = value;
  if (device->KVSUP_W_GetLargeSpeakers(0, &value)) m_bFrontLarge = value;
  if (device->KVSUP_W_GetLargeSpeakers(4, &value)) m_bSurroundLarge = value;
  if (device->KVSUP_W_GetLargeSpeakers(2, &value)) m_bCenterLarge = value;
  if (device->KVSUP_W_GetLargeSpeakers(6, &value)) m_bBackLarge = value;
  if (device->KVSUP_W_GetFlexBassCrossover(&value)) m_nCrossover = value;

  if (m_slider.m_hWnd != nullptr) {
    m_slider.EnableSlider(m_bFlexBassOn);
    m_slider.SetPos(m_nCrossover);
    m_slider.Draw(nullptr);
  }
  if (device->KVSUP_W_GetSpkData(&value)) m_nChannels = ChannelCountFromSpeakerCode(value);

  const int flags[kGroups] = {m_bFrontLarge, m_bSurroundLarge, m_bCenterLarge, m_bBackLarge, m_bHeadphoneLarge};
  for (int group = 0; group < kGroups; ++group) {
    CCJFlatComboBox& list = m_comboSize[group];
    if (list.m_hWnd == nullptr) continue;
    list.SetCurSel(flags[group] != 0 ? 1 : 0);
    const bool shown = IsGroupShown(group, m_nChannels);
    list.ShowWindow(shown ? SW_SHOW : SW_HIDE);
    list.EnableWindow(shown && m_bFlexBassOn);
    list.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }
  if (m_btnOn.m_hWnd != nullptr) m_btnOn.SetChecked(m_bFlexBassOn);

  if (m_hWnd == nullptr) return;
  if (repaint) {
    Invalidate(TRUE);
  } else {
    DrawOnWindow(true, true, true);
  }
}

void CWndFlexSetting::OnEnableButton() {
  if (!Device()->KVSUP_W_SetFlexBassEnable(m_bFlexBassOn ? 0 : 1)) return;
  int on = 0;
  if (Device()->KVSUP_W_GetFlexBassEnable(&on)) m_bFlexBassOn = on != 0;
  Update(TRUE);
  CDevEventInstance::GetInstance()->NotifyDspText(nullptr, -1, "");
}

void CWndFlexSetting::OnReset() {
  CDriverInstance2* device = Device();
  device->KVSUP_W_SetFlexBassCrossover(kCrossoverReset);
  for (int speaker : {0, 1, 4, 5, 6, 7, 2, 0, 1}) device->KVSUP_W_SetLargeSpeakers(speaker, 0);
  RefreshState();
}

void CWndFlexSetting::OnSpeakerSizeChange(UINT listId) {
  int group = -1;
  for (int g = 0; g < kGroups; ++g) {
    if (kGroupListIds[g] == listId) group = g;
  }
  if (group < 0) return;
  const int selection = m_comboSize[group].GetCurSel();
  // No selection (CB_ERR) is not written: -1 would reach the device as a large flag.
  if (selection != 0 && selection != 1) return;
  int* kept[kGroups] = {&m_bFrontLarge, &m_bSurroundLarge, &m_bCenterLarge, &m_bBackLarge, &m_bHeadphoneLarge};
  *kept[group] = selection;
  const GroupInfo& info = kGroupInfo[group];
  for (int speaker : info.speakers) {
    if (speaker >= 0) Device()->KVSUP_W_SetLargeSpeakers(speaker, selection);
  }
  int large = 0;
  if (Device()->KVSUP_W_GetLargeSpeakers(info.speakers[0], &large)) *kept[group] = large;
  DrawOnWindow(false, true, false);
}

void CWndFlexSetting::OnCrossoverSlider() {
  const int position = m_slider.GetPos();
  if (position != m_nCrossover) {
    m_nCrossover = position;
    Device()->KVSUP_W_SetFlexBassCrossover(m_nCrossover);
  }
  m_slider.SetPos(m_nCrossover);
}

// ---- Messages ------------------------------------------------------------------------------------

BOOL CWndFlexSetting::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  if (code == CBN_SELCHANGE && id >= IDC_FLEX_SIZE_HEADPHONE && id <= IDC_FLEX_SIZE_BACK) OnSpeakerSizeChange(id);
  if (code == BN_CLICKED && id == IDC_FLEX_ON) OnEnableButton();
  if (code == BN_CLICKED && id == IDC_FLEX_RESET) OnReset();
  return CBaseWnd::OnCommand(wParam, lParam);
}

LRESULT CWndFlexSetting::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MYSLIDER_POSCHANGING && wParam == reinterpret_cast<WPARAM>(&m_slider)) {
    OnCrossoverSlider();
    DrawOnWindow(false, false, true);
  }
  return CBaseWnd::WindowProc(message, wParam, lParam);
}

// ---- Drawing -------------------------------------------------------------------------------------

COLORREF CWndFlexSetting::StateColour() const { return m_bFlexBassOn ? Settings()->ActiveTextColor() : kGrey; }

bool CWndFlexSetting::SlotShown(int slot) const {
  if (slot == kHeadphoneSlot) return m_nChannels == 1;
  if (slot == 7) return m_nChannels >= 6;
  return IsGroupShown(kSlots[slot].group, m_nChannels);
}

bool CWndFlexSetting::SlotLarge(int slot) const {
  const int group = kSlots[slot].group;
  if (group < 0) return false;
  const CCJFlatComboBox& list = m_comboSize[group];
  if (list.m_hWnd == nullptr) return false;
  const bool visible = (list.GetStyle() & WS_VISIBLE) != 0;
  // Small when its list shows small or nothing.
  return !visible || list.GetCurSel() == 1;
}

CRect CWndFlexSetting::DrawnSlotRect(int slot) const {
  if (slot < 0 || slot > kHeadphoneSlot || !SlotShown(slot)) return CRect(0, 0, 0, 0);
  return SlotLarge(slot) ? m_rcLarge[slot] : m_rcSmall[slot];
}

void CWndFlexSetting::DrawSpeakers(CDC* dc) {
  CMemDC scene(dc, m_rcScene);
  Gdiplus::Graphics graphics(scene.GetSafeHdc());
  DrawAt(&graphics, m_pSceneBackground, CRect(0, 0, Width(m_pSceneBackground), Height(m_pSceneBackground)));
  for (int slot = 0; slot < 8; ++slot) {
    if (!SlotShown(slot)) continue;
    const bool large = SlotLarge(slot);
    DrawAt(&graphics, m_pSpeaker[large ? 1 : 0][slot], large ? m_rcLarge[slot] : m_rcSmall[slot]);
  }
  if (m_nChannels == 1) {
    const bool large = SlotLarge(kHeadphoneSlot);
    DrawAt(&graphics, m_pHeadphone[large ? 1 : 0], large ? m_rcLarge[kHeadphoneSlot] : m_rcSmall[kHeadphoneSlot]);
  }
  if (!m_bFlexBassOn) DrawAt(&graphics, m_pSceneMask, CRect(0, 0, m_rcScene.Width(), m_rcScene.Height()));
}

void CWndFlexSetting::DrawSpeakerLabels(CDC* dc) {
  const COLORREF colour = StateColour();
  CFont* oldFont = dc->SelectObject(&m_font);
  CPen pen(PS_SOLID, 1, colour);
  CPen* oldPen = dc->SelectObject(&pen);
  CGdiObject* oldBrush = dc->SelectStockObject(NULL_BRUSH);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(colour);
  for (int group = 0; group < kGroups; ++group) {
    CCJFlatComboBox& list = m_comboSize[group];
    if (list.m_hWnd == nullptr || (list.GetStyle() & WS_VISIBLE) == 0) continue;
    CRect rect;
    list.GetWindowRect(&rect);
    ScreenToClient(&rect);
    // The label left of the list; the frame around the list, a pair's split
    // through its middle.
    CRect label(rect.left - 37 + (group == kCenter ? 18 : 0), rect.top, rect.left - 1, rect.bottom);
    RestoreBackground(dc, label);
    CRect frame = rect;
    frame.InflateRect(1, 1);
    dc->Rectangle(&frame);
    if (kGroupInfo[group].speakers[1] >= 0 && group != kHeadphone) {
      const int middle = (frame.left + frame.right) / 2;
      dc->MoveTo(middle, frame.top);
      dc->LineTo(middle, frame.bottom);
    }
    dc->DrawText(kGroupInfo[group].label, -1, &label, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  dc->SelectObject(oldBrush);
  dc->SelectObject(oldPen);
  dc->SelectObject(oldFont);
}

void CWndFlexSetting::DrawCrossover(CDC* dc, BOOL skipLabels) {
  const COLORREF colour = StateColour();
  CFont font;
  font.CreatePointFont(Settings()->FontSize() * 96 / Dpi(), Settings()->FontFace().c_str());
  CFont* oldFont = dc->SelectObject(&font);
  CPen pen(PS_SOLID, 2, colour);
  CPen* oldPen = dc->SelectObject(&pen);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(colour);
  if (!skipLabels) {
    RestoreBackground(dc, m_rcLfeLabel);
    dc->DrawText(Text("IDS_BASS_LFE"), -1, &m_rcLfeLabel, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }

  dc->FillSolidRect(&m_rcValueBox, RGB(0xE1, 0xE1, 0xE1));
  char value[32];
  std::snprintf(value, sizeof value, " %d Hz", m_slider.m_hWnd != nullptr ? m_slider.GetPos() : m_nCrossover);
  dc->SetTextColor(m_bFlexBassOn ? RGB(0, 0, 0) : Settings()->DisabledTextColor());
  dc->DrawText(value, -1, &m_rcValueBox, DT_CENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS);

  if (!skipLabels && m_slider.m_hWnd != nullptr) {
    dc->SetTextColor(colour);
    CRect slider;
    m_slider.GetWindowRect(&slider);
    ScreenToClient(&slider);
    CRect low(slider.left - 60, slider.top, slider.left - 4, slider.bottom);
    RestoreBackground(dc, low);
    dc->DrawText(Text("IDS_KARAOKE_LOW"), -1, &low, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    CRect high(slider.right + 4, slider.top, slider.right + 60, slider.bottom);
    RestoreBackground(dc, high);
    dc->DrawText(Text("IDS_KARAOKE_HIGH"), -1, &high, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    // The scale under the slider's ends and middle: 50, 150 and 250 Hz.
    const char* const marks[] = {"50 HZ", "150 HZ", "250 HZ"};
    for (int i = 0; i < 3; ++i) {
      const int x = slider.left + slider.Width() * i / 2;
      dc->MoveTo(x, slider.bottom + 1);
      dc->LineTo(x, slider.bottom + 4);
      CRect text(x - 30, slider.bottom + 3, x + 30, slider.bottom + 15);
      RestoreBackground(dc, CRect(x - 30, slider.bottom + 1, x + 30, slider.bottom + 15));
      dc->DrawText(marks[i], -1, &text, DT_CENTER | DT_TOP | DT_SINGLELINE);
    }
  }
  dc->SelectObject(oldPen);
  dc->SelectObject(oldFont);
}

// Texts are drawn transparent: a redraw in another colour starts from the
// page's background.
void CWndFlexSetting::RestoreBackground(CDC* dc, const CRect& rect) {
  if (m_pBackgroundDC == nullptr) return;
  dc->BitBlt(rect.left, rect.top, rect.Width(), rect.Height(), m_pBackgroundDC, rect.left, rect.top, SRCCOPY);
}

void CWndFlexSetting::DrawOnWindow(bool labels, bool scene, bool crossover) {
  if (m_hWnd == nullptr) return;
  CDC* dc = GetDC();
  if (dc == nullptr) return;
  if (labels) DrawSpeakerLabels(dc);
  if (scene) DrawSpeakers(dc);
  if (crossover) DrawCrossover(dc, !labels);
  ReleaseDC(dc);
}

BOOL CWndFlexSetting::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  if (m_pBackgroundDC != nullptr) dc->BitBlt(0, 0, client.Width(), client.Height(), m_pBackgroundDC, 0, 0, SRCCOPY);
  return TRUE;
}

void CWndFlexSetting::OnPaint() {
  CPaintDC dc(this);
  DrawSpeakerLabels(&dc);
  DrawSpeakers(&dc);
  DrawCrossover(&dc, FALSE);
}
