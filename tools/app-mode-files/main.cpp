// kestrel-app-modes: writes the application-mode files into a folder (the
// program folder's AppMode folder, as the installation leaves it).
//
//   kestrel-app-modes <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/app-mode-files/app_mode_files.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(argv[1], error);
  for (const appmode::ModeFile& file : appmode::AppModeFiles()) {
    const std::vector<uint8_t> bytes = appmode::EncodeParameterFile(file.settings);
    const std::filesystem::path path = std::filesystem::path(argv[1]) / file.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
      return 1;
    }
  }
  return 0;
}
