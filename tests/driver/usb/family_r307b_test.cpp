// Chip family R307B on its simulated device: the start-up on the wire, the
// option bytes' model table, the level words, speaker configuration and
// channel map, the render setting chosen by channel count and the fixed
// output layouts on the wire, and capture with microphone duplication, the
// echo reference's read modes and the S/PDIF input's rate.
#include <functional>

#include "driver/core/level_conversions.h"
#include "driver/usb/families/device_model_r307b.h"
#include "tests/driver/usb/family_rig.h"

namespace {

using familytest::HidReport;
using familytest::SetCur;
using familytest::VendorRead;
using ksim::usb::Fault;
using ksim::usb::FaultKind;
using ksim::usb::RequestMatch;
using usbdrv::Db;
using usbdrv::SetSetting;
using usbdrv::kSilence;

class R307BTest : public familytest::FamilyTest {
 protected:
  CDeviceModelR307B* R307B() { return static_cast<CDeviceModelR307B*>(static_cast<CUsbDeviceModel*>(DeviceModel())); }
  CUsbStream* FamilyStream(ULONG index) override { return family_ && DeviceModel() ? R307B()->Stream(index) : nullptr; }
  void StartR307B(uint8_t a = 0x63, uint8_t b = 0x80, bool capture = true) {
    ASSERT_EQ(StartFamily(ksim::usb::R307BProfile(a, b, capture)), STATUS_SUCCESS);
    bus_->ClearTrace();
  }
};

// The six registers as restored, then every control newest first.
std::vector<std::string> R307bRestoreTrace(bool full, uint16_t register1, uint16_t node26Right) {
  std::vector<std::string> t = {HidReport(0, 0x2004), HidReport(1, register1), HidReport(2, 0xF800),
                                HidReport(3, 0x143F), HidReport(4, 0x0000),    HidReport(5, 0x3000),
                                SetCur(7, 0, 0, 1, 1)};  // node 22: input 4 is pin 1
  if (full) {
    const std::vector<std::string> f = {
        SetCur(2, 2, 1, 2, 0),  SetCur(2, 2, 2, 2, 0),   // node 31
        SetCur(15, 2, 1, 2, 0), SetCur(15, 2, 2, 2, 0),  // node 23
        SetCur(8, 2, 1, 2, 0),  SetCur(8, 2, 2, 2, 0),   // node 26
        SetCur(11, 1, 0, 1, 0),                          // node 10
        SetCur(11, 2, 1, 2, 0), SetCur(11, 2, 2, 2, 0),  // node 1
        SetCur(9, 1, 0, 1, 0),                           // node 13
        SetCur(9, 2, 1, 2, 0),  SetCur(9, 2, 2, 2, 0),   // node 4
        SetCur(13, 1, 0, 1, 0),                          // node 19
        SetCur(13, 2, 7, 2, 0xFFF0), SetCur(13, 2, 8, 2, 0xFFF0),  // node 35
        SetCur(13, 2, 5, 2, 0xFFF0), SetCur(13, 2, 6, 2, 0xFFF0),  // node 33
        SetCur(13, 2, 3, 2, 0xFFF0), SetCur(13, 2, 4, 2, 0xFFF0),  // node 34
    };
    t.insert(t.end(), f.begin(), f.end());
  } else {
    t.push_back(SetCur(8, 2, 1, 2, 0));            // node 26, the fixed gain: 0 and the converted gain
    t.push_back(SetCur(8, 2, 2, 2, node26Right));
    t.push_back(SetCur(13, 1, 0, 1, 0));           // node 19
  }
  t.push_back(SetCur(13, 2, 1, 2, 0xFFF0));        // node 8
  t.push_back(SetCur(13, 2, 2, 2, 0xFFF0));
  return t;
}

TEST_F(R307BTest, StartDeviceSendsTheByteExactInitialisation) {
  // Node 8's followers hear its values as they join: node 1, then node 4 and node 1 again.
  const std::vector<std::string> followers = {SetCur(11, 2, 1, 2, 0), SetCur(11, 2, 2, 2, 0), SetCur(9, 2, 1, 2, 0),
                                              SetCur(9, 2, 2, 2, 0),  SetCur(11, 2, 1, 2, 0), SetCur(11, 2, 2, 2, 0)};
  // Register 5 bits 12-13 are pulsed low.
  const std::vector<std::string> pulse = {HidReport(5, 0x0000), HidReport(5, 0x3000)};
  struct Case {
    const char* name;
    uint8_t optionA;
    familytest::SettingList settings;
    std::vector<std::string> family;  // between the option reads and the followers
    uint16_t register1;
    uint16_t node26Right;
  };
  const Case cases[] = {
      {"full", 0x63, {}, {}, 0x3000, 0},
      {"basic, fixed microphone gain of 15 dB", 0x62, {}, {}, 0x3000, 0x0500},
      {"basic, fixed gain -3 dB", 0x62, {{u"AecMicFixGan", static_cast<ULONG>(Db(-3))}}, {}, 0x3000, 0xF800},
      {"mute indicator, muted", 0x63, {{u"NeedMuteLED", 1}, {u"MasterMute", 1}}, {HidReport(1, 0x3030)}, 0x3030, 0},
      {"inverted indicator", 0x63, {{u"ReverseMuteLED", 1}}, {HidReport(1, 0x3030)}, 0x3030, 0},
      {"GPIO 0 high", 0x63, {{u"SetGPIO0ToHighWhenDriverInit", 1}}, {HidReport(1, 0x3030)}, 0x3030, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseSettings(c.settings);
    ASSERT_EQ(StartFamily(ksim::usb::R307BProfile(c.optionA, 0x80)), STATUS_SUCCESS);
    EXPECT_EQ(family_->GetChipFamily(), UsbChipFamilyR307B);
    const bool full = (c.optionA & 1) != 0;
    std::vector<std::string> expected = {VendorRead(9), VendorRead(8)};
    expected.insert(expected.end(), c.family.begin(), c.family.end());
    if (full) expected.insert(expected.end(), followers.begin(), followers.end());
    expected.insert(expected.end(), pulse.begin(), pulse.end());
    const std::vector<std::string> restore = R307bRestoreTrace(full, c.register1, c.node26Right);
    expected.insert(expected.end(), restore.begin(), restore.end());
    EXPECT_EQ(ModelTrace(VendorRead(9)), expected);
    EXPECT_EQ(device_->Register(3), 0x143F);
    ReleaseFamily();
  }
}

TEST_F(R307BTest, OptionBytesGiveModelFlagsAndRecord) {
  struct Case {
    const char* name;
    uint8_t a, b;
    familytest::SettingList settings;
    ULONG model;
    ULONG extended;
    ULONG flags;  // record word 0
    bool speakerPagesOff;
  };
  const Case cases[] = {
      {"A 0x63, B 0x80", 0x63, 0x80, {}, 7218, 0, 0x3, false},
      {"A 0x63, B 0", 0x63, 0x00, {}, 7220, 0, 0x3, false},
      {"A 0x23, B 0", 0x23, 0x00, {}, 7224, 0x61, 0x3, false},
      {"A 0x23, B 0x80", 0x23, 0x80, {}, 7222, 0x61, 0x3, false},
      {"A 0x43, B 0x80", 0x43, 0x80, {}, 7226, 0x6F, 0x3, false},
      {"A 0x43, B 0", 0x43, 0x00, {}, 7229, 0, 0x3, false},
      {"A 0x03, B 0", 0x03, 0x00, {}, 7229, 0, 0x3, true},
      {"A 0x03, B 0x80", 0x03, 0x80, {}, 7229, 0, 0x3, false},
      {"hidden functions", 0x23, 0x00, {{u"HideExtendFunction", 0x21}}, 7224, 0x40, 0x3, false},
      {"playback only", 0x63, 0x80, {{u"PlaybackOnly", 1}}, 7218, 0, 0x1, false},
      // The basic variant: echo cancellation (0x404), or what "SollanFeature" asks for.
      {"basic", 0x62, 0x80, {}, 7214, 0, 0x407, false},
      {"basic, Sollan 0", 0x22, 0x00, {{u"SollanFeature", 0}}, 7214, 0, 0x407, false},
      {"basic, Sollan 1", 0x22, 0x00, {{u"SollanFeature", 1}}, 7214, 0, 0x40B, false},
      {"basic, Sollan 2", 0x22, 0x00, {{u"SollanFeature", 2}}, 7214, 0, 0x413, false},
      {"basic, Sollan 7", 0x22, 0x00, {{u"SollanFeature", 7}}, 7214, 0, 0x3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseSettings(c.settings);
    StartR307B(c.a, c.b);
    EXPECT_EQ(Capability(), c.model);
    const DeviceFunctionInfo info = Record();
    const ULONG words[12] = {c.flags, 255, 32, 32, 32, 32, c.extended, 0, 0, 3, 3, 0xFFFFFFFF};
    EXPECT_TRUE(std::equal(words, words + 12, info.Words));
    EXPECT_EQ(usbdrv::SettingCount(u"DisableCommSpk") == 1, c.speakerPagesOff);
    if (c.speakerPagesOff) {
      EXPECT_EQ(usbdrv::Setting(u"DisableCommSpk"), std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{0x70}));
      EXPECT_EQ(usbdrv::Setting(u"DisableVexaroSpk"), std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{0x70}));
    }
    // The echo bits make the render pipe keep a reference and the capture pipe read it.
    const bool echo = (c.flags & 0xC) != 0;
    EXPECT_EQ(R307B()->Render()->HasEchoReference(), echo);
    if (R307B()->Capture() != nullptr) {
      EXPECT_EQ(R307B()->Capture()->HasStreamProcessor(), echo);
    }
    ReleaseFamily();
  }
  // A device that answers neither option read: A stays 3 and B 0, the full variant's model 7229.
  Plug(ksim::usb::R307BProfile(0x22, 0x80));
  bus_->InjectFault(pdo_, {FaultKind::Stall, RequestMatch::Control(0xC3, 0x81)});
  family_ = new (NonPagedPool, USB_ADAPTER_POOL_TAG) CUsbAudioAdapter(nullptr);
  static_cast<IAdapterCommonUsb*>(family_)->AddRef();
  ASSERT_EQ(family_->Init(nullptr, fdo_, &ids_), STATUS_SUCCESS);
  EXPECT_EQ(R307B()->GetOptionByte(0), 3);
  EXPECT_EQ(R307B()->GetOptionByte(1), 0);
  EXPECT_EQ(Capability(), 7229u);
  EXPECT_EQ(usbdrv::SettingCount(u"DisableVexaroSpk"), 1u);
}

TEST_F(R307BTest, KeysAndConnectorsFollowTheVariant) {
  StartR307B(0x63, 0x80);
  for (ULONG key : {9u, 10u, 11u, 3u, 0u, 6u, 13u, 12u}) EXPECT_EQ(Functions()->HasFeature(0, key), 1) << key;
  for (ULONG key : {9u, 2u, 0u, 7u, 14u}) EXPECT_EQ(Functions()->HasSecondFeature(0, key), 1) << key;
  std::vector<ULONG> answer(64, 0xEEEEEEEE);
  ASSERT_EQ(CUsbDeviceModel::ConnectorListCallback(PARAMETER_VERB_GET, answer.data(), answer.size() * 4,
                                                   static_cast<CUsbDeviceModel*>(R307B())),
            STATUS_SUCCESS);
  // {0, groups, then per group {id, entries, then per entry {index, word 3, word 0}}}.
  const std::vector<ULONG> connectors = {0, 2, 0, 6, 0, 0, 1, 1, 0, 4, 2, 0, 5, 3, 0, 4, 4, 0, 3, 5, 0, 2,
                                         1, 2, 0, 4, 11, 1, 4, 11};
  EXPECT_EQ(std::vector<ULONG>(answer.begin(), answer.begin() + connectors.size()), connectors);
  ReleaseFamily();

  // Basic: only the microphone key; the S/PDIF output switch and the surround pairs are not there.
  usbdrv::ClearSettings();
  StartR307B(0x62, 0x80);
  for (ULONG key : {9u, 12u, 13u, 0u}) EXPECT_EQ(Functions()->HasFeature(0, key), 0) << key;
  EXPECT_EQ(Functions()->HasFeature(0, 3), 1);
  EXPECT_EQ(Functions()->HasSecondFeature(0, 9), 1);
  EXPECT_EQ(Functions()->HasSecondFeature(0, 2), 0);
  for (ULONG node : {34u, 33u, 35u, 4u, 13u, 1u, 10u, 23u, 31u, 53u}) EXPECT_EQ(R307B()->Control(node), nullptr) << node;
  UsbControlDescription d = {};
  ASSERT_EQ(R307B()->Control(26)->Describe(&d, sizeof d), STATUS_SUCCESS);
  EXPECT_EQ(d.Reserved1, 2u) << "the fixed microphone gain describes itself so";
  ReleaseFamily();

  // Two interfaces: render only, though the chip still takes its reports on interface 3.
  StartR307B(0x63, 0x80, false);
  EXPECT_EQ(Record().Words[0], 1u);
  for (ULONG key : {3u, 0u, 6u, 13u}) EXPECT_EQ(Functions()->HasFeature(0, key), 0) << key;
  EXPECT_EQ(R307B()->Capture(), nullptr);
  EXPECT_EQ(R307B()->Stream(USB_STREAM_CAPTURE), nullptr);
  EXPECT_EQ(device_->Register(0), 0x2004) << "restored through interface 3";
}

TEST_F(R307BTest, LevelsReachTheDeviceAsItsWords) {
  StartR307B();
  const familytest::NodeValueStep steps[] = {
      // The microphone at +22.5 dB: 39 steps of 1.5 dB from -36 dB, 15 half-dB units above 0 dB.
      {"mic +22.5 dB", 4, Db(22.5), Db(22.5), STATUS_SUCCESS, {SetCur(9, 2, 1, 2, 0x0780), SetCur(9, 2, 2, 2, 0x0780)},
       Db(22.5)},
      // Node 8 only stores and moves its followers: +22.5 - 6 = +16.5 dB, step 35, 11 x 0x80; the line's
      // 0 - 6 dB is step 20, 4 x 0x100 under step 24.
      {"group -6 dB", 8, Db(-6), std::nullopt, STATUS_SUCCESS, {SetCur(9, 2, 1, 2, 0x0580), SetCur(11, 2, 1, 2, 0xFC00)},
       Db(-6)},
      {"group cut to the step", 8, std::nullopt, Db(-6.1), STATUS_SUCCESS,
       {SetCur(9, 2, 2, 2, 0x0580), SetCur(11, 2, 2, 2, 0xFC00)}, Db(-6)},
      // -35 - 6 dB clamps to the range's -36 dB; the range's own minimum is silence.
      {"mic -35 dB with the group", 4, Db(-35), Db(-36), STATUS_SUCCESS,
       {SetCur(9, 2, 1, 2, 0xE800), SetCur(9, 2, 2, 2, 0x8000)}, Db(-35)},
      {"line above the range with the group", 1, Db(40), std::nullopt, STATUS_SUCCESS, {SetCur(11, 2, 1, 2, 0x0580)},
       Db(22.5)},
      {"line at -1 dB with the group", 1, Db(-1), std::nullopt, STATUS_SUCCESS, {SetCur(11, 2, 1, 2, 0xFB00)}, Db(-1)},
      {"group at its minimum is silence", 8, Db(-120), std::nullopt, STATUS_SUCCESS,
       {SetCur(9, 2, 1, 2, 0x8000), SetCur(11, 2, 1, 2, 0x8000)}, kSilence},
      {"surround pair only stores", 33, Db(-3), Db(-3), STATUS_SUCCESS, {}, Db(-3)},
      {"stored level without values", 34, std::nullopt, std::nullopt, STATUS_UNSUCCESSFUL, {}, 0},
      // Quantised gains: whole 1.5 dB steps from 0 dB, 0x80 each.
      {"mic boost +33 dB", 26, Db(33), Db(40), STATUS_SUCCESS, {SetCur(8, 2, 1, 2, 0x0B00), SetCur(8, 2, 2, 2, 0x0B00)},
       Db(33)},
      {"mic boost +4 dB", 26, Db(4), Db(-10), STATUS_SUCCESS, {SetCur(8, 2, 1, 2, 0x0100), SetCur(8, 2, 2, 2, 0)}, Db(4)},
      {"S/PDIF in at its minimum", 23, Db(-96), std::nullopt, STATUS_SUCCESS, {SetCur(15, 2, 1, 2, 0)}, kSilence},
      {"input 7", 22, 7, std::nullopt, STATUS_SUCCESS, {SetCur(7, 0, 0, 1, 3)}, 7},
      {"input 5 does not exist", 22, 5, std::nullopt, STATUS_UNSUCCESSFUL, {}, 5},
      // The S/PDIF output switch: register 1 bit 1, always inverted.
      {"S/PDIF output on", 53, 1, std::nullopt, STATUS_SUCCESS, {HidReport(1, 0x3000)}, 1},
      {"S/PDIF output off", 53, 0, std::nullopt, STATUS_SUCCESS, {HidReport(1, 0x3002)}, 0},
  };
  RunSteps(steps);
  EXPECT_EQ(R307B()->Control(8)->GetValue1(), kSilence);
  EXPECT_EQ(R307B()->Control(33)->GetValue2(), Db(-3));
  // The fixed microphone gain of the basic variant: (c - 4) x 0x400 below 0 dB, (c - 4) x 0x80 from it.
  const std::pair<LONG, USHORT> fixed[] = {{kSilence, 0xF000}, {Db(-10), 0xF000}, {Db(-6), 0xF000}, {Db(-1.5), 0xFC00},
                                           {Db(0), 0x0000},    {Db(15), 0x0500},  {Db(40), 0x0B00}};
  for (const auto& [gain, word] : fixed) EXPECT_EQ(R307BFixedMicGainWord(gain), word) << gain;
}

TEST_F(R307BTest, AMonoMicrophoneMovesBothChannelsButTheGroupOnlyWhatItGives) {
  SetSetting(u"SetMicMonoMode", 1);
  StartR307B();
  // Kind 0: one value sets both channels.
  ASSERT_EQ(SetNode(4, Db(6)), STATUS_SUCCESS);
  EXPECT_EQ(Trace(), (std::vector<std::string>{SetCur(9, 2, 1, 2, 0x0200), SetCur(9, 2, 2, 2, 0x0200)}));
  // A left-only group update moves the left offset alone; the right keeps its own.
  bus_->ClearTrace();
  ASSERT_EQ(SetNode(8, Db(-6)), STATUS_SUCCESS);
  const std::vector<std::string> wire = Trace();
  EXPECT_NE(std::find(wire.begin(), wire.end(), SetCur(9, 2, 1, 2, 0x0000)), wire.end());
  EXPECT_EQ(std::find(wire.begin(), wire.end(), SetCur(9, 2, 2, 2, 0x0000)), wire.end());
  auto* mic = static_cast<COffsetLevelControl*>(R307B()->Control(4));
  EXPECT_EQ(mic->GetOffset(0), Db(-6));
  EXPECT_EQ(mic->GetOffset(1), 0);
}

// A pulse of register 5 the chip refuses loses nothing: the start goes on.
TEST_F(R307BTest, ARefusedRegisterFivePulseDoesNotFailTheStart) {
  auto start = [this](std::optional<Fault> fault) {
    ReleaseFamily();
    Plug(ksim::usb::R307BProfile(0x63, 0x80));
    if (fault) bus_->InjectFault(pdo_, *fault);
    family_ = new (NonPagedPool, USB_ADAPTER_POOL_TAG) CUsbAudioAdapter(nullptr);
    static_cast<IAdapterCommonUsb*>(family_)->AddRef();
    return family_->Init(nullptr, fdo_, &ids_);
  };
  ASSERT_EQ(start(std::nullopt), STATUS_SUCCESS);
  // The register writes before the pulse, so the fault meets the pulse's first write.
  const std::vector<std::string> t = Trace();
  const auto pulse = std::find(t.begin(), t.end(), HidReport(5, 0x0000));
  ASSERT_NE(pulse, t.end());
  const std::string writePrefix = HidReport(0, 0).substr(0, 36);
  const auto before = std::count_if(t.begin(), pulse, [&](const std::string& s) { return s.rfind(writePrefix, 0) == 0; });
  Fault refused{FaultKind::Stall, RequestMatch::Control(0x21, USB_HID_SET_REPORT)};
  refused.skip = static_cast<uint32_t>(before);
  refused.count = 1;
  EXPECT_EQ(start(refused), STATUS_SUCCESS);
  const std::vector<std::string> u = Trace();
  const size_t at = static_cast<size_t>(pulse - t.begin());
  ASSERT_GT(u.size(), at + 1);
  EXPECT_EQ(u[at], HidReport(5, 0x0000));
  EXPECT_NE(u[at + 1], HidReport(5, 0x3000)) << "the pulse stopped at its refused half";
}

TEST_F(R307BTest, SpeakerConfigurationAndChannelMap) {
  const familytest::SpeakerConfigCase cases[] = {
      {6, false, STATUS_SUCCESS, {HidReport(2, 0xFE00)}},
      {3, false, STATUS_SUCCESS, {HidReport(2, 0xFE60)}},
      {1, true, STATUS_SUCCESS, {HidReport(2, 0xFFF8)}},
      {7, true, STATUS_SUCCESS, {HidReport(2, 0xE000)}},
      {2, false, STATUS_UNSUCCESSFUL, {}},
  };
  RunSpeakerConfigs(cases, [this] { StartR307B(); });
  StartR307B();
  // A register write the chip refuses is reported, not taken for done.
  bus_->InjectFault(pdo_, {FaultKind::Stall, RequestMatch::Control(0x21, USB_HID_SET_REPORT)});
  ULONG record[1] = {4};
  EXPECT_FALSE(NT_SUCCESS(Functions()->SendPrivateCommand(10, record)));
  EXPECT_EQ(R307B()->GetRegister(2).Value, 0xF800);
  bus_->ClearFaults(pdo_);
  LONG map[8] = {};
  EXPECT_EQ(Functions()->SendPrivateCommand(14, map), STATUS_SUCCESS);
  EXPECT_EQ(std::vector<LONG>(map, map + 8), (std::vector<LONG>{0, 1, 4, 5, 6, 7, 2, 3}));
  EXPECT_EQ(Functions()->SendPrivateCommand(9, map), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(R307B()->WriteChipRegister(6, 0, 0xFFFF), STATUS_UNSUCCESSFUL) << "six registers";
}

TEST_F(R307BTest, MutesAndTheNonPcmSwitch) {
  SetSetting(u"NeedMuteLED", 1);
  StartR307B();
  IDeviceModel* model = DeviceModel();
  const familytest::ActionStep steps[] = {
      {"non-PCM on", [&] { return model->SetNonPcmOutput(TRUE, 2); },
       {HidReport(0, 0x2006), SetCur(13, 1, 0, 1, 1), HidReport(1, 0x3030), HidReport(1, 0x3030)}},
      {"user mute (unchanged count)", [&] { return SetNode(19, 1); }, {}},
      {"non-PCM off", [&] { return model->SetNonPcmOutput(FALSE, 2); }, {HidReport(0, 0x2004), HidReport(0, 0x200C)}},
      {"user unmute", [&] { return SetNode(19, 0); }, {SetCur(13, 1, 0, 1, 0), HidReport(1, 0x3010)}},
      {"interface closed", [&] { return model->SetNonPcmOutput(FALSE, 0); }, {HidReport(1, 0x3010)}},
  };
  RunSteps(steps);
  EXPECT_EQ(static_cast<CRefMuteControl*>(R307B()->Control(19))->GetMuteCount(), 0);
  // Node 13's mute is shared with the microphone effects' requests.
  UsbControlRef ref = {};
  ASSERT_EQ(Functions()->FindControl(0, 13, &ref), STATUS_SUCCESS);
  IMuteRequest* request = nullptr;
  ASSERT_EQ(ref.Control->QueryInterface(IID_IMuteRequest, reinterpret_cast<PVOID*>(&request)), STATUS_SUCCESS);
  bus_->ClearTrace();
  EXPECT_EQ(request->RequestMute(TRUE), STATUS_SUCCESS);
  EXPECT_EQ(request->RequestMute(FALSE), STATUS_SUCCESS);
  EXPECT_EQ(Trace(), (std::vector<std::string>{SetCur(9, 1, 0, 1, 1), SetCur(9, 1, 0, 1, 0)}));
  request->Release();
}

TEST_F(R307BTest, RenderTakesTheSettingOfItsChannelCountOrTheFixedLayout) {
  struct Case {
    const char* name;
    uint8_t optionA;
    USHORT channels;
    ULONG fixed;               // "FixedOutputChannelNum" with "AllowFixedOutputChannelNum" 1; 0: none
    uint8_t alternate;
    std::vector<int> deviceChannel;  // per client channel; -1: dropped
  };
  const Case cases[] = {
      {"stereo", 0x63, 2, 0, 2, {0, 1}},
      {"quad", 0x63, 4, 0, 3, {0, 1, 2, 3}},
      {"5.1", 0x63, 6, 0, 4, {0, 1, 2, 3, 4, 5}},
      {"7.1", 0x63, 8, 0, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"basic: stereo only", 0x62, 2, 0, 1, {0, 1}},
      {"basic: stereo only, whatever is fixed", 0x62, 2, 6, 1, {0, 1}},
      // Fixed at 6: 12-byte frames; missing pairs are silent, a fourth pair is dropped.
      {"stereo fixed at 6", 0x63, 2, 6, 4, {0, 1}},
      {"quad fixed at 6", 0x63, 4, 6, 4, {0, 1, 2, 3}},
      {"5.1 fixed at 6", 0x63, 6, 6, 4, {0, 1, 2, 3, 4, 5}},
      {"7.1 fixed at 6", 0x63, 8, 6, 4, {0, 1, 2, 3, 4, 5, -1, -1}},
      // The other fixed counts take the same rule.
      {"5.1 fixed at 2", 0x63, 6, 2, 2, {0, 1, -1, -1, -1, -1}},
      {"stereo fixed at 8", 0x63, 2, 8, 1, {0, 1}},
      {"7.1 fixed at 4", 0x63, 8, 4, 3, {0, 1, 2, 3, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbdrv::ClearSettings();
    if (c.fixed != 0) {
      SetSetting(u"AllowFixedOutputChannelNum", 1);
      SetSetting(u"FixedOutputChannelNum", c.fixed);
    }
    StartR307B(c.optionA, 0x80);
    const WAVEFORMATEX format = ktest::PcmFormat{.channels = c.channels, .rate = 48000};
    ASSERT_EQ(OpenFamilyStream(USB_STREAM_RENDER, format), STATUS_SUCCESS);
    ktest::CounterPattern pattern;
    const ksim::usb::OutRecord out = Play(USB_STREAM_RENDER, format, 200, &pattern);
    const std::vector<std::string> wire = Trace();
    EXPECT_NE(std::find(wire.begin(), wire.end(), "SELECT_INTERFACE 1 " + std::to_string(c.alternate)), wire.end());
    const bool basic = (c.optionA & 1) == 0;
    const size_t deviceChannels = c.fixed != 0 && !basic ? c.fixed : c.channels;
    ASSERT_EQ(out.slots.size(), deviceChannels);
    // The client's channels where they belong, frame by frame, checked as a counter pattern of the kept channels.
    std::vector<int16_t> kept;
    int keptChannels = 0;
    for (int d : c.deviceChannel) keptChannels += d >= 0 ? 1 : 0;
    for (size_t f = 0; f < out.slots[0].size(); ++f) {
      for (int d : c.deviceChannel) {
        if (d >= 0) kept.push_back(static_cast<int16_t>(out.slots[d][f]));
      }
    }
    ktest::CounterPattern keptPattern = pattern;
    keptPattern.channels = keptChannels;
    ktest::CounterCheckOptions options;
    options.skipLeadingSilence = true;
    const ktest::CounterCheck check = ktest::CheckCounterFrames16(kept, keptPattern, options);
    EXPECT_TRUE(check.ok) << check.Describe();
    EXPECT_GE(check.framesChecked, 150u * 48);
    for (size_t d = keptChannels; d < deviceChannels; ++d) {
      EXPECT_TRUE(std::all_of(out.slots[d].begin(), out.slots[d].end(), [](int32_t v) { return v == 0; })) << d;
    }
    ReleaseFamily();
  }
}

// Stereo frames from the device's input: `left` and `right` of frame n.
std::shared_ptr<ksim::usb::SampleSource> StereoSource(const std::function<int32_t(int)>& left,
                                                      const std::function<int32_t(int)>& right) {
  std::vector<int32_t> frames;
  for (int n = 0; n < 30000; ++n) {
    frames.push_back(left(n));
    frames.push_back(right(n));
  }
  return ksim::usb::MakeBufferSource(std::move(frames), 2, false);
}

TEST_F(R307BTest, CaptureFollowsTheSelectorAndTheMonitorLevel) {
  // Basic variant with echo cancellation: input 4 reads mode 1, input 9 mode 2, others stop the reference.
  StartR307B(0x62, 0x80);
  CCapturePipeR307B* pipe = R307B()->Capture();
  struct Step {
    LONG input;
    LONG mode;
    BOOLEAN enabled;
  };
  EXPECT_EQ(pipe->GetReadMode(), 1) << "the selector's stored input 4 reached the pipe when it joined";
  EXPECT_TRUE(pipe->IsProcessorEnabled());
  const Step steps[] = {{9, 2, TRUE}, {9, 2, TRUE}, {7, 2, FALSE}, {1, 2, FALSE}, {4, 1, TRUE}, {4, 1, TRUE}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.input);
    ASSERT_EQ(SetNode(22, s.input), STATUS_SUCCESS);
    EXPECT_EQ(pipe->GetReadMode(), s.mode);
    EXPECT_EQ(pipe->IsProcessorEnabled(), s.enabled);
  }
  ReleaseFamily();

  // Full variant: no echo path, so input 4 leaves the mode alone; the monitor level reaches the pipe as Q12 gains.
  StartR307B(0x63, 0x80);
  pipe = R307B()->Capture();
  EXPECT_FALSE(pipe->HasStreamProcessor());
  ASSERT_EQ(SetNode(22, 1), STATUS_SUCCESS);
  ASSERT_EQ(SetNode(22, 4), STATUS_SUCCESS);
  EXPECT_EQ(pipe->GetReadMode(), 0);
  ASSERT_EQ(SetNode(31, Db(-6), Db(-6)), STATUS_SUCCESS);
  // -6 dB is half the amplitude: 4096 x 10^(-6/20).
  EXPECT_NEAR(pipe->GetMonitorGain(0), 2053, 1);
  EXPECT_EQ(pipe->GetMonitorGain(0), VolumeDbToGainQ12(Db(-6)));
  EXPECT_EQ(pipe->GetMonitorGain(1), pipe->GetMonitorGain(0));
  ASSERT_EQ(SetNode(31, Db(-96)), STATUS_SUCCESS);
  EXPECT_EQ(pipe->GetMonitorGain(0), 0) << "the minimum is silence";
}

TEST_F(R307BTest, TheMicrophoneChannelIsDuplicatedOnInputFour) {
  struct Case {
    ULONG monoMode;
    LONG input;
    int from;  // the device channel both sides carry; -1: both as they came
  };
  const Case cases[] = {{1, 4, 0}, {2, 4, 1}, {1, 9, -1}, {0, 4, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.monoMode) + " on input " + std::to_string(c.input));
    usbdrv::ClearSettings();
    SetSetting(u"SetMicMonoMode", c.monoMode);
    StartR307B(0x63, 0x80);
    ASSERT_EQ(SetNode(22, c.input), STATUS_SUCCESS);
    device_->SetInSource(0x82, StereoSource([](int n) { return 1000 + n; }, [](int n) { return -1000 - n; }));
    ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 48000}), STATUS_SUCCESS);
    ASSERT_EQ(FamilyStream(USB_STREAM_CAPTURE)->Start(), STATUS_SUCCESS);
    ULONG offset = 0;
    std::vector<int16_t> captured;
    Drain(200, offset, captured);
    FamilyStream(USB_STREAM_CAPTURE)->Stop();
    size_t frames = 0;
    for (size_t i = 0; i + 1 < captured.size(); i += 2) {
      if (captured[i] == 0 && captured[i + 1] == 0) continue;
      const int n = c.from == 1 ? -1000 - captured[i + 1] : captured[i] - 1000;
      const int16_t left = static_cast<int16_t>(c.from == 1 ? -1000 - n : 1000 + n);
      const int16_t right = static_cast<int16_t>(c.from == 0 ? 1000 + n : -1000 - n);
      ASSERT_EQ(captured[i], left) << "frame " << i / 2;
      ASSERT_EQ(captured[i + 1], right) << "frame " << i / 2;
      ++frames;
    }
    EXPECT_GE(frames, 150u * 48);
    ReleaseFamily();
  }
}

