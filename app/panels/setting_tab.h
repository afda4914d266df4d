// CSettingTab: one tab of the setting container, a row of the application's
// tab table (app/pages/setting_tabs.h): its index, its page's window id, its
// button's text and width, whether the device has it and how its page is made.
#pragma once
#include <afxwin.h>

#include <string>

#include "app/shell/skin/base_wnd.h"

struct CSettingTab {
  int index;
  UINT pageId;
  // The button's text (a language key's text or a fixed name) for the device
  // at hand; null for a tab that never has a button.
  std::string (*buttonText)();
  int buttonWidthAdjustment;
  // Whether the device has what the tab sets; null for a tab always there.
  BOOL (*supported)();
  // The page object with its background(s) set, its window not yet made: the
  // mixer page takes `background` (green) and `secondBackground` (brown),
  // every other page `background` alone.
  CBaseWnd* (*makePage)(CDC* background, CDC* secondBackground);
};
