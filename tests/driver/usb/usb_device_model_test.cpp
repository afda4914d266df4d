// CUsbDeviceModel and CUsbControl with the test-only family on the simulated
// device: the init order on the wire, SET_CUR bytes with clamping, kinds and
// followers, node descriptions, the byte-exact records of private ids 42-44,
// power transitions with port reset and restore, capabilities, feature keys
// and private commands.
#include <algorithm>
#include <cstring>
#include <optional>

#include "tests/driver/usb/usb_driver_rig.h"

namespace {

using ksim::usb::Fault;
using ksim::usb::FaultKind;
using ksim::usb::RequestMatch;
using usbdrv::CTestDeviceModel;
using usbdrv::Db;

// Starts the test family on a freshly plugged simulated device. It then drives the model, its
// controls, its power interface and its private handlers, and judges each step by the bus trace
// lines, the simulated device's state and the returned statuses. StartTestFamily must run before
// Control or Model, because both reach the model through the adapter that Start creates. Every
// Plug discards the adapter and the device, so a model is only available again after another
// Start. Most trace comparisons follow ClearTrace, so only the traffic of the step under test is
// compared.
class UsbDeviceModelTest : public usbdrv::UsbDriverTest {
 protected:
  // Plugs a new test-family device and starts the adapter; that start is what produces the traffic
  // listed in kRestoreTrace.
  void StartTestFamily() {
    Plug(usbdrv::TestFamily());
    ASSERT_EQ(Start(), STATUS_SUCCESS);
  }
  CUsbControl* Control(ULONG node) { return Model()->Control(node); }
  // The trace from the first register write on: what the model sent.
  std::vector<std::string> ModelTrace() {
    std::vector<std::string> t = Trace();
    // rfind with position 0 is a prefix test, so the cut falls at the first vendor register write;
    // with no such line, find_if returns end and the result is empty.
    auto first = std::find_if(t.begin(), t.end(), [](const std::string& s) { return s.rfind("VENDOR_OTHER", 0) == 0; });
    return std::vector<std::string>(first, t.end());
  }
};

// The wire form of the test family's restore: registers 0-3, then every control, newest first.
const std::vector<std::string> kRestoreTrace = {
    "VENDOR_OTHER 43 08 0000 0000 0001 11",
    "VENDOR_OTHER 43 08 0001 0000 0001 22",
    "VENDOR_OTHER 43 08 0002 0000 0001 33",
    "VENDOR_OTHER 43 08 0003 0000 0001 44",
    "CLASS_INTERFACE 21 01 0201 0900 0002 00 00",  // node 26, both channels
    "CLASS_INTERFACE 21 01 0202 0900 0002 00 00",
    "CLASS_INTERFACE 21 01 0000 0700 0001 01",     // node 22, input 1
    "CLASS_INTERFACE 21 01 0201 0d00 0002 00 00",  // node 4, as node 8 passed it on: 0 dB
    "CLASS_INTERFACE 21 01 0202 0d00 0002 00 00",
    "CLASS_INTERFACE 21 01 0100 0d00 0001 00",     // node 19
    "CLASS_INTERFACE 21 01 0200 0d00 0002 25 00",  // node 8: its initial value, though it never sends
};

// Start writes the four registers and then every control, and the simulated device keeps what it
// received. Register 2 holds its table byte, and the last write leaves 25 00 on the device: node
// 8's initial 0x0025, little-endian.
TEST_F(UsbDeviceModelTest, InitRestoresRegistersThenEveryControlInListOrder) {
  StartTestFamily();
  EXPECT_EQ(ModelTrace(), kRestoreTrace);
  EXPECT_EQ(device_->Register(2), 0x33);
  EXPECT_EQ(device_->ControlValue(13, 2, 0), (std::vector<uint8_t>{0x25, 0x00}));
  EXPECT_EQ(Model()->GetPowerState(), PowerDeviceD0);

  // A control that stalls at restore fails the start.
  Plug(usbdrv::TestFamily());
  // The match takes every SET_CUR class request, and wIndex 0x0700 narrows it to entity 7, the
  // unit of node 22. So only that control's request stalls, and that alone makes Start fail.
  Fault stall{FaultKind::Stall, RequestMatch::Control(0x21, USB_AUDIO_SET_CUR)};
  stall.match.wIndex = 0x0700;
  bus_->InjectFault(pdo_, stall);
  EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
}

// Each case clears the trace, sets one control, and compares the wire lines and the cached values.
// Levels are clamped to the range, then sent as 16-bit little-endian 1/256 dB. Db(-6) is -6*65536;
// divided by 256 that is -1536, or 0xFA00, sent as 00 fa. Db(-50) clamps to Db(-34.5), which is
// -8832 or 0xDD80, sent as 80 dd.
TEST_F(UsbDeviceModelTest, ControlsSendExactSetCurBytesWithClampingAndKinds) {
  StartTestFamily();
  struct Case {
    const char* name;
    ULONG node;
    std::optional<LONG> left, right;
    NTSTATUS status;
    std::vector<std::string> wire;
    LONG value1, value2;  // cached afterwards
  };
  const Case cases[] = {
      // Level, kind 0: one value sets both channels; sent in 1/256 dB.
      {"gain -6 dB", 4, Db(-6), std::nullopt, STATUS_SUCCESS,
       {"CLASS_INTERFACE 21 01 0201 0d00 0002 00 fa", "CLASS_INTERFACE 21 01 0202 0d00 0002 00 fa"}, Db(-6), Db(-6)},
      {"gain above range clamps to +12 dB", 4, Db(30), Db(-50), STATUS_SUCCESS,
       {"CLASS_INTERFACE 21 01 0201 0d00 0002 00 0c", "CLASS_INTERFACE 21 01 0202 0d00 0002 80 dd"}, Db(12), Db(-34.5)},
      {"silence is sent as 0x8000 and not clamped", 4, static_cast<LONG>(0x80000000), std::nullopt, STATUS_SUCCESS,
       {"CLASS_INTERFACE 21 01 0201 0d00 0002 00 80", "CLASS_INTERFACE 21 01 0202 0d00 0002 00 80"},
       static_cast<LONG>(0x80000000), static_cast<LONG>(0x80000000)},
      // Level, kind 1: channel 2 alone.
      {"input gain right only", 26, std::nullopt, Db(22.75), STATUS_SUCCESS,
       {"CLASS_INTERFACE 21 01 0202 0900 0002 80 16"}, 0, Db(22.5)},
      // Raw: the low 16 bits, data length 1.
      {"mute on", 19, 1, std::nullopt, STATUS_SUCCESS, {"CLASS_INTERFACE 21 01 0100 0d00 0001 01"}, 1, 0},
      {"input select", 22, 0x104, std::nullopt, STATUS_SUCCESS, {"CLASS_INTERFACE 21 01 0000 0700 0001 04"}, 0x104, 0x104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus_->ClearTrace();
    LONG l = c.left.value_or(0), r = c.right.value_or(0);
    CUsbControl* control = Control(c.node);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->SetValues(c.left ? &l : nullptr, c.right ? &r : nullptr, c.node), c.status);
    EXPECT_EQ(Trace(), c.wire);
    // Node 19 is kind 1 and keeps value 2 at 0. Node 22 is kind 0 and caches 0x104 in both values,
    // although only its low byte 04 went out.
    EXPECT_EQ(control->GetValue1(), c.value1);
    EXPECT_EQ(control->GetValue2(), c.value2);
    if (c.left) {
      EXPECT_EQ(l, c.value1) << "clamped in place";
    }
  }
}

// Node 8 is the FollowersOnly group with node 4 as its listener. Below, node 19 also gets node 22
// as a listener.
TEST_F(UsbDeviceModelTest, FollowersGetTheClampedValuesOnlyWhenTheSendSucceeded) {
  StartTestFamily();
  CUsbControl* group = Control(8);
  CUsbControl* gain = Control(4);
  // The group sends nothing itself; its follower gets channel 1 then channel 2.
  bus_->ClearTrace();
  LONG level = Db(-200);
  ASSERT_EQ(group->SetValues(&level, nullptr, 8), STATUS_SUCCESS);
  EXPECT_EQ(level, Db(-200)) << "passed on unclamped";
  // The group caches -200 dB although kGroupRange stops at -96 dB: a FollowersOnly control passes
  // its values on without clamping them, and node 4 does the clamping.
  EXPECT_EQ(group->GetValue1(), Db(-200));
  // -200 dB reaches the gain (kind 0: both channels), which clamps it to -34.5 dB.
  EXPECT_EQ(Trace(), (std::vector<std::string>{"CLASS_INTERFACE 21 01 0201 0d00 0002 80 dd",
                                               "CLASS_INTERFACE 21 01 0202 0d00 0002 80 dd"}));
  EXPECT_EQ(gain->GetValue1(), Db(-34.5));

  // A stalled send keeps the new cached value and tells no follower.
  auto* mute = Control(19);
  ASSERT_EQ(mute->AddListener(Control(22)), STATUS_SUCCESS);
  bus_->ClearTrace();
  // After the stall, the trace holds the failed request and a GET_PORT_STATUS check, and no
  // request for the listener, node 22.
  bus_->InjectFault(pdo_, {FaultKind::Stall, RequestMatch::Control(0x21, USB_AUDIO_SET_CUR), 0, 1});
  LONG on = 1;
  EXPECT_EQ(mute->SetValues(&on, nullptr, 19), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(mute->GetValue1(), 1);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"CLASS_INTERFACE 21 01 0100 0d00 0001 01", "GET_PORT_STATUS"}));

  // With the send flag off the value is kept, not sent, and still passed on.
  mute->SetKind(1, FALSE);
  bus_->ClearTrace();
  on = 0;
  EXPECT_EQ(mute->SetValues(&on, nullptr, 19), STATUS_SUCCESS);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"CLASS_INTERFACE 21 01 0000 0700 0001 00"}));
  // Restore ignores the send flag and sends what was last sent.
  bus_->ClearTrace();
  // Restore sends 01, the byte last put on the wire, even though that send stalled and the cached
  // value is now 0.
  EXPECT_EQ(mute->Restore(), STATUS_SUCCESS);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"CLASS_INTERFACE 21 01 0100 0d00 0001 01"}));
}

