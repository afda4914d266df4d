// Chip family R307 on its simulated device: the start-up on the wire, the
// capability word and function record, speaker configuration, level and
// selector conversions to the device's words, the counted master mute with
// non-PCM output and the indicator, the 16-byte slot layout of 2 to 8-channel
// render, and capture following the rate of the device's S/PDIF input.
#include <atomic>
#include <functional>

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

// Fixture for R307. Each start uses R307Profile and clears the trace, and stream lookups go
// through the R307 model once it exists.
class R307Test : public familytest::FamilyTest {
 protected:
  CUsbStream* FamilyStream(ULONG index) override { return family_ && DeviceModel() ? R307()->Stream(index) : nullptr; }
  // The defaults give a device with capture and option byte 0x12.
  void StartR307(bool capture = true, uint8_t option = 0x12) {
    ASSERT_EQ(StartFamily(ksim::usb::R307Profile(capture, option)), STATUS_SUCCESS);
    bus_->ClearTrace();
  }
};

// What every start restores after the family's own requests: the four
// registers, then every control newest first (the list pushes at its head).
std::vector<std::string> R307RestoreTrace(uint16_t register1) {
  // Only register 1 varies with the settings. The two node 26 entries are the ones the power-up
  // test replaces with their last level.
  return {
      HidReport(0, 0x0004), HidReport(1, register1), HidReport(2, 0x8004), HidReport(3, 0x003F),
      SetCur(7, 0, 0, 1, 1),                                   // node 22: input 4 is pin 1
      SetCur(2, 2, 1, 2, 0),  SetCur(2, 2, 2, 2, 0),           // node 31
      SetCur(15, 2, 1, 2, 0), SetCur(15, 2, 2, 2, 0),          // node 23
      SetCur(8, 2, 1, 2, 0),  SetCur(8, 2, 2, 2, 0),           // node 26
      SetCur(8, 7, 0, 1, 0),                                   // node 14, automatic gain control
      SetCur(11, 1, 0, 1, 0),                                  // node 10
      SetCur(11, 2, 1, 2, 0), SetCur(11, 2, 2, 2, 0),          // node 1
      SetCur(9, 1, 0, 1, 0),                                   // node 13
      SetCur(9, 2, 1, 2, 0),  SetCur(9, 2, 2, 2, 0),           // node 4
      SetCur(13, 1, 0, 1, 0),                                  // node 19
      SetCur(13, 2, 0, 2, 0x0025),                             // node 8's initial value, though it never sends
  };
}

