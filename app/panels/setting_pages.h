// The setting container's one way to make a tab's page. Each tab's page
// class comes with its own page; until it is built the tab gets an empty
// page window that shows the container's background for it.
#pragma once
#include <afxwin.h>

#include "app/shell/skin/base_wnd.h"

// What the mixer page offers the container on endpoint changes (Vista and later).
class IVistaMixerDevices {
 public:
  virtual ~IVistaMixerDevices() = default;
  virtual void RefreshVistaDevices() = 0;
};

// An empty page: its background, nothing on it.
class CEmptySettingPage : public CBaseWnd {
 protected:
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()
};

// The page object of tab `tab` (0-8) with its background set, its window not
// yet made. The mixer page (tab 1) takes `background` (green) and
// `secondBackground` (brown); every other page `background` alone.
CBaseWnd* NewSettingPage(int tab, CDC* background, CDC* secondBackground);