// Filling the record with 0xAB first shows which fields Describe and Get write. The raw mute
// control writes its kind and zero range fields but leaves Reserved0. A 31-byte or null buffer
// fails, while 32 bytes are enough.
TEST_F(UsbDeviceModelTest, DescribeFillsTheNodeRecord) {
  StartTestFamily();
  UsbControlDescription d;
  std::memset(&d, 0xAB, sizeof d);
  ASSERT_EQ(Control(4)->Describe(&d, sizeof d), STATUS_SUCCESS);
  EXPECT_EQ(d.Reserved0, 0u);
  EXPECT_EQ(d.Kind, 0u);
  EXPECT_EQ(d.Maximum, Db(12));
  EXPECT_EQ(d.Minimum, Db(-34.5));
  EXPECT_EQ(d.Step, Db(1.5));
  EXPECT_EQ(d.Reserved[1], 0u);
  std::memset(&d, 0xAB, sizeof d);
  ASSERT_EQ(Control(19)->Get(&d, sizeof d), STATUS_SUCCESS);
  EXPECT_EQ(d.Kind, 1u);
  EXPECT_EQ(d.Maximum, 0);
  EXPECT_EQ(d.Step, 0);
  EXPECT_EQ(d.Reserved0, 0xABABABABu) << "a control without a range leaves the rest";
  EXPECT_EQ(Control(4)->Describe(&d, 31), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Control(4)->Describe(nullptr, 32), STATUS_UNSUCCESSFUL);
  PVOID p = nullptr;
  EXPECT_EQ(Control(4)->QueryInterface(IID_IDeviceModel, &p), STATUS_INVALID_PARAMETER);
}

