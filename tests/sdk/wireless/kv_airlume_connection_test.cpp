// The client road through IKvAirlumeConnection on the loopback wire: start
// the engine, see the fake receiver in the callback, select it, hear the
// signal at the receiver, read the buffer level and stream parameter, take a
// format change with a reconnect, disconnect; and discovery for
// configuration through the same object.
#include "sdk/wireless/kv_airlume_connection.h"

#include <gtest/gtest.h>
#include <w32sim/modules.h>

#include <atomic>
#include <cstring>
#include <string>

#include "outside/virtual_asio.h"
#include "sdk/core/kv_device_instance.h"
#include "sdk/core/wireless_timers.h"
#include "sdk/wireless/asio_capture_host.h"
#include "sdk/wireless/user_data_record.h"
#include "sdk/wireless/zevr_base_protocol.h"
#include "tests/sdk/wireless/client_callback.h"
#include "tests/sdk/wireless/wireless_fixture.h"

namespace {

using kvwireless::CKvAirlumeConnection;
using wirelesstest::ClientCallback;
using wirelesstest::g_accepted;
using wirelesstest::g_entries;

// Exercises the client path of CKvAirlumeConnection against fake receivers on the loopback wire,
// with a virtual capture source set to a sine signal. Each test gets a fresh connection built from
// a device path record, registered in slot_ and reached through IKvAirlumeConnection. TearDown's
// release must be the final one: it drops the count to zero and clears slot_. The callback
// counters g_entries and g_accepted, and the process-wide user data record, are reset in SetUp so
// each test counts only its own announcements and accepted streams.
class AirlumeConnectionTest : public kvtest::WirelessTest {
 protected:
  void SetUp() override {
    WirelessTest::SetUp();
    outside::RegisterVirtualAsio();
    outside::SetVirtualAsioSignal(outside::AsioSignal::kSine);
    g_entries = 0;
    g_accepted = 0;
    // The user data record is process-wide and outlives each connection, so it is zeroed here and
    // again in TearDown to keep one test's discovered configuration out of the next.
    std::memset(&kvwireless::UserData(), 0, sizeof kvwireless::UserData());
    static const char kPath[] = "\\\\?\\usb#vid_7e21&pid_2c41#airlume#{e5e2024a}";
    std::memcpy(pathRecord_.path, kPath, sizeof kPath);
    // The record's size counts the DWORD size field plus the whole path including its terminator,
    // so it is 4 plus sizeof kPath.
    pathRecord_.size = sizeof(DWORD) + sizeof kPath;
    object_ = new CKvAirlumeConnection(&slot_, KV_CATEGORY_AIRLUME, reinterpret_cast<DevicePathRecord*>(&pathRecord_));
    // The object takes the slot's address and clears it on its final release, which TearDown
    // checks. Storing the object here mimics a device that caches its one connection.
    slot_ = object_;
    ASSERT_EQ(object_->QueryInterface(IID_IKvAirlumeConnection, reinterpret_cast<void**>(&connection_)), S_OK);
  }
  void TearDown() override {
    if (connection_ != nullptr) {
      EXPECT_EQ(connection_->Release(), 0u);
    }
    EXPECT_EQ(slot_, nullptr) << "the final release clears the device's slot";
    outside::UnregisterVirtualAsio();
    WirelessTest::TearDown();
    std::memset(&kvwireless::UserData(), 0, sizeof kvwireless::UserData());
  }

  // Counts what the fake receiver has recorded so far, so tests can wait for audio to arrive after
  // a select or a reconnect.
  size_t Heard() { return receiver_->Recording().size(); }

