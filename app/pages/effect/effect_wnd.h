// CEffectWnd: the effect tab of the setting container. No controls of its
// own: the environment page on the left, the equalizer page on the right,
// and refreshes forwarded to both.
#pragma once
#include <afxwin.h>

#include "app/pages/effect/wnd_environment.h"
#include "app/shell/skin/base_wnd.h"

#include "app/pages/equalizer/wnd_sound_effect.h"

class CEffectWnd : public CBaseWnd {
  DECLARE_DYNAMIC(CEffectWnd)

 public:
  static constexpr UINT kEnvironmentId = 10004;
  static constexpr UINT kEqualizerId = 10003;

  CEffectWnd();
  ~CEffectWnd() override;

  void RefreshState() override;

  CWndEnvironment& EnvironmentPage() { return m_wndEnvironment; }
  // The equalizer page on the right.
  CBaseWnd* EqualizerPage();

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  DECLARE_MESSAGE_MAP()

 private:
  CWndEnvironment m_wndEnvironment;
  CWndSoundEffect m_wndSoundEffect;
};
