// The KS audio devices winmm presents: each wave filter a driver registered,
// its render and capture pins with their PCM ranges, the topology filter it
// is wired to and the name of the device it belongs to. Read afresh from the
// machine on every call, so plugging and unplugging show at once.
#pragma once
#include <ks.h>
#include <ksmedia.h>
#include <mmsystem.h>

#include <string>
#include <vector>

namespace w32::winmm {

constexpr ULONG kNoPin = ~0u;

struct PcmRange {
  ULONG maxChannels = 0;
  ULONG minBits = 0, maxBits = 0;
  ULONG minRate = 0, maxRate = 0;
  bool Takes(ULONG channels, ULONG bits, ULONG rate) const {
    return channels >= 1 && channels <= maxChannels && bits >= minBits && bits <= maxBits && rate >= minRate &&
           rate <= maxRate;
  }
};

struct KsAudioDevice {
  std::u16string waveLink;      // the wave filter's interface path
  std::u16string topologyLink;  // its topology filter's, empty when it has none
  std::string name;             // the device's friendly name or description
  ULONG renderPin = kNoPin;
  ULONG capturePin = kNoPin;
  PcmRange render, capture;
};

// Every wave filter of the machine, in registration order.
std::vector<KsAudioDevice> KsAudioDevices();
// Those with a render pin (waveOut ids), a capture pin (waveIn ids), a topology (mixer ids).
std::vector<KsAudioDevice> WaveOutDevices();
std::vector<KsAudioDevice> WaveInDevices();
std::vector<KsAudioDevice> MixerDevices();

// WAVE_FORMAT_1M08.. bits of a range, for the caps records.
DWORD StandardFormats(const PcmRange& range);
// Copies `name` into a fixed field, cut to fit with its terminator.
void CopyName(char* field, size_t size, const std::string& name);

}  // namespace w32::winmm