  struct {
    DWORD size;
    char path[80];
  } pathRecord_{};
  CKvAirlumeConnection* slot_ = nullptr;
  CKvAirlumeConnection* object_ = nullptr;
  IKvAirlumeConnection* connection_ = nullptr;
  outside::FakeReceiver* receiver_ = nullptr;
};

TEST_F(AirlumeConnectionTest, StreamsToTheSelectedDeviceAndReconnectsOnAFormatChange) {
  ASSERT_EQ(connection_->StartEngine(nullptr, reinterpret_cast<void*>(ClientCallback)), S_OK);
  ASSERT_TRUE(kvwireless::CaptureDriverPresent());
  receiver_ = &AddReceiver();
  receiver_->Announce();
  // ClientCallback bumps g_entries once per device it is told of, so one announcement from one
  // receiver gives exactly one entry.
  ASSERT_TRUE(PumpUntil([] { return g_entries == 1; }));

  int param = -1;
  // With no session, the getter fails but still writes 0 over the -1 sentinel, so callers never
  // read stale data.
  EXPECT_EQ(connection_->GetStreamParam(&param), E_FAIL) << "no session selected yet";
  EXPECT_EQ(param, 0);
  const uint8_t unknown[6] = {9, 9, 9, 9, 9, 9};
  int index = 5;
  // A failed select must not send a link request, so an unknown address cannot open or disturb a
  // stream.
  EXPECT_EQ(connection_->SelectDevice(unknown, &index), E_FAIL);
  EXPECT_EQ(receiver_->LinkRequests(), 0) << "an unknown address touches no stream";

  const outside::ReceiverIdentity identity;
  ASSERT_EQ(connection_->SelectDevice(identity.address.data(), &index), S_OK);
  EXPECT_EQ(g_accepted, 1);
  // Audio must be flowing before the parameter is read. 1000 is the value a fresh session reports
  // before SetStreamParam changes it.
  ASSERT_TRUE(PumpUntil([&] { return Heard() > 48000 * 2; }));
  EXPECT_EQ(connection_->GetStreamParam(&param), S_OK);
  EXPECT_EQ(param, 1000);

  // Buffer level: the device's buffered time against the stream parameter.
  ASSERT_EQ(connection_->SetStreamParam(200), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return receiver_->Connected() && receiver_->Stream().packedPackets > 5; }));
  // At 48000 Hz, 2 channels and 2 bytes per sample the stream moves 192000 B/s. So 19200 buffered
  // bytes are 100 ms, half of the 200 ms parameter, which reads 50. 48000 bytes are 250 ms, past
  // the parameter, and the level is expected to stop at 100.
  struct Case {
    uint32_t bufferedBytes;
    int percent;
  } cases[] = {{48000, 100}, {19200, 50}, {0, 0}};  // 250 ms, 100 ms, none at 192000 B/s
  for (const Case& c : cases) {
    receiver_->SendStreamReport(49, c.bufferedBytes);
    int percent = -1;
    // A report arrives asynchronously, so the level is polled until the new value shows. The
    // failure message prints the last percent read.
    ASSERT_TRUE(PumpUntil([&] {
      connection_->GetBufferLevel(&percent);
      return percent == c.percent;
    })) << c.bufferedBytes << " gave " << percent;
  }
  EXPECT_EQ(connection_->GetStreamParam(&param), S_OK);
  EXPECT_EQ(param, 200);

  // A speaker change (the SDK's timer, here on this thread as the engine has
  // no client window) stops the capture at once; 700 ms later the stream
  // reconnects and the audio comes back.
  const int acceptedBefore = g_accepted;
  kvsdk::ArmSpeakerTimer(&object_->Engine());
  ASSERT_TRUE(PumpUntil([] { return !kvwireless::CaptureStarted(); }, 300));
  // The timer only stops capture at first; the accept count must stay the same until the delayed
  // reopen fires.
  EXPECT_EQ(g_accepted, acceptedBefore) << "no reconnect before the timer";
  ASSERT_TRUE(PumpUntil([&] { return g_accepted == acceptedBefore + 1; }, 1500)) << "the stream was opened again";
  ASSERT_TRUE(PumpUntil([&] { return receiver_->Connected() && receiver_->Stream().packedPackets > 0; }));
  const size_t before = Heard();
  ASSERT_TRUE(PumpUntil([&] { return Heard() > before + 48000; }));
  EXPECT_TRUE(kvwireless::CaptureStarted());

  EXPECT_EQ(connection_->Disconnect(), S_OK);
  EXPECT_TRUE(PumpUntil([&] { return !receiver_->Connected(); }));
  EXPECT_EQ(connection_->GetStreamParam(&param), E_FAIL);
  // After a disconnect the session is gone, so a second disconnect, the stream getter and the
  // buffer level all fail, and the level is written as 0.
  EXPECT_EQ(connection_->Disconnect(), E_FAIL);
  int percent = -1;
  EXPECT_EQ(connection_->GetBufferLevel(&percent), E_FAIL);
  EXPECT_EQ(percent, 0);
}

