#include "app/pages/setting_page_maker.h"

#include "app/panels/setting_pages.h"

CBaseWnd* MakeSettingPage(int tab, CDC* background, CDC* secondBackground) {
  switch (tab) {
    default:
      return NewSettingPage(tab, background, secondBackground);
  }
}
