// kestrel-default-skin: writes the application's default skin (the "Skin"
// folder beside the program) from the skin table.
//
//   kestrel-default-skin <skin folder>
//   kestrel-default-skin --sheet <file.png>   (every picture on one sheet)
//   kestrel-default-skin --icon-header <file.h>   (the application's icon, 32 x 32)
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/default-skin/skin_writer.h"

// cairo's text keeps fontconfig's cache for the whole process; in the
// sanitizer build the leak check would fail the build step that draws the skin.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--icon-header") == 0) {
    std::string error;
    if (!skin::WriteApplicationIconHeader(argv[2], 32, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  const bool sheet = argc == 3 && std::strcmp(argv[1], "--sheet") == 0;
  if (!sheet && (argc != 2 || argv[1][0] == '-')) {
    std::fprintf(stderr, "usage: %s <skin folder> | --sheet <file.png> | --icon-header <file.h>\n", argv[0]);
    return 2;
  }
  std::string error;
  if (sheet ? !skin::WriteSkinSheet(argv[2], &error) : !skin::WriteDefaultSkin(argv[1], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
