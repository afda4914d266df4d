// The engine's preferred playback device: the DirectSound description of the
// wireless device's own playback endpoint (found through its driver key and
// the media class's driver description) and the Sound Mapper entry that makes
// its mixer the user's preferred playback device.
#include <dsound.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "sdk/core/driver_property_access.h"
#include "sdk/core/sound_mapper.h"
#include "sdk/core/wave_mixer.h"
#include "sdk/wireless/drovel.h"

namespace kvwireless {
namespace {

constexpr char kMediaClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}";
constexpr ULONG kDriverKeySelector = 9;

bool EqualNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// A text value of at most `size` - 1 bytes, always terminated.
bool ReadText(HKEY key, const char* name, char* out, DWORD size) {
  DWORD type = 0, length = size - 1;
  std::memset(out, 0, size);
  return RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &length) == ERROR_SUCCESS &&
         type == REG_SZ && out[0] != '\0';
}

// The "DriverDesc" of the media-class subkey whose "Driver" is the key.
bool FindDriverDescription(const char* driverKey, char* out, DWORD size) {
  HKEY classKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMediaClassKey, 0, KEY_READ, &classKey) != ERROR_SUCCESS) return false;
  bool found = false;
  for (DWORD i = 0; !found; ++i) {
    char name[256];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(classKey, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY subkey = nullptr;
    if (RegOpenKeyExA(classKey, name, 0, KEY_READ, &subkey) != ERROR_SUCCESS) continue;
    char driver[260];
    found = ReadText(subkey, "Driver", driver, sizeof driver) && EqualNoCase(driver, driverKey) &&
            ReadText(subkey, "DriverDesc", out, size);
    RegCloseKey(subkey);
  }
  RegCloseKey(classKey);
  return found;
}

struct PlaybackMatch {
  const char* driverDescription;
  char* description;  // 260 bytes
};

// Descriptions agree over the length of the shorter one; the last agreeing
// device stays.
BOOL CALLBACK MatchPlayback(LPGUID, LPCSTR description, LPCSTR, LPVOID context) {
  auto* match = static_cast<PlaybackMatch*>(context);
  if (description == nullptr || description[0] == '\0') return TRUE;
  const size_t shorter = std::min(std::strlen(description), std::strlen(match->driverDescription));
  if (std::strncmp(description, match->driverDescription, shorter) == 0) {
    std::strncpy(match->description, description, 259);
    match->description[259] = '\0';
  }
  return TRUE;
}

}  // namespace

// Without a driver description nothing is compared: an empty text would
// agree with every device and make another device the preferred one.
void CDrovel::FindDevicePlaybackName() {
  m_szPlaybackName[0] = '\0';
  char key[sizeof m_szDriverKey] = {};
  if (!kvsdk::GetDriverInfoString({m_guidCategory, m_pDevicePath}, kDriverKeySelector, key, sizeof key)) return;
  std::memcpy(m_szDriverKey, key, sizeof key);
  char driverDescription[260];
  if (!FindDriverDescription(key, driverDescription, sizeof driverDescription)) return;
  HMODULE dsound = LoadLibraryA("dsound.dll");
  if (dsound == nullptr) return;
  auto enumerate = reinterpret_cast<decltype(&DirectSoundEnumerateA)>(GetProcAddress(dsound, "DirectSoundEnumerateA"));
  if (enumerate != nullptr) {
    PlaybackMatch match{driverDescription, m_szPlaybackName};
    enumerate(MatchPlayback, &match);
  }
  FreeLibrary(dsound);
}

// The mixer must be the playback endpoint's own: one whose name holds the
// description. Mixer 0 stands for "no match" when opening by name, and
// making it preferred would move the user's sound to another device.
int CDrovel::ApplyPreferredPlayback(int flag) {
  if (flag == 0) {
    if (m_bStopped || m_bStreaming || !m_bHelperPermitted) return 0;
    return StartLocalHelper();
  }
  if (!m_bPreferred[0] || !m_bPreferred[1] || m_szPlaybackName[0] == '\0') return 0;
  bool named = false;
  const UINT mixers = mixerGetNumDevs();
  for (UINT id = 0; id < mixers && !named; ++id) {
    MIXERCAPSA caps = {};
    named = mixerGetDevCapsA(id, &caps, sizeof caps) == MMSYSERR_NOERROR &&
            std::strstr(caps.szPname, m_szPlaybackName) != nullptr;
  }
  if (!named || !kvsdk::MixerOpenByName(&m_hMixer, nullptr, m_szPlaybackName)) return 0;
  const int result = SetPreferredAudioDevice(m_hMixer, 0, 1);
  kvsdk::MixerClose(&m_hMixer);
  return result;
}

int SetPreferredAudioDevice(HMIXER mixer, int, int playback) {
  if (mixer == nullptr) return 0;
  MIXERCAPSA caps = {};
  if (mixerGetNumDevs() <= 1 ||
      mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(mixer), &caps, sizeof caps) != MMSYSERR_NOERROR)
    return 1;
  char current[260] = {};
  if (!kvsdk::AccessSoundMapperDevice(false, true, current)) kvsdk::SetSoundMapperDevices(caps.szPname, caps.szPname);
  kvsdk::WriteSoundMapperCount();
  kvsdk::AccessSoundMapperDevice(true, playback != 0, caps.szPname);
  return 1;
}

}  // namespace kvwireless
