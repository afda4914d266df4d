// Profile: a chip-family 9126 device.
//   render:  IT 1 (USB streaming, 8 ch) -> FU 13 (master mute, volume per channel) -> OT 3 (speakers)
//   capture: IT 4 (microphone) -> FU 9, IT 5 (line) -> FU 11, IT 10 (CD) -> FU 14, IT 12 (S/PDIF) -> FU 15,
//            IT 11 (aux) -> FU 16, FU 2 (monitor), all into SU 7 -> FU 8 (boost, volume) -> OT 6
// The render interface has one alternate setting per channel count.
#include <ksim/usb_descriptors.h>
#include <ksim/usb_vendor_family_profiles.h>

namespace ksim::usb {

DeviceProfile Chip9126Profile(uint8_t optionByte, bool withCapture) {
  DeviceProfile p;
  p.name = withCapture ? "9126" : "9126 render only";
  p.device = DeviceDescriptor(0x7A11, 0x9126, 0x0100, false);
  ConfigurationBuilder c;
  c.Interface(0, 0, 0, 1, 1).AcHeader(withCapture ? std::initializer_list<uint8_t>{1, 2} : std::initializer_list<uint8_t>{1});
  c.InputTerminal(1, 0x0101, 8, 0x063F)
      .FeatureUnit(13, 1, {0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02})
      .OutputTerminal(3, 0x0301, 13);
  if (withCapture) {
    const std::initializer_list<uint8_t> stereo = {0x01, 0x02, 0x02};
    c.InputTerminal(4, 0x0201, 2)
        .FeatureUnit(9, 4, stereo)
        .InputTerminal(5, 0x0603, 2)
        .FeatureUnit(11, 5, stereo)
        .InputTerminal(10, 0x0703, 2)
        .FeatureUnit(14, 10, stereo)
        .InputTerminal(12, 0x0605, 2)
        .FeatureUnit(15, 12, {0x00, 0x02, 0x02})
        .InputTerminal(11, 0x0600, 2)
        .FeatureUnit(16, 11, {0x00, 0x02, 0x02})
        .FeatureUnit(2, 4, {0x00, 0x02, 0x02})
        .SelectorUnit(7, {9, 11, 14, 15, 16})
        .FeatureUnit(8, 7, {0x00, 0x02, 0x02})
        .OutputTerminal(6, 0x0101, 8);
  }
  // Settings by channel count; each packet holds one 48 kHz millisecond and a frame to spare.
  c.Interface(1, 0, 0, 1, 2);
  const struct {
    uint8_t alternate, channels;
  } settings[] = {{1, 8}, {2, 2}, {3, 4}, {4, 6}};
  for (const auto& s : settings) {
    c.Interface(1, s.alternate, 1, 1, 2)
        .AsGeneral(1)
        .FormatTypeI(s.channels, 2, 16, {44100, 48000})
        .IsoEndpoint(0x01, static_cast<uint16_t>(49 * 2 * s.channels), 2)
        .AudioEndpoint(true);
  }
  if (withCapture) {
    c.Interface(2, 0, 0, 1, 2)
        .Interface(2, 1, 1, 1, 2)
        .AsGeneral(6)
        .FormatTypeI(2, 2, 16, {44100, 48000})
        .IsoEndpoint(0x82, 200, 1)
        .AudioEndpoint(true)
        .Interface(3, 0, 0, 3, 0)
        .Raw({9, 0x21, 0x10, 0x01, 0x00, 0x01, 0x22, 0x22, 0x00});
  } else {
    // The chip's capture-side units answer whatever the descriptors announce.
    p.extraControls = {{9, 1, 0, 0, 1, {}},  {9, 2, 1, 2, 2, {}},  {11, 1, 0, 0, 1, {}}, {11, 2, 1, 2, 2, {}},
                       {14, 1, 0, 0, 1, {}}, {14, 2, 1, 2, 2, {}}, {15, 2, 1, 2, 2, {}}, {16, 2, 1, 2, 2, {}},
                       {2, 2, 1, 2, 2, {}},  {8, 2, 1, 2, 2, {}},  {7, 0, 0, 0, 1, {}}};
  }
  p.configuration = c.Build();
  p.strings = {{1, u"Kestrel Labs"}, {2, u"USB 7.1 Sound"}, {50, std::u16string{10, 33, 89, u'K', u'6'}}};
  p.registers.access = RegisterAccess::HidReport;
  p.registers.hidInterface = 3;
  p.registers.powerOn = {0, 0, 0, 0, 0, 0};
  p.vendorAnswers = {{0xC3, 0x81, 0x0000, 0x0009, {optionByte}}};
  return p;
}

}  // namespace ksim::usb
