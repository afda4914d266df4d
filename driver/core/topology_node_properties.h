// The standard audio node properties of function A's topology filter: mute,
// AGC and loudness on switch nodes, the volume level on level nodes and the
// recording-source selector. Each node is backed by the miniport's node value
// of its control key; the handlers answer GET, SET and basic support.
#pragma once
#include <portcls.h>

class CWaveMiniport;

// The wave miniport behind a request of function A's topology filter; null when the target is none.
CWaveMiniport* MiniportOfRequest(PPCPROPERTY_REQUEST Request);

// Mute, AGC and loudness items.
NTSTATUS TopologySwitchHandler(PPCPROPERTY_REQUEST Request);
// KSPROPERTY_AUDIO_VOLUMELEVEL.
NTSTATUS TopologyVolumeHandler(PPCPROPERTY_REQUEST Request);
// KSPROPERTY_AUDIO_MUX_SOURCE.
NTSTATUS TopologyMuxHandler(PPCPROPERTY_REQUEST Request);