TEST_F(AirlumeConnectionTest, DiscoveryForConfigurationStopsTheEngine) {
  outside::ReceiverIdentity identity;
  identity.services = {1, 2};
  identity.userData =
      "<?xml version=\"1.0\"?><system_section><user_name>u</user_name><user_password>p</user_password>"
      "<ip_address>10.0.0.9</ip_address><subnet_mask>255.0.0.0</subnet_mask><gateway_address>10.0.0.1"
      "</gateway_address><dns_server>10.0.0.1</dns_server><dhcp_client>1</dhcp_client><device_name>Den"
      "</device_name><ap_mode>ap</ap_mode></system_section><wireless_section><ssid>Den-AP</ssid>"
      "<connection_type>ESS</connection_type><encryption>none</encryption><authentication>open"
      "</authentication></wireless_section>";
  receiver_ = &AddReceiver(identity);
  ASSERT_EQ(connection_->StartEngine(nullptr, nullptr), S_OK);
  ASSERT_EQ(connection_->EnableDiscovery(1), S_OK);
  // Turning discovery on must stop the streaming engine before the base protocol runs, so
  // L().started is false right after the call.
  EXPECT_FALSE(L().started) << "streaming ends so the base protocol can run";
  ASSERT_EQ(connection_->ScanDevices(), S_OK);
  int count = 0;
  // Passing a null buffer asks only for the count; it is polled because the scan's answers arrive
  // asynchronously.
  ASSERT_TRUE(PumpUntil([&] {
    connection_->GetDiscoveredDevices(nullptr, &count);
    return count == 1;
  }));
  // Room for 16 records. The first record is copied out with memcpy rather than read through a
  // cast of the byte array.
  BYTE records[16 * sizeof(kvwireless::DiscoveredDevice)];
  ASSERT_EQ(connection_->GetDiscoveredDevices(records, &count), S_OK);
  kvwireless::DiscoveredDevice first;
  std::memcpy(&first, records, sizeof first);
  EXPECT_STREQ(first.name, "Kestrel Speaker");

  IUnknown* instance = nullptr;
  // Only one device was discovered, so index 3 is out of range and fails.
  EXPECT_EQ(connection_->OpenDiscoveredDevice(3, &instance), E_FAIL);
  ASSERT_EQ(connection_->OpenDiscoveredDevice(0, &instance), S_OK);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(static_cast<kvsdk::CKvDeviceInstance*>(static_cast<IKvDeviceInstance*>(instance))->StreamEngine(),
            &object_->Engine())
      << "the instance's S/PDIF and speaker setters drive this connection's engine";
  // Opening the device fills the shared user data from the receiver's configuration text. The read
  // is done under UserDataLock and polled until the SSID appears.
  ASSERT_TRUE(PumpUntil([] {
    kvwireless::UserDataLock lock;
    return std::strcmp(kvwireless::UserData().ssid, "Den-AP") == 0;
  }));
  IUnknown* again = nullptr;
  // A second open of the same index returns the cached instance with an added reference, so this
  // extra reference is released at once.
  ASSERT_EQ(connection_->OpenDiscoveredDevice(0, &again), S_OK);
  EXPECT_EQ(again, instance) << "one cached instance";
  again->Release();

  // The configuration object of that instance reads what the device sent.
  IKvAirlumeConfiguration* config = nullptr;
  ASSERT_EQ(instance->QueryInterface(IID_IKvAirlumeConfiguration, reinterpret_cast<void**>(&config)), S_OK);
  char name[32];
  EXPECT_EQ(config->GetDeviceName(name), S_OK);
  EXPECT_STREQ(name, "Den");
  // Ending the configuration connection sends one unlink to the receiver, polled for since it
  // travels over the wire.
  EXPECT_EQ(connection_->DisconnectDiscoveredDevice(), S_OK);
  EXPECT_TRUE(PumpUntil([&] { return receiver_->Unlinks() == 1; }));
  config->Release();
  instance->Release();
  // Turning discovery off restarts the engine that enabling it stopped.
  ASSERT_EQ(connection_->EnableDiscovery(0), S_OK);
  EXPECT_TRUE(L().started) << "the engine runs again";
}

