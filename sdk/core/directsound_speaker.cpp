// The DirectSound step of the speaker configuration: DirectSound is loaded
// at run time, the device is found by its description once per process (the
// default device when none matches), and takes the configuration at
// priority level.
#include "sdk/core/directsound_speaker.h"

#include <dsound.h>

#include <atomic>
#include <cctype>
#include <string>

namespace kvsdk {
namespace {

using EnumerateFunction = HRESULT (*)(LPDSENUMCALLBACKA callback, LPVOID context);
using CreateFunction = HRESULT (*)(LPCGUID device, LPDIRECTSOUND* ds, LPUNKNOWN outer);

// The device first found by description, kept for the life of the process.
std::atomic<bool> g_deviceFound{false};
GUID g_device = {};

struct Search {
  std::string wanted;  // upper-cased
  bool found = false;
  GUID device = {};
};

std::string Upper(const char* text) {
  std::string upper(text != nullptr ? text : "");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

BOOL MatchDescription(LPGUID guid, LPCSTR description, LPCSTR, LPVOID context) {
  auto* search = static_cast<Search*>(context);
  if (guid == nullptr || Upper(description) != search->wanted) return TRUE;
  search->device = *guid;
  search->found = true;
  return FALSE;
}

}  // namespace

int ApplyDirectSoundSpeakerConfig(const char* deviceDescription, DWORD configuration) {
  HMODULE library = LoadLibraryA("dsound.dll");
  if (library == nullptr) return 0;
  auto enumerate = reinterpret_cast<EnumerateFunction>(GetProcAddress(library, "DirectSoundEnumerateA"));
  auto create = reinterpret_cast<CreateFunction>(GetProcAddress(library, "DirectSoundCreate"));
  int result = 0;
  if (enumerate != nullptr && create != nullptr) {
    if (!g_deviceFound.load()) {
      Search search;
      search.wanted = Upper(deviceDescription);
      enumerate(MatchDescription, &search);
      if (search.found) {
        g_device = search.device;
        g_deviceFound.store(true);
      }
    }
    LPDIRECTSOUND ds = nullptr;
    if (SUCCEEDED(create(g_deviceFound.load() ? &g_device : nullptr, &ds, nullptr)) && ds != nullptr) {
      ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY);
      result = SUCCEEDED(ds->SetSpeakerConfig(configuration)) ? 1 : 0;
      ds->Release();
    }
  }
  FreeLibrary(library);
  return result;
}

}  // namespace kvsdk
