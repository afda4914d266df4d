// Sound at the device for the feature tests: our own filter sets installed
// where the engine looks for them, a signal played through the driver's
// render pin, and the device's slots read back as they are.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tools/common/wav_file.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace sdktest {

// Writes a coefficient file of our designed filter sets under both names the
// engine reads at start (call before the device is plugged).
void InstallFilterSets();

// The R307B variant with the virtualizers and decoders.
const kestrel::sim::FamilyChoice& R307BWithVirtualizers();

// A mono signal on the listed channels of `channels`, silence on the others,
// interleaved.
std::vector<double> OnChannels(const std::vector<double>& mono, uint16_t channels, std::initializer_list<int> on);

// Plays interleaved 16-bit PCM (full scale 1.0) of `channels` channels at
// 48 kHz for `runFor`, and returns every slot the device received, as it is;
// empty (with a failure) when the pin does not open.
ktest::WavAudio PlayAtTheDevice(kestrel::sim::SimMachine& machine, uint16_t channels,
                                const std::vector<double>& interleaved, std::chrono::milliseconds runFor);

// One slot of the device's record from frame `from` up to `to` (or its end).
std::vector<double> Slot(const ktest::WavAudio& out, uint16_t slot, size_t from = 0, size_t to = SIZE_MAX);

}  // namespace sdktest
