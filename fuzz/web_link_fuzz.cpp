// Feeds the web-link rules the [WEB] Website text of the per-user settings
// file (the status panel's logo and the information box open it): whatever
// the text, what opens is empty or a plain http/https address, never a
// program, a path or a command line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/panels/info_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // an INI value's length at most
  const std::string configured(reinterpret_cast<const char*>(data), size);
  for (const std::string& text : {configured, WebLinkText(configured)}) {
    const std::string target = WebLinkTarget(text);
    if (target.empty()) continue;
    const bool web = target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0;
    if (!web) std::abort();
    for (char c : target) {
      const auto u = static_cast<unsigned char>(c);
      if (u <= ' ' || u == 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '|') std::abort();
    }
    // The host follows the scheme and is never empty.
    const size_t host = target.find("//") + 2;
    if (host >= target.size() || target[host] == '/' || target[host] == '?' || target[host] == '#') std::abort();
  }
  return 0;
}
