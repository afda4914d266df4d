// Chip family 9112 on its simulated device: the variant decode, the signal
// processor's boot and parameter blocks, the anti-pop switch on the virtual
// clock, the headphone gain, the device codes of its levels, the capture copy
// with its processor modes, and stereo render and capture end to end.
#include <cstring>

#include "driver/usb/families/level_control_kinds.h"
#include "tests/driver/usb/vendor_family_rig.h"

namespace {

using familytest::Read9112;
using familytest::SetCur;
using familytest::Write9112;
using ksim::usb::Chip9112Device;
using ksim::usb::Chip9112Options;
using usbdrv::SetSetting;
using usbdrv::Db;

class Chip9112Test : public familytest::VendorChipTest {
 protected:
  // Null until a family and its device model exist, so shared rig code can ask before or after a
  // start.
  CUsbStream* FamilyStream(ULONG index) override { return family_ && DeviceModel() ? Model()->Stream(index) : nullptr; }
  CDeviceModel9112* Model() { return As<CDeviceModel9112>(); }

  std::shared_ptr<Chip9112Device> MakeDevice(const Chip9112Options& o = {}) {
    return std::make_shared<Chip9112Device>(ksim::usb::Chip9112Profile(o));
  }
  // The trace is cleared after the start, so later checks see only the requests made by the test's
  // own steps.
  void Start(const Chip9112Options& o = {}, bool timerService = false) {
    dsp_ = MakeDevice(o);
    ASSERT_EQ(StartDevice(dsp_, timerService), STATUS_SUCCESS);
    bus_->ClearTrace();
  }
  std::optional<std::vector<uint8_t>> Setting(const std::u16string& name) { return usbdrv::Setting(name); }
  // The first 4 bytes of a setting as a ULONG, or nullopt when the value is missing or shorter
  // than 4 bytes. memcpy avoids any assumption about the alignment of the vector's data.
  std::optional<ULONG> Dword(const std::u16string& name) {
    auto v = Setting(name);
    if (!v || v->size() < 4) return std::nullopt;
    ULONG x = 0;
    std::memcpy(&x, v->data(), 4);
    return x;
  }

