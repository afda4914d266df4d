// The main window's maker of setting pages: each tab's page class once it
// is built, an empty page for the rest.
#pragma once
#include <afxwin.h>

#include "app/shell/skin/base_wnd.h"

// The page object of tab `tab` (0-8) with its background(s) set, its window
// not yet made; the setting container creates the window.
CBaseWnd* MakeSettingPage(int tab, CDC* background, CDC* secondBackground);
