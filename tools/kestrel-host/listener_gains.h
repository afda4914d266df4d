// What a listener at the device's speaker outputs hears of the USB stream: the
// feature units between the render stream's input terminal and the speaker
// output terminals scale or silence each channel, and the stream itself
// carries none of that. Read from the device's descriptors and the control
// values the driver last set.
#pragma once
#include <ksim/usb_device.h>

#include <cstdint>
#include <vector>

namespace kestrel::host {

// The feature units (ids) on the way from the streaming terminal that
// `endpoint` feeds to the device's first speaker-type output terminal,
// nearest the stream first. Empty when the descriptors show no such path.
std::vector<uint8_t> FeatureUnitsToSpeakers(const std::vector<uint8_t>& configuration, uint8_t endpoint);

// Linear gain per device channel (0 when muted) from the units' master and
// channel volume and mute controls; a control never set counts as 0 dB, unmuted.
std::vector<double> ListenerGains(const ksim::usb::SimDevice& device, const std::vector<uint8_t>& units,
                                  uint32_t channels);

}  // namespace kestrel::host
