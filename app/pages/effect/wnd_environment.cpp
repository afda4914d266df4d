#include "app/pages/effect/wnd_environment.h"

#include <cstdio>
#include <string>

#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

IMPLEMENT_DYNAMIC(CWndEnvironment, CBaseWnd)

BEGIN_MESSAGE_MAP(CWndEnvironment, CBaseWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_PAINT()
END_MESSAGE_MAP()

const int CWndEnvironment::kQuickEnvironments[kQuickCount] = {4, 8, 23, 27};
const int CWndEnvironment::kMoreEnvironments[kMoreCount] = {1,  2,  3,  6,  7,  10, 11, 12, 13, 14, 15,
                                                            16, 17, 18, 19, 20, 21, 22, 24, 25, 26};

namespace {

const char* const kSizeTexts[3] = {"IDS_TIP_EFFECT_SMALL", "IDS_TIP_EFFECT_MEDIUM", "IDS_TIP_EFFECT_LARGE"};
constexpr COLORREF kSizeTextColour = 0xFF5050;
constexpr int kRadioSize = 18, kRadioStep = 28;

CString TitleKey(int environment) {
  char key[32];
  std::snprintf(key, sizeof key, "IDS_GLOBAL_TITLE%d", environment + 1);
  return key;
}

}  // namespace

CWndEnvironment::CWndEnvironment() = default;

CWndEnvironment::~CWndEnvironment() {
  for (Gdiplus::Bitmap*& picture : m_pSizePicture) {
    delete picture;
    picture = nullptr;
  }
  if (m_hListFont != nullptr) DeleteObject(m_hListFont);
}

int CWndEnvironment::OnCreate(LPCREATESTRUCT create) {
  if (CBaseWnd::OnCreate(create) == -1) return -1;
  CRect client;
  GetClientRect(&client);
  const int c = (client.Width() - 175) / 2;
  const std::string folder = Settings()->SkinFolder() + "SoundEffect\\";
  const CString common = (Settings()->SkinFolder() + "Common\\").c_str();
  // Push buttons: the skin button takes an owner-draw type for a check box.
  const DWORD buttonStyle = WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON;

  for (int i = 0; i < kQuickCount; ++i) {
    const int x = c - 2 + 45 * i;
    CxSkinButton& button = m_btnEnv[i];
    button.Create("", buttonStyle, CRect(x, 20, x + 40, 44), this, IDC_ENV_QUICK_0 + i);
    char picture[32], pressed[32];
    std::snprintf(picture, sizeof picture, "Env%d.png", i + 1);
    std::snprintf(pressed, sizeof pressed, "Env%d_click.png", i + 1);
    button.SetIconImage((folder + picture).c_str());
    button.UseDefaultSkin(7);
    button.SetToolTipText(Text(TitleKey(kQuickEnvironments[i])));
    button.SetDownMask((folder + pressed).c_str());
    if (m_pBackgroundDC != nullptr) button.UpdateBgDC(m_pBackgroundDC, 0, 0);
  }

  CxSkinButton& more = m_btnEnv[kMoreState];
  const CRect moreRect(c - 7, 47, c - 7 + 38, 47 + 24);
  more.Create("More", buttonStyle, moreRect, this, IDC_ENV_MORE_BUTTON);
  more.UseDefaultSkin(7);
  more.SetToolTipText(Text("IDS_ENVIRONMENT_MOREOPTION"));
  if (m_pBackgroundDC != nullptr) more.UpdateBgDC(m_pBackgroundDC, 0, 0);

  m_comboMore.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST,
                     CRect(moreRect.right + 2, moreRect.top, moreRect.right + 2 + 145, moreRect.top + 180), this,
                     IDC_ENV_MORE_LIST);
  for (int environment : kMoreEnvironments) {
    const int index = m_comboMore.AddString(Text(TitleKey(environment)));
    if (index >= 0) m_comboMore.SetItemData(index, static_cast<DWORD_PTR>(environment));
  }
  m_comboMore.SetCurSel(0);
  {
    CFont pointFont;
    pointFont.CreatePointFont(8160 / Dpi(), Settings()->FontFace().c_str());
    LOGFONTA log = {};
    pointFont.GetLogFont(&log);
    m_hListFont = CreateFontIndirectA(&log);
    pointFont.DeleteObject();
  }
  m_comboMore.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_hListFont), FALSE);

  for (int i = 0; i < 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "EnvSize_%d.bmp", i + 1);
    m_pSizePicture[i] = LoadGdiplusBitmap(folder + name);
  }
  const int pictureWidth = m_pSizePicture[0] != nullptr ? static_cast<int>(m_pSizePicture[0]->GetWidth()) : 0;
  const int pictureHeight = m_pSizePicture[0] != nullptr ? static_cast<int>(m_pSizePicture[0]->GetHeight()) : 0;
  m_rcSizePicture.SetRect(c - 2, client.bottom - 5 - pictureHeight, c - 2 + pictureWidth, client.bottom - 5);

  // Large at the top, then medium and small.
  const int radioLeft = m_rcSizePicture.right + 8;
  for (int size = 2; size >= 0; --size) {
    const int top = m_rcSizePicture.top + (2 - size) * kRadioStep;
    CxSkinButton& radio = m_radioSize[size];
    radio.Create("", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON | (size == 2 ? WS_GROUP : 0),
                 CRect(radioLeft, top, radioLeft + kRadioSize, top + kRadioSize), this, IDC_ENV_SIZE_SMALL + size);
    radio.SetSkin("", common + "RadioBtn_Normal.png", common + "RadioBtn_Checked.png", "NULL", "", "", 1, 0, 0);
    if (m_pBackgroundDC != nullptr) radio.UpdateBgDC(m_pBackgroundDC, 0, 0);
  }

  m_font.CreatePointFont(8640 / Dpi(), Settings()->FontFace().c_str());
  RefreshState();
  return 0;
}