TEST_F(R307Test, StartDeviceSendsTheByteExactInitialisation) {
  struct Case {
    const char* name;
    bool capture;
    familytest::SettingList settings;
    std::vector<std::string> family;  // between the option read and the restore
    uint16_t register1;               // as restored
  };
  // Each case lists what arrives between the option read and the restore. The indicator and GPIO 0
  // settings each add one register 1 report, 0xB030 or 0xB010, and the restore repeats that value.
  const Case cases[] = {
      {"plain", true, {}, {}, 0xB000},
      {"render only", false, {}, {}, 0xB000},
      // The indicator shows the stored master mute at once, and the restore keeps it.
      {"mute indicator, muted", true, {{u"NeedMuteLED", 1}, {u"MasterMuteL", 1}}, {HidReport(1, 0xB030)}, 0xB030},
      {"inverted indicator", true, {{u"ReverseMuteLED", 1}}, {HidReport(1, 0xB030)}, 0xB030},
      {"GPIO 0 high", true, {{u"SetGPIO0ToHighWhenDriverInit", 1}}, {HidReport(1, 0xB030)}, 0xB030},
      {"GPIO 0 left to the indicator", true, {{u"SetGPIO0ToHighWhenDriverInit", 1}, {u"NeedMuteLED", 1}},
       {HidReport(1, 0xB010)}, 0xB010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's settings are applied before the start reads them.
    UseSettings(c.settings);
    ASSERT_EQ(StartFamily(ksim::usb::R307Profile(c.capture, 0x12)), STATUS_SUCCESS);
    // The expected trace is the option read, then the family's reports, then the restore.
    std::vector<std::string> expected = {VendorRead(9)};
    expected.insert(expected.end(), c.family.begin(), c.family.end());
    const std::vector<std::string> restore = R307RestoreTrace(c.register1);
    expected.insert(expected.end(), restore.begin(), restore.end());
    EXPECT_EQ(ModelTrace(VendorRead(9)), expected);
    // Neither family string exists: the configuration length chose R307.
    const std::vector<std::string> all = Trace();
    // This string descriptor request appears exactly once in the whole trace, not only in the
    // model's part of it.
    EXPECT_EQ(std::count(all.begin(), all.end(), "GET_DESCRIPTOR 80 06 0332 0409 0068"), 1);
    // Register 2 ends at 0x8004 in every case; register 1 matches the restored value.
    EXPECT_EQ(device_->Register(2), 0x8004);
    EXPECT_EQ(device_->Register(1), c.register1);
    ReleaseFamily();
  }
}

TEST_F(R307Test, PowerUpResetsThePortThenRestoresRegistersAndControls) {
  StartR307();
  ASSERT_EQ(SetNode(26, Db(22.5)), STATUS_SUCCESS);
  // PowerCycle is expected to send RESET_PORT and then the full restore, with nothing in between.
  PowerCycle();
  std::vector<std::string> expected = {"RESET_PORT"};
  std::vector<std::string> restore = R307RestoreTrace(0xB000);
  // Node 26 comes back at its last level.
  std::replace(restore.begin(), restore.end(), SetCur(8, 2, 1, 2, 0), SetCur(8, 2, 1, 2, 0x0780));
  std::replace(restore.begin(), restore.end(), SetCur(8, 2, 2, 2, 0), SetCur(8, 2, 2, 2, 0x0780));
  expected.insert(expected.end(), restore.begin(), restore.end());
  EXPECT_EQ(Trace(), expected);
  EXPECT_EQ(device_->Register(3), 0x003F) << "the reset cleared it, the restore wrote it again";
}

TEST_F(R307Test, OptionByteGivesCapabilityWordAndExtendedFunctions) {
  struct Case {
    uint8_t option;
    ULONG hide;
    ULONG capability;
    ULONG extended;
  };
  // Worked: in 0x4C2B01A5 the top byte 0x4C is 'L', the next 0x2B is '+', and 0x01A5 is 421.
  // Hiding bit 0 turns extended word 0x61 into 0x60.
  const Case cases[] = {
      {0x12, 0, 0x4C2B01A5, 0x61},     // 'L', '+', model 421
      {0x02, 0x01, 0x462B01A5, 0x60},  // 'F', '+'; the user hid bit 0
      {0x10, 0, 0x4C4401A5, 0},        // 'L', 'D'
      {0x03, 0, 0x460001A5, 0},        // what a failed read leaves: 'F' and no second letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // Settings are cleared so the previous case's HideExtendFunction does not carry over.
    usbdrv::ClearSettings();
    if (c.hide) SetSetting(u"HideExtendFunction", c.hide);
    StartR307(true, c.option);
    EXPECT_EQ(Capability(), c.capability);
    EXPECT_EQ(Record().Words[6], c.extended);
    ReleaseFamily();
  }
  // A device that stalls the option read starts with the default byte 3.
  Plug(ksim::usb::R307Profile(true, 0x12));
  bus_->InjectFault(pdo_, {FaultKind::Stall, RequestMatch::Control(0xC3, 0x81)});
  family_ = new (NonPagedPool, USB_ADAPTER_POOL_TAG) CUsbAudioAdapter(nullptr);
  static_cast<IAdapterCommonUsb*>(family_)->AddRef();
  ASSERT_EQ(family_->Init(nullptr, fdo_, &ids_), STATUS_SUCCESS);
  // The stalled read leaves option byte 3, whose capability matches the table's 0x03 case.
  EXPECT_EQ(R307()->GetOptionByte(), 3);
  EXPECT_EQ(Capability(), 0x460001A5u);
}

TEST_F(R307Test, FunctionRecordKeysAndConnectorsFollowTheDevice) {
  StartR307(true);
  DeviceFunctionInfo info = Record();
  // With capture, all twelve record words must match exactly.
  const ULONG expected[12] = {0x43, 255, 48, 48, 48, 48, 0x61, 0, 0, 3, 3, 0xFFFFFFFF};
  EXPECT_TRUE(std::equal(expected, expected + 12, info.Words));
  for (ULONG key : {9u, 10u, 11u, 3u, 0u, 6u, 12u, 13u}) EXPECT_EQ(Functions()->HasFeature(0, key), 1) << key;
  for (ULONG key : {2u, 9u, 0u, 7u, 14u, 6u}) EXPECT_EQ(Functions()->HasSecondFeature(0, key), 1) << key;
  EXPECT_EQ(usbdrv::SettingCount(u"KaraokeSupport"), 1u) << "seeded for a device with capture";
  EXPECT_EQ(usbdrv::SettingCount(u"MagicVoiceSupport"), 1u);
  ASSERT_NE(R307()->Capture(), nullptr);
  ReleaseFamily();

  // Two interfaces: render only, the capture keys off, no S/PDIF input switch, nothing seeded.
  usbdrv::ClearSettings();
  // Set before the render-only start. The keys checked below stay off with this setup.
  SetSetting(u"DisableMicBoost", 1);
  SetSetting(u"DisableSurround", 1);
  StartR307(false);
  info = Record();
  // Word 0 is 1 for the render-only device, against 0x43 with capture.
  EXPECT_EQ(info.Words[0], 1u);
  for (ULONG key : {3u, 0u, 6u, 13u, 9u}) EXPECT_EQ(Functions()->HasFeature(0, key), 0) << key;
  EXPECT_EQ(Functions()->HasSecondFeature(0, 6), 0);
  EXPECT_EQ(R307()->Capture(), nullptr);
  EXPECT_EQ(R307()->Stream(USB_STREAM_CAPTURE), nullptr);
  // Node 53 exists without capture and node 57 does not.
  EXPECT_NE(R307()->Control(53), nullptr);
  EXPECT_EQ(R307()->Control(57), nullptr);
  EXPECT_EQ(usbdrv::SettingCount(u"KaraokeSupport"), 0u);
  // Id 42: group 0 {1,1,33} {5,4,4} {4,8,8}; group 1 the S/PDIF output only.
  std::vector<ULONG> answer(64, 0xEEEEEEEE);
  // The buffer length is passed in bytes: 64 × 4 = 256.
  EXPECT_EQ(CUsbDeviceModel::ConnectorListCallback(PARAMETER_VERB_GET, answer.data(), answer.size() * 4,
                                                   static_cast<CUsbDeviceModel*>(R307())),
            STATUS_SUCCESS);
  // {0, groups, then per group {id, entries, then per entry {index, word 3, word 0}}}.
  const std::vector<ULONG> connectors = {0, 2, 0, 3, 0, 0, 1, 1, 0, 5, 2, 0, 4, 1, 1, 0, 4, 11};
  EXPECT_EQ(std::vector<ULONG>(answer.begin(), answer.begin() + connectors.size()), connectors);
}

TEST_F(R307Test, SpeakerConfigurationWritesRegisterTwoAndReportsTheWrite) {
  // Configuration 6 is matched in the trace's raw form and the others through HidReport(2, ...).
  // Configuration 2 is refused with no traffic.
  const familytest::SpeakerConfigCase cases[] = {
      {6, false, STATUS_SUCCESS, {"CLASS_INTERFACE 21 09 0200 0003 0004 20 04 86 02"}},
      {4, false, STATUS_SUCCESS, {HidReport(2, 0x87E4)}},
      {1, true, STATUS_SUCCESS, {HidReport(2, 0x87FC)}},
      {5, true, STATUS_SUCCESS, {HidReport(2, 0x9E64)}},
      {2, false, STATUS_UNSUCCESSFUL, {}},
  };
  // The lambda restarts the device for each case.
  RunSpeakerConfigs(cases, [this] { StartR307(); });
  // Bits 0-2 keep the shadow's; a refused report is reported, and the shadow stays.
  StartR307();
  // Mask 0x0007 sets the low three bits of the shadow to 3 before the configuration command.
  ASSERT_EQ(R307()->WriteChipRegister(2, 0x0003, 0x0007), STATUS_SUCCESS);
  bus_->ClearTrace();
  ULONG record[1] = {7};
  ASSERT_EQ(Functions()->SendPrivateCommand(10, record), STATUS_SUCCESS);
  // Configuration 7 gives 0x8003: bits 0–2 keep the shadow's 3.
  EXPECT_EQ(Trace(), std::vector<std::string>{HidReport(2, 0x8003)});
  // No count is set on this fault, and every HID SET_REPORT that follows is matched.
  bus_->InjectFault(pdo_, {FaultKind::Stall, RequestMatch::Control(0x21, USB_HID_SET_REPORT)});
  record[0] = 4;
  EXPECT_FALSE(NT_SUCCESS(Functions()->SendPrivateCommand(10, record)));
  // The refused write leaves the shadow at 0x8003.
  EXPECT_EQ(R307()->GetRegister(2).Value, 0x8003);
  // A null record is rejected as an invalid parameter.
  EXPECT_EQ(Functions()->SendPrivateCommand(10, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(R307Test, RegisterWritesMergeWithTheShadow) {
  StartR307();
  // Mask 0 sends nothing; 0xFFFF ignores the shadow; others merge; register 4 does not exist.
  EXPECT_EQ(R307()->WriteChipRegister(1, 0x1234, 0), STATUS_SUCCESS);
  EXPECT_EQ(R307()->WriteChipRegister(1, 0x1200, 0xFFFF), STATUS_SUCCESS);
  EXPECT_EQ(R307()->WriteChipRegister(1, 0x00F0, 0x0030), STATUS_SUCCESS);
  EXPECT_EQ(R307()->WriteChipRegister(4, 0x0001, 0xFFFF), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Trace(), (std::vector<std::string>{HidReport(1, 0x1200), HidReport(1, 0x1230)}));
  EXPECT_EQ(device_->Register(1), 0x1230);
  // Nodes 53 (inverted) and 57 switch register 1 bits 1 and 2.
  bus_->ClearTrace();
  // Node 53 on clears bit 1 (already clear, but it is still sent as 0x1230), node 57 on sets bit 2
  // (0x1234), and node 53 off sets bit 1 (0x1236). A right-only value for node 53 is refused and
  // sends nothing.
  EXPECT_EQ(SetNode(53, 1), STATUS_SUCCESS);
  EXPECT_EQ(SetNode(57, 1), STATUS_SUCCESS);
  EXPECT_EQ(SetNode(53, 0), STATUS_SUCCESS);
  EXPECT_EQ(SetNode(53, std::nullopt, 1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Trace(), (std::vector<std::string>{HidReport(1, 0x1230), HidReport(1, 0x1234), HidReport(1, 0x1236)}));
}

TEST_F(R307Test, LevelsReachTheDeviceAsItsGainWords) {
  StartR307();
  // 0x80000000, the lowest LONG, is the level these steps use for silence.
  const LONG silence = static_cast<LONG>(0x80000000);
  // The steps run in order. The group steps rely on node 4 holding its +12 dB: 12 - 6 + 34.5 =
  // 40.5, and 40.5 / 1.5 = 27 = 0x1B. Node 1 at 0 dB gives (-6 + 34.5) / 1.5 = 19 = 0x13; +12 dB
  // alone gives 46.5 / 1.5 = 31 = 0x1F. On the stepped controls, +4 dB rounds down to 2 steps
  // (0x0100), anything below 0 dB sends 0, and +40 dB stops at 15 steps (0x0780).
  const familytest::NodeStep steps[] = {
      // Node 4 at +12 dB alone: step 31; kind 0, so both channels.
      {"gain +12 dB", 4, Db(12), std::nullopt, STATUS_SUCCESS, {SetCur(9, 2, 1, 2, 0x1F00), SetCur(9, 2, 2, 2, 0x1F00)}},
      // The group at -6 dB moves its members one channel at a time: node 4 sends (6 + 34.5) / 1.5 = 27.
      {"group -6 dB", 8, Db(-6), std::nullopt, STATUS_SUCCESS, {SetCur(9, 2, 1, 2, 0x1B00), SetCur(11, 2, 1, 2, 0x1300)}},
      {"group right -6 dB", 8, std::nullopt, Db(-6), STATUS_SUCCESS, {SetCur(9, 2, 2, 2, 0x1B00), SetCur(11, 2, 2, 2, 0x1300)}},
      // Node 1 (kind 1) at -40 dB plus -6 dB clamps to -34.5 dB: step 0.
      {"line -40 dB", 1, Db(-40), std::nullopt, STATUS_SUCCESS, {SetCur(11, 2, 1, 2, 0x0000)}},
      // An own level of silence mutes too (not the range's lowest gain).
      {"gain silence", 4, silence, std::nullopt, STATUS_SUCCESS, {SetCur(9, 2, 1, 2, 0x8000), SetCur(9, 2, 2, 2, 0x8000)}},
      // A group at silence mutes its members with the class's silence word.
      {"group silence", 8, silence, std::nullopt, STATUS_SUCCESS, {SetCur(9, 2, 1, 2, 0x8000), SetCur(11, 2, 1, 2, 0x8000)}},
      {"no values", 4, std::nullopt, std::nullopt, STATUS_UNSUCCESSFUL, {}},
      // Stepped gain: whole 1.5 dB steps from 0 dB in units of 0x80.
      {"stepped -10 dB", 26, Db(-10), std::nullopt, STATUS_SUCCESS, {SetCur(8, 2, 1, 2, 0), SetCur(8, 2, 2, 2, 0)}},
      {"stepped +22.5 dB", 26, Db(22.5), std::nullopt, STATUS_SUCCESS, {SetCur(8, 2, 1, 2, 0x0780), SetCur(8, 2, 2, 2, 0x0780)}},
      {"stepped +4 dB", 23, Db(4), std::nullopt, STATUS_SUCCESS, {SetCur(15, 2, 1, 2, 0x0100)}},
      {"stepped above range", 31, std::nullopt, Db(40), STATUS_SUCCESS, {SetCur(2, 2, 2, 2, 0x0780)}},
      {"stepped silence", 26, silence, std::nullopt, STATUS_SUCCESS, {SetCur(8, 2, 1, 2, 0xF000), SetCur(8, 2, 2, 2, 0xF000)}},
      // The input selector maps the request to the unit's pin.
      {"input 1", 22, 1, std::nullopt, STATUS_SUCCESS, {SetCur(7, 0, 0, 1, 2)}},
      {"input 7", 22, 7, std::nullopt, STATUS_SUCCESS, {SetCur(7, 0, 0, 1, 3)}},
      {"input 9", 22, 9, std::nullopt, STATUS_SUCCESS, {SetCur(7, 0, 0, 1, 4)}},
      {"input 5 does not exist", 22, 5, std::nullopt, STATUS_UNSUCCESSFUL, {}},
  };
  RunSteps(steps);
  // The refused input 5 leaves the selector at its last good value, 9.
  EXPECT_EQ(R307()->Control(22)->GetValue1(), 9);
  UsbControlDescription d = {};
  ASSERT_EQ(R307()->Control(31)->Describe(&d, sizeof d), STATUS_SUCCESS);
  // Node 31's maximum is +22.5 dB, the same ceiling the stepped steps clamp to; the selector's
  // maximum is 0.
  EXPECT_EQ(d.Reserved1, 1u);
  EXPECT_EQ(d.Maximum, Db(22.5));
  ASSERT_EQ(R307()->Control(22)->Describe(&d, sizeof d), STATUS_SUCCESS);
  EXPECT_EQ(d.Reserved1, 1u);
  EXPECT_EQ(d.Maximum, 0);
}

TEST_F(R307Test, MutesAreCountedAcrossNonPcmOutputAndUserRequests) {
  // NeedMuteLED makes the register 1 indicator reports appear with each mute change.
  SetSetting(u"NeedMuteLED", 1);
  StartR307();
  IDeviceModel* model = DeviceModel();
  // Non-PCM output takes the first reference and mutes. The user's mute then adds one with no
  // traffic, and releasing non-PCM leaves the user's reference holding. Unmuting drops the last
  // one (unmute and indicator 0xB010), an extra release at zero sends nothing, and a close with
  // interface 0 writes only 0x1004.
  const familytest::ActionStep steps[] = {
      // A compressed stream starts: S/PDIF bit, the first mute reference (and its indicator), bit 12 on.
      {"non-PCM on", [&] { return model->SetNonPcmOutput(TRUE, 2); },
       {HidReport(0, 0x0006), SetCur(13, 1, 0, 1, 1), HidReport(1, 0xB030), HidReport(0, 0x1006)}},
      {"user mute", [&] { return SetNode(19, 1); }, {}},
      {"user mute again (unchanged)", [&] { return SetNode(19, 1); }, {}},
      {"non-PCM off", [&] { return model->SetNonPcmOutput(FALSE, 2); }, {HidReport(0, 0x1004), HidReport(0, 0x0004)}},
      {"user unmute", [&] { return SetNode(19, 0); }, {SetCur(13, 1, 0, 1, 0), HidReport(1, 0xB010)}},
      {"an extra release", [&] { return static_cast<CRefMuteControl*>(R307()->Control(19))->Mute(FALSE); }, {}},
      {"interface closed", [&] { return model->SetNonPcmOutput(FALSE, 0); }, {HidReport(0, 0x1004)}},
  };
  RunSteps(steps);
  EXPECT_EQ(static_cast<CRefMuteControl*>(R307()->Control(19))->GetMuteCount(), 0);
  EXPECT_EQ(static_cast<CRefMuteControl*>(R307()->Control(19))->CountLock(), nullptr) << "counted under a fast mutex";

  // A mute the device refuses leaves no reference behind: the next request mutes.
  Fault stall{FaultKind::Stall, RequestMatch::Control(0x21, USB_AUDIO_SET_CUR)};
  stall.match.wIndex = 0x0d00;
  stall.count = 1;
  bus_->InjectFault(pdo_, stall);
  EXPECT_FALSE(NT_SUCCESS(SetNode(19, 1)));
  EXPECT_EQ(static_cast<CRefMuteControl*>(R307()->Control(19))->GetMuteCount(), 0);
  bus_->ClearTrace();
  EXPECT_EQ(SetNode(19, 1), STATUS_SUCCESS);
  EXPECT_EQ(Trace(), (std::vector<std::string>{SetCur(13, 1, 0, 1, 1), HidReport(1, 0xB030)}));
}

TEST_F(R307Test, MuteRequestsOfOtherPartsShareNodeThirteensCount) {
  StartR307();
  UsbControlRef ref = {};
  ASSERT_EQ(Functions()->FindControl(0, 13, &ref), STATUS_SUCCESS);
  IMuteRequest* request = nullptr;
  ASSERT_EQ(ref.Control->QueryInterface(IID_IMuteRequest, reinterpret_cast<PVOID*>(&request)), STATUS_SUCCESS);
  // Node 13's mute request is counted, so it shares a count with the control itself.
  EXPECT_EQ(request->IsCounted(), 1u);
  EXPECT_EQ(request->RequestMute(TRUE), STATUS_SUCCESS);
  EXPECT_EQ(SetNode(13, 1), STATUS_SUCCESS);
  EXPECT_EQ(request->RequestMute(FALSE), STATUS_SUCCESS);
  // Between the request's mute and release, only the first mute reaches the device; the control's
  // own hold keeps the unmute from being sent.
  EXPECT_EQ(Trace(), std::vector<std::string>{SetCur(9, 1, 0, 1, 1)}) << "still muted by the control";
  bus_->ClearTrace();
  EXPECT_EQ(SetNode(13, 0), STATUS_SUCCESS);
  EXPECT_EQ(Trace(), std::vector<std::string>{SetCur(9, 1, 0, 1, 0)}) << "no indicator on this path";
  // Releases the reference QueryInterface returned.
  request->Release();
}

// Device channel of each client channel, per layout.
struct Layout {
  const char* name;
  USHORT channels;
  bool surroundToBack;
  // deviceChannel[c] is the device slot that carries client channel c.
  std::vector<int> deviceChannel;
};

TEST_F(R307Test, RenderReachesTheDeviceInItsSlotLayout) {
  const Layout layouts[] = {
      {"stereo", 2, false, {0, 1}},
      {"quad", 4, false, {0, 1, 4, 5}},
      {"quad to back", 4, true, {0, 1, 6, 7}},
      {"5.1", 6, false, {0, 1, 2, 3, 4, 5}},
      {"5.1 to back", 6, true, {0, 1, 2, 3, 6, 7}},
      {"7.1", 8, false, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Layout& l : layouts) {
    for (ULONG rate : {44100u, 48000u}) {
      SCOPED_TRACE(std::string(l.name) + " " + std::to_string(rate));
      usbdrv::ClearSettings();
      // Set before the start, so the 4- and 6-channel layouts move their surround pair to slots 6
      // and 7.
      if (l.surroundToBack) SetSetting(u"SendSurroundToBackIn6ChannelMode", 1);
      StartR307();
      const WAVEFORMATEX format = ktest::PcmFormat{.channels = l.channels, .rate = rate};
      ASSERT_EQ(OpenFamilyStream(USB_STREAM_RENDER, format), STATUS_SUCCESS);
      ktest::CounterPattern pattern;
      const ksim::usb::OutRecord out = Play(USB_STREAM_RENDER, format, 300, &pattern);
      // The device always receives eight slots, whatever the client's channel count.
      ASSERT_EQ(out.slots.size(), 8u);
      EXPECT_EQ(out.sampleRate, rate);
      // Each slot pair carries its client pair frame by frame; the others stay silent.
      std::vector<int16_t> client;
      const size_t frames = out.slots[0].size();
      for (size_t f = 0; f < frames; ++f) {
        // Rebuilds interleaved client frames from the slots the layout names, so the counter check
        // sees the client's order.
        for (int c = 0; c < l.channels; ++c) client.push_back(static_cast<int16_t>(out.slots[l.deviceChannel[c]][f]));
      }
      ktest::CounterCheckOptions options;
      options.skipLeadingSilence = true;
      const ktest::CounterCheck check = ktest::CheckCounterFrames16(client, pattern, options);
      EXPECT_TRUE(check.ok) << check.Describe();
      // 250 ms of frames at the case's rate.
      EXPECT_GE(check.framesChecked, 250 * rate / 1000);
      // Every slot the layout does not name must hold only zeros.
      for (int d = 0; d < 8; ++d) {
        if (std::find(l.deviceChannel.begin(), l.deviceChannel.end(), d) != l.deviceChannel.end()) continue;
        EXPECT_TRUE(std::all_of(out.slots[d].begin(), out.slots[d].end(), [](int32_t v) { return v == 0; }))
            << "device channel " << d;
      }
      // 16-byte frames: 44.1 kHz packets of 44 frames with 45 in the tenth.
      const std::vector<uint32_t> packets(out.packetLengths.begin(), out.packetLengths.begin() + 10);
      if (rate == 44100) {
        EXPECT_EQ(packets, (std::vector<uint32_t>{704, 704, 704, 704, 704, 704, 704, 704, 704, 720}));
      } else {
        EXPECT_EQ(packets, std::vector<uint32_t>(10, 768));
      }
      ReleaseFamily();
    }
  }
}

TEST_F(R307Test, TheSecondSourceOwnsTheRingInItsOwnLayoutWhileOpen) {
  StartR307();
  const WAVEFORMATEX stereo = ktest::PcmFormat{.channels = 2, .rate = 48000};
  const WAVEFORMATEX surround = ktest::PcmFormat{.channels = 8, .rate = 48000};
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_RENDER, stereo), STATUS_SUCCESS);
  // The 8-channel second render is opened while the main stereo stream is still open.
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_SECOND_RENDER, surround), STATUS_SUCCESS);
  ktest::CounterPattern pattern;
  ksim::usb::OutRecord out = Play(USB_STREAM_SECOND_RENDER, surround, 200, &pattern);
  ktest::CounterCheckOptions options;
  options.skipLeadingSilence = true;
  ktest::CounterCheck check = ktest::CheckCounterFrames16(pipetest::Received16(out), pattern, options);
  EXPECT_TRUE(check.ok) << check.Describe();
  EXPECT_GE(check.framesChecked, 150u * 48);
  // Closed, it hands the ring back: the main stream's pairs land in slot 0 only.
  ASSERT_EQ(FamilyStream(USB_STREAM_SECOND_RENDER)->Close(), STATUS_SUCCESS);
  // The out record is cleared so the second check sees only the main stream's packets.
  device_->ClearOut(0x01);
  out = Play(USB_STREAM_RENDER, stereo, 200, &pattern);
  std::vector<int16_t> front;
  // The main stream's pair is read from slots 0 and 1; slots 2–7 must stay silent.
  for (size_t f = 0; f < out.slots[0].size(); ++f) {
    front.push_back(static_cast<int16_t>(out.slots[0][f]));
    front.push_back(static_cast<int16_t>(out.slots[1][f]));
  }
  check = ktest::CheckCounterFrames16(front, pattern, options);
  EXPECT_TRUE(check.ok) << check.Describe();
  EXPECT_GE(check.framesChecked, 150u * 48);
  for (int d = 2; d < 8; ++d) {
    EXPECT_TRUE(std::all_of(out.slots[d].begin(), out.slots[d].end(), [](int32_t v) { return v == 0; })) << d;
  }
}

TEST_F(R307Test, ACompressedStreamMutesTheAnalogueOutputsWhileItPlays) {
  StartR307();
  WAVEFORMATEX bitstream = ktest::PcmFormat{.channels = 2, .rate = 48000};
  bitstream.wFormatTag = 0x0092;  // AC-3 over S/PDIF
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_RENDER, bitstream), STATUS_SUCCESS);
  CUsbStream* s = FamilyStream(USB_STREAM_RENDER);
  ASSERT_EQ(s->Start(), STATUS_SUCCESS);
  const std::vector<std::string> start = Trace();
  // Contiguous run: S/PDIF bit, node 19's mute reference, then the report with bit 12 set.
  const std::vector<std::string> expected = {HidReport(0, 0x0006), SetCur(13, 1, 0, 1, 1), HidReport(0, 0x1006)};
  EXPECT_NE(std::search(start.begin(), start.end(), expected.begin(), expected.end()), start.end());
  EXPECT_TRUE(R307()->GetNonPcmState());
  ASSERT_EQ(s->Stop(), STATUS_SUCCESS);
  ASSERT_EQ(s->Close(), STATUS_SUCCESS);
  // A PCM stream after it takes the mute reference back.
  bus_->ClearTrace();
  // The reopened PCM stream is started through the same CUsbStream pointer as before, and its
  // start releases the mute reference.
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_RENDER, ktest::PcmFormat{.channels = 2, .rate = 48000}), STATUS_SUCCESS);
  ASSERT_EQ(s->Start(), STATUS_SUCCESS);
  const std::vector<std::string> pcm = Trace();
  EXPECT_NE(std::find(pcm.begin(), pcm.end(), SetCur(13, 1, 0, 1, 0)), pcm.end());
  EXPECT_FALSE(R307()->GetNonPcmState());
  EXPECT_EQ(static_cast<CRefMuteControl*>(R307()->Control(19))->GetMuteCount(), 0);
  s->Stop();
}

