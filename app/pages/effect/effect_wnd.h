// CEffectWnd: the effect tab of the setting container. No controls of its
// own: the environment page on the left, the equalizer page on the right,
// and refreshes forwarded to both.
#pragma once
#include <afxwin.h>

#include "app/pages/effect/wnd_environment.h"
#include "app/shell/skin/base_wnd.h"

class CEffectWnd : public CBaseWnd {
  DECLARE_DYNAMIC(CEffectWnd)

 public:
  static constexpr UINT kEnvironmentId = 10004;
  static constexpr UINT kEqualizerId = 10003;

  // Makes the equalizer page object (its window not yet made). The
  // equalizer page lives in its own library; until that library is linked
  // in and sets this, the right half of the tab stays empty.
  static CBaseWnd* (*s_pfnNewEqualizerPage)();

  CEffectWnd();
  ~CEffectWnd() override;

  void RefreshState() override;

  CWndEnvironment& EnvironmentPage() { return m_wndEnvironment; }
  // Null while no equalizer page is linked in.
  CBaseWnd* EqualizerPage() { return m_pSoundEffect; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  DECLARE_MESSAGE_MAP()

 private:
  CWndEnvironment m_wndEnvironment;
  CBaseWnd* m_pSoundEffect = nullptr;
};
