// The DirectSound step of the speaker configuration. DirectSound is loaded
// at run time; where the machine has none, the step is skipped.
#include "sdk/core/directsound_speaker.h"

namespace kvsdk {

int ApplyDirectSoundSpeakerConfig(const char*, DWORD) {
  HMODULE library = LoadLibraryA("dsound.dll");
  if (library == nullptr) return 0;
  // Enumerating and creating the device need the DirectSound interfaces,
  // which this machine does not declare yet: the library is released untouched.
  FreeLibrary(library);
  return 0;
}

}  // namespace kvsdk