// Reads the bytes as native-order 32-bit words; a trailing remainder of under four bytes is
// dropped.
std::vector<ULONG> Words(const std::vector<uint8_t>& bytes) {
  std::vector<ULONG> w(bytes.size() / 4);
  std::memcpy(w.data(), bytes.data(), w.size() * 4);
  return w;
}

// The fake miniport records each private-handler registration. The objects it holds answer Get and
// Set for ids 42, 43 and 44 from the connector table that ChipFamilyInit filled.
TEST_F(UsbDeviceModelTest, ConnectorRecordsOfIds42To44AreByteExact) {
  StartTestFamily();
  // Registered through the wave miniport of function A, in the order 43, 42, 44.
  GetAdapterExtension(fdo_)->MiniportPrivates[0] = &miniport_;
  ASSERT_EQ(FunctionInfo()->RegisterPrivateHandlers(), STATUS_SUCCESS);
  ASSERT_EQ(miniport_.registered.size(), 3u);
  EXPECT_EQ(miniport_.registered[0].id, 43u);
  EXPECT_EQ(miniport_.registered[1].id, 42u);
  EXPECT_EQ(miniport_.registered[2].id, 44u);
  EXPECT_EQ(miniport_.registered[0].flag, 1u);
  ASSERT_EQ(FunctionInfo()->RegisterPrivateHandlers(), STATUS_SUCCESS);
  EXPECT_EQ(miniport_.registered.size(), 3u) << "an id already served is not registered again";
  IParameterBlock* id43 = miniport_.registered[0].object;
  IParameterBlock* id42 = miniport_.registered[1].object;
  IParameterBlock* id44 = miniport_.registered[2].object;

  // The layout is an 8-byte header, then for each group an 8-byte header plus 12 bytes per entry.
  // For groups of three entries and one entry that is 8 + 44 + 20 = 72 bytes.
  const ULONG size42 = 8 + (8 + 12 * 3) + (8 + 12 * 1);
  ULONG needed = 0;
  // A 4-byte buffer is a size query: Get writes the whole record's size into it.
  ASSERT_EQ(id42->Get(&needed, 4), STATUS_SUCCESS);
  EXPECT_EQ(needed, size42);
  std::vector<uint8_t> record(size42 + 8, 0xCC);
  EXPECT_EQ(id42->Get(record.data(), size42 - 1), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(id42->Get(record.data(), size42), STATUS_SUCCESS);
  record.resize(size42);
  EXPECT_EQ(Words(record), (std::vector<ULONG>{0, 2,                                  // groups
                                               0, 3, 0, 0, 1, 1, 0, 4, 2, 0, 3,      // group 0: {index, word 3, word 0}
                                               1, 1, 0, 4, 11}));                     // group 1
  EXPECT_EQ(id42->Set(record.data(), size42), STATUS_INVALID_PARAMETER) << "id 42 is read-only";

  record.assign(size42, 0);
  ASSERT_EQ(id43->Get(record.data(), size42), STATUS_SUCCESS);
  EXPECT_EQ(Words(record), (std::vector<ULONG>{0, 2, 0, 3, 0, 1, 1, 1, 2, 2, 2, 128, 128, 1, 1, 0, 16, 16}));
  EXPECT_EQ(id43->Set(record.data(), size42), STATUS_INVALID_PARAMETER);

  // Id 44: a get needs a selection, answers once, and checks every index.
  std::vector<ULONG> answer(5, 0x77);
  EXPECT_EQ(id44->Get(answer.data(), 20), STATUS_INVALID_PARAMETER);
  ULONG select[3] = {0, 0, 2};
  ASSERT_EQ(id44->Set(select, 12), STATUS_SUCCESS);
  EXPECT_EQ(id44->Get(answer.data(), 16), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(id44->Get(answer.data(), 20), STATUS_SUCCESS);
  EXPECT_EQ(answer, (std::vector<ULONG>{0, 0, 0x77, 128, 128}));
  EXPECT_EQ(id44->Get(answer.data(), 20), STATUS_INVALID_PARAMETER) << "one answer per selection";
  // Here the first word accepts only 0. The second must be a group below GroupCount, and the third
  // an entry index within that group. Group 0 has three entries and group 1 has one, so {0, 0, 3}
  // and {0, 1, 1} fail.
  for (auto bad : {std::vector<ULONG>{1, 0, 0}, {0, 2, 0}, {0, 1, 1}, {0, 0, 3}}) {
    EXPECT_EQ(id44->Set(bad.data(), 12), STATUS_INVALID_PARAMETER);
  }
  EXPECT_EQ(id44->Set(select, 8), STATUS_INVALID_PARAMETER);

  // An empty table answers the 4-byte size query with 8.
  Model()->Connectors().GroupCount = 0;
  ASSERT_EQ(id42->Get(&needed, 4), STATUS_SUCCESS);
  EXPECT_EQ(needed, 8u);
}

// With no miniport in slot 0, registration returns success and records nothing, so it can be
// repeated later. A refusal fails the call, and the next call registers all three ids.
TEST_F(UsbDeviceModelTest, PrivateHandlersWaitForTheMiniportAndRetryARefusal) {
  StartTestFamily();
  EXPECT_EQ(FunctionInfo()->RegisterPrivateHandlers(), STATUS_SUCCESS);
  EXPECT_TRUE(miniport_.registered.empty());
  GetAdapterExtension(fdo_)->MiniportPrivates[0] = &miniport_;
  miniport_.refuse = true;
  EXPECT_EQ(FunctionInfo()->RegisterPrivateHandlers(), STATUS_UNSUCCESSFUL);
  miniport_.refuse = false;
  EXPECT_EQ(FunctionInfo()->RegisterPrivateHandlers(), STATUS_SUCCESS);
  EXPECT_EQ(miniport_.registered.size(), 3u);
}

TEST_F(UsbDeviceModelTest, PowerUpResetsThePortAndRestoresRegistersAndControls) {
  StartTestFamily();
  auto* power = static_cast<IAdapterPowerManagement*>(Model());
  POWER_STATE state;
  state.DeviceState = PowerDeviceD0;
  bus_->ClearTrace();
  power->PowerChangeState(state);
  EXPECT_TRUE(Trace().empty()) << "already in D0";

  LONG level = Db(-6);
  Control(4)->SetValues(&level, nullptr, 4);
  state.DeviceState = PowerDeviceD3;
  power->PowerChangeState(state);
  EXPECT_EQ(Model()->GetPowerState(), PowerDeviceD3);
  bus_->ClearTrace();
  state.DeviceState = PowerDeviceD0;
  power->PowerChangeState(state);
  // Index 0 is the port reset, so node 4's two lines, at 7 and 8 in kRestoreTrace, land at 8 and 9
  // here.
  std::vector<std::string> expected = {"RESET_PORT"};
  expected.insert(expected.end(), kRestoreTrace.begin(), kRestoreTrace.end());
  // Node 4 goes back with what it last sent.
  expected[8] = "CLASS_INTERFACE 21 01 0201 0d00 0002 00 fa";
  expected[9] = "CLASS_INTERFACE 21 01 0202 0d00 0002 00 fa";
  EXPECT_EQ(Trace(), expected);
  EXPECT_EQ(device_->PortResets(), 1u);
  EXPECT_EQ(device_->Register(0), 0x11);
  EXPECT_EQ(Model()->GetPowerState(), PowerDeviceD0);

  // Registers that fail to restore leave the controls unrestored; the state is still D0.
  state.DeviceState = PowerDeviceD3;
  power->PowerChangeState(state);
  // bmRequestType 0x43 with bRequest 8 matches the register writes of RestoreRegisters, whose loop
  // stops at the first failure.
  Fault stall{FaultKind::Stall, RequestMatch::Control(0x43, 8), 0, 1};
  bus_->InjectFault(pdo_, stall);
  bus_->ClearTrace();
  state.DeviceState = PowerDeviceD0;
  power->PowerChangeState(state);
  const std::vector<std::string> t = Trace();
  ASSERT_EQ(t.size(), 1u + 1 + 1);  // reset, the failed write, its port check
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& s) { return s.rfind("CLASS_INTERFACE", 0) == 0; }), 0);
  EXPECT_EQ(Model()->GetPowerState(), PowerDeviceD0);

  for (auto [s, expect] : {std::pair{PowerDeviceD0, STATUS_SUCCESS}, {PowerDeviceD1, STATUS_NOT_IMPLEMENTED},
                           {PowerDeviceD2, STATUS_NOT_IMPLEMENTED}, {PowerDeviceD3, STATUS_SUCCESS}}) {
    state.DeviceState = s;
    EXPECT_EQ(power->QueryPowerChangeState(state), expect);
  }
}

