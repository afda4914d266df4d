#include "app/pages/setting_page_maker.h"

#include "app/pages/cadrelle/wnd_cadrelle.h"
#include "app/pages/karaoke/karaoke_wnd.h"
#include "app/pages/voip/voip_wnd.h"
#include "app/panels/setting_pages.h"

CBaseWnd* MakeSettingPage(int tab, CDC* background, CDC* secondBackground) {
  switch (tab) {
    case 3: {
      auto* page = new CKaraokeWnd;
      page->m_pBackgroundDC = background;
      return page;
    }
    case 5: {
      auto* page = new CVoipWnd;
      page->m_pBackgroundDC = background;
      return page;
    }
    case 6: {
      auto* page = new CWndCadrelle;
      page->m_pBackgroundDC = background;
      return page;
    }
    default:
      return NewSettingPage(tab, background, secondBackground);
  }
}
