// Profile: a chip-family R307B device.
//   render:  IT 1 (USB streaming, 8 ch) -> FU 13 (master mute, volume per channel) -> OT 3 (speakers)
//   capture: IT 4 (microphone) -> FU 9, IT 5 (line) -> FU 11, IT 10 (S/PDIF in) -> FU 15,
//            all into SU 7 -> FU 8 -> OT 6 (USB streaming); FU 2 the microphone monitor
// The full variant streams 8, 2, 4 or 6 channels in alternate settings 1 to 4;
// the basic variant streams stereo in setting 1. Both carry string 50 with the
// family's signature units 11, 5, 80, a HID interface 3 for the six registers,
// and the option bytes behind VENDOR_OTHER 0x81 (wIndex 9: A, wIndex 8: B).
#include <ksim/usb_descriptors.h>
#include <ksim/usb_family_profiles.h>

namespace ksim::usb {

DeviceProfile R307BProfile(uint8_t optionA, uint8_t optionB, bool withCapture) {
  const bool full = (optionA & 1) != 0;
  DeviceProfile p;
  p.name = full ? "R307B" : "R307B basic";
  p.device = DeviceDescriptor(0x7A11, full ? 0x307B : 0x307C, 0x0100, false);
  ConfigurationBuilder c;
  c.Interface(0, 0, 0, 1, 1).AcHeader(withCapture ? std::initializer_list<uint8_t>{1, 2} : std::initializer_list<uint8_t>{1});
  c.InputTerminal(1, 0x0101, 8, 0x063F)
      .FeatureUnit(13, 1, {0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02})
      .OutputTerminal(3, 0x0301, 13)
      .InputTerminal(4, 0x0201, 2)
      .FeatureUnit(9, 4, {0x01, 0x02, 0x02})
      .InputTerminal(5, 0x0603, 2)
      .FeatureUnit(11, 5, {0x01, 0x02, 0x02})
      .InputTerminal(10, 0x0605, 2)
      .FeatureUnit(15, 10, {0x00, 0x02, 0x02})
      .SelectorUnit(7, {9, 11, 15, 2})
      .FeatureUnit(8, 7, {0x00, 0x02, 0x02})
      .OutputTerminal(6, 0x0101, 8)
      .FeatureUnit(2, 4, {0x00, 0x02, 0x02});
  // One 1 ms packet at 48 kHz with a frame to spare, per layout.
  c.Interface(1, 0, 0, 1, 2);
  struct Setting {
    uint8_t channels;
    uint16_t maxPacket;
  };
  const std::vector<Setting> settings =
      full ? std::vector<Setting>{{8, 784}, {2, 196}, {4, 392}, {6, 588}} : std::vector<Setting>{{2, 196}};
  for (size_t i = 0; i < settings.size(); ++i) {
    c.Interface(1, static_cast<uint8_t>(i + 1), 1, 1, 2)
        .AsGeneral(1)
        .FormatTypeI(settings[i].channels, 2, 16, {44100, 48000})
        .IsoEndpoint(0x01, settings[i].maxPacket, 2)
        .AudioEndpoint(true);
  }
  if (withCapture) {
    c.Interface(2, 0, 0, 1, 2)
        .Interface(2, 1, 1, 1, 2)
        .AsGeneral(6)
        .FormatTypeI(2, 2, 16, {44100, 48000})
        .IsoEndpoint(0x82, 200, 1)
        .AudioEndpoint(true);
  }
  // A render-only device announces two interfaces; its chip still takes the HID reports on interface 3.
  if (withCapture) c.Interface(3, 0, 0, 3, 0).Raw({9, 0x21, 0x10, 0x01, 0x00, 0x01, 0x22, 0x22, 0x00});  // HID 1.10
  p.configuration = c.Build();
  p.strings = {{1, u"Kestrel Labs"}, {2, full ? u"USB 7.1 Sound II" : u"USB Headset II"}, {50, std::u16string{11, 5, 80, u'B'}}};
  p.registers.access = RegisterAccess::HidReport;
  p.registers.hidInterface = 3;
  p.registers.powerOn = {0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000};
  p.vendorAnswers = {{0xC3, 0x81, 0x0000, 0x0009, {optionA}}, {0xC3, 0x81, 0x0000, 0x0008, {optionB}}};
  return p;
}

}  // namespace ksim::usb
