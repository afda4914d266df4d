// Profile: the test-only device with two audio functions.
//   function A: AC interface 0; render IT 1 -> FU 13 -> OT 3 (speaker), AS interface 1, endpoint 0x01;
//               capture IT 4 (microphone) -> FU 9 -> OT 6, AS interface 2, endpoint 0x82
//   function B: AC interface 3; render IT 21 -> FU 22 -> OT 23 (speaker), AS interface 4, endpoint 0x03;
//               capture IT 24 (line in) -> FU 25 -> OT 26, AS interface 5, endpoint 0x84
// Each function streams 16-bit stereo at 44.1 or 48 kHz.
#include <ksim/usb_descriptors.h>
#include <ksim/usb_profiles.h>

#include "streaming_interfaces.h"

namespace ksim::usb {

DeviceProfile TwoFunctionTestProfile() {
  DeviceProfile p;
  p.name = "two-function test device";
  p.device = DeviceDescriptor(0x7A11, 0x7E58, 0x0100, false);
  ConfigurationBuilder c;
  c.Interface(0, 0, 0, 1, 1)
      .AcHeader({1, 2})
      .InputTerminal(1, 0x0101, 2)
      .FeatureUnit(13, 1, {0x03, 0x02, 0x02})
      .OutputTerminal(3, 0x0301, 13)
      .InputTerminal(4, 0x0201, 2)
      .FeatureUnit(9, 4, {0x03, 0x02, 0x02})
      .OutputTerminal(6, 0x0101, 9);
  PcmStreamingInterface(c, 1, 1, 2, {44100, 48000}, 0x01, 196, 2);
  PcmStreamingInterface(c, 2, 6, 2, {44100, 48000}, 0x82, 196, 1);
  c.Interface(3, 0, 0, 1, 1)
      .AcHeader({4, 5})
      .InputTerminal(21, 0x0101, 2)
      .FeatureUnit(22, 21, {0x03, 0x02, 0x02})
      .OutputTerminal(23, 0x0301, 22)
      .InputTerminal(24, 0x0603, 2)
      .FeatureUnit(25, 24, {0x03, 0x02, 0x02})
      .OutputTerminal(26, 0x0101, 25);
  PcmStreamingInterface(c, 4, 21, 2, {44100, 48000}, 0x03, 196, 2);
  PcmStreamingInterface(c, 5, 26, 2, {44100, 48000}, 0x84, 200, 1);
  p.configuration = c.Build();
  p.strings = {{1, u"Kestrel Labs"}, {2, u"Two-Function Test Device"}};
  return p;
}

}  // namespace ksim::usb
