#include "app/pages/sonic_focus/wnd_sonic_focus.h"

#include "app/pages/sonic_focus/sonic_focus_library.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/skin/page_support.h"

IMPLEMENT_DYNAMIC(CWndSonicFocus, CBaseWnd)

BEGIN_MESSAGE_MAP(CWndSonicFocus, CBaseWnd)
  ON_WM_CREATE()
  ON_WM_PAINT()
END_MESSAGE_MAP()

const UINT CWndSonicFocus::kPresetIds[kPresets] = {IDC_SONIC_FOCUS_RESTORATION, IDC_SONIC_FOCUS_LEVEL,
                                                   IDC_SONIC_FOCUS_VOICE};

namespace {

const char* const kPresetTexts[CWndSonicFocus::kPresets] = {"Restoration", "Level", "Voice"};
constexpr COLORREF kTextColour = 0xA0A0A0;

}  // namespace

CWndSonicFocus::CWndSonicFocus() = default;
CWndSonicFocus::~CWndSonicFocus() = default;

int CWndSonicFocus::OnCreate(LPCREATESTRUCT create) {
  if (CBaseWnd::OnCreate(create) == -1) return -1;
  m_font.CreatePointFont(14400 / Dpi(), Settings()->FontFace().c_str());
  CreateControls();
  CBaseWnd::RefreshState();
  return 0;
}

void CWndSonicFocus::CreateButton(CxSkinButton& button, const char* text, UINT id, const CRect& rect) {
  // A push button: the skin button reads an owner-draw type as a check box.
  button.Create(text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, rect, this, id);
  button.UseDefaultSkin(7);
  button.DisableHoverImage();
  if (m_pBackgroundDC != nullptr) button.UpdateBgDC(m_pBackgroundDC, 0, 0);
  button.SetTextColor(kTextColour);
  button.SetToolTipText(text);
}

void CWndSonicFocus::CreateControls() {
  LoadSonicFocusLibrary();
  SonicFocusInit();
  const int power = SonicFocusGetPower();
  KvLogLine("s_psffxGetNumPresets(%d)\n", SonicFocusGetNumPresets());
  const int preset = SonicFocusGetPreset();
  KvLogLine("s_psffxGetPreset(%d)\n", preset);
  const int selected = preset >= 1 && preset <= kPresets ? preset - 1 : -1;
  for (int i = 0; i < kPresets; ++i) {
    CreateButton(m_btnPreset[i], kPresetTexts[i], kPresetIds[i], CRect(50, 24 + 56 * i, 180, 64 + 56 * i));
    Mark(m_btnPreset[i], power == 1 && i == selected);
  }
  CreateButton(m_btnDynamicBass, "Dynamic Bass", IDC_SONIC_FOCUS_DYNAMIC_BASS, CRect(260, 24, 390, 64));
  m_btnDynamicBass.EnableWindow(power == 1 && selected >= 0);
  Mark(m_btnDynamicBass, SonicFocusGetDeepBass() == kSonicFocusDeepBassOn);
}

void CWndSonicFocus::Mark(CxSkinButton& button, BOOL marked) {
  button.SetShowPressed(marked);
  if (button.m_hWnd != nullptr) button.Invalidate(FALSE);
}

LRESULT CWndSonicFocus::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) OnButton(wParam);
  return CBaseWnd::WindowProc(message, wParam, lParam);
}

void CWndSonicFocus::OnButton(WPARAM id) {
  if (id == IDC_SONIC_FOCUS_DYNAMIC_BASS) {
    const BOOL on = !m_btnDynamicBass.IsShowPressed();
    SonicFocusSetDeepBass(on ? kSonicFocusDeepBassOn : 0);
    Mark(m_btnDynamicBass, on);
    return;
  }
  for (int i = 0; i < kPresets; ++i) {
    if (id == kPresetIds[i]) {
      OnPreset(i);
      return;
    }
  }
}

void CWndSonicFocus::OnPreset(int index) {
  CxSkinButton& clicked = m_btnPreset[index];
  if (clicked.IsShowPressed()) {
    // Off: Dynamic Bass keeps its mark for when a preset comes back.
    Mark(clicked, FALSE);
    SonicFocusSetPower(0);
    m_btnDynamicBass.EnableWindow(FALSE);
    return;
  }
  const int preset = index + 1;
  const bool deep = SonicFocusGetDeepBass() == kSonicFocusDeepBassOn;
  for (CxSkinButton& other : m_btnPreset) {
    if (other.IsShowPressed()) Mark(other, FALSE);
  }
  Mark(clicked, TRUE);
  SonicFocusSetPower(1);
  SonicFocusSetPreset(preset);
  if (SonicFocusGetPreset() == preset) {
    KvLogLine("s_psffxSetPreset (%d) success \n", preset);
  } else {
    KvLogLine("s_psffxSetPreset something wrong\n");
  }
  m_btnDynamicBass.EnableWindow(TRUE);
  if (deep || m_btnDynamicBass.IsShowPressed()) SonicFocusSetDeepBass(kSonicFocusDeepBassOn);
  if (deep && !m_btnDynamicBass.IsShowPressed()) Mark(m_btnDynamicBass, TRUE);
}

void CWndSonicFocus::OnPaint() { PaintBuffered(nullptr); }
