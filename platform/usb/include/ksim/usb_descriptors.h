// Builders for the descriptors of simulated devices, so that a profile reads
// as the device's data: interfaces, audio-control units and terminals,
// streaming formats, endpoints, strings, and padding to an exact total length.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace ksim::usb {

std::vector<uint8_t> DeviceDescriptor(uint16_t vendorId, uint16_t productId, uint16_t bcdDevice, bool highSpeed,
                                      uint8_t manufacturer = 1, uint8_t product = 2, uint8_t serial = 0);

// A configuration descriptor built item by item. Build() fills wTotalLength,
// bNumInterfaces (distinct interface numbers) and the audio-control header's
// total length.
class ConfigurationBuilder {
 public:
  ConfigurationBuilder& Interface(uint8_t number, uint8_t alternate, uint8_t endpoints, uint8_t cls, uint8_t subclass,
                                  uint8_t protocol = 0);
  // Audio control, 1.0: the header lists the streaming interfaces.
  ConfigurationBuilder& AcHeader(std::initializer_list<uint8_t> streamingInterfaces);
  ConfigurationBuilder& InputTerminal(uint8_t id, uint16_t terminalType, uint8_t channels, uint16_t channelConfig = 0x0003);
  ConfigurationBuilder& OutputTerminal(uint8_t id, uint16_t terminalType, uint8_t source);
  // Feature unit with 1-byte control bitmaps: controls[0] is the master
  // channel, controls[c] channel c (bit n-1 set: control selector n exists).
  ConfigurationBuilder& FeatureUnit(uint8_t id, uint8_t source, std::initializer_list<uint8_t> controls);
  ConfigurationBuilder& FeatureUnit(uint8_t id, uint8_t source, const std::vector<uint8_t>& controls);
  ConfigurationBuilder& SelectorUnit(uint8_t id, std::initializer_list<uint8_t> sources);
  // Audio streaming, 1.0.
  ConfigurationBuilder& AsGeneral(uint8_t terminalLink, uint16_t formatTag = 0x0001);
  ConfigurationBuilder& FormatTypeI(uint8_t channels, uint8_t subframeBytes, uint8_t bits,
                                    std::initializer_list<uint32_t> rates);
  // Isochronous endpoint (the 9-byte audio form) and its class-specific part.
  ConfigurationBuilder& IsoEndpoint(uint8_t address, uint16_t maxPacket, uint8_t syncType = 1);
  ConfigurationBuilder& AudioEndpoint(bool samplingFrequencyControl);
  ConfigurationBuilder& Raw(std::initializer_list<uint8_t> bytes);
  ConfigurationBuilder& Raw(const std::vector<uint8_t>& bytes);
  // Vendor-specific descriptors (type 0xFF) appended until the whole
  // configuration has `totalLength` bytes; it must not be shorter already and
  // may not end one byte short (a descriptor is at least 2 bytes).
  ConfigurationBuilder& PadTo(uint16_t totalLength);

  std::vector<uint8_t> Build(uint8_t configurationValue = 1) const;
  size_t Size() const { return 9 + body_.size(); }

 private:
  std::vector<uint8_t> body_;
  size_t acHeaderOffset_ = SIZE_MAX;  // in body_
  size_t acEnd_ = 0;                  // end of the audio-control class descriptors in body_
  bool inAudioControl_ = false;
};

}  // namespace ksim::usb
