// An endpoint's volume as Windows gives it: the driver's volume and mute
// nodes on the path between the endpoint's bridge pin and the wave filter,
// read and written through their KS properties, with change notices to the
// registered callbacks.
#pragma once
#include <endpointvolume.h>

#include "audio/audio_endpoints.h"

namespace w32::audio {

// IAudioEndpointVolume of the endpoint (E_NOINTERFACE when its path has no volume node).
HRESULT NewAudioEndpointVolume(const AudioEndpoint& endpoint, IAudioEndpointVolume** volume);

}  // namespace w32::audio
