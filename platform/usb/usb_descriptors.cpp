// Descriptor builders for simulated device profiles.
#include <ksim/usb_descriptors.h>

#include <stdexcept>

#include <usbspec.h>

namespace ksim::usb {
namespace {

void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

void Put24(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x >> 16));
}

}  // namespace

std::vector<uint8_t> DeviceDescriptor(uint16_t vendorId, uint16_t productId, uint16_t bcdDevice, bool highSpeed,
                                      uint8_t manufacturer, uint8_t product, uint8_t serial) {
  std::vector<uint8_t> d = {18, USB_DEVICE_DESCRIPTOR_TYPE};
  Put16(d, highSpeed ? 0x0200 : 0x0110);
  d.insert(d.end(), {0, 0, 0, 64});  // class in the interfaces; 64-byte control endpoint
  Put16(d, vendorId);
  Put16(d, productId);
  Put16(d, bcdDevice);
  d.insert(d.end(), {manufacturer, product, serial, 1});
  return d;
}

ConfigurationBuilder& ConfigurationBuilder::Interface(uint8_t number, uint8_t alternate, uint8_t endpoints,
                                                      uint8_t cls, uint8_t subclass, uint8_t protocol) {
  if (inAudioControl_) {
    acEnd_ = body_.size();
    inAudioControl_ = false;
  }
  body_.insert(body_.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, number, alternate, endpoints, cls, subclass, protocol, 0});
  return *this;
}

ConfigurationBuilder& ConfigurationBuilder::AcHeader(std::initializer_list<uint8_t> streamingInterfaces) {
  acHeaderOffset_ = body_.size();
  inAudioControl_ = true;
  body_.insert(body_.end(), {static_cast<uint8_t>(8 + streamingInterfaces.size()), USB_AUDIO_CS_INTERFACE,
                             USB_AUDIO_AC_HEADER});
  Put16(body_, 0x0100);
  Put16(body_, 0);  // total length, filled by Build
  body_.push_back(static_cast<uint8_t>(streamingInterfaces.size()));
  body_.insert(body_.end(), streamingInterfaces);
  return *this;
}

ConfigurationBuilder& ConfigurationBuilder::InputTerminal(uint8_t id, uint16_t terminalType, uint8_t channels,
                                                          uint16_t channelConfig) {
  body_.insert(body_.end(), {12, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_INPUT_TERMINAL, id});
  Put16(body_, terminalType);
  body_.insert(body_.end(), {0, channels});
  Put16(body_, channelConfig);
  body_.insert(body_.end(), {0, 0});
  return *this;
}

ConfigurationBuilder& ConfigurationBuilder::OutputTerminal(uint8_t id, uint16_t terminalType, uint8_t source) {
  body_.insert(body_.end(), {9, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_OUTPUT_TERMINAL, id});
  Put16(body_, terminalType);
  body_.insert(body_.end(), {0, source, 0});
  return *this;
}

ConfigurationBuilder& ConfigurationBuilder::FeatureUnit(uint8_t id, uint8_t source,
                                                        std::initializer_list<uint8_t> controls) {
  return FeatureUnit(id, source, std::vector<uint8_t>(controls));
}

ConfigurationBuilder& ConfigurationBuilder::FeatureUnit(uint8_t id, uint8_t source,
                                                        const std::vector<uint8_t>& controls) {
  body_.insert(body_.end(), {static_cast<uint8_t>(7 + controls.size()), USB_AUDIO_CS_INTERFACE,
                             USB_AUDIO_AC_FEATURE_UNIT, id, source, 1});
  body_.insert(body_.end(), controls.begin(), controls.end());
  body_.push_back(0);
  return *this;
}

ConfigurationBuilder& ConfigurationBuilder::SelectorUnit(uint8_t id, std::initializer_list<uint8_t> sources) {
  body_.insert(body_.end(), {static_cast<uint8_t>(6 + sources.size()), USB_AUDIO_CS_INTERFACE,
                             USB_AUDIO_AC_SELECTOR_UNIT, id, static_cast<uint8_t>(sources.size())});
  body_.insert(body_.end(), sources);
  body_.push_back(0);
  return *this;
}

