#include "app/pages/setting_page_maker.h"

#include "app/pages/cadrelle/wnd_cadrelle.h"
#include "app/pages/effect/effect_wnd.h"
#include "app/pages/flex_bass/wnd_flex_setting.h"
#include "app/pages/karaoke/karaoke_wnd.h"
#include "app/pages/main_setting/wnd_main_setting.h"
#include "app/pages/voip/voip_wnd.h"
#include "app/panels/setting_pages.h"

namespace {

template <typename Page>
CBaseWnd* WithBackground(CDC* background) {
  auto* page = new Page;
  page->m_pBackgroundDC = background;
  return page;
}

}  // namespace

CBaseWnd* MakeSettingPage(int tab, CDC* background, CDC* secondBackground) {
  switch (tab) {
    case 0:
      return WithBackground<CWndMainSetting>(background);
    case 2:
      return WithBackground<CEffectWnd>(background);
    case 3:
      return WithBackground<CKaraokeWnd>(background);
    case 4:
      return WithBackground<CWndFlexSetting>(background);
    case 5:
      return WithBackground<CVoipWnd>(background);
    case 6:
      return WithBackground<CWndCadrelle>(background);
    default:
      return NewSettingPage(tab, background, secondBackground);
  }
}
