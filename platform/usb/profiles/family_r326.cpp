// Profile: a chip-family R326 device.
//   render:  IT 1 (USB streaming, stereo) -> FU 9 (master mute, volume per channel) -> OT 3 (speakers)
//   capture: IT 4 (microphone, mono) -> FU 10 (volume, AGC) -> SU 8 -> OT 6 (USB streaming);
//            IT 4 -> FU 13 (microphone output: mute, volume) -> OT 7 (speakers)
// The render-only variant announces only the render path; the capture-side
// units still answer. Twenty-nine byte registers behind vendor requests.
#include <ksim/usb_descriptors.h>
#include <ksim/usb_family_profiles.h>

#include "streaming_interfaces.h"

namespace ksim::usb {

DeviceProfile R326Profile(uint8_t register26, bool withCapture) {
  DeviceProfile p;
  p.name = withCapture ? "R326" : "R326 render only";
  p.device = DeviceDescriptor(0x7A11, withCapture ? 0x3261 : 0x3260, 0x0100, false);
  ConfigurationBuilder c;
  c.Interface(0, 0, 0, 1, 1).AcHeader(withCapture ? std::initializer_list<uint8_t>{1, 2} : std::initializer_list<uint8_t>{1});
  c.InputTerminal(1, 0x0101, 2).FeatureUnit(9, 1, {0x01, 0x02, 0x02}).OutputTerminal(3, 0x0301, 9);
  if (withCapture) {
    c.InputTerminal(4, 0x0201, 1, 0x0000)
        .FeatureUnit(10, 4, {0x42})  // volume and automatic gain control on the master channel
        .SelectorUnit(8, {10})
        .OutputTerminal(6, 0x0101, 8)
        .FeatureUnit(13, 4, {0x03})
        .OutputTerminal(7, 0x0301, 13);
  }
  // 196 bytes: 48 kHz stereo with a frame to spare.
  PcmStreamingInterface(c, 1, 1, 2, {44100, 48000}, 0x01, 196, 2);
  if (withCapture) {
    // Mono packets of at most 50 samples.
    PcmStreamingInterface(c, 2, 6, 1, {44100, 48000}, 0x82, 100, 1);
    p.configuration = c.PadTo(228).Build();
  } else {
    p.configuration = c.PadTo(113).Build();
    p.extraControls = {{10, 2, 0, 0, 2, {}}, {10, 7, 0, 0, 1, {}}, {8, 0, 0, 0, 1, {}},
                       {13, 1, 0, 0, 1, {}}, {13, 2, 0, 0, 2, {}}};
  }
  p.strings = {{1, u"Kestrel Labs"}, {2, u"USB Headset"}};
  p.registers.access = RegisterAccess::VendorRead00Write08;
  // Power-on values differ from the driver's shadow where it restores, so restores show.
  p.registers.powerOn.assign(29, 0);
  p.registers.powerOn[12] = 0x18;
  p.registers.powerOn[16] = 0x31;
  p.registers.powerOn[26] = register26;
  p.registers.powerOn[27] = 0x00;
  p.hid = HidModel::R326;
  return p;
}

}  // namespace ksim::usb