  std::shared_ptr<Chip9112Device> dsp_;
};

TEST_F(Chip9112Test, VariantRegistersGiveTheModelRecordAndRegisterSettings) {
  struct Case {
    uint8_t v;
    uint16_t vendor, product;
    ULONG model, word0, word6, word11;
    bool register25, register40;
  };
  // The word 11 expected in every row except the one for product 0x2C47.
  constexpr ULONG kNone = 0xFFFFFFFF;
  const Case cases[] = {
      {0x00, 0x7A11, 0x9112, 4840, 0x003, 0x0, kNone, false, false},
      {0x02, 0x7A11, 0x9112, 4879, 0x413, 0x8, kNone, false, false},  // 4843 with V bit 0 clear
      {0x03, 0x7A11, 0x9112, 4843, 0x003, 0x0, kNone, false, false},
      {0x04, 0x7A11, 0x9112, 4846, 0x003, 0x80A, kNone, false, false},
      {0x05, 0x7A11, 0x2C47, 4846, 0xA613, 0x8F, 16, false, true},    // relay variant, product 0x2C47
      {0x06, 0x7A11, 0x9112, 4846, 0x003, 0x6, kNone, false, false},
      {0x06, 0x6D2A, 0x1000, 4846, 0x003, 0xA, kNone, false, false},
      {0x07, 0x7A11, 0x9112, 4851, 0x40B, 0x0, kNone, false, true},
      {0x08, 0x7A11, 0x9112, 4851, 0x003, 0x0, kNone, false, true},
      {0x09, 0x7A11, 0x9112, 4896, 0x41B, 0x0, kNone, false, true},
      {0x0A, 0x7A11, 0x9112, 4868, 0x003, 0x0, kNone, false, false},
      {0x0C, 0x7A11, 0x9112, 4868, 0x003, 0x0, kNone, false, false},
      {0x0D, 0x7A11, 0x9112, 4871, 0x003, 0x0, kNone, false, false},  // V bit 0: the 8 kHz variant
      {0x10, 0x7A11, 0x9112, 4874, 0x043, 0x0, kNone, false, false},  // node 57: the S/PDIF-input switch
      {0x14, 0x7A11, 0x9112, 4857, 0x003, 0x0, kNone, false, false},
      {0x18, 0x7A11, 0x9112, 4862, 0x003, 0x0, kNone, true, false},
      {0x1F, 0x7A11, 0x9112, 4865, 0x413, 0x0, kNone, true, true},
      {0x1D, 0x7A11, 0x9112, 4883, 0x003, 0x0, kNone, true, false},
      {0x3F, 0x7A11, 0x9112, 4883, 0x003, 0x0, kNone, true, false},  // 0x1F only when V is exactly 0x1F
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "V=0x" << std::hex << int(c.v) << " product 0x" << c.product);
    // Settings are cleared in each case so one start's registry values cannot change the next
    // case's decode.
    usbdrv::ClearSettings();
    Chip9112Options o;
    o.variant = c.v;
    o.vendorId = c.vendor;
    o.productId = c.product;
    dsp_ = MakeDevice(o);
    ASSERT_EQ(StartDevice(dsp_), STATUS_SUCCESS);
    EXPECT_EQ(Model()->GetModelNumber(), c.model);
    EXPECT_EQ(Capability(), c.model);
    const DeviceFunctionInfo info = Record();
    EXPECT_EQ(info.Words[0], c.word0);
    EXPECT_EQ(info.Words[6], c.word6);
    EXPECT_EQ(info.Words[11], c.word11);
    // Word 2 is 1 only for model 4871 and 32 for every other model.
    EXPECT_EQ(info.Words[2], c.model == 4871 ? 1u : 32u) << "the 8 kHz variant";
    EXPECT_EQ(Model()->GetRegister(25).Value, c.register25 ? 0xB9 : 0);
    // Register 40 is marked for restore only in the rows that ask for it, and in those rows the
    // device must already hold the restored value.
    EXPECT_EQ(Model()->GetRegister(40).Flags & CHIP_REGISTER_RESTORE, c.register40 ? CHIP_REGISTER_RESTORE : 0);
    if (c.register40) {
      EXPECT_EQ(dsp_->Register(40), 0x40) << "restored to the device";
    }
    if (c.register25) {
      EXPECT_EQ(dsp_->Register(25), 0xB9);
    }
    // The value name is spelled as the driver writes it; only model 4883 writes it.
    EXPECT_EQ(Dword(u"DisabeRemoveDc").has_value(), c.model == 4883);
    if (c.model == 4871) {
      // Both endpoints are put at 8 kHz at start, and the output follows.
      const std::vector<std::string> t = Trace();
      // Each endpoint, 0x01 and 0x82, gets its rate request exactly once during the start.
      EXPECT_EQ(Count(t, "CLASS_ENDPOINT 22 01 0100 0001 0003 40 1f 00"), 1);
      EXPECT_EQ(Count(t, "CLASS_ENDPOINT 22 01 0100 0082 0003 40 1f 00"), 1);
      EXPECT_EQ(Dword(u"OutputFormat"), 8000u);
    }
    ReleaseFamily();
  }
}

