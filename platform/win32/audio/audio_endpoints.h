// The machine's audio endpoints as Windows' endpoint builder derives them:
// each topology bridge pin at the edge of a device (not wired to a wave
// filter) is a render or capture endpoint, streaming through the wave
// filter's render or capture pin. DirectSound and MMDevice both read this.
#pragma once
#include <windows.h>
#include <ks.h>

#include <string>
#include <vector>

namespace w32::audio {

enum class Flow { Render = 0, Capture = 1 };

struct AudioEndpoint {
  Flow flow = Flow::Render;
  GUID guid{};                    // stable for the device and pin
  std::u16string id;              // "{0.0.0.00000000}.{guid}" (render) / "{0.0.1.00000000}.{guid}"
  std::string description;        // "Speakers (<device name>)"
  std::string deviceName;         // the device's friendly name
  std::string module;             // the driver's file name, e.g. "kestrel.sys"
  std::u16string waveFilterLink;  // the wave filter's interface path
  ULONG wavePin = 0;              // the render or capture pin of that filter
  std::u16string topologyLink;    // the topology filter's interface path
  ULONG topologyPin = 0;          // the bridge pin the endpoint stands for
  ULONG formFactor = 10;          // EndpointFormFactor
  ULONG waveDeviceId = 0;         // index among endpoints of its flow
  PDEVICE_OBJECT device = nullptr;
};

// Endpoints present now, in device then pin order.
std::vector<AudioEndpoint> ListAudioEndpoints(Flow flow);
// The endpoint with this GUID or id, if present.
bool FindAudioEndpoint(const GUID& guid, AudioEndpoint* endpoint);
bool FindAudioEndpointById(const std::u16string& id, AudioEndpoint* endpoint);
// The first endpoint of the flow (the machine's default), if any.
bool DefaultAudioEndpoint(Flow flow, AudioEndpoint* endpoint);

}  // namespace w32::audio
