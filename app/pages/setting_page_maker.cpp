#include "app/pages/setting_page_maker.h"

#include "app/pages/cadrelle/wnd_cadrelle.h"
#include "app/pages/effect/effect_wnd.h"
#include "app/pages/flex_bass/wnd_flex_setting.h"
#include "app/pages/game_audio/wnd_jq30.h"
#include "app/pages/karaoke/karaoke_wnd.h"
#include "app/pages/main_setting/wnd_main_setting.h"
#include "app/pages/mixer/mixer_page.h"
#include "app/pages/mixer/record_option_dlg.h"
#include "app/pages/sonic_focus/wnd_sonic_focus.h"
#include "app/pages/speaker_test/spk_advance_func.h"
#include "app/pages/speaker_test/wnd_spk_test.h"
#include "app/pages/voip/voip_functions.h"
#include "app/pages/voip/voip_wnd.h"
#include "app/panels/setting_pages.h"
#include "app/players/hook_switch_access.h"

namespace {

template <typename Page>
CBaseWnd* WithBackground(CDC* background) {
  auto* page = new Page;
  page->m_pBackgroundDC = background;
  return page;
}

}  // namespace

// The calls pages make into each other, bound once the maker is in use.
void LinkPages() {
  if (CMixerPage::s_pfnVoipTurnOffMicArray == nullptr) {
    CMixerPage::s_pfnVoipTurnOffMicArray = [] { VoipTurnOffMicArray(); };
  }
  if (CMixerPage::s_pfnVoipSyncMicArrayWithRecordSource == nullptr) {
    CMixerPage::s_pfnVoipSyncMicArrayWithRecordSource = [] { VoipSyncMicArrayWithRecordSource(); };
  }
  // The mixer page's record option dialogs: a wave-mixer line's extra
  // controls, a capture endpoint's units.
  if (CMixerPage::s_pfnRunRecordOptions == nullptr) CMixerPage::s_pfnRunRecordOptions = RunRecordOptionDialog;
  if (CMixerPage::s_pfnRunEndpointOptions == nullptr) CMixerPage::s_pfnRunEndpointOptions = RunEndpointOptionDialog;
  // The speaker test: its page on the main setting page, its levels in the
  // mixer's speaker columns, and from Vista on its button only when the
  // driver's DIVO connection can be had.
  if (CWndMainSetting::s_pfnMakeSpeakerTestPage == nullptr) {
    CWndMainSetting::s_pfnMakeSpeakerTestPage = []() -> CBaseWnd* { return new CWndSpkTest; };
  }
  if (CMixerPage::s_pfnNewSpeakerLevels == nullptr) {
    CMixerPage::s_pfnNewSpeakerLevels = []() -> IMixerSpeakerLevels* { return new CSpkAdvanceFunc; };
  }
  if (CWndListDspFunctions::s_pfnSpeakerTestAvailable == nullptr) {
    CWndListDspFunctions::s_pfnSpeakerTestAvailable = [] { return TestDivoConnection(); };
  }
}

CBaseWnd* MakeSettingPage(int tab, CDC* background, CDC* secondBackground) {
  LinkPages();
  switch (tab) {
    case 0:
      return WithBackground<CWndMainSetting>(background);
    case 1: {
      auto* page = new CMixerPage;
      page->m_pBackgroundDC = background;
      page->m_pSecondBackgroundDC = secondBackground;
      return page;
    }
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
    case 7:
      return WithBackground<CWndJq30>(background);
    case 8:
      return WithBackground<CWndSonicFocus>(background);
    default:
      return NewSettingPage(tab, background, secondBackground);
  }
}
