// Device profiles of the chip families 9112, 9133, 9145, 9126 and R584, each
// one file of data under platform/usb/profiles, and the 9112 device whose
// chip has a signal processor behind a register window. Each device carries
// exactly the evidence the driver's family choice reads (strings 50 and 80,
// the configuration's length and units) and the registers its chip gives.
#pragma once
#include <array>
#include <mutex>

#include "usb_device.h"

namespace ksim::usb {

// ---- 9112 ----
struct Chip9112Options {
  uint8_t variant = 0x03;     // register 23 (model 4843)
  uint8_t stages = 0x0F;      // register 24
  uint16_t vendorId = 0x7A11;
  uint16_t productId = 0x9112;
  bool captureOnly = false;   // control + one capture interface
};
// Stereo 16-bit render (interface 1, endpoint 0x01) and capture (interface 2,
// endpoint 0x82; interface 1 on the capture-only device) at 8, 44.1 or 48 kHz.
//   render:  IT 1 -> FU 9 (mute, volume, loudness) -> MU 15 -> OT 3, the mixer also
//            taking IT 4 (mic) -> FU 13 (mic monitor) and IT 5 (line) -> FU 14 (line monitor)
//   capture: IT 4 -> FU 10, IT 5 -> FU 11, IT 12 (S/PDIF in), all into SU 8 -> OT 6
// 116 byte registers read VENDOR_OTHER IN bRequest 0 / written OUT bRequest 8.
DeviceProfile Chip9112Profile(const Chip9112Options& options = {});

// The 9112 with its signal processor. Writing register 76 = 0x40 resets the
// processor; 76 = 0x82 starts the command in 64 (0xA1: read `length` (75)
// bytes at `address` (65) of its memory into registers 67 up). Register 76
// reads busy (bit 7) for `busyReads` reads after a start, then 0, or bit 0
// for a boot that fails. The memory starts with the processor's signature.
class Chip9112Device : public SimDevice {
 public:
  explicit Chip9112Device(DeviceProfile profile, char signatureFirst = 'K', char signatureSecond = 'D');
  void SetMemory(uint8_t address, const std::vector<uint8_t>& bytes);
  void SetBusyReads(int reads);
  // The next `count` boots fail (bit 0 after the start).
  void FailBoots(int count);
  int Starts() const;

 protected:
  void OnRegisterWrite(uint32_t index, uint16_t value) override;
  std::optional<uint16_t> OnRegisterRead(uint32_t index) override;
  void OnPortReset() override;

 private:
  mutable std::mutex dspMutex_;
  std::array<uint8_t, 256> memory_{};
  std::array<uint8_t, 8> window_{};
  uint8_t command_ = 0, address_ = 0, length_ = 0, status_ = 0;
  bool freshBoot_ = false;
  int busyReads_ = 2, busyLeft_ = 0, failBoots_ = 0, starts_ = 0;
};

// ---- 9133 ----
// Render-only stereo 16-bit at 44.1 or 48 kHz on interface 1 (endpoint 0x01);
// a 116-byte configuration whose only feature unit is 9 (mute, volume):
//   IT 1 -> FU 9 -> OT 3
// 94 byte registers in the 9112 request form; register 23 as given.
DeviceProfile Chip9133Profile(uint8_t register23 = 0x10);

// ---- 9145 ----
// A microphone: control and one capture interface (interface 1, endpoint
// 0x82). Register 6 = `model` picks the chip model; model 4 (4899) sends mono
// 16-bit on alternate setting 1, the others stereo on settings 1 and 2, at
// 8 to 48 kHz.
//   IT 4 (microphone) -> FU 10 (volume per channel) -> SU 8 -> OT 6
// 102 byte registers in the 9112 request form.
DeviceProfile Chip9145Profile(uint8_t register6 = 0x04);

// ---- 9126 ----
// 8-channel 16-bit render on interface 1 (endpoint 0x01) with alternate
// settings 1 (8 ch), 2 (2 ch), 3 (4 ch), 4 (6 ch) at 44.1 or 48 kHz; stereo
// capture on interface 2 (endpoint 0x82); HID interface 3. String 50 starts
// with the family's code units {10, 33, 89}; the option byte answers
// VENDOR_OTHER IN 0x81 wIndex 9. Six 16-bit registers by HID report.
//   render:  IT 1 -> FU 13 (master mute, volume ch 1-8) -> OT 3
//   capture: IT 4 (mic) -> FU 9, IT 5 (line) -> FU 11, IT 10 (CD) -> FU 14,
//            FU 15, FU 16, FU 2 (monitor); SU 7 -> FU 8 -> OT 6
DeviceProfile Chip9126Profile(uint8_t optionByte = 0x62, bool withCapture = true);

// ---- R584 ----
// A high-speed USB Audio Class 2.0 device. String 50 starts "7352".
//   render:  IT 1 (USB streaming, 8 ch, clock 21) -> FU 11 (mute, volume ch 1-8) -> OT 3
//   capture: IT 4 (mic) -> FU 16 (monitor), FU 13; IT 5 (line) -> FU 17 (monitor), FU 14;
//            FU 18 (mix); SU 10 -> OT 6 (USB streaming, clock 23)
// Render on interface 1 (endpoint 0x01): settings 1/2 8 ch, 3/4 2 ch, 5/6 6 ch,
// 7/8 4 ch, 16 / 24 bits each. Capture on interface 3 (endpoint 0x83):
// setting 1 stereo 16-bit, 2 stereo 24-bit in 3 bytes. The volume controls
// answer RANGE; unit 16's range has two subranges.
DeviceProfile R584Profile();

}  // namespace ksim::usb
