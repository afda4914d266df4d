// The DirectX version: DxDiag's answer, else the versions of the system's
// DirectX files, else what the DirectX libraries can make ("N/A": nothing).
#include "sdk/core/directx_version.h"

#include <dxdiag.h>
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

// Major, minor and letter from DxDiag's system information; all three or none.
bool AskDxDiag(int* major, int* minor, char* letter) {
  const HRESULT init = CoInitialize(nullptr);
  bool answered = false;
  IDxDiagProvider* provider = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IDxDiagProvider,
                                 reinterpret_cast<void**>(&provider)))) {
    DXDIAG_INIT_PARAMS params = {};
    params.dwSize = sizeof params;
    params.dwDxDiagHeaderVersion = DXDIAG_DX9_SDK_VERSION;
    params.bAllowWHQLChecks = FALSE;
    IDxDiagContainer* root = nullptr;
    IDxDiagContainer* system = nullptr;
    if (SUCCEEDED(provider->Initialize(&params)) && SUCCEEDED(provider->GetRootContainer(&root)) &&
        SUCCEEDED(root->GetChildContainer(u"DxDiag_SystemInfo", &system))) {
      VARIANT a, b, c;
      VariantInit(&a), VariantInit(&b), VariantInit(&c);
      if (SUCCEEDED(system->GetProp(u"dwDirectXVersionMajor", &a)) && a.vt == VT_UI4 &&
          SUCCEEDED(system->GetProp(u"dwDirectXVersionMinor", &b)) && b.vt == VT_UI4 &&
          SUCCEEDED(system->GetProp(u"szDirectXVersionLetter", &c)) && c.vt == VT_BSTR && c.bstrVal != nullptr) {
        *major = static_cast<int>(a.ulVal);
        *minor = static_cast<int>(b.ulVal);
        // A blank letter is no letter.
        const OLECHAR first = c.bstrVal[0];
        *letter = (first > ' ' && first < 0x7F) ? static_cast<char>(first) : 0;
        answered = true;
      }
      VariantClear(&a), VariantClear(&b), VariantClear(&c);
    }
    if (system != nullptr) system->Release();
    if (root != nullptr) root->Release();
    provider->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return answered;
}

void FormatVersion(int major, int minor, char letter, char* out) {
  if (letter != 0) {
    std::snprintf(out, 32, "DirectX %d.%d%c", major, minor, letter);
  } else {
    std::snprintf(out, 32, "DirectX %d.%d", major, minor);
  }
}

}  // namespace

void GetDirectXVersionText(char* out) {
  int dxMajor = 0, dxMinor = 0;
  char dxLetter = 0;
  if (AskDxDiag(&dxMajor, &dxMinor, &dxLetter)) {
    FormatVersion(dxMajor, dxMinor, dxLetter, out);
    return;
  }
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
  // Windows would now probe DirectDraw's objects; this machine has no
  // DirectDraw, so without DxDiag or the files there is no DirectX.
  if (found) {
    FormatVersion(major, minor, letter, out);
  } else {
    std::snprintf(out, 16, "N/A");
  }
}

}  // namespace kvsdk
