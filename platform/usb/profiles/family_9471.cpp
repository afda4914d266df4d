// Profile: a chip-family 9471 device.
//   render:  IT 1 (USB streaming, stereo) -> FU 13 (master mute, volume per channel; loudness) -> OT 3
// String descriptor 50 marks the extended variant (its text is no family's signature).
// Sixteen byte-wide chip registers behind vendor requests; register 9 carries the chip variant.
#include <ksim/usb_descriptors.h>
#include <ksim/usb_family_profiles.h>

#include "streaming_interfaces.h"

namespace ksim::usb {

DeviceProfile Chip9471Profile(bool extended, uint8_t register9) {
  DeviceProfile p;
  p.name = extended ? "9471 extended" : "9471";
  p.device = DeviceDescriptor(0x7A11, extended ? 0x9472 : 0x9471, 0x0100, false);
  ConfigurationBuilder c;
  c.Interface(0, 0, 0, 1, 1)
      .AcHeader({1})
      .InputTerminal(1, 0x0101, 2)
      .FeatureUnit(13, 1, {0x01, 0x02, 0x02})
      .OutputTerminal(3, 0x0301, 13);
  p.configuration = PcmStreamingInterface(c, 1, 1, 2, {44100, 48000}, 0x01, 196, 2).PadTo(116).Build();
  p.strings = {{1, u"Kestrel Labs"}, {2, u"USB Headset Speaker"}};
  if (extended) {
    p.strings[50] = u"KV-9471 EX";
    // Loudness (selector 10) does not fit the 1-byte control bitmaps the descriptor uses.
    p.extraControls = {{13, 10, 0, 0, 1, {}}};
  }
  p.registers.access = RegisterAccess::VendorRead81Write01;
  p.registers.powerOn = {0x5A, 0, 0x00, 0x00, 0, 0, 0, 0, 0xA5, register9, 0, 0, 0, 0, 0, 0};
  return p;
}

}  // namespace ksim::usb
