// Builds the coefficient file that the driver's loader reads: filter sets in
// the FFT virtualizer's blob layout, packed, framed as 13 records and
// scrambled with the file key (driver/engine/coefficient_file_format.h).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace coeffile {

// Rate codes of a filter set.
constexpr int8_t kRate48000 = 0;
constexpr int8_t kRate44100 = 1;
constexpr int8_t kRate32000 = 2;
constexpr int8_t kRate22050 = 3;
constexpr int8_t kRate192000 = 16;
constexpr int8_t kRate96000 = 17;
constexpr int8_t kRateAny = -1;

// Channel order of a set: L, C, R, Ls, Rs.
constexpr int kSetChannels = 5;
constexpr int kPartitionTaps = 512;
constexpr int kSharedPartitions = 12;
constexpr int kChannelPartitions = 2;

// Filter-mask bits.
constexpr uint8_t kMaskShared = 0x01;
constexpr uint8_t kMaskFront = 0x02;  // L and R
constexpr uint8_t kMaskCentre = 0x04;
constexpr uint8_t kMaskLeftSurround = 0x08;
constexpr uint8_t kMaskRightSurround = 0x10;

// One filter set for one rate and one room (or mode) key. Taps are plain
// impulse-response values at unit gain.
struct FilterSet {
  int8_t key = 0;
  int8_t rateCode = kRateAny;
  uint8_t mask = 0;
  // Weights of the channels into the shared (room) filter.
  std::array<float, kSetChannels> sharedGains{};
  // Per partition of the shared filter: how many bins from each end of the
  // spectrum it covers (non-increasing, at most 256).
  std::array<int16_t, kSharedPartitions> bandLimits{};
  // Left and right gains of each channel when the set is a plain matrix (keys 0 and 4).
  std::array<std::array<float, 2>, kSetChannels> matrix{};
  // shared[ear] holds 12 x 512 taps; the shared input reaches it two blocks late.
  std::array<std::vector<float>, 2> shared;
  // channel[c][ear] holds 2 x 512 taps.
  std::array<std::array<std::vector<float>, 2>, kSetChannels> channel;
};

// The record of one set (header and packed payload), not scrambled. The
// widest coded value is maxWidth bits; the scale exponent is chosen so the
// largest tap uses them.
std::vector<uint8_t> EncodeFilterSet(const FilterSet& set, int maxWidth = 16);

// The whole file: the leading part, then the records scrambled with key (29 characters).
std::vector<uint8_t> BuildCoefficientFile(const std::vector<std::vector<uint8_t>>& records, const std::string& key);

// The 13 filter sets of our own design (see README.md), in file order.
std::vector<FilterSet> DesignFilterSets();

// Reads one packed payload back, as the virtualizer decodes it: values in
// the blob's order of blocks, each already scaled by 2^-(E-1). For tests and
// for checking a built file.
bool DecodeFilterSetPayload(const std::vector<uint8_t>& record, std::vector<float>* values);

}  // namespace coeffile