TEST_F(R307BTest, EchoReadModesPutTheRenderDataOfTenMillisecondsBeforeIntoThePacket) {
  struct Case {
    const char* name;
    LONG input;
  };
  // Mode 1 (input 4): each frame's first sample becomes the reference's right sample.
  // Mode 2 (input 9): the reference is added to both channels at the monitor gain (0 dB here).
  const Case cases[] = {{"mode 1", 4}, {"mode 2", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartR307B(0x62, 0x80);
    ASSERT_EQ(SetNode(22, c.input), STATUS_SUCCESS);
    // The microphone carries its frame number n on one side and silence on the other.
    const bool mix = c.input == 9;
    device_->SetInSource(0x82, StereoSource([mix](int n) { return mix ? 1000 + n : 0; },
                                            [mix](int n) { return mix ? 0 : 1000 + n; }));
    const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000};
    ASSERT_EQ(OpenFamilyStream(USB_STREAM_RENDER, format), STATUS_SUCCESS);
    ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, format), STATUS_SUCCESS);
    CUsbStream* play = FamilyStream(USB_STREAM_RENDER);
    CUsbStream* record = FamilyStream(USB_STREAM_CAPTURE);
    ASSERT_EQ(play->Start(), STATUS_SUCCESS);
    pipetest::RenderFeeder feed(play, format);
    feed.Prefill(960);
    feed.Run(40);
    ASSERT_EQ(record->Start(), STATUS_SUCCESS);
    ULONG offset = 0;
    std::vector<int16_t> captured;
    for (int t = 0; t < 300; t += 2) {
      feed.Run(2);
      const ULONG size = record->BufferSize();
      ULONG bytes = (record->GetPosition() + size - offset) % size;
      auto* buffer = static_cast<uint8_t*>(record->SystemAddress());
      ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
      while (bytes > 0) {
        const ULONG n = std::min(bytes, size - offset);
        std::vector<int16_t> block(n / 2);
        record->CopyFrom(block.data(), buffer + offset, n);
        captured.insert(captured.end(), block.begin(), block.end());
        offset = (offset + n) % size;
        bytes -= n;
      }
    }
    record->Stop();
    play->Stop();

    // The microphone's frame n left the device in bus frame S + n / 48; render frame j in F + j / 48.
    uint32_t micStart = 0;
    for (const auto& e : bus_->Trace(pdo_)) {
      if (e.urbFunction == URB_FUNCTION_ISOCH_TRANSFER && e.endpoint == 0x82) {
        micStart = e.startFrame;
        break;
      }
    }
    const ksim::usb::OutRecord out = device_->Out(0x01);
    auto renderIndex = [&](int64_t n) {
      return (static_cast<int64_t>(micStart) + n / 48 - 10 - static_cast<int64_t>(out.firstFrame)) * 48 + n % 48;
    };
    size_t checked = 0;
    for (size_t f = 0; f + 1 < captured.size(); f += 2) {
      const int16_t left = captured[f], right = captured[f + 1];
      if (!mix) {
        if (right == 0 || left == 0) continue;  // before the microphone, or before the reference had data
        const int64_t j = renderIndex(right - 1000);
        ASSERT_TRUE(j >= 0 && j < static_cast<int64_t>(out.slots[1].size()));
        ASSERT_EQ(left, out.slots[1][j]) << "microphone frame " << right - 1000;
      } else {
        if (right == 0) continue;
        // The right side is the reference alone: it names the render frame, the left side then gives n.
        const int64_t k = right - 8192;  // render counter: right = (2 << 12) | k
        const int64_t n = left - 1000 - (4096 + k);
        const int64_t j = renderIndex(n);
        ASSERT_TRUE(j >= 0 && j < static_cast<int64_t>(out.slots[0].size())) << n;
        ASSERT_EQ(right, out.slots[1][j]) << "microphone frame " << n;
        ASSERT_EQ(left, 1000 + n + out.slots[0][j]) << "microphone frame " << n;
      }
      ++checked;
    }
    EXPECT_GE(checked, 200u * 48);
    ReleaseFamily();
  }
}

