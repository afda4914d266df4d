// Profile: a chip-family R307 device.
//   render:  IT 1 (USB streaming, 8 ch) -> FU 13 (master mute + volume) -> OT 3 (speakers)
//   capture: IT 4 (microphone) -> FU 9, IT 5 (line) -> FU 11, IT 10 (S/PDIF in) -> FU 15,
//            all into SU 7 -> FU 8 (AGC, volume) -> OT 6 (USB streaming); FU 2 the microphone monitor
// The render-only variant announces only the render path; the units of the
// capture side still answer (the chip has them whatever its descriptors say).
#include <ksim/usb_descriptors.h>
#include <ksim/usb_family_profiles.h>

#include "streaming_interfaces.h"

namespace ksim::usb {

DeviceProfile R307Profile(bool withCapture, uint8_t optionByte) {
  DeviceProfile p;
  p.name = withCapture ? "R307" : "R307 render only";
  p.device = DeviceDescriptor(0x7A11, withCapture ? 0x3071 : 0x3070, 0x0100, false);
  ConfigurationBuilder c;
  c.Interface(0, 0, 0, 1, 1).AcHeader(withCapture ? std::initializer_list<uint8_t>{1, 2} : std::initializer_list<uint8_t>{1});
  c.InputTerminal(1, 0x0101, 8, 0x063F).FeatureUnit(13, 1, {0x03}).OutputTerminal(3, 0x0301, 13);
  if (withCapture) {
    c.InputTerminal(4, 0x0201, 2)
        .FeatureUnit(9, 4, {0x01, 0x02, 0x02})
        .InputTerminal(5, 0x0603, 2)
        .FeatureUnit(11, 5, {0x01, 0x02, 0x02})
        .InputTerminal(10, 0x0605, 2)
        .FeatureUnit(15, 10, {0x00, 0x02, 0x02})
        .SelectorUnit(7, {9, 11, 15, 2})
        .FeatureUnit(8, 7, {0x40, 0x02, 0x02})  // automatic gain control on the master channel
        .OutputTerminal(6, 0x0101, 8)
        .FeatureUnit(2, 4, {0x00, 0x02, 0x02});
  }
  // 49 frames of 16 bytes: one 1 ms packet at 48 kHz with a frame to spare.
  PcmStreamingInterface(c, 1, 1, 8, {44100, 48000}, 0x01, 784, 2);
  if (withCapture) {
    PcmStreamingInterface(c, 2, 6, 2, {44100, 48000}, 0x82, 200, 1);
    HidRegisterInterface(c, 3);
    p.configuration = c.PadTo(315).Build();
  } else {
    p.configuration = c.PadTo(119).Build();
    p.extraControls = {
        {9, 1, 0, 0, 1, {}},  {9, 2, 1, 2, 2, {}},  {11, 1, 0, 0, 1, {}}, {11, 2, 1, 2, 2, {}}, {8, 7, 0, 0, 1, {}},
        {8, 2, 1, 2, 2, {}},  {15, 2, 1, 2, 2, {}}, {2, 2, 1, 2, 2, {}},  {7, 0, 0, 0, 1, {}},
    };
  }
  p.strings = {{1, u"Kestrel Labs"}, {2, u"USB 7.1 Sound"}};
  p.registers.access = RegisterAccess::HidReport;
  p.registers.hidInterface = 3;
  p.registers.powerOn = {0x0000, 0x0000, 0x0000, 0x0000};
  p.vendorAnswers = {{0xC3, 0x81, 0x0000, 0x0009, {optionByte}}};
  return p;
}

}  // namespace ksim::usb
