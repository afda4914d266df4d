// The DirectX version from the versions of the system's DirectX files; with
// none of them the machine has no DirectX ("N/A").
#include "sdk/core/directx_version.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "sdk/core/library_version.h"

namespace kvsdk {
namespace {

struct VersionRow {
  const char* file;
  unsigned least[4];
  unsigned leastOnMajor5[4];  // all zero: no second threshold
  int major, minor;
  char letter;
};

const VersionRow kRows[] = {
    {"ddraw.dll", {4, 2, 0, 95}, {}, 1, 0, 0},
    {"ddraw.dll", {4, 3, 0, 1096}, {}, 2, 0, 0},
    {"ddraw.dll", {4, 4, 0, 68}, {}, 3, 0, 0},
    {"d3drg8x.dll", {4, 4, 0, 70}, {}, 3, 0, 'a'},
    {"ddraw.dll", {4, 5, 0, 155}, {}, 5, 0, 0},
    {"ddraw.dll", {4, 6, 0, 318}, {}, 6, 0, 0},
    {"ddraw.dll", {4, 6, 0, 436}, {}, 6, 1, 0},
    {"dplayx.dll", {4, 6, 3, 518}, {}, 6, 1, 'a'},
    {"ddraw.dll", {4, 7, 0, 700}, {}, 7, 0, 0},
    {"dinput.dll", {4, 7, 0, 716}, {}, 7, 0, 'a'},
    {"ddraw.dll", {4, 8, 0, 400}, {5, 1, 2258, 400}, 8, 0, 0},
    {"d3d8.dll", {4, 8, 1, 881}, {5, 1, 2600, 881}, 8, 1, 0},
    {"d3d8.dll", {4, 8, 1, 901}, {5, 1, 2600, 901}, 8, 1, 'a'},
    {"mpg2splt.ax", {6, 3, 1, 885}, {}, 8, 1, 'b'},
    {"dpnet.dll", {4, 9, 0, 134}, {5, 2, 3677, 134}, 8, 2, 0},
};

bool AtLeast(const unsigned have[4], const unsigned least[4]) {
  for (int i = 0; i < 4; ++i) {
    if (have[i] != least[i]) return have[i] > least[i];
  }
  return true;
}

}  // namespace

void GetDirectXVersionText(char* out) {
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, MAX_PATH);
  const std::string folder = std::string(system) + "\\";
  int major = 0, minor = 0;
  char letter = 0;
  bool found = false;
  for (const VersionRow& row : kRows) {
    unsigned have[4];
    if (!GetFixedFileVersion((folder + row.file).c_str(), have)) continue;
    const bool second = row.leastOnMajor5[0] != 0 && have[0] == 5;
    if (AtLeast(have, second ? row.leastOnMajor5 : row.least)) {
      major = row.major, minor = row.minor, letter = row.letter, found = true;
    }
  }
  unsigned d3d9[4];
  if (GetFixedFileVersion((folder + "d3d9.dll").c_str(), d3d9)) major = 9, minor = 0, letter = 0, found = true;
  if (!found) {
    std::snprintf(out, 16, "N/A");
  } else if (letter != 0) {
    std::snprintf(out, 32, "DirectX %d.%d%c", major, minor, letter);
  } else {
    std::snprintf(out, 32, "DirectX %d.%d", major, minor);
  }
}

}  // namespace kvsdk
