// Feeds the short-name rule the program paths of the VoIP application list
// (registry values any program of the user can write, and file-dialog
// answers): whatever the path, a short name is the text after a separator
// and before the final ".exe", with no "/" in it, and it is accepted only
// for a path ending in ".exe" in any case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <strings.h>

#include "app/pages/voip/voip_app_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16383) return 0;  // a registry value's length at most
  std::string path(reinterpret_cast<const char*>(data), size);
  path = path.c_str();  // the registry's text ends at its first NUL
  CString shortName;
  if (!ParseShortName(path.c_str(), shortName)) return 0;
  const std::string out = static_cast<LPCSTR>(shortName);
  if (path.size() < 4 || strcasecmp(path.c_str() + path.size() - 4, ".exe") != 0) std::abort();
  if (out.size() + 5 > path.size()) std::abort();
  if (path.compare(path.size() - 4 - out.size(), out.size(), out) != 0) std::abort();
  const char separator = path[path.size() - 5 - out.size()];
  if (separator != '/' && separator != '\\') std::abort();
  if (out.find('/') != std::string::npos) std::abort();
  return 0;
}
