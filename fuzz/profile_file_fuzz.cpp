// Feeds the INI parser (profile files written by people and other programs)
// arbitrary text: reading never fails, the text it writes back reads the same,
// and a value set is the value read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/win32/kernel32/profile_file.h"

using w32::detail::ProfileFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ProfileFile profile(text);
  ProfileFile again(profile.Text());
  if (again.SectionNames() != profile.SectionNames()) std::abort();
  for (const std::string& section : profile.SectionNames()) {
    if (again.Entries(section) != profile.Entries(section)) std::abort();
  }
  // A plain key and value set into the first section (or a new one) read back as set.
  std::string section = profile.SectionNames().empty() ? "Fuzz" : profile.SectionNames().front();
  if (section.find_first_of("[]\r\n") != std::string::npos || section.empty()) return 0;
  if (profile.Value(section, "FuzzKey").has_value()) return 0;
  profile.Set(section, "FuzzKey", "value 1");
  if (profile.Value(section, "fuzzkey") != "value 1") std::abort();
  profile.RemoveKey(section, "FUZZKEY");
  if (profile.Value(section, "FuzzKey").has_value()) std::abort();
  return 0;
}
