// Chip families R318 and 9471 on their simulated devices: the start-up on the
// wire, the register-9 model tables, the vendor register requests with their
// shadow rules, the counted master mute with non-PCM output, the formats each
// accepts, and stereo render end to end.
#include <functional>

#include "tests/driver/usb/family_rig.h"

namespace {

using familytest::SetCur;
using familytest::VendorRead;
using familytest::VendorWrite;
using ksim::usb::FaultKind;
using ksim::usb::RequestMatch;
using usbdrv::SetSetting;

class VendorFamilyTest : public familytest::FamilyTest {
 protected:
  CUsbStream* FamilyStream(ULONG index) override { return family_ && DeviceModel() ? Stereo()->Stream(index) : nullptr; }
  void StartDevice(ksim::usb::DeviceProfile profile) {
    ASSERT_EQ(StartFamily(std::move(profile)), STATUS_SUCCESS);
    bus_->ClearTrace();
  }
  int StringReads(uint8_t index) {
    char text[48];
    std::snprintf(text, sizeof text, "GET_DESCRIPTOR 80 06 03%02x 0409 0068", index);
    const std::vector<std::string> t = Trace();
    return static_cast<int>(std::count(t.begin(), t.end(), text));
  }
};

TEST_F(VendorFamilyTest, StartDeviceSendsTheByteExactInitialisation) {
  struct Case {
    const char* name;
    ksim::usb::DeviceProfile profile;
    int string50Reads;  // the adapter's family choice, then 9471's variant check
    std::vector<std::string> model;
  };
  const Case cases[] = {
      {"R318",
       ksim::usb::R318Profile(0x01),
       1,
       {VendorRead(9), VendorWrite(2, 0x10), VendorWrite(3, 0x20), VendorWrite(9, 0x01),  // restore 2, 3, 9
        SetCur(13, 1, 0, 1, 0), SetCur(13, 2, 0, 2, 0x0200)}},
      {"9471 extended",
       ksim::usb::Chip9471Profile(true, 0x21),
       2,
       {VendorRead(9), VendorWrite(2, 0x10), VendorWrite(3, 0x20), VendorWrite(9, 0x21),
        SetCur(13, 10, 0, 1, 1),  // node 20, loudness
        SetCur(13, 1, 0, 1, 0), SetCur(13, 2, 1, 2, 0xFFFF), SetCur(13, 2, 2, 2, 0xFFFF)}},
      {"9471",
       ksim::usb::Chip9471Profile(false, 0x00),
       2,
       {VendorRead(9), VendorWrite(2, 0x10), VendorWrite(3, 0x20), VendorWrite(9, 0x00), SetCur(13, 1, 0, 1, 0),
        SetCur(13, 2, 1, 2, 0x012D), SetCur(13, 2, 2, 2, 0x012D)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbdrv::ClearSettings();
    ASSERT_EQ(StartFamily(c.profile), STATUS_SUCCESS);
    EXPECT_EQ(ModelTrace(VendorRead(9)), c.model);
    EXPECT_EQ(StringReads(50), c.string50Reads);
    EXPECT_EQ(device_->Register(2), 0x10);
    EXPECT_EQ(device_->Register(3), 0x20);
    ReleaseFamily();
  }
  // The extended variant seeds the loudness setting and announces key 15.
  EXPECT_EQ(usbdrv::SettingCount(u"MasterLoudnessL"), 0u) << "the plain variant does not";
  StartDevice(ksim::usb::Chip9471Profile(true, 0x21));
  EXPECT_EQ(usbdrv::SettingCount(u"MasterLoudnessL"), 1u);
  EXPECT_EQ(Functions()->HasSecondFeature(0, 15), 1);
  EXPECT_TRUE(static_cast<CDeviceModel9471*>(Stereo())->IsExtendedVariant());
}

TEST_F(VendorFamilyTest, RegisterNineGivesTheChipModel) {
  struct Case {
    const char* name;
    ksim::usb::DeviceProfile profile;
    ULONG capability;
    ULONG extended;
  };
  const Case cases[] = {
      {"R318 417", ksim::usb::R318Profile(0x01), 0x000001A1, 0},
      {"R318 409S", ksim::usb::R318Profile(0x02), 0x53000199, 1},
      {"9471 ext 0x00", ksim::usb::Chip9471Profile(true, 0x00), 0x532B0199, 1},
      {"9471 ext 0x01", ksim::usb::Chip9471Profile(true, 0x01), 0x4444019D, 0x61},
      {"9471 ext 0x20", ksim::usb::Chip9471Profile(true, 0x20), 0x532B01A1, 0},
      {"9471 ext 0x21", ksim::usb::Chip9471Profile(true, 0x21), 0x532B019D, 0},
      {"9471 ext 0x40", ksim::usb::Chip9471Profile(true, 0x40), 0x412B01A1, 0},
      {"9471 ext 0x41", ksim::usb::Chip9471Profile(true, 0x41), 0x412B019D, 0},
      {"9471 ext 0x61", ksim::usb::Chip9471Profile(true, 0x61), 0x2B00019D, 0},
      {"9471 ext 0x60", ksim::usb::Chip9471Profile(true, 0x60), 0x000001A1, 0},
      {"9471 ext, other bits ignored", ksim::usb::Chip9471Profile(true, 0x9E), 0x532B0199, 1},
      {"9471 0x01", ksim::usb::Chip9471Profile(false, 0x01), 0x000001A1, 0},
      {"9471 0x20", ksim::usb::Chip9471Profile(false, 0x20), 0x000001A1, 0},
      {"9471 0x40", ksim::usb::Chip9471Profile(false, 0x40), 0x53000199, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartDevice(c.profile);
    EXPECT_EQ(Capability(), c.capability);
    const DeviceFunctionInfo info = Record();
    EXPECT_EQ(info.Words[6], c.extended);
    EXPECT_EQ(info.Words[0], 1u) << "render only";
    ReleaseFamily();
  }
  // The user hides extended functions; a device that will not tell its register has no model.
  SetSetting(u"HideExtendFunction", 0x41);
  StartDevice(ksim::usb::Chip9471Profile(true, 0x01));
  EXPECT_EQ(Record().Words[6], 0x20u);
  ReleaseFamily();
  usbdrv::ClearSettings();
  Plug(ksim::usb::R318Profile(0x02));
  ksim::usb::Fault once{FaultKind::Stall, RequestMatch::Control(0xC3, 0x81)};
  once.count = 1;
  bus_->InjectFault(pdo_, once);
  family_ = new (NonPagedPool, USB_ADAPTER_POOL_TAG) CUsbAudioAdapter(nullptr);
  static_cast<IAdapterCommonUsb*>(family_)->AddRef();
  ASSERT_EQ(family_->Init(nullptr, fdo_, &ids_), STATUS_SUCCESS);
  EXPECT_EQ(Capability(), 0u);
  EXPECT_EQ(Record().Words[6], 0u);
  // Register 9 stayed unread, so the restore asked the device before writing it back.
  const std::vector<std::string> t = Trace();
  EXPECT_EQ(std::count(t.begin(), t.end(), VendorRead(9)), 2);
  EXPECT_EQ(std::count(t.begin(), t.end(), VendorWrite(9, 0x02)), 1);
  ReleaseFamily();
}

TEST_F(VendorFamilyTest, RegisterRequestsFollowTheShadowFlags) {
  StartDevice(ksim::usb::R318Profile(0x01));
  CVendorStereoModel* m = Stereo();
  UCHAR byte = 0;
  const familytest::ActionStep steps[] = {
      // Registers 0 and 8 change on the chip: every read asks, also after a write.
      {"read 0", [&] { return m->ReadChipRegister(0, &byte); }, {VendorRead(0)}},
      {"write 8 whole", [&] { return m->WriteChipRegister(8, 0x33, 0xFF); }, {VendorWrite(8, 0x33)}},
      {"read 8", [&] { return m->ReadChipRegister(8, &byte); }, {VendorRead(8)}},
      // Masked: merged with the register as read (0 asks the device, 2 answers from the shadow).
      {"masked 0", [&] { return m->WriteChipRegister(0, 0x0F, 0x0F); }, {VendorRead(0), VendorWrite(0, 0x5F)}},
      {"masked 2", [&] { return m->WriteChipRegister(2, 0x01, 0x03); }, {VendorWrite(2, 0x11)}},
      {"mask 0", [&] { return m->WriteChipRegister(2, 0xFF, 0x00); }, {}},
      // Node 53 switches the S/PDIF output on by clearing register 9 bit 1.
      {"S/PDIF on", [&] { return SetNode(53, 1); }, {VendorWrite(9, 0x01)}},
      {"S/PDIF off", [&] { return SetNode(53, 0); }, {VendorWrite(9, 0x03)}},
      // The restore writes back exactly the registers marked for it.
      {"restore", [&] { return DeviceModel()->RestoreRegisters(); },
       {VendorWrite(2, 0x11), VendorWrite(3, 0x20), VendorWrite(9, 0x03)}},
  };
  RunSteps(steps);
  EXPECT_EQ(m->ReadChipRegister(16, &byte), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(m->WriteChipRegister(16, 0, 0xFF), STATUS_UNSUCCESSFUL);
  // A read the device refuses is reported: the masked write stops, no guess reaches the chip.
  bus_->InjectFault(pdo_, {FaultKind::Stall, RequestMatch::Control(0xC3, 0x81)});
  bus_->ClearTrace();
  byte = 0x77;
  EXPECT_FALSE(NT_SUCCESS(m->ReadChipRegister(0, &byte)));
  EXPECT_EQ(byte, 0x77);
  EXPECT_FALSE(NT_SUCCESS(m->WriteChipRegister(0, 0x01, 0x01)));
  // (The adapter asks the port after each failure whether the device is still there.)
  EXPECT_EQ(Trace(), (std::vector<std::string>{VendorRead(0), "GET_PORT_STATUS", VendorRead(0), "GET_PORT_STATUS"}));
  EXPECT_EQ(device_->Register(0), 0x5F);
}

TEST_F(VendorFamilyTest, MutesAreCountedAcrossNonPcmOutputAndTheUser) {
  StartDevice(ksim::usb::Chip9471Profile(true, 0x21));
  IDeviceModel* model = DeviceModel();
  const familytest::ActionStep steps[] = {
      {"user mute", [&] { return SetNode(19, 1); }, {SetCur(13, 1, 0, 1, 1)}},
      // Register 2 bit 1 and register 3 bit 7 in place of R307's register 0 bits; no indicator.
      {"non-PCM on", [&] { return model->SetNonPcmOutput(TRUE, 2); }, {VendorWrite(2, 0x12), VendorWrite(3, 0xA0)}},
      {"user unmute", [&] { return SetNode(19, 0); }, {}},
      {"unchanged", [&] { return SetNode(19, 0); }, {}},
      {"non-PCM off", [&] { return model->SetNonPcmOutput(FALSE, 2); },
       {VendorWrite(2, 0x10), SetCur(13, 1, 0, 1, 0), VendorWrite(3, 0x20)}},
      {"closed", [&] { return model->SetNonPcmOutput(FALSE, 0); }, {VendorWrite(3, 0xA0)}},
  };
  RunSteps(steps);
  // Loudness (node 20) is a plain switch on unit 13, selector 10.
  bus_->ClearTrace();
  EXPECT_EQ(SetNode(20, 0), STATUS_SUCCESS);
  EXPECT_EQ(Trace(), std::vector<std::string>{SetCur(13, 10, 0, 1, 0)});
  // Private command 10 is not theirs.
  ULONG record[1] = {4};
  EXPECT_EQ(Functions()->SendPrivateCommand(10, record), STATUS_NOT_IMPLEMENTED);
}

TEST_F(VendorFamilyTest, EachFamilyAcceptsOnlyItsFormats) {
  struct Case {
    const char* name;
    ksim::usb::DeviceProfile profile;
    WAVEFORMATEX format;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"R318 48 kHz", ksim::usb::R318Profile(), ktest::PcmFormat{.channels = 2, .rate = 48000}, STATUS_SUCCESS},
      {"R318 refuses 44.1 kHz", ksim::usb::R318Profile(), ktest::PcmFormat{.channels = 2, .rate = 44100}, STATUS_UNSUCCESSFUL},
      {"R318 refuses mono", ksim::usb::R318Profile(), ktest::PcmFormat{.channels = 1, .rate = 48000}, STATUS_UNSUCCESSFUL},
      {"9471 44.1 kHz", ksim::usb::Chip9471Profile(), ktest::PcmFormat{.channels = 2, .rate = 44100}, STATUS_SUCCESS},
      {"9471 refuses 24 bits", ksim::usb::Chip9471Profile(), ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 24}, STATUS_UNSUCCESSFUL},
      {"9471 refuses 96 kHz", ksim::usb::Chip9471Profile(), ktest::PcmFormat{.channels = 2, .rate = 96000}, STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartDevice(c.profile);
    EXPECT_EQ(OpenFamilyStream(USB_STREAM_RENDER, c.format), c.status);
    // Nothing is ever replaced, even when the caller allows it.
    WAVEFORMATEX f = c.format;
    EXPECT_EQ(Stereo()->Render()->CheckFormat(&f, USB_STREAM_RENDER, TRUE), c.status);
    EXPECT_EQ(f.nSamplesPerSec, c.format.nSamplesPerSec);
    EXPECT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 48000}), STATUS_UNSUCCESSFUL) << "no capture";
    ReleaseFamily();
  }
}

TEST_F(VendorFamilyTest, StereoRenderReachesTheDeviceUnchanged) {
  struct Case {
    const char* name;
    ksim::usb::DeviceProfile profile;
    ULONG rate;
    ULONG stream;
    std::vector<uint32_t> packets;
  };
  const Case cases[] = {
      {"R318", ksim::usb::R318Profile(), 48000, USB_STREAM_RENDER, std::vector<uint32_t>(10, 192)},
      {"9471 44.1 kHz", ksim::usb::Chip9471Profile(), 44100, USB_STREAM_RENDER,
       {176, 176, 176, 176, 176, 176, 176, 176, 176, 180}},
      {"9471 second source", ksim::usb::Chip9471Profile(false, 0), 48000, USB_STREAM_SECOND_RENDER,
       std::vector<uint32_t>(10, 192)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartDevice(c.profile);
    const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = c.rate};
    ASSERT_EQ(OpenFamilyStream(c.stream, format), STATUS_SUCCESS);
    ktest::CounterPattern pattern;
    const ksim::usb::OutRecord out = Play(c.stream, format, 400, &pattern);
    EXPECT_EQ(out.sampleRate, c.rate);
    ktest::CounterCheckOptions options;
    options.skipLeadingSilence = true;
    const ktest::CounterCheck check = ktest::CheckCounterFrames16(pipetest::Received16(out), pattern, options);
    EXPECT_TRUE(check.ok) << check.Describe();
    // The ring starts silent: whole transfers of it go out before the data.
    if (c.stream == USB_STREAM_RENDER) {
      EXPECT_EQ(check.leadingSilentFrames, 3 * c.rate / 100);
    }
    EXPECT_EQ(check.leadingSilentFrames % (c.rate / 100), 0u);
    EXPECT_GE(check.framesChecked, 350 * c.rate / 1000);
    EXPECT_EQ(std::vector<uint32_t>(out.packetLengths.begin(), out.packetLengths.begin() + 10), c.packets);
    ReleaseFamily();
  }
}

}  // namespace
