// Clip loading from the program's resources and from the driver INI's files.
#include "app/players/wave_clip.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "app/players/wave_file.h"
#include "app/shell/common/system_helpers.h"

bool LoadResourceClip(WORD id, WaveClip* clip) {
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(id), "WAVE");
  HGLOBAL loaded = resource != nullptr ? LoadResource(nullptr, resource) : nullptr;
  const BYTE* image = loaded != nullptr ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  const DWORD size = resource != nullptr ? SizeofResource(nullptr, resource) : 0;
  if (image == nullptr || size < 44) return false;
  DWORD bytes = 0;
  std::memcpy(&bytes, image + 40, sizeof(bytes));
  if (bytes > size - 44) bytes = size - 44;
  clip->Samples = image + 44;
  clip->Bytes = bytes & ~1u;
  clip->HeapOwned = false;
  clip->Owned.clear();
  return clip->Bytes != 0;
}

bool LoadIniClip(const char* key, DWORD rate, WaveClip* clip) {
  char ini[MAX_PATH] = {};
  if (!GetDriverIniPath(ini)) return false;
  char name[MAX_PATH] = {};
  GetPrivateProfileStringA("WAVE", key, "", name, sizeof(name), ini);
  if (name[0] == '\0') return false;
  char windows[MAX_PATH] = {};
  if (GetWindowsDirectoryA(windows, MAX_PATH) == 0) return false;
  char path[2 * MAX_PATH];
  std::snprintf(path, sizeof(path), "%s\\%s", windows, name);
  return LoadFileClip(path, rate, clip);
}

bool LoadFileClip(const char* path, DWORD rate, WaveClip* clip) {
  CWaveFile file;
  WAVEFORMATEX format{};
  DWORD bytes = 0;
  if (!file.Open(path, &format, &bytes)) return false;
  // Another layout is refused (the resource clip plays instead): its bytes
  // taken as mono 16-bit samples at the player's rate would sound garbled.
  if (format.nChannels != 1 || format.wBitsPerSample != 16 || format.nSamplesPerSec != rate) return false;
  std::vector<BYTE> data(bytes & ~1u);
  if (data.empty() || file.Read(data.data(), static_cast<DWORD>(data.size())) != data.size()) return false;
  clip->Owned = std::move(data);
  clip->Samples = clip->Owned.data();
  clip->Bytes = static_cast<DWORD>(clip->Owned.size());
  clip->HeapOwned = true;
  return true;
}
