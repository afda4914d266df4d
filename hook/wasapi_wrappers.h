// Core Audio pass-through wrappers: a hooked process's device enumerator is
// wrapped, and the wrappers follow the chain down to capture audio clients,
// whose Initialize, Start and Stop feed the voice-chat capture count.
// Every call goes to the real object unchanged; render endpoints are never
// wrapped.
#pragma once
#include <mmdeviceapi.h>

#include "divo/divo_interfaces.h"

// Finds and admits the DIVO device of a capture endpoint
// (GetDivoDeviceForEndpoint); tests hand their own.
using EndpointDeviceFinder = IDivoDevice* (*)(const WCHAR* endpointId);

// Wraps the enumerator in place (left as it is when no wrapper can be made).
void HookMMDeviceEnumerator(IMMDeviceEnumerator** enumerator, EndpointDeviceFinder find);
