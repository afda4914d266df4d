// CWndSonicFocus: the SonicFocus tab. Three presets of the other firm's
// enhancement library ("Restoration", "Level", "Voice": choosing one switches
// the effect on, choosing the active one again switches it off) and its
// "Dynamic Bass" switch. The page talks only to that library, never to the
// device; a button's mark is its show-pressed look.
#pragma once
#include <afxwin.h>

#include "app/shell/skin/base_wnd.h"
#include "app/shell/skin/skin_button.h"

enum SonicFocusControlId {
  IDC_SONIC_FOCUS_LEVEL = 32,
  IDC_SONIC_FOCUS_RESTORATION = 33,
  IDC_SONIC_FOCUS_VOICE = 34,
  IDC_SONIC_FOCUS_DYNAMIC_BASS = 42,
};

class CWndSonicFocus : public CBaseWnd {
  DECLARE_DYNAMIC(CWndSonicFocus)

 public:
  static constexpr int kPresets = 3;
  // Per preset button in screen order: its id; the library's preset number
  // is the index + 1.
  static const UINT kPresetIds[kPresets];

  CWndSonicFocus();
  ~CWndSonicFocus() override;

  // A WM_COMMAND's whole wParam.
  void OnButton(WPARAM id);

  CxSkinButton& PresetButton(int index) { return m_btnPreset[index]; }
  CxSkinButton& DynamicBassButton() { return m_btnDynamicBass; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  void CreateControls();
  void CreateButton(CxSkinButton& button, const char* text, UINT id, const CRect& rect);
  static void Mark(CxSkinButton& button, BOOL marked);
  void OnPreset(int index);

  CxSkinButton m_btnPreset[kPresets];
  CxSkinButton m_btnDynamicBass;
};
