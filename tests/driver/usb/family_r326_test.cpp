// Chip family R326 on its simulated device: the start-up on the wire, the
// variant register's model, record and controls, the volume curves and
// level words, the counted mute with non-PCM output and the indicator, the
// microphone widened to stereo, the drift correction of the echo path, and
// the echo reference's render data beside the microphone in the shadow ring.
#include <functional>

#include "driver/usb/families/device_model_r326.h"
#include "driver/usb/families/r326_control_kinds.h"
#include "driver/usb/families/r326_volume_tables.h"
#include "tests/driver/usb/family_rig.h"

namespace {

using familytest::SetCur;
using ksim::usb::Fault;
using ksim::usb::FaultKind;
using ksim::usb::RequestMatch;
using usbdrv::Db;
using usbdrv::SetSetting;
using usbdrv::kSilence;

// R326 uses the 9112 request form.
constexpr auto ByteRead = familytest::Read9112;
constexpr auto ByteWrite = familytest::Write9112;

class R326Test : public familytest::FamilyTest {
 protected:
  CDeviceModelR326* R326() { return static_cast<CDeviceModelR326*>(static_cast<CUsbDeviceModel*>(DeviceModel())); }
  CUsbStream* FamilyStream(ULONG index) override { return family_ && DeviceModel() ? R326()->Stream(index) : nullptr; }
  void StartR326(uint8_t variant = 0x18, bool capture = true) {
    ASSERT_EQ(StartFamily(ksim::usb::R326Profile(variant, capture)), STATUS_SUCCESS);
    bus_->ClearTrace();
  }
};

// The register restore, then every control newest first.
// Node 53 keeps its bit in register 27: it has nothing of its own to send.
std::vector<std::string> R326RestoreTrace(bool micOut, uint16_t node26) {
  std::vector<std::string> t = {ByteWrite(4, 0), ByteWrite(5, 0), ByteWrite(6, 0), ByteWrite(7, 0),
                                ByteWrite(12, 0x98), ByteWrite(27, 0x20)};
  const std::vector<std::string> controls = {
      SetCur(8, 0, 0, 1, 1),        // node 22: the one input pin
      SetCur(10, 2, 0, 2, node26),  // node 26
      SetCur(10, 7, 0, 1, 0),       // node 14, automatic gain control
  };
  t.insert(t.end(), controls.begin(), controls.end());
  if (micOut) {
    t.push_back(SetCur(13, 1, 0, 1, 0));  // node 13
    t.push_back(SetCur(13, 2, 0, 2, 0));  // node 4
  }
  t.push_back(SetCur(9, 1, 0, 1, 0));           // node 19
  t.push_back(SetCur(9, 2, 1, 2, 0xFFF0));      // node 8
  t.push_back(SetCur(9, 2, 2, 2, 0xFFF0));
  return t;
}

TEST_F(R326Test, StartDeviceSendsTheByteExactInitialisation) {
  struct Case {
    const char* name;
    uint8_t variant;
    bool capture;
    familytest::SettingList settings;
    std::vector<std::string> family;  // between the register reads and the restore
    std::vector<uint8_t> indicator;   // registers 4-7 as restored
    uint16_t node26;
  };
  const Case cases[] = {
      {"plain", 0x18, true, {}, {}, {0, 0, 0, 0}, 0},
      {"render only, no microphone output", 0x08, false, {}, {}, {0, 0, 0, 0}, 0},
      // The indicator shows the stored master mute at once, registers 4 to 7 in order.
      {"mute indicator, muted", 0x18, true, {{u"NeedMuteLED", 1}, {u"MasterMute", 1}},
       {ByteWrite(4, 0), ByteWrite(5, 1), ByteWrite(6, 1), ByteWrite(7, 0)}, {0, 1, 1, 0}, 0},
      {"inverted indicator, not muted", 0x18, true, {{u"ReverseMuteLED", 1}},
       {ByteWrite(4, 0), ByteWrite(5, 1), ByteWrite(6, 1), ByteWrite(7, 0)}, {0, 1, 1, 0}, 0},
      {"GPIO 0 high", 0x18, true, {{u"SetGPIO0ToHighWhenDriverInit", 1}}, {ByteWrite(5, 1), ByteWrite(6, 1)},
       {0, 1, 1, 0}, 0},
      // With the echo canceller the microphone keeps the fixed gain: 22.5 dB is 15 steps of 0x180.
      {"echo cancellation", 0x18, true, {{u"AecSupport", 1}}, {}, {0, 0, 0, 0}, 0x1680},
      {"echo cancellation, 10 dB fixed gain", 0x18, true, {{u"AecSupport", 1}, {u"AecMicFixGain", 0xA0000}}, {},
       {0, 0, 0, 0}, 0x0900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseSettings(c.settings);
    ASSERT_EQ(StartFamily(ksim::usb::R326Profile(c.variant, c.capture)), STATUS_SUCCESS);
    std::vector<std::string> expected = {ByteRead(26), ByteRead(16), ByteRead(17), ByteRead(18), ByteRead(19)};
    expected.insert(expected.end(), c.family.begin(), c.family.end());
    std::vector<std::string> restore = R326RestoreTrace((c.variant & 0x10) != 0, c.node26);
    for (int r = 0; r < 4; ++r) restore[r] = ByteWrite(static_cast<uint8_t>(4 + r), c.indicator[r]);
    expected.insert(expected.end(), restore.begin(), restore.end());
    EXPECT_EQ(ModelTrace(ByteRead(26)), expected);
    EXPECT_EQ(device_->Register(12), 0x98) << "restored over the device's power-on value";
    EXPECT_EQ(R326()->GetRegister(16).Value, 0x31) << "read from the device";
    ReleaseFamily();
  }
}

TEST_F(R326Test, PowerUpResetsThePortThenRestoresRegistersAndControls) {
  StartR326();
  ASSERT_EQ(SetNode(26, Db(12)), STATUS_SUCCESS);
  PowerCycle();
  std::vector<std::string> expected = {"RESET_PORT"};
  const std::vector<std::string> restore = R326RestoreTrace(true, 0x0C00);
  expected.insert(expected.end(), restore.begin(), restore.end());
  EXPECT_EQ(Trace(), expected);
  EXPECT_EQ(device_->Register(27), 0x20);
}

TEST_F(R326Test, VariantRegisterGivesModelRecordAndControls) {
  struct Case {
    const char* name;
    uint8_t variant;
    familytest::SettingList settings;
    bool makerDevice;
    ULONG flags;     // record word 0
    ULONG word1;
    ULONG model;     // capability word
    ULONG extended;  // record word 6
    bool micOut;     // nodes 4 and 13
    bool echo;       // the render pipe keeps an echo reference, the capture pipe reads it
  };
  const Case cases[] = {
      {"echo capable, microphone output", 0x18, {}, false, 0x403, 0xFC, 469, 0, true, false},
      {"echo on", 0x18, {{u"AecSupport", 1}}, false, 0x407, 0xFC, 469, 0, true, true},
      {"473 without microphone output", 0x06, {}, false, 0x3, 0x800000FF, 473, 8, false, false},
      {"473 with microphone output", 0x16, {}, false, 0x3, 0xFC, 473, 8, true, false},
      {"461", 0x04, {}, false, 0x3, 0xFC, 461, 0, false, false},
      {"493", 0x00, {{u"AecSupport", 1}}, false, 0x3, 0xFC, 493, 0, false, false},
      {"the maker's device", 0x18, {}, true, 0x1403, 0xFC, 469, 0x780, true, false},
      {"the maker's device, hidden functions", 0x18, {{u"HideExtendFunction", 0x180}}, true, 0x1403, 0xFC, 469, 0x600,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseSettings(c.settings);
    ksim::usb::DeviceProfile profile = ksim::usb::R326Profile(c.variant);
    if (c.makerDevice) profile.device = ksim::usb::DeviceDescriptor(0x3A5F, 0x4C17, 0x0100, false);
    ASSERT_EQ(StartFamily(profile), STATUS_SUCCESS);
    const DeviceFunctionInfo info = Record();
    EXPECT_EQ(info.Words[0], c.flags);
    EXPECT_EQ(info.Words[1], c.word1);
    EXPECT_EQ(info.Words[6], c.extended);
    EXPECT_EQ(Capability(), c.model);
    EXPECT_EQ(R326()->Control(4) != nullptr, c.micOut);
    EXPECT_EQ(R326()->Control(13) != nullptr, c.micOut);
    EXPECT_EQ(Functions()->HasSecondFeature(0, 2), c.micOut ? 1 : 0);
    EXPECT_EQ(R326()->Render()->HasEchoReference(), c.echo);
    EXPECT_EQ(R326()->Capture()->HasStreamProcessor(), c.echo);
    ReleaseFamily();
  }
}

TEST_F(R326Test, ARegisterReadTheDeviceRefusesIsReportedNotGuessed) {
  // The variant read stalls: the start goes on with the shadow's 0x0D (469, echo capable, no microphone output).
  Plug(ksim::usb::R326Profile(0x10));
  Fault stall{FaultKind::Stall, RequestMatch::Control(0xC3, 0x00)};
  stall.match.wValue = 26;
  bus_->InjectFault(pdo_, stall);
  family_ = new (NonPagedPool, USB_ADAPTER_POOL_TAG) CUsbAudioAdapter(nullptr);
  static_cast<IAdapterCommonUsb*>(family_)->AddRef();
  ASSERT_EQ(family_->Init(nullptr, fdo_, &ids_), STATUS_SUCCESS);
  EXPECT_EQ(Capability(), 469u);
  EXPECT_EQ(R326()->Control(4), nullptr);
  EXPECT_EQ(R326()->GetRegister(26).Flags & CHIP_REGISTER_STALE, CHIP_REGISTER_STALE) << "no value was taken";
  // A masked write needs the register's value first: when that read fails nothing is written.
  Fault readNine{FaultKind::Stall, RequestMatch::Control(0xC3, 0x00)};
  readNine.match.wValue = 9;
  bus_->InjectFault(pdo_, readNine);
  bus_->ClearTrace();
  EXPECT_FALSE(NT_SUCCESS(R326()->WriteChipRegister(9, 0x01, 0x01)));
  const std::vector<std::string> wire = Trace();
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(wire.front(), ByteRead(9));
  EXPECT_EQ(std::count_if(wire.begin(), wire.end(), [](const std::string& l) { return l.rfind("VENDOR_OTHER 43", 0) == 0; }),
            0);
  UCHAR value = 0x5A;
  EXPECT_FALSE(NT_SUCCESS(R326()->ReadChipRegister(9, &value)));
  EXPECT_EQ(value, 0x5A);
}

TEST_F(R326Test, KeysConnectorsAndSettingsFollowTheDevice) {
  StartR326();
  const DeviceFunctionInfo info = Record();
  const ULONG expected[12] = {0x403, 0xFC, 48, 48, 48, 48, 0, 0, 0, 3, 3, 0xFFFFFFFF};
  EXPECT_TRUE(std::equal(expected, expected + 12, info.Words));
  for (ULONG key : {12u, 3u}) EXPECT_EQ(Functions()->HasFeature(0, key), 1) << key;
  for (ULONG key : {2u, 9u, 6u}) EXPECT_EQ(Functions()->HasSecondFeature(0, key), 1) << key;
  EXPECT_EQ(usbdrv::SettingCount(u"KaraokeSupport"), 1u) << "seeded for a device with capture";
  std::vector<ULONG> answer(64, 0xEEEEEEEE);
  ASSERT_EQ(CUsbDeviceModel::ConnectorListCallback(PARAMETER_VERB_GET, answer.data(), answer.size() * 4,
                                                   static_cast<CUsbDeviceModel*>(R326())),
            STATUS_SUCCESS);
  // {0, groups, then per group {id, entries, then per entry {index, word 3, word 0}}}.
  const std::vector<ULONG> connectors = {0, 2, 0, 2, 0, 0, 1, 1, 0, 3, 1, 1, 0, 4, 11};
  EXPECT_EQ(std::vector<ULONG>(answer.begin(), answer.begin() + connectors.size()), connectors);
  ReleaseFamily();

  // Render only, the S/PDIF output and the microphone boost switched off.
  usbdrv::ClearSettings();
  SetSetting(u"DisableSpdifOut", 1);
  SetSetting(u"DisableMicBoost", 1);
  StartR326(0x18, false);
  EXPECT_EQ(Record().Words[0], 0x401u);
  EXPECT_EQ(Functions()->HasFeature(0, 3), 0);
  EXPECT_EQ(Functions()->HasFeature(0, 12), 0);
  EXPECT_EQ(Functions()->HasSecondFeature(0, 6), 0);
  EXPECT_EQ(R326()->Control(53), nullptr);
  EXPECT_EQ(R326()->Capture(), nullptr);
  EXPECT_EQ(R326()->Stream(USB_STREAM_CAPTURE), nullptr);
  EXPECT_NE(R326()->Stream(USB_STREAM_SECOND_RENDER), nullptr);
  EXPECT_EQ(usbdrv::SettingCount(u"KaraokeSupport"), 0u);
}

TEST_F(R326Test, VolumeCurvesFollowTheChipTables) {
  struct Row {
    double db;
    USHORT table;
    USHORT model9152;
  };
  // Table rows are 0.75 dB apart from -1 - 192 (row 1) down; 9152 loses 115 a whole dB.
  const Row rows[] = {
      {0, 0xFFF0, 0xFFF0},
      {3, 0xFFF0, 0xFFF0},                                                  // gains are not attenuations
      {-0.25, static_cast<USHORT>(-193), 0xFFF0 - 115},                     // 25 is row 1's threshold
      {-0.5, static_cast<USHORT>(-1 - 192 * 2), 0xFFF0 - 115},
      {-1, static_cast<USHORT>(-1 - 192 * 4), 0xFFF0 - 115},                // 100 falls under row 4's 1.01 dB
      {-10, static_cast<USHORT>(-1 - 192 * 25), 0xFFF0 - 115 * 10},         // 1000 under row 25's 10.20 dB
      {-46.5, static_cast<USHORT>(-7105), 0xFFF0 - 115 * 47},               // 4650: the last row
      {-62, static_cast<USHORT>(-7105), 0xFFF0 - 115 * 62},
      {-63, static_cast<USHORT>(-7105), 0xE3A0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.db);
    EXPECT_EQ(R326TableLevelWord(Db(r.db)), r.table);
    EXPECT_EQ(R326Level9152Word(Db(r.db)), r.model9152);
  }
  // The fixed microphone gain in whole 1.5 dB steps of 0x180, 0 .. 22.5 dB.
  EXPECT_EQ(R326FixedMicGainWord(kSilence), 0xF000);
  EXPECT_EQ(R326FixedMicGainWord(Db(-6)), 0);
  EXPECT_EQ(R326FixedMicGainWord(Db(2.9)), 0x180);
  EXPECT_EQ(R326FixedMicGainWord(Db(30)), 0x1680);
}

TEST_F(R326Test, LevelsReachTheDeviceAsItsWords) {
  StartR326();
  const familytest::NodeValueStep steps[] = {
      {"master -0.25 dB", 8, Db(-0.25), std::nullopt, STATUS_SUCCESS, {SetCur(9, 2, 1, 2, 0xFF3F)}, Db(-0.25)},
      {"master right below range", 8, std::nullopt, Db(-50), STATUS_SUCCESS, {SetCur(9, 2, 2, 2, 0xE43F)}, Db(-46.5)},
      {"master silence", 8, kSilence, kSilence, STATUS_SUCCESS, {SetCur(9, 2, 1, 2, 0x8000), SetCur(9, 2, 2, 2, 0x8000)},
       kSilence},
      {"master no values", 8, std::nullopt, std::nullopt, STATUS_UNSUCCESSFUL, {}, 0},
      // Microphone output: (level >> 8) + 0x2280, -34.5 .. +12 dB.
      {"mic out +12 dB", 4, Db(12), std::nullopt, STATUS_SUCCESS, {SetCur(13, 2, 0, 2, 0x2E80)}, Db(12)},
      {"mic out below range", 4, Db(-40), std::nullopt, STATUS_SUCCESS, {SetCur(13, 2, 0, 2, 0x0000)}, Db(-34.5)},
      {"mic out -6 dB", 4, Db(-6), std::nullopt, STATUS_SUCCESS, {SetCur(13, 2, 0, 2, 0x1C80)}, Db(-6)},
      // Microphone: an 8.8 level, nothing below 0 dB.
      {"mic +22.5 dB", 26, Db(22.5), std::nullopt, STATUS_SUCCESS, {SetCur(10, 2, 0, 2, 0x1680)}, Db(22.5)},
      {"mic -10 dB", 26, Db(-10), std::nullopt, STATUS_SUCCESS, {SetCur(10, 2, 0, 2, 0)}, Db(-10)},
      {"mic silence", 26, kSilence, std::nullopt, STATUS_SUCCESS, {SetCur(10, 2, 0, 2, 0)}, kSilence},
      {"automatic gain control", 14, 1, std::nullopt, STATUS_SUCCESS, {SetCur(10, 7, 0, 1, 1)}, 1},
      // The selector keeps 4, 8 and 9, makes 4 of the rest of 1..11, and always selects pin 1.
      {"input 5 becomes 4", 22, 5, std::nullopt, STATUS_SUCCESS, {SetCur(8, 0, 0, 1, 1)}, 4},
      {"input 9", 22, 9, std::nullopt, STATUS_SUCCESS, {SetCur(8, 0, 0, 1, 1)}, 9},
      {"input 12 does not exist", 22, 12, std::nullopt, STATUS_UNSUCCESSFUL, {}, 12},
      {"input 0 does not exist", 22, 0, std::nullopt, STATUS_UNSUCCESSFUL, {}, 0},
      // The S/PDIF output switch is register 27 bit 6.
      {"S/PDIF output on", 53, 1, std::nullopt, STATUS_SUCCESS, {ByteWrite(27, 0x60)}, 1},
      {"S/PDIF output off", 53, 0, std::nullopt, STATUS_SUCCESS, {ByteWrite(27, 0x20)}, 0},
      // Any value: bit 0 of its low byte is the switch.
      {"S/PDIF output 0xFF is on", 53, 0xFF, std::nullopt, STATUS_SUCCESS, {ByteWrite(27, 0x60)}, 0xFF},
      {"S/PDIF output 2 is off", 53, 2, std::nullopt, STATUS_SUCCESS, {ByteWrite(27, 0x20)}, 2},
      {"S/PDIF output -1 is on", 53, -1, std::nullopt, STATUS_SUCCESS, {ByteWrite(27, 0x60)}, -1},
  };
  RunSteps(steps);
  EXPECT_EQ(R326()->Control(22)->GetValue1(), 9);
  EXPECT_EQ(R326()->Control(8)->GetValue2(), kSilence);
}

TEST_F(R326Test, Model9152UsesItsOwnCurves) {
  ksim::usb::DeviceProfile profile = ksim::usb::R326Profile(0x18);
  profile.strings[80] = u"9152 USB Headset";
  ASSERT_EQ(StartFamily(profile), STATUS_SUCCESS);
  EXPECT_EQ(family_->GetChipFamily(), UsbChipFamilyR326);
  EXPECT_EQ(Capability(), 469u) << "register 26 names the model once the curves are chosen";
  bus_->ClearTrace();
  // The master level clamps at -63 dB, 0xE3A0; the microphone output is a plain 8.8 level up to +22.5 dB.
  LONG level = Db(-70);
  ASSERT_EQ(R326()->Control(8)->SetValues(&level, nullptr, 8), STATUS_SUCCESS);
  EXPECT_EQ(level, Db(-63));
  level = Db(30);
  ASSERT_EQ(R326()->Control(4)->SetValues(&level, nullptr, 4), STATUS_SUCCESS);
  EXPECT_EQ(level, Db(22.5));
  EXPECT_EQ(Trace(), (std::vector<std::string>{SetCur(9, 2, 1, 2, 0xE3A0), SetCur(13, 2, 0, 2, 0x1680)}));
}

TEST_F(R326Test, MutesAreCountedAcrossNonPcmOutputAndTheIndicator) {
  SetSetting(u"NeedMuteLED", 1);
  StartR326();
  IDeviceModel* model = DeviceModel();
  const std::vector<std::string> lit = {ByteWrite(4, 0), ByteWrite(5, 1), ByteWrite(6, 1), ByteWrite(7, 0)};
  const std::vector<std::string> dark = {ByteWrite(4, 0), ByteWrite(5, 0), ByteWrite(6, 1), ByteWrite(7, 0)};
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b, std::vector<std::string> c) {
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
  };
  const familytest::ActionStep steps[] = {
      // A compressed stream: register 12 bit 2, register 27 bit 1, the first mute reference with its indicator, bit 4.
      {"non-PCM on", [&] { return model->SetNonPcmOutput(TRUE, 2); },
       join({ByteWrite(12, 0x9C), ByteWrite(27, 0x22), SetCur(9, 1, 0, 1, 1)}, lit, {ByteWrite(27, 0x32)})},
      {"user mute", [&] { return SetNode(19, 1); }, {}},
      {"non-PCM off", [&] { return model->SetNonPcmOutput(FALSE, 2); },
       {ByteWrite(12, 0x98), ByteWrite(27, 0x30), ByteWrite(27, 0x20)}},
      {"user unmute", [&] { return SetNode(19, 0); }, join({SetCur(9, 1, 0, 1, 0)}, dark, {})},
      {"interface closed", [&] { return model->SetNonPcmOutput(FALSE, 0); }, {ByteWrite(27, 0x30)}},
  };
  RunSteps(steps);
  EXPECT_EQ(static_cast<CRefMuteControl*>(R326()->Control(19))->GetMuteCount(), 0);

  // A refused register 27 write ends the switch: no mute reference, the state stays off.
  Fault stall{FaultKind::Stall, RequestMatch::Control(0x43, 0x08)};
  stall.match.wValue = 27;
  bus_->InjectFault(pdo_, stall);
  EXPECT_FALSE(NT_SUCCESS(model->SetNonPcmOutput(TRUE, 2)));
  EXPECT_FALSE(R326()->GetNonPcmState());
  EXPECT_EQ(static_cast<CRefMuteControl*>(R326()->Control(19))->GetMuteCount(), 0);
  EXPECT_EQ(R326()->WriteChipRegister(29, 0, 0xFF), STATUS_UNSUCCESSFUL) << "29 registers";
}

TEST(R326DriftCorrectionTest, KeepsEveryTransferAtTenMillisecondsOf48kHz) {
  struct Case {
    const char* name;
    std::vector<ULONG> monoBytes;
    std::vector<LONG> adjust;
  };
  const std::vector<ULONG> nominal(10, 96);
  auto with = [&](std::initializer_list<std::pair<int, ULONG>> changes) {
    std::vector<ULONG> v = nominal;
    for (auto [i, n] : changes) v[i] = n;
    return v;
  };
  const Case cases[] = {
      {"nominal", nominal, std::vector<LONG>(10, 0)},
      // 1916: one frame short; the first packet under 96 bytes repeats its last sample.
      {"1916", with({{3, 94}}), {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"1916, first short packet in order", with({{1, 94}, {5, 94}, {9, 98}}), {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"1912", with({{2, 94}, {7, 94}}), {0, 0, 1, 0, 0, 0, 0, 1, 0, 0}},
      // 4 and 8: one and two frames over; the first packets over 96 bytes lose one.
      {"4", with({{6, 98}}), {0, 0, 0, 0, 0, 0, -1, 0, 0, 0}},
      {"8", with({{0, 98}, {9, 98}}), {-1, 0, 0, 0, 0, 0, 0, 0, 0, -1}},
      // 960: half a transfer (packets lost); left alone. Empty packets are never extended.
      {"960", {96, 96, 96, 96, 96, 0, 0, 0, 0, 0}, std::vector<LONG>(10, 0)},
      {"1916 with an empty packet first", {0, 94, 96, 96, 96, 96, 96, 96, 96, 96, 96}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"44.1 kHz: 1764 is not near a boundary", {88, 88, 88, 88, 88, 88, 88, 88, 88, 90}, std::vector<LONG>(10, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LONG> adjust(c.monoBytes.size(), 7);
    R326DriftCorrection(c.monoBytes.data(), static_cast<ULONG>(c.monoBytes.size()), adjust.data());
    EXPECT_EQ(adjust, c.adjust);
  }
}

// Mono samples 1000, 1001, ... from the device's microphone (never 0, so silence stands out).
constexpr int32_t kRampStart = 1000;
std::shared_ptr<ksim::usb::SampleSource> RampSource() {
  std::vector<int32_t> ramp(30000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = kRampStart + static_cast<int32_t>(i);
  return ksim::usb::MakeBufferSource(std::move(ramp), 1, false);
}

TEST_F(R326Test, TheMonoMicrophoneArrivesAsStereoFrames) {
  for (ULONG rate : {44100u, 48000u}) {
    SCOPED_TRACE(rate);
    StartR326();
    device_->SetInSource(0x82, RampSource());
    ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = rate}), STATUS_SUCCESS);
    ASSERT_EQ(FamilyStream(USB_STREAM_CAPTURE)->Start(), STATUS_SUCCESS);
    ULONG offset = 0;
    std::vector<int16_t> captured;
    Drain(300, offset, captured);
    FamilyStream(USB_STREAM_CAPTURE)->Stop();
    // Every frame is the device's sample twice, in the device's order without a gap.
    size_t first = 0;
    while (first + 1 < captured.size() && captured[first] == 0) first += 2;
    size_t frames = 0;
    for (size_t i = first; i + 1 < captured.size(); i += 2, ++frames) {
      ASSERT_EQ(captured[i], captured[i + 1]) << "frame " << frames;
      ASSERT_EQ(captured[i], static_cast<int16_t>(captured[first] + frames)) << "frame " << frames;
    }
    EXPECT_GE(frames, 250u * rate / 1000);
    EXPECT_EQ(device_->SampleRate(0x82), rate);
    ReleaseFamily();
  }
}

// Without echo cancellation every sample is kept, even past the 50 of a 1 ms packet.
TEST_F(R326Test, WithoutEchoCancellationALongPacketIsKeptWhole) {
  StartR326();
  CCapturePipeR326* pipe = R326()->Capture();
  IsochIrpRecord* record = StoppedCaptureRecord(pipe);
  ASSERT_NE(record, nullptr);
  // A device-made transfer: one packet of 60 samples (120 bytes) and one of 10.
  auto& iso = record->Urb->UrbIsochronousTransfer;
  iso.NumberOfPackets = 2;
  iso.TransferBufferLength = 1000;
  iso.IsoPacket[0] = {0, 120, USBD_STATUS_SUCCESS};
  iso.IsoPacket[1] = {120, 20, USBD_STATUS_SUCCESS};
  auto* samples = reinterpret_cast<int16_t*>(record->Buffer);
  for (int i = 0; i < 70; ++i) samples[i] = static_cast<int16_t>(100 + i);
  const ULONG write = pipe->GetWritePosition();
  const ULONGLONG before = pipe->GetCapturedBytes();
  {
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(pipe->ProcessCompletion(record), STATUS_SUCCESS);
  }
  // 60 stereo frames of the first packet, then the second's 10.
  EXPECT_EQ(pipe->GetCapturedBytes() - before, (60u + 10u) * 4);
  EXPECT_EQ(pipe->GetWritePosition(), (write + 280) % pipe->GetActiveParameters().RingBytes);
  const auto* ring = reinterpret_cast<const int16_t*>(pipe->GetRing() + write);
  EXPECT_EQ(ring[2 * 55], 155);
  EXPECT_EQ(ring[2 * 55 + 1], 155);
  EXPECT_EQ(ring[2 * 60], 160) << "the second packet follows the whole first one";
  EXPECT_EQ(ring[2 * 69 + 1], 169);
}

TEST_F(R326Test, WithTheProcessorOffAModeThreePacketKeepsItsLead) {
  // Input 9 turns the echo reference off but keeps mode 3: the data stays 10 ms
  // ahead, so the selector change neither skips nor repeats capture.
  SetSetting(u"AecSupport", 1);
  StartR326();
  CCapturePipeR326* pipe = R326()->Capture();
  ASSERT_EQ(SetNode(22, 9), STATUS_SUCCESS);
  ASSERT_FALSE(pipe->IsProcessorEnabled());
  ASSERT_EQ(pipe->GetReadMode(), 3);
  IsochIrpRecord* record = StoppedCaptureRecord(pipe);
  ASSERT_NE(record, nullptr);
  auto& iso = record->Urb->UrbIsochronousTransfer;
  iso.NumberOfPackets = 1;
  iso.TransferBufferLength = 1000;
  iso.IsoPacket[0] = {0, 20, USBD_STATUS_SUCCESS};
  auto* samples = reinterpret_cast<int16_t*>(record->Buffer);
  for (int i = 0; i < 10; ++i) samples[i] = static_cast<int16_t>(100 + i);
  const ULONG write = pipe->GetWritePosition();
  {
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(pipe->ProcessCompletion(record), STATUS_SUCCESS);
  }
  const ULONG ahead = (write + pipe->GetActiveParameters().BytesPer10Ms) % pipe->GetActiveParameters().RingBytes;
  const auto* ring = reinterpret_cast<const int16_t*>(pipe->GetRing() + ahead);
  EXPECT_EQ(ring[0], 100);
  EXPECT_EQ(ring[1], 100);
}

TEST_F(R326Test, TheEchoPathKeepsTransfersAtTenMillisecondsUnderClockDrift) {
  struct Case {
    double ppm;
    bool echo;
    bool wholeTransfers;
  };
  // Without echo cancellation a fast or slow device shows in the byte count; with it every transfer is 1920 bytes.
  const Case cases[] = {{+1500, true, true}, {-1500, true, true}, {+1500, false, false}, {-1500, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ppm) + (c.echo ? " with echo cancellation" : ""));
    usbdrv::ClearSettings();
    if (c.echo) SetSetting(u"AecSupport", 1);
    StartR326();
    device_->SetInSource(0x82, RampSource());
    device_->SetClockSkewPpm(c.ppm);
    ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 48000}), STATUS_SUCCESS);
    ASSERT_EQ(FamilyStream(USB_STREAM_CAPTURE)->Start(), STATUS_SUCCESS);
    ULONG offset = 0;
    std::vector<int16_t> captured;
    Drain(400, offset, captured);
    FamilyStream(USB_STREAM_CAPTURE)->Stop();
    const ULONGLONG bytes = R326()->Capture()->GetCapturedBytes();
    EXPECT_GE(bytes, 30u * 1920);
    EXPECT_EQ(bytes % 1920 == 0, c.wholeTransfers) << bytes;
    // Whatever was repeated or dropped, left and right stay one sample.
    for (size_t i = 0; i + 1 < captured.size(); i += 2) ASSERT_EQ(captured[i], captured[i + 1]);
    ReleaseFamily();
  }
}

