// Profile: a chip-family R584 device (high speed, USB Audio Class 2.0).
//   render:  IT 1 (USB streaming, 8 ch, clock 21) -> FU 11 (mute, volume per channel) -> OT 3 (speakers)
//   capture: IT 4 (microphone) -> FU 16 (monitor: mute, volume), FU 13 (volume);
//            IT 5 (line in) -> FU 17 (monitor: mute, volume), FU 14 (volume); FU 18 (mix volume);
//            SU 10 (13, 14, 18) -> OT 6 (USB streaming, clock 23)
#include <ksim/usb_descriptors.h>
#include <ksim/usb_vendor_family_profiles.h>

namespace ksim::usb {
namespace {

constexpr uint8_t kCs = 0x24;

std::vector<uint8_t> ClockSource(uint8_t id) { return {8, kCs, 0x0A, id, 0x01, 0x07, 0, 0}; }

std::vector<uint8_t> InputTerminal(uint8_t id, uint16_t type, uint8_t clock, uint8_t channels) {
  return {17, kCs, 0x02, id, uint8_t(type), uint8_t(type >> 8), 0, clock, channels, 0, 0, 0, 0, 0, 0, 0, 0};
}

std::vector<uint8_t> OutputTerminal(uint8_t id, uint16_t type, uint8_t source, uint8_t clock) {
  return {12, kCs, 0x03, id, uint8_t(type), uint8_t(type >> 8), 0, source, clock, 0, 0, 0};
}

// bmaControls per channel (master first): mute (bits 0-1) on the master with `mute`, volume (bits 2-3) on each channel.
std::vector<uint8_t> FeatureUnit(uint8_t id, uint8_t source, uint8_t channels, bool mute) {
  std::vector<uint8_t> d = {uint8_t(6 + 4 * (channels + 1)), kCs, 0x06, id, source};
  for (uint8_t ch = 0; ch <= channels; ++ch) {
    const uint8_t bits = ch == 0 ? (mute ? 0x03 : 0x00) : 0x0C;
    d.insert(d.end(), {bits, 0, 0, 0});
  }
  d.push_back(0);
  return d;
}

std::vector<uint8_t> AsGeneral(uint8_t terminal, uint8_t channels) {
  return {16, kCs, 0x01, terminal, 0, 1, 1, 0, 0, 0, channels, 0, 0, 0, 0, 0};
}

// A RANGE answer of 16-bit subranges {min, max, res} in 1/256 dB.
std::vector<uint8_t> Range(std::initializer_list<std::array<int16_t, 3>> subranges) {
  std::vector<uint8_t> d = {uint8_t(subranges.size()), 0};
  for (const auto& r : subranges) {
    for (int16_t v : r) d.insert(d.end(), {uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF)});
  }
  return d;
}

}  // namespace

DeviceProfile R584Profile() {
  DeviceProfile p;
  p.name = "R584";
  p.speed = Speed::High;
  p.audioClass2 = true;
  p.device = DeviceDescriptor(0x7A11, 0x0584, 0x0200, true);
  ConfigurationBuilder c;
  c.Interface(0, 0, 0, 1, 1, 0x20)
      .Raw({9, kCs, 0x01, 0x00, 0x02, 0x08, 0x00, 0x00, 0x00})
      .Raw(ClockSource(21))
      .Raw(ClockSource(23))
      .Raw(InputTerminal(1, 0x0101, 21, 8))
      .Raw(FeatureUnit(11, 1, 8, true))
      .Raw(OutputTerminal(3, 0x0301, 11, 21))
      .Raw(InputTerminal(4, 0x0201, 23, 2))
      .Raw(FeatureUnit(16, 4, 2, true))
      .Raw(FeatureUnit(13, 4, 2, false))
      .Raw(InputTerminal(5, 0x0603, 23, 2))
      .Raw(FeatureUnit(17, 5, 2, true))
      .Raw(FeatureUnit(14, 5, 2, false))
      .Raw(FeatureUnit(18, 13, 2, false))
      .Raw({10, kCs, 0x05, 10, 3, 13, 14, 18, 0x01, 0})
      .Raw(OutputTerminal(6, 0x0101, 10, 23));
  // Render settings: {alternate, channels, bytes per sample}.
  const struct {
    uint8_t alternate, channels, bytes;
  } render[] = {{1, 8, 2}, {2, 8, 3}, {3, 2, 2}, {4, 2, 3}, {5, 6, 2}, {6, 6, 3}, {7, 4, 2}, {8, 4, 3}};
  c.Interface(1, 0, 0, 1, 2, 0x20);
  for (const auto& s : render) {
    // 24 frames a microframe at 192 kHz, and one to spare.
    c.Interface(1, s.alternate, 1, 1, 2, 0x20)
        .Raw(AsGeneral(1, s.channels))
        .Raw({6, kCs, 0x02, 0x01, s.bytes, uint8_t(s.bytes * 8)})
        .IsoEndpoint(0x01, uint16_t(25 * s.channels * s.bytes), 1)
        .Raw({8, 0x25, 0x01, 0, 0, 0, 0, 0});
  }
  c.Interface(2, 0, 0, 3, 0).Raw({9, 0x21, 0x10, 0x01, 0x00, 0x01, 0x22, 0x22, 0x00});
  c.Interface(3, 0, 0, 1, 2, 0x20);
  for (uint8_t bytes : {2, 3}) {
    c.Interface(3, bytes - 1, 1, 1, 2, 0x20)
        .Raw(AsGeneral(6, 2))
        .Raw({6, kCs, 0x02, 0x01, bytes, uint8_t(bytes * 8)})
        .IsoEndpoint(0x83, uint16_t(25 * 2 * bytes), 5)
        .Raw({8, 0x25, 0x01, 0, 0, 0, 0, 0});
  }
  p.configuration = c.Build();
  const std::vector<uint8_t> master = Range({{-11904, 0, 64}});
  const std::vector<uint8_t> monitor = Range({{-5120, 0, 64}, {0, 1024, 64}});
  const std::vector<uint8_t> gain = Range({{-24576, 7680, 64}});
  p.extraControls = {
      {11, 2, 1, 8, 2, master}, {16, 2, 1, 2, 2, monitor}, {17, 2, 1, 2, 2, Range({{-5120, 1024, 64}})},
      {13, 2, 1, 2, 2, gain},   {14, 2, 1, 2, 2, gain},     {18, 2, 1, 2, 2, gain},
      {10, 0, 0, 0, 1, {}},  // the selector as the driver addresses it (control 0)
  };
  p.clockOfEndpoint = {{0x01, 21}, {0x83, 23}};
  p.strings = {{1, u"Kestrel Labs"}, {2, u"USB Hi-Res 7.1"}, {50, u"7352 HS"}};
  return p;
}

}  // namespace ksim::usb
