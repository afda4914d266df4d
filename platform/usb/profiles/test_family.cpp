// Profile: the test-only family, the device behind the device-model tests.
//   render:  IT 1 (USB streaming) -> FU 13 (master mute + volume, volume per channel) -> OT 3 (speaker)
//   capture: IT 4 (microphone) -> FU 9 (mute, volume per channel) -> SU 7 -> OT 6 (USB streaming)
// Eight byte-wide chip registers behind vendor requests (read bRequest 0 wValue = register,
// write bRequest 8 wValue = register with one data byte); their power-on values differ
// from anything a driver writes, so a port reset shows.
#include <ksim/usb_descriptors.h>
#include <ksim/usb_profiles.h>

#include "streaming_interfaces.h"

namespace ksim::usb {

DeviceProfile TestFamilyProfile() {
  DeviceProfile p;
  p.name = "test family";
  p.device = DeviceDescriptor(0x7A11, 0x7E57, 0x0100, false);
  ConfigurationBuilder c;
  c.Interface(0, 0, 0, 1, 1)
      .AcHeader({1, 2})
      .InputTerminal(1, 0x0101, 2)
      .FeatureUnit(13, 1, {0x03, 0x02, 0x02})
      .OutputTerminal(3, 0x0301, 13)
      .InputTerminal(4, 0x0201, 2)
      .FeatureUnit(9, 4, {0x01, 0x02, 0x02})
      .SelectorUnit(7, {9})
      .OutputTerminal(6, 0x0101, 7);
  PcmStreamingInterface(c, 1, 1, 2, {44100, 48000}, 0x01, 196, 2);
  PcmStreamingInterface(c, 2, 6, 2, {44100, 48000}, 0x82, 196, 1);
  p.configuration = c.Build();
  p.strings = {{1, u"Kestrel Labs"}, {2, u"Test Family Device"}};
  p.registers.access = RegisterAccess::VendorRead00Write08;
  p.registers.powerOn = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  return p;
}

}  // namespace ksim::usb
