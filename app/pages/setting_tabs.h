// The application's setting tabs, in tab order: for each its page window id,
// button text, feature test and page maker. The setting container shows the
// tabs from this table; MakeSettingPage makes a tab's page from it.
#pragma once
#include <span>

#include "app/panels/setting_tab.h"

std::span<const CSettingTab> SettingTabs();

// The page object of tab `tab` (0-8) with its background(s) set, its window
// not yet made (null for another index).
CBaseWnd* MakeSettingPage(int tab, CDC* background, CDC* secondBackground);
