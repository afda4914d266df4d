// The DirectX version: DxDiag's answer, else the versions of the system's
// DirectX files, else what the DirectX libraries can make ("N/A": nothing).
#include "sdk/core/directx_version.h"

#include <ddraw.h>
#include <dxdiag.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "sdk/core/library_version.h"

namespace kvsdk {
namespace {

// One threshold of the file-version scan. When `file` in the system folder has at least version
// `least`, the result becomes major.minor plus `letter`; a letter of 0 means no letter.
struct VersionRow {
  const char* file;
  unsigned least[4];
  unsigned leastOnMajor5[4];  // all zero: no second threshold
  int major, minor;
  char letter;
};

// Rows run in ascending DirectX order, and every row that passes overwrites the result, so the
// last passing row wins. A file that cannot be read just skips its row.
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

// Compares two four-part versions field by field, and the first differing field decides; equal
// versions pass. Example: {4,6,0,318} against {4,6,0,436} first differs at index 3, where 318 <
// 436, so it fails.
bool AtLeast(const unsigned have[4], const unsigned least[4]) {
  for (int i = 0; i < 4; ++i) {
    if (have[i] != least[i]) return have[i] > least[i];
  }
  return true;
}

// Major, minor and letter from DxDiag's system information; all three or none.
bool AskDxDiag(int* major, int* minor, char* letter) {
  // S_FALSE on an already initialized thread also counts as success, so the CoUninitialize at the
  // end balances it too. A failed call leaves COM as it was and is not undone.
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
      // All three properties must come back with the expected variant types: two VT_UI4 numbers
      // and a non-null BSTR. Any other answer makes the caller fall back to the file scan with
      // nothing written.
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
      // VariantInit left any unread variant VT_EMPTY, which VariantClear accepts; the BSTR letter
      // is freed here.
      VariantClear(&a), VariantClear(&b), VariantClear(&c);
    }
    // Either container may still be null when an earlier step failed, so each is released only
    // when set.
    if (system != nullptr) system->Release();
    if (root != nullptr) root->Release();
    provider->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return answered;
}

// Only whether the library loads; it is unloaded at once.
bool LibraryPresent(const char* name) {
  HMODULE library = LoadLibraryA(name);
  if (library == nullptr) return false;
  FreeLibrary(library);
  return true;
}

bool LibraryExports(const char* name, const char* function) {
  HMODULE library = LoadLibraryA(name);
  if (library == nullptr) return false;
  const bool found = GetProcAddress(library, function) != nullptr;
  FreeLibrary(library);
  return found;
}

// Only whether `object` answers `iid`; the interface obtained for the test is released right away.
bool Offers(IUnknown* object, REFIID iid) {
  IUnknown* asked = nullptr;
  if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&asked))) || asked == nullptr) return false;
  asked->Release();
  return true;
}

struct Probed {
  int major, minor;
  char letter;
};

// With a DirectDraw object made: what it, its primary surface and the other
// DirectX libraries offer. Major 0: nothing.
Probed ProbeWithDirectDraw(HMODULE ddraw, IDirectDraw* directDraw, const std::string& systemFolder) {
  // Each step returns the version below the first missing feature: no IDirectDraw2 gives 1.0, no
  // DirectInputCreateA gives 2.0, and so on up to 9.0.
  if (!Offers(directDraw, IID_IDirectDraw2)) return {1, 0, 0};
  if (!LibraryExports("DINPUT.DLL", "DirectInputCreateA")) return {2, 0, 0};
  DDSURFACEDESC description = {};
  description.dwSize = sizeof description;
  description.dwFlags = DDSD_CAPS;
  description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface* primary = nullptr;
  // The primary surface is created only after setting a cooperative level. If either step fails,
  // major 0 is returned and the caller writes "N/A".
  if (FAILED(directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL)) ||
      FAILED(directDraw->CreateSurface(&description, &primary, nullptr)) || primary == nullptr) {
    return {0, 0, 0};
  }
  // A major of 9 here only marks that both surface interfaces were offered, so the library checks
  // below still run.
  Probed found = {9, 0, 0};
  if (!Offers(primary, IID_IDirectDrawSurface3)) {
    found = {3, 0, 0};
  } else if (!Offers(primary, IID_IDirectDrawSurface4)) {
    found = {5, 0, 0};
  }
  primary->Release();
  if (found.major != 9) return found;
  if (GetProcAddress(ddraw, "DirectDrawCreateEx") == nullptr) return {6, 0, 0};
  if (!LibraryPresent("D3D8.DLL")) return {7, 0, 0};
  if (!LibraryPresent("dpnhpast.dll")) return {8, 0, 0};
  if (!LibraryPresent("D3D9.DLL")) return {8, 1, 0};
  unsigned d3d9[4];
  // The low version word pair (build, revision) above 900 is 9.0b.
  const bool b = GetFixedFileVersion((systemFolder + "d3d9.dll").c_str(), d3d9) &&
                 ((static_cast<unsigned long>(d3d9[2]) << 16) | d3d9[3]) > 900;
  return {9, 0, b ? 'b' : static_cast<char>(0)};
}