TEST_F(R326Test, TheSelectorSteersTheEchoReference) {
  struct Step {
    LONG input;
    LONG mode;
    BOOLEAN enabled;
  };
  // With echo cancellation: inputs 9 and 8 stop the reference, 4 starts it again in mode 3 (2 becomes 4).
  SetSetting(u"AecSupport", 1);
  StartR326();
  CCapturePipeR326* pipe = R326()->Capture();
  EXPECT_EQ(pipe->GetReadMode(), 3);
  const Step steps[] = {{9, 3, FALSE}, {4, 3, TRUE}, {2, 3, TRUE}, {8, 3, FALSE}, {4, 3, TRUE}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.input);
    ASSERT_EQ(SetNode(22, s.input), STATUS_SUCCESS);
    EXPECT_EQ(pipe->IsProcessorEnabled(), s.enabled);
    EXPECT_EQ(pipe->GetReadMode(), s.mode);
  }
  ReleaseFamily();
  // Without it the selector changes nothing of the capture copy.
  usbdrv::ClearSettings();
  StartR326();
  pipe = R326()->Capture();
  ASSERT_EQ(SetNode(22, 9), STATUS_SUCCESS);
  ASSERT_EQ(SetNode(22, 4), STATUS_SUCCESS);
  EXPECT_EQ(pipe->GetReadMode(), 0);
  EXPECT_FALSE(pipe->IsProcessorEnabled());
}

