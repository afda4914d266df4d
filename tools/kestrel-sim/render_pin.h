// The driver's render pin as a program sees it: what it takes (its data
// range, as the driver answers it) and what the device under it plays
// without conversion (its endpoint's formats), and opening it for a format.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/kestrel-sim/sim_machine.h"

namespace pcsim {
class WaveClient;
}

namespace kestrel::sim {

struct PlayableFormats {
  // The render pin's data range.
  uint32_t maxChannels = 0;
  uint32_t minBits = 0, maxBits = 0;
  uint32_t minRate = 0, maxRate = 0;
  // The device's render endpoint: the rates it runs at, its sample width and channels.
  std::vector<uint32_t> deviceRates;
  uint32_t deviceBits = 0;
  uint32_t deviceChannels = 0;

  bool TakesRate(uint32_t rate) const { return rate >= minRate && rate <= maxRate; }
  bool DeviceRuns(uint32_t rate) const;
};

// The rates a device opens at: those its descriptors list or, for a clock
// that lists none (it takes the rate the driver sets), the driver's output formats.
std::vector<uint32_t> OpenableRates(const std::vector<uint32_t>& listed);

// Read from the started machine; false with the reason.
bool ReadPlayableFormats(SimMachine& machine, PlayableFormats* formats, std::string* error);
// A few lines for --help.
std::string DescribePlayable(const PlayableFormats& formats);

// The driver's render pin of the started machine, opened for integer PCM of
// this shape (mask 0: the usual layout); null with the reason on failure.
std::unique_ptr<pcsim::WaveClient> OpenRenderClient(SimMachine& machine, uint16_t channels, uint32_t sampleRate,
                                                    std::string* error, uint32_t bits = 16, uint32_t channelMask = 0);

}  // namespace kestrel::sim
