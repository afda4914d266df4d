// The application's WAVE resources: the eight speaker clips and the noise
// clip, made at build time and added to a module's resources.
#pragma once
#include <windows.h>

// Adds them to `module` (NULL: the program) under type "WAVE".
BOOL RegisterSpeakerClipResources(HMODULE module);