TEST_F(R326Test, RenderReachesTheDeviceBitExact) {
  for (ULONG rate : {44100u, 48000u}) {
    SCOPED_TRACE(rate);
    StartR326();
    const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = rate};
    ASSERT_EQ(OpenFamilyStream(USB_STREAM_RENDER, format), STATUS_SUCCESS);
    ktest::CounterPattern pattern;
    const ksim::usb::OutRecord out = Play(USB_STREAM_RENDER, format, 300, &pattern);
    EXPECT_EQ(out.sampleRate, rate);
    ktest::CounterCheckOptions options;
    options.skipLeadingSilence = true;
    const ktest::CounterCheck check = ktest::CheckCounterFrames16(pipetest::Received16(out), pattern, options);
    EXPECT_TRUE(check.ok) << check.Describe();
    EXPECT_GE(check.framesChecked, 250 * rate / 1000);
    ReleaseFamily();
  }
  // Formats outside the family are refused, or replaced by 48 kHz stereo when asked.
  StartR326();
  WAVEFORMATEX mono = ktest::PcmFormat{.channels = 1, .rate = 44100};
  EXPECT_EQ(R326()->Render()->CheckFormat(&mono, USB_STREAM_RENDER, FALSE), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(R326()->Capture()->CheckFormat(&mono, USB_STREAM_CAPTURE, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(mono.nChannels, 2);
  EXPECT_EQ(mono.nSamplesPerSec, 48000u);
  EXPECT_EQ(OpenFamilyStream(USB_STREAM_RENDER, ktest::PcmFormat{.channels = 6, .rate = 48000}), STATUS_UNSUCCESSFUL);
}

TEST_F(R326Test, TheShadowRingHoldsTheRenderDataBesideTheMicrophone) {
  SetSetting(u"AecSupport", 1);
  StartR326();
  device_->SetInSource(0x82, RampSource());
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000};
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_RENDER, format), STATUS_SUCCESS);
  ASSERT_EQ(OpenFamilyStream(USB_STREAM_CAPTURE, format), STATUS_SUCCESS);
  CCapturePipeR326* pipe = R326()->Capture();
  // The selector's stored input 4 reached the pipe when it became a follower: mode 3 from the start.
  EXPECT_EQ(pipe->GetReadMode(), 3);
  EXPECT_TRUE(pipe->IsProcessorEnabled());
  CUsbStream* play = FamilyStream(USB_STREAM_RENDER);
  CUsbStream* record = FamilyStream(USB_STREAM_CAPTURE);
  // The capture host's buffer: with a stream processor the stream keeps a shadow of it.
  ASSERT_EQ(record->AllocateBuffer(9600, nullptr), STATUS_SUCCESS);
  PVOID shadowBuffer = nullptr;
  ASSERT_EQ(record->GetShadowBuffer(&shadowBuffer), STATUS_SUCCESS);
  ASSERT_NE(shadowBuffer, nullptr);
  ASSERT_EQ(play->Start(), STATUS_SUCCESS);
  pipetest::RenderFeeder feed(play, format);
  feed.Prefill(960);
  feed.Run(40);
  ASSERT_EQ(record->Start(), STATUS_SUCCESS);
  // The capture host's tick, copying the shadow beside the data.
  auto* buffer = static_cast<uint8_t*>(record->SystemAddress());
  const ULONG size = record->BufferSize();
  ULONG offset = 0;
  std::vector<int16_t> mic, shadow;
  for (int t = 0; t < 500; t += 2) {
    feed.Run(2);
    ULONG bytes = (record->GetPosition() + size - offset) % size;
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    while (bytes > 0) {
      const ULONG n = std::min(bytes, size - offset);
      std::vector<int16_t> block(n / 2);
      record->CopyFrom(block.data(), buffer + offset, n);
      mic.insert(mic.end(), block.begin(), block.end());
      const auto* s = reinterpret_cast<const int16_t*>(static_cast<uint8_t*>(shadowBuffer) + offset);
      shadow.insert(shadow.end(), s, s + n / 2);
      offset = (offset + n) % size;
      bytes -= n;
    }
  }
  record->Stop();
  play->Stop();
  EXPECT_LE(pipe->GetActiveParameters().RingBytes, pipe->GetRingCapacity()) << "the shadow ring holds the whole ring";

  // Each packet read the render data of 10 ms before its frame into the shadow ring, and its microphone
  // data went 10 ms ahead: beside every microphone frame lies the render frame the device played in the
  // same bus frame. The microphone's sample n left the device in frame S + n / 48; render frame j in F + j / 48.
  uint32_t micStart = 0;
  for (const auto& e : bus_->Trace(pdo_)) {
    if (e.urbFunction == URB_FUNCTION_ISOCH_TRANSFER && e.endpoint == 0x82) {
      micStart = e.startFrame;
      break;
    }
  }
  const ksim::usb::OutRecord out = device_->Out(0x01);
  ASSERT_TRUE(std::all_of(out.packetLengths.begin(), out.packetLengths.end(), [](uint32_t n) { return n == 192; }));
  size_t checked = 0;
  for (size_t f = 0; f + 1 < mic.size(); f += 2) {
    ASSERT_EQ(mic[f], mic[f + 1]);
    // Before the microphone's first packet, or before the reference had data.
    if (mic[f] == 0 || (shadow[f] == 0 && shadow[f + 1] == 0)) continue;
    const int64_t n = mic[f] - kRampStart;
    const int64_t j = (static_cast<int64_t>(micStart) + n / 48 - static_cast<int64_t>(out.firstFrame)) * 48 + n % 48;
    ASSERT_GE(j, 0);
    ASSERT_LT(j, static_cast<int64_t>(out.slots[0].size()));
    ASSERT_EQ(shadow[f], out.slots[0][j]) << "microphone sample " << n;
    ASSERT_EQ(shadow[f + 1], out.slots[1][j]) << "microphone sample " << n;
    ++checked;
  }
  EXPECT_GE(checked, 400u * 48);
}

}  // namespace
