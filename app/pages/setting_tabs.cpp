#include "app/pages/setting_tabs.h"

#include <array>

#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/pages/cadrelle/wnd_cadrelle.h"
#include "app/pages/effect/effect_wnd.h"
#include "app/pages/flex_bass/wnd_flex_setting.h"
#include "app/pages/game_audio/wnd_jq30.h"
#include "app/pages/karaoke/karaoke_wnd.h"
#include "app/pages/main_setting/wnd_main_setting.h"
#include "app/pages/mixer/mixer_page.h"
#include "app/pages/sonic_focus/wnd_sonic_focus.h"
#include "app/pages/voip/voip_wnd.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/page_support.h"

namespace {

template <typename Page>
CBaseWnd* MakePage(CDC* background, CDC*) {
  auto* page = new Page;
  page->m_pBackgroundDC = background;
  return page;
}

CBaseWnd* MakeMixerPage(CDC* background, CDC* secondBackground) {
  auto* page = new CMixerPage;
  page->m_pBackgroundDC = background;
  page->m_pSecondBackgroundDC = secondBackground;
  return page;
}

BOOL HasMicArray() {
  int value = 0;
  return Device()->GetMicrophoneArrayEnable(&value);
}
BOOL HasEchoCancellation() {
  int value = 0;
  return Device()->GetAECEnable(&value);
}

std::string MainText() { return Settings()->GetLangString("IDS_MENU_MAIN"); }
std::string MixerText() { return Settings()->GetLangString("IDS_MENU_MIXER"); }
std::string EffectText() { return Settings()->GetLangString("IDS_MENU_EFFECT"); }
std::string KaraokeText() { return Settings()->GetLangString(IsOsVistaOrLater() ? "IDS_MENU_VISTA_KARAOKE" : "IDS_MENU_KARAOKE"); }
std::string FlexBassText() { return "FlexBass"; }
std::string VoipText() {
  const bool micArray = HasMicArray() != FALSE;
  const bool echoCancel = HasEchoCancellation() != FALSE;
  return micArray && echoCancel ? "VOIP" : micArray ? "Array Mic" : "AEC";
}
std::string CadrelleText() { return "Cadrelle"; }

BOOL HasKaraoke() {
  int value = 0;
  return Device()->KVSUP_W_GetKaraokeEnable(&value);
}
BOOL HasFlexBass() {
  int value = 0;
  return Device()->KVSUP_W_GetFlexBassEnable(&value);
}
BOOL HasVoip() { return HasMicArray() || HasEchoCancellation(); }
BOOL HasCadrelle() { return CDSPFuncSDK::IsVoiceExOn() ? TRUE : FALSE; }

// The game-audio and SonicFocus tabs have pages but no buttons.
const std::array<CSettingTab, 9> kSettingTabs = {{
    {0, 10007, MainText, 0, nullptr, MakePage<CWndMainSetting>},
    {1, 10006, MixerText, 10, nullptr, MakeMixerPage},
    {2, 10002, EffectText, -10, nullptr, MakePage<CEffectWnd>},
    {3, 10001, KaraokeText, 10, HasKaraoke, MakePage<CKaraokeWnd>},
    {4, 10005, FlexBassText, -15, HasFlexBass, MakePage<CWndFlexSetting>},
    {5, 10008, VoipText, 0, HasVoip, MakePage<CVoipWnd>},
    {6, 10009, CadrelleText, 0, HasCadrelle, MakePage<CWndCadrelle>},
    {7, 11000, nullptr, 0, nullptr, MakePage<CWndJq30>},
    {8, 10080, nullptr, 0, nullptr, MakePage<CWndSonicFocus>},
}};

}  // namespace

std::span<const CSettingTab> SettingTabs() { return kSettingTabs; }

CBaseWnd* MakeSettingPage(int tab, CDC* background, CDC* secondBackground) {
  for (const CSettingTab& row : kSettingTabs) {
    if (row.index == tab) return row.makePage(background, secondBackground);
  }
  return nullptr;
}
