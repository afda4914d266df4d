// The user's preferred audio devices ("Software\Microsoft\Multimedia\Sound
// Mapper" under HKEY_CURRENT_USER) and the preferred-device count Windows
// keeps with them.
#pragma once

namespace kvsdk {

// Creates the key with both names when it is missing (an existing key is
// left as it is), then writes the preferred-device count.
void SetSoundMapperDevices(const char* playback, const char* record);
// Reads (write = false) or writes "Playback" (playback = true) or "Record";
// `text` holds at least 260 bytes for a read. 0 when the key is missing.
int AccessSoundMapperDevice(bool write, bool playback, char* text);
// Writes the preferred-device count when the key exists (nothing otherwise).
void WriteSoundMapperCount();

}  // namespace kvsdk