TEST_F(Chip9112Test, StagesAndOptionsShapeTheFunction) {
  // W bit 1 clear: no capture volume, and the second node 26 is not made.
  Chip9112Options o;
  // 0x0D leaves bit 1 clear, and its low four bits are not 0x0F.
  o.stages = 0x0D;
  Start(o);
  EXPECT_EQ(Record().Words[0] & CHIP9112_FLAG_NO_CAPTURE_VOLUME, CHIP9112_FLAG_NO_CAPTURE_VOLUME);
  EXPECT_EQ(Model()->Control(26)->GetSendFlag(), FALSE) << "the mute-selector node 26 is the only one";
  // The second feature is looked up as function 0, node 2.
  EXPECT_EQ(Functions()->HasSecondFeature(0, 2), 0) << "headphone stage needs W & 0x0F = 0x0F";
  ReleaseFamily();

  // A capture-only configuration streams on interface 1; the play/record options are not read there.
  usbdrv::ClearSettings();
  SetSetting(u"PlaybackOnly", 1);
  o = {};
  o.captureOnly = true;
  Start(o);
  // The low two bits of word 0 are 2 here (capture only) and 1 below (render only).
  EXPECT_EQ(Record().Words[0] & 3, 2u);
  EXPECT_EQ(Model()->Render(), nullptr);
  ASSERT_NE(Model()->Capture(), nullptr);
  // Neither a second render stream nor capture on function 1 may open in a capture-only
  // configuration.
  UsbStreamRequest second = {};
  WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000};
  second.SecondRender = TRUE;
  second.Format = &f;
  IUsbStream* opened = nullptr;
  EXPECT_EQ(static_cast<IAdapterCommonUsb*>(family_)->OpenStream(&second, &opened), STATUS_UNSUCCESSFUL);
  second.SecondRender = FALSE;
  second.FunctionIndex = 1;
  second.Capture = TRUE;
  EXPECT_EQ(static_cast<IAdapterCommonUsb*>(family_)->OpenStream(&second, &opened), STATUS_UNSUCCESSFUL);
  ReleaseFamily();

  // With both directions "PlaybackOnly" drops capture, and GPIO 0 is driven high at init.
  usbdrv::ClearSettings();
  SetSetting(u"PlaybackOnly", 1);
  SetSetting(u"SetGPIO0ToHighWhenDriverInit", 1);
  Start();
  EXPECT_EQ(Record().Words[0] & 3, 1u);
  EXPECT_EQ(Model()->Capture(), nullptr);
  // Bit 0 of registers 7 and 5 is set once the GPIO0 setting is on.
  EXPECT_EQ(dsp_->Register(7) & 1, 1);
  EXPECT_EQ(dsp_->Register(5) & 1, 1);
  ReleaseFamily();

  // A start whose first request of one kind the chip stalls.
  auto startStalling = [this](uint8_t requestType, uint8_t request) {
    dsp_ = MakeDevice();
    PlugDevice(dsp_);
    ksim::usb::Fault stall{ksim::usb::FaultKind::Stall, ksim::usb::RequestMatch::Control(requestType, request)};
    stall.count = 1;
    bus_->InjectFault(pdo_, stall);
    family_ = new (NonPagedPool, USB_ADAPTER_POOL_TAG) CUsbAudioAdapter(nullptr);
    static_cast<IAdapterCommonUsb*>(family_)->AddRef();
    return family_->Init(nullptr, fdo_, &ids_);
  };
  // A GPIO write the chip refuses (the first register write) does not stop the start.
  EXPECT_EQ(startStalling(0x43, 0x08), STATUS_SUCCESS);
  // The stalled write leaves bit 0 of register 7 clear, yet the start goes on.
  EXPECT_EQ(dsp_->Register(7) & 1, 0);
  ReleaseFamily();

  // A variant register that cannot be read leaves nothing to build on: the start fails.
  usbdrv::ClearSettings();
  // Stalling the first vendor read of type 0xC3 makes Init fail.
  EXPECT_FALSE(NT_SUCCESS(startStalling(0xC3, 0x00)));
}

