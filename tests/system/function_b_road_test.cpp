// Audio function B end to end on a simulated device with two audio
// functions: start-up installs "AB_Topology" and "AB_Wave", a program's tone
// on function B's render pin arrives at function B's endpoint (and not at
// function A's) with its level and frequency, the master volume and mute
// of function B's topology change the level the device receives, and a
// program that enabled a volume node's control-change event hears of changes.
#include <gtest/gtest.h>
#include <ks.h>
#include <ksmedia.h>
#include <ksim/files.h>
#include <ksim/io.h>
#include <ksim/registry.h>
#include <ksim/usb_bus.h>
#include <ksim/usb_profiles.h>
#include <pcsim/ks_client.h>
#include <pcsim/pnp.h>
#include <pcsim/portcls.h>
#include <w32sim/machine.h>
#include <windows.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "driver/core/adapter.h"
#include "driver/core/adapter_extension.h"
#include "driver/core/driver_components.h"
#include "driver/core/registry_settings.h"
#include "driver/core/second_topology_tables.h"
#include "driver/core/second_wave_miniport.h"
#include "driver/core/wave_miniport.h"
#include "tests/support/ks_event_requests.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/signal_meters.h"
#include "tests/support/two_function_device.h"

namespace {

// Endpoint addresses on the simulated USB device. By USB convention bit 7 marks an IN endpoint, so
// 0x01 and 0x03 carry data to the device and 0x84 carries data from it.
constexpr uint8_t kFunctionARender = 0x01;
constexpr uint8_t kFunctionBRender = 0x03;
constexpr uint8_t kFunctionBCapture = 0x84;
constexpr double kRate = 48000;

// A 1 kHz tone on the left and 1.5 kHz on the right, each at half of full scale.
pcsim::StreamSource ToneSource() {
  // The frame counter sits behind a shared_ptr, so every copy of the returned lambda advances the
  // same count. The tone's phase therefore carries on across buffers and across successive Play
  // calls.
  auto frame = std::make_shared<uint64_t>(0);
  return [frame](UCHAR* data, ULONG bytes) {
    // The buffer is taken as interleaved 16-bit stereo, 4 bytes per frame. For example, 192 bytes
    // hold 48 frames, which is 1 ms at 48 kHz; each frame gets the left sample first and then the
    // right.
    auto* out = reinterpret_cast<int16_t*>(data);
    for (ULONG i = 0; i < bytes / 4; ++i, ++*frame) {
      const double t = static_cast<double>(*frame) / kRate;
      // 16384 is half of 32768, so the peak is 0.5 of full scale, or 20·log10(0.5) ≈ -6.02 dB.
      // That is the level the tests expect at unity gain.
      out[2 * i] = static_cast<int16_t>(std::lround(16384 * std::sin(2 * std::numbers::pi * 1000 * t)));
      out[2 * i + 1] = static_cast<int16_t>(std::lround(16384 * std::sin(2 * std::numbers::pi * 1500 * t)));
    }
    // The source reports the whole request as filled.
    return bytes;
  };
}

class FunctionBRoadTest : public ktest::MachineTest {
 protected:
  // Global simulator state is reset before each test so nothing from an earlier test carries over.
  // The bus plugs the device before DriverEntry and AddDevice see its PDO, and start runs last. If
  // an ASSERT fails here, fdo_ can stay null, which TearDown checks.
  void SetUp() override {
    MachineTest::SetUp();
    ksim::ResetRegistry();
    ksim::UseTemporaryStateFolder();
    pcsim::ResetPortCls();
    ksim::ResetWdmVersion();
    OsLevelResetCache();
    saved_ = g_DriverComponents;
    // The two-function adapter factory and both wave miniports replace the global components. The
    // previous value is kept in saved_ and put back in TearDown.
    g_DriverComponents = {ktest::CreateTwoFunctionAdapter, CreateWaveMiniport, CreateSecondWaveMiniport};
    bus_ = std::make_unique<ksim::usb::Bus>();
    device_ = std::make_shared<ksim::usb::SimDevice>(ktest::TwoFunctionDevice());
    pdo_ = bus_->Plug(device_);
    driver_ = ksim::CreateDriverObject(u"\\Driver\\Kestrel");
    UNICODE_STRING path = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Kestrel");
    ASSERT_EQ(DriverEntry(driver_, &path), STATUS_SUCCESS);
    ASSERT_EQ(pcsim::PnpAddDevice(driver_, pdo_), STATUS_SUCCESS);
    // The top of the stack above the PDO after AddDevice is the driver's FDO; FunctionB and the
    // open calls go through it.
    fdo_ = IoGetAttachedDevice(pdo_);
    ASSERT_EQ(pcsim::PnpStartDevice(pdo_), STATUS_SUCCESS);
  }
  // Both handles are closed and 50 ms of simulated time passes before removal. Only after removal
  // is every driver-created object expected to be gone, as the LiveObjectCount check requires.
  void TearDown() override {
    client_.reset();
    topology_.reset();
    ksim::Advance(std::chrono::milliseconds(50));
    if (fdo_ != nullptr) {
      EXPECT_EQ(pcsim::PnpRemoveDevice(pdo_), STATUS_SUCCESS);
    }
    bus_.reset();
    device_.reset();
    ksim::DeleteDriverObject(driver_);
    EXPECT_EQ(pcsim::LiveObjectCount(), 0u);
    g_DriverComponents = saved_;
    pcsim::ResetPortCls();
    ksim::ResetWdmVersion();
    OsLevelResetCache();
    ksim::RemoveTemporaryStateFolder();
    MachineTest::TearDown();
  }