// A scan for configuration asked while the engine streams: the base
// protocol's stop leaves the protocol library to the engine, which streams on.
TEST_F(AirlumeConnectionTest, BaseProtocolStopLeavesTheLibraryToTheRunningEngine) {
  ASSERT_EQ(connection_->StartEngine(nullptr, reinterpret_cast<void*>(ClientCallback)), S_OK);
  receiver_ = &AddReceiver();
  receiver_->Announce();
  ASSERT_TRUE(PumpUntil([] { return g_entries == 1; }));
  const outside::ReceiverIdentity identity;
  int index = 5;
  ASSERT_EQ(connection_->SelectDevice(identity.address.data(), &index), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Heard() > 48000; }));

  char program[MAX_PATH] = {};
  // GetModuleFileNameA returns the path length, which bounds the string. The library path is the
  // executable's directory plus the library file name.
  const std::string path(program, GetModuleFileNameA(nullptr, program, MAX_PATH));
  const std::string zevr = path.substr(0, path.find_last_of('\\') + 1) + "ZEVR.dll";
  const int loads = w32sim::ModuleLoadCount(zevr);
  ASSERT_EQ(connection_->ScanDevices(), S_OK);
  kvwireless::ZevrBaseProtocol::Stop(&kvwireless::UserData());
  // The load count is taken before the scan and compared after the stop. An equal count means the
  // stop did not unload the library the streaming engine still holds.
  EXPECT_EQ(w32sim::ModuleLoadCount(zevr), loads) << "the engine's library stays loaded";
  const size_t before = Heard();
  EXPECT_TRUE(PumpUntil([&] { return Heard() > before + 48000; })) << "the engine streams on";
  EXPECT_EQ(connection_->Disconnect(), S_OK);
}

// The base protocol shares the engine's device table: a device the engine
// heard is known to it without a scan of its own, and its stop leaves the
// device to the engine.
TEST_F(AirlumeConnectionTest, ADeviceTheEngineHeardIsKnownToTheBaseProtocol) {
  ASSERT_EQ(connection_->StartEngine(nullptr, reinterpret_cast<void*>(ClientCallback)), S_OK);
  receiver_ = &AddReceiver();
  receiver_->Announce();
  ASSERT_TRUE(PumpUntil([] { return g_entries == 1; }));
  // Initialize returns 0 on success; on failure the user data's lastError is printed.
  ASSERT_EQ(kvwireless::ZevrBaseProtocol::Initialize(&kvwireless::UserData()), 0) << kvwireless::UserData().lastError;
  kvwireless::DiscoveredDevice device{};
  const outside::ReceiverIdentity identity;
  std::memcpy(device.address, identity.address.data(), 6);
  // Only the address is set. A return of 0 shows the base protocol found the device in the
  // engine's table without scanning for it.
  EXPECT_EQ(kvwireless::ZevrBaseProtocol::Disconnect(&device), 0) << "known, with no connect to end";
  kvwireless::ZevrBaseProtocol::Stop(&kvwireless::UserData());
  // The base protocol's stop must not remove the engine's device from the shared table.
  EXPECT_EQ(L().deviceCount, 1);
}

TEST_F(AirlumeConnectionTest, UnavailableWithoutAWirelessDeviceAndNoLocalDevicesYet) {
  CKvAirlumeConnection* slot = nullptr;
  // A null path record gives a connection with no wireless device, which refuses the interface and
  // nulls the out pointer, overwriting the non-null sentinel.
  auto* bare = new CKvAirlumeConnection(&slot, KV_CATEGORY_AIRLUME, nullptr);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(bare->QueryInterface(IID_IKvAirlumeConnection, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  delete bare;

  int size = 0;
  // With a null buffer only the size is reported; here it is 1.
  EXPECT_EQ(connection_->GetDeviceNames(nullptr, &size), S_OK);
  EXPECT_EQ(size, 1);
  IUnknown* instance = nullptr;
  // Connecting index 0 fails and leaves the out pointer null.
  EXPECT_EQ(connection_->ConnectDevice(0, &instance), E_FAIL);
  EXPECT_EQ(instance, nullptr);
}

}  // namespace
