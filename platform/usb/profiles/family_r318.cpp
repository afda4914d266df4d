// Profile: a chip-family R318 device.
//   render:  IT 1 (USB streaming, stereo) -> FU 13 (master mute + volume) -> OT 3 (speakers), 48 kHz only
// Sixteen byte-wide chip registers behind vendor requests; register 9 carries the chip variant.
#include <ksim/usb_descriptors.h>
#include <ksim/usb_family_profiles.h>

#include "streaming_interfaces.h"

namespace ksim::usb {

DeviceProfile R318Profile(uint8_t register9) {
  DeviceProfile p;
  p.name = "R318";
  p.device = DeviceDescriptor(0x7A11, 0x3180, 0x0100, false);
  ConfigurationBuilder c;
  c.Interface(0, 0, 0, 1, 1)
      .AcHeader({1})
      .InputTerminal(1, 0x0101, 2)
      .FeatureUnit(13, 1, {0x03})
      .OutputTerminal(3, 0x0301, 13);
  p.configuration = PcmStreamingInterface(c, 1, 1, 2, {48000}, 0x01, 196, 2).PadTo(110).Build();
  p.strings = {{1, u"Kestrel Labs"}, {2, u"USB Stereo Speaker"}};
  p.registers.access = RegisterAccess::VendorRead81Write01;
  // Power-on values differ from the driver's shadow, so restores show.
  p.registers.powerOn = {0x5A, 0, 0x00, 0x00, 0, 0, 0, 0, 0xA5, register9, 0, 0, 0, 0, 0, 0};
  return p;
}

}  // namespace ksim::usb