TEST_F(Chip9112Test, SignalProcessorBootsAndItsBlocksBecomeRegistryRecords) {
  // Model 4865 has the microphone array: the boot and the array-type block run at init.
  const std::vector<uint8_t> array = {0x11, 0x03, 0x5C, 0xAA ^ 0x11 ^ 0x03 ^ 0x5C};
  Chip9112Options o;
  o.variant = 0x1F;
  auto device = MakeDevice(o);
  device->SetMemory(0xD6, array);
  // Three failed boots and eight busy status reads must still end with the processor booted.
  device->FailBoots(3);
  device->SetBusyReads(8);
  dsp_ = device;
  ASSERT_EQ(StartDevice(device), STATUS_SUCCESS);
  EXPECT_TRUE(Model()->IsProcessorBooted());
  EXPECT_EQ(Dword(u"ARRAYTYPE"), 0x03u);
  const std::vector<std::string> t = Trace();
  const std::vector<std::string> boot = {Write9112(76, 0x40), Write9112(76, 0x00), Write9112(64, 0xA1),
                                         Write9112(65, 0x00), Write9112(75, 0x02), Write9112(77, 0x01),
                                         Write9112(76, 0x82), Read9112(76)};
  // std::search requires the whole boot sequence to appear contiguously and in this order
  // somewhere in the trace.
  EXPECT_NE(std::search(t.begin(), t.end(), boot.begin(), boot.end()), t.end());
  EXPECT_EQ(Count(t, Write9112(76, 0x40)), 4) << "three failed attempts, then the boot";

  // The echo-canceller block: 8 bytes at 0xCA and 4 at 0xD2 with a zero checksum.
  std::vector<uint8_t> block = {0x21, 3, 7, 12, 0x78, 0x56, 0x34, 0x12, 0x40, 0x01, 0x00, 0x00};
  uint8_t x = 0xAA;
  // Fills the checksum byte so that 0xAA XOR all 12 bytes is zero, the same rule as the array
  // block.
  for (uint8_t b : block) x ^= b;
  block[11] = x;
  device->SetMemory(0xCA, std::vector<uint8_t>(block.begin(), block.begin() + 8));
  device->SetMemory(0xD2, std::vector<uint8_t>(block.begin() + 8, block.end()));
  bus_->ClearTrace();
  Model()->ReadEchoCancellerBlock();
  auto aec = Setting(u"AEC");
  ASSERT_TRUE(aec.has_value());
  ASSERT_EQ(aec->size(), sizeof(AecRecord));
  AecRecord r = {};
  std::memcpy(&r, aec->data(), sizeof r);
  EXPECT_EQ(r.Integers[0], 0);
  EXPECT_EQ(r.Integers[2], 1);
  EXPECT_EQ(r.Floats[0], 3.0f);
  EXPECT_EQ(r.Floats[1], 7.0f);
  EXPECT_EQ(r.Floats[2], 12.0f);
  EXPECT_EQ(r.Floats[3], 2.5f);
  EXPECT_EQ(r.Floats[4], 64.0f);
  // Bytes 4 to 7 are read little-endian: 0x78 0x56 0x34 0x12 gives 0x12345678.
  EXPECT_EQ(r.Word, 0x12345678u);
  EXPECT_EQ(r.Last, 0);
  EXPECT_EQ(Dword(u"AecMicFixGan"), 0x014000u);
  // The second block read writes only the address, the length and the start.
  const std::vector<std::string> reads = Trace();
  const std::vector<std::string> second = {Write9112(65, 0xD2), Write9112(75, 0x04), Write9112(76, 0x82)};
  EXPECT_NE(std::search(reads.begin(), reads.end(), second.begin(), second.end()), reads.end());
  // Register 64 is written once, for the first block only.
  EXPECT_EQ(Count(reads, Write9112(64, 0xA1)), 1);

  // A bad checksum stores nothing; a processor that never boots is reported.
  usbdrv::EraseSetting(u"AEC");
  // Flipping one bit of the checksum breaks the XOR rule, so nothing is written to the registry.
  block[11] ^= 1;
  device->SetMemory(0xD2, std::vector<uint8_t>(block.begin() + 8, block.end()));
  Model()->ReadEchoCancellerBlock();
  EXPECT_FALSE(Setting(u"AEC").has_value());
  // Ten failed boots exceed the retries that three failures fitted into above.
  device->FailBoots(10);
  EXPECT_EQ(Model()->BootProcessor(), STATUS_UNSUCCESSFUL);
  device->FailBoots(0);
  // Nine busy reads is one more than the eight tolerated at start.
  device->SetBusyReads(9);
  EXPECT_EQ(Model()->BootProcessor(), STATUS_UNSUCCESSFUL) << "still busy after eight more polls";
}

