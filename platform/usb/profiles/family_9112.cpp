// Profile: a chip-family 9112 device.
//   render:  IT 1 (USB streaming, stereo) -> FU 9 (master mute, volume, loudness) -> MU 15 -> OT 3
//   monitors into MU 15: IT 4 (microphone) -> FU 13 (microphone monitor), IT 5 (line in) -> FU 14 (line monitor)
//   capture: IT 4 -> FU 10, IT 5 -> FU 11, IT 12 (S/PDIF in), into SU 8 -> OT 6 (USB streaming)
// The driver drives its microphone monitor's volume and mute (nodes 4 and 13)
// on unit 13 and its line monitor (nodes 1 and 10) on unit 14, as on the
// other families, so both units sit on their inputs' way to the mixer.
// String descriptor 80 names the chip; there is no string 50. Registers 23
// and 24 carry the chip variant and its stages.
#include <ksim/usb_descriptors.h>
#include <ksim/usb_vendor_family_profiles.h>

#include "streaming_interfaces.h"

namespace ksim::usb {

DeviceProfile Chip9112Profile(const Chip9112Options& o) {
  DeviceProfile p;
  p.name = o.captureOnly ? "9112 microphone" : "9112";
  p.device = DeviceDescriptor(o.vendorId, o.productId, 0x0100, false);
  ConfigurationBuilder c;
  c.Interface(0, 0, 0, 1, 1).AcHeader(o.captureOnly ? std::initializer_list<uint8_t>{1} : std::initializer_list<uint8_t>{1, 2});
  c.InputTerminal(1, 0x0101, 2)
      .FeatureUnit(9, 1, {0x01, 0x02, 0x02})
      .InputTerminal(4, 0x0201, 2)
      .FeatureUnit(13, 4, {0x01, 0x02, 0x02})
      .InputTerminal(5, 0x0603, 2)
      .FeatureUnit(14, 5, {0x01, 0x02, 0x02})
      // Mixer unit 15: inputs FU 9, 13 and 14, two channels (front pair), no programmable controls.
      .Raw({15, 0x24, 0x04, 15, 3, 9, 13, 14, 2, 0x03, 0x00, 0, 0x00, 0x00, 0})
      .OutputTerminal(3, 0x0302, 15)
      .FeatureUnit(10, 4, {0x03, 0x02, 0x02})
      .FeatureUnit(11, 5, {0x00, 0x02, 0x02})
      .InputTerminal(12, 0x0605, 2)
      .SelectorUnit(8, {10, 11, 12})
      .OutputTerminal(6, 0x0101, 8);
  auto streaming = [&c](uint8_t number, uint8_t terminal, uint8_t endpoint, uint16_t maxPacket) {
    PcmStreamingInterface(c, number, terminal, 2, {8000, 44100, 48000}, endpoint, maxPacket, endpoint & 0x80 ? 1 : 2);
  };
  if (o.captureOnly) {
    streaming(1, 6, 0x82, 200);
  } else {
    streaming(1, 1, 0x01, 196);
    streaming(2, 6, 0x82, 200);
  }
  p.configuration = c.Build();
  // Loudness (selector 10) does not fit the 1-byte control bitmaps the descriptor uses.
  p.extraControls = {{9, 10, 0, 0, 1, {}}};
  p.strings = {{1, u"Kestrel Labs"}, {2, u"USB Audio Headset"}, {80, u"9112 USB Audio"}};
  p.registers.access = RegisterAccess::VendorRead00Write08;
  p.registers.powerOn.assign(116, 0);
  p.registers.powerOn[0] = 0x01;
  p.registers.powerOn[23] = o.variant;
  p.registers.powerOn[24] = o.stages;
  p.hid = HidModel::Chip9112;
  return p;
}

Chip9112Device::Chip9112Device(DeviceProfile profile, char signatureFirst, char signatureSecond)
    : SimDevice(std::move(profile)) {
  memory_[0] = static_cast<uint8_t>(signatureFirst);
  memory_[1] = static_cast<uint8_t>(signatureSecond);
}

void Chip9112Device::SetMemory(uint8_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(dspMutex_);
  for (size_t i = 0; i < bytes.size() && address + i < memory_.size(); ++i) memory_[address + i] = bytes[i];
}

void Chip9112Device::SetBusyReads(int reads) {
  std::lock_guard<std::mutex> lock(dspMutex_);
  busyReads_ = reads;
}

void Chip9112Device::FailBoots(int count) {
  std::lock_guard<std::mutex> lock(dspMutex_);
  failBoots_ = count;
}

int Chip9112Device::Starts() const {
  std::lock_guard<std::mutex> lock(dspMutex_);
  return starts_;
}

void Chip9112Device::OnRegisterWrite(uint32_t index, uint16_t value) {
  std::lock_guard<std::mutex> lock(dspMutex_);
  switch (index) {
    case 64: command_ = static_cast<uint8_t>(value); break;
    case 65: address_ = static_cast<uint8_t>(value); break;
    case 75: length_ = static_cast<uint8_t>(value); break;
    case 76:
      if (value == 0x40) {
        freshBoot_ = true;
        status_ = 0;
        window_.fill(0);
      } else if (value == 0x82) {
        ++starts_;
        busyLeft_ = busyReads_;
        status_ = 0;
        if (freshBoot_ && failBoots_ > 0) {
          --failBoots_;
          status_ = 0x01;
          busyLeft_ = 0;
        } else if (command_ == 0xA1) {
          for (size_t i = 0; i < window_.size(); ++i) {
            window_[i] = i < length_ && address_ + i < memory_.size() ? memory_[address_ + i] : 0;
          }
        }
        freshBoot_ = false;
      }
      break;
    default:
      break;
  }
}

std::optional<uint16_t> Chip9112Device::OnRegisterRead(uint32_t index) {
  std::lock_guard<std::mutex> lock(dspMutex_);
  if (index == 76) {
    if (busyLeft_ > 0) {
      --busyLeft_;
      return 0x80;
    }
    return status_;
  }
  if (index >= 67 && index < 67 + window_.size()) return window_[index - 67];
  return std::nullopt;
}

void Chip9112Device::OnPortReset() {
  std::lock_guard<std::mutex> lock(dspMutex_);
  window_.fill(0);
  status_ = 0;
  busyLeft_ = 0;
}

}  // namespace ksim::usb