// A transfer with no data is an empty one (STATUS_UNSUCCESSFUL) except while
// the S/PDIF input is selected.
TEST_F(R307BTest, AnEmptyTransferFailsOnlyOffTheSpdifInput) {
  for (const auto& [input, status] : {std::pair<LONG, NTSTATUS>{4, STATUS_UNSUCCESSFUL}, {7, STATUS_SUCCESS}}) {
    SCOPED_TRACE(input);
    StartR307B(0x63, 0x80);
    ASSERT_EQ(SetNode(22, input), STATUS_SUCCESS);
    CCapturePipeR307B* pipe = R307B()->Capture();
    IsochIrpRecord* record = StoppedCaptureRecord(pipe);
    ASSERT_NE(record, nullptr);
    auto& iso = record->Urb->UrbIsochronousTransfer;
    iso.NumberOfPackets = 2;
    iso.TransferBufferLength = 400;
    iso.IsoPacket[0] = {0, 0, USBD_STATUS_SUCCESS};
    iso.IsoPacket[1] = {200, 0, USBD_STATUS_SUCCESS};
    {
      ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
      EXPECT_EQ(pipe->ProcessCompletion(record), status);
    }
    ReleaseFamily();
  }
}

// The rate switches after two transfers in a row disagree with it; applying
// the format between them does not start the count again.
TEST_F(R307BTest, AFormatApplyDoesNotRestartTheRateCount) {
  StartR307B(0x63, 0x80);
  ASSERT_EQ(SetNode(22, 7), STATUS_SUCCESS);
  CCapturePipeR307B* pipe = R307B()->Capture();
  IsochIrpRecord* record = StoppedCaptureRecord(pipe);
  ASSERT_NE(record, nullptr);
  auto& iso = record->Urb->UrbIsochronousTransfer;
  auto complete44k = [&] {
    iso.NumberOfPackets = 1;
    iso.TransferBufferLength = 400;
    iso.IsoPacket[0] = {0, 176, USBD_STATUS_SUCCESS};  // a 44.1 kHz packet
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(pipe->ProcessCompletion(record), STATUS_SUCCESS);
  };
  complete44k();
  EXPECT_EQ(pipe->GetRateChanges(), 0u);
  WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000};
  ASSERT_EQ(pipe->ApplyFormat(&format), STATUS_SUCCESS);
  complete44k();
  EXPECT_EQ(pipe->GetRateChanges(), 1u);
}

