#include "app/shell/skin/user_ini.h"

#include <cstdio>
#include <cstdlib>

BOOL ReadUserIniInt(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPCSTR file, int* value) {
  char text[260] = {};
  const DWORD length = GetPrivateProfileStringA(section, key, defaultText, text, sizeof text, file);
  if (length == 0) return FALSE;
  *value = std::atoi(text);
  return TRUE;
}

BOOL WriteUserIniInt(LPCSTR section, LPCSTR key, LPCSTR file, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return WritePrivateProfileStringA(section, key, text, file);
}
