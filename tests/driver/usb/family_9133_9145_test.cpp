// Chip families 9133 (stereo render) and 9145 (microphone) on their simulated
// devices: the start-up on the wire, the model decode, the level codes, the
// restored I2S alignment, mono doubling, and streaming end to end.
#include "driver/usb/families/device_model_9133.h"
#include "driver/usb/families/device_model_9145.h"
#include "tests/driver/usb/vendor_family_rig.h"

namespace {

using familytest::Read9112;
using familytest::SetCur;
using familytest::Write9112;
using usbdrv::SetSetting;
using usbdrv::Db;

// Shared fixture for families 9133 and 9145. Both are reached through CVendorBankModel, and each
// test starts a simulated device from the profile it passes.
class SmallBankTest : public familytest::VendorChipTest {
 protected:
  // Null until both the adapter and its device model exist, so lookups after ReleaseFamily return
  // nullptr.
  CUsbStream* FamilyStream(ULONG index) override { return family_ && DeviceModel() ? Bank()->Stream(index) : nullptr; }
  CVendorBankModel* Bank() { return As<CVendorBankModel>(); }
  void Start(ksim::usb::DeviceProfile profile) {
    ASSERT_EQ(StartDevice(std::make_shared<ksim::usb::SimDevice>(std::move(profile))), STATUS_SUCCESS);
    bus_->ClearTrace();
  }
};

TEST_F(SmallBankTest, Chip9133StartsWithItsVariantAndHoldsItsMasterLevel) {
  struct Case {
    uint8_t v;
    ULONG word0, word6;
  };
  // The variant byte changes only record words 0 and 6. The start-up requests and the capability
  // word are the same for both variants.
  for (const Case& c : {Case{0x10, 0x1001, 0x780}, Case{0x00, 0x0001, 0}}) {
    SCOPED_TRACE(int(c.v));
    ASSERT_EQ(StartDevice(std::make_shared<ksim::usb::SimDevice>(ksim::usb::Chip9133Profile(c.v))), STATUS_SUCCESS);
    // The expected list starts at the read of register 23 and must match from there to the end of
    // the model's start.
    EXPECT_EQ(ModelTrace(Read9112(23)),
              (std::vector<std::string>{Read9112(23), Write9112(0, 0x0D), Write9112(48, 0), Write9112(49, 0),
                                        Write9112(50, 0), Write9112(93, 0x02), SetCur(9, 1, 0, 1, 0),
                                        SetCur(9, 2, 1, 2, 0xFFF0), SetCur(9, 2, 2, 2, 0xFFF0)}));
    EXPECT_EQ(Record().Words[0], c.word0);
    EXPECT_EQ(Record().Words[6], c.word6);
    // Model 5731 with its letter 'X', packed as the SDK reads capability words.
    EXPECT_EQ(Capability(), 0x58001663u);
    ReleaseFamily();
  }
  Start(ksim::usb::Chip9133Profile());
  // Left and right are given different levels. The device sees nothing, but the control still
  // keeps the right channel's -30 dB.
  EXPECT_EQ(SetNode(8, Db(-20), Db(-30)), STATUS_SUCCESS);
  EXPECT_TRUE(Trace().empty()) << "the master level never reaches the device";
  EXPECT_EQ(Bank()->Control(8)->GetValue2(), Db(-30));
  EXPECT_EQ(SetNode(53, 1), STATUS_SUCCESS);
  // Node 53 on reaches the device as one write of 0x02 to register 50.
  EXPECT_EQ(Trace(), (std::vector<std::string>{Write9112(50, 0x02)}));
  WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000};
  UsbStreamRequest capture = {};
  capture.Capture = TRUE;
  capture.Format = &f;
  IUsbStream* opened = nullptr;
  // The 9133 model renders only, so a request with Capture set is refused.
  EXPECT_EQ(static_cast<IAdapterCommonUsb*>(family_)->OpenStream(&capture, &opened), STATUS_UNSUCCESSFUL);
}