// Setting every byte to 0xFF first shows which fields QueryDeviceCapabilities writes. It maps the
// working state to D0 and each state from sleeping 1 to shutdown to D3, and returns success for a
// null pointer.
TEST_F(UsbDeviceModelTest, CapabilitiesForARemovableDeviceWithoutWake) {
  StartTestFamily();
  DEVICE_CAPABILITIES caps;
  std::memset(&caps, 0xFF, sizeof caps);
  auto* power = static_cast<IAdapterPowerManagement*>(Model());
  ASSERT_EQ(power->QueryDeviceCapabilities(&caps), STATUS_SUCCESS);
  EXPECT_EQ(caps.WakeFromD0 | caps.WakeFromD1 | caps.WakeFromD2 | caps.WakeFromD3 | caps.UniqueID, 0u);
  EXPECT_EQ(caps.Removable, 1u);
  EXPECT_EQ(caps.SurpriseRemovalOK, 1u);
  EXPECT_EQ(caps.LockSupported, 1u) << "other fields stay";
  EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);
  for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s) EXPECT_EQ(caps.DeviceState[s], PowerDeviceD3);
  EXPECT_EQ(caps.SystemWake, PowerSystemUnspecified);
  EXPECT_EQ(caps.DeviceWake, PowerDeviceUnspecified);
  EXPECT_EQ(power->QueryDeviceCapabilities(nullptr), STATUS_SUCCESS);
}