  // The second MiniportPrivates slot of the adapter extension is cast to CSecondWaveMiniport. The
  // cast assumes that slot holds function B's wave miniport.
  CSecondWaveMiniport* FunctionB() {
    return static_cast<CSecondWaveMiniport*>(GetAdapterExtension(fdo_)->MiniportPrivates[1]);
  }
  // The miniport's node-value table turns a key into a topology node index. A failed lookup
  // records a non-fatal failure and returns node 0, so the caller carries on against node 0.
  ULONG NodeOf(ULONG key) {
    CNodeValue* value = nullptr;
    EXPECT_EQ(FunctionB()->NodeValues()->FindByKey(key, &value), STATUS_SUCCESS) << key;
    return value != nullptr ? value->NodeIndex() : 0;
  }
  // Sends a SET through topology_, so the topology must already be open. Channel -1 is the KS
  // audio master channel. Volume levels are in 1/65536 dB, so -12 * 65536 asks for -12 dB.
  NTSTATUS SetNode(ULONG key, ULONG id, LONG value) {
    LONG channel = -1;
    return topology_->NodeProperty(NodeOf(key), KSPROPSETID_Audio, id, KSPROPERTY_TYPE_SET, &value, sizeof(value),
                                   nullptr, &channel, sizeof(channel));
  }
  // Plays `ms` of the tone and returns what function B's endpoint received, per slot, in full-scale units,
  // without the first 50 ms.
  std::vector<std::vector<double>> Play(int ms) {
    // Both endpoints' records are cleared, so the function A byte count in the first test covers
    // only this Play.
    device_->ClearOut(kFunctionBRender);
    device_->ClearOut(kFunctionARender);
    // The stream moves only as the simulated clock advances: run, advance `ms`, then stop.
    EXPECT_EQ(client_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ksim::Advance(std::chrono::milliseconds(ms));
    EXPECT_EQ(client_->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    const ksim::usb::OutRecord out = device_->Out(kFunctionBRender);
    std::vector<std::vector<double>> slots(out.slots.size());
    for (size_t s = 0; s < out.slots.size(); ++s) {
      // 2400 frames are 50 ms at 48 kHz. Each sample is divided by 32768, so 16384 becomes 0.5.
      for (size_t i = 2400; i < out.slots[s].size(); ++i) slots[s].push_back(out.slots[s][i] / 32768.0);
    }
    return slots;
  }

  DriverComponents saved_ = {};
  std::unique_ptr<ksim::usb::Bus> bus_;
  std::shared_ptr<ksim::usb::SimDevice> device_;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  // These are set by each test and reset in TearDown before the device is removed.
  std::unique_ptr<pcsim::KsHandle> topology_;
  std::unique_ptr<pcsim::WaveClient> client_;
};

TEST_F(FunctionBRoadTest, ToneOnFunctionBsPinReachesItsEndpointAtTheTopologysLevel) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  topology_ = pcsim::KsHandle::OpenFilterOnDevice(fdo_, u"AB_Topology", &status);
  ASSERT_EQ(status, STATUS_SUCCESS) << "function B's topology filter is installed";
  const std::vector<uint8_t> format = pcsim::PcmDataFormat(2, 48000, 16);
  client_ = pcsim::WaveClient::OpenOnDevice(fdo_, u"AB_Wave", SecondPinRender,
                                            reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status);
  ASSERT_EQ(status, STATUS_SUCCESS) << "function B's render pin opens";
  client_->SetSource(ToneSource());

  // 500 ms minus the 50 ms skipped leaves about 21600 samples per slot. The 12000 bound leaves
  // slack.
  auto slots = Play(500);
  ASSERT_EQ(slots.size(), 2u);
  ASSERT_GT(slots[0].size(), 12000u) << "about half a second arrived";
  EXPECT_NEAR(ktest::ToneLevelDb(slots[0], 1000, kRate), -6.02, 0.1) << "left: the tone at unity gain";
  EXPECT_NEAR(ktest::ToneLevelDb(slots[1], 1500, kRate), -6.02, 0.1) << "right";
  // Each slot carrying the other slot's frequency below -60 dB shows the channels are not mixed.
  EXPECT_LT(ktest::ToneLevelDb(slots[0], 1500, kRate), -60) << "each channel in its own slot";
  EXPECT_LT(ktest::ToneLevelDb(slots[1], 1000, kRate), -60);
  EXPECT_EQ(device_->Out(kFunctionARender).bytes, 0u) << "nothing on function A's endpoint";

  // Starting from -6.02 dB, -12 dB of master volume gives -18.02 dB.
  ASSERT_EQ(SetNode(SECOND_KEY_MASTER_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, -12 * 65536), STATUS_SUCCESS);
  slots = Play(300);
  EXPECT_NEAR(ktest::ToneLevelDb(slots[0], 1000, kRate), -18.02, 0.1) << "the master volume takes 12 dB";
  EXPECT_NEAR(ktest::ToneLevelDb(slots[1], 1500, kRate), -18.02, 0.1);

  ASSERT_EQ(SetNode(SECOND_KEY_WAVE_MUTE, KSPROPERTY_AUDIO_MUTE, 1), STATUS_SUCCESS);
  slots = Play(300);
  // An exact 0.0 peak means every kept sample is silent.
  EXPECT_EQ(ktest::Peak(slots[0]), 0.0) << "the wave mute silences, at once";
  EXPECT_EQ(ktest::Peak(slots[1]), 0.0);
  // Unmuting the wave node lets the next check isolate the master mute; the master volume stays at
  // -12 dB.
  ASSERT_EQ(SetNode(SECOND_KEY_WAVE_MUTE, KSPROPERTY_AUDIO_MUTE, 0), STATUS_SUCCESS);

  ASSERT_EQ(SetNode(SECOND_KEY_MASTER_MUTE, KSPROPERTY_AUDIO_MUTE, 1), STATUS_SUCCESS);
  slots = Play(300);
  EXPECT_EQ(ktest::Peak(slots[0]), 0.0) << "the master mute silences";
  EXPECT_EQ(ktest::Peak(slots[1]), 0.0);
}

TEST_F(FunctionBRoadTest, FunctionBsCaptureDeliversItsEndpointsToneAtTheRecordVolume) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  topology_ = pcsim::KsHandle::OpenFilterOnDevice(fdo_, u"AB_Topology", &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  // The device's IN endpoint supplies a 1 kHz tone at 0.5 of full scale, which is expected at
  // -6.02 dB on both channels.
  device_->SetInSource(kFunctionBCapture, ksim::usb::MakeToneSource(1000, 0.5));
  const std::vector<uint8_t> format = pcsim::PcmDataFormat(2, 48000, 16);
  client_ = pcsim::WaveClient::OpenOnDevice(fdo_, u"AB_Wave", SecondPinCapture,
                                            reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status);
  ASSERT_EQ(status, STATUS_SUCCESS) << "function B's capture pin opens";
  // Each call records into a fresh buffer, so earlier recordings never mix in.
  auto record = [&](int ms) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    client_->SetSink(pcsim::BufferSink(bytes));
    EXPECT_EQ(client_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ksim::Advance(std::chrono::milliseconds(ms));
    EXPECT_EQ(client_->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    std::vector<std::vector<double>> channels(2);
    const auto* samples = reinterpret_cast<const int16_t*>(bytes->data());
    // The sample count is bytes/2. Starting at 4800 skips 2400 frames (50 ms), and i + 1 keeps
    // each left/right pair whole.
    for (size_t i = 2400 * 2; i + 1 < bytes->size() / 2; i += 2) {
      channels[0].push_back(samples[i] / 32768.0);
      channels[1].push_back(samples[i + 1] / 32768.0);
    }
    return channels;
  };
  auto channels = record(500);
  ASSERT_GT(channels[0].size(), 12000u) << "about half a second arrived";
  EXPECT_NEAR(ktest::ToneLevelDb(channels[0], 1000, kRate), -6.02, 0.1);
  EXPECT_NEAR(ktest::ToneLevelDb(channels[1], 1000, kRate), -6.02, 0.1);

  // The selector starts on the microphone: its record volume sets the level.
  ASSERT_EQ(SetNode(26, KSPROPERTY_AUDIO_VOLUMELEVEL, -6 * 65536), STATUS_SUCCESS);
  channels = record(300);
  // A -6 dB record volume on -6.02 dB gives about -12.04 dB.
  EXPECT_NEAR(ktest::ToneLevelDb(channels[0], 1000, kRate), -12.04, 0.1);
  EXPECT_NEAR(ktest::ToneLevelDb(channels[1], 1000, kRate), -12.04, 0.1);
}

using ktest::ControlChangeOn;

TEST_F(FunctionBRoadTest, AProgramHearsOfVolumeChangesWhileItsEventIsEnabled) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  topology_ = pcsim::KsHandle::OpenFilterOnDevice(fdo_, u"AB_Topology", &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  // The program opens "AB_Topology" by its interface path, as a mixer would.
  std::string path;
  // Copies each UTF-16 unit of the matching symbolic link into a char to build the narrow path for
  // CreateFileA.
  for (const pcsim::DeviceInterface& i : pcsim::DeviceInterfaces(KSCATEGORY_TOPOLOGY)) {
    if (i.Reference == u"AB_Topology") path.assign(i.SymbolicLink.begin(), i.SymbolicLink.end());
  }
  ASSERT_FALSE(path.empty());
  // This handle is separate from topology_, so SETs made through topology_ come from another
  // handle.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  // A manual-reset event that starts unsignaled. `heard` polls it with a zero timeout and then
  // resets it, so each check sees only what happened since the previous one.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  auto heard = [&] {
    const bool set = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    ResetEvent(event);
    return set;
  };
  const ULONG master = NodeOf(SECOND_KEY_MASTER_VOLUME);
  KSE_NODE enable = ControlChangeOn(master);
  KSEVENTDATA data = {};
  data.NotificationType = KSEVENTF_EVENT_HANDLE;
  data.EventHandle.Event = event;
  DWORD returned = 0;
  // The KSE_NODE request goes in as input and the KSEVENTDATA naming the event handle as the
  // output buffer.
  ASSERT_TRUE(DeviceIoControl(file, IOCTL_KS_ENABLE_EVENT, &enable, sizeof enable, &data, sizeof data, &returned,
                              nullptr))
      << GetLastError();

  ASSERT_EQ(SetNode(SECOND_KEY_MASTER_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, -12 * 65536), STATUS_SUCCESS);
  EXPECT_TRUE(heard()) << "another handle's SET changed the master volume";
  // Setting the same -12 dB again raises no event.
  ASSERT_EQ(SetNode(SECOND_KEY_MASTER_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, -12 * 65536), STATUS_SUCCESS);
  EXPECT_FALSE(heard()) << "the same level again changes nothing";
  ASSERT_EQ(SetNode(SECOND_KEY_WAVE_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, -6 * 65536), STATUS_SUCCESS);
  EXPECT_FALSE(heard()) << "another volume node";
  ASSERT_EQ(SetNode(SECOND_KEY_MASTER_MUTE, KSPROPERTY_AUDIO_MUTE, 1), STATUS_SUCCESS);
  EXPECT_FALSE(heard()) << "the mute nodes offer no event";
  // Going from -12 dB back to 0 is a change on the master volume node, so it is heard. The mute
  // set just before was not.
  ASSERT_EQ(SetNode(SECOND_KEY_MASTER_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, 0), STATUS_SUCCESS);
  EXPECT_TRUE(heard());

  // A PortCls without IPortEvents: the SET still works, nobody is told.
  pcsim::SetPortEventsSupported(false);
  EXPECT_EQ(SetNode(SECOND_KEY_MASTER_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, -3 * 65536), STATUS_SUCCESS);
  EXPECT_FALSE(heard());
  pcsim::SetPortEventsSupported(true);

  // Disabling takes the same KSEVENTDATA that enabled the event. A second disable fails with
  // ERROR_NOT_FOUND because that registration is already gone.
  ASSERT_TRUE(DeviceIoControl(file, IOCTL_KS_DISABLE_EVENT, &data, sizeof data, nullptr, 0, &returned, nullptr))
      << GetLastError();
  ASSERT_EQ(SetNode(SECOND_KEY_MASTER_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, -20 * 65536), STATUS_SUCCESS);
  EXPECT_FALSE(heard()) << "disabled";
  EXPECT_FALSE(DeviceIoControl(file, IOCTL_KS_DISABLE_EVENT, &data, sizeof data, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

  // Requests the topology refuses, with the status a client sees.
  KSEVENTDATA other = data;  // refused before its handle is looked at
  const KSE_NODE onMute = ControlChangeOn(NodeOf(SECOND_KEY_MASTER_MUTE));
  const KSE_NODE pastTheNodes = ControlChangeOn(1000);
  KSE_NODE unknownId = enable;
  unknownId.Event.Id = 1;
  // Node 1000 lies past the node table and gives STATUS_INVALID_PARAMETER. A real node without the
  // event gives STATUS_NOT_FOUND. A request of only sizeof(KSEVENT) is too short for the node
  // record, and 8 bytes of data are too few for a KSEVENTDATA.
  struct Case {
    const char* what;
    KSE_NODE request;
    ULONG length;
    ULONG dataLength;
    NTSTATUS status;
  } const cases[] = {
      {"a node without the event", onMute, sizeof(KSE_NODE), sizeof(KSEVENTDATA), STATUS_NOT_FOUND},
      {"no such node", pastTheNodes, sizeof(KSE_NODE), sizeof(KSEVENTDATA), STATUS_INVALID_PARAMETER},
      {"unknown event id", unknownId, sizeof(KSE_NODE), sizeof(KSEVENTDATA), STATUS_NOT_FOUND},
      {"node record cut short", enable, sizeof(KSEVENT), sizeof(KSEVENTDATA), STATUS_INVALID_PARAMETER},
      {"notification record cut short", enable, sizeof(KSE_NODE), 8, STATUS_BUFFER_TOO_SMALL},
  };
  for (const Case& c : cases) {
    // A mutable copy, since EnableEvent takes a non-const request.
    KSE_NODE request = c.request;
    EXPECT_EQ(topology_->EnableEvent(&request, c.length, &other, c.dataLength), c.status) << c.what;
  }
  KSE_NODE support = ControlChangeOn(master, KSEVENT_TYPE_BASICSUPPORT);
  // A basic-support query needs no notification data.
  EXPECT_EQ(topology_->EnableEvent(&support, sizeof support, nullptr, 0), STATUS_SUCCESS)
      << "every volume node offers the event";
  ASSERT_EQ(SetNode(SECOND_KEY_MASTER_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, -30 * 65536), STATUS_SUCCESS);
  // Nothing else is registered now, so a signal here could only come from a refused request that
  // enabled something after all.
  EXPECT_FALSE(heard()) << "no refused request enabled anything";

  EXPECT_TRUE(CloseHandle(event));
  EXPECT_TRUE(CloseHandle(file));
  // Returns the machine to in-process use once the program's handles are closed.
  w32sim::UseInProcessMachine();  // the program's part of the machine ends
}

}  // namespace
