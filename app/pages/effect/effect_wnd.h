// CEffectWnd: the effect tab of the setting container. No controls of its
// own: the environment page on the left, the equalizer page on the right,
// and refreshes forwarded to both.
#pragma once
#include <afxwin.h>

#include "app/pages/effect/wnd_environment.h"
#include "app/shell/skin/base_wnd.h"

// The equalizer page lives in its own library; the build option of the same
// name turns this on once that library is part of the program. Until then
// the right part stays empty.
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
  // Null while the equalizer page is not part of the program.
  CBaseWnd* EqualizerPage();

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  DECLARE_MESSAGE_MAP()

 private:
  CWndEnvironment m_wndEnvironment;
  CWndSoundEffect m_wndSoundEffect;
};
