// The events "Quorle.dll" raises on its own: what Core Audio tells it of the
// machine's endpoints (one added, removed or changed state: 5; the default
// capture endpoint changed: 2) and of the volume of an endpoint it watches
// (0x1001, whichever program changed it).
#pragma once
#include <windows.h>
#include <endpointvolume.h>

#include <string>

namespace quorle::detail {

// Posts `code` for `endpoint` (null: for every endpoint) when a window is set.
using RaiseEvent = void (*)(UINT code, const GUID* endpoint);

// Hears the device notices (once; again after StopNotices).
void StartDeviceNotices(RaiseEvent raise);
// Hears the volume of an endpoint through its volume object (referenced
// while it is watched).
void WatchVolume(const GUID& endpoint, IAudioEndpointVolume* volume, RaiseEvent raise);
void UnwatchVolume(const GUID& endpoint);
// Every notice stopped: device notices and every volume watched.
void StopNotices();

}  // namespace quorle::detail
