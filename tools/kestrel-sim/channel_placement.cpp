// The stream's channel placement, read from the driver's voice, render
// stream and render pipe.
#include "tools/kestrel-sim/channel_placement.h"

#include <pcsim/ks_client.h>

#include <algorithm>
#include <array>

#include "driver/core/adapter_extension.h"
#include "driver/core/analog_render_stream.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/fx_voice.h"
#include "driver/engine/render_stream.h"
#include "driver/engine/wdm_driver_context.h"
#include "driver/usb/render_pipe.h"
#include "driver/usb/usb_device_model.h"
#include "driver/usb/usb_interfaces.h"

namespace kestrel::sim {
namespace {

constexpr uint32_t kPlanes = 8;

// A WAVE speaker position for each engine plane (L, R, Ls, Rs, C, LFE, Lb,
// Rb). The surround pair is the back pair of a layout without back planes,
// as quad and 5.1 files name it.
uint32_t SpeakerOfPlane(uint32_t plane, bool hasBackPlanes) {
  static constexpr uint32_t kSpeaker[kPlanes] = {0x1, 0x2, 0x200, 0x400, 0x4, 0x8, 0x10, 0x20};
  if (!hasBackPlanes && plane == kPlaneLs) return 0x10;
  if (!hasBackPlanes && plane == kPlaneRs) return 0x20;
  return plane < kPlanes ? kSpeaker[plane] : 0;
}

}  // namespace

std::string SpeakerNames(uint32_t mask, uint16_t channels) {
  static constexpr const char* kNames[18] = {"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC",
                                             "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
  std::string names;
  uint16_t named = 0;
  for (uint32_t bit = 0; bit < 18 && named < channels; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    names += (named++ != 0 ? " " : "") + std::string(kNames[bit]);
  }
  for (; named < channels; ++named) names += named != 0 ? " -" : "-";
  return names;
}

bool ReadChannelPlacement(SimMachine& machine, pcsim::WaveClient& client, uint16_t inputChannels, uint32_t inputMask,
                          ChannelPlacement* placement, std::string* error) {
  auto* stream = static_cast<CAnalogRenderStream*>(client.MiniportStream());
  IVoiceControl* voiceControl = stream != nullptr ? stream->Voice() : nullptr;
  CWaveMiniport* miniport = machine.Miniport();
  IEffectsEngine* engine = miniport != nullptr ? miniport->Engine() : nullptr;
  CRenderStream* render = engine != nullptr ? CWdmDriverContext::FromInterface(engine)->RenderStream : nullptr;
  if (voiceControl == nullptr || render == nullptr) {
    *error = "the driver has no engine voice or render stream for the pin";
    return false;
  }
  const CFxVoice* voice = CFxVoice::FromInterface(voiceControl);

  // The render stream's output channel of each plane, and the pipe's device channel of each output channel.
  const uint32_t outputs = std::min<uint32_t>(render->OutputChannels(), kPlanes);
  std::array<int, kPlanes> outputOfPlane;
  outputOfPlane.fill(-1);
  for (uint32_t k = 0; k < outputs; ++k) {
    const uint32_t plane = render->Routing(k);
    if (plane < kPlanes && outputOfPlane[plane] < 0 && render->HasSpeakerFor(plane)) {
      outputOfPlane[plane] = static_cast<int>(k);
    }
  }
  CRenderPipe* pipe = nullptr;
  if (IAdapterCommonUsb* adapter = GetAdapterExtension(machine.AdapterDevice())->Adapter) {
    PVOID access = nullptr;
    if (NT_SUCCESS(adapter->QueryInterface(IID_IUsbAccess, &access)) && access != nullptr) {
      if (IDeviceModel* model = static_cast<IUsbAccess*>(access)->GetDeviceModel()) {
        pipe = static_cast<CUsbDeviceModel*>(model)->RenderPipe();
      }
      static_cast<IUsbAccess*>(access)->Release();
    }
  }
  auto deviceOfOutput = [&](uint32_t k) {
    return static_cast<int>(pipe != nullptr ? pipe->DeviceChannelOf(USB_STREAM_RENDER, k) : k);
  };

  // A plane carries a channel on its own when that channel is all its routes write, as it is.
  std::array<int, kPlanes> soleSource;
  soleSource.fill(-1);
  std::array<bool, kPlanes> shared{};
  for (ULONG r = 0; r < voice->RouteCount; ++r) {
    const CFxVoice::Route& route = voice->Routes[r];
    if (route.Plane >= kPlanes) continue;
    const bool plain = route.Unity && !route.Half;
    if (!plain || (soleSource[route.Plane] >= 0 && soleSource[route.Plane] != route.Source)) shared[route.Plane] = true;
    soleSource[route.Plane] = route.Source;
  }

  *placement = ChannelPlacement{};
  placement->outputChannels = outputs;
  std::vector<int> deviceOfInput(inputChannels, -1);
  for (uint16_t c = 0; c < inputChannels; ++c) {
    for (uint32_t plane = 0; plane < kPlanes && deviceOfInput[c] < 0; ++plane) {
      if (soleSource[plane] == c && !shared[plane] && outputOfPlane[plane] >= 0) {
        deviceOfInput[c] = deviceOfOutput(static_cast<uint32_t>(outputOfPlane[plane]));
      }
    }
    if (deviceOfInput[c] < 0) placement->folded.push_back(c);
  }
  placement->discrete = placement->folded.empty();
  if (placement->discrete) {
    placement->channels = inputChannels;
    placement->channelMask = inputMask;
    placement->deviceChannel = deviceOfInput;
    return true;
  }
  // Folded: what the configuration carries, one channel per output, in WAVE order.
  const bool hasBackPlanes = outputOfPlane[kPlaneLb] >= 0 || outputOfPlane[kPlaneRb] >= 0;
  std::vector<std::pair<uint32_t, int>> speakers;  // {position, device channel}
  for (uint32_t plane = 0; plane < kPlanes; ++plane) {
    if (outputOfPlane[plane] < 0) continue;
    speakers.push_back({SpeakerOfPlane(plane, hasBackPlanes), deviceOfOutput(static_cast<uint32_t>(outputOfPlane[plane]))});
  }
  std::sort(speakers.begin(), speakers.end());
  placement->channels = static_cast<uint16_t>(speakers.size());
  for (const auto& [speaker, device] : speakers) {
    placement->channelMask |= speaker;
    placement->deviceChannel.push_back(device);
  }
  return true;
}

}  // namespace kestrel::sim
