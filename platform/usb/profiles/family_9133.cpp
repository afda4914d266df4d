// Profile: a chip-family 9133 device.
//   render: IT 1 (USB streaming, stereo) -> FU 9 (master mute, volume per channel) -> OT 3
// No family strings: the configuration's length (116) and its one feature unit (9) name the family.
#include <ksim/usb_descriptors.h>
#include <ksim/usb_vendor_family_profiles.h>

namespace ksim::usb {

DeviceProfile Chip9133Profile(uint8_t register23) {
  DeviceProfile p;
  p.name = "9133";
  p.device = DeviceDescriptor(0x7A11, 0x9133, 0x0100, false);
  p.configuration = ConfigurationBuilder()
                        .Interface(0, 0, 0, 1, 1)
                        .AcHeader({1})
                        .InputTerminal(1, 0x0101, 2)
                        .FeatureUnit(9, 1, {0x01, 0x02, 0x02})
                        .OutputTerminal(3, 0x0301, 9)
                        .Interface(1, 0, 0, 1, 2)
                        .Interface(1, 1, 1, 1, 2)
                        .AsGeneral(1)
                        .FormatTypeI(2, 2, 16, {44100, 48000})
                        .IsoEndpoint(0x01, 196, 2)
                        .AudioEndpoint(true)
                        .PadTo(116)
                        .Build();
  p.strings = {{1, u"Kestrel Labs"}, {2, u"USB Stereo Speaker"}};
  p.registers.access = RegisterAccess::VendorRead00Write08;
  p.registers.powerOn.assign(94, 0);
  p.registers.powerOn[23] = register23;
  return p;
}

}  // namespace ksim::usb