TEST_F(Chip9112Test, AntiPopSwitchClosesOnlyAfterItsDelay) {
  // The delay is 100 ms, so the switch must stay open at 90 ms and be closed by 110 ms.
  SetSetting(u"AntiPopDelayInterval", 100);
  Chip9112Options o;
  o.variant = 0x05;  // relay variant
  o.vendorId = 0x7E21;
  o.productId = 0x2C5A;
  // The second argument turns on the timer service that drives the anti-pop delay.
  Start(o, true);
  EXPECT_TRUE(Model()->IsRelayInUse());
  EXPECT_EQ(dsp_->Register(7), 0xA0) << "relay and its pin restored";
  const LONG armed = Model()->GetTimerClientIndex();
  EXPECT_GE(armed, 0);
  ULONG record = 0;
  // Private command 18 re-arms the switch; while already armed it keeps the same timer client.
  EXPECT_EQ(Functions()->SendPrivateCommand(18, &record), STATUS_SUCCESS);
  EXPECT_EQ(Model()->GetTimerClientIndex(), armed) << "a second arm while armed changes nothing";
  dsp_->ClearRegisterWrites();
  ksim::Advance(ktest::milliseconds(90));
  EXPECT_TRUE(dsp_->RegisterWrites().empty());
  ksim::Advance(ktest::milliseconds(20));
  // Register 7 gets bit 7 added to its 0xA0, then register 5 gets 0x80, in that order, and nothing
  // else is written.
  const std::vector<std::pair<uint32_t, uint16_t>> expected = {{7, 0xA0 | 0x80}, {5, 0x80}};
  EXPECT_EQ(dsp_->RegisterWrites(), expected);
  // -1 means no timer client is armed.
  EXPECT_EQ(Model()->GetTimerClientIndex(), -1);
  // A power-up arms it again through the register restore.
  dsp_->ClearRegisterWrites();
  EXPECT_EQ(DeviceModel()->RestoreRegisters(), STATUS_SUCCESS);
  EXPECT_GE(Model()->GetTimerClientIndex(), 0);
  ksim::Advance(ktest::milliseconds(120));
  EXPECT_EQ(dsp_->Register(7) & 0x80, 0x80);
  EXPECT_EQ(Model()->GetTimerClientIndex(), -1);
  // Released while armed: the model goes without a write after it.
  EXPECT_EQ(DeviceModel()->RestoreRegisters(), STATUS_SUCCESS);
  ReleaseFamily();
  ksim::Advance(ktest::milliseconds(200));
}