ConfigurationBuilder& ConfigurationBuilder::AsGeneral(uint8_t terminalLink, uint16_t formatTag) {
  body_.insert(body_.end(), {7, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AS_GENERAL, terminalLink, 1});
  Put16(body_, formatTag);
  return *this;
}

ConfigurationBuilder& ConfigurationBuilder::FormatTypeI(uint8_t channels, uint8_t subframeBytes, uint8_t bits,
                                                        std::initializer_list<uint32_t> rates) {
  body_.insert(body_.end(), {static_cast<uint8_t>(8 + 3 * rates.size()), USB_AUDIO_CS_INTERFACE,
                             USB_AUDIO_AS_FORMAT_TYPE, 1, channels, subframeBytes, bits,
                             static_cast<uint8_t>(rates.size())});
  for (uint32_t r : rates) Put24(body_, r);
  return *this;
}

ConfigurationBuilder& ConfigurationBuilder::IsoEndpoint(uint8_t address, uint16_t maxPacket, uint8_t syncType) {
  body_.insert(body_.end(), {9, USB_ENDPOINT_DESCRIPTOR_TYPE, address,
                             static_cast<uint8_t>(USB_ENDPOINT_TYPE_ISOCHRONOUS | (syncType << 2))});
  Put16(body_, maxPacket);
  body_.insert(body_.end(), {1, 0, 0});
  return *this;
}

ConfigurationBuilder& ConfigurationBuilder::AudioEndpoint(bool samplingFrequencyControl) {
  body_.insert(body_.end(), {7, USB_AUDIO_CS_ENDPOINT, USB_AUDIO_EP_GENERAL,
                             static_cast<uint8_t>(samplingFrequencyControl ? 1 : 0), 0, 0, 0});
  return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Raw(std::initializer_list<uint8_t> bytes) {
  body_.insert(body_.end(), bytes);
  return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Raw(const std::vector<uint8_t>& bytes) {
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}

ConfigurationBuilder& ConfigurationBuilder::PadTo(uint16_t totalLength) {
  if (inAudioControl_) {
    acEnd_ = body_.size();
    inAudioControl_ = false;
  }
  size_t missing = totalLength >= Size() ? totalLength - Size() : SIZE_MAX;
  if (missing == SIZE_MAX || missing == 1) throw std::logic_error("PadTo: configuration cannot be padded to that length");
  while (missing > 0) {
    // Never leave a single byte for the last descriptor.
    size_t n = missing > 255 ? (missing - 255 == 1 ? 254 : 255) : missing;
    body_.push_back(static_cast<uint8_t>(n));
    body_.push_back(0xFF);
    body_.insert(body_.end(), n - 2, 0);
    missing -= n;
  }
  return *this;
}

std::vector<uint8_t> ConfigurationBuilder::Build(uint8_t configurationValue) const {
  std::vector<uint8_t> body = body_;
  uint8_t interfaces = 0;
  std::vector<bool> seen(256, false);
  for (size_t p = 0; p + 2 <= body.size() && body[p] >= 2; p += body[p]) {
    if (body[p + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && p + 2 < body.size() && !seen[body[p + 2]]) {
      seen[body[p + 2]] = true;
      ++interfaces;
    }
  }
  if (acHeaderOffset_ != SIZE_MAX) {
    const size_t end = inAudioControl_ ? body.size() : acEnd_;
    const size_t acLength = end - acHeaderOffset_;
    body[acHeaderOffset_ + 5] = static_cast<uint8_t>(acLength);
    body[acHeaderOffset_ + 6] = static_cast<uint8_t>(acLength >> 8);
  }
  std::vector<uint8_t> c = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE};
  Put16(c, static_cast<uint16_t>(9 + body.size()));
  c.insert(c.end(), {interfaces, configurationValue, 0, 0x80, 50});
  c.insert(c.end(), body.begin(), body.end());
  return c;
}

}  // namespace ksim::usb
