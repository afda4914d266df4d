// What every page, panel and the main window reach the same way: the
// application's settings, the device, the screen's dots per inch and the
// texts of the chosen language.
#pragma once
#include <afxwin.h>

#include "app/device/driver_instance2.h"
#include "app/shell/common/app_settings.h"

inline CAppSettings* Settings() { return CAppSettings::GetInstance(); }
inline CDriverInstance2* Device() { return CDriverInstance2::GetInstance(); }

// The screen's dots per inch; 96 until the screen has been read.
inline int Dpi() { return Settings()->ScreenResolution() > 0 ? Settings()->ScreenResolution() : 96; }

// The text of `key` in the chosen language.
inline CString Text(const char* key) { return Settings()->GetLangString(key).c_str(); }