TEST_F(Chip9112Test, HeadphoneGainFollowsSpeakersAndImpedance) {
  Start();
  struct Case {
    ULONG config;
    std::optional<ULONG> impedance;
    std::optional<uint16_t> sent;  // both channels of unit 9's volume; none: no request
  };
  // Only speaker configuration 1 takes an impedance; the other configurations' rows have none or
  // get no status check. Configuration 4 sends 0x0000 and configuration 2 sends nothing.
  const Case cases[] = {
      {1, 0, 0xE100}, {1, 1, 0xED00}, {1, 2, 0x0000}, {4, std::nullopt, 0x0000}, {2, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "speakers " << c.config);
    ULONG config = c.config;
    bus_->ClearTrace();
    ASSERT_EQ(Functions()->SendPrivateCommand(10, &config), STATUS_SUCCESS);
    if (c.impedance) {
      ULONG mode = *c.impedance;
      const NTSTATUS status = Functions()->SendPrivateCommand(17, &mode);
      // Only under configuration 1 must command 17 succeed, be stored as HpImpedanceMode, and be
      // read back by command 16.
      if (c.config == 1) {
        ASSERT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(Dword(u"HpImpedanceMode"), mode);
        // The starting value 99 proves that command 16 overwrote it.
        ULONG back = 99;
        EXPECT_EQ(Functions()->SendPrivateCommand(16, &back), STATUS_SUCCESS);
        EXPECT_EQ(back, mode);
      }
    }
    const std::vector<std::string> t = Trace();
    if (c.sent) {
      ASSERT_FALSE(t.empty());
      // The last two requests are unit 9's volume for channel 1 and then channel 2, both with the
      // same value.
      EXPECT_EQ(t.back(), SetCur(9, 2, 2, 2, *c.sent));
      EXPECT_EQ(t[t.size() - 2], SetCur(9, 2, 1, 2, *c.sent));
    } else {
      EXPECT_TRUE(t.empty());
    }
  }
  // The impedance commands need speaker configuration 1.
  ULONG config = 4, mode = 1;
  Functions()->SendPrivateCommand(10, &config);
  EXPECT_EQ(Functions()->SendPrivateCommand(16, &mode), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(Functions()->SendPrivateCommand(17, &mode), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(Functions()->SendPrivateCommand(99, &mode), STATUS_NOT_IMPLEMENTED);
}

TEST_F(Chip9112Test, LevelsReachTheDeviceAsTheFamilysCodes) {
  // Model 4843 with W 0x0F has both the headphone stage and a capture volume.
  Start();  // model 4843, W 0x0F: headphone stage; capture volume
  const familytest::NodeStep steps[] = {
      {"master: unit 9 untouched, the headphone re-sent", 8, Db(0), Db(0), STATUS_SUCCESS, {SetCur(13, 2, 1, 2, 0xFC00), SetCur(13, 2, 2, 2, 0xFC00)}},
      {"headphone +22.5 dB", 4, Db(22.5), Db(22.5), STATUS_SUCCESS, {SetCur(13, 2, 1, 2, 0x0B00), SetCur(13, 2, 2, 2, 0x0B00)}},
      {"master -10 dB moves the headphone", 8, Db(-10), std::nullopt, STATUS_SUCCESS, {SetCur(13, 2, 1, 2, 0x0400)}},
      {"master at its minimum silences it", 8, Db(-96), std::nullopt, STATUS_SUCCESS, {SetCur(13, 2, 1, 2, 0x8000)}},
      {"a sum above the range", 4, Db(22.5), std::nullopt, STATUS_SUCCESS, {SetCur(13, 2, 1, 2, 0x8000)}},
      {"capture at -10 dB", 26, Db(-10), Db(-10), STATUS_SUCCESS, {SetCur(10, 2, 1, 2, 0xF500), SetCur(10, 2, 2, 2, 0xF500)}},
      {"capture at +12 dB", 26, Db(12), std::nullopt, STATUS_SUCCESS, {SetCur(10, 2, 1, 2, 0xFD00)}},
      {"capture at +18 dB", 26, Db(18), std::nullopt, STATUS_SUCCESS, {SetCur(10, 2, 1, 2, 0x0100)}},
      {"input line", 22, 1, std::nullopt, STATUS_SUCCESS, {SetCur(8, 0, 0, 1, 2)}},
      {"input 8", 22, 8, std::nullopt, STATUS_SUCCESS, {SetCur(8, 0, 0, 1, 1)}},
      {"input S/PDIF", 22, 7, std::nullopt, STATUS_SUCCESS, {SetCur(8, 0, 0, 1, 3)}},
      {"input 3 unknown", 22, 3, std::nullopt, STATUS_UNSUCCESSFUL, {}},
  };
  RunSteps(steps);
  // A mask of 0 sends nothing; a register past the bank is refused.
  bus_->ClearTrace();
  // With a mask of 0 the call succeeds without a request. Register 116 lies outside the bank. An
  // empty trace shows that neither call reached the bus.
  EXPECT_EQ(Model()->WriteRegister(50, 0xFF, 0), STATUS_SUCCESS);
  EXPECT_EQ(Model()->WriteRegister(116, 1, 0xFF), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Trace().empty());
}

TEST_F(Chip9112Test, NonPcmOutputMutesThroughNodeNineteenAndRegisters) {
  Start();
  CRefMuteControl* mute = static_cast<CRefMuteControl*>(Model()->Control(19));
  // This family counts its mutes through the control's own kernel-mutex lock object.
  ASSERT_NE(mute->CountLock(), nullptr);
  KIRQL irql = PASSIVE_LEVEL;
  // A mutex-backed lock does not raise IRQL, so AcquireRaising reports FALSE.
  EXPECT_FALSE(mute->CountLock()->AcquireRaising(&irql)) << "a mutex object, not a spin lock";
  // Turning non-PCM output on adds one mute on node 19 and sets bit 1 of register 48 and bit 0 of
  // register 50; turning it off undoes all three.
  ASSERT_EQ(DeviceModel()->SetNonPcmOutput(TRUE, 2), STATUS_SUCCESS);
  EXPECT_EQ(mute->GetMuteCount(), 1);
  EXPECT_EQ(dsp_->Register(48) & 2, 2);
  EXPECT_EQ(dsp_->Register(50) & 1, 1);
  ASSERT_EQ(DeviceModel()->SetNonPcmOutput(FALSE, 2), STATUS_SUCCESS);
  EXPECT_EQ(mute->GetMuteCount(), 0);
  EXPECT_EQ(dsp_->Register(48) & 2, 0);
  EXPECT_EQ(dsp_->Register(50) & 1, 0);
}

// A capture transfer of ten packets handed to the pipe's copy as the bus would complete it.
struct Transfer {
  // Ten packet slots of 200 bytes each fit in the first 2000 bytes, which TransferBufferLength
  // declares.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4000, 0);
  std::vector<uint8_t> urb = std::vector<uint8_t>(GET_ISO_URB_SIZE(10), 0);
  IsochIrpRecord record = {};
  Transfer(const std::vector<ULONG>& lengths, uint8_t first) {
    auto* u = reinterpret_cast<PURB>(urb.data());
    auto& iso = u->UrbIsochronousTransfer;
    iso.NumberOfPackets = static_cast<ULONG>(lengths.size());
    iso.TransferBufferLength = 2000;
    for (size_t i = 0; i < lengths.size(); ++i) {
      iso.IsoPacket[i].Offset = static_cast<ULONG>(i * 200);
      iso.IsoPacket[i].Length = lengths[i];
      // Packet i holds bytes first + 16·i + b. For example, {8} with first 0x10 gives 0x10 to 0x17
      // at offset 0.
      for (ULONG b = 0; b < lengths[i]; ++b) buffer[i * 200 + b] = static_cast<uint8_t>(first + i * 16 + b);
    }
    record.Urb = u;
    record.Buffer = buffer.data();
  }
};

TEST_F(Chip9112Test, CaptureCopyPlacesDataByProcessorModeAndMendsModel4851) {
  // Model 4851 with software echo cancelling (V 0x07): the microphone puts the processor in mode 3.
  Chip9112Options o;
  o.variant = 0x07;
  Start(o);
  CCapturePipe9112* pipe = Model()->Capture();
  // Model 4851 with variant 0x07 starts in the shadow processor mode with the processor enabled.
  ASSERT_EQ(pipe->GetProcessorMode(), ULONG{CAPTURE_PROCESSOR_SHADOW});
  ASSERT_TRUE(pipe->IsProcessorEnabled());
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 48000}), STATUS_SUCCESS);
  pipe->Resync(USB_STREAM_CAPTURE);
  const ULONG per10 = pipe->GetActiveParameters().BytesPer10Ms;
  // 1920 bytes is 48000 frames/s × 4 bytes × 10 ms.
  ASSERT_EQ(per10, 1920u);
  PUCHAR ring = pipe->GetRing();
  PUCHAR shadow = pipe->GetShadowRing();
  ASSERT_NE(shadow, nullptr);
  // 0xEE is written over the shadow ring so that the zeros checked afterwards must have been
  // written by the copy.
  std::memset(shadow, 0xEE, 8);
  Transfer t({8}, 0x10);
  EXPECT_EQ(pipe->ProcessCompletion(&t.record), STATUS_SUCCESS);
  // The packet one 10 ms span ahead, its stereo frames with channel 2 over channel 1 (the 4851 fix).
  const uint8_t expected[8] = {0x12, 0x13, 0x12, 0x13, 0x16, 0x17, 0x16, 0x17};
  EXPECT_EQ(std::memcmp(ring + per10, expected, 8), 0);
  EXPECT_EQ(ring[0], 0) << "nothing at the write position of the capture ring";
  const uint8_t processed[8] = {};  // the reference of a silent render side
  EXPECT_EQ(std::memcmp(shadow, processed, 8), 0) << "the processor's bytes land at the write position";
  // The write position moves by the 8 bytes copied, even though the data itself lands 1920 bytes
  // ahead.
  EXPECT_EQ(pipe->GetWritePosition(), 8u);

  // Another input turns the processor off but keeps mode 3: the packet keeps its 10 ms lead.
  ASSERT_EQ(SetNode(22, 1), STATUS_SUCCESS);
  EXPECT_FALSE(pipe->IsProcessorEnabled());
  Transfer u({4}, 0x40);
  EXPECT_EQ(pipe->ProcessCompletion(&u.record), STATUS_SUCCESS);
  const uint8_t plain[4] = {0x42, 0x43, 0x42, 0x43};
  EXPECT_EQ(std::memcmp(ring + per10 + 8, plain, 4), 0);
  EXPECT_EQ(ring[8], 0) << "nothing at the write position";
  // Selecting the microphone twice enables the processor once.
  ASSERT_EQ(SetNode(22, 4), STATUS_SUCCESS);
  ASSERT_EQ(SetNode(22, 4), STATUS_SUCCESS);
  EXPECT_TRUE(pipe->IsProcessorEnabled());

  // A transfer without data fails unless the S/PDIF input is selected.
  Transfer empty({0, 0, 0}, 0);
  // An empty transfer fails with input 4 selected but succeeds once input 7 is selected.
  EXPECT_EQ(pipe->ProcessCompletion(&empty.record), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(SetNode(22, 7), STATUS_SUCCESS);
  EXPECT_EQ(pipe->ProcessCompletion(&empty.record), STATUS_SUCCESS);
}

