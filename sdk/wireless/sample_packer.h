// The lossless delta packer of the wireless stream: second differences of each
// channel coded in groups of 8 with a per-group width code. The stream thread
// sends its frames in place of raw 16-bit PCM when they are shorter.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvwireless {

constexpr uint8_t kPackerEndMark = 0xE2;

struct PackerState {
  int channels = 0;
  int samplesPerChannel = 0;  // N
  int maximumOutput = 0;      // channels * N * 18 / 10
  int reserved = 0;
  uint16_t headerWord = 0;
};

// Fills the state; false when the layout has no frame form (fewer than 2 or
// more than 9 channels, N - 2 not a positive multiple of 16).
bool PackerSetup(PackerState* state, int channels, int samplesPerChannel);

// Packs one interleaved packet of channels * N samples into `output`. Returns
// the bytes written, or 0 when the frame would not fit `outputCapacity`.
size_t PackFrame(const PackerState& state, const int16_t* pcm, uint8_t* output, size_t outputCapacity);

// Bytes a frame of this layout can take at most (every group at width 15).
size_t PackerWorstCase(int channels, int samplesPerChannel);

}  // namespace kvwireless
