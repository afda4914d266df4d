// The plug-state singleton: created on first use, saved again when the
// application's exit deletes it.
#include "app/shell/common/music_handler.h"

#include <windows.h>

#include <cstdio>

#include "app/shell/common/app_settings.h"

namespace {
// Null until the first GetInstance call, and null again after DeleteInstance.
CMusicHandler* g_handler = nullptr;
}

CMusicHandler* CMusicHandler::GetInstance() {
  // A call after DeleteInstance makes a fresh handler, which reads the value from the settings INI
  // again.
  if (g_handler == nullptr) g_handler = new CMusicHandler();
  return g_handler;
}

void CMusicHandler::DeleteInstance() {
  // The destructor runs Save, so the plug state is written before the pointer is cleared. With a
  // null pointer, the delete does nothing.
  delete g_handler;
  g_handler = nullptr;
}

CMusicHandler::CMusicHandler() {
  const char* file = CAppSettings::GetInstance()->SettingsFile().c_str();
  // A missing key or file reads as 0.
  jackHpPlugin = static_cast<int>(GetPrivateProfileIntA("CUSTOMER", "JACK_HP_PLUGIN", 0, file));
}

CMusicHandler::~CMusicHandler() { Save(); }

void CMusicHandler::Save() {
  char text[16];
  std::snprintf(text, sizeof text, "%d", jackHpPlugin);
  WritePrivateProfileStringA("CUSTOMER", "JACK_HP_PLUGIN", text, CAppSettings::GetInstance()->SettingsFile().c_str());
}