TEST_F(Chip9112Test, SpdifInputRateIsFollowedOnlyWhileSelected) {
  for (LONG input : {4, 7}) {
    SCOPED_TRACE(input);
    Start();
    ASSERT_EQ(SetNode(22, input), STATUS_SUCCESS);
    device_->SetInSource(0x82, ksim::usb::MakeCounterSource(0));
    // The device sends at 44.1 kHz while the stream is opened at 48 kHz, so only an input that
    // follows the device's rate records a change.
    device_->SetInRateOverride(0x82, 44100);
    ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 48000}), STATUS_SUCCESS);
    CUsbStream* s = FamilyStream(USB_STREAM_CAPTURE);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    ULONG offset = 0;
    std::vector<int16_t> captured;
    Drain(100, offset, captured);
    // Exactly one rate change with input 7, and none with input 4.
    EXPECT_EQ(Model()->Capture()->GetRateChanges(), input == 7 ? 1u : 0u);
    s->Stop();
    ReleaseFamily();
  }
}

TEST_F(Chip9112Test, FormatsOutsideTheFamilyAreRefusedOrCorrected) {
  Start();
  for (IIsochPipe* pipe : {static_cast<IIsochPipe*>(Model()->Render()), static_cast<IIsochPipe*>(Model()->Capture())}) {
    WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 8000};
    // Both the render and capture pipes accept 8 kHz. A 32 kHz format is refused unless correction
    // is asked for, in which case it becomes 48 kHz stereo at 48000 × 4 = 192000 bytes/s.
    EXPECT_EQ(pipe->CheckFormat(&f, 0, FALSE), STATUS_SUCCESS);
    f = ktest::PcmFormat{.channels = 2, .rate = 32000};
    EXPECT_EQ(pipe->CheckFormat(&f, 0, FALSE), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(pipe->CheckFormat(&f, 0, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(f.nSamplesPerSec, 48000u);
    EXPECT_EQ(f.nAvgBytesPerSec, 192000u);
    EXPECT_EQ(f.nBlockAlign, 4);
  }
}

TEST_F(Chip9112Test, PlaysAndRecordsEndToEnd) {
  Start();
  device_->SetInSource(0x82, ksim::usb::MakeCounterSource(0));
  const WAVEFORMATEX render = ktest::PcmFormat{.channels = 2, .rate = 44100};
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_RENDER, render), STATUS_SUCCESS);
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 48000}), STATUS_SUCCESS);
  ktest::CounterPattern pattern;
  const ksim::usb::OutRecord out = Play(USB_STREAM_RENDER, render, 300, &pattern);
  EXPECT_EQ(out.sampleRate, 44100u);
  ASSERT_EQ(out.slots.size(), 2u);
  const std::vector<int16_t> interleaved = familytest::InterleaveSlots<int16_t>(out);
  const ktest::CounterCheckOptions options = familytest::StreamCheckOptions();
  const ktest::CounterCheck played = ktest::CheckCounterFrames16(interleaved, pattern, options);
  EXPECT_TRUE(played.ok) << played.Describe();
  // 200·441/10 = 8820 frames, which is 200 ms of the 300 ms played at 44.1 kHz.
  EXPECT_GE(played.framesChecked, 200u * 441 / 10);
  CUsbStream* capture = FamilyStream(USB_STREAM_CAPTURE);
  ASSERT_EQ(capture->Start(), STATUS_SUCCESS);
  ULONG offset = 0;
  std::vector<int16_t> captured;
  Drain(200, offset, captured);
  // A fresh pattern matches the counter source, which starts at 0.
  const ktest::CounterCheck recorded = ktest::CheckCounterFrames16(captured, ktest::CounterPattern{}, options);
  EXPECT_TRUE(recorded.ok) << recorded.Describe();
  // 150 × 48 = 7200 frames, which is 150 ms of the 200 ms drained at 48 kHz.
  EXPECT_GE(recorded.framesChecked, 150u * 48);
  capture->Stop();
}

}  // namespace
