// The DirectSound device the application plays on: the one whose driver
// module is this system's driver (by the name the SDK gives), found once per process by enumeration;
// until then DirectSound opens the default device.
#pragma once
#include <dsound.h>

// Enumerates with the module's DirectSoundEnumerateA when no device is known yet.
void FindDirectSoundDevice(HMODULE dsound);
// The chosen device, or null for the default.
const GUID* ChosenDirectSoundDevice();
// Forgets the choice (a device was pulled; also for tests).
void ForgetDirectSoundDevice();