void CWndEnvironment::OnDestroy() {
  CBaseWnd::OnDestroy();
  for (Gdiplus::Bitmap*& picture : m_pSizePicture) {
    delete picture;
    picture = nullptr;
  }
  if (m_hListFont != nullptr) {
    DeleteObject(m_hListFont);
    m_hListFont = nullptr;
  }
}

// ---- Device state --------------------------------------------------------------------------------

void CWndEnvironment::RefreshState() {
  int environment = kEnvironmentOff;
  if (CDriverInstance2::GetInstance()->KVSUP_W_GetEnvironmentMode(&environment)) {
    int lit = kNoneLit;
    for (int i = 0; i < kQuickCount; ++i) {
      if (kQuickEnvironments[i] == environment) lit = i;
    }
    if (lit == kNoneLit && m_comboMore.m_hWnd != nullptr) {
      for (int i = 0; i < m_comboMore.GetCount(); ++i) {
        if (static_cast<int>(m_comboMore.GetItemData(i)) != environment) continue;
        m_comboMore.SetCurSel(i);
        lit = kMoreState;
        break;
      }
    }
    m_nCurrentEnv = lit == kNoneLit ? -1 : environment;
    LightButton(lit);
  }
  int size = 0;
  CDriverInstance2::GetInstance()->KVSUP_W_GetEnvironmentSize(&size);
  SelectRoomSize(size);
}

void CWndEnvironment::LightButton(int state) {
  for (int i = 0; i <= kMoreState; ++i) {
    if (m_btnEnv[i].m_hWnd != nullptr) m_btnEnv[i].SetChecked(i == state);
  }
}

int CWndEnvironment::GetLitButton() const {
  for (int i = 0; i <= kMoreState; ++i) {
    if (m_btnEnv[i].IsActive()) return i;
  }
  return kNoneLit;
}

void CWndEnvironment::NotifyChanged() { CDevEventInstance::GetInstance()->NotifyDspText(nullptr, -1, ""); }

void CWndEnvironment::SetEnvironment(int buttonState, int environment) {
  const bool current = environment == m_nCurrentEnv;
  if (!CDriverInstance2::GetInstance()->KVSUP_W_SetEnvironmentMode(current ? kEnvironmentOff : environment)) return;
  if (current) {
    m_nCurrentEnv = -1;
    LightButton(kNoneLit);
    RedrawRoomSize();
  } else {
    const bool wasOff = m_nCurrentEnv == -1;
    m_nCurrentEnv = environment;
    LightButton(buttonState);
    if (wasOff) RedrawRoomSize();
  }
  NotifyChanged();
}

void CWndEnvironment::OnQuickEnvironment(int button) {
  if (button < 0 || button >= kQuickCount) return;
  SetEnvironment(button, kQuickEnvironments[button]);
}

void CWndEnvironment::OnMoreEnvironment() {
  const int selection = m_comboMore.GetCurSel();
  if (selection < 0) return;
  SetEnvironment(kMoreState, static_cast<int>(m_comboMore.GetItemData(selection)));
}

void CWndEnvironment::OnRoomSize(int size) {
  if (CDriverInstance2::GetInstance()->KVSUP_W_SetEnvironmentSize(size)) {
    NotifyChanged();
    SelectRoomSize(size);
    return;
  }
  // The clicked radio checked itself: the page shows the size it still has.
  for (int i = 0; i < 3; ++i) {
    const BOOL want = i == m_nCurrentSize;
    if (m_radioSize[i].m_hWnd != nullptr && m_radioSize[i].GetCheck() != want) m_radioSize[i].SetCheck(want);
  }
}

void CWndEnvironment::SelectRoomSize(int size) {
  if (size != m_nCurrentSize) {
    for (int i = 0; i < 3; ++i) {
      const BOOL want = i == size;
      if (m_radioSize[i].m_hWnd != nullptr && m_radioSize[i].GetCheck() != want) m_radioSize[i].SetCheck(want);
    }
    m_nCurrentSize = size;
  }
  RedrawRoomSize();
}

// ---- Drawing -------------------------------------------------------------------------------------

