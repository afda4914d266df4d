// Where each channel of a playing stream arrives on the device, read from
// what the driver programmed: the voice's placement of the stream's
// channels on the engine's planes, the planes the speaker configuration has
// speakers for (the rest are folded), the render stream's plane of each
// output channel (from the miniport's channel map) and the pipe's device
// channel of each output channel. The main job decodes the device's data with it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/kestrel-sim/sim_machine.h"

namespace pcsim {
class WaveClient;
}

namespace kestrel::sim {

struct ChannelPlacement {
  // True when every input channel has a device channel of its own; the
  // decoded file then has the input's layout, else the one the speaker
  // configuration carries.
  bool discrete = true;
  uint16_t channels = 0;            // of the decoded file
  uint32_t channelMask = 0;         // of the decoded file
  std::vector<int> deviceChannel;   // per decoded channel
  std::vector<uint16_t> folded;     // input channels mixed into others (fold-down)
  uint32_t outputChannels = 0;      // the engine's output channels for the configuration
};

// Reads the placement for the stream `client` plays (running, so the engine
// and the pipe are set up). `inputMask` 0 means the usual layout for the count.
bool ReadChannelPlacement(SimMachine& machine, pcsim::WaveClient& client, uint16_t inputChannels, uint32_t inputMask,
                          ChannelPlacement* placement, std::string* error);

// Speaker names of a channel mask's positions in channel order ("FL FR FC ...").
std::string SpeakerNames(uint32_t mask, uint16_t channels);

}  // namespace kestrel::sim