// The settings are written before Start because the model reads them at start. The second half
// adds RestoreRegisterWhenError, then plugs and starts again.
TEST_F(UsbDeviceModelTest, SettingsShapeKeysRecordsAndTheErrorRestore) {
  Plug(usbdrv::TestFamily());
  usbdrv::SetSetting(u"DisableMic", 5);
  usbdrv::SetSetting(u"DisableSpdifOut", 0);
  usbdrv::SetSetting(u"MasterMuteSpdif", 1);
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  IDeviceFunctionInfo* info = FunctionInfo();
  EXPECT_EQ(info->HasFeature(0, 9), 1) << "default";
  EXPECT_EQ(info->HasFeature(0, 3), 0) << "a stored nonzero value switches the key off";
  EXPECT_EQ(info->HasFeature(0, 12), 1) << "a stored zero switches it on";
  EXPECT_EQ(info->HasFeature(0, 77), 0);
  EXPECT_EQ(info->HasFeature(1, 9), 0) << "function out of range";
  EXPECT_EQ(info->HasSecondFeature(0, 2), 1);
  DeviceFunctionInfo record = {};
  ASSERT_EQ(info->GetFunctionInfo(0, &record), STATUS_SUCCESS);
  // MasterMuteSpdif set to 1 puts FUNCTION_WORD1_MUTE_SPDIF into word 1; word 6 is the 0x61 that
  // ChipFamilyInit stored.
  EXPECT_EQ(record.Words[1], FUNCTION_WORD1_MUTE_SPDIF);
  EXPECT_EQ(record.Words[6], 0x61u);
  EXPECT_EQ(info->GetFunctionInfo(1, &record), STATUS_UNSUCCESSFUL);
  UsbControlRef ref = {};
  ASSERT_EQ(info->FindControl(0, 26, &ref), STATUS_SUCCESS);
  EXPECT_EQ(ref.Control, static_cast<IParameterBlock*>(Control(26)));
  EXPECT_EQ(ref.Kind, 1u);
  EXPECT_EQ(info->FindControl(0, 99, &ref), STATUS_UNSUCCESSFUL);

  // Without "RestoreRegisterWhenError" the error restore touches nothing.
  auto* model = static_cast<IDeviceModel*>(Model());
  bus_->ClearTrace();
  EXPECT_EQ(model->RestoreAfterError(), STATUS_SUCCESS);
  EXPECT_TRUE(Trace().empty());
  usbdrv::SetSetting(u"RestoreRegisterWhenError", 1);
  Plug(usbdrv::TestFamily());
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  bus_->ClearTrace();
  EXPECT_EQ(static_cast<IDeviceModel*>(Model())->RestoreAfterError(), STATUS_SUCCESS);
  // Four lines, as many as the register writes of RestoreRegisters, and no control requests.
  EXPECT_EQ(Trace().size(), 4u);
}

