// Profile: a generic full-speed USB Audio Class 1.0 stereo device.
//   render:  IT 1 (USB streaming) -> FU 2 -> OT 3 (speaker), interface 1, endpoint 0x01 (adaptive)
//   capture: IT 4 (microphone) -> FU 5 -> OT 6 (USB streaming), interface 2, endpoint 0x82 (asynchronous)
// 196-byte packets hold one 1 ms packet of 48 kHz stereo 16-bit with a frame to spare.
#include <ksim/usb_descriptors.h>
#include <ksim/usb_profiles.h>

#include "streaming_interfaces.h"

namespace ksim::usb {

DeviceProfile GenericStereoUac1Profile() {
  DeviceProfile p;
  p.name = "generic stereo UAC1";
  p.device = DeviceDescriptor(0x7A11, 0x0001, 0x0100, false);
  ConfigurationBuilder c;
  c.Interface(0, 0, 0, 1, 1)
      .AcHeader({1, 2})
      .InputTerminal(1, 0x0101, 2)
      .FeatureUnit(2, 1, {0x03, 0x02, 0x02})
      .OutputTerminal(3, 0x0301, 2)
      .InputTerminal(4, 0x0201, 2)
      .FeatureUnit(5, 4, {0x03, 0x02, 0x02})
      .OutputTerminal(6, 0x0101, 5);
  PcmStreamingInterface(c, 1, 1, 2, {44100, 48000}, 0x01, 196, 2);
  PcmStreamingInterface(c, 2, 6, 2, {44100, 48000}, 0x82, 196, 1);
  p.configuration = c.Build();
  p.strings = {{1, u"Kestrel Labs"}, {2, u"USB Audio Device"}};
  return p;
}

}  // namespace ksim::usb
