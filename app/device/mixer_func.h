// CMixerFunc: what the mixer page shows of the system's lines and capture
// endpoints: which record lines get a column, and the name each line and
// each capture endpoint carries on screen.
#pragma once
#include <windows.h>

#include <string>

class CMixerFunc {
 public:
  // The display name of a line by its source component type; the system
  // name is the line's short name.
  static std::string getLineNameByType(DWORD lineId, DWORD componentType, const char* systemName, BOOL bPlayback);
  // FALSE for an analog line whose name begins with none of "Aux",
  // "Stereo", "ALT", "Front Mic".
  static BOOL IsLineShown(DWORD componentType, const char* systemName);
  // The display name of a capture endpoint by its form factor; FALSE (name
  // unchanged) when none applies. The handle is not consulted.
  static BOOL GetEndpointInputName(void* endpoint, int formFactor, const char* systemName, std::string* name);
  // Equal after lower-casing both; a null string equals nothing.
  static BOOL EqualsNoCase(const char* a, const char* b);
};
