// Profile: a chip-family 9145 device (a microphone).
//   capture: IT 4 (microphone) -> FU 10 (volume per channel) -> SU 8 -> OT 6 (USB streaming)
// String descriptor 80 names the chip. Model 4899 (register 6 = 4) sends mono.
#include <ksim/usb_descriptors.h>
#include <ksim/usb_vendor_family_profiles.h>

namespace ksim::usb {

DeviceProfile Chip9145Profile(uint8_t register6) {
  const bool mono = (register6 & 7) == 4;
  DeviceProfile p;
  p.name = mono ? "9145 mono" : "9145";
  p.device = DeviceDescriptor(0x7A11, 0x9145, 0x0100, false);
  const std::initializer_list<uint32_t> rates = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
  ConfigurationBuilder c;
  c.Interface(0, 0, 0, 1, 1)
      .AcHeader({1})
      .InputTerminal(4, 0x0201, mono ? 1 : 2, mono ? 0x0000 : 0x0003)
      .FeatureUnit(10, 4, {0x00, 0x02, 0x02})
      .SelectorUnit(8, {10})
      .OutputTerminal(6, 0x0101, 8)
      .Interface(1, 0, 0, 1, 2)
      .Interface(1, 1, 1, 1, 2)
      .AsGeneral(6)
      .FormatTypeI(mono ? 1 : 2, 2, 16, rates)
      .IsoEndpoint(0x82, mono ? 100 : 200, 1)
      .AudioEndpoint(true);
  if (!mono) {
    c.Interface(1, 2, 1, 1, 2).AsGeneral(6).FormatTypeI(2, 2, 16, rates).IsoEndpoint(0x82, 200, 1).AudioEndpoint(true);
  }
  p.configuration = c.Build();
  p.strings = {{1, u"Kestrel Labs"}, {2, u"USB Microphone"}, {80, u"9145 USB Mic"}};
  p.registers.access = RegisterAccess::VendorRead00Write08;
  p.registers.powerOn.assign(102, 0);
  p.registers.powerOn[0] = 0x01;
  p.registers.powerOn[6] = register6;
  return p;
}

}  // namespace ksim::usb