TEST_F(R307BTest, CaptureFollowsTheSpdifInputRateOnlyWhileItIsSelected) {
  struct FormatSeen {
    int calls = 0;
    ULONG rate = 0;
    static VOID Routine(PVOID context, PWAVEFORMATEX format) {
      auto* self = static_cast<FormatSeen*>(context);
      self->rate = format->nSamplesPerSec;
      ++self->calls;
    }
  };
  for (LONG input : {4, 7}) {
    SCOPED_TRACE(input);
    StartR307B(0x63, 0x80);
    ASSERT_EQ(SetNode(22, input), STATUS_SUCCESS);
    device_->SetInSource(0x82, ksim::usb::MakeCounterSource(0));
    device_->SetInRateOverride(0x82, 44100);
    FormatSeen seen;
    UsbStreamCallback callback = {FormatSeen::Routine, &seen};
    ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 48000}, &callback), STATUS_SUCCESS);
    ASSERT_EQ(FamilyStream(USB_STREAM_CAPTURE)->Start(), STATUS_SUCCESS);
    ULONG offset = 0;
    std::vector<int16_t> captured;
    Drain(100, offset, captured);
    FamilyStream(USB_STREAM_CAPTURE)->Stop();
    EXPECT_EQ(seen.calls, input == 7 ? 1 : 0);
    if (input == 7) {
      EXPECT_EQ(seen.rate, 44100u);
    }
    ReleaseFamily();
  }
}

}  // namespace