TEST_F(R307Test, RenderFormatsOutsideTheFamilyAreRefusedOrCorrected) {
  StartR307();
  WAVEFORMATEX mono = ktest::PcmFormat{.channels = 1, .rate = 48000};
  // Mono is refused unless correction is allowed. Correction rewrites it to stereo: 48000 × 2
  // channels × 2 bytes = 192000 bytes per second.
  EXPECT_EQ(R307()->Render()->CheckFormat(&mono, USB_STREAM_RENDER, FALSE), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(R307()->Render()->CheckFormat(&mono, USB_STREAM_RENDER, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(mono.nChannels, 2);
  EXPECT_EQ(mono.nSamplesPerSec, 48000u);
  EXPECT_EQ(mono.nAvgBytesPerSec, 192000u);
  WAVEFORMATEX zero = ktest::PcmFormat{.channels = 2, .rate = 0};
  EXPECT_EQ(R307()->Render()->ApplyFormat(&zero), STATUS_UNSUCCESSFUL);
  // 96 kHz is outside the family's rates, so the open fails.
  EXPECT_EQ(OpenFamilyStream(USB_STREAM_RENDER, ktest::PcmFormat{.channels = 2, .rate = 96000}), STATUS_UNSUCCESSFUL);
}

// Records how often the host's format callback runs and the last rate it got. The fields are
// atomic, since the test reads them from its own thread.
struct FormatSeen {
  std::atomic<int> calls{0};
  std::atomic<ULONG> rate{0};
  static VOID Routine(PVOID context, PWAVEFORMATEX format) {
    auto* self = static_cast<FormatSeen*>(context);
    self->rate = format->nSamplesPerSec;
    ++self->calls;
  }
};

TEST_F(R307Test, SpdifInputRateChangesRestartCaptureThroughTheWorkerAndTheHost) {
  StartR307();
  device_->SetInSource(0x82, ksim::usb::MakeCounterSource(0));
  FormatSeen seen;
  UsbStreamCallback callback = {FormatSeen::Routine, &seen};
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 48000}, &callback), STATUS_SUCCESS);
  CUsbStream* s = FamilyStream(USB_STREAM_CAPTURE);
  CCapturePipeR307* pipe = R307()->Capture();
  // The input's source switches to 44.1 kHz: the packets shrink to 176 and 180 bytes.
  device_->SetInRateOverride(0x82, 44100);
  std::atomic<int> completedAtChange{-1};
  struct Tap {
    ksim::usb::Bus* bus;
    PDEVICE_OBJECT pdo;
    std::atomic<int>* completed;
  } tap{bus_.get(), pdo_, &completedAtChange};
  // When the pipe moves to PipeStateChangeRequest, the listener counts the isochronous transfers
  // that had completed successfully by then.
  pipe->SetStateListener(
      [](PVOID context, LONG, LONG to) {
        auto* t = static_cast<Tap*>(context);
        if (to != PipeStateChangeRequest) return;
        int n = 0;
        for (const auto& e : t->bus->Trace(t->pdo)) {
          if (e.urbFunction == URB_FUNCTION_ISOCH_TRANSFER && e.completed && NT_SUCCESS(e.status)) ++n;
        }
        *t->completed = n;
      },
      &tap);
  bus_->ClearTrace();
  ASSERT_EQ(s->Start(), STATUS_SUCCESS);
  ULONG offset = 0;
  std::vector<int16_t> captured;
  Drain(100, offset, captured);
  // The listener is removed before tap leaves scope.
  pipe->SetStateListener(nullptr, nullptr);
  // The second transfer that disagrees with the rate makes the change; the worker re-applies and tells the host.
  EXPECT_EQ(completedAtChange.load(), 2);
  EXPECT_EQ(seen.calls.load(), 1);
  EXPECT_EQ(seen.rate.load(), 44100u);
  EXPECT_EQ(pipe->GetRateChanges(), 1u);

  // The host restarts its stream: the endpoint is asked for 44.1 kHz and the data flows on.
  ASSERT_EQ(s->Stop(), STATUS_SUCCESS);
  bus_->ClearTrace();
  ASSERT_EQ(s->Start(), STATUS_SUCCESS);
  const std::vector<std::string> restart = Trace();
  // The endpoint's 3-byte little-endian frequency 44 ac 00 is 0x00AC44 = 44100.
  EXPECT_NE(std::find(restart.begin(), restart.end(), "CLASS_ENDPOINT 22 01 0100 0082 0003 44 ac 00"), restart.end());
  // Worked: 441 frames × 4 bytes = 1764 bytes per 10 ms.
  EXPECT_EQ(pipe->GetActiveParameters().BytesPer10Ms, 1764u);
  offset = 0;
  captured.clear();
  Drain(300, offset, captured);
  const ktest::CounterCheckOptions options = familytest::StreamCheckOptions();
  const ktest::CounterCheck check = ktest::CheckCounterFrames16(captured, ktest::CounterPattern{}, options);
  EXPECT_TRUE(check.ok) << check.Describe();
  // 250 × 441 / 10 = 11025 frames, which is 250 ms at 44.1 kHz.
  EXPECT_GE(check.framesChecked, 250u * 441 / 10);
  EXPECT_EQ(seen.calls.load(), 1) << "a steady rate changes nothing";

  // Back to 48 kHz.
  device_->SetInRateOverride(0x82, 48000);
  Drain(100, offset, captured);
  EXPECT_EQ(seen.calls.load(), 2);
  EXPECT_EQ(seen.rate.load(), 48000u);
  s->Stop();
}