void CWndEnvironment::RedrawRoomSize() {
  if (m_hWnd == nullptr) return;
  CDC* dc = GetDC();
  if (dc == nullptr) return;
  // A size without a picture leaves the page's background there.
  if (m_pBackgroundDC != nullptr) {
    dc->BitBlt(m_rcSizePicture.left, m_rcSizePicture.top, m_rcSizePicture.Width(), m_rcSizePicture.Height(),
               m_pBackgroundDC, m_rcSizePicture.left, m_rcSizePicture.top, SRCCOPY);
  }
  DrawRoomSize(dc);
  ReleaseDC(dc);
}

void CWndEnvironment::DrawRoomSize(CDC* dc) {
  if (m_nCurrentSize < 0 || m_nCurrentSize > 2) return;
  if (Gdiplus::Bitmap* picture = m_pSizePicture[m_nCurrentSize]) {
    Gdiplus::Graphics graphics(dc->GetSafeHdc());
    graphics.DrawImage(picture, Gdiplus::Rect(m_rcSizePicture.left, m_rcSizePicture.top, m_rcSizePicture.Width(),
                                              m_rcSizePicture.Height()));
  }
  CRect text = m_rcSizePicture;
  text.DeflateRect(5, 5);
  CFont* old = dc->SelectObject(&m_font);
  dc->SetTextColor(kSizeTextColour);
  dc->SetBkMode(TRANSPARENT);
  dc->DrawText(Text(kSizeTexts[m_nCurrentSize]), -1, &text, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE);
  dc->SelectObject(old);
}

void CWndEnvironment::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  if (m_pBackgroundDC != nullptr) dc.BitBlt(0, 0, client.Width(), client.Height(), m_pBackgroundDC, 0, 0, SRCCOPY);

  // The groove under the environments and along the right edge.
  CRect groove = client;
  groove.DeflateRect(4, 7);
  groove.right += 3;
  CPen light(PS_SOLID, 2, RGB(0x3C, 0x3C, 0x3C));
  CPen dark(PS_SOLID, 2, RGB(0x1E, 0x1E, 0x1E));
  CPen* oldPen = dc.SelectObject(&light);
  dc.MoveTo(groove.left, 76);
  dc.LineTo(groove.right, 76);
  dc.MoveTo(groove.right - 2, groove.top);
  dc.LineTo(groove.right - 2, groove.bottom);
  dc.SelectObject(&dark);
  dc.MoveTo(groove.left, 78);
  dc.LineTo(groove.right - 4, 78);
  dc.MoveTo(groove.right, groove.top);
  dc.LineTo(groove.right, groove.bottom);
  dc.SelectObject(oldPen);

  CFont* oldFont = dc.SelectObject(&m_font);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(Settings()->TextColor());
  dc.TextOut(10, 4, Text("IDS_ENVIRONMENT_PROMPT"));
  dc.TextOut(10, 77, Text("IDS_ENVIRONMENT_SIZE_PROMPT"));
  for (int size = 0; size < 3; ++size) {
    if (m_radioSize[size].m_hWnd == nullptr) continue;
    CRect radio;
    m_radioSize[size].GetWindowRect(&radio);
    ScreenToClient(&radio);
    CRect caption(radio.right + 5, radio.top - 5, radio.right + 5 + 4 * radio.Width(), radio.bottom + 5);
    dc.DrawText(Text(kSizeTexts[size]), -1, &caption, DT_VCENTER | DT_SINGLELINE);
  }
  dc.SelectObject(oldFont);
  DrawRoomSize(&dc);
}

BOOL CWndEnvironment::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  if (code == BN_CLICKED && id >= IDC_ENV_QUICK_0 && id < IDC_ENV_QUICK_0 + kQuickCount) {
    OnQuickEnvironment(static_cast<int>(id - IDC_ENV_QUICK_0));
    return TRUE;
  }
  if ((id == IDC_ENV_MORE_BUTTON && code == BN_CLICKED) || (id == IDC_ENV_MORE_LIST && code == CBN_SELCHANGE)) {
    OnMoreEnvironment();
    return TRUE;
  }
  if (code == BN_CLICKED && id >= IDC_ENV_SIZE_SMALL && id <= IDC_ENV_SIZE_LARGE) {
    OnRoomSize(static_cast<int>(id - IDC_ENV_SIZE_SMALL));
    return TRUE;
  }
  return CBaseWnd::OnCommand(wParam, lParam);
}

// ---- Application modes ---------------------------------------------------------------------------

void CWndEnvironment::OnAppModeChange() {
  if (m_comboMore.m_hWnd != nullptr) m_nSavedMoreSel = m_comboMore.GetCurSel();
}

void CWndEnvironment::OnParamsLoaded() {
  if (m_comboMore.m_hWnd == nullptr || m_nSavedMoreSel < 0) return;
  if (m_nSavedMoreSel != m_comboMore.GetCurSel()) m_comboMore.SetCurSel(m_nSavedMoreSel);
}
