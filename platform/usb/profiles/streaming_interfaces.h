// Descriptor pieces the simulated device profiles share: the 16-bit PCM
// audio streaming interface (an empty alternate 0, then alternate 1 with one
// isochronous endpoint) and the HID interface the register chips take their
// reports on.
#pragma once
#include <ksim/usb_descriptors.h>

namespace ksim::usb {

inline ConfigurationBuilder& PcmStreamingInterface(ConfigurationBuilder& c, uint8_t number, uint8_t terminal,
                                                   uint8_t channels, std::initializer_list<uint32_t> rates,
                                                   uint8_t endpoint, uint16_t maxPacket, uint8_t syncType) {
  return c.Interface(number, 0, 0, 1, 2)
      .Interface(number, 1, 1, 1, 2)
      .AsGeneral(terminal)
      .FormatTypeI(channels, 2, 16, rates)
      .IsoEndpoint(endpoint, maxPacket, syncType)
      .AudioEndpoint(true);
}

// HID 1.10 with one report descriptor.
inline ConfigurationBuilder& HidRegisterInterface(ConfigurationBuilder& c, uint8_t number) {
  return c.Interface(number, 0, 0, 3, 0).Raw({9, 0x21, 0x10, 0x01, 0x00, 0x01, 0x22, 0x22, 0x00});
}

}  // namespace ksim::usb