TEST_F(R307Test, PlaysAndRecordsAtOnceThroughTheBus) {
  StartR307();
  // The capture counter starts at 100; the pattern below sets firstFrame to match.
  device_->SetInSource(0x82, ksim::usb::MakeCounterSource(100));
  const WAVEFORMATEX render = ktest::PcmFormat{.channels = 6, .rate = 48000};
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_RENDER, render), STATUS_SUCCESS);
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 48000}), STATUS_SUCCESS);
  CUsbStream* play = FamilyStream(USB_STREAM_RENDER);
  CUsbStream* record = FamilyStream(USB_STREAM_CAPTURE);
  ASSERT_EQ(play->Start(), STATUS_SUCCESS);
  ASSERT_EQ(record->Start(), STATUS_SUCCESS);
  pipetest::RenderFeeder feed(play, render);
  // 960 frames is 20 ms at 48 kHz.
  feed.Prefill(960);
  ULONG offset = 0;
  std::vector<int16_t> captured;
  // Twenty rounds, each feeding 18 and draining 2, keep render and capture running together.
  for (int t = 0; t < 400; t += 20) {
    feed.Run(18);
    Drain(2, offset, captured);
  }
  play->Stop();
  record->Stop();
  const ksim::usb::OutRecord out = device_->Out(0x01);
  std::vector<int16_t> client;
  for (size_t f = 0; f < out.slots[0].size(); ++f) {
    // Slots 0–5 carry the 5.1 client channels in order, as in the 5.1 layout above.
    for (int d : {0, 1, 2, 3, 4, 5}) client.push_back(static_cast<int16_t>(out.slots[d][f]));
  }
  ktest::CounterCheckOptions skip;
  skip.skipLeadingSilence = true;
  const ktest::CounterCheck played = ktest::CheckCounterFrames16(client, feed.Pattern(), skip);
  EXPECT_TRUE(played.ok) << played.Describe();
  EXPECT_GE(played.framesChecked, 350u * 48);
  ktest::CounterPattern source;
  source.firstFrame = 100;
  // The default options do not skip leading silence, so capture must be counting from its first
  // sample.
  const ktest::CounterCheck recorded = ktest::CheckCounterFrames16(captured, source);
  EXPECT_TRUE(recorded.ok) << recorded.Describe();
  EXPECT_GE(recorded.framesChecked, 350u * 48);
}

}  // namespace
