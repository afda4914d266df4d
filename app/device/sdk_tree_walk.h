// The walk down the SDK's object tree that the application makes: device
// object, the driver's category, instance 0 and its audio interface.
#pragma once
#include <windows.h>

#include "sdk/include/kv_interfaces.h"

struct SdkTree {
  IKvDevice* device = nullptr;
  IKvDeviceCategory* category = nullptr;
  IKvDeviceInstance* instance = nullptr;
  IKvAudio* audio = nullptr;
};

// Fills as much of `tree` as can be reached, logging as the application does;
// TRUE when the audio interface was reached.
BOOL WalkSdkTree(SdkTree* tree);
// Releases what `tree` holds, last-obtained first, and clears it.
void ReleaseSdkTree(SdkTree* tree);