// What DirectDraw's objects and the DirectX libraries can make.
Probed ProbeObjects(const std::string& systemFolder) {
  HMODULE ddraw = LoadLibraryA("DDRAW.DLL");
  // Without DDRAW.DLL nothing can be probed: major 0.
  if (ddraw == nullptr) return {0, 0, 0};
  auto create = reinterpret_cast<LPDIRECTDRAWCREATE>(GetProcAddress(ddraw, "DirectDrawCreate"));
  IDirectDraw* directDraw = nullptr;
  Probed found = {0, 0, 0};
  if (create != nullptr && SUCCEEDED(create(nullptr, &directDraw, nullptr)) && directDraw != nullptr) {
    found = ProbeWithDirectDraw(ddraw, directDraw, systemFolder);
    directDraw->Release();
  }
  FreeLibrary(ddraw);
  return found;
}

void FormatVersion(int major, int minor, char letter, char* out) {
  if (letter != 0) {
    // `out` must hold 32 bytes; snprintf truncates any longer text there.
    std::snprintf(out, 32, "DirectX %d.%d%c", major, minor, letter);
  } else {
    std::snprintf(out, 32, "DirectX %d.%d", major, minor);
  }
}

}  // namespace

void GetDirectXVersionText(char* out) {
  int dxMajor = 0, dxMinor = 0;
  char dxLetter = 0;
  // DxDiag's answer is used as is, and the file scan is skipped.
  if (AskDxDiag(&dxMajor, &dxMinor, &dxLetter)) {
    FormatVersion(dxMajor, dxMinor, dxLetter, out);
    return;
  }
  char system[MAX_PATH] = {};
  // If the call fails, `system` stays empty and the folder is just "\"; every lookup then misses
  // and the object probe decides.
  GetSystemDirectoryA(system, MAX_PATH);
  const std::string folder = std::string(system) + "\\";
  int major = 0, minor = 0;
  char letter = 0;
  bool found = false;
  for (const VersionRow& row : kRows) {
    unsigned have[4];
    if (!GetFixedFileVersion((folder + row.file).c_str(), have)) continue;
    // The second threshold applies only to a row that has one and to a file whose major version is
    // 5. Example: ddraw.dll at 5.1.2258.400 passes the 8.0 row; 5.1.2258.399 fails it.
    const bool second = row.leastOnMajor5[0] != 0 && have[0] == 5;
    if (AtLeast(have, second ? row.leastOnMajor5 : row.least)) {
      major = row.major, minor = row.minor, letter = row.letter, found = true;
    }
  }
  unsigned d3d9[4];
  // A readable d3d9.dll of any version overrides the table with 9.0 and no letter.
  if (GetFixedFileVersion((folder + "d3d9.dll").c_str(), d3d9)) major = 9, minor = 0, letter = 0, found = true;
  // Objects are probed only when neither the table nor d3d9.dll gave a version.
  if (!found) {
    const Probed probed = ProbeObjects(folder);
    major = probed.major, minor = probed.minor, letter = probed.letter;
    found = probed.major != 0;
  }
  if (found) {
    FormatVersion(major, minor, letter, out);
  } else {
    std::snprintf(out, 16, "N/A");
  }
}

}  // namespace kvsdk
