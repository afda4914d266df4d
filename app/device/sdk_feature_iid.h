// The interface id of an SDK feature interface, by its name in the SDK's
// feature table (the ids the application asks the audio object for).
#pragma once
#include <windows.h>

const GUID& SdkFeatureIid(const char* name);