TEST_F(SmallBankTest, Chip9133RestoresTheI2SAlignmentAtEveryPowerUp) {
  // Set before Start so the start reads it; register 55 then holds 1.
  SetSetting(u"SetI2SAlignMode", 1);
  Start(ksim::usb::Chip9133Profile());
  EXPECT_EQ(device_->Register(55), 1);
  // Start cleared the trace, so exactly one write to register 55 means the extra RestoreRegisters
  // call writes the alignment again.
  EXPECT_EQ(DeviceModel()->RestoreRegisters(), STATUS_SUCCESS);
  const std::vector<std::string> t = Trace();
  EXPECT_EQ(Count(t, Write9112(55, 1)), 1);
}

TEST_F(SmallBankTest, Chip9133PlaysStereoUnchanged) {
  Start(ksim::usb::Chip9133Profile());
  const WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 44100};
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_RENDER, f), STATUS_SUCCESS);
  ktest::CounterPattern pattern;
  const ksim::usb::OutRecord out = Play(USB_STREAM_RENDER, f, 200, &pattern);
  ASSERT_EQ(out.slots.size(), 2u);
  const std::vector<int16_t> interleaved = familytest::InterleaveSlots<int16_t>(out);
  const ktest::CounterCheckOptions options = familytest::StreamCheckOptions();
  const ktest::CounterCheck check = ktest::CheckCounterFrames16(interleaved, pattern, options);
  EXPECT_TRUE(check.ok) << check.Describe();
  // 120 × 441 / 10 = 5292 frames, which is 120 ms at 44.1 kHz.
  EXPECT_GE(check.framesChecked, 120u * 441 / 10);
}

TEST_F(SmallBankTest, Chip9145ModelsFromRegisterSix) {
  struct Case {
    uint8_t reg6;
    ULONG model, word0;
    bool register36, removeDc;
    uint16_t micInitial;
  };
  // Register 6 decides the model, record word 0, register 36, whether DisabeRemoveDc is seeded,
  // and the mic's initial code. Only 0x00 sets register 36 to 0x40.
  const Case cases[] = {
      {0x00, 4865, 0x412, true, false, 0xFB00}, {0x03, 4883, 0x002, false, true, 0},
      {0x04, 4899, 0x002, false, false, 0},     {0x0D, 4907, 0x412, false, false, 0xFB00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.reg6));
    // Settings are cleared per case, so a seed from an earlier case does not change the counts
    // checked below.
    usbdrv::ClearSettings();
    ASSERT_EQ(StartDevice(std::make_shared<ksim::usb::SimDevice>(ksim::usb::Chip9145Profile(c.reg6))), STATUS_SUCCESS);
    EXPECT_EQ(Capability(), c.model);
    EXPECT_EQ(Record().Words[0], c.word0);
    EXPECT_EQ(device_->Register(36), c.register36 ? 0x40 : 0);
    EXPECT_EQ(usbdrv::SettingCount(u"DisabeRemoveDc"), c.removeDc ? 1u : 0u);
    EXPECT_EQ(usbdrv::SettingCount(u"KaraokeSupport"), 1u) << "seeded for a device that captures";
    const std::vector<std::string> t = Trace();
    // Each mic channel's initial code is sent exactly once during the start.
    EXPECT_EQ(Count(t, SetCur(10, 2, 1, 2, c.micInitial)), 1);
    EXPECT_EQ(Count(t, SetCur(10, 2, 2, 2, c.micInitial)), 1);
    ReleaseFamily();
  }
}

// GPIO 0 is a general-purpose pin: a write the chip refuses (the first
// register write of the start) leaves it low and the start goes on.
TEST_F(SmallBankTest, Chip9145StartsWhenTheGpioWriteIsRefused) {
  // The setting is made before the device is plugged, so the start tries to raise GPIO 0.
  SetSetting(u"SetGPIO0ToHighWhenDriverInit", 1);
  PlugDevice(std::make_shared<ksim::usb::SimDevice>(ksim::usb::Chip9145Profile(0x00)));
  // Only the first 0x43/0x08 control request stalls; later requests go through.
  ksim::usb::Fault refused{ksim::usb::FaultKind::Stall, ksim::usb::RequestMatch::Control(0x43, 0x08)};
  refused.count = 1;
  bus_->InjectFault(pdo_, refused);
  EXPECT_EQ(StartAdapter(), STATUS_SUCCESS);
  // Bit 0 of register 5 stays clear after the refused write.
  EXPECT_EQ(device_->Register(5) & 1, 0);
}

