// The speaker path of a USB audio device's topology and its gains.
#include "tools/kestrel-host/listener_gains.h"

#include <usbspec.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>

namespace kestrel::host {
namespace {

constexpr uint8_t kInterface = 0x04, kEndpoint = 0x05, kClassInterface = 0x24;
constexpr uint8_t kOutputTerminal = 0x03, kMixerUnit = 0x04, kSelectorUnit = 0x05, kFeatureUnit = 0x06;
constexpr uint8_t kAsGeneral = 0x01;
constexpr uint8_t kAudioStreaming = 0x02;

struct Entity {
  uint8_t subtype = 0;
  std::vector<uint8_t> sources;
  uint16_t terminalType = 0;  // output terminals
};

// Each descriptor in turn, length-checked: false at a malformed one.
template <typename Visit>
void ForEachDescriptor(const std::vector<uint8_t>& bytes, Visit visit) {
  size_t at = 0;
  while (at + 2 <= bytes.size()) {
    const uint8_t length = bytes[at];
    if (length < 2 || at + length > bytes.size()) return;
    visit(&bytes[at], length);
    at += length;
  }
}

}  // namespace

std::vector<uint8_t> FeatureUnitsToSpeakers(const std::vector<uint8_t>& configuration, uint8_t endpoint) {
  std::map<uint8_t, Entity> entities;
  uint8_t interfaceClass = 0, interfaceSubclass = 0;
  std::optional<uint8_t> linkOfAlternate;  // the terminal the current alternate setting streams to
  std::optional<uint8_t> streamTerminal;
  ForEachDescriptor(configuration, [&](const uint8_t* d, uint8_t length) {
    const uint8_t type = d[1];
    if (type == kInterface && length >= 9) {
      interfaceClass = d[5], interfaceSubclass = d[6];
      linkOfAlternate.reset();
      return;
    }
    if (type == kEndpoint && length >= 7) {
      if (d[2] == endpoint && linkOfAlternate) streamTerminal = linkOfAlternate;
      return;
    }
    if (type != kClassInterface || length < 4 || interfaceClass != 0x01) return;
    const uint8_t subtype = d[2];
    if (interfaceSubclass == kAudioStreaming) {
      if (subtype == kAsGeneral) linkOfAlternate = d[3];
      return;
    }
    Entity e;
    e.subtype = subtype;
    if (subtype == kOutputTerminal && length >= 8) {
      e.terminalType = static_cast<uint16_t>(d[4] | (d[5] << 8));
      e.sources = {d[7]};
    } else if (subtype == kFeatureUnit && length >= 5) {
      e.sources = {d[4]};
    } else if ((subtype == kMixerUnit || subtype == kSelectorUnit) && length >= 5) {
      for (uint8_t i = 0; i < d[4] && 5u + i < length; ++i) e.sources.push_back(d[5 + i]);
    } else {
      return;
    }
    entities[d[3]] = e;
  });
  if (!streamTerminal) return {};

  // Depth-first from each speaker terminal back to the stream's terminal.
  std::vector<uint8_t> path;
  std::function<bool(uint8_t, int)> reaches = [&](uint8_t id, int depth) -> bool {
    if (id == *streamTerminal) return true;
    auto it = entities.find(id);
    if (it == entities.end() || depth > 32) return false;
    for (uint8_t source : it->second.sources) {
      if (reaches(source, depth + 1)) {
        if (it->second.subtype == kFeatureUnit) path.push_back(id);
        return true;
      }
    }
    return false;
  };
  for (const auto& [id, e] : entities) {
    const bool speaker = e.subtype == kOutputTerminal && (e.terminalType & 0xFF00) == 0x0300;
    if (speaker && reaches(id, 0)) return path;
    path.clear();
  }
  return {};
}

std::vector<double> ListenerGains(const ksim::usb::SimDevice& device, const std::vector<uint8_t>& units,
                                  uint32_t channels) {
  std::vector<double> gains(channels, 1.0);
  auto apply = [&](uint8_t unit, uint8_t channel, double* gain) {
    if (auto mute = device.ControlValue(unit, USB_AUDIO_FU_MUTE_CONTROL, channel); mute && !mute->empty() && (*mute)[0]) {
      *gain = 0;
    }
    if (auto volume = device.ControlValue(unit, USB_AUDIO_FU_VOLUME_CONTROL, channel); volume && volume->size() >= 2) {
      const int16_t steps = static_cast<int16_t>((*volume)[0] | ((*volume)[1] << 8));
      // 0x8000 is minus infinity; steps are 1/256 dB.
      *gain *= steps == INT16_MIN ? 0.0 : std::pow(10.0, steps / 256.0 / 20.0);
    }
  };
  for (uint8_t unit : units) {
    double master = 1.0;
    apply(unit, 0, &master);
    for (uint32_t c = 0; c < channels; ++c) {
      double gain = master;
      apply(unit, static_cast<uint8_t>(c + 1), &gain);
      gains[c] *= gain;
    }
  }
  return gains;
}

}  // namespace kestrel::host