// Command 0 returns the capability word that ChipFamilyInit stored. Command 15 hands its word to
// ResetPipes and needs a non-null word, and numbers such as 10 are not implemented. Calls
// qualified with CUsbDeviceModel:: skip the family's overrides and return STATUS_NOT_IMPLEMENTED.
TEST_F(UsbDeviceModelTest, PrivateCommandsAndBaseOperations) {
  StartTestFamily();
  IDeviceFunctionInfo* info = FunctionInfo();
  ULONG word = 0;
  EXPECT_EQ(info->SendPrivateCommand(0, &word), STATUS_SUCCESS);
  EXPECT_EQ(word, 0x4C2B01A5u);
  word = 7;
  EXPECT_EQ(info->SendPrivateCommand(15, &word), STATUS_SUCCESS);
  EXPECT_EQ(Model()->lastReset, 7);
  EXPECT_EQ(info->SendPrivateCommand(15, nullptr), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(info->SendPrivateCommand(10, &word), STATUS_NOT_IMPLEMENTED);
  // The family's ULONG overload forwards to the base, which lands in the LONG override, so lastRun
  // becomes 1.
  EXPECT_EQ(info->RunPipes(ULONG{1}), STATUS_SUCCESS);
  EXPECT_EQ(Model()->lastRun, 1);
  ULONG count = 0;
  EXPECT_EQ(info->GetFunctionCount(&count), STATUS_SUCCESS);
  EXPECT_EQ(count, 1u);
  CUsbDeviceModel* base = Model();
  EXPECT_EQ(base->CUsbDeviceModel::SetModelNumber(9152), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(base->CUsbDeviceModel::OpenStream(nullptr, nullptr), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(base->CUsbDeviceModel::DeviceControl(nullptr, nullptr), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(base->Reserved16(), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(base->CUsbDeviceModel::RunPipes(LONG{1}), STATUS_NOT_IMPLEMENTED);
}

// The first request after Unplug fails and marks the device absent; later requests fail without
// touching the bus.
TEST_F(UsbDeviceModelTest, ARemovedDeviceIsNoticedByTheNextControlRequest) {
  StartTestFamily();
  bus_->Unplug(pdo_);
  LONG level = Db(-3);
  EXPECT_EQ(Control(4)->SetValues(&level, nullptr, 4), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(static_cast<IAdapterCommonUsb*>(adapter_)->IsDevicePresent());
  bus_->ClearTrace();
  EXPECT_EQ(Control(4)->SetValues(&level, nullptr, 4), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(Trace().empty());
  EXPECT_EQ(static_cast<IDeviceModel*>(Model())->ResetPort(), STATUS_DEVICE_NOT_CONNECTED);
}

}  // namespace
