// What kestrel-host's recording applies of the device's own controls: the
// feature units on the way from the render stream to the speakers, found in
// every family's descriptors, and their volume and mute as gains.
#include "tools/kestrel-host/listener_gains.h"

#include <gtest/gtest.h>
#include <ksim/usb_family_profiles.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <usbspec.h>

#include <cmath>

#include "tools/kestrel-sim/sim_machine.h"

namespace {

using kestrel::host::FeatureUnitsToSpeakers;
using kestrel::host::ListenerGains;

constexpr uint8_t kRenderEndpoint = 0x01;

void SetCur(ksim::usb::SimDevice& device, uint8_t unit, uint8_t selector, uint8_t channel,
            std::vector<uint8_t> value) {
  USB_DEFAULT_PIPE_SETUP_PACKET setup{};
  setup.bmRequestType = 0x21;  // class, interface, host to device
  setup.bRequest = USB_AUDIO_SET_CUR;
  setup.wValue = static_cast<USHORT>(selector << 8 | channel);
  setup.wIndex = static_cast<USHORT>(unit << 8);
  setup.wLength = static_cast<USHORT>(value.size());
  uint32_t length = static_cast<uint32_t>(value.size());
  ASSERT_GE(device.Control(setup, value.data(), &length), 0) << "unit " << int(unit) << " selector " << int(selector);
}

TEST(ListenerGainsTest, EveryFamilyWithSpeakersHasAFeatureUnitOnTheirPath) {
  for (const kestrel::sim::FamilyChoice& family : kestrel::sim::Families()) {
    if (family.name == "9145") continue;  // a microphone: nothing to hear
    const std::vector<uint8_t> units = FeatureUnitsToSpeakers(family.profile().configuration, kRenderEndpoint);
    EXPECT_FALSE(units.empty()) << family.name;
  }
}

TEST(ListenerGainsTest, VolumeAndMuteOfTheSpeakerUnitScaleAndSilenceTheChannels) {
  ksim::usb::SimDevice device(ksim::usb::R307Profile());
  const std::vector<uint8_t> units = FeatureUnitsToSpeakers(device.Profile().configuration, kRenderEndpoint);
  ASSERT_EQ(units, std::vector<uint8_t>{13}) << "the unit in front of the speaker outputs";
  device.SetConfiguration(1);

  for (double gain : ListenerGains(device, units, 8)) EXPECT_DOUBLE_EQ(gain, 1.0) << "never set: 0 dB";

  SetCur(device, 13, USB_AUDIO_FU_VOLUME_CONTROL, 0, {0x00, 0xFA});  // -6 dB in 1/256 dB steps
  std::vector<double> gains = ListenerGains(device, units, 8);
  for (double gain : gains) EXPECT_NEAR(20 * std::log10(gain), -6.0, 1e-9);

  SetCur(device, 13, USB_AUDIO_FU_MUTE_CONTROL, 0, {1});
  for (double gain : ListenerGains(device, units, 8)) EXPECT_EQ(gain, 0.0) << "muted";
  SetCur(device, 13, USB_AUDIO_FU_MUTE_CONTROL, 0, {0});
  for (double gain : ListenerGains(device, units, 8)) EXPECT_NEAR(20 * std::log10(gain), -6.0, 1e-9) << "unmuted";
}

// The driver mutes its microphone monitor (node 13) at start; on the 9112
// that node drives unit 13, which mixes the microphone into the outputs and
// must leave the played stream heard.
TEST(ListenerGainsTest, TheMicrophoneMonitorsMuteLeavesThePlayedStreamHeard) {
  ksim::usb::Chip9112Options options;
  options.variant = 0x05;  // the product that allows the hook library
  options.productId = 0x2C5A;
  ksim::usb::SimDevice device(ksim::usb::Chip9112Profile(options));
  const std::vector<uint8_t> units = FeatureUnitsToSpeakers(device.Profile().configuration, kRenderEndpoint);
  EXPECT_EQ(units, std::vector<uint8_t>{9}) << "only the master unit lies between the stream and the speakers";
  device.SetConfiguration(1);
  SetCur(device, 13, USB_AUDIO_FU_MUTE_CONTROL, 0, {1});
  for (double gain : ListenerGains(device, units, 2)) EXPECT_EQ(gain, 1.0) << "the microphone monitor muted";
  SetCur(device, 9, USB_AUDIO_FU_MUTE_CONTROL, 0, {1});
  for (double gain : ListenerGains(device, units, 2)) EXPECT_EQ(gain, 0.0) << "the master muted";
}

TEST(ListenerGainsTest, MalformedDescriptorsGiveNoPath) {
  const std::vector<uint8_t> whole = ksim::usb::R307Profile().configuration;
  for (size_t cut = 0; cut < whole.size(); cut += 7) {
    std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    FeatureUnitsToSpeakers(part, kRenderEndpoint);  // no read past the end (the sanitizer build checks)
  }
  std::vector<uint8_t> zeroLength = whole;
  zeroLength[9] = 0;  // the first descriptor after the configuration's
  EXPECT_TRUE(FeatureUnitsToSpeakers(zeroLength, kRenderEndpoint).empty());
}

}  // namespace