TEST_F(SmallBankTest, Chip9145MicrophoneLevelCodes) {
  Start(ksim::usb::Chip9145Profile(0x03));
  struct Step {
    LONG level;
    uint16_t sent;
  };
  // The steps run in order, each clearing the trace first. Silence yields the same 0xF000 code as
  // -20 dB.
  for (const Step& s : {Step{Db(6), 0x0600}, Step{Db(-20), 0xF000}, Step{Db(40), 0x1681}, Step{LONG(USB_LEVEL_SILENCE), 0xF000}}) {
    SCOPED_TRACE(s.level);
    bus_->ClearTrace();
    ASSERT_EQ(SetNode(26, s.level), STATUS_SUCCESS);
    EXPECT_EQ(Trace(), (std::vector<std::string>{SetCur(10, 2, 1, 2, s.sent)}));
  }
}

TEST_F(SmallBankTest, Chip9145MonoModelDoublesEachSampleIntoBothChannels) {
  Start(ksim::usb::Chip9145Profile(0x04));
  device_->SetInSource(0x82, ksim::usb::MakeCounterSource(0));
  WAVEFORMATEX render = ktest::PcmFormat{.channels = 2, .rate = 48000};
  UsbStreamRequest request = {};
  request.Format = &render;
  IUsbStream* opened = nullptr;
  // The request leaves Capture zero, so it asks for render, and model 0x04 refuses it.
  EXPECT_EQ(static_cast<IAdapterCommonUsb*>(family_)->OpenStream(&request, &opened), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 48000}), STATUS_SUCCESS);
  CUsbStream* s = FamilyStream(USB_STREAM_CAPTURE);
  ASSERT_EQ(s->Start(), STATUS_SUCCESS);
  EXPECT_EQ(device_->AlternateSetting(1), 1);
  ULONG offset = 0;
  std::vector<int16_t> captured;
  Drain(200, offset, captured);
  s->Stop();
  auto* pipe = As<CDeviceModel9145>()->Capture();
  // 96-byte packets of 48 mono samples put 192 bytes each into the ring.
  EXPECT_EQ(pipe->GetCapturedBytes() % 192, 0u);
  EXPECT_GE(pipe->GetCapturedBytes(), 150u * 192);
  size_t first = 0;
  while (first < captured.size() && captured[first] == 0) ++first;
  // At least 4800 frames must follow the first nonzero sample.
  ASSERT_LT(first + 2 * 4800, captured.size());
  // Each frame's left and right must be equal. The next frame's value must be one higher in its
  // low 12 bits, so wrap-around at 0x1000 still passes.
  for (size_t i = first; i + 3 < captured.size(); i += 2) {
    ASSERT_EQ(captured[i], captured[i + 1]) << "frame " << i / 2;
    ASSERT_EQ((captured[i + 2] - captured[i]) & 0x0FFF, 1) << "frame " << i / 2;
  }
}

TEST_F(SmallBankTest, Chip9145StereoModelsStreamOnTheSecondSetting) {
  Start(ksim::usb::Chip9145Profile(0x05));
  device_->SetInSource(0x82, ksim::usb::MakeCounterSource(0));
  WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 22050};
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, f), STATUS_SUCCESS);
  CUsbStream* s = FamilyStream(USB_STREAM_CAPTURE);
  ASSERT_EQ(s->Start(), STATUS_SUCCESS);
  // Stereo model 0x05 streams on alternate setting 2, and the endpoint is set to the requested
  // 22050 Hz.
  EXPECT_EQ(device_->AlternateSetting(1), 2);
  EXPECT_EQ(device_->SampleRate(0x82), 22050u);
  ULONG offset = 0;
  std::vector<int16_t> captured;
  Drain(200, offset, captured);
  s->Stop();
  const ktest::CounterCheckOptions options = familytest::StreamCheckOptions();
  const ktest::CounterCheck check = ktest::CheckCounterFrames16(captured, ktest::CounterPattern{}, options);
  EXPECT_TRUE(check.ok) << check.Describe();
  // 150 × 22 frames is 150 ms at 22.05 kHz, rounded down.
  EXPECT_GE(check.framesChecked, 150u * 22);
}

}  // namespace
